// Whole sessions through the real windows and the real sound server; the sink's monitor is recorded.
#include <QtTest>

#include <QAudioOutput>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtCharts/QLineSeries>

#include <cmath>
#include <memory>

#include "tests/support/controlstream.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/pactl.h"
#include "tests/support/recorder.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"
#include "tests/support/warningcatcher.h"
#include "tests/support/wavfixture.h"
#include "sound/playback.h"
#include "sound/signalutils.h"
#include "subject/subjectwindow.h"

static QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

namespace {

// ALSA alone (scripts/with-test-env with TONWICK_SOUND_STACK=alsa): no server, no sink to
// record; what is played lands in a capture file instead.
bool alsaAlone()
{
    return qEnvironmentVariableIsSet("TONWICK_ALSA_CAPTURE");
}

// Whether ALSA's file device is open: it writes through a child process (the `cat` of
// scripts/with-test-env's .asoundrc), the only one this program starts on ALSA alone.
bool alsaFileOpen()
{
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + "/children"));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

#define REQUIRE_SINK()                                                                            \
    do {                                                                                          \
        if (alsaAlone())                                                                          \
            QSKIP("needs a sound server whose sink is recorded; ALSA alone has none");            \
    } while (0)

// What one request did: the signals, when the sound started and ended, and the recording around it.
struct Heard
{
    QList<int> playing;       // soundPlaying arguments in order
    qint64 startMs = -1;      // click to soundPlaying(1)
    qint64 endMs = -1;        // click to soundPlaying(-1)
    QString fieldAtStart;     // "Frequency matched (Hz)" when the sound started
    QVector<float> recording; // from the click on
    int startAt = -1;         // the sink's position at soundPlaying(1), an index of recording
    PlayWindow window;        // from the click to the end of the recording
    QString failure;          // why the request did not end normally; empty if it did
};

// n samples of 0.5 cos(2 pi 1000 i / 40000): the first one is 0.5, none of them exactly zero.
QVector<double> cosine1000(int n)
{
    QVector<double> sound(n);
    for (int i = 0; i < n; ++i)
        sound[i] = 0.5 * std::cos(twoPi * 1000.0 * i / 40000.0);
    return sound;
}

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void practiceSessionPlaysWhatIsAsked();
    void experimentAfterAFinishedSession();
    void cancelledChoiceKeepsThePreviousTarget();
    void refusedTargetKeepsThePreviousTarget();
    void targetKeepsItsLoadedLengthAtGo();
    void startupNamesTheChosenDevice();
    void shortSoundsEndAndArriveWhole_data();
    void shortSoundsEndAndArriveWhole();
    void soundEndsAtItsSamplesAndItsServersSilence_data();
    void soundEndsAtItsSamplesAndItsServersSilence();
    void heldUpWindowNeitherCutsNorFailsTheSound_data();
    void heldUpWindowNeitherCutsNorFailsTheSound();
    void lateSoundIsNotAFailure();
    void soundAfterSilenceIsWhole();
    void resampledSoundsAreWhole();
    void alsaCaptureHoldsEverySound();

private:
    // The bodies of the functions whose sound checks may blame a starved machine (TRIED).
    void practiceSessionPlaysWhatIsAskedTry();
    void experimentAfterAFinishedSessionTry();
    void targetKeepsItsLoadedLengthAtGoTry();
    void shortSoundsEndAndArriveWholeTry();
    void soundEndsAtItsSamplesAndItsServersSilenceTry();
    void soundAfterSilenceIsWholeTry();
    void resampledSoundsAreWholeTry();

    Heard hear(SessionDriver &session, int response, int frequency = 0, int timeoutMs = 15000);

    SinkRecorder recorder;
    ControlStream control; // beside every sound, to tell a starved machine by
    StarvedTries tries;
    std::unique_ptr<WarningCatcher> caught; // every message while the test runs
    QString targets;  // a folder other than the desktop
    QString tonePath; // 10000 samples, 40000 Hz, 16 bits: 440 Hz sine, peak 0.5
    QString cosinePath; // 10000 samples, 40000 Hz, 16 bits: 1000 Hz cosine, peak 0.5 (first sample 0.5)
    QString longCosinePath; // the same, 80000 samples (2 s)
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(QDir().mkpath(desktop()));
    targets = QDir::homePath() + "/targets";
    QVERIFY(QDir().mkpath(targets));
    tonePath = targets + "/tone.wav";
    QVERIFY(writeCanonicalWav(tonePath, 40000, 1, 16, sineWave(10000, 440.0, 40000.0, 0.5)));
    cosinePath = targets + "/cosine.wav";
    QVERIFY(writeCanonicalWav(cosinePath, 40000, 1, 16, cosine1000(10000)));
    longCosinePath = targets + "/longcosine.wav";
    QVERIFY(writeCanonicalWav(longCosinePath, 40000, 1, 16, cosine1000(80000)));
    caught.reset(new WarningCatcher);
    if (alsaAlone())
        return;
    QString why;
    QVERIFY2(recorder.start(&why), qPrintable(why));
    QVERIFY2(control.start(&why), qPrintable(why));
}

void TestEndToEnd::cleanupTestCase()
{
    control.stop();
    recorder.stop();
    caught.reset();
}

// One request through session.request (response 2 the target, 4 a sinusoid at frequency), with
// the recording from the click to 200 ms past the end.
Heard TestEndToEnd::hear(SessionDriver &session, int response, int frequency, int timeoutMs)
{
    Heard heard;
    recorder.waitForSamples(0, 0);
    const int mark = recorder.sampleCount();
    const int before = session.sounds.count();
    QElapsedTimer clock;
    qint64 startNs = -1;
    QMetaObject::Connection watch = connect(&session.w, &MainWindow::soundPlaying, &session.w, [&](int index) {
        if (index == 1) {
            startNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
            heard.startMs = clock.elapsed();
            heard.fieldAtStart = session.a.lineEditFrequencyMatched()->text();
        } else {
            heard.endMs = clock.elapsed();
        }
    });
    heard.window.open(&recorder, mark);
    clock.start();
    if (!session.request(response, frequency, timeoutMs))
        heard.failure = session.failure;
    disconnect(watch);
    heard.playing = session.soundsSince(before);
    // The monitor lags a little behind the sink: 200 ms more covers the end and the silence after
    // it. The bound is generous: a starved recorder may take seconds.
    recorder.waitForSamples(recorder.sampleCount() + SinkRecorder::rate / 5, 10000);
    heard.window.close();
    heard.recording = recorder.samples(mark);
    const int startAt = startNs < 0 ? -1 : recorder.positionAt(startNs);
    heard.startAt = startAt < 0 ? -1 : startAt - mark;
    return heard;
}

// The recorded sound equals `played`: same length, same values, 50 ms of silence on either side.
// A sound only late, with a hole in the control stream too, ends this try of the row.
#define VERIFY_HEARD(heard, played)                                                               \
    VERIFY_SOUND(tries, judgeSound((heard).recording, (played), locateSignal((heard).recording, (played)), 2000, \
                                   &control, (heard).window))

// A bound on time that the program missed while the control stream ran dry in the span it
// bounds (monotonic ns) is the machine's: it ends this try of the row. Otherwise the bound must
// hold.
#define VERIFY_TIMELY(condition, fromNs, toNs, said)                                              \
    do {                                                                                          \
        if (!(condition) && !control.holesBetween((fromNs), (toNs)).isEmpty()) {                  \
            tries.starved(QString(said) + ", while the control stream ran dry");                  \
            return;                                                                               \
        }                                                                                         \
        QVERIFY2(condition, qPrintable(QString(said)));                                           \
    } while (0)

// Monotonic ns `ms` after the click of `heard`.
static qint64 afterClick(const Heard &heard, qint64 ms)
{
    return heard.window.fromNs + ms * 1000000;
}

// A test function run by `tries`: its body is name##Try().
#define TRIED(name)                                                                               \
    void TestEndToEnd::name()                                                                     \
    {                                                                                             \
        tries.run([this] { name##Try(); });                                                       \
    }

TRIED(practiceSessionPlaysWhatIsAsked)
void TestEndToEnd::practiceSessionPlaysWhatIsAskedTry()
{
    REQUIRE_SINK();
    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    LetSoundEnd settle(w);

    QVERIFY2(session.prepare(tonePath), qPrintable(session.failure));
    QCOMPARE(session.dialogFolders, QStringList{desktop()});
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(!a.pushButtonExperiment()->isEnabled());
    QCOMPARE(a.lineEditWavFilePath()->text(), targets);
    QCOMPARE(a.lineEditWavFileName()->text(), QString("tone.wav"));
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    QCOMPARE(a.nFiles(), 1);
    QCOMPARE(a.randomSequence(), QVector<int>{0});
    QCOMPARE(a.data().nSamples, 10000);

    SubjectWindow *subject = session.go();
    QVERIFY2(subject, qPrintable(session.failure));
    QCOMPARE(session.transfers.count(), 1);
    QCOMPARE(session.transfers.last(), QVariantList({10, 1000, 500, 1}));
    QVERIFY(!w.isEnabled());
    SubjectWindowAccess s(*subject);

    // The target: 750 ms after the click (250 ms sound + 500 ms silence), sample for sample.
    const Heard target = hear(session, 2);
    QVERIFY2(target.failure.isEmpty(), qPrintable(target.failure));
    QCOMPARE(target.playing, (QList<int>{1, -1}));
    QVERIFY2(target.startMs >= 749, qPrintable(QString("started %1 ms after the click").arg(target.startMs)));
    VERIFY_TIMELY(target.startMs < 1000, target.window.fromNs, afterClick(target, target.startMs),
                  QString("started %1 ms after the click").arg(target.startMs));
    VERIFY_HEARD(target, asPlayed(a.wav(), 10000));
    const int onset = firstAbove(target.recording, 0.0f);
    // Not before it was due: 725 ms or more after the recorder's mark at the click (a recorder
    // running late makes the onset look later, never earlier).
    QVERIFY2(onset >= 29000, qPrintable(QString::number(onset)));
    // In the sink within 250 ms of the program's start signal, wherever the recorder then was
    // (the sink's position at the signal may come out early by what the sink renders ahead,
    // its latency of tens of ms, never late by the recorder's lateness).
    QVERIFY2(target.startAt >= 0, "no position of the sink at the start signal");
    const qint64 onsetNs = target.window.playedAt(onset);
    VERIFY_TIMELY(onset - target.startAt < 10000, afterClick(target, target.startMs),
                  onsetNs < 0 ? target.window.toNs : onsetNs,
                  QString("onset %1 samples after the start signal").arg(onset - target.startAt));
    qInfo("onset %d samples after the click's mark, %d after the start signal", onset, onset - target.startAt);
    // And it is the file's tone, not some other buffer.
    const QVector<double> tone = sineWave(10000, 440.0, 40000.0, 0.5);
    for (int i = 0; i < 10000; ++i)
        QVERIFY(std::fabs(target.recording[onset - 1 + i] - tone[i]) < 1.0 / 32768);
    QCOMPARE(a.data().records[0].frequencyMatched, 0.0);
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    QVERIFY(a.trendY().isEmpty());
    QVERIFY(subject->isEnabled());
    QVERIFY(s.pushButtonPlaySinusoid()->isEnabled());

    // A sinusoid at 523 Hz: the trend point comes at once, the field when the tone starts.
    QElapsedTimer clock;
    clock.start();
    bool checkedAtOnce = false;
    qint64 respondedMs = -1;
    // Queued: runs as soon as the main window has handled the request, long before the tone.
    connect(subject, &SubjectWindow::subjectResponded, &w, [&]() {
        checkedAtOnce = true;
        respondedMs = clock.elapsed();
        QCOMPARE(a.trendX(), QVector<double>{0});
        QCOMPARE(a.trendY(), QVector<double>{523});
        QCOMPARE(a.data().records[0].frequencyMatched, 523.0);
        QCOMPARE(a.data().frequencyCurrent, 523);
        QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
        QVERIFY(!subject->isEnabled());
    }, Qt::QueuedConnection);
    const Heard sine = hear(session, 4, 523);
    QVERIFY2(sine.failure.isEmpty(), qPrintable(sine.failure));
    QVERIFY(checkedAtOnce);
    VERIFY_TIMELY(respondedMs < 700, sine.window.fromNs, afterClick(sine, respondedMs),
                  QString("the request handled %1 ms after the click").arg(respondedMs));
    QCOMPARE(sine.playing, (QList<int>{1, -1}));
    QCOMPARE(sine.fieldAtStart, QString("523"));
    QCOMPARE(a.data().nSinusoidsPlayed, 1);
    QCOMPARE(a.sinusoid().size(), 10000);
    VERIFY_HEARD(sine, asPlayed(a.sinusoid(), 10000));
    const int toneStart = locateSignal(sine.recording, asPlayed(a.sinusoid(), 10000));
    const double frequency = zeroCrossingFrequency(sine.recording.mid(toneStart, 10000), 40000.0);
    QVERIFY2(std::fabs(frequency - 523.0) < 0.05, qPrintable(QString::number(frequency, 'f', 4)));
    for (int i = 0; i < 10000; i += 997)
        QVERIFY(std::fabs(sine.recording[toneStart + i] - std::sin(twoPi * 523 * i / 40000.0)) < 1e-6);
    QVERIFY(s.pushButtonDone()->isVisible());

    // Done, Yes, and the results go to the file chosen in the save dialog.
    const QString results = desktop() + "/practice-results.txt";
    QFile::remove(results);
    const QPointer<SubjectWindow> listener(subject);
    ModalScript script;
    script.pressButton(QMessageBox::Yes).chooseFile(results);
    QTest::mouseClick(s.pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone(5000));
    QCOMPARE(script.seen()[0].title, QString("Confirmation MessageBox"));
    QCOMPARE(script.seen()[1].className, QString("QFileDialog"));
    QCOMPARE(readFile(results), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\ntone.wav\t1\t523\r\n"));
    QCOMPARE(a.data().fileNumber, 2);
    QCOMPARE(a.spinBoxFileNumber()->value(), 2);
    QCOMPARE(a.lineEditOutputFileName()->text(), QString("SUB001_practice002.txt"));
    QVERIFY(w.isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(!a.pushButtonGo()->isEnabled());
    // The finished session's window is deleted once its close has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(listener.isNull(), 1000);
}

TRIED(experimentAfterAFinishedSession)
void TestEndToEnd::experimentAfterAFinishedSessionTry()
{
    REQUIRE_SINK();
    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    LetSoundEnd settle(w);

    // A practice session with two sinusoids, ended without saving.
    QVERIFY2(session.prepare(tonePath), qPrintable(session.failure));
    a.checkBoxSaveData()->setChecked(false);
    SubjectWindow *first = session.go();
    QVERIFY2(first, qPrintable(session.failure));
    const QPointer<SubjectWindow> firstListener(first);
    SubjectWindowAccess s(*first);
    QVERIFY2(hear(session, 2).failure.isEmpty(), qPrintable(session.failure));
    const Heard at400 = hear(session, 4, 400);
    VERIFY_HEARD(at400, asPlayed(a.sinusoid(), 10000));
    const Heard at450 = hear(session, 4, 450);
    VERIFY_HEARD(at450, asPlayed(a.sinusoid(), 10000));
    QCOMPARE(a.trendX(), QVector<double>({0, 1}));
    QCOMPARE(a.trendY(), QVector<double>({400, 450}));
    QCOMPARE(a.data().records[0].frequencyMatched, 450.0);
    QCOMPARE(at450.fieldAtStart, QString("450"));
    {
        ModalScript script;
        script.pressButton(QMessageBox::Yes).then([](QWidget *dialog) { dialog->close(); });
        QTest::mouseClick(s.pushButtonDone(), Qt::LeftButton);
        QVERIFY(!script.done()); // no save dialog after the confirmation
        QCOMPARE(script.seen().size(), 1);
    }
    QCOMPARE(a.data().fileNumber, 2);
    QVERIFY(!QFile::exists(desktop() + "/SUB001_practice001.txt"));

    // Experiment: opens on the desktop again, starts from 500 Hz, names the file "experiment".
    QVERIFY2(session.prepare(tonePath, a.pushButtonExperiment()), qPrintable(session.failure));
    QCOMPARE(session.dialogFolders, QStringList{desktop()});
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(a.pushButtonGo()->isEnabled());
    QCOMPARE(a.lineEditOutputFileName()->text(), QString("SUB001_experiment002.txt"));
    QCOMPARE(a.data().frequencyCurrent, 500);
    QVERIFY(a.trendY().isEmpty());
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    SubjectWindow *second = session.go();
    QVERIFY2(second, qPrintable(session.failure));
    QTRY_VERIFY_WITH_TIMEOUT(firstListener.isNull(), 1000); // deleted with its session, never reused
    QCOMPARE(session.transfers.count(), 2);
    QCOMPARE(session.transfers.last(), QVariantList({10, 1000, 500, 1}));
    QCOMPARE(SubjectWindowAccess(*second).spinBoxFrequency()->value(), 500);
    const Heard again = hear(session, 2);
    QVERIFY2(again.failure.isEmpty(), qPrintable(again.failure));
    QCOMPARE(again.playing, (QList<int>{1, -1}));
    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    second->close();
    QVERIFY(script.done());
    QCOMPARE(a.data().fileNumber, 3);
}

void TestEndToEnd::cancelledChoiceKeepsThePreviousTarget()
{
    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    QVERIFY2(session.prepare(tonePath), qPrintable(session.failure));
    QCOMPARE(session.dialogFolders, QStringList{desktop()});
    const QList<QPointF> wave = a.seriesWav()->points();
    const QList<QPointF> spectrum = a.seriesFFT()->points();
    QVERIFY(!wave.isEmpty() && !spectrum.isEmpty());

    {
        ModalScript script;
        script.cancelFileDialog().pressButton(QMessageBox::No);
        a.pushButtonPractice()->click();
        QVERIFY(script.done());
    }
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QCOMPARE(a.nFiles(), 0);
    QVERIFY(a.data().records.isEmpty());
    QCOMPARE(a.seriesWav()->points(), wave);
    QCOMPARE(a.seriesFFT()->points(), spectrum);
    QCOMPARE(a.lineEditWavFileName()->text(), QString("tone.wav"));

    // Yes reopens the dialog on the desktop, not on the folder of the last choice.
    {
        ModalScript script;
        script.cancelFileDialog().pressButton(QMessageBox::Yes).chooseFile(tonePath);
        a.pushButtonPractice()->click();
        QVERIFY(script.done());
        QCOMPARE(script.fileDialogFolders(), QStringList({desktop(), desktop()}));
    }
    QVERIFY(a.pushButtonGo()->isEnabled());
    QCOMPARE(a.nFiles(), 1);
}

void TestEndToEnd::refusedTargetKeepsThePreviousTarget()
{
    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    QVERIFY2(session.prepare(tonePath), qPrintable(session.failure));
    QCOMPARE(session.dialogFolders, QStringList{desktop()});
    const QList<QPointF> wave = a.seriesWav()->points();
    const QVector<double> samples = a.wav();

    // One frame only: too short to be a target.
    const QString refused = targets + "/click.wav";
    QVERIFY(writeCanonicalWav(refused, 40000, 1, 16, {0.5}));
    ModalScript script;
    script.chooseFile(refused).pressButton(QMessageBox::Ok);
    a.pushButtonPractice()->click();
    QVERIFY(script.done());
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[1].title, QString("Warning"));
    QVERIFY(!a.targetError().isEmpty());
    QVERIFY2(script.seen()[1].text.contains("click.wav") && script.seen()[1].text.contains(a.targetError()),
             qPrintable(script.seen()[1].text));
    QVERIFY(!a.pushButtonGo()->isEnabled());
    QCOMPARE(a.nFiles(), 0);
    QCOMPARE(a.seriesWav()->points(), wave);
    QCOMPARE(a.wav(), samples);
    QCOMPARE(a.lineEditWavFileName()->text(), QString("tone.wav"));
}

TRIED(targetKeepsItsLoadedLengthAtGo)
void TestEndToEnd::targetKeepsItsLoadedLengthAtGoTry()
{
    REQUIRE_SINK();
    // A length whose duration field (ms, two decimals) leads back to another sample count.
    int frames = 0;
    for (int n : {9999, 10001, 10003, 10005, 10007, 10009}) {
        const double ms = QString::number(n / 40.0, 'f', 2).toDouble();
        if (int(std::floor(40000.0 * (ms / 1000))) != n) {
            frames = n;
            break;
        }
    }
    QVERIFY(frames > 0);
    const QString path = targets + "/odd.wav";
    QVERIFY(writeCanonicalWav(path, 40000, 1, 16, sineWave(frames, 300.0, 40000.0, 0.5)));

    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    LetSoundEnd settle(w);
    QVERIFY2(session.prepare(path), qPrintable(session.failure));
    QCOMPARE(a.data().nSamples, frames);
    QVERIFY2(session.go(), qPrintable(session.failure));
    QCOMPARE(a.data().nSamples, frames);
    const Heard target = hear(session, 2);
    VERIFY_HEARD(target, asPlayed(a.wav(), frames));
    const Heard sine = hear(session, 4, 500);
    QCOMPARE(a.sinusoid().size(), frames);
    VERIFY_HEARD(sine, asPlayed(a.sinusoid(), frames));
}

void TestEndToEnd::startupNamesTheChosenDevice()
{
    caught->messages.clear();
    MainWindow w;
    const QStringList named = caught->messages.filter(QRegularExpression("^Audio output device: "));
    // With a server its default sink plays; on ALSA alone, ALSA's own default device.
    const QString expected = alsaAlone()
                                 ? QString("Audio output device: default (alsa)")
                                 : "Audio output device: " + qEnvironmentVariable("TONWICK_TEST_SINK") + " (default)";
    QCOMPARE(named, QStringList{expected});
    QVERIFY(!caught->messages.contains("Raw audio format not supported by backend, cannot play audio."));
}

void TestEndToEnd::shortSoundsEndAndArriveWhole_data()
{
    QTest::addColumn<int>("n");
    for (int n : {2, 5, 64, 439, 441, 1024, 4410})
        QTest::newRow(qPrintable(QString("%1 samples").arg(n))) << n;
}

// A target of any length, down to the shortest one taken, ends normally (no box, listener
// unlocked) and is heard whole. Target: n samples of cosine1000, 24-bit mono at 40000 Hz.
TRIED(shortSoundsEndAndArriveWhole)
void TestEndToEnd::shortSoundsEndAndArriveWholeTry()
{
    REQUIRE_SINK();
    QFETCH(int, n);
    const QString path = targets + "/short.wav";
    QVERIFY(writeCanonicalWav(path, 40000, 1, 24, cosine1000(n)));
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(session.w);
    QVERIFY2(session.start(path), qPrintable(session.failure));
    QCOMPARE(session.a.wav().size(), n);

    const Heard heard = hear(session, 2);
    QVERIFY2(heard.failure.isEmpty(), qPrintable(heard.failure));
    QCOMPARE(heard.playing, (QList<int>{1, -1}));
    qInfo("%d samples: the listener's window unlocked %lld ms after the sound started", n, heard.endMs - heard.startMs);
    VERIFY_HEARD(heard, asPlayed(session.a.wav(), n));
}

void TestEndToEnd::soundEndsAtItsSamplesAndItsServersSilence_data()
{
    QTest::addColumn<QString>("stack");  // the row runs on this stack of scripts/with-test-env only
    QTest::addColumn<int>("silence");    // frames at 40000 Hz handed over after the sound
    QTest::addColumn<int>("n");          // the sound's samples
    QTest::newRow("PulseAudio: 5 ms, a 250 ms sound") << "pulseaudio" << 200 << 10000;
    QTest::newRow("PulseAudio: 5 ms, a 50 ms sound") << "pulseaudio" << 200 << 2000;
    QTest::newRow("PipeWire: 80 ms, a 250 ms sound") << "pipewire" << 3200 << 10000;
    QTest::newRow("PipeWire: 80 ms, a 50 ms sound") << "pipewire" << 3200 << 2000;
    QTest::newRow("ALSA alone: 80 ms, a 250 ms sound") << "alsa" << 3200 << 10000;
    QTest::newRow("ALSA alone: 80 ms, a 50 ms sound") << "alsa" << 3200 << 2000;
}

// Each server gets the silence it needs after a sound, no more: the output is handed the sound
// and then exactly that silence, the sound ends (no box, the listener unlocked) and is heard
// sample for sample with nothing after it. A thread held up during the sound (a busy machine)
// may lengthen the silence to the buffer, which the source tells. Target: n samples of
// cosine1000, 16-bit mono at 40000 Hz.
TRIED(soundEndsAtItsSamplesAndItsServersSilence)
void TestEndToEnd::soundEndsAtItsSamplesAndItsServersSilenceTry()
{
    QFETCH(QString, stack);
    QFETCH(int, silence);
    QFETCH(int, n);
    if (qEnvironmentVariable("TONWICK_SOUND_STACK", "pulseaudio") != stack)
        QSKIP("runs on its own stack only");
    const QMap<QString, ServerKind> kinds{
        {"pulseaudio", ServerKind::PulseAudio}, {"pipewire", ServerKind::PipeWire}, {"alsa", ServerKind::None}};
    if (stack == "pipewire" && qEnvironmentVariable("TONWICK_CLOCK_RATE", "40000") != "40000")
        QSKIP("compares sample for sample: needs PipeWire's graph at 40000 Hz");
    const QString path = targets + "/ending.wav";
    QVERIFY(writeCanonicalWav(path, 40000, 1, 16, cosine1000(n)));
    std::unique_ptr<CaptureFile> capture;
    if (alsaAlone())
        capture.reset(new CaptureFile(qEnvironmentVariable("TONWICK_ALSA_CAPTURE")));
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(session.w);
    QVERIFY2(session.start(path), qPrintable(session.failure));
    const QVector<float> played = asPlayed(session.a.wav(), n);

    // Both objects live on, released by deferred deletion, while soundPlaying(-1) is handled.
    QPointer<const QAudioOutput> output;
    QPointer<const playback::SilenceTail> source;
    qint64 processedUSecs = -1, readBytes = -1, sourceBytes = -1;
    bool lengthened = false;
    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index == 1) {
            output = session.a.audioOutput();
            source = session.a.audioSource();
        } else if (output && source) {
            processedUSecs = output->processedUSecs();
            readBytes = source->pos();
            sourceBytes = source->size();
            lengthened = source->lengthened();
        }
    });
    const int mark = capture ? capture->sampleCount() : 0;
    Heard heard;
    if (capture) {
        const int before = session.sounds.count();
        QVERIFY2(session.request(2, 0, 5000), qPrintable(session.failure));
        heard.playing = session.soundsSince(before);
    } else {
        heard = hear(session, 2);
        QVERIFY2(heard.failure.isEmpty(), qPrintable(heard.failure));
    }
    QCOMPARE(heard.playing, (QList<int>{1, -1}));
    QVERIFY2(sourceBytes >= 0, "the sound's objects were gone when it ended");
    const int expected = lengthened ? int(playback::bufferBytes(40000, kinds.value(stack)) / playback::frameBytes) : silence;
    if (lengthened)
        qInfo("this thread was held up during the sound: the silence grew to the buffer");
    QCOMPARE(sourceBytes, qint64(playback::frameBytes) * (n + expected));
    QCOMPARE(readBytes, sourceBytes);
    QCOMPARE(processedUSecs, playback::framesToUSecs(n + expected, 40000));

    if (!capture) {
        VERIFY_HEARD(heard, played);
        return;
    }
    // ALSA alone: the file holds what was written, the sound and then exactly its silence.
    QTRY_VERIFY_WITH_TIMEOUT(capture->sampleCount() >= mark + n + expected, 3000);
    const QVector<float> written = capture->samples(mark);
    QCOMPARE(written.size(), n + expected);
    for (int i = 0; i < n; ++i)
        QVERIFY2(written[i] == played[i], qPrintable(QString("sample %1 written %2, played %3").arg(i).arg(written[i]).arg(played[i])));
    for (int i = n; i < written.size(); ++i)
        QVERIFY2(written[i] == 0.0f, qPrintable(QString("sample %1 past the end is %2").arg(i - n).arg(written[i])));
}

void TestEndToEnd::heldUpWindowNeitherCutsNorFailsTheSound_data()
{
    QTest::addColumn<int>("atMs"); // after the sound started; it lasts 250 ms, its silence 5 to 80 ms more
    for (int at : {0, 60, 150, 200, 225, 235, 245, 250, 255, 265, 280, 300, 330})
        QTest::newRow(qPrintable(QString("at %1 ms").arg(at))) << at;
}

// The user-interface thread held up 150 ms (a busy machine), far longer than the output's buffer,
// at any point of a sound or of the silence after it: the output starves and reports Idle, and
// mid-sound plays on once fed again. The sound is heard whole, every sample in order (after a
// gap), the listener unlocked only after it, and no box comes.
void TestEndToEnd::heldUpWindowNeitherCutsNorFailsTheSound()
{
    REQUIRE_SINK();
    QFETCH(int, atMs);
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(session.w);
    QVERIFY2(session.start(cosinePath), qPrintable(session.failure));
    const int n = 10000;

    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index == 1)
            QTimer::singleShot(atMs, Qt::PreciseTimer, &w, [] { QThread::msleep(150); });
    });
    const Heard heard = hear(session, 2);
    QVERIFY2(heard.failure.isEmpty(), qPrintable(heard.failure));
    QCOMPARE(heard.playing, (QList<int>{1, -1}));
    QVERIFY2(heard.endMs - heard.startMs >= n * 1000 / 40000,
             qPrintable(QString("unlocked %1 ms after a 250 ms sound started").arg(heard.endMs - heard.startMs)));
    int gaps = 0;
    QString why;
    QVERIFY2(heardInOrder(heard.recording, asPlayed(session.a.wav(), n), &gaps, &why), qPrintable(why));
    qInfo("%d gaps in the recorded sound", gaps);
}

// A sound kept late by a starved feed, which still makes progress, is not a failure: the thread
// held 600 ms four times across a 2 s sound, 2.4 s in all, longer than the output is given
// without progress. It ends normally, no box, every sample heard.
void TestEndToEnd::lateSoundIsNotAFailure()
{
    REQUIRE_SINK();
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(session.w);
    QVERIFY2(session.start(longCosinePath), qPrintable(session.failure));
    const int n = 80000;

    connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        if (index != 1)
            return;
        for (int at : {100, 800, 1500, 2200})
            QTimer::singleShot(at, Qt::PreciseTimer, &w, [] { QThread::msleep(600); });
    });
    const Heard heard = hear(session, 2, 0, 15000);
    QVERIFY2(heard.failure.isEmpty(), qPrintable(heard.failure));
    QCOMPARE(heard.playing, (QList<int>{1, -1}));
    int gaps = 0;
    QString why;
    QVERIFY2(heardInOrder(heard.recording, asPlayed(session.a.wav(), n), &gaps, &why), qPrintable(why));
    qInfo("%d gaps, the listener unlocked %lld ms after the sound started", gaps, heard.endMs - heard.startMs);
}

// A desktop suspends an idle output (after 5 s: PulseAudio's module-suspend-on-idle, WirePlumber
// by default; this test's CTest entries make it 1 s); the listener's first sound after a silence
// wakes it, and must arrive whole. On ALSA alone nothing suspends: the sound comes once the last
// sound's device has been closed.
TRIED(soundAfterSilenceIsWhole)
void TestEndToEnd::soundAfterSilenceIsWholeTry()
{
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(w);
    QVERIFY2(session.start(tonePath), qPrintable(session.failure)); // the target plays at the click
    const QVector<float> played = asPlayed(session.a.wav(), 10000);
    QString why;

    if (alsaAlone()) {
        CaptureFile capture(qEnvironmentVariable("TONWICK_ALSA_CAPTURE"));
        QTRY_VERIFY_WITH_TIMEOUT(!alsaFileOpen(), 10000);
        const int mark = capture.sampleCount();
        QVERIFY2(session.request(2, 0, 5000), qPrintable(session.failure));
        QTRY_VERIFY_WITH_TIMEOUT(capture.sampleCount() >= mark + played.size(), 3000);
        const QVector<float> written = capture.samples(mark);
        QVERIFY2(matchesAt(written, played, 0, written.size() - played.size(), &why), qPrintable(why));
        return;
    }

    // The shared recorder would keep the sink awake; a passive one lets it sleep. It connects
    // while the other still runs: PipeWire sets up a passive stream only while its graph runs.
    const QString sink = qEnvironmentVariable("TONWICK_TEST_SINK");
    SinkRecorder passive;
    passive.setPassive(true);
    QVERIFY2(passive.start(&why), qPrintable(why));
    recorder.stop();
    // Whatever fails below, the tests after this one still hear the sink.
    bool restarted = false;
    const auto restartShared = qScopeGuard([&] {
        QString ignored;
        if (!restarted)
            recorder.start(&ignored);
    });
    QTRY_VERIFY_WITH_TIMEOUT(sinkState(sink) == "SUSPENDED", 15000);

    const int before = session.sounds.count();
    PlayWindow window;
    window.open(&passive, 0);
    QVERIFY2(session.request(2, 0, 5000), qPrintable(session.failure));
    QCOMPARE(session.soundsSince(before), (QList<int>{1, -1}));
    // The shared recorder again: on PipeWire a passive recording is handed what is left of the
    // sound only once the graph runs again.
    restarted = recorder.start(&why);
    QVERIFY2(restarted, qPrintable(why));
    // 50 ms of silence after the sound, and 200 ms past the end signal as hear() has it, which
    // also covers a sound that came late.
    const int guard = 2000;
    auto after = [&] {
        const QVector<float> recording = passive.samples();
        const int at = locateSignal(recording, played);
        return at < 0 ? -1 : recording.size() - at - played.size();
    };
    const int recorded = passive.sampleCount();
    waitUntil([&] { return after() >= guard && passive.sampleCount() >= recorded + SinkRecorder::rate / 5; }, 10000);
    window.close();
    const QVector<float> recording = passive.samples();
    VERIFY_SOUND(tries, judgeSound(recording, played, locateSignal(recording, played), guard, &control, window));
}

// How far `recorded` strays from `played` once aligned; resampling (PipeWire's graph at 48000 Hz
// between a 40000 Hz stream and a 40000 Hz sink) keeps neither sample values nor exact timing.
struct Resampled
{
    int offset = -1;       // where played[0] sits in recorded
    int lengthError = 0;   // span above 1 % of the peak, recorded minus played, samples
    double maxError = 1e9; // over the whole sound but its first and last 16 samples, in peaks
    double frequency = 0;  // Hz, from zero crossings over the aligned sound
};

static Resampled compareResampled(const QVector<float> &recorded, const QVector<float> &played)
{
    Resampled r;
    float peak = 0;
    for (float x : played)
        peak = std::max(peak, std::fabs(x));
    const float threshold = 0.01f * peak;
    auto lastAbove = [threshold](const QVector<float> &x) {
        for (int i = x.size() - 1; i >= 0; --i)
            if (std::fabs(x[i]) > threshold)
                return i;
        return -1;
    };
    const int onset = firstAbove(recorded, threshold), lead = firstAbove(played, threshold);
    if (onset < 0 || lead < 0)
        return r;
    r.lengthError = (lastAbove(recorded) - onset) - (lastAbove(played) - lead);
    const int n = played.size();
    for (int offset = onset - lead - 4; offset <= onset - lead + 4; ++offset) {
        if (offset < 0 || offset + n > recorded.size())
            continue;
        double worst = 0;
        for (int i = 16; i < n - 16; ++i)
            worst = std::max(worst, double(std::fabs(recorded[offset + i] - played[i]) / peak));
        if (worst < r.maxError) {
            r.maxError = worst;
            r.offset = offset;
        }
    }
    if (r.offset >= 0)
        r.frequency = zeroCrossingFrequency(recorded.mid(r.offset, n), 40000.0);
    return r;
}

// Whatever the server's clock, a sound keeps its length, its tail and its pitch.
TRIED(resampledSoundsAreWhole)
void TestEndToEnd::resampledSoundsAreWholeTry()
{
    REQUIRE_SINK();
    MainWindow w;
    SessionDriver session(w);
    MainWindowAccess &a = session.a;
    LetSoundEnd settle(w);
    QVERIFY2(session.prepare(tonePath), qPrintable(session.failure));
    QVERIFY2(session.go(), qPrintable(session.failure));

    for (int response : {2, 4}) {
        const bool sinusoid = response == 4;
        const Heard heard = hear(session, response, 523);
        QVERIFY2(heard.failure.isEmpty(), qPrintable(heard.failure));
        QCOMPARE(heard.playing, (QList<int>{1, -1}));
        const Resampled r = compareResampled(heard.recording, asPlayed(sinusoid ? a.sinusoid() : a.wav(), 10000));
        const double expected = sinusoid ? 523.0 : 440.0;
        qInfo("%s: offset %d, length %+d samples, largest difference %.5f of the peak, %.4f Hz", sinusoid ? "sinusoid" : "target",
              r.offset, r.lengthError, r.maxError, r.frequency);
        QVERIFY2(r.offset >= 0, "the sound was not found in the recording");
        // Longer than played, as a hole makes it, with a hole in the control stream too: late on
        // a starved machine, not resampled wrong. A shorter one lost samples, whoever starved.
        if (r.lengthError > 16) {
            const QVector<Burst> holes = control.holesBetween(heard.window.fromNs, heard.window.toNs);
            if (!holes.isEmpty()) {
                tries.starved(QString("%1 longer than played, and the control stream beside it had %2 hole(s)")
                                  .arg(samplesText(r.lengthError)).arg(holes.size()));
                return;
            }
        }
        // The resampler's filter rings for a few samples past an abrupt end (the 523 Hz tone
        // stops at its peak) and shifts the sound by a fraction of a sample: up to 0.4 ms and 5 %
        // of the peak are its own; a lost tail is a period of 5 ms or more.
        QVERIFY2(std::abs(r.lengthError) <= 16, qPrintable(QString("length off by %1 samples").arg(r.lengthError)));
        QVERIFY2(r.maxError < 0.05, qPrintable(QString("differs by up to %1 of the peak").arg(r.maxError)));
        QVERIFY2(std::fabs(r.frequency - expected) < 0.1, qPrintable(QString::number(r.frequency, 'f', 4)));
    }
}

// With no sound server at all, ALSA's default device plays: its file holds every sound exactly,
// followed only by silence.
void TestEndToEnd::alsaCaptureHoldsEverySound()
{
    if (!alsaAlone())
        QSKIP("runs on ALSA alone: TONWICK_SOUND_STACK=alsa scripts/with-test-env");
    CaptureFile capture(qEnvironmentVariable("TONWICK_ALSA_CAPTURE"));
    caught->messages.clear();
    MainWindow w;
    SessionDriver session(w);
    LetSoundEnd settle(session.w);
    QVERIFY(!caught->messages.contains("Raw audio format not supported by backend, cannot play audio."));
    QVERIFY2(session.start(tonePath), qPrintable(session.failure));

    for (int response : {2, 4}) {
        const int mark = capture.sampleCount();
        const int before = session.sounds.count();
        QVERIFY2(session.request(response, 523, 5000), qPrintable(session.failure));
        QCOMPARE(session.soundsSince(before), (QList<int>{1, -1}));
        const QVector<float> played = asPlayed(response == 4 ? session.a.sinusoid() : session.a.wav(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(capture.sampleCount() >= mark + played.size(), 3000);
        const QVector<float> written = capture.samples(mark);
        for (int i = 0; i < played.size(); ++i)
            QVERIFY2(written[i] == played[i], qPrintable(QString("sample %1 written %2, played %3")
                                                             .arg(i).arg(written[i]).arg(played[i])));
        for (int i = played.size(); i < written.size(); ++i)
            QVERIFY2(written[i] == 0.0f, qPrintable(QString("sample %1 past the end is %2").arg(i - played.size()).arg(written[i])));
    }
    QCOMPARE(session.a.trendY(), QVector<double>{523});
}

TONWICK_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
