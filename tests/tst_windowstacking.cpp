// The two windows under a real window manager (openbox, on this test's own X server), driven by a
// real mouse and keyboard (XTEST): the listener's window stays above the main window and keeps
// the keyboard whatever is clicked, minimised or answered; its keys move only a frequency it
// shows; a held key answers nothing; and the windows are where they are meant to be.
#include <QtTest>
#include <QtWidgets>

#include "app/mainwindow.h"
#include "subject/subjectwindow.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"
#include "tests/support/windowmanager.h"

namespace {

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

// The centre of a widget on the screen.
QPoint centreOf(QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
}

// The frequencies of a results file's data lines, in order; the header line is left out.
QStringList matchedFrequencies(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {"cannot read " + path};
    QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList out;
    for (const QString &line : lines.mid(1))
        out << line.section('\t', 0, 0) + ' ' + line.section('\t', 1, 1) + ' ' + line.section('\t', 2);
    return out;
}

// One session on the windows as a listener and an experimenter see them: the main window shown,
// a 0.1 s target prepared, Go pressed; the listener's window open on "I am ready".
struct Session
{
    SessionFolder files;
    MainWindow w;
    LetSoundEnd letSoundEnd{w};
    SessionDriver d{w};
    KeyWatch keys; // what reached the program, before it drops or uses any of it
    SubjectWindow *listener = nullptr;
    QString failure;

    // silentIntervalMs as typed; saveData: "Save data to file".
    bool start(const QString &silentIntervalMs = "0.00", bool saveData = false)
    {
        const QString target = files.tone("target.wav", 4000); // channel 0: 440 Hz sine, peak 0.5, 0.1 s
        if (target.isEmpty())
            return fail(files.noTone());
        d.setUp(silentIntervalMs, saveData);
        if (!d.prepare(target))
            return fail(d.failure);
        QTest::mouseClick(d.a.pushButtonGo(), Qt::LeftButton);
        listener = d.a.subjectWindow();
        if (!listener || !QTest::qWaitForWindowExposed(listener))
            return fail("Go did not show the listener's window");
        return listenerHasTheKeyboard("after Go");
    }

    SubjectWindowAccess access() { return SubjectWindowAccess(*listener); }
    QSpinBox *frequency() { return access().spinBoxFrequency(); }

    // Whether the listener's window is above the main window, active for the window manager and
    // for the program, within a few seconds; failure says what was not, and when.
    bool listenerHasTheKeyboard(const QString &when)
    {
        QString order, why;
        const bool on = waitUntil(
            [&] {
                return stackedAbove(listener, &w, &order) && activeWindowId(&why) == quint64(listener->winId()) &&
                       QApplication::activeWindow() == listener;
            },
            10000);
        if (!on)
            return fail(when + ": the listener's window is not on top and active (" + order + "; active: " +
                        QString::number(activeWindowId(&why), 16) + ", the program's active window: " +
                        (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle() : "none") + ")");
        return true;
    }

    // Types keys on the keyboard; true once every press has reached the listener's window.
    bool typeToListener(const QStringList &names)
    {
        const int before = keys.pressesTo(listener);
        QString why;
        if (!typeKeys(names, &why))
            return fail(why);
        const int all = keys.presses();
        if (!waitUntil([&] { return keys.presses() >= all + names.size(); }, 10000) ||
            keys.pressesTo(listener) < before + names.size())
            return fail(names.join(' ') + " did not reach the listener's window: " +
                        QString::number(keys.pressesTo(listener) - before) + " of " +
                        QString::number(names.size()) + "; presses seen " + QString::number(keys.presses() - all) +
                        ", X focus " + runTool("xdotool", {"getwindowfocus"}, &why).trimmed() + ", listener " +
                        QString::number(listener->winId()));
        return true;
    }

    // A click on the listener's button; once its request has been sent, the window locked.
    void press(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Whether the request in progress ends (soundPlaying(-1)) and the window is usable again.
    bool requestEnds(int soundsBefore)
    {
        if (!waitUntil([&] { return soundEnded(d.sounds, soundsBefore) && listener->isEnabled(); }, 20000))
            return fail("the request did not end");
        return true;
    }

    // The listener plays the target and waits for its end: the window in the choosing state.
    bool toChoosing()
    {
        press(access().pushButtonIAmReady());
        const int before = d.sounds.count();
        press(access().pushButtonPlayTarget());
        return requestEnds(before);
    }

    bool fail(const QString &why)
    {
        failure = why;
        return false;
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
        for (const QString &tool : {qEnvironmentVariable("TONWICK_WINDOW_MANAGER", "openbox"), QString("xprop"),
                                    QString("xdotool"), QString("xwininfo")})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     qPrintable(tool + " is needed (scripts/install-deps test-env test)"));
        QVERIFY2(wm.start(), qPrintable(wm.failure));
    }

    void listenerKeepsTheKeyboardAfterAClick_data()
    {
        QTest::addColumn<bool>("onFrame");
        QTest::addColumn<bool>("afterASound");
        QTest::newRow("the main window's charts, before any sound") << false << false;
        QTest::newRow("the main window's title bar, before any sound") << true << false;
        QTest::newRow("the main window's charts, after a sound") << false << true;
        QTest::newRow("the main window's title bar, after a sound") << true << true;
    }

    // A real click on the main window, which the window manager answers by raising it and making
    // it active: the listener's window comes back above it, with the keyboard.
    void listenerKeepsTheKeyboardAfterAClick()
    {
        QFETCH(bool, onFrame);
        QFETCH(bool, afterASound);

        Session s;
        QVERIFY2(s.start(), qPrintable(s.failure));
        if (afterASound)
            QVERIFY2(s.toChoosing(), qPrintable(s.failure));

        // Both frames in place, so that the point clicked is the main window's.
        QVERIFY(waitUntil([&] { return s.w.frameGeometry() != s.w.geometry() &&
                                       s.listener->frameGeometry() != s.listener->geometry(); }, 10000));
        const QPoint spot = uncoveredPoint(&s.w, s.listener, onFrame);
        QVERIFY2(!spot.isNull(), "the listener's window covers every spot tried on the main window");
        QString why;
        QVERIFY2(clickAt(spot, &why), qPrintable(why));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));
        QVERIFY2(s.listenerHasTheKeyboard(QString("after a click at (%1, %2)").arg(spot.x()).arg(spot.y())),
                 qPrintable(s.failure));
        const int before = s.frequency()->value();
        QVERIFY2(s.typeToListener({"Up"}), qPrintable(s.failure));
        // Before any sound the frequency is shown but locked.
        QCOMPARE(s.frequency()->value(), before + (afterASound ? 1 : 0));
    }

    void listenerKeepsTheKeyboardAfterABox_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("the close question, answered No") << "close question";
        QTest::newRow("a warning without a parent") << "warning";
    }

    // A box opened during a session, answered with a real click: once it has closed, the
    // listener's window is on top and active again.
    void listenerKeepsTheKeyboardAfterABox()
    {
        QFETCH(QString, box);

        Session s;
        QVERIFY2(s.start(), qPrintable(s.failure));
        QVERIFY2(s.toChoosing(), qPrintable(s.failure));
        QSignalSpy responded(s.listener, &SubjectWindow::subjectResponded);
        if (box == "close question") {
            const int before = s.d.sounds.count();
            s.press(s.access().pushButtonPlaySinusoid());
            QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        }

        // The box runs its own event loop: only a step of the script reaches it.
        QString why = "the box never became the active window";
        ModalScript script;
        script.then([&](QWidget *shown) {
            auto *mbox = qobject_cast<QMessageBox *>(shown);
            QAbstractButton *answer = mbox ? mbox->button(box == "close question" ? QMessageBox::No : QMessageBox::Ok) : nullptr;
            QString clickFailed;
            if (answer && waitUntil([&] { return QApplication::activeWindow() == shown; }, 10000) &&
                clickAt(centreOf(answer), &clickFailed))
                why.clear();
            else
                shown->close();
            if (!clickFailed.isEmpty())
                why = clickFailed;
        });
        if (box == "close question")
            QTimer::singleShot(0, s.access().pushButtonDone(), &QPushButton::click);
        else // as the main window answers a response it does not know, from the event loop
            QTimer::singleShot(0, s.listener, [&s] { emit s.listener->subjectResponded(7, 0); });
        QVERIFY(script.waitDone());
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(waitUntil([] { return !QApplication::activeModalWidget(); }, 10000));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));
        QVERIFY2(s.listenerHasTheKeyboard("after the box closed"), qPrintable(s.failure));
        const int before = s.frequency()->value();
        QVERIFY2(s.typeToListener({"Up"}), qPrintable(s.failure));
        QCOMPARE(s.frequency()->value(), before + 1);
        QVERIFY(s.listener->isVisible());
        QCOMPARE(responded.count(), 1); // the sinusoid, or the unknown response: nothing more
    }

    // The experimenter minimises the main window: the listener's window stays shown, and plays
    // on a real click.
    void minimisedMainWindowLeavesTheListener()
    {
        Session s;
        QVERIFY2(s.start(), qPrintable(s.failure));
        QVERIFY2(s.toChoosing(), qPrintable(s.failure));

        QString why, state;
        runTool("xdotool", {"windowminimize", QString::number(s.w.winId())}, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(waitUntil([&] { return windowProperty(s.w.winId(), "WM_STATE", &why).contains("Iconic"); }, 10000),
                 qPrintable("the main window was not minimised: " + windowProperty(s.w.winId(), "WM_STATE", &why)));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));
        clientArea(s.listener->winId(), &state, &why);
        QCOMPARE(state, QString("IsViewable"));
        QVERIFY(s.listener->isVisible());

        const int before = s.d.sounds.count();
        QVERIFY2(clickAt(centreOf(s.access().pushButtonPlayTarget()), &why), qPrintable(why));
        QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        QVERIFY2(s.listenerHasTheKeyboard("after a click on Play target"), qPrintable(s.failure));
        const int frequency = s.frequency()->value();
        QVERIFY2(s.typeToListener({"Down"}), qPrintable(s.failure));
        QCOMPARE(s.frequency()->value(), frequency - 1);
    }

    void keysMoveOnlyAFrequencyShown_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("results");
        const QString line = "target.wav 1 ";
        QTest::newRow("waiting") << "waiting" << 500 << QStringList{line + "500"};
        QTest::newRow("first listening") << "first listening" << 500 << QStringList{line + "500"};
        QTest::newRow("locked by the target") << "locked by the target" << 500 << QStringList{line + "500"};
        QTest::newRow("locked by a sinusoid") << "locked by a sinusoid" << 500
                                              << QStringList{line + "500", "target.wav 2 500"};
        QTest::newRow("choosing") << "choosing" << 521 << QStringList{line + "521"};
    }

    // Page Up, Page Up, Up typed in one state of the listener's window, then the session played
    // to its end without a key: the value and the results show whether the keys moved anything.
    void keysMoveOnlyAFrequencyShown()
    {
        QFETCH(QString, state);
        QFETCH(int, value);
        QFETCH(QStringList, results);
        const QStringList keys = {"Page_Up", "Page_Up", "Up"};

        // While locked the keys must arrive before the sound is over: 3 s of silence first.
        const bool locked = state.startsWith("locked");
        Session s;
        QVERIFY2(s.start(locked ? "3000.00" : "0.00", true), qPrintable(s.failure));
        SubjectWindowAccess a = s.access();
        auto typeHere = [&](const QString &here) {
            if (state != here)
                return true;
            if (!s.typeToListener(keys))
                return false;
            if (locked && s.listener->isEnabled())
                return s.fail("the sound was over before the keys arrived");
            return true;
        };

        QVERIFY2(typeHere("waiting"), qPrintable(s.failure));
        QCOMPARE(s.frequency()->value(), state == "waiting" ? value : 500);
        s.press(a.pushButtonIAmReady());
        QVERIFY2(typeHere("first listening"), qPrintable(s.failure));
        int before = s.d.sounds.count();
        s.press(a.pushButtonPlayTarget());
        QVERIFY2(typeHere("locked by the target"), qPrintable(s.failure));
        QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        if (state == "locked by a sinusoid") {
            before = s.d.sounds.count();
            s.press(a.pushButtonPlaySinusoid());
            QVERIFY2(typeHere(state), qPrintable(s.failure));
            QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        }
        QVERIFY2(typeHere("choosing"), qPrintable(s.failure));
        QCOMPARE(s.frequency()->value(), value);
        QCOMPARE(a.sliderFrequency()->value(), value);

        before = s.d.sounds.count();
        s.press(a.pushButtonPlaySinusoid());
        QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        const QString resultsPath = s.files.path("results.txt");
        QVERIFY2(s.d.finish(SessionDriver::EndBy::Done, resultsPath), qPrintable(s.d.failure));
        QCOMPARE(matchedFrequencies(resultsPath), results);
    }

    // Under a window manager, whose frame goes around it, the listener's window shows its
    // contents where the main window's size and place put them; so does the main window.
    void windowsAreWhereTheyArePut()
    {
        Session s;
        QVERIFY2(s.start(), qPrintable(s.failure));
        QVERIFY(waitUntil([&] { return s.listener->frameGeometry() != s.listener->geometry(); }, 10000));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));
        QString why, state;
        QCOMPARE(clientArea(s.listener->winId(), &state, &why), QRect(216, 90, 1007, 720));
        QCOMPARE(state, QString("IsViewable"));
        QCOMPARE(s.listener->geometry(), QRect(216, 90, 1007, 720));
        QCOMPARE(clientArea(s.w.winId(), &state, &why), QRect(144, 45, 1152, 810));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // A confirmed close takes the listener's window off the screen before the experimenter's
    // save dialog opens.
    void confirmedCloseHidesTheListenerBeforeTheSave()
    {
        Session s;
        QVERIFY2(s.start("0.00", true), qPrintable(s.failure));
        QVERIFY2(s.toChoosing(), qPrintable(s.failure));
        const quint64 listenerId = s.listener->winId();
        QString stateAtSave = "the save dialog never opened";
        bool shownAtSave = true;
        bool saveDialog = false;
        ModalScript script;
        script.pressButton(QMessageBox::Yes).then([&](QWidget *dialog) {
            QString why;
            saveDialog = qobject_cast<QFileDialog *>(dialog);
            shownAtSave = s.listener && s.listener->isVisible();
            clientArea(listenerId, &stateAtSave, &why);
            // Then saved as chooseFile() saves.
            if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit")) {
                edit->setText(s.files.path("results.txt"));
                QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
            }
        });
        const int before = s.d.sounds.count();
        s.press(s.access().pushButtonPlaySinusoid());
        QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        s.press(s.access().pushButtonDone());
        QVERIFY(script.waitDone());
        QCOMPARE(script.seen().size(), 2);
        QVERIFY(saveDialog);
        QVERIFY(!shownAtSave);
        QCOMPARE(stateAtSave, QString("IsUnMapped"));
        QVERIFY(waitUntil([&] { return s.w.isEnabled(); }, 10000));
        QCOMPARE(matchedFrequencies(s.files.path("results.txt")), QStringList{"target.wav 1 500"});
    }

    void heldKeyAnswersNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("on");
        for (const char *key : {"Return", "KP_Enter", "space"}) {
            QTest::addRow("%s held on Done", key) << key << "Done";
            QTest::addRow("%s held on the close question", key) << key << "close question";
            QTest::addRow("%s held on a warning over Play target", key) << key << "warning";
            QTest::addRow("%s held on Play target", key) << key << "Play target";
        }
    }

    // A key held down on the keyboard until it has repeated a few times where the keyboard then
    // is: its first press (Space: its release) answers, and none of its repeats, neither in the
    // box the press opened nor in the window under the box it closed.
    void heldKeyAnswersNothing()
    {
        QFETCH(QString, key);
        QFETCH(QString, on);

        Session s;
        QVERIFY2(s.start("0.00", true), qPrintable(s.failure));
        QVERIFY2(s.toChoosing(), qPrintable(s.failure));
        SubjectWindowAccess a = s.access();
        int before = s.d.sounds.count();
        s.press(a.pushButtonPlaySinusoid()); // "Done" shown from now on
        QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
        QSignalSpy responded(s.listener, &SubjectWindow::subjectResponded);
        QSignalSpy closed(s.listener, &SubjectWindow::subjectWindowClosed);
        const QString resultsPath = s.files.path("results.txt");

        // The keyboard on the button under the key, as Tab puts it there.
        QPushButton *under = on == "Done" ? a.pushButtonDone() : a.pushButtonPlayTarget();
        for (int tab = 0; tab < 8 && QApplication::focusWidget() != under; ++tab)
            QVERIFY2(s.typeToListener({"Tab"}), qPrintable(s.failure));
        QCOMPARE(QApplication::focusWidget(), under);

        // Let go once six presses have come since it went down, the last one to the window that
        // has the keyboard by then. A timer, since boxes run event loops of their own.
        QString why;
        bool held = false;
        int pressesAtDown = 0;
        QTimer release;
        release.setInterval(5);
        connect(&release, &QTimer::timeout, [&] {
            QWidget *now = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
            if (held && s.keys.presses() >= pressesAtDown + 6 && now && s.keys.lastWindow() == quint64(now->winId())) {
                keyUp(key, &why);
                held = false;
            }
        });
        release.start();
        auto hold = [&] {
            pressesAtDown = s.keys.presses();
            held = keyDown(key, &why);
        };
        auto released = [&] { return waitUntil([&] { return !held; }, 15000); };

        ModalScript script;
        bool unanswered = false; // the box looked at was still open once the key was up
        if (on == "Done") {
            script.then([&](QWidget *box) {
                unanswered = released() && wm.settle() && box->isVisible() && closed.count() == 0;
                static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click();
            });
            hold();
        } else if (on == "close question") {
            // Held on the question, whose default is Yes: the save dialog after it stays open.
            script.then([&](QWidget *box) {
                if (waitUntil([&] { return QApplication::activeWindow() == box; }, 10000))
                    hold();
            });
            script.then([&](QWidget *dialog) {
                unanswered = released() && wm.settle() && dialog->isVisible() && !QFile::exists(resultsPath);
                if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit")) {
                    edit->setText(resultsPath);
                    QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
                }
            });
            QTimer::singleShot(0, a.pushButtonDone(), &QPushButton::click);
        } else if (on == "warning") {
            script.then([&](QWidget *box) {
                if (waitUntil([&] { return QApplication::activeWindow() == box; }, 10000))
                    hold();
            });
            QTimer::singleShot(0, s.listener, [&s] { emit s.listener->subjectResponded(7, 0); });
            QVERIFY(script.waitDone());
            responded.clear(); // the unknown response itself
        } else {
            hold();
        }
        before = s.d.sounds.count();
        QVERIFY(script.waitDone(20000));
        QVERIFY2(released(), qPrintable(QString("%1 was not let go: %2 presses, %3").arg(key).arg(s.keys.presses() - pressesAtDown).arg(why)));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(wm.settle(), qPrintable(wm.failure));

        if (on == "Done") {
            QVERIFY2(unanswered, "the close question was answered by the held key");
            QCOMPARE(script.seen().size(), 1);
            QVERIFY(s.listener->isVisible());
        } else if (on == "close question") {
            QVERIFY2(unanswered, "the save dialog was answered by the held key");
            QCOMPARE(closed.count(), 1);
            QVERIFY(waitUntil([&] { return s.w.isEnabled(); }, 10000));
            QCOMPARE(matchedFrequencies(resultsPath), QStringList{"target.wav 1 500"});
        } else {
            // On Play target itself one request, which locks the window for its sound; after the
            // warning none.
            if (on == "Play target")
                QVERIFY2(s.requestEnds(before), qPrintable(s.failure));
            QVERIFY(!QApplication::activeModalWidget());
            QCOMPARE(responded.count(), on == "Play target" ? 1 : 0);
            const QList<int> sounds = on == "Play target" ? QList<int>{1, -1} : QList<int>();
            QCOMPARE(s.d.soundsSince(before), sounds);
            QCOMPARE(closed.count(), 0);
        }
    }
};

TONWICK_TEST_MAIN(TestWindowStacking)
#include "tst_windowstacking.moc"
