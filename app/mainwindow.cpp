// Main window: construction, layout, starting values and destruction. (stub)
#include "mainwindow.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {}
MainWindow::~MainWindow() {}
void MainWindow::setupGUIMainWindow() {}
void MainWindow::initParameters() {}
void MainWindow::centerAndResizeMainWindow(bool, double, double) {}
