// Whole sessions through the real windows and the real sound server; the sink's monitor is recorded.
#include <QtTest>

#include <QAudioOutput>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtCharts/QLineSeries>

#include <cmath>

#include "support/mainwindowaccess.h"
#include "support/modal.h"
#include "support/recorder.h"
#include "support/subjectwindowaccess.h"
#include "support/wavfixture.h"
#include "subject/subjectwindow.h"

static QString desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// What one request did: the signals, when the sound started, and the recording around it.
struct Heard
{
    QList<QVariantList> playing; // soundPlaying arguments in order
    qint64 startMs = -1;         // click to soundPlaying(1)
    QString fieldAtStart;        // "Frequency matched (Hz)" when the sound started
    QVector<float> recording;    // from the click on
};

// Declared after the window: lets a playing sound end before the window is destroyed.
struct LetSoundEnd
{
    explicit LetSoundEnd(MainWindowAccess &access) : a(access) {}
    ~LetSoundEnd()
    {
        QElapsedTimer clock;
        clock.start();
        while (a.audioOutput() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    MainWindowAccess &a;
};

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

private:
    bool prepare(QPushButton *button, const QString &path);
    SubjectWindow *go(MainWindow &w, MainWindowAccess &a, QVariantList *transferred = nullptr);
    Heard request(MainWindow &w, MainWindowAccess &a, QPushButton *button);
    static QVector<float> asPlayed(const QVector<double> &buffer, int n);

    SinkRecorder recorder;
    QString targets;  // a folder other than the desktop
    QString tonePath; // 10000 samples, 40000 Hz, 16 bits: 440 Hz sine, peak 0.5
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(QDir().mkpath(desktop()));
    targets = QDir::homePath() + "/targets";
    QVERIFY(QDir().mkpath(targets));
    tonePath = targets + "/tone.wav";
    QVERIFY(writeCanonicalWav(tonePath, 40000, 1, 16, sineWave(10000, 440.0, 40000.0, 0.5)));
    QString why;
    QVERIFY2(recorder.start(&why), qPrintable(why));
}

void TestEndToEnd::cleanupTestCase()
{
    recorder.stop();
}

bool TestEndToEnd::prepare(QPushButton *button, const QString &path)
{
    ModalScript script;
    // The second step only closes a dialog that should not have come, so the test fails, not hangs.
    script.chooseFile(path).then([](QWidget *unexpected) { unexpected->close(); });
    button->setEnabled(true);
    button->click();
    if (script.seen().size() != 1)
        qWarning() << "unexpected dialog:" << script.seen().last().title << script.seen().last().text;
    return script.seen().size() == 1 && script.fileDialogFolders() == QStringList{desktop()};
}

SubjectWindow *TestEndToEnd::go(MainWindow &w, MainWindowAccess &a, QVariantList *transferred)
{
    QSignalSpy transfer(&w, &MainWindow::transferParameters);
    QTest::mouseClick(a.pushButtonGo(), Qt::LeftButton);
    if (transferred && transfer.count() == 1)
        *transferred = transfer.at(0);
    SubjectWindow *subject = a.subjectWindow();
    if (!subject || !QTest::qWaitForWindowExposed(subject))
        return nullptr;
    SubjectWindowAccess s(*subject);
    QTest::mouseClick(s.pushButtonIAmReady(), Qt::LeftButton);
    return subject;
}

Heard TestEndToEnd::request(MainWindow &w, MainWindowAccess &a, QPushButton *button)
{
    Heard heard;
    recorder.waitForSamples(0, 0);
    const int mark = recorder.sampleCount();
    QElapsedTimer clock;
    QMetaObject::Connection watch = connect(&w, &MainWindow::soundPlaying, &w, [&](int index) {
        heard.playing << QVariantList{index};
        if (index == 1) {
            heard.startMs = clock.elapsed();
            heard.fieldAtStart = a.lineEditFrequencyMatched()->text();
        }
    });
    clock.start();
    QTest::mouseClick(button, Qt::LeftButton);
    while (clock.elapsed() < 4000 && (heard.playing.isEmpty() || heard.playing.last() != QVariantList{-1}))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    disconnect(watch);
    // The monitor lags a little behind the sink: 200 ms more covers the end and the silence after it.
    recorder.waitForSamples(recorder.sampleCount() + SinkRecorder::rate / 5, 2000);
    heard.recording = recorder.samples(mark);
    return heard;
}

QVector<float> TestEndToEnd::asPlayed(const QVector<double> &buffer, int n)
{
    QVector<float> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = float(buffer[i]);
    return out;
}

// The recorded sound equals `played`: same length, same values, silence on either side.
#define VERIFY_HEARD(heard, played)                                                               \
    do {                                                                                          \
        const int offset = locateSignal((heard).recording, (played));                             \
        QString why;                                                                              \
        QVERIFY2(matchesAt((heard).recording, (played), offset, 2000, &why), qPrintable(why));     \
    } while (0)

void TestEndToEnd::practiceSessionPlaysWhatIsAsked()
{
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(a);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QVERIFY(prepare(a.pushButtonPractice(), tonePath));
    QVERIFY(a.pushButtonGo()->isEnabled());
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(!a.pushButtonExperiment()->isEnabled());
    QCOMPARE(a.lineEditWavFilePath()->text(), targets);
    QCOMPARE(a.lineEditWavFileName()->text(), QString("tone.wav"));
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    QCOMPARE(a.nFiles(), 1);
    QCOMPARE(a.randomSequence(), QVector<int>{0});
    QCOMPARE(a.data().nSamples, 10000);

    QVariantList transferred;
    SubjectWindow *subject = go(w, a, &transferred);
    QVERIFY(subject);
    QCOMPARE(transferred, QVariantList({10, 1000, 500, 1}));
    QVERIFY(!w.isEnabled());
    SubjectWindowAccess s(*subject);

    // The target: 750 ms after the click (250 ms sound + 500 ms silence), sample for sample.
    const Heard target = request(w, a, s.pushButtonPlayTarget());
    QCOMPARE(target.playing, QList<QVariantList>({{1}, {-1}}));
    QVERIFY2(target.startMs >= 749 && target.startMs < 1000, qPrintable(QString::number(target.startMs)));
    VERIFY_HEARD(target, asPlayed(a.wav(), 10000));
    const int onset = firstAbove(target.recording, 0.0f);
    QVERIFY2(onset >= 29000 && onset < 40000, qPrintable(QString::number(onset)));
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
    s.spinBoxFrequency()->setValue(523);
    QElapsedTimer clock;
    clock.start();
    bool checkedAtOnce = false;
    // Queued: runs as soon as the main window has handled the request, long before the tone.
    connect(subject, &SubjectWindow::subjectResponded, &w, [&]() {
        checkedAtOnce = true;
        QVERIFY(clock.elapsed() < 700);
        QCOMPARE(a.trendX(), QVector<double>{0});
        QCOMPARE(a.trendY(), QVector<double>{523});
        QCOMPARE(a.data().records[0].frequencyMatched, 523.0);
        QCOMPARE(a.data().frequencyCurrent, 523);
        QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
        QVERIFY(!subject->isEnabled());
    }, Qt::QueuedConnection);
    const Heard sine = request(w, a, s.pushButtonPlaySinusoid());
    QVERIFY(checkedAtOnce);
    QCOMPARE(sine.playing, QList<QVariantList>({{1}, {-1}}));
    QCOMPARE(sine.fieldAtStart, QString("523"));
    QCOMPARE(a.data().nSinusoidsPlayed, 1);
    QCOMPARE(a.sinusoid().size(), 10000);
    VERIFY_HEARD(sine, asPlayed(a.sinusoid(), 10000));
    const int toneStart = locateSignal(sine.recording, asPlayed(a.sinusoid(), 10000));
    const double frequency = zeroCrossingFrequency(sine.recording.mid(toneStart, 10000), 40000.0);
    QVERIFY2(std::fabs(frequency - 523.0) < 0.05, qPrintable(QString::number(frequency, 'f', 4)));
    for (int i = 0; i < 10000; i += 997)
        QVERIFY(std::fabs(sine.recording[toneStart + i] - std::sin(2 * M_PI * 523 * i / 40000.0)) < 1e-6);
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
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\ntone.wav\t1\t523\r\n"));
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

void TestEndToEnd::experimentAfterAFinishedSession()
{
    MainWindow w;
    MainWindowAccess a(w);
    LetSoundEnd settle(a);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A practice session with two sinusoids, ended without saving.
    QVERIFY(prepare(a.pushButtonPractice(), tonePath));
    a.checkBoxSaveData()->setChecked(false);
    SubjectWindow *first = go(w, a);
    QVERIFY(first);
    const QPointer<SubjectWindow> firstListener(first);
    SubjectWindowAccess s(*first);
    (void)request(w, a, s.pushButtonPlayTarget());
    s.spinBoxFrequency()->setValue(400);
    const Heard at400 = request(w, a, s.pushButtonPlaySinusoid());
    VERIFY_HEARD(at400, asPlayed(a.sinusoid(), 10000));
    s.spinBoxFrequency()->setValue(450);
    const Heard at450 = request(w, a, s.pushButtonPlaySinusoid());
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
    QVERIFY(prepare(a.pushButtonExperiment(), tonePath));
    QVERIFY(a.pushButtonPractice()->isEnabled());
    QVERIFY(a.pushButtonExperiment()->isEnabled());
    QVERIFY(a.pushButtonGo()->isEnabled());
    QCOMPARE(a.lineEditOutputFileName()->text(), QString("SUB001_experiment002.txt"));
    QCOMPARE(a.data().frequencyCurrent, 500);
    QVERIFY(a.trendY().isEmpty());
    QCOMPARE(a.lineEditFrequencyMatched()->text(), QString("not started yet"));
    QVariantList transferred;
    SubjectWindow *second = go(w, a, &transferred);
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(firstListener.isNull(), 1000); // deleted with its session, never reused
    QCOMPARE(transferred, QVariantList({10, 1000, 500, 1}));
    SubjectWindowAccess t(*second);
    QCOMPARE(t.spinBoxFrequency()->value(), 500);
    const Heard again = request(w, a, t.pushButtonPlayTarget());
    QCOMPARE(again.playing, QList<QVariantList>({{1}, {-1}}));
    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    second->close();
    QVERIFY(script.done());
    QCOMPARE(a.data().fileNumber, 3);
}

void TestEndToEnd::cancelledChoiceKeepsThePreviousTarget()
{
    MainWindow w;
    MainWindowAccess a(w);
    w.show();
    QVERIFY(prepare(a.pushButtonPractice(), tonePath));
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
    MainWindowAccess a(w);
    w.show();
    QVERIFY(prepare(a.pushButtonPractice(), tonePath));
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

void TestEndToEnd::targetKeepsItsLoadedLengthAtGo()
{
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
    MainWindowAccess a(w);
    LetSoundEnd settle(a);
    w.show();
    QVERIFY(prepare(a.pushButtonPractice(), path));
    QCOMPARE(a.data().nSamples, frames);
    SubjectWindow *subject = go(w, a);
    QVERIFY(subject);
    QCOMPARE(a.data().nSamples, frames);
    SubjectWindowAccess s(*subject);
    const Heard target = request(w, a, s.pushButtonPlayTarget());
    VERIFY_HEARD(target, asPlayed(a.wav(), frames));
    const Heard sine = request(w, a, s.pushButtonPlaySinusoid());
    QCOMPARE(a.sinusoid().size(), frames);
    VERIFY_HEARD(sine, asPlayed(a.sinusoid(), frames));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
