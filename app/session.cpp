// Main window, session preparation: Practice and Experiment, the target file, the trial order. (stub)
#include "mainwindow.h"

void MainWindow::on_pushButtonPractice_clicked() {}
void MainWindow::on_pushButtonExperiment_clicked() {}
void MainWindow::getReadyToGo() {}
void MainWindow::getParameters() {}
void MainWindow::selectWavFile() {}
void MainWindow::genRandomSequence() {}
