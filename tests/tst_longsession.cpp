// One long session through the real sound server: 100 requests, alternately the target and a
// sinusoid, each heard on the null sink's monitor, with the trend, the results file and the
// memory checked at the end. Then 30 short sessions back to back, memory checked after them.
#include <QtCharts/QLineSeries>
#include <QCheckBox>
#include <QLineEdit>
#include <QStandardPaths>
#include <QtTest>

#include <malloc.h>

#include "tests/support/modal.h"
#include "tests/support/recorder.h"
#include "tests/support/residentmemory.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"
#include "tests/support/wavfixture.h"

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime: bytes of heap currently allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

const int kRequests = 100;
const int kSessions = 30;
const int kTargetSamples = 2000; // 0.05 s at 40000 Hz
const double kTargetFrequency = 440.0;

// Sinusoid request j (0-based) asks for this frequency, Hz.
int sinusoidFrequency(int j) { return 300 + 7 * j; }

// Memory the process holds: live heap bytes under AddressSanitizer (whose quarantine and shadow
// inflate the resident size), the resident size otherwise, once the allocator has handed back the
// free pages it keeps. Without that, freed blocks of a few MB (a window's backing store) stay
// resident in the allocator's arena and the figure swings by several MB from one session to the next.
qint64 memoryInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    malloc_trim(0);
    return residentBytes();
#endif
}


} // namespace

class TestLongSession : public QObject
{
    Q_OBJECT
private slots:
    void hundredRequests();
    void thirtySessions();
};

void TestLongSession::hundredRequests()
{
    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = files.tone("target.wav", kTargetSamples, kTargetFrequency);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));
    const QString results = files.path("results.txt");

    // Into a file: the test measures this process's memory.
    SinkRecorder recorder;
    recorder.recordTo(files.path("monitor.raw"));
    QString reason;
    // At the recorder's default latency, which is above the program's: a 10 ms recorder would run
    // PipeWire's graph in 256-frame cycles, half those of a desktop playing the program alone.
    QVERIFY2(recorder.start(&reason), qPrintable(reason));
    const int recordFrom = recorder.sampleCount();

    MainWindow w;
    SessionDriver session(w);
    QVERIFY(session.show());
    // No pause between sounds beyond the target's own duration, so 100 requests take seconds.
    session.a.lineEditSilentInterval()->setText("0.00");
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    QCOMPARE(session.a.data().nSamples, kTargetSamples);
    QVERIFY2(session.go(), qPrintable(session.failure));

    qint64 memoryAfterTen = -1;
    QVector<int> asked;
    for (int r = 0; r < kRequests; ++r) {
        const bool sinusoid = r % 2 == 1;
        const int frequency = sinusoid ? sinusoidFrequency(r / 2) : 0;
        const int before = session.sounds.count();
        QVERIFY2(session.request(sinusoid ? 4 : 2, frequency, 5000),
                 qPrintable(QString("request %1: %2").arg(r + 1).arg(session.failure)));
        QCOMPARE(session.soundsSince(before), (QList<int>{1, -1}));
        if (sinusoid)
            asked << frequency;
        if (r + 1 == 10)
            memoryAfterTen = memoryInUse();
    }
    const qint64 memoryAfterAll = memoryInUse();

    // The trend holds one point per sinusoid request, x counting from 0.
    QCOMPARE(session.a.trendY().size(), kRequests / 2);
    QCOMPARE(session.a.trendX().size(), kRequests / 2);
    QCOMPARE(session.a.seriesTrend()->count(), kRequests / 2);
    for (int j = 0; j < kRequests / 2; ++j) {
        QCOMPARE(session.a.trendX()[j], double(j));
        QCOMPARE(session.a.trendY()[j], double(asked[j]));
        QCOMPARE(session.a.seriesTrend()->at(j), QPointF(j, asked[j]));
    }
    QCOMPARE(session.a.lineEditFrequencyMatched()->text(), QString::number(asked.last()));

    // Every request was heard, in order: 100 separate sounds of 2000 samples, the target's
    // 440 Hz and each sinusoid's own frequency.
    // The monitor lags the end of the last sound by a few tens of ms: record 0.2 s more.
    const int enough = recorder.sampleCount() + 8000;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.sampleCount() >= enough, 5000);
    recorder.stop();
    const QVector<float> recorded = recorder.samples(recordFrom);
    const QVector<Burst> heard = bursts(recorded, 400);
    QCOMPARE(heard.size(), kRequests);
    for (int r = 0; r < kRequests; ++r) {
        const Burst &b = heard[r];
        // A sine starting at phase 0 begins with one exact zero, which the run does not count.
        QVERIFY2(b.length >= kTargetSamples - 2 && b.length <= kTargetSamples,
                 qPrintable(QString("sound %1 lasts %2 samples").arg(r + 1).arg(b.length)));
        const double expected = r % 2 == 0 ? kTargetFrequency : double(sinusoidFrequency(r / 2));
        const double measured = zeroCrossingFrequency(recorded.mid(b.start, b.length), SinkRecorder::rate);
        QVERIFY2(std::abs(measured - expected) < 0.02 * expected,
                 qPrintable(QString("sound %1: %2 Hz, expected %3 Hz").arg(r + 1).arg(measured).arg(expected)));
    }

    // Done and Yes end the session; the results file gets the header and 50 lines.
    ModalScript script;
    script.pressButton(QMessageBox::Yes).chooseFile(results);
    QTest::mouseClick(SubjectWindowAccess(*session.a.subjectWindow()).pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone());
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(script.seen()[0].title, QString("Confirmation MessageBox"));
    QVERIFY(w.isEnabled());

    QFile file(results);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(results));
    QByteArray expected = "filename\tnTrials\tfrequency matched (Hz)\r\n";
    for (int k = 1; k <= kRequests / 2; ++k)
        expected += "target.wav\t" + QByteArray::number(k) + "\t" + QByteArray::number(asked[k - 1]) + "\r\n";
    QCOMPARE(file.readAll(), expected);

    const qint64 growth = memoryAfterAll - memoryAfterTen;
    qInfo("memory in use after 10 requests: %lld bytes, after %d: %lld bytes", memoryAfterTen, kRequests,
          memoryAfterAll);
    QVERIFY2(memoryAfterTen > 0 && growth < 3 * 1024 * 1024,
             qPrintable(QString("memory after 10 requests %1 bytes, after %2: %3 bytes")
                            .arg(memoryAfterTen)
                            .arg(kRequests)
                            .arg(memoryAfterAll)));
}

void TestLongSession::thirtySessions()
{
    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = files.tone("target.wav", kTargetSamples, kTargetFrequency);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));

    MainWindow w;
    SessionDriver session(w);
    QVERIFY(session.show());
    session.a.lineEditSilentInterval()->setText("0.00");
    QVERIFY(session.a.checkBoxSaveData()->isChecked());

    // Each session as a listener runs it: Go, the target, one sinusoid, Done, Yes, results saved.
    qint64 memoryAfterFirst = -1;
    for (int k = 1; k <= kSessions; ++k) {
        const QString context = QString("session %1: ").arg(k);
        QVERIFY2(session.prepare(target), qPrintable(context + session.failure));
        const QPointer<SubjectWindow> listener = session.go();
        QVERIFY2(listener, qPrintable(context + session.failure));
        const int frequency = 300 + k;
        QVERIFY2(session.request(2, 0, 5000), qPrintable(context + session.failure));
        QVERIFY2(session.request(4, frequency, 5000), qPrintable(context + session.failure));
        const QString results = files.path(QString("results%1.txt").arg(k));
        QVERIFY2(session.finish(SessionDriver::EndBy::Done, results), qPrintable(context + session.failure));

        // The finished window is deleted once its close has been handled; none is kept.
        QTRY_VERIFY_WITH_TIMEOUT(listener.isNull(), 2000);
        QVERIFY(w.findChildren<SubjectWindow *>().isEmpty());
        QFile file(results);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(context + results));
        QCOMPARE(file.readAll(), "filename\tnTrials\tfrequency matched (Hz)\r\ntarget.wav\t1\t"
                                     + QByteArray::number(frequency) + "\r\n");
        if (k == 1)
            memoryAfterFirst = memoryInUse();
    }
    const qint64 memoryAfterAll = memoryInUse();

    qInfo("memory in use after 1 session: %lld bytes, after %d: %lld bytes", memoryAfterFirst, kSessions,
          memoryAfterAll);
    QVERIFY2(memoryAfterFirst > 0 && memoryAfterAll - memoryAfterFirst < 3 * 1024 * 1024,
             qPrintable(QString("memory after 1 session %1 bytes, after %2: %3 bytes")
                            .arg(memoryAfterFirst)
                            .arg(kSessions)
                            .arg(memoryAfterAll)));
}

TONWICK_TEST_MAIN(TestLongSession)
#include "tst_longsession.moc"
