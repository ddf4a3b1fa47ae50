// Main window, session preparation: Practice and Experiment, the target file, the trial order.
#include "app/mainwindow.h"
#include "app/plainbox.h"
#include "app/trialorder.h"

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

namespace {

// The results file separates its fields by TAB and its lines by CR LF; a target's name is written
// into it as it stands, so it may hold neither a TAB nor anything that reads as a line break.
bool fitsResultsLine(const QString &name)
{
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x001C: // file, group and record separators: line breaks to many line readers
        case 0x001D:
        case 0x001E:
        case 0x0085: // next line
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            return false;
        default:
            break;
        }
    }
    return true;
}

// A path in one readable line: TAB, CR and LF shown as \t, \r and \n.
QString legiblePath(const QString &path)
{
    QString shown = QDir::toNativeSeparators(path);
    shown.replace('\t', "\\t").replace('\r', "\\r").replace('\n', "\\n");
    return shown;
}

} // namespace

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
        if (!fitsResultsLine(record.name)) {
            refuse(QString("The target file %1 cannot be used:\n%2")
                       .arg(legiblePath(record.path + "/" + record.name),
                            "the file name holds a TAB or a line break, which the results file cannot hold; "
                            "rename the file"));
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
