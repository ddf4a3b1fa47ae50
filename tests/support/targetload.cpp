/*
 * Prepares a session through the main window's own controls and, if asked, runs a one-answer
 * session on it. prepareWith scripts the replies to the dialogs and then presses the button;
 * loadTarget sets the rate first and turns the dialogs seen into a verdict. respondOnce expects a
 * window on which that succeeded.
 */
#include "tests/support/targetload.h"

#include "subject/subjectwindow.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QVector<ModalScript::Seen> prepareWith(MainWindow &window, const QString &path, QPushButton *button,
                                       const std::function<void(QWidget *dialog)> &atChoice, QStringList *folders)
{
    MainWindowAccess a(window);
    if (!button)
        button = a.pushButtonPractice();
    // No is looked for first, so a question that offers it is declined; a window with neither
    // button is simply closed.
    const auto answer = [](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->button(QMessageBox::No))
            box->button(QMessageBox::No)->click();
        else if (box && box->button(QMessageBox::Ok))
            box->button(QMessageBox::Ok)->click();
        else
            w->close();
    };
    // The replies must be queued before the click, because a modal dialog runs its event loop
    // inside it and the code after the click would come too late.
    ModalScript script;
    script.then([&path, &atChoice](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        // selectFile() is ignored once the name field has focus; typing into it always works.
        auto *edit = dialog ? dialog->findChild<QLineEdit *>("fileNameEdit") : nullptr;
        if (!edit) {
            w->close();
            return;
        }
        edit->setText(path);
        if (atChoice)
            atChoice(dialog);
        QTest::keyClick(edit, Qt::Key_Return);
        // A dialog that does not take the path (a missing file) would otherwise wait for ever.
        QTimer::singleShot(3000, dialog, [dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
    });
    // Covers up to two further boxes after the file dialog.
    script.then(answer).then(answer);
    // A simulated mouse click needs a visible widget; click() also works on a window that was
    // never shown.
    if (button->isVisible())
        QTest::mouseClick(button, Qt::LeftButton);
    else
        button->click();
    if (folders)
        *folders = script.fileDialogFolders();
    return script.seen();
}

bool loadTarget(MainWindow &window, const QString &path, double sessionRate, QString *why)
{
    MainWindowAccess a(window);
    // Twelve digits keep a fractional rate: 40000.125 would become 40000.1 with the default six.
    a.lineEditSampleRate()->setText(QString::number(sessionRate, 'g', 12));
    const QVector<ModalScript::Seen> seen = prepareWith(window, path);
    QString failure;
    if (seen.isEmpty() || seen[0].className != "QFileDialog")
        failure = "the target file dialog did not open";
    else if (seen.size() > 1)
        failure = seen[1].text;
    else if (!a.pushButtonGo()->isEnabled())
        failure = "Go stayed disabled after choosing " + path;
    if (why)
        *why = failure;
    return failure.isEmpty();
}

bool respondOnce(MainWindow &window, int frequency)
{
    MainWindowAccess a(window);
    // Ten seconds of silence put the sound well after the window's closing below.
    a.lineEditSilentInterval()->setText("10000.00");
    a.checkBoxSaveData()->setChecked(false);
    a.pushButtonGo()->click();
    SubjectWindow *subject = a.subjectWindow();
    if (!subject)
        return false;
    // Must precede the emission that logs the message; QTest reports a failure if it never comes.
    QTest::ignoreMessage(QtDebugMsg, "response: 4");
    emit subject->subjectResponded(4, frequency);
    emit subject->subjectWindowClosed();
    return true;
}
