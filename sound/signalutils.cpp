// Signal synthesis and random utilities.
#include "sound/signalutils.h"

#include <QMessageBox>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
// Brings a draw to the range 0 to 1 where RAND_MAX is 2147483647, as with glibc.
constexpr double kRandMax = 2147483647.0;

void warn(const char *text)
{
    QMessageBox::warning(nullptr, "Warning", text, QMessageBox::Ok);
}

// The per-thread qrand generator is the one these utilities share with their callers.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void seedFromClock() { qsrand(uint(std::time(nullptr))); }
int draw() { return qrand(); }
QT_WARNING_POP

// floor(duration * sampleRate) as a count; 0 when not positive or beyond an int.
int sampleCount(double sampleRate, double duration)
{
    const double n = std::floor(duration * sampleRate);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(n >= 1.0))
        return 0;
    // Compared as a double before the cast, since converting a value beyond int is undefined. For
    // scale, 44100 samples/s for 0.5 s gives 22050 and passes.
    if (n > double(INT32_MAX)) {
        qWarning("Signal of %g samples is too long for one vector; check the duration and sampling rate", n);
        return 0;
    }
    return int(n);
}

// min + a draw in [0, max - min], the span taken in 64 bits so that it cannot overflow.
int drawInRange(int min, int max)
{
    // Needs max >= min, which both callers ensure; max one below min would make the span 0 and the
    // remainder a division by zero. For -5 to 5 the span is 11, so a draw of 23 leaves 1 and
    // returns -4.
    const int64_t span = int64_t(max) - int64_t(min) + 1;
    return int(int64_t(min) + int64_t(draw()) % span);
}

// Raised-cosine weight, 0 at i = 0 and 0.5 halfway. With 4 points it runs 0, 0.146, 0.5, 0.854;
// the full 1 belongs to the first sample after the ramp.
double cosWeight(int i, int nPoints) { return 0.5 * (1.0 - std::cos((double(i) / nPoints) * kPi)); }

// Multiplies the first and last nPoints samples by weight(i) applyCount times, staying inside the vector.
template <typename Weight>
void ramp(QVector<double> &signal, int nPoints, Weight weight, int applyCount)
{
    const int n = signal.size();
    // Only warns; the work goes on. The product is taken in 64 bits because doubling a large
    // nPoints could overflow an int.
    if (int64_t(n) < 2 * int64_t(nPoints))
        warn("Vector size must be at least twice of nPoints");
    if (nPoints < 1)
        return;
    // data() detaches the vector from any copy sharing its storage, so the by-value overloads
    // leave the caller's signal as it was.
    double *s = signal.data();
    // Clips to the vector when nPoints is longer. With 6 samples and 4 points the two ramps
    // overlap, and samples 2 and 3 are scaled from both sides.
    const int last = std::min(nPoints, n);
    for (int i = 0; i < last; ++i) {
        const double w = weight(i);
        for (int k = 0; k < applyCount; ++k) {
            s[i] *= w;
            s[n - 1 - i] *= w;
        }
    }
}

void applyCos(QVector<double> &s, int nPoints)
{
    ramp(s, nPoints, [nPoints](int i) { return cosWeight(i, nPoints); }, 1);
}

void applyCos2(QVector<double> &s, int nPoints)
{
    // Applying the weight twice squares it: the halfway sample is scaled by 0.25 instead of 0.5.
    ramp(s, nPoints, [nPoints](int i) { return cosWeight(i, nPoints); }, 2);
}

void applyLinear(QVector<double> &s, int nPoints)
{
    // With 4 points the weights are 0, 0.25, 0.5 and 0.75.
    ramp(s, nPoints, [nPoints](int i) { return double(i) / nPoints; }, 1);
}

} // namespace

QVector<double> whiteNoise(int nValues)
{
    // Reseeds even when nothing is asked for, which restarts the generator for this thread's later
    // draws too.
    seedFromClock();
    QVector<double> out;
    if (nValues < 1)
        return out;
    out.reserve(nValues);
    for (int i = 0; i < nValues; ++i)
        out.append(draw() / kRandMax);
    return out;
}

QVector<double> sine(double sampleRate, double duration, double frequency, double amplitude, double phase)
{
    const int n = sampleCount(sampleRate, duration);
    QVector<double> out(n);
    const double phaseRad = phase * kDegToRad;
    // At a quarter of the sampling rate, amplitude 1 and phase 0, the samples run 0, 1, 0, -1. A
    // zero rate gives n = 0, so the division is never reached.
    for (int i = 0; i < n; ++i)
        out[i] = amplitude * std::sin(double(i) * (frequency * twoPi) / sampleRate + phaseRad);
    return out;
}

QVector<double> sam(double sampleRate, double duration, double carrierFrequency, double modulationFrequency,
                    double modulationDepth, double amplitude, double carrierPhase, double modulationPhase,
                    bool normalize)
{
    const int n = sampleCount(sampleRate, duration);
    QVector<double> out(n);
    const double cPhase = carrierPhase * kDegToRad;
    const double mPhase = modulationPhase * kDegToRad;
    // The envelope peaks at amplitude * (1 + depth). At depth 1 that is twice the amplitude, and a
    // factor of 0.5 brings the peak back to it.
    const double norm = 1.0 / (modulationDepth + 1.0);
    for (int i = 0; i < n; ++i) {
        const double c = std::sin(carrierFrequency * twoPi * double(i) / sampleRate + cPhase);
        // A cosine, so modulation phase 0 starts at the loudest point of the envelope.
        const double m = std::cos(double(i) * (modulationFrequency * twoPi) / sampleRate + mPhase);
        double v = c * ((m * modulationDepth + 1.0) * amplitude);
        if (normalize)
            v *= norm;
        out[i] = v;
    }
    return out;
}

QVector<double> cosRamp(QVector<double> signal, int nPoints)
{
    applyCos(signal, nPoints);
    return signal;
}

void cosRamp(QVector<double> *signal, int nPoints) { applyCos(*signal, nPoints); }

QVector<double> cos2Ramp(QVector<double> signal, int nPoints)
{
    applyCos2(signal, nPoints);
    return signal;
}

void cos2Ramp(QVector<double> *signal, int nPoints) { applyCos2(*signal, nPoints); }

QVector<double> linearRamp(QVector<double> signal, int nPoints)
{
    applyLinear(signal, nPoints);
    return signal;
}

void linearRamp(QVector<double> *signal, int nPoints) { applyLinear(*signal, nPoints); }

// Draws from the generator as it stands, without reseeding, unlike randomIntegers(). Reversed
// bounds return min here, whereas there they collapse to max.
int randomInteger(int min, int max)
{
    if (max < min) {
        warn("min cannot be larger than max");
        return min;
    }
    return drawInRange(min, max);
}

QVector<int> randomIntegers(int nIntegers, int min, int max)
{
    if (min > max) {
        warn("min cannot be larger than max; force min = max");
        min = max;
    }
    seedFromClock();
    QVector<int> out;
    if (nIntegers < 1)
        return out;
    out.reserve(nIntegers);
    for (int i = 0; i < nIntegers; ++i)
        out.append(drawInRange(min, max));
    return out;
}

double rms(QVector<int> signal)
{
    // Each square fits 64 bits; the sum is kept wider so that many large values cannot overflow it.
    __extension__ typedef __int128 Wide;
    Wide sum = 0;
    for (int v : signal)
        sum += int64_t(v) * int64_t(v);
    // For 3 and 4 this is sqrt(25 / 2), about 3.54. An empty signal divides 0.0 by 0 and gives
    // NaN.
    return std::sqrt(double(sum) / signal.size());
}

double rms(QVector<double> signal)
{
    double sum = 0.0;
    for (double v : signal)
        sum += v * v;
    return std::sqrt(sum / signal.size());
}
