#ifndef TONWICK_TEST_CONTROLSTREAM_H
#define TONWICK_TEST_CONTROLSTREAM_H

// Telling a starved machine from the program's fault when a recorded sound has a hole in it.
#include <QAudioOutput>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

#include "tests/support/recorder.h"

// A control stream: a signal with no zero in it (0.25 to 0.5), played without end beside the
// program's sounds on a null sink of its own on the same server, and recorded. It is fed by this
// thread as the program's output is (a QAudioOutput in the same category, with the program's
// buffer for the server), so that whatever keeps this process or the server from running in time
// leaves a hole in both; a hole in the program's sound alone is the program's.
class ControlStream : public QObject
{
public:
    static constexpr const char *sinkName = "tonwick_control";

    ControlStream();
    ~ControlStream() override;
    // Loads the sink, starts its recorder and the stream, and waits until the control is heard;
    // false with a reason.
    bool start(QString *why);
    // The stream, its recorder and its sink.
    void stop();
    bool running() const { return output != nullptr; }
    // The holes (runs of zeros) in the control's recording between monotonic times fromNs and
    // toNs (QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs()), widened by 100 ms on
    // either side for the sink's latency; waits up to 1 s for the recording to reach toNs.
    QVector<Burst> holesBetween(qint64 fromNs, qint64 toNs);

private:
    SinkRecorder recorder;
    std::unique_ptr<QIODevice> signal;
    QAudioOutput *output = nullptr;
    QString module; // the sink's module index, to unload it
};

// Nanoseconds this process's threads have spent waiting for a core, runnable but not running,
// since they started (/proc/self/task/*/schedstat); -1 where the kernel does not say.
qint64 waitedForACoreNs();

// The span a sound was played in, from the click to its recording, and the recording it is
// judged by: where the control's holes count, and how long this process waited for a core
// meanwhile.
struct PlayWindow
{
    qint64 fromNs = 0;
    qint64 toNs = 0;
    qint64 waitedNs = -1;
    const SinkRecorder *recorder = nullptr; // in memory; the sound's recording is its samples(mark)
    int mark = 0;

    // Opens the span now; with the recorder the judged recording comes from (none: a hole is
    // set against the control's whole span).
    void open(const SinkRecorder *recordedBy = nullptr, int recordedFrom = 0);
    void close();
    // Monotonic ns at which the recorder's sink played sample `index` of the recording, as its
    // reads tell (SinkRecorder::positionAt); -1 without a recorder or reads.
    qint64 playedAt(int index) const;
};

// What a sound check made of a recorded sound.
struct SoundVerdict
{
    bool whole = false;   // heard exactly as played, silence around it (compareSound's exact)
    bool starved = false; // not whole, but only by holes a stream run dry makes (compareSound's
                          // starvedOnly), and the control stream had a hole in the same window:
                          // the machine's
    QString why;          // empty when whole
};

// Compares as matchesAt does (recorded from `offset`, `guard` samples of silence either side) and,
// for a sound whose holes are all such as a stream run dry makes, asks the control stream whether
// it had a hole at the same time too: within 100 ms of a hole's span where the window knows the
// recording's times, anywhere in the window otherwise. Without a running control every hole is
// the program's.
SoundVerdict judgeSound(const QVector<float> &recorded, const QVector<float> &played, int offset, int guard,
                        ControlStream *control, const PlayWindow &window);

// A test function's body tried again when a check blamed a starved machine. The body reports that
// by starved(why) and returns; it is then run afresh, at most `most` times in all, after which the
// test fails with every reason. A failure or a skip ends the tries.
class StarvedTries
{
public:
    explicit StarvedTries(int most = 3) : most(most) {}

    template <typename Body> void run(Body body)
    {
        QStringList reasons;
        for (int attempt = 1; attempt <= most; ++attempt) {
            reason.clear();
            body();
            if (reason.isEmpty() || QTest::currentTestFailed())
                return;
            reasons << reason;
            qInfo("try %d of %d: a starved machine (%s)%s", attempt, most, qPrintable(reason),
                  attempt < most ? "; trying the row again" : "");
        }
        QTest::qFail(qPrintable(QString("a starved machine in each of %1 tries, not a verdict on the program: %2")
                                    .arg(most).arg(reasons.join(" / "))),
                     __FILE__, __LINE__);
    }
    void starved(const QString &why) { reason = why; }

private:
    int most;
    QString reason;
};

// In a body run by StarvedTries `tries`: a verdict that blames a starved machine ends this try,
// any other that is not whole fails the test.
#define VERIFY_SOUND(tries, verdict)                                                              \
    do {                                                                                          \
        const SoundVerdict soundVerdict_ = (verdict);                                             \
        if (soundVerdict_.starved) {                                                              \
            (tries).starved(soundVerdict_.why);                                                   \
            return;                                                                               \
        }                                                                                         \
        QVERIFY2(soundVerdict_.whole, qPrintable(soundVerdict_.why));                             \
    } while (0)

#endif
