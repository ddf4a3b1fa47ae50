// The main window destroyed straight after a sound has ended, before the event loop has run
// again: the released output still waits for its deferred deletion when the window goes.
// Qt's PulseAudio output runs the event loop inside its own destructor, so a window that deletes
// such an output itself must first withdraw the queued deletion, or the output is deleted twice.
#include <QAudioOutput>
#include <QBuffer>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"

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

    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = files.tone("tone.wav", 2000);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));

    auto *w = new MainWindow;
    SessionDriver session(*w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    SubjectWindowAccess s(*listener);
    if (response == 4) {
        // "Play sinusoid" is offered once the target has been heard.
        QVERIFY2(session.request(2, 0, 5000), qPrintable(session.failure));
        s.spinBoxFrequency()->setValue(frequency);
    }

    // The sound's playback objects, taken as it starts.
    QPointer<const QAudioOutput> output;
    QPointer<const QBuffer> buffer;
    connect(w, &MainWindow::soundPlaying, w, [&](int index) {
        if (index == 1) {
            output = session.a.audioOutput();
            buffer = session.a.audioBuffer();
        }
    });
    const int before = session.sounds.count();
    QTest::mouseClick(response == 2 ? s.pushButtonPlayTarget() : s.pushButtonPlaySinusoid(), Qt::LeftButton);
    // The spy's own loop returns as soon as the end is announced, the output's deletion queued.
    do {
        QVERIFY(session.sounds.wait(5000));
    } while (!soundEnded(session.sounds, before));
    QVERIFY(!session.a.audioOutput());
    QVERIFY2(output && buffer, "the playback objects were gone before the window: nothing left to test");

    delete w; // must neither crash nor leak
    QVERIFY2(output.isNull(), "the output outlived its window");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(buffer.isNull(), "the sound's buffer was never deleted");
}

TONWICK_TEST_MAIN(TestTeardown)
#include "tst_faults_teardown.moc"
