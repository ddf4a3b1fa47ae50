// Main window, output file name and results file: the name rule, its field handlers, saving a session.
#include "app/mainwindow.h"
#include "app/plainbox.h"
#include "app/resultswriter.h"

#include <QChildEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStatusBar>

void MainWindow::updateOutputFileName()
{
    data.outputFileName = resultsFileName(data.subCode, data.sesTypeNames.value(data.sesTypeIndex), data.fileNumber);
    lineEditOutputFileName->setText(data.outputFileName);
    // Prepared and not started: a new name may be free, or taken, where the last one was not.
    if (nFiles > 0 && pushButtonGo->isEnabled())
        noteExistingResults();
}

void MainWindow::showResultsNote(const QString &note)
{
    resultsNote = note;
    statusBar()->showMessage(note);
}

void MainWindow::withdrawResultsNote()
{
    if (!resultsNote.isEmpty() && statusBar()->currentMessage() == resultsNote)
        statusBar()->clearMessage();
    resultsNote.clear();
}

void MainWindow::noteExistingResults()
{
    const QString folder = lineEditOutputFilePath->text();
    // A link to a file counts as that file, as in the save dialog's question.
    if (QFileInfo(QDir(folder).filePath(data.outputFileName)).exists())
        showResultsNote(QString("%1 already exists in %2: change the subject code or the file number, "
                                "or the save at the end asks to replace it.")
                            .arg(data.outputFileName, folder));
    else
        withdrawResultsNote();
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

namespace {

// The folder the save dialog opens on: folder itself, made first with its missing parents, or, when
// it cannot be made, the nearest folder above it that exists. An empty folder is left as it is.
QString folderForSaveDialog(const QString &folder, bool *made)
{
    *made = folder.isEmpty() || QDir().mkpath(folder);
    if (*made)
        return folder;
    QString nearest = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(nearest).isDir() && !QDir(nearest).isRoot())
        nearest = QFileInfo(nearest).path();
    return nearest;
}

// Makes the boxes a dialog opens over itself (the toolkit's replace question, which starts with
// the file name) show their text as it stands.
class PlainTextBoxes : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            if (auto *box = qobject_cast<QMessageBox *>(static_cast<QChildEvent *>(event)->child()))
                box->setTextFormat(Qt::PlainText);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void MainWindow::writeDataToTxt()
{
    // Until this returns, the session's results are in memory only.
    savingResults = true;
    bool saved = false;
    const auto over = qScopeGuard([this, &saved] {
        savingResults = false;
        if (!saved)
            withdrawResultsNote(); // the note's save is over either way
    });

    for (;;) {
        // A dialog on a missing folder would open somewhere else, and Return would save there.
        bool made = false;
        const QString dialogFolder = folderForSaveDialog(data.outputFilePath, &made);
        if (!made)
            showResultsNote("The output folder " + data.outputFilePath
                            + " could not be created; the save dialog opens on " + dialogFolder + ".");
        else
            withdrawResultsNote(); // the dialog answers what an earlier note said

        // The dialog asks before it replaces an existing file: the file number starts at 1 on
        // every run, so the proposed name is often the last run's.
        QFileDialog dialog(this, tr("Save a file"), dialogFolder, "All files (*.*);; Text files (*.txt)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectNameFilter("Text files (*.txt)");
        dialog.selectFile(data.outputFileName);
        PlainTextBoxes plainBoxes;
        dialog.installEventFilter(&plainBoxes);
        const QString chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();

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
            sessionLog.note("results_not_saved", chosen.isEmpty() ? QString("the save dialog was cancelled")
                                                                  : chosen + ": " + file.errorString());
            askPlain(this, QMessageBox::Warning, "Warning",
                     "could not open file for writing \r\n" + data.outputFilePath + data.outputFileName,
                     QMessageBox::Ok);
        } else {
            QString reason;
            bool written = writeResults(file, data.records, trendY, &reason);
            if (written && !file.commit()) {
                reason = file.errorString();
                written = false;
            }
            if (written) {
                saved = true;
                resultsSaved = true;
                sessionLog.note("results_saved", chosen);
                QString why;
                if (sessionLog.moveBeside(chosen, &why))
                    showResultsNote("The results were saved to " + chosen + ".");
                else
                    showResultsNote("The results were saved to " + chosen + ". The session log stays at "
                                    + sessionLog.path() + " (" + why + ").");
                return;
            }
            file.cancelWriting(); // the temporary file goes; an older file of that name stays
            file.commit();
            sessionLog.note("results_not_saved", chosen + ": " + reason);
            askPlain(this, QMessageBox::Warning, "Warning",
                     "could not write the results to \r\n" + chosen + "\r\n" + reason
                         + "\r\nCheck that the folder is writable and the disk is not full.",
                     QMessageBox::Ok);
        }

        const QMessageBox::StandardButton again =
            askPlain(this, QMessageBox::Question, "Question",
                     "The results of this session are not saved.\r\n"
                     "Choose another file? No discards the results.",
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (again != QMessageBox::Yes)
            return;
    }
}

QString MainWindow::saveBeforeTermination(QString *reason, const QString &cause)
{
    reason->clear();
    // At stake from Go until the session's save is over; "Save data to file" off, nothing is.
    if ((!subjectWindow && !savingResults) || !data.saveData || data.records.isEmpty())
        return QString();
    // Ended by the listener, the session's end is in the log already: the save was cut short.
    sessionLog.note(subjectWindow ? "session_end" : "save_interrupted",
                    cause.isEmpty() ? QString("ended from outside") : cause);
    // No one is there to choose another folder, so where the output folder fails the desktop and
    // then the home folder take the results.
    QStringList folders{data.outputFilePath};
    for (const QString &other : {desktopFolder(), QDir::homePath()}) {
        if (!folders.contains(other))
            folders << other;
    }
    QStringList failures;
    for (const QString &folder : qAsConst(folders)) {
        QString why;
        const QString written = writeResultsToNewFile(folder, data.outputFileName, data.records, trendY, &why);
        if (!written.isEmpty()) {
            sessionLog.note("results_saved", written);
            *reason = failures.join("; ");
            return written;
        }
        failures << "in " + folder + ": " + why;
    }
    *reason = failures.join("; ");
    sessionLog.note("results_not_saved", *reason);
    return QString();
}
