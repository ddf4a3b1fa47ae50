// Main window, waveform and spectrum charts. (stub)
#include "mainwindow.h"

void MainWindow::displayEmptyWav() {}
void MainWindow::displayEmptyFFT() {}
void MainWindow::displayWav() {}
void MainWindow::displayFFT() {}
