#ifndef TONWICK_TEST_WINDOWMANAGER_H
#define TONWICK_TEST_WINDOWMANAGER_H

// A real window manager (openbox) on the test's own X server, and what the X server itself says
// of the windows: stacking, the active window, client areas, map states. Keys and clicks go in as
// a keyboard's and a mouse's do (xdotool, through the XTEST extension), to whatever the window
// manager has given them to.
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;
class QWindow;

// What a program printed on standard output, or empty with why set.
QString runTool(const QString &program, const QStringList &args, QString *why);

// A window manager on this test's display while it lives, with its own configuration and no
// session manager: openbox, or the one TONWICK_WINDOW_MANAGER names, "openbox" or "mutter"
// (GNOME's, in its X11 mode, with a session bus of its own).
struct WindowManager
{
    QString name;
    QProcess bus;
    QProcess wm;
    QString failure; // why the last call returned false

    // Starts it; true once it manages the screen.
    bool start();
    // Returns once openbox has handled every event sent before the call: it answers requests in
    // order, so a request of ours whose answer shows on the root window comes after them.
    bool settle();
    ~WindowManager();
};

// The managed windows from bottom to top, as the window manager stacks them.
QList<quint64> stackingOrder(QString *why);
// Whether upper is stacked above lower; *order describes the stacking when not.
bool stackedAbove(QWidget *upper, QWidget *lower, QString *order);
// The window the window manager made active (_NET_ACTIVE_WINDOW); 0 when none.
quint64 activeWindowId(QString *why);
// A window's client area on the screen, as the X server places it; *mapState is "IsViewable",
// "IsUnMapped" or "IsUnviewable".
QRect clientArea(quint64 id, QString *mapState, QString *why);
// One line of a window's property as xprop prints it ("WM_STATE", "WM_NORMAL_HINTS"...).
QString windowProperty(quint64 id, const QString &property, QString *why);

// Key names as xdotool knows them ("Up", "Page_Up", "Return"), pressed and released in turn.
bool typeKeys(const QStringList &keys, QString *why);
// A key pressed down, or let go, alone: held in between, it repeats as a held key does.
bool keyDown(const QString &key, QString *why);
bool keyUp(const QString &key, QString *why);
// A left click at a point of the screen.
bool clickAt(const QPoint &screenPoint, QString *why);

// Counts the key presses the X server hands to the application's windows, before the toolkit
// turns them into shortcuts or key events and any of the program's own filters sees them: with
// the window each went to. Held keys repeat as further presses.
class KeyWatch : public QAbstractNativeEventFilter
{
public:
    KeyWatch();
    ~KeyWatch() override;
    // Presses seen so far.
    int presses() const { return int(seen.size()); }
    // Presses that went to the window of widget.
    int pressesTo(QWidget *widget) const;
    // The X window the last press went to; 0 before any.
    quint64 lastWindow() const { return seen.isEmpty() ? 0 : seen.last(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    QList<quint64> seen; // the X window of each press, in order
};

#endif
