#ifndef TONWICK_TEST_PLAINDFT_H
#define TONWICK_TEST_PLAINDFT_H

// The spectrum's amplitudes the slow way, to compare a transform with.
#include <QVector>
#include <QtGlobal>

#include "sound/signalutils.h"

#include <cmath>
#include <complex>

// Amplitude of bin k of x zero-padded to m points, by the plain DFT sum:
// |sum x_n e^(-2 pi i k n / m)| / (x.size() / 2, integer halving).
inline double plainDftAmplitude(const QVector<double> &x, qint64 m, qint64 k)
{
    std::complex<double> sum = 0;
    for (qint64 n = 0; n < x.size(); ++n) {
        const double angle = -twoPi * double((k * n) % m) / double(m);
        sum += x[int(n)] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return std::abs(sum) / double(x.size() / 2);
}

#endif
