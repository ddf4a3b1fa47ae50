#ifndef TONWICK_TEST_WAVFIXTURE_H
#define TONWICK_TEST_WAVFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QVector>

// Canonical 44-byte-header PCM WAV bytes; samples interleaved, in [-1.0, 1.0], quantised to
// bits (8, 16 or 24) by rounding and clamping. Written independently of the program's own writer.
QByteArray canonicalWav(int sampleRate, int channels, int bits, const QVector<double> &interleaved);
bool writeFile(const QString &path, const QByteArray &bytes);
bool writeCanonicalWav(const QString &path, int sampleRate, int channels, int bits,
                       const QVector<double> &interleaved);
// n samples of amplitude * sin(2 pi f i / rate), starting at phase 0.
QVector<double> sineWave(int n, double frequency, double sampleRate, double amplitude = 1.0);

#endif
