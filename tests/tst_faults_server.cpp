// The sound server hangs or dies in the middle of a session: the sound that was playing ends
// with a warning, the listener's window is unlocked, the session goes on (later requests fail
// the same way while no server is there, and play again once it is back) and still ends with
// its results saved. Runs on a private server, which the test freezes, kills and restarts.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/modal.h"
#include "support/privatepulse.h"
#include "support/sessiondriver.h"
#include "support/wavfixture.h"
#include "sound/processend.h"

namespace {

PrivatePulse *server = nullptr;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings << message;
    previousHandler(type, context, message);
}

// Runs the event loop until condition() holds or timeoutMs has passed; whether it held.
template <typename F> bool waitFor(F condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(collectWarnings); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void frozenWhileATargetPlays();
    void killedWhileATargetPlays();
};

void TestServerFaults::frozenWhileATargetPlays()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Target: 440 Hz sine, peak 0.5, 1 s at 40000 Hz, 16-bit mono.
    const QString target = folder.filePath("long.wav");
    QVERIFY(writeCanonicalWav(target, 40000, 1, 16, sineWave(40000, 440.0, 40000.0, 0.5)));
    const QString results = folder.filePath("results.txt");

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 8000), qPrintable(session.failure));

    // The server stops answering 300 ms into the target, without dying.
    ModalScript script;
    script.pressButton(QMessageBox::Ok);
    const int before = session.sounds.count();
    warnings.clear();
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonPlayTarget(), Qt::LeftButton);
    QVERIFY2(waitFor([&] { return session.soundsSince(before).contains(1); }, 5000), "the target never started");
    spinEventLoop(300);
    server->freeze();
    QElapsedTimer clock;
    clock.start();

    // The sound never ends by itself: given up 2 s after its duration, the listener unlocked.
    const bool warned = script.waitDone(8000);
    const qint64 elapsed = clock.elapsed();
    server->resume();
    QVERIFY2(warned, "no warning box while the sound server was frozen");
    qInfo("warning box %lld ms after the server froze", elapsed);
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QVERIFY(warnings.contains("Audio stopped unexpectedly"));
    QCOMPARE(session.soundsSince(before).last(), -1);
    QVERIFY(waitFor([&] { return listener->isEnabled(); }, 2000));

    // The server answers again: the session goes on as before and its results are saved.
    QVERIFY2(session.request(4, 400, 8000), qPrintable(session.failure));
    ModalScript end;
    end.pressButton(QMessageBox::Yes).chooseFile(results);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(end.waitDone());
    QFile file(results);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(results));
    QCOMPARE(file.readAll(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                        "long.wav\t1\t400\r\n"));
}

void TestServerFaults::killedWhileATargetPlays()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Target: 440 Hz sine, peak 0.5, 1 s at 40000 Hz, 16-bit mono: long enough to die in.
    const QString target = folder.filePath("long.wav");
    QVERIFY(writeCanonicalWav(target, 40000, 1, 16, sineWave(40000, 440.0, 40000.0, 0.5)));
    const QString results = folder.filePath("results.txt");

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));

    // The target and a sinusoid before the fault play normally.
    QVERIFY2(session.request(2, 0, 8000), qPrintable(session.failure));
    QVERIFY2(session.request(4, 400, 8000), qPrintable(session.failure));

    // The target starts; the server is killed 300 ms into it.
    ModalScript script;
    script.pressButton(QMessageBox::Ok);
    const int before = session.sounds.count();
    warnings.clear();
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonPlayTarget(), Qt::LeftButton);
    QVERIFY2(waitFor([&] { return session.soundsSince(before).contains(1); }, 5000), "the target never started");
    spinEventLoop(300);
    QVERIFY(server->running());
    server->kill();

    // Ended within the sound's duration and the 2 s grace: warning logged, box shown, unlocked.
    QVERIFY2(script.waitDone(5000), "no warning box after the server died");
    QCOMPARE(script.seen()[0].title, QString("Warning"));
    QVERIFY(warnings.contains("Audio stopped unexpectedly"));
    QCOMPARE(session.soundsSince(before).last(), -1);
    QVERIFY(waitFor([&] { return listener->isEnabled(); }, 2000));
    QVERIFY(!session.a.audioOutput());
    QVERIFY(!session.a.audioBuffer());
    QVERIFY(!session.a.audioBytes());

    // The session goes on without a server: the next request fails the same way and unlocks.
    ModalScript again;
    again.pressButton(QMessageBox::Ok);
    QVERIFY2(session.request(4, 450, 8000, true), qPrintable(session.failure));
    QVERIFY(again.waitDone(5000));
    QCOMPARE(again.seen()[0].title, QString("Warning"));

    // The server is started again: once the audio backend has reconnected, sounds play again.
    std::string why;
    QVERIFY2(server->start(&why), why.c_str());
    bool playedAgain = false;
    int attempt = 0;
    for (; attempt < 10 && !playedAgain; ++attempt) {
        ModalScript retry;
        retry.pressButton(QMessageBox::Ok);
        const int before = session.sounds.count();
        QVERIFY2(session.request(2, 0, 8000, true), qPrintable(session.failure));
        playedAgain = retry.seen().isEmpty() && session.soundsSince(before) == (QList<int>{1, -1});
        if (!playedAgain)
            spinEventLoop(1000);
    }
    QVERIFY2(playedAgain, "no sound played in the 10 s after the server was started again");
    qInfo("a sound played again at request %d after the server was started again", attempt);

    // Done and Yes: the results of both sinusoid requests are saved.
    ModalScript end;
    end.pressButton(QMessageBox::Yes).chooseFile(results);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(end.waitDone());
    QVERIFY(w.isEnabled());
    QFile file(results);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(results));
    QCOMPARE(file.readAll(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                        "long.wav\t1\t400\r\n"
                                        "long.wav\t2\t450\r\n"));
}

int main(int argc, char **argv)
{
    int code = 0;
    {
        // The server must be reachable before the application object loads the audio plugin.
        PrivatePulse pulse;
        std::string why;
        if (!pulse.start(&why)) {
            std::fprintf(stderr, "cannot start a private sound server: %s\n", why.c_str());
            return 1;
        }
        server = &pulse;
        QApplication app(argc, argv);
        TestServerFaults test;
        code = QTest::qExec(&test, argc, argv);
    } // the server is stopped and its folder removed before the process ends
    endProcess(code);
}

#include "tst_faults_server.moc"
