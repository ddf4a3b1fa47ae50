/*
 * Runs a window manager as a child process and uses command-line tools (xprop, xdotool, xwininfo)
 * to query windows and to send keys and clicks. These calls go through runTool, which reports a
 * failure in why; KeyWatch instead listens to the native events the application itself receives.
 * start() has to succeed before settle() and the stacking and active-window queries have a window
 * manager to answer them.
 */
#include "tests/support/windowmanager.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QWidget>
#include <cstring>

// Blocks for up to 10 s without running the event loop. why is written only on failure and a
// success does not clear it, so callers that judge by why->isEmpty() need it empty on entry.
QString runTool(const QString &program, const QStringList &args, QString *why)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = program + ' ' + args.join(' ') + " failed: " + p.errorString() + ' ' +
               QString::fromLocal8Bit(p.readAllStandardError());
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool WindowManager::start()
{
    name = qEnvironmentVariable("TONWICK_WINDOW_MANAGER", "openbox");
    QStringList args;
    if (name == "openbox") {
        args = QStringList{"--sm-disable"};
    } else if (name == "mutter") {
        args = QStringList{"--x11", "--replace", "--sm-disable"};
        // Mutter wants a session bus; the test's is its own.
        bus.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR") + "/wm-bus",
                                  "--print-address=1"});
        if (!bus.waitForStarted(10000) || !bus.waitForReadyRead(10000)) {
            failure = "dbus-daemon did not start for mutter: " + bus.errorString();
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // dbus-daemon prints its address as one line; it has to be in the environment before wm
        // starts, since a running process does not pick up later changes.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLocal8Bit(bus.readLine()).trimmed());
        wm.setProcessEnvironment(env);
    } else {
        failure = "TONWICK_WINDOW_MANAGER must be openbox or mutter, not " + name;
        return false;
    }
    wm.setProcessChannelMode(QProcess::MergedChannels);
    wm.start(name, args);
    if (!wm.waitForStarted(10000)) {
        failure = name + " did not start: " + wm.errorString();
        return false;
    }
    // A window manager sets this on the root window once it manages the screen.
    const bool managing = waitUntil(
        [this] {
            QString why;
            return runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &why).contains("window id #") ||
                   wm.state() != QProcess::Running;
        },
        20000);
    // The wait also stops when the window manager exits, so an early exit need not use up the 20
    // s; that is why the state is checked again here.
    if (!managing || wm.state() != QProcess::Running) {
        failure = name + " did not take the screen; it printed: " + QString::fromLocal8Bit(wm.readAll());
        return false;
    }
    return true;
}

bool WindowManager::settle()
{
    // Moves the number of desktops between 4 and 5, which moves no window.
    QString why;
    const QString now = runTool("xdotool", {"get_num_desktops"}, &why).trimmed();
    // The target differs from the number just read (4 gives 5, 5 gives 4), so the old value cannot
    // pass for an answer to this request.
    const QString next = now == "4" ? "5" : "4";
    runTool("xdotool", {"set_num_desktops", next}, &why);
    if (!why.isEmpty() ||
        !waitUntil([&] { return runTool("xdotool", {"get_num_desktops"}, &why).trimmed() == next; }, 20000)) {
        failure = name + " did not answer a request to have " + next + " desktops " + why;
        return false;
    }
    return true;
}

WindowManager::~WindowManager()
{
    // The window manager ends before the bus, which mutter uses while it runs. With openbox the
    // bus was never started and is skipped.
    for (QProcess *p : {&wm, &bus}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

namespace {

// The window ids an xprop line of WINDOW values holds, in its order.
QList<quint64> windowIds(const QString &xpropLine)
{
    QList<quint64> out;
    // For "window id # 0x1a, 0x2b" the text after '#' gives 26 and 43; base 16 accepts the 0x
    // prefix. A line without '#', as for a property that is not set or a failed tool, gives an
    // empty list.
    const int values = xpropLine.indexOf('#');
    if (values < 0)
        return out;
    for (const QString &word : xpropLine.mid(values + 1).split(',', Qt::SkipEmptyParts))
        out << word.trimmed().toULongLong(nullptr, 16);
    return out;
}

} // namespace

QList<quint64> stackingOrder(QString *why)
{
    return windowIds(runTool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}, why));
}

bool stackedAbove(QWidget *upper, QWidget *lower, QString *order)
{
    QString why;
    const QList<quint64> ids = stackingOrder(&why);
    const int up = ids.indexOf(quint64(upper->winId()));
    const int low = ids.indexOf(quint64(lower->winId()));
    // Later in the list means higher, so indexes 2 and 0 pass. A window that is not listed has
    // index -1 and makes the answer false.
    if (up >= 0 && low >= 0 && up > low)
        return true;
    QStringList names;
    for (quint64 id : ids)
        names << (id == quint64(upper->winId())   ? upper->windowTitle()
                  : id == quint64(lower->winId()) ? lower->windowTitle()
                                                  : QString::number(id, 16));
    *order = why.isEmpty() ? "stacking, bottom to top: " + names.join(", ") : why;
    return false;
}

quint64 activeWindowId(QString *why)
{
    const QList<quint64> ids = windowIds(runTool("xprop", {"-root", "_NET_ACTIVE_WINDOW"}, why));
    return ids.isEmpty() ? 0 : ids.first();
}

QRect clientArea(quint64 id, QString *mapState, QString *why)
{
    const QString info = runTool("xwininfo", {"-id", QString::number(id)}, why);
    auto number = [&info](const QString &label) {
        // Positions can be negative, hence the optional minus. A label that is not found gives -1,
        // so only why tells a failed xwininfo from a window really placed at -1.
        const QRegularExpressionMatch m = QRegularExpression(label + R"(:\s+(-?\d+))").match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRegularExpressionMatch state = QRegularExpression(R"(Map State:\s+(\w+))").match(info);
    *mapState = state.hasMatch() ? state.captured(1) : QString();
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

QString windowProperty(quint64 id, const QString &property, QString *why)
{
    return runTool("xprop", {"-id", QString::number(id), property}, why).trimmed();
}

bool typeKeys(const QStringList &keys, QString *why)
{
    runTool("xdotool", QStringList{"key"} + keys, why);
    return why->isEmpty();
}

bool keyDown(const QString &key, QString *why)
{
    // The key stays down in the X server after xdotool exits, until keyUp releases it.
    runTool("xdotool", {"keydown", key}, why);
    return why->isEmpty();
}

bool keyUp(const QString &key, QString *why)
{
    runTool("xdotool", {"keyup", key}, why);
    return why->isEmpty();
}

bool clickAt(const QPoint &p, QString *why)
{
    // --sync waits for the pointer to arrive before the click in the same command; without it the
    // click could land at the old position.
    runTool("xdotool", {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"}, why);
    return why->isEmpty();
}

KeyWatch::KeyWatch()
{
    // The application object must exist here and still exist in the destructor, as both reach it
    // through instance().
    QCoreApplication::instance()->installNativeEventFilter(this);
}

KeyWatch::~KeyWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

int KeyWatch::pressesTo(QWidget *widget) const
{
    return int(seen.count(quint64(widget->winId())));
}

bool KeyWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    // An X KeyPress event: its type (2) in the first byte, the window it went to at byte 12.
    const auto *bytes = static_cast<const unsigned char *>(message);
    // The mask drops the top bit, which X sets on events made with SendEvent, so 0x82 counts as
    // type 2 too.
    if ((bytes[0] & 0x7f) == 2) {
        quint32 window;
        // Byte 12 comes after type (1), key code (1), sequence number (2), time (4) and root
        // window (4); memcpy avoids an unaligned read.
        memcpy(&window, bytes + 12, sizeof window);
        seen.append(window);
    }
    // False lets the event go on to the toolkit, so a counted press still reaches its widget.
    return false;
}
