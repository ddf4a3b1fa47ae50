// A session's responses saved when the program is asked to end from outside.
#include "app/interruptsave.h"
#include "app/mainwindow.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int handled[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1}; // read, write
// The signal taken in and not yet handled, or 0. Atomic: any thread may take a signal, and two
// threads may take two at once.
std::atomic<int> pending{0};
std::atomic<long long> pendingSinceMs{0}; // when it came (monotonic clock); 0 until it is set
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handler may use lock-free atomics only");
// A logout sends SIGTERM and SIGHUP together, so a second signal soon after the first waits for
// the save; one that comes later means the event loop is held up, and ends the program at once.
const long long patienceMs = 2000;
struct sigaction previous[sizeof handled / sizeof handled[0]];
bool installed[sizeof handled / sizeof handled[0]] = {};

const char *nameOf(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// Async-signal-safe only.
extern "C" void takeSignal(int signalNumber)
{
    const int savedErrno = errno;
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nowMs = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + 1; // never 0
    int none = 0;
    if (pending.compare_exchange_strong(none, signalNumber)) {
        pendingSinceMs = nowMs;
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        const ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
        (void)ignored;
    } else {
        const long long since = pendingSinceMs; // 0: the first is being taken at this moment
        if (since != 0 && nowMs - since >= patienceMs) {
            ::signal(signalNumber, SIG_DFL);
            ::raise(signalNumber); // delivered when the handler returns
        }
    }
    errno = savedErrno;
}

} // namespace

InterruptSave::InterruptSave(MainWindow &window, QObject *parent) : QObject(parent), window(window)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot make the pipe for SIGTERM, SIGINT and SIGHUP (%s): they end the program without saving",
                 qUtf8Printable(qt_error_string(errno)));
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &InterruptSave::readPipe);

    struct sigaction action = {};
    action.sa_handler = takeSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : handled)
        sigaddset(&action.sa_mask, signalNumber); // one handler at a time
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof handled / sizeof handled[0]; ++i) {
        struct sigaction found = {};
        if (::sigaction(handled[i], nullptr, &found) != 0 || found.sa_handler == SIG_IGN)
            continue; // started under nohup, or told to ignore it otherwise
        installed[i] = ::sigaction(handled[i], &action, &previous[i]) == 0;
    }
}

InterruptSave::~InterruptSave()
{
    for (size_t i = 0; i < sizeof handled / sizeof handled[0]; ++i) {
        if (installed[i])
            ::sigaction(handled[i], &previous[i], nullptr);
        installed[i] = false;
    }
    delete notifier;
    for (int &end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    pending = 0;
    pendingSinceMs = 0;
}

void InterruptSave::readPipe()
{
    unsigned char byte = 0;
    if (::read(pipeEnds[0], &byte, 1) != 1)
        return;
    const int signalNumber = byte;
    QString reason;
    const QString written = window.saveBeforeTermination(&reason, nameOf(signalNumber));
    if (!written.isEmpty() && !reason.isEmpty())
        qWarning("%s during a session: the responses so far were saved to %s (not in the output folder: %s)",
                 nameOf(signalNumber), qUtf8Printable(written), qUtf8Printable(reason));
    else if (!written.isEmpty())
        qWarning("%s during a session: the responses so far were saved to %s", nameOf(signalNumber),
                 qUtf8Printable(written));
    else if (!reason.isEmpty())
        qCritical("%s during a session: the responses so far could not be saved: %s", nameOf(signalNumber),
                  qUtf8Printable(reason));
    endAsSignalled(signalNumber);
}

void endAsSignalled(int signalNumber)
{
    std::fflush(nullptr);
    ::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    std::_Exit(128 + signalNumber); // had the default action not ended the process
}
