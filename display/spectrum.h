#ifndef TONWICK_SPECTRUM_H
#define TONWICK_SPECTRUM_H

#include <QVector>
#include <QtGlobal>

#include <memory>

// One-sided amplitude spectrum of a real signal, by FFTW's real-input transform (no window, no
// logarithm). The plan and its buffer are made for one transform length and kept for the next
// call of that length.
class Spectrum
{
public:
    // Longest transform: the largest power of two FFTW takes as an int length.
    static constexpr qint64 maxLength = qint64(1) << 30;

    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum &) = delete;
    Spectrum &operator=(const Spectrum &) = delete;

    // Transform length for count samples: the smallest power of two not less than count.
    static qint64 lengthFor(qint64 count);
    // Spacing of the bins in Hz: sampleRate (Hz) / n.
    static double binSpacing(qint64 n, double sampleRate);

    // Bins 0 to n / 2 - 1 of samples zero-padded to n points, X_k the unscaled forward transform:
    // frequencies[k] = k * binSpacing(n, sampleRate) in Hz, amplitudes[k] = |X_k| / (samples.size() / 2).
    // The divisor counts the real samples, not the padding, so a sinusoid of amplitude A on bin
    // k >= 1 peaks at A; a constant c gives 2 |c| at 0 Hz. Both vectors end with n / 2 entries.
    // False, both left as they were, unless n is a power of two from 2 to maxLength, samples
    // holds from 2 to n entries, and FFTW could plan the transform.
    bool analyse(const QVector<double> &samples, qint64 n, double sampleRate, QVector<double> &frequencies,
                 QVector<double> &amplitudes);

    void release(); // frees the plan and its buffer; the next analyse plans again

private:
    struct Transform;
    std::unique_ptr<Transform> transform;
};

#endif
