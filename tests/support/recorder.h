#ifndef TONWICK_TEST_RECORDER_H
#define TONWICK_TEST_RECORDER_H

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QVector>

// Records the test null sink's monitor with parec: mono float32 at 40000 Hz, in memory or in a file.
class SinkRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SinkRecorder(QObject *parent = nullptr);
    ~SinkRecorder() override;

    // Before start: records straight into this file instead, so that the recording does not grow
    // this process's memory.
    void recordTo(const QString &path) { file = path; }
    // Before start: the sink whose monitor is recorded (default: TONWICK_TEST_SINK), kept when the
    // default sink changes.
    void setSink(const QString &name) { sinkName = name; }
    // Before start: records as a level meter does, without keeping the sink awake, so that the
    // server suspends it while nothing plays. start() then waits only for the stream, not for
    // samples, and nothing is recorded while the sink is suspended.
    void setPassive(bool on) { passive = on; }
    // Starts parec, asking for latencyMs of latency (none with 0: the server's choice), and waits
    // until samples flow (about a second); false with a reason on failure.
    bool start(QString *reason, int timeoutMs = 8000, int latencyMs = 50);
    void stop();
    // Samples recorded so far; in memory the event loop must run for new data to arrive.
    int sampleCount() const;
    QVector<float> samples(int from = 0) const;
    // Runs the event loop until at least n samples have been recorded or timeoutMs has passed.
    bool waitForSamples(int n, int timeoutMs);
    // The sink's position (a sample index of this recording) at monotonic time atNs
    // (QDeadlineTimer::current().deadlineNSecs()), judged from every read up to 2 s after it:
    // what was read by a time was in the sink by then, and the sink plays `rate` samples a second.
    // A recorder running late at atNs counts none of its lateness, once one later read was on
    // time; a sink that renders ahead (by its latency) makes the position come out that much
    // later than atNs's. In memory only; -1 with no read after atNs.
    int positionAt(qint64 atNs) const;
    // When the read that brought sample s arrived, in monotonic ns as for positionAt; -1 when no
    // read has brought it. In memory only.
    qint64 arrivalOf(int s) const;
    // The first sample that a read at or after monotonic time atNs brought (sampleCount() when
    // none has yet). In memory only.
    int firstArrivedAt(qint64 atNs) const;

    static const int rate = 40000;

private:
    void readMore();

    QProcess process;
    QByteArray bytes;
    QVector<QPair<qint64, int>> reads; // monotonic ns of each read, samples recorded after it
    QString file;
    QString sinkName;
    bool passive = false;
};

// The file that ALSA's file PCM appends every played sample to (scripts/with-test-env names it
// in TONWICK_ALSA_CAPTURE for ALSA alone): raw float32le at the rate of the stream.
class CaptureFile
{
public:
    explicit CaptureFile(const QString &path) : path(path) {}
    // Whole samples in the file now.
    int sampleCount() const;
    QVector<float> samples(int from = 0) const;

private:
    QString path;
};

// The first n samples of a sound as the sink receives them (float32); all of them when n < 0.
QVector<float> asPlayed(const QVector<double> &sound, int n = -1);

// First index >= from whose absolute value exceeds threshold; -1 if none.
int firstAbove(const QVector<float> &x, float threshold, int from = 0);

// Where `played` sits in `recorded`: the recorded onset (first nonzero sample) minus the index of
// played's first nonzero sample; -1 if nothing nonzero was recorded from `from` on.
int locateSignal(const QVector<float> &recorded, const QVector<float> &played, int from = 0);

// Compares recorded[offset + i] with played[i] for every i, and requires silence (exact zeros)
// for `guard` samples before and after; false with what differs described in *why (compareSound).
bool matchesAt(const QVector<float> &recorded, const QVector<float> &played, int offset, int guard,
               QString *why);

// A run of exact zeros recorded inside a sound, in place of its samples from `at` on.
struct Hole
{
    int at = 0;     // index in the sound played of the first sample missing there
    int length = 0; // zeros recorded in their place; to the recording's end if the rest never came
    int lost = 0;   // samples of the sound that never arrived after it: 0 if the rest came late,
                    // `length` if the hole took their place
    int recordedAt = 0; // index in the recording of its first zero
};

// How a recorded sound compares with the one played, from `offset` (where played[0] sits).
struct SoundComparison
{
    QVector<Hole> holes;       // in order
    bool inOrder = false;      // every sample recorded exactly and in order, only holes of zeros between
    bool silentAround = false; // the sound ended, then exact zeros for the guard (and before it)
    bool starvedOnly = false;  // silentAround, and every hole one that a stream run dry makes:
                               // the rest late, or on time with the hole in place of its samples;
                               // or nothing recorded but silence
    bool exact = false;        // silentAround without a hole
    QString why;               // what differs, in words, holes first; empty when exact
};

// Compares as matchesAt does, but goes on past a hole to tell where the rest of the sound went:
// late but whole, on time with the hole in place of its samples, from a later sample on (the
// samples between lost), or never.
SoundComparison compareSound(const QVector<float> &recorded, const QVector<float> &played, int offset,
                             int guard);

// Whether every sample of `played` is in `recorded` exactly and in order from the onset on, with
// nothing but exact zeros between them (a thread or machine held up); *gaps counts the holes,
// *why says what went wrong if not.
bool heardInOrder(const QVector<float> &recorded, const QVector<float> &played, int *gaps, QString *why);

// "5600 samples (140 ms)": a count of samples at SinkRecorder::rate.
QString samplesText(int samples);
// "140 ms": the same count as a time alone.
QString msText(int samples);

// A run of recorded samples that are not exact zeros.
struct Burst
{
    int start;
    int length;
};

// Runs of samples that are not exact zeros, split wherever at least minGap zeros follow each other.
QVector<Burst> bursts(const QVector<float> &x, int minGap);

// Frequency in Hz of a sampled sine from its zero crossings (linear interpolation between samples).
double zeroCrossingFrequency(const QVector<float> &x, double rate);

#endif
