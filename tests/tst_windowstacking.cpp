// The two windows under a real window manager (openbox, on this test's own X server): the
// listener's window stays above the main window while a session runs, whatever is clicked.
#include <QtTest>
#include <QtWidgets>

#include "app/mainwindow.h"
#include "subject/subjectwindow.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"

namespace {

// What a program printed on standard output, or empty with why set.
QString run(const QString &program, const QStringList &args, QString *why)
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

// The window ids an xprop line of WINDOW values holds, in its order.
QList<quint64> windowIds(const QString &xpropLine)
{
    QList<quint64> out;
    const int values = xpropLine.indexOf('#');
    if (values < 0)
        return out;
    for (const QString &word : xpropLine.mid(values + 1).split(',', Qt::SkipEmptyParts))
        out << word.trimmed().toULongLong(nullptr, 16);
    return out;
}

// The managed windows from bottom to top, as the window manager stacks them.
QList<quint64> stacking(QString *why)
{
    return windowIds(run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}, why));
}

// Position of window in the stacking order (0 at the bottom), or -1 when it is not managed.
int level(const QList<quint64> &order, QWidget *window)
{
    return order.indexOf(quint64(window->winId()));
}

QString describe(const QList<quint64> &order, QWidget *mainWindow, QWidget *listener)
{
    QStringList ids;
    for (quint64 id : order)
        ids << (id == quint64(mainWindow->winId()) ? "main" : id == quint64(listener->winId()) ? "listener"
                                                                                              : QString::number(id, 16));
    return "stacking, bottom to top: " + ids.join(", ");
}

// A point of window, in screen coordinates, that listener's frame does not cover: at the first
// of a few spots on the window's edges that is free. Null when every spot is covered.
QPoint uncoveredPoint(QWidget *window, QWidget *listener, bool onFrame)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QRect cover = listener->frameGeometry();
    const int titleY = (frame.top() + client.top()) / 2;
    const QList<QPoint> spots =
        onFrame ? QList<QPoint>{{frame.left() + 40, titleY}, {frame.right() - 120, titleY}, {frame.center().x(), titleY}}
                : QList<QPoint>{client.topLeft() + QPoint(20, 20), client.bottomLeft() + QPoint(20, -20),
                                client.topRight() + QPoint(-20, 20), client.bottomRight() + QPoint(-20, -20)};
    for (const QPoint &p : spots)
        if (frame.contains(p) && !cover.contains(p))
            return p;
    return QPoint();
}

// Openbox on this test's display while it lives, with its own configuration and no session
// manager; running() once it manages the screen.
struct WindowManager
{
    QProcess openbox;
    QString failure;

    bool start()
    {
        openbox.setProcessChannelMode(QProcess::MergedChannels);
        openbox.start("openbox", {"--sm-disable"});
        if (!openbox.waitForStarted(10000)) {
            failure = "openbox did not start: " + openbox.errorString();
            return false;
        }
        // A window manager sets this on the root window once it manages the screen.
        const bool managing = waitUntil(
            [this] {
                QString why;
                return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &why).contains("window id #") ||
                       openbox.state() != QProcess::Running;
            },
            20000);
        if (!managing || openbox.state() != QProcess::Running) {
            failure = "openbox did not take the screen; it printed: " + QString::fromLocal8Bit(openbox.readAll());
            return false;
        }
        return true;
    }

    // Returns once openbox has handled every event sent before the call: it answers requests
    // in order, so a request of ours whose answer shows on the root window comes after them.
    // The request moves the number of desktops between 4 and 5, which moves no window.
    bool settle()
    {
        QString why;
        const QString now = run("xdotool", {"get_num_desktops"}, &why).trimmed();
        const QString next = now == "4" ? "5" : "4";
        run("xdotool", {"set_num_desktops", next}, &why);
        if (!why.isEmpty() || !waitUntil([&] { return run("xdotool", {"get_num_desktops"}, &why).trimmed() == next; }, 20000)) {
            failure = "openbox did not answer a request to have " + next + " desktops " + why;
            return false;
        }
        return true;
    }

    ~WindowManager()
    {
        openbox.terminate();
        if (!openbox.waitForFinished(5000)) {
            openbox.kill();
            openbox.waitForFinished(5000);
        }
    }
};

} // namespace

class TestWindowStacking : public QObject
{
    Q_OBJECT

    WindowManager wm;

private slots:
    void initTestCase()
    {
        for (const char *tool : {"openbox", "xprop", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     qPrintable(QString(tool) + " is needed (scripts/install-deps test-env test)"));
        QVERIFY2(wm.start(), qPrintable(wm.failure));
    }

    void listenerStaysAboveTheMainWindow_data()
    {
        QTest::addColumn<bool>("onFrame");
        QTest::addColumn<bool>("afterASound");
        QTest::newRow("the main window's charts, before any sound") << false << false;
        QTest::newRow("the main window's title bar, before any sound") << true << false;
        QTest::newRow("the main window's charts, after a sound") << false << true;
        QTest::newRow("the main window's title bar, after a sound") << true << true;
    }

    // A real click on the main window, which the window manager sees and answers by raising
    // what was clicked.
    void listenerStaysAboveTheMainWindow()
    {
        QFETCH(bool, onFrame);
        QFETCH(bool, afterASound);

        SessionFolder files;
        const QString target = files.tone("target.wav", 4000); // channel 0: 440 Hz sine, peak 0.5, 0.1 s
        QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));
        MainWindow w;
        LetSoundEnd letSoundEnd(w);
        SessionDriver d(w);
        d.setUp("0.00", false);
        QVERIFY2(d.prepare(target), qPrintable(d.failure));
        SubjectWindow *listener = d.go();
        QVERIFY2(listener, qPrintable(d.failure));
        if (afterASound)
            QVERIFY2(d.request(2, 0, 20000), qPrintable(d.failure));

        QString why;
        QList<quint64> order;
        QVERIFY2(waitUntil([&] { order = stacking(&why); return level(order, &w) >= 0 && level(order, listener) >= 0; }, 10000),
                 qPrintable(why.isEmpty() ? describe(order, &w, listener) : why));
        QVERIFY2(level(order, listener) > level(order, &w), qPrintable("at the start: " + describe(order, &w, listener)));

        // Both frames in place, so that the point clicked is the main window's.
        QVERIFY(waitUntil([&] { return w.frameGeometry() != w.geometry() && listener->frameGeometry() != listener->geometry(); }, 10000));
        const QPoint spot = uncoveredPoint(&w, listener, onFrame);
        QVERIFY2(!spot.isNull(), "the listener's window covers every spot tried on the main window");
        run("xdotool", {"mousemove", "--sync", QString::number(spot.x()), QString::number(spot.y()),
                                                "click", "1"}, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));
        order = stacking(&why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(level(order, listener) > level(order, &w),
                 qPrintable(QString("after a click at (%1, %2): ").arg(spot.x()).arg(spot.y()) + describe(order, &w, listener)));
        QVERIFY(listener->isVisible());
    }
};

TONWICK_TEST_MAIN(TestWindowStacking)
#include "tst_windowstacking.moc"
