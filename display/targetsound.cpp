// The target sound: one channel at the session rate, made from a loaded WAV file.
#include "display/targetsound.h"

#include "sound/cwav.h"

#include <soxr.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QStringList>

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

// Names of the formats a WAV file other than linear PCM is most often found in.
const char *formatName(quint16 code)
{
    switch (code) {
    case 0x0002: return "MS ADPCM";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MPEG Layer III (MP3)";
    case 0x00FF:
    case 0x1610: return "AAC";
    case 0x0161:
    case 0x0162: return "Windows Media Audio";
    case 0x674F:
    case 0x6750:
    case 0x6751:
    case 0x676F:
    case 0x6770:
    case 0x6771: return "Ogg Vorbis";
    case 0xF1AC: return "FLAC";
    default: return nullptr;
    }
}

// A format code as it is usually written: small ones in decimal, the rest in hexadecimal.
QString codeText(quint16 code) { return code < 0x100 ? QString::number(code) : QString("0x%1").arg(code, 4, 16, QChar('0')); }

// What samples of format code (a plain or a sub-format code) and width bits are, in a few words.
QString samplesOf(quint16 code, int bits)
{
    switch (code) {
    case 1: return QString("%1-bit integer PCM").arg(bits);
    case 3: return QString("%1-bit floating-point samples").arg(bits);
    case 6: return "A-law samples";
    case 7: return "mu-law samples";
    default: break;
    }
    if (const char *name = formatName(code))
        return QString("sound compressed as %1").arg(name);
    return "sound in a format other than linear PCM";
}

// The sub-format GUID as it is usually written, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
QString guidText(const unsigned char *g)
{
    QString text = "{";
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += QString("%1").arg(g[order[i]], 2, 16, QChar('0'));
    }
    return text + "}";
}

// The format the "fmt " chunk names, as a sentence: "This file holds ...".
QString heldFormat(const WavFound &found)
{
    const int bits = found.bitsPerSample;
    if (found.formatCode == 0xFFFE) {
        if (!found.haveSubFormat)
            return QString("This file holds WAVE_FORMAT_EXTENSIBLE without its sub-format (its \"fmt \" chunk holds "
                           "%1 bytes).").arg(found.fmtSize);
        // The standard sub-formats are a format code followed by a fixed tail.
        static const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        const unsigned char *g = found.subFormat;
        if (g[2] == 0 && g[3] == 0 && std::memcmp(g + 4, tail, sizeof tail) == 0) {
            const quint16 sub = quint16(g[0] | (g[1] << 8));
            return QString("This file holds WAVE_FORMAT_EXTENSIBLE with %1 (sub-format %2).")
                .arg(samplesOf(sub, bits), codeText(sub));
        }
        return QString("This file holds WAVE_FORMAT_EXTENSIBLE with the sub-format %1.").arg(guidText(g));
    }
    if (found.formatCode == 0)
        return "This file's format code is 0, which names no format.";
    return QString("This file holds %1 (format code %2).").arg(samplesOf(found.formatCode, bits), codeText(found.formatCode));
}

QString channelsText(int channels) { return QString("%1 %2").arg(channels).arg(channels == 1 ? "channel" : "channels"); }
QString bytesText(qint64 bytes) { return QString("%1 %2").arg(bytes).arg(bytes == 1 ? "byte" : "bytes"); }

// What kind of thing a name that is no regular file is.
QString kindOf(quint32 mode)
{
    if (S_ISDIR(mode))
        return "This is a folder.";
    if (S_ISFIFO(mode))
        return "This is a named pipe (FIFO).";
    if (S_ISCHR(mode))
        return "This is a character device.";
    if (S_ISBLK(mode))
        return "This is a block device.";
    if (S_ISSOCK(mode))
        return "This is a socket.";
    return "This is no regular file.";
}

// What the file is, judged by its first bytes, when it is no RIFF WAVE file.
QString notWave(const WavFound &found)
{
    if (found.fileBytes < 12)
        return QString("This file holds only %1, too few for a WAV header.").arg(bytesText(found.fileBytes));
    const QByteArray start(reinterpret_cast<const char *>(found.start), 12);
    if (start.startsWith("OggS"))
        return "This is an Ogg file (it starts with \"OggS\").";
    if (start.startsWith("fLaC"))
        return "This is a FLAC file (it starts with \"fLaC\").";
    if (start.startsWith("ID3") || (quint8(start[0]) == 0xFF && (quint8(start[1]) & 0xE0) == 0xE0))
        return "This is an MP3 file.";
    if (start.startsWith("FORM") && (start.mid(8, 4) == "AIFF" || start.mid(8, 4) == "AIFC"))
        return "This is an AIFF file.";
    if (start.startsWith("RF64"))
        return "This is an RF64 file, the form of WAV for files over 4 GB.";
    if (start.startsWith("RIFF"))
        return QString("This is a RIFF file of type \"%1\", not \"WAVE\".").arg(QString::fromLatin1(start.mid(8, 4)));
    const QByteArray first = start.left(4);
    const bool printable = std::all_of(first.begin(), first.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return QString("This file starts with %1, where a WAV file starts with \"RIFF\".")
        .arg(printable ? "\"" + QString::fromLatin1(first) + "\"" : "the bytes " + QString::fromLatin1(first.toHex(' ')));
}

// held and limit (s) with six significant digits, or as many more as it takes to tell them apart:
// a file one sample over 120 s holds "120.00002 s", not "120 s".
QStringList differingFigures(double held, double limit)
{
    QStringList figures;
    for (int digits = 6; digits <= 17; ++digits) {
        figures = QStringList{QString::number(held, 'g', digits), QString::number(limit, 'g', digits)};
        if (figures[0] != figures[1])
            break;
    }
    return figures;
}

// What the file holds and what the experimenter can do about the reader's refusal.
QString adviceFor(const CWav &wav)
{
    const WavFound &found = wav.found;
    const QString convert = "Convert it to %1-bit PCM, for example with sox or Audacity.";
    const QString damaged = "The file is damaged: write it again, or choose another one.";
    switch (wav.refusal) {
    case WavRefusal::CannotOpen:
        return QString("The system says: %1. Check that the file still exists and that you may read it.")
            .arg(QString::fromLocal8Bit(std::strerror(found.openError)));
    case WavRefusal::NotRegularFile:
        return kindOf(found.fileMode) + " Choose a WAV file.";
    case WavRefusal::Empty:
        return "This file is empty (0 bytes); choose another one.";
    case WavRefusal::NotWave:
        return notWave(found) + " Convert it to 16-bit PCM WAV, for example with sox or Audacity.";
    case WavRefusal::NoFmt:
        return "This file holds no \"fmt \" chunk, so how its samples are stored is unknown. " + damaged;
    case WavRefusal::FmtTooShort:
        return QString("This file's \"fmt \" chunk holds %1. ").arg(bytesText(found.fmtSize)) + damaged;
    case WavRefusal::FmtCut:
        return QString("This file of %1 ends inside its \"fmt \" chunk: it was cut short. "
                       "Copy it again, or choose another one.").arg(bytesText(found.fileBytes));
    case WavRefusal::NoData:
        return QString("This file holds a \"fmt \" chunk (%1, %2 Hz) but no \"data\" chunk with samples. ")
                   .arg(channelsText(found.numChannels)).arg(found.sampleRate) + damaged;
    case WavRefusal::NotPcm:
        return heldFormat(found) + " " + convert.arg(found.formatCode == 3 ? 24 : 16);
    case WavRefusal::UnsupportedWidth:
        if (found.bitsPerSample == 0)
            return "Its header states 0 bits per sample. " + damaged;
        return QString("This file holds %1-bit integer PCM. ").arg(found.bitsPerSample)
               + convert.arg(found.bitsPerSample > 24 ? 24 : 16);
    case WavRefusal::NoWholeFrame:
        return QString("This file holds %1 of samples, less than one frame (%2 of %3 bits): it holds no sound; "
                       "choose another one.")
            .arg(bytesText(found.dataPresent))
            .arg(channelsText(found.numChannels))
            .arg(found.bitsPerSample);
    case WavRefusal::RateTooHigh:
        return QString("This file holds %1 at %2 Hz. Resample it to 44100 Hz or 48000 Hz, for example with sox or "
                       "Audacity.").arg(channelsText(found.numChannels)).arg(found.sampleRate);
    case WavRefusal::TooLong: {
        const double seconds = double(found.dataPresent) / (found.numChannels * (found.bitsPerSample / 8))
                               / found.sampleRate;
        const QStringList figures = differingFigures(seconds, wav.maxDuration);
        const QString held = QString("This file holds %1 s of %2 at %3 Hz. ")
                                 .arg(figures[0])
                                 .arg(channelsText(found.numChannels))
                                 .arg(found.sampleRate);
        if (found.numChannels > 1)
            return held + QString("Keep only its first channel, the one played, and cut it to at most %1 s, for "
                                  "example with sox or Audacity.").arg(figures[1]);
        return held + QString("Cut it to at most %1 s, for example with sox or Audacity.").arg(figures[1]);
    }
    case WavRefusal::RateZero:
    case WavRefusal::NoChannels:
        return damaged;
    case WavRefusal::None:
        break;
    }
    return "Choose another file.";
}

// One line of the reader's complaint (the path as given) and the advice; TAB, CR and LF in a path
// shown as \t, \r and \n.
QString readerRefusal(const CWav &wav)
{
    QString line = QString::fromStdString(wav.errorMessage) + ". " + adviceFor(wav);
    return line.replace('\t', "\\t").replace('\r', "\\r").replace('\n', "\\n");
}

TargetSound refused(TargetSound target, const QString &reason)
{
    target.samples.clear();
    target.error = reason;
    return target;
}

static_assert(CWav::maxLimitedRate == maxTargetRate, "the reader's rate cap is the target's highest rate");

bool usableRate(double rate) { return rate >= minTargetRate && rate <= maxTargetRate; }

// The target from wav after a LoadWav of path that returned loaded, at sessionRate (Hz). Every
// refusal reads as the reader's do: what is wrong, the path, what to do.
TargetSound toTargetSound(const CWav &wav, bool loaded, const QString &path, double sessionRate)
{
    TargetSound target;
    target.sessionRate = sessionRate;
    if (!loaded)
        return refused(target, readerRefusal(wav));

    // Under the target's limit the reader refused 0 channels, 0 Hz and rates above the highest.
    const quint32 channels = wav.header.numChannels;
    const quint32 fileRate = wav.header.sampleRate;
    target.channels = int(channels);
    target.fileRate = fileRate;
    target.bits = wav.header.bitsPerSample;
    if (fileRate < minTargetRate)
        return refused(target, QString("Sampling rate too low: %1 Hz, at least %2 Hz: %3. This file holds %4 at %1 Hz. "
                                       "Resample it to 44100 Hz, for example with sox or Audacity.")
                                   .arg(fileRate)
                                   .arg(minTargetRate, 0, 'f', 0)
                                   .arg(path, channelsText(int(channels))));
    const qint64 frames = qint64(wav.numSamples / channels);
    const qint64 frameBytes = qint64(channels) * (wav.header.bitsPerSample / 8);
    target.frames = frames;
    target.declaredFrames = frameBytes > 0 ? qint64(wav.declaredDataLength) / frameBytes : frames;
    // Never true after an accepted load, which converts every sample it read; guards the reads below.
    const qint64 needed = frames * qint64(channels);
    if (qint64(wav.samples.size()) < needed || (needed > 0 && wav.sampleData == nullptr))
        return refused(target, QString("Fewer samples converted than read: %1 of %2: %3. Choose the file again.")
                                   .arg(qulonglong(wav.samples.size()))
                                   .arg(needed)
                                   .arg(path));
    if (frames < 2)
        return refused(target, QString("Too short for a target: %1 sample frame(s), at least 2: %2. "
                                       "Choose a longer sound.")
                                   .arg(frames)
                                   .arg(path));
    const bool resample = double(fileRate) != sessionRate;
    const qint64 n = resample ? resampledLength(frames, fileRate, sessionRate) : frames;
    if (n < 2 || n > maxTargetSamples)
        return refused(target, QString("At the session's %1 Hz it gives %2 samples, where a target needs 2 to %3: %4. "
                                       "Choose a sound of another length.")
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(n)
                                   .arg(maxTargetSamples)
                                   .arg(path));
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

    // Fed in blocks: the resampler keeps a copy of what it is given, so the whole input at once
    // would be held twice. Channel 1 of a file of several is gathered one block at a time.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    const soxr_t resampler = soxr_create(fileRate, sessionRate, 1, &error, &io, &quality, nullptr);
    constexpr qint64 blockFrames = 1 << 16;
    std::vector<double> block(channels > 1 ? size_t(std::min(frames, blockFrames)) : 0);
    qint64 fed = 0;
    size_t done = 0;
    while (!error && done < size_t(n)) {
        const qint64 take = std::min(blockFrames, frames - fed);
        const double *in = take > 0 ? source + fed * channels : nullptr; // none left: flush
        if (take > 0 && channels > 1) {
            for (qint64 i = 0; i < take; ++i)
                block[size_t(i)] = in[i * channels];
            in = block.data();
        }
        size_t used = 0;
        size_t made = 0;
        error = soxr_process(resampler, in, size_t(take), &used, out + done, size_t(n) - done, &made);
        fed += qint64(used);
        done += made;
        if (take == 0 && made == 0)
            break;
    }
    soxr_delete(resampler);
    if (error)
        return refused(target, QString("Resampling from %1 Hz to %2 Hz failed (%3): %4. "
                                       "Resample it to %2 Hz, for example with sox, and choose it again.")
                                   .arg(fileRate)
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(QString::fromUtf8(error), path));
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
        return refused(target, QString("The session's sampling rate of %1 Hz is outside %2 to %3 Hz; nothing was read "
                                       "of %4. Set a sampling rate from %2 to %3 Hz in the main window.")
                                   .arg(sessionRate, 0, 'g', 6)
                                   .arg(minTargetRate, 0, 'f', 0)
                                   .arg(maxTargetRate, 0, 'f', 0)
                                   .arg(QString::fromStdString(path)));
    }
    wav.maxDuration = maxTargetDuration(sessionRate);
    const bool loaded = wav.LoadWav(path);
    return toTargetSound(wav, loaded, QString::fromStdString(path), sessionRate);
}

QString describeTarget(const TargetSound &target, const QString &fileName)
{
    if (!target.error.isEmpty())
        return "Target refused: " + target.error;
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
