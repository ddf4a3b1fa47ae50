// Playing one sound: its bytes, the silence after it, and when it has ended or failed.
#include "sound/playback.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace playback {

// Picks a device for mono float sound, turns samples into its bytes, and judges whether the output
// is still making progress. The server kind sets the lengths: bufferMs and tailMs give
// milliseconds, which msBytes turns into bytes of whole frames. SilenceTail joins sound and
// silence into one readable device, whose position decides which of the two a read returns.
// ProgressWatch needs start() first, since stalled() measures from the sample before.
QAudioFormat soundFormat(int rate)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(1);
    format.setSampleSize(32);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::Float);
    return format;
}

QAudioDeviceInfo outputDeviceFor(const QAudioFormat &format, bool *plays)
{
    // Without a sound server Qt's default is a null device, while ALSA's own default still
    // plays: any device that takes the format beats one that cannot play at all.
    const QAudioDeviceInfo fallback = QAudioDeviceInfo::defaultOutputDevice();
    auto usable = [&format](const QAudioDeviceInfo &device) {
        return !device.isNull() && device.isFormatSupported(format);
    };
    *plays = true;
    if (usable(fallback))
        return fallback;
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    const auto found = std::find_if(devices.begin(), devices.end(), usable);
    if (found != devices.end())
        return *found;
    *plays = false;
    return fallback;
}

QByteArray toFloatBytes(const QVector<double> &samples, int n)
{
    // A negative n gives an empty array, and an n past the end stops at the last sample.
    n = std::max(0, std::min(n, samples.size()));
    QByteArray bytes(frameBytes * n, '\0');
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    for (int i = 0; i < n; ++i) {
        const float value = float(samples[i]);
        quint32 bits;
        // Copying the bits avoids reading a float through an integer pointer; qToLittleEndian then
        // swaps them only on a big-endian machine.
        std::memcpy(&bits, &value, sizeof bits);
        qToLittleEndian(bits, out + frameBytes * i);
    }
    return bytes;
}

int bufferMs(ServerKind kind)
{
    switch (kind) {
    case ServerKind::PulseAudio:
        return 40;
    case ServerKind::PipeWire:
    case ServerKind::None:
    case ServerKind::Unknown:
        break;
    }
    return 80;
}

int tailMs(ServerKind kind)
{
    switch (kind) {
    case ServerKind::PulseAudio:
        return feedMs / 2;
    case ServerKind::PipeWire:
    case ServerKind::None:
    case ServerKind::Unknown:
        break;
    }
    return bufferMs(kind);
}

qint64 msBytes(int rate, int ms)
{
    // Dividing before multiplying by frameBytes keeps whole frames: 5 ms at 44100 Hz is 220
    // frames, 880 bytes, where the other order would give 882 and split a frame.
    return qint64(std::max(rate, 0)) * std::max(ms, 0) / 1000 * frameBytes;
}

qint64 tailBytes(int rate, ServerKind kind)
{
    return msBytes(rate, tailMs(kind));
}

qint64 bufferBytes(int rate, ServerKind kind)
{
    return msBytes(rate, bufferMs(kind));
}

qint64 framesToUSecs(qint64 frames, int rate)
{
    return rate > 0 ? frames * 1000000 / rate : 0;
}

bool soundHandedOver(qint64 processedUSecs, qint64 frames, int rate)
{
    return processedUSecs >= framesToUSecs(frames, rate);
}

SilenceTail::SilenceTail(QIODevice *sound, qint64 silence, qint64 starvedSilence, QObject *parent)
    : QIODevice(parent), sound(sound), silence(silence), starvedSilence(starvedSilence)
{
}

void SilenceTail::starved()
{
    if (pos() >= sound->size() || starvedSilence <= silence)
        return;
    silence = starvedSilence;
    grown = true;
}

qint64 SilenceTail::size() const
{
    return sound->size() + silence;
}

qint64 SilenceTail::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 soundBytes = sound->size();
    // What comes now may land in a stream that has run dry: it must be enough to start it again.
    if (dryAfterMs > 0 && clock) {
        const qint64 now = clock();
        // With a limit of 80 ms, a gap of 80 is still in time and 81 is not. The silence grows
        // before size() is used below, so this same read can already hand out the longer one.
        if (at < soundBytes && lastReadMs >= 0 && now - lastReadMs > dryAfterMs)
            starved();
        lastReadMs = now;
    }
    qint64 done = 0;
    if (at < soundBytes) {
        if (sound->pos() != at && !sound->seek(at))
            return -1;
        done = sound->read(data, std::min(maxSize, soundBytes - at));
        if (done < 0)
            return -1;
    }
    // A read across the end gets both parts: with 1000 bytes of sound, 960 of silence and a
    // maxSize of 4096, a read at 0 returns 1960. The next finds nothing left and returns 0.
    const qint64 zeros = std::min(maxSize - done, size() - (at + done));
    if (zeros > 0) {
        std::memset(data + done, 0, size_t(zeros));
        done += zeros;
    }
    return done;
}

void ProgressWatch::start(qint64 nowMs, qint64 processedUSecs)
{
    lastSampleMs = nowMs;
    lastProcessed = processedUSecs;
    quiet = 0;
}

bool ProgressWatch::stalled(qint64 nowMs, qint64 processedUSecs)
{
    const qint64 since = nowMs - lastSampleMs;
    lastSampleMs = nowMs;
    if (processedUSecs != lastProcessed) {
        lastProcessed = processedUSecs;
        quiet = 0;
        return false;
    }
    // A late sample means this thread was held up: only the expected interval counts.
    quiet += since > lateMs ? checkMs : since;
    // With a grace of 2000 ms and samples 100 ms apart, the twentieth in a row without progress
    // returns true; a gap of 5000 ms adds only 100.
    return quiet >= grace;
}

} // namespace playback
