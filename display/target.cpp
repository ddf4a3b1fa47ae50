// Main window, target sound and spectrum. (stub)
#include "mainwindow.h"

bool MainWindow::genWav() { return false; }
void MainWindow::genFFT() {}
void MainWindow::updateNPointsToPlot() {}
