/*
 * Builds WAV files in memory from the bottom up: le16 and le32 make the fields, fmtBody, chunk and
 * riff join them into headers and chunks, and pcmBytes turns doubles into samples. canonicalWav
 * puts canonicalHeader in front of such samples, and writeCanonicalWav saves the result through
 * writeFile. Sizes and rates go into the headers as given, without checks, so a header that
 * contradicts its data can be built as well.
 */
#include "tests/support/wavfixture.h"

#include "sound/signalutils.h"

#include <QFile>

#include <algorithm>
#include <cmath>

QByteArray le16(quint32 v)
{
    QByteArray b;
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    return b;
}

QByteArray le32(quint32 v) { return le16(v & 0xffff) + le16(v >> 16); }

QByteArray chunk(const char *tag, const QByteArray &body, quint32 declaredSize)
{
    QByteArray b(tag, 4);
    b += le32(declaredSize) + body;
    // The pad follows the real body's length, not declaredSize, and is not counted in the size
    // field: a body of 3 bytes declares 3 and takes up 4.
    if (body.size() % 2)
        b.append('\0');
    return b;
}

QByteArray chunk(const char *tag, const QByteArray &body) { return chunk(tag, body, quint32(body.size())); }

QByteArray riff(const QByteArray &chunks)
{
    return QByteArray("RIFF") + le32(quint32(4 + chunks.size())) + QByteArray("WAVE") + chunks;
}

QByteArray fmtBody(quint16 format, int channels, int rate, int bits)
{
    const int align = channels * (bits / 8);
    // The byte rate as the 32-bit field holds it, also for headers that ask more than it can hold.
    return le16(format) + le16(quint32(channels)) + le32(quint32(rate)) + le32(quint32(rate) * quint32(align))
        + le16(quint32(align)) + le16(quint32(bits));
}

const QByteArray pcmGuid = QByteArray::fromHex("0100000000001000800000aa00389b71");
const QByteArray floatGuid = QByteArray::fromHex("0300000000001000800000aa00389b71");

QByteArray extensibleFmt(int channels, int rate, int bits, const QByteArray &subFormat, quint32 channelMask)
{
    return fmtBody(0xFFFE, channels, rate, bits) + le16(22) + le16(quint32(bits)) + le32(channelMask) + subFormat;
}

QByteArray canonicalHeader(int channels, int rate, int bits, quint32 dataLength)
{
    return QByteArray("RIFF") + le32(36 + dataLength) + "WAVEfmt " + le32(16) + fmtBody(1, channels, rate, bits)
        + "data" + le32(dataLength);
}

QByteArray pcmBytes(int bits, const QVector<double> &interleaved)
{
    const int width = bits / 8;
    const double full = std::ldexp(1.0, bits - 1);
    QByteArray b;
    b.reserve(interleaved.size() * width);
    for (double x : interleaved) {
        long v = std::lround(x * full);
        // Full scale is lopsided: with 16 bits, 1.0 rounds to 32768 and is clamped to 32767, while
        // -1.0 stays at -32768.
        v = std::max(-long(full), std::min(long(full) - 1, v));
        if (bits == 8) {
            b.append(char(v + 128));
        } else {
            // Conversion to unsigned wraps modulo 2^32, so the low bytes are the two's complement
            // form: -2 in 16 bits becomes FE FF.
            const quint32 u = quint32(v);
            for (int k = 0; k < width; ++k)
                b.append(char((u >> (8 * k)) & 0xff));
        }
    }
    return b;
}

QByteArray canonicalWav(int sampleRate, int channels, int bits, const QVector<double> &interleaved)
{
    const QByteArray samples = pcmBytes(bits, interleaved);
    return canonicalHeader(channels, sampleRate, bits, quint32(samples.size())) + samples;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A failed write returns -1 and a partial one a smaller count, so both compare unequal.
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeCanonicalWav(const QString &path, int sampleRate, int channels, int bits,
                       const QVector<double> &interleaved)
{
    return writeFile(path, canonicalWav(sampleRate, channels, bits, interleaved));
}

QVector<double> sineWave(int n, double frequency, double sampleRate, double amplitude)
{
    QVector<double> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = amplitude * std::sin(twoPi * frequency * i / sampleRate);
    return s;
}
