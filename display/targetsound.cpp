// The target sound: one channel at the session rate, made from a loaded WAV file.
#include "display/targetsound.h"

#include "sound/cwav.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Length at outRate of frames samples at inRate, to the nearest sample.
qint64 resampledLength(qint64 frames, double inRate, double outRate)
{
    return qint64(std::llround(double(frames) * outRate / inRate));
}

// What the experimenter can do about the reader's refusal, in one sentence.
QString adviceFor(WavRefusal refusal)
{
    switch (refusal) {
    case WavRefusal::CannotOpen:
        return "Check that the file still exists and that you may read it.";
    case WavRefusal::NotRegularFile:
        return "Choose a WAV file, not a folder, pipe or device.";
    case WavRefusal::Empty:
    case WavRefusal::NoWholeFrame:
        return "The file holds no sound; choose another one.";
    case WavRefusal::TooLong:
        return "Cut it to a shorter stretch, for example with sox or Audacity.";
    case WavRefusal::RateTooHigh:
        return "Resample it to 44100 Hz, for example with sox or Audacity.";
    case WavRefusal::NotPcm:
    case WavRefusal::UnsupportedWidth:
        return "Convert it to 16-bit PCM, for example with sox or Audacity.";
    case WavRefusal::None:
    case WavRefusal::NotWave:
    case WavRefusal::NoFmt:
    case WavRefusal::FmtTooShort:
    case WavRefusal::FmtCut:
    case WavRefusal::NoData:
    case WavRefusal::RateZero:
    case WavRefusal::NoChannels:
        break;
    }
    return "Choose another file, or convert this one to 16-bit PCM WAV, for example with sox or Audacity.";
}

TargetSound refused(TargetSound target, const QString &reason)
{
    target.samples.clear();
    target.error = reason;
    return target;
}

static_assert(CWav::maxLimitedRate == maxTargetRate, "the reader's rate cap is the target's highest rate");
static_assert(maxTargetSeconds * maxTargetRate <= 1e8, "the reader's buffers stay within a few hundred MB");

bool usableRate(double rate) { return rate >= minTargetRate && rate <= maxTargetRate; }

// The target from wav after a LoadWav that returned loaded, at sessionRate (Hz).
TargetSound toTargetSound(const CWav &wav, bool loaded, double sessionRate)
{
    TargetSound target;
    target.sessionRate = sessionRate;
    if (!loaded) {
        if (wav.errorMessage.empty())
            return refused(target, "the WAV reader refused it without saying why");
        return refused(target, QString::fromStdString(wav.errorMessage) + ". " + adviceFor(wav.refusal));
    }

    const quint32 channels = wav.header.numChannels;
    const quint32 fileRate = wav.header.sampleRate;
    target.channels = int(channels);
    target.fileRate = fileRate;
    target.bits = wav.header.bitsPerSample;
    if (channels == 0)
        return refused(target, "its header states 0 channels");
    if (fileRate == 0)
        return refused(target, "its header states a sampling rate of 0 Hz");
    if (fileRate < minTargetRate || fileRate > maxTargetRate)
        return refused(target, QString("its sampling rate of %1 Hz is outside %2 to %3 Hz. "
                                       "Resample it to 44100 Hz, for example with sox or Audacity.")
                                   .arg(fileRate)
                                   .arg(minTargetRate, 0, 'f', 0)
                                   .arg(maxTargetRate, 0, 'f', 0));
    const qint64 frames = qint64(wav.numSamples / channels);
    const qint64 frameBytes = qint64(channels) * (wav.header.bitsPerSample / 8);
    target.frames = frames;
    target.declaredFrames = frameBytes > 0 ? qint64(wav.declaredDataLength) / frameBytes : frames;
    const qint64 needed = frames * qint64(channels);
    if (qint64(wav.samples.size()) < needed || (needed > 0 && wav.sampleData == nullptr))
        return refused(target, QString("it holds %1 samples where its header announces %2: the file is truncated")
                                   .arg(qulonglong(wav.samples.size()))
                                   .arg(needed));
    if (frames < 2)
        return refused(target, QString("it holds %1 sample frame(s); at least 2 are needed").arg(frames));
    const bool resample = double(fileRate) != sessionRate;
    const qint64 n = resample ? resampledLength(frames, fileRate, sessionRate) : frames;
    if (n < 2 || n > maxTargetSamples)
        return refused(target, QString("it would give %1 samples at %2 Hz; a target needs from 2 to %3 samples")
                                   .arg(n)
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(maxTargetSamples));
    target.resampled = resample;

    // First channel only: left of a stereo file, channel 1 of any other.
    const double *source = wav.sampleData;
    target.samples.resize(int(n));
    double *out = target.samples.data();
    if (!resample) {
        if (channels == 1) {
            std::memcpy(out, source, size_t(n) * sizeof(double));
        } else {
            for (qint64 i = 0; i < n; ++i)
                out[i] = source[i * channels];
        }
        return target;
    }

    std::vector<double> firstChannel;
    const double *in = source;
    if (channels > 1) {
        firstChannel.resize(size_t(frames));
        for (qint64 i = 0; i < frames; ++i)
            firstChannel[size_t(i)] = source[i * channels];
        in = firstChannel.data();
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot(fileRate, sessionRate, 1, in, size_t(frames), nullptr, out, size_t(n),
                                            &done, &io, &quality, nullptr);
    if (error)
        return refused(target, QString("resampling it from %1 Hz to %2 Hz failed (%3)")
                                   .arg(fileRate)
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(QString::fromUtf8(error)));
    // The resampler may stop a sample short of the rounded length; the tail stays silent.
    std::fill(out + done, out + n, 0.0);
    return target;
}

} // namespace

double maxTargetDuration(double sessionRate)
{
    // A rate that will be refused anyway gets the tightest limit, so nothing large is read for it.
    const double rate = usableRate(sessionRate) ? sessionRate : maxTargetRate;
    return std::min(maxTargetSeconds, double(maxTargetSamples) / rate);
}

TargetSound loadTargetSound(CWav &wav, const std::string &path, double sessionRate)
{
    if (!usableRate(sessionRate)) {
        TargetSound target;
        target.sessionRate = sessionRate;
        return refused(target, QString("the session's sampling rate of %1 Hz is outside %2 to %3 Hz")
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(minTargetRate, 0, 'f', 0)
                                   .arg(maxTargetRate, 0, 'f', 0));
    }
    wav.maxDuration = maxTargetDuration(sessionRate);
    const bool loaded = wav.LoadWav(path);
    return toTargetSound(wav, loaded, sessionRate);
}

QString describeTarget(const TargetSound &target, const QString &fileName)
{
    if (!target.error.isEmpty())
        return QString("%1 refused: %2").arg(fileName, target.error);
    QString line = QString("%1: %2 Hz, %3 %4, %5-bit, %6 s")
                       .arg(fileName)
                       .arg(target.fileRate)
                       .arg(target.channels)
                       .arg(target.channels == 1 ? "channel" : "channels")
                       .arg(target.bits)
                       .arg(target.fileRate ? double(target.frames) / target.fileRate : 0.0, 0, 'f', 3);
    if (target.channels > 1)
        line += QString("; channel 1 of %1 used").arg(target.channels);
    if (target.resampled)
        line += QString("; resampled to %1 Hz").arg(target.sessionRate, 0, 'g', 6);
    if (target.declaredFrames > target.frames)
        line += QString("; the file is shorter than its header says: %1 of %2 frames")
                    .arg(target.frames)
                    .arg(target.declaredFrames);
    return line;
}
