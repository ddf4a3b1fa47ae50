// Main window, session preparation: Practice and Experiment, the target file, the trial order.
#include "mainwindow.h"
#include "trialorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include <cmath>
#include <utility>

uint32_t drawUpTo(std::mt19937 &generator, uint32_t d)
{
    int w = 0;
    while (w < 32 && (uint64_t(1) << w) <= d)
        ++w;
    const uint32_t mask = w >= 32 ? 0xffffffffu : uint32_t((uint64_t(1) << w) - 1);
    for (;;) {
        const uint32_t v = uint32_t(generator()) & mask;
        if (v <= d)
            return v;
    }
}

void shuffleTrialOrder(QVector<int> &sequence, std::mt19937 &generator)
{
    const int n = sequence.size();
    if (n < 2)
        return;
    for (int k = 0; k <= n - 2; ++k) {
        const uint32_t j = drawUpTo(generator, uint32_t(n - 1 - k));
        if (j != 0)
            std::swap(sequence[k], sequence[k + int(j)]);
    }
}

uint32_t urandomSeed(bool *ok)
{
    QFile source("/dev/urandom");
    uint32_t seed = 0;
    const bool read = source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
                      && source.read(reinterpret_cast<char *>(&seed), sizeof seed) == qint64(sizeof seed);
    if (ok)
        *ok = read;
    if (!read)
        return uint32_t(QDateTime::currentMSecsSinceEpoch());
    return seed;
}

void MainWindow::on_pushButtonPractice_clicked()
{
    nRepetitions = nRepetitionsPractice;
    comboBoxSesType->setCurrentIndex(0);
    getReadyToGo();
    pushButtonPractice->setEnabled(true);
    pushButtonExperiment->setEnabled(false);
    pushButtonGo->setEnabled(nFiles > 0);
}

void MainWindow::on_pushButtonExperiment_clicked()
{
    nRepetitions = nRepetitionsExperiment;
    comboBoxSesType->setCurrentIndex(1);
    getReadyToGo();
    pushButtonPractice->setEnabled(true);
    pushButtonExperiment->setEnabled(true);
    pushButtonGo->setEnabled(nFiles > 0);
}

void MainWindow::getReadyToGo()
{
    data.records.clear();
    randomSequence.clear();
    wavFileFullPath.clear();
    trialIndex = 0;
    fileIndex = 0;
    nFiles = 0;
    data.sesTypeIndex = comboBoxSesType->currentIndex();
    data.frequencyCurrent = data.frequencyStart;

    getParameters();
    selectWavFile();
    if (nFiles == 0)
        return;

    genRandomSequence();
    if (!genWav()) {
        // A refused target ends the preparation as if no file had been chosen.
        const QString file = data.records.isEmpty()
                                 ? QString()
                                 : data.records[0].path + "/" + data.records[0].name;
        data.records.clear();
        randomSequence.clear();
        nFiles = 0;
        QMessageBox::warning(this, "Warning",
                             QString("The target file %1 cannot be used:\n%2\n"
                                     "Choose a WAV file with linear PCM samples of 8, 16 or 24 bits.")
                                 .arg(QDir::toNativeSeparators(file), targetError));
        return;
    }
    displayWav();
    genFFT();
    displayFFT();
    resetTrend();

    lineEditWavFilePath->setText(data.wavFilePath);
    lineEditWavFileName->setText(data.records[fileIndex].name);
    lineEditFrequencyMatched->setText("not started yet");
}

void MainWindow::getParameters()
{
    readParameters(true);
}

void MainWindow::readParameters(bool deriveNSamples)
{
    data.sesTypeIndex = comboBoxSesType->currentIndex();
    data.soundTypeIndex = comboBoxSoundType->currentIndex();
    data.mainParameterIndex = comboBoxMainParameter->currentIndex();
    // The fields hold the window's own formatting; unreadable text reads as 0.
    data.sampleRate = lineEditSampleRate->text().toDouble();
    data.soundDuration = lineEditSoundDuration->text().toDouble() / 1000;
    data.silentInterval = lineEditSilentInterval->text().toDouble() / 1000;
    data.saveData = checkBoxSaveData->isChecked();
    data.wavFilePath = lineEditWavFilePath->text();
    data.wavFileName = lineEditWavFileName->text();
    data.subCode = lineEditSubCode->text();
    data.fileNumber = spinBoxFileNumber->value();
    data.outputFilePath = lineEditOutputFilePath->text();
    data.outputFileName = lineEditOutputFileName->text();
    // The duration field has two decimals of ms: re-deriving a loaded target's length from it can be off by one.
    if (deriveNSamples)
        data.nSamples = int(std::floor(data.sampleRate * data.soundDuration));
    data.nPointsToPlot = int(std::floor(data.sampleRate * data.durationToPlot));
    if (data.nSamples < data.nPointsToPlot) {
        data.nPointsToPlot = data.nSamples;
        data.durationToPlot = data.nSamples / data.sampleRate;
    }
}

void MainWindow::selectWavFile()
{
    for (;;) {
        data.wavDialogPath = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const QString chosen = QFileDialog::getOpenFileName(this, "Select a target sound file", data.wavDialogPath,
                                                            "Sound files (*.wav)");
        data.records.clear();
        if (!chosen.isEmpty()) {
            const QFileInfo info(chosen);
            data.wavFilePath = info.absolutePath();
            data.wavFileName = info.fileName();
            Record record;
            record.path = data.wavFilePath;
            record.name = data.wavFileName;
            record.frequencyMatched = 0.0;
            data.records.append(record);
        }
        if (!data.records.isEmpty())
            break;
        const QMessageBox::StandardButton answer =
            QMessageBox::question(this, "Question",
                                  "This folder contains no .wav files.\nDo you want to select another folder?",
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            break;
    }
    nFiles = data.records.size();
}

void MainWindow::genRandomSequence()
{
    randomSequence.clear();
    for (int r = 0; r < nRepetitions; ++r)
        for (int i = 0; i < nFiles; ++i)
            randomSequence.append(i);

    bool seeded = false;
    std::mt19937 generator(urandomSeed(&seeded));
    if (!seeded)
        qWarning() << "Could not read /dev/urandom; the trial order is seeded from the clock";
    shuffleTrialOrder(randomSequence, generator);
}
