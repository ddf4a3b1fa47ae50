#ifndef TONWICK_PLAYBACK_H
#define TONWICK_PLAYBACK_H

// What playing one sound needs apart from the audio output itself: its bytes, the silence after
// it, and the rules that tell a sound that has ended, one still playing and one that died.
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QVector>

#include <functional>

#include "sound/serverlink.h"

namespace playback {

// The output buffer asked of the server, ms (tlength; Qt's PulseAudio plugin feeds it in 10 ms
// periods). PulseAudio runs its sink at half a stream's buffer, and a new stream waits for the
// sink's block in progress: Qt's own 40 ms for low latency keeps that wait short. PipeWire's
// graph, whose cycles at 48000 Hz are not a whole number of 10 ms feeds, now and then ran a
// 40 ms stream dry with this thread idle; 80 ms leaves it room for a late feed. ALSA alone and
// a server of unknown kind get the longer one.
int bufferMs(ServerKind kind);

// One feed of Qt's PulseAudio plugin in the "game" category, ms: it tops the stream up this often.
constexpr int feedMs = 10;

// Silence read after a sound, ms, for the server it plays through. PulseAudio plays all a stream
// holds and reports Idle at the sink's first block that the stream cannot fill: half a feed keeps
// a sound of a round length from ending on a block's edge, where Idle would come a block later.
// PipeWire's PulseAudio server plays a stream in whole periods of its graph only and drops the
// last, part-filled period when the stream is closed: the silence is what may be lost, so it is
// as long as its buffer, which also covers periods of 1024 frames. ALSA alone: a stop may drop
// what the device still holds, at most the buffer. A server of unknown kind gets the longest.
int tailMs(ServerKind kind);

// How long an output may make no progress before its sound counts as failed, ms of time in which
// this thread ran.
constexpr int graceMs = 2000;

// How long an output that starved after being handed all of a sound's samples may go without
// progress, once it has been handed the silence too, before the sound counts as ended, ms. PipeWire
// holds back a part-filled period at such a starving, and plays it once the silence has filled
// it, reporting Idle again; PulseAudio plays all it holds, and never starts again on a rest of
// silence shorter than its start threshold, so no Idle comes.
constexpr int settleMs = 200;

// Bytes of one mono float32 frame.
constexpr int frameBytes = 4;

// The output device for a sound in `format`: the default device at this moment or, when it does
// not play the format, the first available device that does. *plays tells whether the device
// returned plays it; when none does, the default is returned all the same.
// The format every sound is played in: mono 32-bit float PCM, little-endian, at rate Hz.
QAudioFormat soundFormat(int rate);

QAudioDeviceInfo outputDeviceFor(const QAudioFormat &format, bool *plays);

// The first n samples of `samples` (fewer if it is shorter) as mono float32 little endian:
// rounded to nearest, never scaled or clipped, so values outside -1..1 pass unchanged.
QByteArray toFloatBytes(const QVector<double> &samples, int n);

// Bytes of `ms` ms of whole frames at `rate` Hz.
qint64 msBytes(int rate, int ms);

// Bytes of silence after a sound at `rate` Hz through a server of `kind`: tailMs of whole frames.
qint64 tailBytes(int rate, ServerKind kind);

// Bytes of the output buffer at `rate` Hz through a server of `kind`: bufferMs of whole frames.
qint64 bufferBytes(int rate, ServerKind kind);

// Length of `frames` frames at `rate` Hz in whole microseconds, rounded down as the output's
// processedUSecs() rounds.
qint64 framesToUSecs(qint64 frames, int rate);

// Whether an output that has processed `processedUSecs` has been handed every one of the sound's
// `frames` frames at `rate` Hz.
bool soundHandedOver(qint64 processedUSecs, qint64 frames, int rate);

// Reads the sound's bytes, then `silence` bytes of zeros, or `starvedSilence` once the stream ran
// dry with some of the sound still unread. The sound's device keeps the bytes and is not owned.
// Open it unbuffered, so that pos() is where the output's reading is.
class SilenceTail : public QIODevice
{
public:
    SilenceTail(QIODevice *sound, qint64 silence, qint64 starvedSilence, QObject *parent = nullptr);
    qint64 size() const override;
    bool isSequential() const override { return false; }
    // The output's stream ran dry (this thread was held up). A dry stream starts again only once
    // it holds the server's start threshold, at most the buffer: with starvedSilence as long as
    // the buffer, any rest of the sound starts it. A stream that ran dry once all the sound had
    // been read has played it all, and the silence stays (a read that came after the stream
    // ran dry is caught by setDryAfter).
    void starved();
    // A read of the sound more than dryAfterMs (the output's buffer, all a stream can hold) after
    // the one before finds the stream dry, its Idle perhaps not yet seen (this thread was held
    // up): it counts as a starving. 0: never. nowMs: now in ms on any monotonic clock, asked at
    // every read.
    void setDryAfter(int ms, std::function<qint64()> nowMs)
    {
        dryAfterMs = ms;
        clock = std::move(nowMs);
    }
    // Whether the silence grew.
    bool lengthened() const { return grown; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *sound;
    qint64 silence;
    const qint64 starvedSilence;
    bool grown = false;
    int dryAfterMs = 0;
    std::function<qint64()> clock;
    qint64 lastReadMs = -1; // on clock; -1 before the first read
};

// Tells a late sound from a dead one by the output's processed time, sampled on this thread
// every checkMs. The output has failed once it has made no progress for graceMs; time in which
// this thread itself was held up (a sample later than lateMs after the one before) is not held
// against the output, which could not be fed meanwhile.
class ProgressWatch
{
public:
    static constexpr int checkMs = 100;
    static constexpr int lateMs = 3 * checkMs;

    explicit ProgressWatch(qint64 graceMs = playback::graceMs) : grace(graceMs) {}
    // The sound starts: now in ms on any monotonic clock.
    void start(qint64 nowMs, qint64 processedUSecs);
    // One sample; true when the output has made no progress for the grace.
    bool stalled(qint64 nowMs, qint64 processedUSecs);
    // ms without progress counted so far.
    qint64 quietMs() const { return quiet; }

private:
    qint64 grace;
    qint64 lastSampleMs = 0;
    qint64 lastProcessed = -1;
    qint64 quiet = 0;
};

} // namespace playback

#endif
