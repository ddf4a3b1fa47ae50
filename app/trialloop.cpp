// Main window, trial loop: Go, the listener's requests and the end of a session. (stub)
#include "mainwindow.h"

void MainWindow::on_pushButtonGo_clicked() {}
void MainWindow::updateMainwindow(int, int) {}
void MainWindow::genSinusoid() {}
void MainWindow::refreshMainWindow() {}
