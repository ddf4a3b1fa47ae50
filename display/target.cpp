// Main window, target sound and spectrum: loading the target into one channel, its amplitude spectrum.
#include "app/mainwindow.h"

#include "display/elidedlabel.h"
#include "display/spectrum.h"
#include "display/targetsound.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

bool MainWindow::genWav()
{
    // Everything is computed into locals and committed only once the target is accepted,
    // so a refusal leaves the displays, buffers and fields as they were.
    auto refuse = [this](const QString &reason) {
        targetError = reason;
        labelTargetStatus->setLine("Target refused: " + reason);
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
    labelTargetStatus->setLine(describeTarget(target, record.name));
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
    nFFT = Spectrum::lengthFor(data.nSamples);
    data.nFFTPointsToPlot = int(double(nFFT) / data.sampleRate * data.maxFrequencyToPlot);
    fftFrequencies.resize(int(nFFT / 2));
    fftAmplitudes.resize(int(nFFT / 2));
    if (nFFT / 2 < data.nFFTPointsToPlot)
        data.nFFTPointsToPlot = int(nFFT / 2);
    fftPoints.resize(data.nFFTPointsToPlot);
}

void MainWindow::genFFT()
{
    // After an accepted target (2 or more samples, nFFT their power of two) only a lack of memory
    // for the transform makes this fail.
    if (!spectrum.analyse(wav, nFFT, data.sampleRate, fftFrequencies, fftAmplitudes)) {
        qWarning() << "No spectrum of" << wav.size() << "samples in" << nFFT
                   << "points: FFTW could not set up the transform; the spectrum is left as it was";
        return;
    }
    frequencyResolution = Spectrum::binSpacing(nFFT, data.sampleRate);
}

void MainWindow::releaseFFT()
{
    spectrum.release();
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
