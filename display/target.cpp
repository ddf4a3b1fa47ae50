// Main window, target sound and spectrum: loading the target into one channel, its amplitude spectrum.
#include "app/mainwindow.h"

#include "display/targetsound.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Smallest power of two not less than n.
qint64 nextPowerOfTwo(qint64 n)
{
    qint64 p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// sqrt(p2) / h into *atP and sqrt(m2) / h into *atM, both in one instruction where there is one
// (the same correctly rounded values either way).
inline void twoAmplitudes(double p2, double m2, double h, double *atP, double *atM)
{
#if defined(__SSE2__)
    const __m128d r = _mm_div_pd(_mm_sqrt_pd(_mm_set_pd(m2, p2)), _mm_set1_pd(h));
    _mm_store_sd(atP, r);
    _mm_storeh_pd(atM, r);
#else
    *atP = std::sqrt(p2) / h;
    *atM = std::sqrt(m2) / h;
#endif
}

} // namespace

bool MainWindow::genWav()
{
    // Everything is computed into locals and committed only once the target is accepted,
    // so a refusal leaves the displays, buffers and fields as they were.
    auto refuse = [this](const QString &reason) {
        targetError = reason;
        labelTargetStatus->setText("Target refused: " + reason);
        labelTargetStatus->setToolTip(labelTargetStatus->text());
        return false;
    };
    if (trialIndex < 0 || trialIndex >= randomSequence.size())
        return refuse(QString("the trial order has no trial %1; prepare the session again").arg(trialIndex + 1));
    const int newFileIndex = randomSequence[trialIndex];
    if (newFileIndex < 0 || newFileIndex >= data.records.size())
        return refuse(QString("the trial order names file %1, but the session has %2 file(s); prepare the session again")
                          .arg(newFileIndex + 1)
                          .arg(data.records.size()));
    const Record &record = data.records[newFileIndex];
    const QString fullPath = record.path + "/" + record.name;

    // A file too long to be a target is refused before its samples are read.
    TargetSound target = loadTargetSound(wavFile, fullPath.toUtf8().toStdString(), data.sampleRate);
    // Whole in the tooltip: the status bar elides a long line in the middle.
    labelTargetStatus->setText(describeTarget(target, record.name));
    labelTargetStatus->setToolTip(labelTargetStatus->text());
    if (!target.error.isEmpty()) {
        targetError = target.error;
        return false;
    }

    fileIndex = newFileIndex;
    data.wavFilePath = record.path;
    data.wavFileName = record.name;
    wavFileFullPath = fullPath;

    data.nSamples = target.samples.size();
    // The file's own length in time; the buffer itself is at the session rate.
    data.soundDuration = double(target.frames) / double(target.fileRate);
    lineEditSoundDuration->setText(QString::number(data.soundDuration * 1000, 'f', 2));

    updateNPointsToPlot();
    sizeSpectrumBuffers();

    wav.swap(target.samples); // the earlier target's buffer goes with target
    wavTime.resize(data.nPointsToPlot);
    wavTime.squeeze();
    for (int i = 0; i < data.nPointsToPlot; ++i)
        wavTime[i] = i / data.sampleRate * 1000;

    targetError.clear();
    return true;
}

void MainWindow::sizeSpectrumBuffers()
{
    nFFT = nextPowerOfTwo(data.nSamples);
    data.nFFTPointsToPlot = int(double(nFFT) / data.sampleRate * data.maxFrequencyToPlot);
    fftFrequencies.resize(int(nFFT / 2));
    fftAmplitudes.resize(int(nFFT / 2));
    if (nFFT / 2 < data.nFFTPointsToPlot)
        data.nFFTPointsToPlot = int(nFFT / 2);
    fftPoints.resize(data.nFFTPointsToPlot);
}

void MainWindow::genFFT()
{
    const qint64 n = nFFT;
    if (n < 1 || n > maxTargetSamples) {
        qWarning() << "No spectrum for a transform length of" << n << "points (1 to" << maxTargetSamples
                   << "can be taken); load a usable target first";
        return;
    }
    const int half = int(n / 2);
    if (half < 1) {
        frequencyResolution = 1.0 / (double(n) / data.sampleRate);
        return; // one point: no bins below half the rate
    }

    // The real transform as one complex transform of n / 2 points, even samples as real parts and
    // odd ones as imaginary parts, in place: FFTW plans that in a millisecond or two without
    // measuring, where its real-input planner takes several at 2^14 points and tens at 2^22.
    // Plan, array and split factors stay for the next call of the same length (8 bytes per point).
    const int quarter = half / 2;
    // Split factors W^k, W = exp(-2 pi i / n), for k up to n / 4 as products of two short tables:
    // W^(a B + b) = W^(a B) W^b, B about the root of n / 4.
    int low = 1;
    while (quarter > 0 && qint64(low) * low < quarter)
        low <<= 1;
    const int high = quarter > 0 ? (quarter + low - 1) / low : 0;
    if (!fftPlan || fftPlanLength != n) {
        releaseFFT();
        fftData = fftw_alloc_complex(size_t(half));
        // Without buffered sub-plans FFTW's estimate picks in-place plans that run as fast as a
        // measured one at 2^13 complex points, where its first choice is half as slow again.
        if (fftData)
            fftPlan = fftw_plan_dft_1d(half, fftData, fftData, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_NO_BUFFERING);
        if (fftData && !fftPlan)
            fftPlan = fftw_plan_dft_1d(half, fftData, fftData, FFTW_FORWARD, FFTW_ESTIMATE);
        if (!fftPlan) {
            qWarning() << "FFTW could not set up a transform of" << n << "points; the spectrum is left as it was";
            releaseFFT();
            return;
        }
        fftPlanLength = n;
        fftTwiddles.resize(2 * (low + high));
        double *t = fftTwiddles.data();
        const double step = 2.0 * M_PI / double(n);
        for (int b = 0; b < low; ++b) {
            t[b] = std::cos(step * b);
            t[low + b] = -std::sin(step * b);
        }
        for (int a = 0; a < high; ++a) {
            t[2 * low + a] = std::cos(step * (double(a) * low));
            t[2 * low + high + a] = -std::sin(step * (double(a) * low));
        }
    }

    double *in = reinterpret_cast<double *>(fftData);
    const int copied = int(std::min<qint64>(wav.size(), n));
    std::memcpy(in, wav.constData(), size_t(copied) * sizeof(double));
    std::fill(in + copied, in + n, 0.0);
    fftw_execute(fftPlan);

    frequencyResolution = 1.0 / (double(n) / data.sampleRate);
    if (data.nSamples < 2) {
        qWarning() << "No spectrum amplitudes for a target of" << data.nSamples << "samples";
        return;
    }
    // Sized by genWav; only grown here, so nothing past bin nFFT / 2 - 1 is touched.
    if (fftFrequencies.size() < half)
        fftFrequencies.resize(half);
    if (fftAmplitudes.size() < half)
        fftAmplitudes.resize(half);
    double *__restrict frequencies = fftFrequencies.data();
    double *__restrict amplitudes = fftAmplitudes.data();
    const double *__restrict z = in;
    const double resolution = frequencyResolution;

    // Divided by the real samples, not the padded length: an on-bin sinusoid of amplitude A peaks at A.
    const double h = double(data.nSamples / 2);
    // With Z the transform of z_m = x_2m + i x_2m+1 and j = n/2 - k: E = (Z_k + conj Z_j) / 2 and
    // O = (Z_k - conj Z_j) / 2i are the transforms of the even and odd samples, X_k = E + W^k O
    // and X_j = conj(E - W^k O). Bin 0 is real: X_0 = Re Z_0 + Im Z_0.
    const double x0 = z[0] + z[1];
    frequencies[0] = 0.0;
    amplitudes[0] = std::sqrt(x0 * x0) / h;
    const double *lowRe = fftTwiddles.constData();
    const double *lowIm = lowRe + low;
    const double *highRe = lowRe + 2 * low;
    const double *highIm = highRe + high;
    for (int a = 0; a < high; ++a) {
        const double hRe = highRe[a], hIm = highIm[a];
        const int k0 = a * low;
        const int end = std::min(low, quarter - k0);
        for (int b = a == 0 ? 1 : 0; b < end; ++b) {
            const int k = k0 + b;
            const int j = half - k;
            const double wRe = hRe * lowRe[b] - hIm * lowIm[b];
            const double wIm = hRe * lowIm[b] + hIm * lowRe[b];
            const double aRe = z[2 * k], aIm = z[2 * k + 1];
            const double bRe = z[2 * j], bIm = z[2 * j + 1];
            const double eRe = 0.5 * (aRe + bRe), eIm = 0.5 * (aIm - bIm);
            const double oRe = 0.5 * (aIm + bIm), oIm = -0.5 * (aRe - bRe);
            const double tRe = wRe * oRe - wIm * oIm;
            const double tIm = wRe * oIm + wIm * oRe;
            const double pRe = eRe + tRe, pIm = eIm + tIm;
            const double mRe = eRe - tRe, mIm = eIm - tIm;
            frequencies[k] = resolution * k;
            frequencies[j] = resolution * j;
            twoAmplitudes(pRe * pRe + pIm * pIm, mRe * mRe + mIm * mIm, h, amplitudes + k, amplitudes + j);
        }
    }
    // Bin n/4 pairs with itself: W^(n/4) = -i, so |X| = |Z|.
    if (quarter > 0) {
        const double re = z[2 * quarter], im = z[2 * quarter + 1];
        frequencies[quarter] = resolution * quarter;
        amplitudes[quarter] = std::sqrt(re * re + im * im) / h;
    }
}

void MainWindow::releaseFFT()
{
    if (fftPlan)
        fftw_destroy_plan(fftPlan);
    fftw_free(fftData);
    fftPlan = nullptr;
    fftData = nullptr;
    fftPlanLength = 0;
    fftTwiddles.clear();
}

void MainWindow::updateNPointsToPlot()
{
    // The one rule for the waveform's point count: building the window, reading the parameters,
    // loading a target and drawing it all apply it. A stretch that was shrunk to n / rate must
    // give back n points, not n - 1 from rounding (3072 / 40000 * 40000 falls just short of 3072).
    const double points = data.durationToPlot * data.sampleRate;
    data.nPointsToPlot = int(std::floor(points + 1e-9 * std::max(1.0, std::fabs(points))));
    if (data.nSamples < data.nPointsToPlot) {
        data.nPointsToPlot = data.nSamples;
        data.durationToPlot = data.nSamples / data.sampleRate;
    }
}
