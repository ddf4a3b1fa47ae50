// Main window, session preparation: Practice and Experiment, the target file, the trial order.
#include "app/mainwindow.h"
#include "app/filedialogs.h"
#include "app/plainbox.h"
#include "app/resultswriter.h"
#include "app/trialorder.h"
#include "display/elidedlabel.h"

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
    withdrawResultsNote(); // the last session's, which would cover this target's line
    data.records.clear();
    randomSequence.clear();
    wavFileFullPath.clear();
    trialIndex = 0;
    fileIndex = 0;
    nFiles = 0;
    data.sesTypeIndex = comboBoxSesType->currentIndex();
    data.frequencyCurrent = data.frequencyStart;

    getParameters();
    // Before the dialog: a subject code that cannot name the results is no reason to pick a file.
    if (!acceptSubjectCode())
        return;
    selectWavFile();
    if (nFiles == 0)
        return;

    // A refused target ends the preparation as if no file had been chosen. Plain text: a file
    // name must not be read as markup.
    const auto refuse = [this](const QString &text) {
        data.records.clear();
        randomSequence.clear();
        nFiles = 0;
        askPlain(this, QMessageBox::Warning, "Warning", text, QMessageBox::Ok);
    };

    for (const Record &record : qAsConst(data.records)) {
        QString why;
        if (!fitsResultsLine(record.name, &why)) {
            const QString path = legibleText(QDir::toNativeSeparators(record.path + "/" + record.name));
            const QString reason =
                "the file name " + why + "; the name is written on every line of the results file, so rename the file";
            labelTargetStatus->setLine("Target refused: " + path + ": " + reason);
            refuse(QString("The target file %1 cannot be used:\n%2").arg(path, reason));
            return;
        }
    }

    genRandomSequence();
    if (!genWav()) {
        refuse("The target file cannot be used:\n" + targetError); // the reason names the file and what to do
        return;
    }
    displayWav();
    genFFT();
    displayFFT();
    resetTrend();

    lineEditWavFilePath->setText(data.wavFilePath);
    lineEditWavFileName->setText(data.records[fileIndex].name);
    lineEditFrequencyMatched->setText("not started yet");
    noteExistingResults();
}

bool MainWindow::acceptSubjectCode()
{
    const QString code = lineEditSubCode->text();
    const QString why = misleadingCharacter(code);
    if (why.isEmpty())
        return true;
    const QString reason = "it " + why + ", and the subject code becomes part of the results file's name; "
                                         "change the subject code";
    showResultsNote("Subject code refused: " + reason + ".");
    nameNote = resultsNote; // withdrawn as the subject code's own note once the code is changed
    askPlain(this, QMessageBox::Warning, "Warning",
             QString("The subject code %1 cannot be used:\n%2").arg(legibleText(code), reason), QMessageBox::Ok);
    return false;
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
        data.wavDialogPath = desktopFolder();
        keepNoDialogHistory();
        const QString chosen = QFileDialog::getOpenFileName(this, "Select a target sound file", data.wavDialogPath,
                                                            "Sound files (*.wav)", nullptr, fileDialogOptions);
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
