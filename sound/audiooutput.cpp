// Main window, audio output: playing one sound buffer. (stub)
#include "mainwindow.h"

void MainWindow::playOneSound() {}
void MainWindow::handleStateChanged(QAudio::State) {}
void MainWindow::updateFrequencyMatched() {}
