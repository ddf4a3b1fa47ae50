// The listener's window. (stub: being written)
#include "subjectwindow.h"

#include <QCloseEvent>

SubjectWindow::SubjectWindow(QWidget *parent) : QMainWindow(parent) {}
SubjectWindow::~SubjectWindow() {}
void SubjectWindow::on_pushButtonIAmReady_clicked() {}
void SubjectWindow::receiveParameters(int, int, int, int) {}
void SubjectWindow::updateSubjectWindow(int) {}
void SubjectWindow::on_pushButtonPlayTarget_clicked() {}
void SubjectWindow::on_pushButtonPlaySinusoid_clicked() {}
void SubjectWindow::closeEvent(QCloseEvent *event) { QMainWindow::closeEvent(event); }
void SubjectWindow::setupGUISubjectWindow() {}
void SubjectWindow::centerAndResizeSubjectWindow(bool, double, double) {}
