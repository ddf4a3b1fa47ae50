// The main window destroyed straight after a sound has ended, before the event loop has run
// again: the released output still waits for its deferred deletion when the window goes.
// Qt's PulseAudio output runs the event loop inside its own destructor, so a window that deletes
// such an output itself must first withdraw the queued deletion, or the output is deleted twice.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/mainwindowaccess.h"
#include "support/modal.h"
#include "support/wavfixture.h"

class TestTeardown : public QObject
{
    Q_OBJECT
private slots:
    void destroyedRightAfterASound_data();
    void destroyedRightAfterASound();
};

void TestTeardown::destroyedRightAfterASound_data()
{
    QTest::addColumn<int>("response");
    QTest::addColumn<int>("frequency");
    QTest::newRow("target") << 2 << 0;
    QTest::newRow("sinusoid") << 4 << 523;
}

void TestTeardown::destroyedRightAfterASound()
{
    QFETCH(int, response);
    QFETCH(int, frequency);

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = folder.filePath("tone.wav");
    QVERIFY(writeCanonicalWav(target, 40000, 1, 16, sineWave(2000, 440.0, 40000.0, 0.5)));

    auto *w = new MainWindow;
    MainWindowAccess a(*w);
    a.lineEditSilentInterval()->setText("0.00");
    ModalScript script;
    script.chooseFile(target);
    a.on_pushButtonPractice_clicked();
    QVERIFY(script.done());
    QVERIFY(a.pushButtonGo()->isEnabled());
    a.on_pushButtonGo_clicked();

    QSignalSpy sounds(w, &MainWindow::soundPlaying);
    a.updateMainwindow(response, frequency);
    // The spy's own loop returns as soon as the end is announced, the output's deletion queued.
    QVERIFY(sounds.wait(5000));
    while (sounds.isEmpty() || sounds.last().at(0).toInt() != -1)
        QVERIFY(sounds.wait(5000));
    QVERIFY(!a.audioOutput());

    delete w; // must neither crash nor leak
    QVERIFY(true);
}

QTEST_MAIN(TestTeardown)
#include "tst_faults_teardown.moc"
