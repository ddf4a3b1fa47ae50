// Main window, output file name and results file: the name rule, its field handlers, saving a session.
#include "app/mainwindow.h"
#include "app/resultswriter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>

void MainWindow::updateOutputFileName()
{
    data.outputFileName = resultsFileName(data.subCode, data.sesTypeNames.value(data.sesTypeIndex), data.fileNumber);
    lineEditOutputFileName->setText(data.outputFileName);
}

void MainWindow::on_comboBoxSesType_currentIndexChanged(int index)
{
    data.sesTypeIndex = index;
    updateOutputFileName();
}

void MainWindow::on_comboBoxSoundType_currentIndexChanged(int index)
{
    data.soundTypeIndex = index;
    updateOutputFileName();
}

void MainWindow::on_comboBoxMainParameter_currentIndexChanged(int index)
{
    data.mainParameterIndex = index;
    updateOutputFileName();
}

void MainWindow::on_lineEditSubCode_textChanged(QString arg1)
{
    data.subCode = arg1;
    updateOutputFileName();
}

void MainWindow::on_spinBoxFileNumber_valueChanged(int newFileNumber)
{
    data.fileNumber = newFileNumber;
    updateOutputFileName();
}

// The folder the save dialog opens on: folder itself, made first with its missing parents, or, when
// it cannot be made, the nearest folder above it that exists. An empty folder is left as it is.
static QString folderForSaveDialog(const QString &folder, bool *made)
{
    *made = folder.isEmpty() || QDir().mkpath(folder);
    if (*made)
        return folder;
    QString nearest = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(nearest).isDir() && !QDir(nearest).isRoot())
        nearest = QFileInfo(nearest).path();
    return nearest;
}

void MainWindow::writeDataToTxt()
{
    for (;;) {
        // A dialog on a missing folder would open somewhere else, and Return would save there.
        bool made = false;
        const QString dialogFolder = folderForSaveDialog(data.outputFilePath, &made);
        QString note;
        if (!made) {
            note = "The output folder " + data.outputFilePath + " could not be created; the save dialog opens on "
                   + dialogFolder + ".";
            statusBar()->showMessage(note);
        }
        QString selectedFilter = "Text files (*.txt)";
        const QString chosen = QFileDialog::getSaveFileName(
            this, tr("Save a file"), dialogFolder + "/" + data.outputFileName,
            "All files (*.*);; Text files (*.txt)", &selectedFilter, QFileDialog::DontConfirmOverwrite);

        // A cancelled dialog keeps the proposal, so that a retry starts from it again.
        bool opened = false;
        QSaveFile file;
        if (!chosen.isEmpty()) {
            const QFileInfo info(chosen);
            data.outputFilePath = info.absolutePath();
            data.outputFileName = info.fileName();
            QDir().mkpath(data.outputFilePath);
            file.setFileName(chosen);
            opened = file.open(QIODevice::WriteOnly);
        }

        if (!opened) {
            QMessageBox::warning(this, "Warning",
                                 "could not open file for writing \r\n" + data.outputFilePath
                                     + data.outputFileName);
        } else {
            QString reason;
            bool written = writeResults(file, data.records, trendY, &reason);
            if (written && !file.commit()) {
                reason = file.errorString();
                written = false;
            }
            if (written) {
                if (!note.isEmpty() && statusBar()->currentMessage() == note)
                    statusBar()->clearMessage(); // saved: the note is no longer news
                return;
            }
            file.cancelWriting(); // the temporary file goes; an older file of that name stays
            file.commit();
            QMessageBox::warning(this, "Warning",
                                 "could not write the results to \r\n" + chosen + "\r\n" + reason
                                     + "\r\nCheck that the folder is writable and the disk is not full.");
        }

        const QMessageBox::StandardButton again = QMessageBox::question(
            this, "Question",
            "The results of this session are not saved.\r\n"
            "Choose another file? No discards the results.",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (again != QMessageBox::Yes)
            return;
    }
}
