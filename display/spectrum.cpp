// Amplitude spectrum of a real signal by FFTW's real-input transform, planned once per length.
#include "display/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// One length's plan, transformed in place: n real samples in, bins 0 to n / 2 out over the same
// memory, so a long target costs one buffer of its transform length instead of two.
struct Spectrum::Transform
{
    explicit Transform(qint64 length);
    ~Transform();
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;

    const qint64 n;
    double *buffer = nullptr; // 2 (n / 2 + 1) doubles: the samples, then the bins
    fftw_plan plan = nullptr; // null when FFTW could not plan
};

Spectrum::Transform::Transform(qint64 length) : n(length)
{
    buffer = fftw_alloc_real(size_t(2 * (n / 2 + 1)));
    // Estimated, not measured: measuring runs candidate plans on the buffer while the session is
    // prepared, holding the one user-interface thread far longer than the transform itself, and
    // the longer the target the longer. The estimated plan is made once per length and kept.
    if (buffer)
        plan = fftw_plan_dft_r2c_1d(int(n), buffer, reinterpret_cast<fftw_complex *>(buffer), FFTW_ESTIMATE);
}

Spectrum::Transform::~Transform()
{
    if (plan)
        fftw_destroy_plan(plan);
    fftw_free(buffer);
}

Spectrum::Spectrum() = default;
Spectrum::~Spectrum() = default;

qint64 Spectrum::lengthFor(qint64 count)
{
    qint64 n = 1;
    while (n < count)
        n <<= 1;
    return n;
}

double Spectrum::binSpacing(qint64 n, double sampleRate)
{
    return 1.0 / (double(n) / sampleRate);
}

bool Spectrum::analyse(const QVector<double> &samples, qint64 n, double sampleRate, QVector<double> &frequencies,
                       QVector<double> &amplitudes)
{
    const int count = samples.size();
    if (n < 2 || n > maxLength || (n & (n - 1)) != 0 || count < 2 || count > n)
        return false;
    if (!transform || transform->n != n) {
        transform.reset(); // the old buffer is freed before a new one is taken
        std::unique_ptr<Transform> made(new Transform(n));
        if (!made->plan)
            return false;
        transform = std::move(made);
    }

    double *buffer = transform->buffer;
    std::memcpy(buffer, samples.constData(), size_t(count) * sizeof(double));
    std::fill(buffer + count, buffer + n, 0.0);
    fftw_execute(transform->plan);

    const int half = int(n / 2);
    frequencies.resize(half);
    amplitudes.resize(half);
    double *f = frequencies.data();
    double *a = amplitudes.data();
    const fftw_complex *bins = reinterpret_cast<const fftw_complex *>(buffer);
    const double spacing = binSpacing(n, sampleRate);
    const double h = double(count / 2);
    for (int k = 0; k < half; ++k) {
        f[k] = spacing * k;
        a[k] = std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]) / h;
    }
    return true;
}

void Spectrum::release()
{
    transform.reset();
}
