// Main window, session preparation: Practice and Experiment, the target file, the trial order.
#include "mainwindow.h"
#include "trialorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include <cmath>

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
    updateNPointsToPlot();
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
    bool seeded = false;
    randomSequence = freshTrialOrder(nRepetitions, nFiles, &seeded);
    if (!seeded)
        qWarning() << "Could not read /dev/urandom; the trial order is seeded from the clock";
}
