// The program started on a Wayland desktop, beside a Wayland compositor with Xwayland
// (tests/under-wayland.sh: GNOME's mutter, or weston): its windows go through Xwayland, at their
// own sizes, asking for their own places; under mutter, as on GNOME, they are there and the
// listener's window has the keyboard.
#include <QtTest>
#include <QtWidgets>

#include "app/mainwindow.h"
#include "app/platformchoice.h"
#include "subject/subjectwindow.h"
#include "tests/support/modal.h"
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

    QString compositor; // "mutter" or "weston"

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "run under tests/under-wayland.sh");
        QVERIFY2(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + '/' + qEnvironmentVariable("WAYLAND_DISPLAY")),
                 "the Wayland compositor's socket is missing");
        compositor = qEnvironmentVariable("TONWICK_WAYLAND_COMPOSITOR");
        QVERIFY2(compositor == "mutter" || compositor == "weston", qPrintable("no compositor named: " + compositor));
    }

    // X11 through Xwayland, whose window manager is the Wayland compositor's own.
    void windowsGoThroughXwayland()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QString why;
        const QString check = runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &why);
        const quint64 wm = check.section("# ", 1).toULongLong(nullptr, 16);
        QVERIFY2(wm, qPrintable(check + why));
        QCOMPARE(windowProperty(wm, "_NET_WM_NAME", &why),
                 QString("_NET_WM_NAME(UTF8_STRING) = \"%1\"").arg(compositor == "mutter" ? "Mutter" : "Weston WM"));
        QCOMPARE(QGuiApplication::primaryScreen()->availableSize(), QSize(1440, 900));
    }

    // Both windows at their sizes, asking for their places. Mutter puts them there, and gives the
    // listener's window the keyboard; weston's shell places every window itself, and its
    // headless backend has no keyboard.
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
        const QRect mainPlace(144, 45, 1152, 810);
        const QRect listenerPlace(216, 90, 1007, 720);

        QString hints, why, state;
        QVERIFY2(asksFor(&w, mainPlace, &hints), qPrintable(hints));
        QVERIFY2(asksFor(listener, listenerPlace, &hints), qPrintable(hints));
        QVERIFY(waitUntil([&] { return clientArea(listener->winId(), &state, &why).size() == listenerPlace.size() &&
                                       state == "IsViewable"; }, 10000));
        QCOMPARE(clientArea(w.winId(), &state, &why).size(), mainPlace.size());
        // The listener's own window, not a dialog the compositor would tie to the main window.
        QCOMPARE(windowProperty(listener->winId(), "WM_TRANSIENT_FOR", &why), QString("WM_TRANSIENT_FOR:  not found."));
        QVERIFY2(d.request(2, 0, 20000), qPrintable(d.failure));

        if (compositor == "mutter") {
            QCOMPARE(clientArea(listener->winId(), &state, &why), listenerPlace);
            QCOMPARE(clientArea(w.winId(), &state, &why), mainPlace);
            QString order;
            QVERIFY2(stackedAbove(listener, &w, &order), qPrintable(order));
            // The keyboard with the listener: a key typed reaches its window and moves the frequency.
            QVERIFY2(waitUntil([&] { return QApplication::activeWindow() == listener; }, 10000),
                     qPrintable(QString("active: ") + (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle() : "none")));
            KeyWatch keys;
            QSpinBox *frequency = SubjectWindowAccess(*listener).spinBoxFrequency();
            const int before = frequency->value();
            QVERIFY2(typeKeys({"Up"}, &why), qPrintable(why));
            QVERIFY2(waitUntil([&] { return keys.pressesTo(listener) == 1; }, 10000), "Up did not reach the listener's window");
            QTRY_COMPARE(frequency->value(), before + 1);

            // After a box, the keyboard back with the listener (the close question, answered No).
            ModalScript script;
            script.pressButton(QMessageBox::No);
            QVERIFY2(d.request(4, 600, 20000), qPrintable(d.failure)); // "Done" shown from now on
            QTimer::singleShot(0, SubjectWindowAccess(*listener).pushButtonDone(), &QPushButton::click);
            QVERIFY(script.waitDone());
            QVERIFY2(waitUntil([&] { return QApplication::activeWindow() == listener; }, 10000),
                     "the listener's window is not active after the close question");
            const int afterBox = frequency->value();
            QVERIFY2(typeKeys({"Down"}, &why), qPrintable(why));
            QVERIFY2(waitUntil([&] { return keys.pressesTo(listener) == 2; }, 10000), "Down did not reach the listener's window");
            QTRY_COMPARE(frequency->value(), afterBox - 1);
        }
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
