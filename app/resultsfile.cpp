// Main window, output file name and results file: the name rule, its field handlers, saving a session.
#include "app/mainwindow.h"
#include "app/filedialogs.h"
#include "app/plainbox.h"
#include "app/resultswriter.h"

#include <QChildEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// Where link points, and what is there, as a clause: "a link to /x/y.txt, which does not exist".
QString linkDescription(const QFileInfo &link)
{
    const QString target = link.symLinkTarget();
    const QFileInfo pointed(link.absoluteFilePath()); // follows every link on the way
    if (!pointed.exists())
        return "a link to " + target + ", which does not exist";
    if (pointed.isDir())
        return "a link to the folder " + target;
    return "a link to " + target;
}

} // namespace

void MainWindow::updateOutputFileName()
{
    data.outputFileName = resultsFileName(data.subCode, data.sesTypeNames.value(data.sesTypeIndex), data.fileNumber,
                                          &subCodeKept);
    lineEditOutputFileName->setText(data.outputFileName);
    // Prepared and not started: a new name may be free, or taken, where the last one was not.
    if (nFiles > 0 && pushButtonGo->isEnabled())
        noteExistingResults();
    else
        noteSubjectCode();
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

QString MainWindow::subjectCodeNote() const
{
    const QString why = misleadingCharacter(data.subCode);
    if (!why.isEmpty())
        return "The subject code " + why + ": Practice, Experiment and Go refuse it until it is changed.";
    if (subCodeKept >= 0)
        return QString("The subject code is too long for a file name: the results file's name keeps its first %1 of "
                       "%2 characters.")
            .arg(subCodeKept)
            .arg(data.subCode.toUcs4().size());
    return QString();
}

void MainWindow::noteSubjectCode()
{
    // Said once for each change of the note: a later change of the file number alone does not
    // cover the note of a save.
    const QString note = subjectCodeNote();
    if (note.isEmpty()) {
        if (!nameNote.isEmpty() && resultsNote == nameNote)
            withdrawResultsNote();
    } else if (note != nameNote) {
        showResultsNote(note);
    }
    nameNote = note;
}

void MainWindow::noteExistingResults()
{
    const QString folder = lineEditOutputFilePath->text();
    const QFileInfo entry(QDir(folder).filePath(data.outputFileName));
    QStringList notes;
    // A link to nothing counts too: the save asks before it replaces the link.
    if (entry.isSymLink())
        notes << QString("%1 already exists in %2 (%3): change the subject code or the file number, or the save at "
                         "the end asks to replace it.")
                     .arg(data.outputFileName, folder, linkDescription(entry));
    else if (entry.exists())
        notes << QString("%1 already exists in %2: change the subject code or the file number, "
                         "or the save at the end asks to replace it.")
                     .arg(data.outputFileName, folder);
    nameNote = subjectCodeNote();
    if (!nameNote.isEmpty())
        notes << nameNote;
    if (notes.isEmpty())
        withdrawResultsNote();
    else
        showResultsNote(notes.join(' '));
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

// Asks over parent, in a box titled title, whether the link chosen is to be replaced; true for Yes.
bool replaceLink(QWidget *parent, const QString &title, const QFileInfo &chosen)
{
    const QString question =
        QString("%1 already exists: it is %2.\nDo you want to replace the link? The results are written in "
                "its place in %3; what it points to is left as it is.")
            .arg(chosen.fileName(), linkDescription(chosen), chosen.absolutePath());
    return askPlain(parent, QMessageBox::Warning, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

// The question before chosen is replaced, when a replace by rename keeps less than the toolkit's
// question lets one think: other hard links keep the old contents, and the new file is this
// user's. Empty when neither holds, or chosen is no regular file.
QString replaceNote(const QFileInfo &chosen)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(chosen.absoluteFilePath()).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    QStringList notes;
    if (info.st_nlink > 1) {
        const int others = int(info.st_nlink) - 1;
        notes << (others == 1 ? QString("It has 1 other hard link, which keeps the old contents.")
                              : QString("It has %1 other hard links, which keep the old contents.").arg(others));
    }
    if (info.st_uid != ::geteuid()) {
        const struct passwd *owner = ::getpwuid(info.st_uid);
        const QString name = owner ? QString::fromLocal8Bit(owner->pw_name) : QString("user %1").arg(info.st_uid);
        notes << "It belongs to " + name + "; the new file will be yours, with its permissions.";
    }
    if (notes.isEmpty())
        return QString();
    return chosen.fileName() + " already exists.\nDo you want to replace it? " + notes.join(' ');
}

// Tells over parent that chosen is one of the session's own files, which a save may not replace.
void refuseOwnFile(QWidget *parent, const QFileInfo &chosen)
{
    askPlain(parent, QMessageBox::Warning, "Warning",
             chosen.fileName() + " is this session's log, kept beside its results.\nChoose another name for "
                                 "the results.",
             QMessageBox::Ok);
}

// Asks over parent, in a box titled title, whether the results are to be saved at chosen, which
// link, a folder on the way to it, takes out of shown, the dialog's folder; true for Yes.
bool saveThroughLink(QWidget *parent, const QString &title, const QString &shown, const QFileInfo &chosen,
                     const QFileInfo &link)
{
    const QString to = link.canonicalFilePath().isEmpty() ? link.symLinkTarget() : link.canonicalFilePath();
    const QString rest = QDir(link.absoluteFilePath()).relativeFilePath(chosen.absoluteFilePath());
    const QString question = QString("%1 is %2, outside %3.\nDo you want to save the results there, as %4?")
                                 .arg(link.fileName(), linkDescription(link), shown, QDir(to).filePath(rest));
    return askPlain(parent, QMessageBox::Warning, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

// The save dialog, which also asks before it replaces a link, or saves through one out of the
// folder shown: the toolkit's dialog would open a link to a folder as a folder, and would not see
// a link to nothing at all. The session's own files (its log and sidecar) are refused.
class SaveDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // The link the experimenter chose to replace in this dialog; empty if none.
    QString replacedLink() const { return confirmed; }
    // Paths that may not be chosen.
    void refuse(const QStringList &paths) { refused = paths; }
    bool isRefused(const QFileInfo &chosen) const
    {
        for (const QString &path : refused)
            if (!path.isEmpty() && QFileInfo(path).absoluteFilePath() == chosen.absoluteFilePath())
                return true;
        return false;
    }

    void accept() override
    {
        const QFileInfo chosen(selectedFiles().value(0));
        if (selectedFiles().size() == 1 && isRefused(chosen)) {
            refuseOwnFile(this, chosen);
            return;
        }
        const QString shown = directory().absolutePath();
        const QString link = linkOutOf(shown, chosen.absoluteFilePath());
        if (selectedFiles().size() == 1 && !link.isEmpty()
            && !saveThroughLink(this, windowTitle(), shown, chosen, QFileInfo(link)))
            return; // No: the same dialog
        const QString note = selectedFiles().size() == 1 ? replaceNote(chosen) : QString();
        if (!note.isEmpty()) {
            if (askPlain(this, QMessageBox::Warning, windowTitle(), note, QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No)
                == QMessageBox::Yes)
                QDialog::accept();
            return;
        }
        if (selectedFiles().size() != 1 || !chosen.isSymLink()) {
            QFileDialog::accept(); // asks before it replaces a file
            return;
        }
        if (replaceLink(this, windowTitle(), chosen)) {
            confirmed = chosen.absoluteFilePath();
            QDialog::accept();
        }
    }

private:
    QString confirmed;
    QStringList refused;
};

} // namespace

void MainWindow::writeDataToTxt()
{
    // Until this returns, the session's results are in memory only.
    savingResults = true;
    bool savedAll = false;
    const auto over = qScopeGuard([this, &savedAll] {
        savingResults = false;
        if (!savedAll)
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
        keepNoDialogHistory();
        SaveDialog dialog(this, tr("Save a file"), dialogFolder, "All files (*.*);; Text files (*.txt)");
        dialog.setOptions(fileDialogOptions);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectNameFilter("Text files (*.txt)");
        dialog.selectFile(data.outputFileName);
        dialog.refuse({sessionRecord.logPath(), sessionRecord.sidecarPath()});
        PlainTextBoxes plainBoxes;
        dialog.installEventFilter(&plainBoxes);
        const QString chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        // A desktop's own dialog takes the place of accept() above: its answers are asked here.
        if (!chosen.isEmpty() && dialog.isRefused(QFileInfo(chosen))) {
            refuseOwnFile(this, QFileInfo(chosen));
            continue;
        }
        if (!chosen.isEmpty() && QFileInfo(chosen).isSymLink()
            && dialog.replacedLink() != QFileInfo(chosen).absoluteFilePath()
            && !replaceLink(this, dialog.windowTitle(), QFileInfo(chosen)))
            continue; // as No in the dialog: choose again

        // A cancelled dialog keeps the proposal, so that a retry starts from it again.
        SessionRecord::Saved saved;
        QString path;
        if (!chosen.isEmpty()) {
            const QFileInfo info(chosen);
            data.outputFilePath = info.absolutePath();
            data.outputFileName = info.fileName();
            QDir().mkpath(data.outputFilePath);
            // The entry in the folder shown, whatever it is, and never what a link there points to.
            path = QDir(data.outputFilePath).filePath(data.outputFileName);
            saved = sessionRecord.saveResults(path, data.records, trendY);
        }

        if (saved.result == SessionRecord::Saved::Written) {
            savedAll = true;
            resultsSaved = true;
            showResultsNote(QStringList(QStringList{"The results were saved to " + path + "."} + saved.notes).join(' '));
            return;
        }
        if (saved.result == SessionRecord::Saved::NotOpened) {
            sessionRecord.note("results_not_saved", chosen.isEmpty() ? QString("the save dialog was cancelled")
                                                                     : path + ": " + saved.reason);
            // The box's text is the program's of old; the status bar names a character the folder refuses.
            if (saved.reason.startsWith("the file system of "))
                showResultsNote("The results could not be saved as " + data.outputFileName + ": " + saved.reason + ".");
            askPlain(this, QMessageBox::Warning, "Warning",
                     "could not open file for writing \r\n" + QDir(data.outputFilePath).filePath(data.outputFileName),
                     QMessageBox::Ok);
        } else {
            sessionRecord.note("results_not_saved", path + ": " + saved.reason);
            askPlain(this, QMessageBox::Warning, "Warning",
                     "could not write the results to \r\n" + path + "\r\n" + saved.reason
                         + "\r\nCheck that the folder is writable and the disk is not full.",
                     QMessageBox::Ok);
        }

        const QMessageBox::StandardButton again =
            askPlain(this, QMessageBox::Question, "Question",
                     QString("The results of this session are not saved.\r\n"
                             "Choose another file? No discards the results")
                         + (sessionRecord.logPath().isEmpty() ? "." : " and the session log."),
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
    sessionRecord.note(subjectWindow ? "session_end" : "save_interrupted",
                       cause.isEmpty() ? QString("ended from outside") : cause);
    // No one is there to choose another folder, so where the output folder fails the desktop and
    // then the home folder take the results.
    QStringList folders{data.outputFilePath};
    for (const QString &other : {desktopFolder(), QDir::homePath()}) {
        if (!folders.contains(other))
            folders << other;
    }
    QStringList failures;
    const SessionRecord::Saved saved =
        sessionRecord.saveInterrupted(folders, data.outputFileName, data.records, trendY, &failures);
    *reason = failures.join("; ");
    return saved.result == SessionRecord::Saved::Written ? saved.path : QString();
}
