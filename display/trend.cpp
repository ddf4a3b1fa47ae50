// Main window, response trend chart. (stub)
#include "mainwindow.h"

void MainWindow::displayEmptyTrend() {}
void MainWindow::resetTrend() {}
void MainWindow::updateTrend() {}
