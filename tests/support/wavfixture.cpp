#include "support/wavfixture.h"

#include <QFile>

#include <cmath>

static void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

static void put32(QByteArray &b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

QByteArray canonicalWav(int sampleRate, int channels, int bits, const QVector<double> &interleaved)
{
    const int bytesPerSample = bits / 8;
    const quint32 dataLength = quint32(interleaved.size() * bytesPerSample);
    QByteArray b;
    b.append("RIFF", 4);
    put32(b, 36 + dataLength);
    b.append("WAVEfmt ", 8);
    put32(b, 16);
    put16(b, 1);
    put16(b, quint32(channels));
    put32(b, quint32(sampleRate));
    put32(b, quint32(sampleRate * channels * bytesPerSample));
    put16(b, quint32(channels * bytesPerSample));
    put16(b, quint32(bits));
    b.append("data", 4);
    put32(b, dataLength);
    const double full = std::ldexp(1.0, bits - 1);
    for (double x : interleaved) {
        long v = std::lround(x * full);
        v = std::max(-long(full), std::min(long(full) - 1, v));
        if (bits == 8) {
            b.append(char(v + 128));
        } else {
            const quint32 u = quint32(v);
            for (int k = 0; k < bytesPerSample; ++k)
                b.append(char((u >> (8 * k)) & 0xff));
        }
    }
    return b;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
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
        s[i] = amplitude * std::sin(2.0 * M_PI * frequency * i / sampleRate);
    return s;
}
