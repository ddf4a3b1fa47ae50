// Main window, output file name and results file. (stub)
#include "mainwindow.h"

void MainWindow::on_comboBoxSesType_currentIndexChanged(int) {}
void MainWindow::on_comboBoxSoundType_currentIndexChanged(int) {}
void MainWindow::on_comboBoxMainParameter_currentIndexChanged(int) {}
void MainWindow::on_lineEditSubCode_textChanged(QString) {}
void MainWindow::on_spinBoxFileNumber_valueChanged(int) {}
void MainWindow::updateOutputFileName() {}
void MainWindow::writeDataToTxt() {}
