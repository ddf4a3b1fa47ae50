// The sound server hangs or dies in the middle of a session: the sound that was playing ends
// with a warning, the listener's window is unlocked, the session goes on (later requests fail
// the same way while no server is there, and play again once it is back) and still ends with
// its results saved. Runs on a private server (scripts/with-test-env --serve), which the test
// freezes, kills and restarts.
#include <QtTest>

#include "tests/support/modal.h"
#include "tests/support/privateserver.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/wait.h"
#include "tests/support/warningcatcher.h"
#include "tests/support/wavfixture.h"
#include "sound/processend.h"

namespace {

PrivateServer *server = nullptr;

// A session on a 1 s target (440 Hz sine, peak 0.5, 40000 Hz, 16-bit mono: long enough to fail
// in), and the target that plays when the server fails.
struct LongTargetSession
{
    SessionFolder files;
    MainWindow w;
    SessionDriver session{w};
    SubjectWindow *listener = nullptr;
    WarningCatcher caught;
    ModalScript warning; // answers the box of the failed target with Ok
    int before = 0;      // sounds emitted before the failed target
    QString failure;     // why the last call returned false

    // Practice, Go and "I am ready"; whether the listener's window opened.
    bool start()
    {
        const QString target = files.tone("long.wav", 40000);
        if (target.isEmpty()) {
            failure = files.noTone();
            return false;
        }
        listener = session.start(target);
        failure = session.failure;
        return listener;
    }

    // Presses "Play target" and lets it play for 300 ms; whether it started within 5 s.
    bool playTargetFor300Ms()
    {
        warning.pressButton(QMessageBox::Ok);
        before = session.sounds.count();
        caught.warnings.clear();
        QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonPlayTarget(), Qt::LeftButton);
        if (!waitUntil([this] { return session.soundsSince(before).contains(1); }, 5000)) {
            failure = "the target never started";
            return false;
        }
        QTest::qWait(300);
        return true;
    }

    // Whether the failed target ended as a failure should: a box titled "Warning", the warning
    // logged, the listener's window unlocked within 2 s and told last that no sound plays.
    bool endedWithAWarning()
    {
        const QList<int> since = session.soundsSince(before);
        if (warning.seen().isEmpty() || warning.seen()[0].title != "Warning")
            failure = "no box titled \"Warning\"";
        else if (!caught.warnings.contains("Audio stopped unexpectedly"))
            failure = "\"Audio stopped unexpectedly\" was not logged";
        else if (since.isEmpty() || since.last() != -1)
            failure = "the last sound emitted was not the end (-1)";
        else if (!waitUntil([this] { return listener->isEnabled(); }, 2000))
            failure = "the listener's window stayed locked";
        else
            return true;
        return false;
    }

    // Done and Yes, the results saved to results.txt; its bytes, or "<not finished>".
    QByteArray finish()
    {
        const QString results = files.path("results.txt");
        if (!session.finish(SessionDriver::EndBy::Done, results)) {
            failure = session.failure;
            return "<not finished: " + failure.toUtf8() + ">";
        }
        return readFile(results);
    }
};

} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT
private slots:
    void frozenWhileATargetPlays();
    void killedWhileATargetPlays();
};

void TestServerFaults::frozenWhileATargetPlays()
{
    LongTargetSession t;
    QVERIFY2(t.start(), qPrintable(t.failure));
    QVERIFY2(t.session.request(2, 0, 8000), qPrintable(t.session.failure));

    // The server stops answering 300 ms into the target, without dying.
    QVERIFY2(t.playTargetFor300Ms(), qPrintable(t.failure));
    std::string why;
    QVERIFY2(server->freeze(60, &why), why.c_str());
    QElapsedTimer clock;
    clock.start();

    // The sound never ends by itself: given up 2 s after its duration, the listener unlocked.
    const bool warned = t.warning.waitDone(8000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(server->resume(&why), why.c_str());
    QVERIFY2(warned, "no warning box while the sound server was frozen");
    qInfo("warning box %lld ms after the server froze", elapsed);
    QVERIFY2(t.endedWithAWarning(), qPrintable(t.failure));

    // The server answers again: the session goes on as before and its results are saved.
    QVERIFY2(t.session.request(4, 400, 8000), qPrintable(t.session.failure));
    QCOMPARE(t.finish(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                    "long.wav\t1\t400\r\n"));
}

void TestServerFaults::killedWhileATargetPlays()
{
    LongTargetSession t;
    QVERIFY2(t.start(), qPrintable(t.failure));

    // The target and a sinusoid before the fault play normally.
    QVERIFY2(t.session.request(2, 0, 8000), qPrintable(t.session.failure));
    QVERIFY2(t.session.request(4, 400, 8000), qPrintable(t.session.failure));

    // The target starts; the server is killed 300 ms into it.
    QVERIFY2(t.playTargetFor300Ms(), qPrintable(t.failure));
    QVERIFY(server->running());
    std::string why;
    QVERIFY2(server->kill(&why), why.c_str());

    // Ended within the sound's duration and the 2 s grace: warning logged, box shown, unlocked.
    QVERIFY2(t.warning.waitDone(5000), "no warning box after the server died");
    QVERIFY2(t.endedWithAWarning(), qPrintable(t.failure));
    QVERIFY(!t.session.a.audioOutput());
    QVERIFY(!t.session.a.audioBuffer());
    QVERIFY(!t.session.a.audioBytes());

    // The session goes on without a server: the next request fails the same way and unlocks.
    ModalScript again;
    again.pressButton(QMessageBox::Ok);
    QVERIFY2(t.session.request(4, 450, 8000, true), qPrintable(t.session.failure));
    QVERIFY(again.waitDone(5000));
    QCOMPARE(again.seen()[0].title, QString("Warning"));

    // The server is started again: once the audio backend has reconnected, sounds play again.
    QVERIFY2(server->restart(&why), why.c_str());
    bool playedAgain = false;
    int attempt = 0;
    for (; attempt < 10 && !playedAgain; ++attempt) {
        ModalScript retry;
        retry.pressButton(QMessageBox::Ok);
        const int before = t.session.sounds.count();
        QVERIFY2(t.session.request(2, 0, 8000, true), qPrintable(t.session.failure));
        playedAgain = retry.seen().isEmpty() && t.session.soundsSince(before) == (QList<int>{1, -1});
        if (!playedAgain)
            QTest::qWait(1000);
    }
    QVERIFY2(playedAgain, "no sound played in the 10 s after the server was started again");
    qInfo("a sound played again at request %d after the server was started again", attempt);

    // Done and Yes: the results of both sinusoid requests are saved.
    QCOMPARE(t.finish(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                    "long.wav\t1\t400\r\n"
                                    "long.wav\t2\t450\r\n"));
}

int main(int argc, char **argv)
{
    int code = 0;
    {
        // The server must be reachable before the application object loads the audio plugin.
        PrivateServer stack;
        std::string why;
        if (!stack.start(&why)) {
            std::fprintf(stderr, "cannot start a private sound server: %s\n", why.c_str());
            return 1;
        }
        server = &stack;
        QApplication app(argc, argv);
        TestServerFaults test;
        code = QTest::qExec(&test, argc, argv);
    } // the server is stopped and its folder removed before the process ends
    endProcess(code);
}

#include "tst_faults_server.moc"
