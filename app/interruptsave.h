#ifndef TONWICK_INTERRUPTSAVE_H
#define TONWICK_INTERRUPTSAVE_H

#include <QObject>

class MainWindow;
class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C) end the program as their default
// action does, once the main window has saved a session's unsaved responses and the path written
// has been logged. The handler only writes the signal's number into a pipe; the rest runs from
// the event loop. Another signal while the first waits is ignored for 2 s, then ends the program
// at once. A signal ignored when this object is made stays ignored. One object per process, made
// after the application object; the window must outlive it.
class InterruptSave : public QObject
{
    Q_OBJECT
public:
    explicit InterruptSave(MainWindow &window, QObject *parent = nullptr);
    ~InterruptSave() override; // the dispositions found at construction back

private slots:
    void readPipe();

private:
    MainWindow &window;
    QSocketNotifier *notifier = nullptr;
};

// Ends the process as signalNumber's default action does: a shell reports 128 + signalNumber.
[[noreturn]] void endAsSignalled(int signalNumber);

#endif
