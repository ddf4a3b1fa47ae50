#include "tests/support/modal.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

namespace {

// Return in a file dialog's name field, once the current step is over: a dialog that then asks
// before it replaces a file opens its box inside the key press, and the script's own timer, whose
// step is still running, could not answer it.
void pressReturnLater(QLineEdit *edit)
{
    QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
}

} // namespace

ModalScript::ModalScript(QObject *parent) : QObject(parent)
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
    timer.start();
}

ModalScript::~ModalScript() = default;

ModalScript &ModalScript::pressButton(QMessageBox::StandardButton button)
{
    return then([button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) {
            qWarning("ModalScript: expected a message box, got %s", w->metaObject()->className());
            w->close();
            return;
        }
        QAbstractButton *b = box->button(button);
        if (!b) {
            qWarning("ModalScript: message box has no such button");
            box->reject();
            return;
        }
        b->click();
    });
}

ModalScript &ModalScript::chooseFile(const QString &path)
{
    return then([path](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog) {
            qWarning("ModalScript: expected a file dialog, got %s", w->metaObject()->className());
            w->close();
            return;
        }
        // selectFile() is ignored once the name field has focus; typing into it always works.
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!edit) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
        edit->setText(path);
        pressReturnLater(edit);
    });
}

ModalScript &ModalScript::acceptProposal()
{
    return then([](QWidget *w) {
        auto *edit = w->findChild<QLineEdit *>("fileNameEdit");
        if (!edit) {
            qWarning("ModalScript: no file name field in %s", w->metaObject()->className());
            w->close();
            return;
        }
        pressReturnLater(edit);
        // A dialog that refuses the name would otherwise wait for ever.
        QTimer::singleShot(2000, w, [w] {
            if (w->isVisible()) {
                qWarning("ModalScript: the file dialog did not accept its proposal");
                w->close();
            }
        });
    });
}

ModalScript &ModalScript::cancelFileDialog()
{
    return then([](QWidget *w) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    });
}

ModalScript &ModalScript::then(std::function<void(QWidget *)> step)
{
    steps.push_back(std::move(step));
    return *this;
}

bool ModalScript::waitDone(int timeoutMs)
{
    return waitUntil([this] { return steps.empty(); }, timeoutMs);
}

void ModalScript::poll()
{
    if (steps.empty())
        return;
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == lastHandled)
        return;
    lastHandled = w;

    Seen s;
    s.className = w->metaObject()->className();
    s.title = w->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(w))
        s.text = box->text();
    if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
        folders << dialog->directory().absolutePath();
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        names << (edit ? edit->text() : QString());
    }
    seenDialogs << s;

    auto step = std::move(steps.front());
    steps.pop_front();
    step(w);
}
