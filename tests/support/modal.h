#ifndef TONWICK_TEST_MODAL_H
#define TONWICK_TEST_MODAL_H

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

// Answers modal dialogs in order, like Qt's ExecCloseHelper: each step is applied to the next
// modal widget that appears. Call it before the code that opens the dialogs; it polls the event
// loop, so it works inside the dialogs' own nested loops.
class ModalScript : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString className; // "QMessageBox", "QFileDialog", ...
        QString title;
        QString text; // message box text; empty for other dialogs
    };

    explicit ModalScript(QObject *parent = nullptr);
    ~ModalScript() override;

    // Press this standard button of the next message box.
    ModalScript &pressButton(QMessageBox::StandardButton button);
    // Type this path into the next file dialog and accept it.
    ModalScript &chooseFile(const QString &path);
    // Accept the next file dialog with the name it proposes, as Return in its name field does.
    ModalScript &acceptProposal();
    // Cancel the next file dialog.
    ModalScript &cancelFileDialog();
    // Anything else.
    ModalScript &then(std::function<void(QWidget *)> step);

    bool done() const { return steps.empty(); }
    // Runs the event loop until every step has been applied or timeoutMs has passed.
    bool waitDone(int timeoutMs = 10000);
    // Every dialog answered so far, in order.
    const QVector<Seen> &seen() const { return seenDialogs; }
    // File dialogs only: the folder each one opened on, in order.
    const QStringList &fileDialogFolders() const { return folders; }
    // File dialogs only: the text of the file name field each one opened with, in order.
    const QStringList &fileDialogNames() const { return names; }

private:
    void poll();

    std::deque<std::function<void(QWidget *)>> steps;
    QVector<Seen> seenDialogs;
    QStringList folders;
    QStringList names;
    QPointer<QWidget> lastHandled;
    QTimer timer;
};

#endif
