#ifndef TONWICK_TEST_WAVFIXTURE_H
#define TONWICK_TEST_WAVFIXTURE_H

// WAV bytes for the tests, the benchmarks and the fuzz seeds, written independently of the
// program's own writer. The byte-level pieces take their fields in the order the file holds them.
#include <QByteArray>
#include <QString>
#include <QVector>

// Little-endian fields of 2 and 4 bytes.
QByteArray le16(quint32 v);
QByteArray le32(quint32 v);

// One chunk: tag, declared size (the body's own unless given), body, and the pad byte an odd body needs.
QByteArray chunk(const char *tag, const QByteArray &body);
QByteArray chunk(const char *tag, const QByteArray &body, quint32 declaredSize);
// "RIFF", the size of what follows, "WAVE", then the chunks.
QByteArray riff(const QByteArray &chunks);

// The 16 bytes every "fmt " chunk starts with: format tag, channels, rate (Hz), byte rate, block
// align, bits per sample.
QByteArray fmtBody(quint16 format, int channels, int rate, int bits);
// A WAVE_FORMAT_EXTENSIBLE "fmt " body: the 16 bytes, an extension of 22 bytes, every bit valid,
// the channel mask (3: front left and right) and the sub-format GUID.
QByteArray extensibleFmt(int channels, int rate, int bits, const QByteArray &subFormat, quint32 channelMask = 3);
extern const QByteArray pcmGuid;   // sub-format: linear PCM
extern const QByteArray floatGuid; // sub-format: IEEE float

// The canonical 44-byte header of a PCM file with dataLength bytes of samples.
QByteArray canonicalHeader(int channels, int rate, int bits, quint32 dataLength);
// Interleaved samples in [-1.0, 1.0] as PCM of bits (8, 16 or 24): rounded, clamped, 8-bit ones
// offset by 128.
QByteArray pcmBytes(int bits, const QVector<double> &interleaved);

// The canonical header followed by the samples, without a pad byte.
QByteArray canonicalWav(int sampleRate, int channels, int bits, const QVector<double> &interleaved);
bool writeFile(const QString &path, const QByteArray &bytes);
// The whole file; empty if it cannot be read.
QByteArray readFile(const QString &path);
// The whole file, or "<missing>" if it cannot be read: tells a file never written from an empty one.
QByteArray readBytes(const QString &path);
bool writeCanonicalWav(const QString &path, int sampleRate, int channels, int bits,
                       const QVector<double> &interleaved);
// n samples of amplitude * sin(2 pi f i / rate), starting at phase 0.
QVector<double> sineWave(int n, double frequency, double sampleRate, double amplitude = 1.0);

#endif
