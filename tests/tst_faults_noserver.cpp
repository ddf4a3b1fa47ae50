// The audio device refuses the format: the refusal is logged when the main window is built, and
// a whole session still runs to its end, each sound failing with a warning and unlocking the
// listener's window, the results saved.
//
// How the refusal is produced: Qt's PulseAudio backend accepts every valid sample format, as the
// server converts whatever it is given, so no PulseAudio sink refuses float32 at 40000 Hz. A real
// refusal comes from a machine with neither a sound server nor a sound card: Qt's default device
// is then a null device that supports no format at all, and ALSA's devices cannot be opened. The
// test points this process at a socket nobody listens on (an explicit server address also keeps
// the client library from starting a server of its own), and ALSA at a configuration whose only
// device is a card that does not exist, whatever the machine has.
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

#include "support/modal.h"
#include "support/sessiondriver.h"
#include "support/wavfixture.h"
#include "sound/processend.h"

namespace {

QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings << message;
    previousHandler(type, context, message);
}

} // namespace

class TestNoServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(collectWarnings); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void sessionRunsToItsEnd();
};

void TestNoServer::sessionRunsToItsEnd()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = folder.filePath("short.wav");
    QVERIFY(writeCanonicalWav(target, 40000, 1, 16, sineWave(2000, 440.0, 40000.0, 0.5)));
    const QString results = folder.filePath("results.txt");

    warnings.clear();
    MainWindow w;
    QCOMPARE(warnings.count("Raw audio format not supported by backend, cannot play audio."), 1);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));

    const struct
    {
        int response;
        int frequency;
    } requests[] = {{2, 0}, {4, 400}, {2, 0}, {4, 450}};
    for (const auto &r : requests) {
        ModalScript script;
        script.pressButton(QMessageBox::Ok);
        warnings.clear();
        const int before = session.sounds.count();
        QVERIFY2(session.request(r.response, r.frequency, 5000, true), qPrintable(session.failure));
        QVERIFY2(script.waitDone(5000), "no warning box for a sound that could not be played");
        QCOMPARE(script.seen()[0].title, QString("Warning"));
        QVERIFY(script.seen()[0].text.startsWith("The sound could not be played."));
        QCOMPARE(warnings.count("Audio stopped unexpectedly"), 1);
        // The listener's window is never left locked: the last word is always the unlock.
        QCOMPARE(session.soundsSince(before).last(), -1);
        QVERIFY(listener->isEnabled());
        QVERIFY(!session.a.audioOutput());
    }
    QCOMPARE(session.a.trendY(), (QVector<double>{400, 450}));
    QCOMPARE(session.a.lineEditFrequencyMatched()->text(), QString("450"));

    ModalScript end;
    end.pressButton(QMessageBox::Yes).chooseFile(results);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(end.waitDone());
    QVERIFY(w.isEnabled());
    QFile file(results);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(results));
    QCOMPARE(file.readAll(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                        "short.wav\t1\t400\r\n"
                                        "short.wav\t2\t450\r\n"));
}

int main(int argc, char **argv)
{
    int code = 0;
    {
        // Before the application object exists, so the audio plugin never sees a server.
        QTemporaryDir nowhere;
        if (!nowhere.isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder: check /tmp\n");
            return 1;
        }
        qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath("no-server-here")).toLocal8Bit());
        const QString alsaConfig = nowhere.filePath("asound.conf");
        if (!writeFile(alsaConfig, "pcm.!default { type hw card 99 }\n")) {
            std::fprintf(stderr, "cannot write %s: check /tmp\n", qPrintable(alsaConfig));
            return 1;
        }
        qputenv("ALSA_CONFIG_PATH", alsaConfig.toLocal8Bit());
        QApplication app(argc, argv);
        TestNoServer test;
        code = QTest::qExec(&test, argc, argv);
    } // the folder is removed before the process ends
    endProcess(code);
}

#include "tst_faults_noserver.moc"
