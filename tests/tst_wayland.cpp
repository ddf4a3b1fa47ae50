// The program started on a Wayland desktop (weston with Xwayland, tests/under-weston.sh), as
// GNOME on Wayland starts it: its windows go through Xwayland, at their own sizes, asking for
// their own places.
#include <QtTest>
#include <QtWidgets>

#include "app/mainwindow.h"
#include "app/platformchoice.h"
#include "subject/subjectwindow.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"
#include "tests/support/windowmanager.h"

namespace {

// The platform chosen as the program's main() chooses it, before the application object.
struct ProgramPlatform
{
    bool start(bool)
    {
        chooseWindowPlatform();
        return true;
    }
};

// Whether the hints a window gives its window manager ask for rect: the place and size as the
// program's own (USPosition, USSize) and Static gravity, so that a frame goes around it. What
// xprop printed, when not.
bool asksFor(QWidget *window, const QRect &rect, QString *hints)
{
    QString why;
    *hints = windowProperty(window->winId(), "WM_NORMAL_HINTS", &why) + why;
    return hints->contains(QString("specified location: %1, %2").arg(rect.x()).arg(rect.y())) &&
           hints->contains(QString("specified size: %1 by %2").arg(rect.width()).arg(rect.height())) &&
           hints->contains("window gravity: Static");
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "run under tests/under-weston.sh");
        QVERIFY2(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + '/' + qEnvironmentVariable("WAYLAND_DISPLAY")),
                 "the Wayland compositor's socket is missing");
    }

    // X11 through Xwayland, whose window manager is the Wayland compositor's own.
    void windowsGoThroughXwayland()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QString why;
        const QString check = runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &why);
        const quint64 wm = check.section("# ", 1).toULongLong(nullptr, 16);
        QVERIFY2(wm, qPrintable(check + why));
        QCOMPARE(windowProperty(wm, "_NET_WM_NAME", &why), QString("_NET_WM_NAME(UTF8_STRING) = \"Weston WM\""));
        QCOMPARE(QGuiApplication::primaryScreen()->availableSize(), QSize(1440, 900));
    }

    // Both windows at their sizes, asking for their places (weston's shell then places every
    // toplevel itself; GNOME's and the X11 window managers take the place asked for).
    void windowsHaveTheirGeometry()
    {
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

        QString hints, why, state;
        QVERIFY2(asksFor(&w, QRect(144, 45, 1152, 810), &hints), qPrintable(hints));
        QVERIFY2(asksFor(listener, QRect(216, 90, 1007, 720), &hints), qPrintable(hints));
        QVERIFY(waitUntil([&] { return clientArea(listener->winId(), &state, &why).size() == QSize(1007, 720) &&
                                       state == "IsViewable"; }, 10000));
        QCOMPARE(clientArea(w.winId(), &state, &why).size(), QSize(1152, 810));
        // The listener's own window, not a dialog the compositor would tie to the main window.
        QCOMPARE(windowProperty(listener->winId(), "WM_TRANSIENT_FOR", &why), QString("WM_TRANSIENT_FOR:  not found."));
        QVERIFY2(d.request(2, 0, 20000), qPrintable(d.failure));

        // (No keyboard here: weston's headless backend has no seat with one, so no window is
        // ever active. tst_windowstacking tests the keyboard under a window manager.)
        QVERIFY2(d.request(4, 600, 20000), qPrintable(d.failure));
        QVERIFY2(d.finish(SessionDriver::EndBy::Done), qPrintable(d.failure));
    }

    // A platform the user chose is kept; without one, X11 first, Wayland where no X server answers.
    void userChoiceIsKept_data()
    {
        QTest::addColumn<QByteArray>("set");
        QTest::addColumn<QByteArray>("chosen");
        QTest::newRow("none") << QByteArray() << QByteArray("xcb;wayland");
        QTest::newRow("wayland") << QByteArray("wayland") << QByteArray("wayland");
        QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray("offscreen");
    }

    void userChoiceIsKept()
    {
        QFETCH(QByteArray, set);
        QFETCH(QByteArray, chosen);
        const QByteArray before = qgetenv("QT_QPA_PLATFORM");
        if (set.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", set);
        chooseWindowPlatform();
        const QByteArray after = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", before);
        QCOMPARE(after, chosen);
    }
};

int main(int argc, char *argv[])
{
    testmain::run<TestWayland, ProgramPlatform>(argc, argv);
}
#include "tst_wayland.moc"
