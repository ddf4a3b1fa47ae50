/*
 * Runs an external recorder on a sink's monitor and judges what it captured against the sound that
 * was played. SinkRecorder gathers the child's raw output as float samples, in memory with a
 * timestamp for each read, or in a file that CaptureFile then reads. The free functions work on
 * plain sample vectors: locateSignal finds the offset at which the sound begins, and compareSound
 * passes it to walk, which follows both vectors and recurses past each hole. matchesAt and
 * heardInOrder reduce that comparison to a yes or no.
 */
#include "tests/support/recorder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/wait.h"

SinkRecorder::SinkRecorder(QObject *parent) : QObject(parent)
{
    connect(&process, &QProcess::readyReadStandardOutput, this, &SinkRecorder::readMore);
}

SinkRecorder::~SinkRecorder()
{
    // The child is ended while the members are still whole, because waiting for it can still
    // deliver output to readMore.
    stop();
}

bool SinkRecorder::start(QString *reason, int timeoutMs, int latencyMs)
{
    // A name given by setSink wins over the environment variable, which in turn wins over the
    // built-in name.
    const QString sink = sinkName.isEmpty() ? qEnvironmentVariable("TONWICK_TEST_SINK", "tonwick_test") : sinkName;
    // Sample indices count from the start of the current recording, so a restart must drop the old
    // bytes and read times together.
    bytes.clear();
    reads.clear();
    // The redirection takes effect only when set before the process starts. With it, readMore
    // finds nothing and bytes and reads stay empty, which is why the time queries work in memory
    // only.
    if (!file.isEmpty())
        process.setStandardOutputFile(file, QIODevice::Truncate);
    // A recorder asking for less latency than the program's stream would make PipeWire run its
    // graph in smaller periods than a listener's desktop does, hiding what a period's size does.
    // A sink named here is the test's own choice: a recorder the server may move to the new
    // default sink (a monitor stands in for the default source) would record the wrong one.
    if (passive || !sinkName.isEmpty()) {
        QStringList args = {sink + ".monitor", QString::number(latencyMs)};
        if (passive)
            args << "--passive";
        process.start(TONWICK_MONITOR_RECORD, args);
    } else {
        // With --raw there is no header, so byte offset / 4 is the sample index. The rate and
        // format here must agree with SinkRecorder::rate and the 4-byte floats assumed below.
        QStringList args = {"--device=" + sink + ".monitor", "--format=float32le", "--rate=40000", "--channels=1", "--raw"};
        if (latencyMs > 0)
            args.prepend("--latency-msec=" + QString::number(latencyMs));
        process.start("parec", args);
    }
    // This limit is separate from timeoutMs, so start() can take up to 3 s longer than the
    // caller's timeout.
    if (!process.waitForStarted(3000)) {
        if (reason)
            *reason = "the recorder did not start (" + process.errorString() + "): is pulseaudio-utils installed?";
        return false;
    }
    if (passive) {
        // The recorder's message can arrive in pieces, so its error output is gathered across
        // polls and also serves as the reason on failure.
        QByteArray said;
        const bool recording = waitUntil(
            [&] {
                said += process.readAllStandardError();
                return said.contains("recording\n") || process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        // The wait also ends when the process dies, so the text is checked again to tell a
        // connection from an early exit.
        if (!recording || !said.contains("recording\n")) {
            if (reason)
                *reason = "the passive recorder did not connect to " + sink + ".monitor: " + QString::fromLocal8Bit(said);
            return false;
        }
        return true;
    }
    // The monitor delivers nothing for about a second after parec starts.
    if (!waitForSamples(rate / 10, timeoutMs)) {
        if (reason)
            *reason = "parec delivered no samples: is the test sound server running (scripts/with-test-env)? "
                      + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    // At least 40000 / 10 = 4000 samples, or 100 ms of sound, have been recorded by now.
    return true;
}

void SinkRecorder::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop(). What was
    // recorded stays readable.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A recorder that ignores the polite request is killed after 2 s, so this blocks for about 4 s
    // at most.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

int SinkRecorder::sampleCount() const
{
    // Whole samples only: the division leaves out a sample whose 4 bytes have not all arrived.
    return file.isEmpty() ? int(bytes.size() / 4) : CaptureFile(file).sampleCount();
}

QVector<float> SinkRecorder::samples(int from) const
{
    if (!file.isEmpty())
        return CaptureFile(file).samples(from);
    const int n = sampleCount();
    QVector<float> out;
    if (from >= n)
        return out;
    out.resize(n - from);
    // The bytes are copied as they are, which relies on the host storing floats in little-endian
    // order. `from` must not be negative. The offset is computed in 64 bits because 4 * from can
    // exceed an int.
    std::memcpy(out.data(), bytes.constData() + 4 * qint64(from), size_t(4) * size_t(n - from));
    return out;
}

bool SinkRecorder::waitForSamples(int n, int timeoutMs)
{
    // Also gives up once the recorder has ended, since no more samples can come.
    waitUntil([&] { return sampleCount() >= n || process.state() == QProcess::NotRunning; }, timeoutMs);
    // Takes what is still buffered in the process object, so the answer rests on the final count
    // and not on how the wait ended.
    readMore();
    return sampleCount() >= n;
}

void SinkRecorder::readMore()
{
    const QByteArray more = process.readAllStandardOutput();
    if (more.isEmpty())
        return;
    bytes.append(more);
    // Stamped after the append, so the count includes this read. Both times and counts never
    // decrease, which the binary searches in arrivalOf and firstArrivedAt need.
    reads.append({QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs(), sampleCount()});
}

int SinkRecorder::positionAt(qint64 atNs) const
{
    double best = -1;
    for (const QPair<qint64, int> &read : reads) {
        const qint64 after = read.first - atNs;
        if (after < 0 || after > 2000000000LL)
            continue;
        // A read 0.5 s after atNs that brought the total to 100000 puts the position at 100000 -
        // 40000 * 0.5 = 80000. A delayed read gives a lower figure, so the largest one is the
        // least delayed.
        best = std::max(best, read.second - rate * (after / 1e9));
    }
    // A negative result, as for a time before the recording began, also comes out as -1.
    return best < 0 ? -1 : int(std::floor(best));
}

qint64 SinkRecorder::arrivalOf(int s) const
{
    // Looks for the first read whose total exceeds s: with totals 400 and 1000, sample 399 came
    // with the first read and sample 400 with the second.
    const auto read = std::upper_bound(reads.begin(), reads.end(), s,
                                       [](int sample, const QPair<qint64, int> &r) { return sample < r.second; });
    return read == reads.end() ? -1 : read->first;
}

int SinkRecorder::firstArrivedAt(qint64 atNs) const
{
    const auto read = std::lower_bound(reads.begin(), reads.end(), atNs,
                                       [](const QPair<qint64, int> &r, qint64 ns) { return r.first < ns; });
    if (read == reads.end())
        return sampleCount();
    // The total before this read is the index of its first sample: with totals 400 and 1000, the
    // second read begins at sample 400.
    return read == reads.begin() ? 0 : (read - 1)->second;
}

int CaptureFile::sampleCount() const
{
    // The file information is built anew on each call, so a file that is still growing gives its
    // current size.
    return int(QFileInfo(path).size() / 4);
}

QVector<float> CaptureFile::samples(int from) const
{
    QFile file(path);
    QVector<float> out;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(4 * qint64(from)))
        return out;
    const QByteArray bytes = file.readAll();
    // Rounds down to whole samples, so a sample half written at the end of the file is left out. A
    // file that cannot be opened gives an empty vector.
    out.resize(int(bytes.size() / 4));
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * 4);
    return out;
}

int firstAbove(const QVector<float> &x, float threshold, int from)
{
    for (int i = std::max(from, 0); i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    return -1;
}

int locateSignal(const QVector<float> &recorded, const QVector<float> &played, int from)
{
    const int onset = firstAbove(recorded, 0.0f, from);
    const int lead = firstAbove(played, 0.0f);
    if (onset < 0 || lead < 0)
        return -1;
    // A sound may itself begin with zeros: if it is first nonzero at index 1 and the recording at
    // 5000, played[0] sits at 4999.
    return onset - lead;
}

QVector<float> asPlayed(const QVector<double> &sound, int n)
{
    // Any other n must not exceed the sound's length, as the loop reads sound[0] to sound[n - 1].
    if (n < 0)
        n = sound.size();
    QVector<float> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = float(sound[i]);
    return out;
}

bool matchesAt(const QVector<float> &recorded, const QVector<float> &played, int offset, int guard,
               QString *why)
{
    const SoundComparison c = compareSound(recorded, played, offset, guard);
    if (why)
        *why = c.why;
    return c.exact;
}

QString msText(int samples)
{
    // At 40000 Hz, 5600 samples give 140.0, shortened to "140 ms", while 20 samples stay "0.5 ms".
    QString ms = QString::number(samples * 1000.0 / SinkRecorder::rate, 'f', 1);
    if (ms.endsWith(".0"))
        ms.chop(2);
    return ms + " ms";
}

QString samplesText(int samples)
{
    return QString("%1 samples (%2)").arg(samples).arg(msText(samples));
}

namespace {

bool same(float recorded, float played)
{
    // The tolerance is 1e-6 for values up to 1 in size and grows in proportion above that, so 4.0
    // may differ by 4e-6.
    return std::fabs(recorded - played) <= 1e-6f * std::max(1.0f, std::fabs(played));
}

// Whether played resumes at played[j] at recorded[k]: the next 32 samples match (the rest of the
// sound if shorter, the rest of the recording if that is shorter still).
bool resumesHere(const QVector<float> &recorded, int k, const QVector<float> &played, int j)
{
    // Near either end fewer than 32 samples decide, down to a single one. With none left to
    // compare there is no match.
    const int span = std::min({32, int(played.size()) - j, int(recorded.size()) - k});
    if (span <= 0)
        return false;
    for (int m = 0; m < span; ++m)
        if (!same(recorded[k + m], played[j + m]))
            return false;
    return true;
}

// The first j >= from at which played resumes at recorded[k]; -1 if none.
int resumesAt(const QVector<float> &recorded, int k, const QVector<float> &played, int from)
{
    for (int j = from; j < played.size(); ++j)
        if (resumesHere(recorded, k, played, j))
            return j;
    return -1;
}

// A comparison under way: played[i] is due at recorded[k].
struct Walk
{
    QVector<Hole> holes;
    QStringList said;
    QString failure; // what ended it short of a clean end; empty if none
    int late = 0;    // zeros recorded inside the sound so far, less those in place of its samples
};

// Compares from played[i] at recorded[k] to the end and the guard's silence after it. Where the
// rest after a hole could sit in more than one place (a tone repeats itself), it is tried late
// first, then on time in place of the hole's samples, then at the first place that fits, and the
// first that compares cleanly to the end is kept.
void walk(const QVector<float> &recorded, const QVector<float> &played, int i, int k, int guard, Walk &w, int depth)
{
    const int n = played.size();
    while (i < n) {
        // Reaching the recording's end without zeros before it is a short recording, not a hole.
        if (k >= recorded.size()) {
            w.failure = QString("recording too short: it ends at sample %1 of the sound, of %2").arg(i).arg(n);
            return;
        }
        if (same(recorded[k], played[i])) {
            ++i;
            ++k;
            continue;
        }
        // A hole that begins where the sound crosses zero took that sample too: its exact zero
        // matched a value a little off zero.
        while (i > 0 && k > 0 && recorded[k - 1] == 0.0f && played[i - 1] != 0.0f
               && (w.holes.isEmpty() || i - 1 >= w.holes.last().at + w.holes.last().lost)) {
            // Both indices step back together, so the alignment is kept. The bound at the last
            // hole's end keeps this from claiming zeros already counted in that hole.
            --i;
            --k;
        }
        // Stays 0 when the mismatch is a nonzero value: then either samples were skipped or the
        // value is wrong.
        int zeros = 0;
        while (k + zeros < recorded.size() && recorded[k + zeros] == 0.0f)
            ++zeros;
        if (k + zeros >= recorded.size()) {
            // Nothing follows the zeros, so all n - i remaining samples count as lost.
            w.holes.append({i, zeros, n - i, k});
            w.failure = QString("hole from sample %1 to the end of the recording (%2 samples, %3): the rest, %4, never arrived")
                            .arg(i).arg(zeros).arg(msText(zeros)).arg(samplesText(n - i));
            return;
        }
        // Candidate positions in the sound for recorded[k + zeros], in order of preference. With
        // played 0.1 0.2 0.3 0.4, a recording of 0.1 0 0 0.2 0.3 0.4 resumes late at i = 1, and
        // 0.1 0 0 0.4 resumes on time at i + 2 = 3.
        QVector<int> places;
        if (zeros > 0 && resumesHere(recorded, k + zeros, played, i))
            places << i;
        if (zeros > 0 && i + zeros < n && resumesHere(recorded, k + zeros, played, i + zeros))
            places << i + zeros;
        // A wrong value is not a hole; samples skipped without one are.
        const int first = resumesAt(recorded, k + zeros, played, zeros > 0 ? i : i + 1);
        // The search can find one of the two places above again, and trying it twice would only
        // repeat the work.
        if (first >= 0 && !places.contains(first))
            places << first;
        if (places.isEmpty()) {
            const QString hole = zeros > 0 ? QString("hole of %1 from sample %2, then ").arg(samplesText(zeros)).arg(i)
                                           : QString();
            w.failure = hole + QString("sample %1 recorded %2, played %3").arg(i).arg(recorded[k + zeros]).arg(played[i]);
            return;
        }
        Walk kept;
        // Each hole adds one to depth. Alternatives are tried at the first four holes only, at
        // most 3^4 = 81 branches; after that the preferred place is taken, so a repeating tone
        // with many holes cannot multiply the work without end.
        for (int p = 0; p < places.size() && (p == 0 || depth < 4); ++p) {
            const int j = places[p];
            // Each place works on its own copy, so a failed attempt leaves no holes or text
            // behind.
            Walk trial = w;
            trial.holes.append({i, zeros, j - i, k});
            if (j == i) {
                trial.late += zeros;
                trial.said << QString("hole of %1 from sample %2; the rest arrived %3 late")
                                  .arg(samplesText(zeros)).arg(i).arg(msText(trial.late));
            } else if (j - i == zeros) {
                trial.said << QString("hole of %1 from sample %2 in place of those samples; the rest arrived %3")
                                  .arg(samplesText(zeros)).arg(i).arg(trial.late > 0 ? msText(trial.late) + " late" : "on time");
            } else if (zeros > 0) {
                // Only the zeros beyond the lost samples delay the rest: 100 zeros with 30 samples
                // lost make it 70 samples later.
                trial.late += zeros - (j - i);
                trial.said << QString("hole of %1 from sample %2; the rest arrived from sample %3 on: %4 never arrived")
                                  .arg(samplesText(zeros)).arg(i).arg(j).arg(samplesText(j - i));
            } else {
                trial.said << QString("samples %1 to %2 never arrived (%3 samples, %4): sample %5 came right after sample %6")
                                  .arg(i).arg(j - 1).arg(j - i).arg(msText(j - i)).arg(j).arg(i - 1);
            }
            walk(recorded, played, j, k + zeros, guard, trial, depth + 1);
            if (trial.failure.isEmpty()) {
                w = trial;
                return;
            }
            // If no place compares cleanly, the report describes the preferred one.
            if (p == 0)
                kept = trial;
        }
        w = kept;
        return;
    }
    // A silence that was not recorded in full cannot be confirmed, so it counts as a failure. With
    // a guard of 0 this check and the next pass.
    if (k + guard > recorded.size()) {
        w.failure = QString("recording too short: %1 samples, need %2").arg(recorded.size()).arg(k + guard);
        return;
    }
    for (int t = k; t < k + guard; ++t)
        if (recorded[t] != 0.0f) {
            w.failure = QString("sound after its end: sample %1 past the end is %2").arg(t - k).arg(recorded[t]);
            return;
        }
}

} // namespace

SoundComparison compareSound(const QVector<float> &recorded, const QVector<float> &played, int offset, int guard)
{
    SoundComparison c;
    if (offset < 0) {
        // Any nonzero sample means something was heard, so only pure silence is put down to a
        // starved stream.
        const bool silence = firstAbove(recorded, 0.0f) < 0;
        c.why = silence ? "nothing but silence was recorded" : "the sound was not found in the recording";
        // All of it in one hole, as a starved stream may leave a short sound.
        if (silence && !played.isEmpty()) {
            c.holes.append({0, int(recorded.size()), int(played.size()), 0});
            c.starvedOnly = true;
        }
        return c;
    }
    // Near the start of the recording fewer than guard samples are checked: offset 100 with guard
    // 400 checks samples 0 to 99.
    for (int i = std::max(0, offset - guard); i < offset; ++i)
        if (recorded[i] != 0.0f) {
            c.why = QString("sound before its onset: sample %1 is %2").arg(i - offset).arg(recorded[i]);
            return c;
        }
    Walk w;
    walk(recorded, played, 0, offset, guard, w, 0);
    c.holes = w.holes;
    if (!w.failure.isEmpty())
        w.said << w.failure;
    c.why = w.said.join("; ");
    // Relies on the wording of the failure set in walk, so the two must change together. That
    // failure arises only after the last sample of the sound was matched, so the order can still
    // be judged.
    const bool ended = w.failure.isEmpty() || w.failure.startsWith("sound after its end");
    c.inOrder = ended && std::all_of(c.holes.begin(), c.holes.end(), [](const Hole &h) { return h.lost == 0; });
    c.silentAround = w.failure.isEmpty();
    // With no holes this condition holds as well, so an exact match is also starvedOnly and
    // inOrder.
    c.starvedOnly = c.silentAround && std::all_of(c.holes.begin(), c.holes.end(), [](const Hole &h) {
                        return h.lost == 0 || h.lost == h.length;
                    });
    c.exact = c.silentAround && c.holes.isEmpty();
    return c;
}

bool heardInOrder(const QVector<float> &recorded, const QVector<float> &played, int *gaps, QString *why)
{
    // With a guard of 0, sound before the onset or after the end does not count against the
    // result.
    const SoundComparison c = compareSound(recorded, played, locateSignal(recorded, played), 0);
    *gaps = c.holes.size();
    // *why is left untouched on success, whereas *gaps is set either way.
    if (!c.inOrder)
        *why = c.why;
    return c.inOrder;
}

double zeroCrossingFrequency(const QVector<float> &x, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (int i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Only upward crossings count. Values -1 and 3 at indices 10 and 11 cross at 10 + 1/4
            // = 10.25. The divisor is positive because the signs differ.
            const double t = (i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    // Crossings enclose one period fewer than their number: 5 of them spanning 400 samples at
    // 40000 Hz give 4 * 40000 / 400 = 400 Hz.
    return (crossings - 1) * rate / (last - first);
}

QVector<Burst> bursts(const QVector<float> &x, int minGap)
{
    QVector<Burst> out;
    int i = 0;
    const int n = x.size();
    while (i < n) {
        while (i < n && x[i] == 0.0f)
            ++i;
        if (i >= n)
            break;
        const int start = i;
        int lastNonZero = i;
        while (i < n && i - lastNonZero < minGap) {
            if (x[i] != 0.0f)
                lastNonZero = i;
            ++i;
        }
        // The length runs to the last nonzero sample, so the zeros that ended the burst are not
        // part of it.
        out.append({start, lastNonZero - start + 1});
    }
    return out;
}
