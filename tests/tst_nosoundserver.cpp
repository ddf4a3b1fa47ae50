// A session whose sound server cannot be reached, on a machine without a sound card: every
// request ends with a warning, never locked.
#include <QtTest>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/mainwindowaccess.h"
#include "support/modal.h"
#include "support/subjectwindowaccess.h"
#include "support/wavfixture.h"
#include "sound/processend.h"
#include "subject/subjectwindow.h"

// Runs one practice session with no sound server or sound card to reach, and checks that each play
// button leads to a warning box and an unlocked listener window. main prepares the environment
// before creating the application, since the audio libraries read it when they are first used. The
// test then loads a tone, presses Go and the ready button, and requests the target and the
// sinusoid in turn.
class TestNoSoundServer : public QObject
{
    Q_OBJECT
private slots:
    void requestsEndWithAWarningAndAnUnlockedWindow();
};

void TestNoSoundServer::requestsEndWithAWarningAndAnUnlockedWindow()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The folder may not exist yet; mkpath also succeeds if it does.
    QVERIFY(QDir().mkpath(desktop));
    const QString tone = desktop + "/tone.wav";
    // 10000 samples, 40000 Hz, 16 bits: 440 Hz sine, peak 0.5.
    QVERIFY(writeCanonicalWav(tone, 40000, 1, 16, sineWave(10000, 440.0, 40000.0, 0.5)));

    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    {
        ModalScript script;
        // The answer is queued before the click, because click() does not return until the file
        // dialog has closed.
        script.chooseFile(tone);
        a.pushButtonPractice()->click();
        QVERIFY(script.done());
    }
    QVERIFY(a.pushButtonGo()->isEnabled());
    QTest::mouseClick(a.pushButtonGo(), Qt::LeftButton);
    SubjectWindow *subject = a.subjectWindow();
    QVERIFY(subject);
    QVERIFY(QTest::qWaitForWindowExposed(subject));
    SubjectWindowAccess s(*subject);
    QTest::mouseClick(s.pushButtonIAmReady(), Qt::LeftButton);

    // The second pass also shows that a failed request leaves the session usable for the next one.
    for (QPushButton *button : {s.pushButtonPlayTarget(), s.pushButtonPlaySinusoid()}) {
        QSignalSpy playing(&w, &MainWindow::soundPlaying);
        ModalScript script;
        bool unlockedBeforeBox = false;
        QWidget *boxParent = nullptr;
        script.then([&](QWidget *box) {
            // Recorded while the box is open: the unlock and the final -1 signal must come before
            // the box, not after it is dismissed.
            unlockedBeforeBox = subject->isEnabled() && !playing.isEmpty() && playing.last() == QVariantList{-1};
            boxParent = box->parentWidget();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        // Qt Test also fails the test if this expected warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, "Audio stopped unexpectedly");
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        // The failure is handled later, from the event loop, so right after the click the window
        // must still be locked.
        QVERIFY(!subject->isEnabled());
        QVERIFY(script.waitDone(3000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(script.seen()[0].title, QString("Warning"));
        QVERIFY(script.seen()[0].text.contains("could not be played"));
        QVERIFY(script.seen()[0].text.contains("sound server"));
        QCOMPARE(boxParent, &w);
        QVERIFY(unlockedBeforeBox);
        QVERIFY(!playing.isEmpty());
        QCOMPARE(playing.last(), QVariantList{-1});
        QVERIFY(!a.audioOutput() && !a.audioBuffer() && !a.audioBytes());
        QVERIFY(subject->isEnabled());
        QVERIFY(s.pushButtonPlayTarget()->isEnabled());
        QVERIFY(s.pushButtonPlaySinusoid()->isEnabled());
        // The main window stays disabled for as long as the listener's session is open.
        QVERIFY(!w.isEnabled()); // the session goes on
    }
    // The sinusoid request was still recorded.
    QCOMPARE(a.trendY(), QVector<double>{500});
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("500"));
}

int main(int argc, char **argv)
{
    int code = 0;
    {
        // Before the application object: the sound system is reached through this address only,
        // and ALSA's only device is a card that does not exist, whatever the machine has.
        qputenv("PULSE_SERVER", QByteArray("unix:") + QDir::tempPath().toUtf8() + "/tonwick-no-server/native");
        // Must outlive the application, because ALSA_CONFIG_PATH points to a file inside it.
        QTemporaryDir folder;
        const QString alsaConfig = folder.filePath("asound.conf");
        if (!folder.isValid() || !writeFile(alsaConfig, "pcm.!default { type hw card 99 }\n")) {
            std::fprintf(stderr, "cannot write %s: check /tmp\n", qPrintable(alsaConfig));
            return 1;
        }
        qputenv("ALSA_CONFIG_PATH", alsaConfig.toLocal8Bit());
        QApplication app(argc, argv);
        TestNoSoundServer test;
        code = QTest::qExec(&test, argc, argv);
    } // the folder is removed before the process ends
    endProcess(code);
}

#include "tst_nosoundserver.moc"
