/*
 * Plays a known signal on a second sink and searches its recording for zeros, so that a gap in a
 * sound under test can be laid to the machine or to the program. The stream has to be running
 * before the sound is played; PlayWindow::open and close then bracket the sound. judgeSound
 * compares it and, when gaps are all that is wrong, turns them into time spans with playedAt and
 * asks holesBetween about those. Times are monotonic nanoseconds, while holes are counted in
 * samples.
 */
#include "tests/support/controlstream.h"

#include <QAudioDeviceInfo>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>

#include "sound/playback.h"
#include "tests/support/pactl.h"
#include "tests/support/wait.h"

namespace {

// Mono float32 without end: 0.25 + k / 256 for k = 0..63 in turn, never zero.
class ControlSignal : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    // The megabyte on top of the base class's count tells a reader that data is waiting at every
    // moment, so it has no reason to pause.
    qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Whole samples only: a request for 10 bytes gives 2 floats and returns 8. The counter
        // lives across reads, so the ramp goes on where the last read ended: k = 63 gives
        // 0.49609375 and the next sample is 0.25 again.
        const qint64 frames = maxSize / qint64(sizeof(float));
        float *out = reinterpret_cast<float *>(data);
        for (qint64 i = 0; i < frames; ++i)
            out[i] = 0.25f + float(next++ % 64) / 256.0f;
        return frames * qint64(sizeof(float));
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    quint64 next = 0;
};

constexpr qint64 marginNs = 100000000;

} // namespace

ControlStream::ControlStream() = default;

ControlStream::~ControlStream()
{
    stop();
}

bool ControlStream::start(QString *why)
{
    // A failure goes through stop(), which undoes however much was set up, so running() is false
    // again and a later start() begins afresh.
    auto fail = [&](const QString &text) {
        if (why)
            *why = "the control stream: " + text;
        stop();
        return false;
    };
    if (running())
        return true;
    const bool pipewire = qEnvironmentVariable("TONWICK_SOUND_STACK") == "pipewire";
    QStringList load = {"load-module", "module-null-sink", QString("sink_name=") + sinkName, "format=float32le",
                        "rate=40000", "channels=1"};
    // As scripts/with-test-env loads the test's sink: PulseAudio's null sink would otherwise
    // rewind on every new stream.
    if (!pipewire)
        load << "norewinds=1";
    QString said;
    if (!runPactl(load, &said))
        return fail("its sink did not load: " + said);
    // Kept at once, since stop() unloads the sink only when this is set: a failure in a later step
    // then still unloads it.
    module = said;
    QAudioDeviceInfo device;
    const bool listed = waitUntil(
        [&] {
            for (const QAudioDeviceInfo &d : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
                if (d.deviceName() == sinkName) {
                    device = d;
                    return true;
                }
            return false;
        },
        10000);
    if (!listed)
        return fail(QString("the toolkit never listed its sink %1").arg(sinkName));
    recorder.setSink(sinkName);
    QString reason;
    if (!recorder.start(&reason))
        return fail(reason);

    const QAudioFormat format = playback::soundFormat(40000);
    signal.reset(new ControlSignal);
    signal->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    output = new QAudioOutput(device, format, this);
    output->setCategory("game");
    output->setBufferSize(int(playback::bufferBytes(40000, pipewire ? ServerKind::PipeWire : ServerKind::PulseAudio)));
    output->start(signal.get());
    if (output->state() == QAudio::StoppedState)
        return fail("Qt's output did not start");
    // A started output is not yet a heard one. At most the last 4000 samples are looked at,
    // std::max keeping the first index from going negative early on; one sample above zero is
    // enough.
    const bool heard = waitUntil(
        [&] {
            recorder.waitForSamples(0, 0);
            return firstAbove(recorder.samples(std::max(0, recorder.sampleCount() - 4000)), 0.0f) >= 0;
        },
        5000);
    if (!heard)
        return fail("nothing of it was recorded within 5 s");
    return true;
}

void ControlStream::stop()
{
    // The output pulls from signal, so it ends before the signal is freed, and the recorder stops
    // before its sink is unloaded. Clearing output and module lets a second call, such as the
    // destructor's after a failed start, skip both.
    if (output) {
        output->stop();
        delete output;
        output = nullptr;
    }
    signal.reset();
    recorder.stop();
    if (!module.isEmpty())
        runPactl({"unload-module", module});
    module.clear();
}

QVector<Burst> ControlStream::holesBetween(qint64 fromNs, qint64 toNs)
{
    // The result is not looked at: if the recording has not come this far within the second, what
    // there is gets searched.
    waitUntil(
        [&] {
            recorder.waitForSamples(0, 0);
            return recorder.positionAt(toNs + marginNs) >= 0;
        },
        1000);
    const QVector<float> x = recorder.samples();
    const int onset = firstAbove(x, 0.0f);
    if (onset < 0)
        return {};
    // Zeros before the control's first sound are no holes, so the search starts no earlier than
    // the onset; a start position of -1 falls back to it too.
    int from = std::max(onset, recorder.positionAt(fromNs - marginNs));
    int to = recorder.positionAt(toNs + marginNs);
    if (to < 0 || to > x.size())
        to = x.size();
    QVector<Burst> holes;
    // A hole that begins before to is measured to its end even past to, while one already under
    // way at from counts from there. Samples 0.3, 0, 0, 0.3 searched from the first give one hole
    // with start 1 and length 2.
    for (int i = from; i < to; ++i) {
        if (x[i] != 0.0f)
            continue;
        const int start = i;
        while (i < x.size() && x[i] == 0.0f)
            ++i;
        holes.append({start, i - start});
    }
    return holes;
}

qint64 waitedForACoreNs()
{
    const QDir tasks("/proc/self/task");
    qint64 sum = 0;
    bool any = false;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + "/schedstat"));
        // A thread may end between the listing and this open; its file is then gone and it is
        // passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        if (fields.size() >= 2) {
            sum += fields[1].trimmed().toLongLong();
            any = true;
        }
    }
    return any ? sum : -1;
}

void PlayWindow::open(const SinkRecorder *recordedBy, int recordedFrom)
{
    recorder = recordedBy;
    mark = recordedFrom;
    fromNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    toNs = fromNs;
    // Until close() this holds the total at the start, not yet a wait.
    waitedNs = waitedForACoreNs();
}

void PlayWindow::close()
{
    toNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    const qint64 now = waitedForACoreNs();
    // Totals of 5 ms at open and 17 ms at close leave 12 ms; if either reading was -1, so is the
    // result.
    waitedNs = waitedNs >= 0 && now >= 0 ? now - waitedNs : -1;
}

qint64 PlayWindow::playedAt(int index) const
{
    if (!recorder)
        return -1;
    // The earliest time whose position has reached the sample: positions only grow with time.
    const int s = mark + index;
    // Bisects from 2 s before the span to 2 s after it until the bounds are at most 1 ms apart: a
    // span of no length starts 4 s wide and takes 12 halvings.
    qint64 lo = fromNs - 2000000000LL, hi = toNs + 2000000000LL;
    const int atHi = recorder->positionAt(hi);
    if (atHi >= 0 && atHi < s)
        return -1;
    while (hi - lo > 1000000) {
        const qint64 mid = lo + (hi - lo) / 2;
        const int at = recorder->positionAt(mid);
        if (at < 0 || at >= s)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

SoundVerdict judgeSound(const QVector<float> &recorded, const QVector<float> &played, int offset, int guard,
                        ControlStream *control, const PlayWindow &window)
{
    SoundVerdict v;
    const SoundComparison c = compareSound(recorded, played, offset, guard);
    v.whole = c.exact;
    v.why = c.why;
    if (v.whole || !c.starvedOnly)
        return v; // samples skipped, wrong or out of place: the program's, however busy the machine
    const QString waited = window.waitedNs < 0 ? QString()
                                               : QString(" (this process waited %1 ms for a core meanwhile)")
                                                     .arg(window.waitedNs / 1000000);
    if (!control || !control->running()) {
        v.why += "; no control stream to tell a starved machine by";
        return v;
    }
    // Where the recording's times are known, a control hole counts only near one of the sound's.
    QVector<Burst> holes;
    for (const Hole &hole : c.holes) {
        const qint64 from = window.playedAt(hole.recordedAt), to = window.playedAt(hole.recordedAt + hole.length);
        // One hole without a known time is enough to drop what was gathered so far and search the
        // whole window once instead.
        if (from < 0 || to < 0) {
            holes = control->holesBetween(window.fromNs, window.toNs);
            break;
        }
        holes += control->holesBetween(from, to);
    }
    if (holes.isEmpty()) {
        v.why += "; the control stream beside it had none: the program's fault" + waited;
        return v;
    }
    // The list has at least one element here, as the return above ensures, so the iterator can be
    // dereferenced.
    const Burst longest = *std::max_element(holes.begin(), holes.end(),
                                            [](const Burst &a, const Burst &b) { return a.length < b.length; });
    v.starved = true;
    v.why += QString("; the control stream beside it had %1 too, the longest %2: a starved machine, which did not run "
                     "this process or the server in time")
                 .arg(holes.size() == 1 ? QString("a hole") : QString("%1 holes").arg(holes.size()))
                 .arg(samplesText(longest.length))
             + waited;
    return v;
}
