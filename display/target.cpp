// Main window, target sound and spectrum: loading the target into one channel, its amplitude spectrum.
#include "mainwindow.h"

#include "display/targetsound.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Smallest power of two not less than n.
qint64 nextPowerOfTwo(qint64 n)
{
    qint64 p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

bool MainWindow::genWav()
{
    // Everything is computed into locals and committed only once the target is accepted,
    // so a refusal leaves the displays, buffers and fields as they were.
    auto refuse = [this](const QString &reason) {
        targetError = reason;
        labelTargetStatus->setText("Target refused: " + reason);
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
    wavFile.maxDuration = maxTargetDuration(data.sampleRate);
    const bool loaded = wavFile.LoadWav(fullPath.toUtf8().toStdString());
    TargetSound target = toTargetSound(wavFile, loaded, data.sampleRate);
    labelTargetStatus->setText(describeTarget(target, record.name));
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

    wav.swap(target.samples);
    wavTime.resize(data.nPointsToPlot);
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
    // odd ones as imaginary parts, in place: FFTW plans that in a fraction of a millisecond, where
    // its real-input planner takes several at 2^14 points and tens at 2^22 (most of a first
    // session's preparation), and it runs about as fast.
    fftw_complex *z = fftw_alloc_complex(size_t(half));
    // Planned before the input is filled: planning may scribble over the array.
    fftw_plan plan = z ? fftw_plan_dft_1d(half, z, z, FFTW_FORWARD, FFTW_ESTIMATE) : nullptr;
    if (!plan) {
        qWarning() << "FFTW could not set up a transform of" << n << "points; the spectrum is left as it was";
        fftw_free(z);
        return;
    }

    double *in = reinterpret_cast<double *>(z);
    const int copied = int(std::min<qint64>(wav.size(), n));
    std::memcpy(in, wav.constData(), size_t(copied) * sizeof(double));
    std::fill(in + copied, in + n, 0.0);
    fftw_execute(plan);

    frequencyResolution = 1.0 / (double(n) / data.sampleRate);
    if (data.nSamples < 2) {
        qWarning() << "No spectrum amplitudes for a target of" << data.nSamples << "samples";
    } else {
        // Sized by genWav; only grown here, so nothing past bin nFFT / 2 - 1 is touched.
        if (fftFrequencies.size() < half)
            fftFrequencies.resize(half);
        if (fftAmplitudes.size() < half)
            fftAmplitudes.resize(half);
        double *frequencies = fftFrequencies.data();
        double *amplitudes = fftAmplitudes.data();
        // Divided by the real samples, not the padded length: an on-bin sinusoid of amplitude A peaks at A.
        const double h = double(data.nSamples / 2);
        // X_k = E_k + W^k O_k with W = exp(-2 pi i / n), the transforms of the even and odd samples
        // E_k = (Z_k + conj Z_(n/2-k)) / 2 and O_k = (Z_k - conj Z_(n/2-k)) / 2i, Z_(n/2) being Z_0.
        // W^k is exact at every 32nd k and rotated by W in between (error below 1e-14).
        const double step = 2.0 * M_PI / double(n);
        const double stepRe = std::cos(step);
        const double stepIm = -std::sin(step);
        double wRe = 1.0;
        double wIm = 0.0;
        for (int k = 0; k < half; ++k) {
            if ((k & 31) == 0) {
                wRe = std::cos(step * k);
                wIm = -std::sin(step * k);
            }
            const int j = k == 0 ? 0 : half - k;
            const double aRe = z[k][0], aIm = z[k][1];
            const double bRe = z[j][0], bIm = -z[j][1]; // conj Z_(n/2-k)
            const double eRe = 0.5 * (aRe + bRe), eIm = 0.5 * (aIm + bIm);
            const double oRe = 0.5 * (aIm - bIm), oIm = -0.5 * (aRe - bRe);
            const double re = eRe + (wRe * oRe - wIm * oIm);
            const double im = k == 0 ? 0.0 : eIm + (wRe * oIm + wIm * oRe); // bin 0 is real
            frequencies[k] = frequencyResolution * k;
            amplitudes[k] = std::sqrt(re * re + im * im) / h;
            const double nextRe = wRe * stepRe - wIm * stepIm;
            wIm = wRe * stepIm + wIm * stepRe;
            wRe = nextRe;
        }
    }

    fftw_destroy_plan(plan);
    fftw_free(z);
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
