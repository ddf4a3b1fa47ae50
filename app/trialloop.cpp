// Main window, trial loop: Go, the listener's requests and the end of a session.
#include "app/mainwindow.h"
#include "sound/signalutils.h"
#include "subject/subjectwindow.h"

#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

void MainWindow::on_pushButtonGo_clicked()
{
    if (!acceptSubjectCode()) // changed since the preparation
        return;
    // Before the listener's window exists: a child window created afterwards starts enabled.
    setEnabled(false);
    readParameters(false);
    startSessionLog();

    // Never reused: the finished session's window was deleted when that session ended.
    subjectWindow = new SubjectWindow(this);
    connect(subjectWindow, SIGNAL(subjectResponded(int, int)), this, SLOT(updateMainwindow(int, int)));
    connect(subjectWindow, SIGNAL(subjectWindowClosed()), this, SLOT(refreshMainWindow()));
    connect(this, SIGNAL(transferParameters(int, int, int, int)), subjectWindow,
            SLOT(receiveParameters(int, int, int, int)));
    connect(this, SIGNAL(soundPlaying(int)), subjectWindow, SLOT(updateSubjectWindow(int)));
    subjectWindow->show();
    emit transferParameters(data.frequencyMin, data.frequencyMax, data.frequencyCurrent, data.frequencyStepSize);
}

void MainWindow::updateMainwindow(int response, int frequency)
{
    nSoundsPlayed = 0;
    switch (response) {
    case 0:
        qDebug() << "Test just started";
        return;
    case 4:
        qDebug().nospace() << "response: " << response;
        sinusoidRequested = true;
        data.frequencyCurrent = frequency;
        if (!data.records.isEmpty()) // a running session always has its record
            data.records[0].frequencyMatched = double(frequency);
        genSinusoid();
        break;
    case 2:
        qDebug().nospace() << "response: " << response;
        sinusoidRequested = false;
        break;
    default:
        QMessageBox::warning(nullptr, "Warning", "Invalid response");
        return;
    }

    const bool scheduled = trialIndex < randomSequence.size();
    const int delayMs = int((data.soundDuration + data.silentInterval) * 1000.0);
    if (scheduled) {
        // A timer the window owns, not a single shot: the end of the session can take it back.
        if (!soundDelay) {
            soundDelay = new QTimer(this);
            soundDelay->setSingleShot(true);
            // Precise at any length: a coarse timer may fire 5 % off, 100 ms on a 2 s wait.
            soundDelay->setTimerType(Qt::PreciseTimer);
            connect(soundDelay, SIGNAL(timeout()), this, SLOT(playOneSound()));
        }
        soundDelay->start(delayMs);
    }
    sessionRecord.requested(response, frequency, delayMs); // on disk within the delay, before the sound
    if (response == 4)
        updateTrend();

    // The request is accepted. The device and the server are made sure of while the delay runs,
    // so that a failure is told before the sound is due and the sound starts on time.
    if (scheduled)
        checkSoundPathEarly();
}

void MainWindow::genSinusoid()
{
    const int n = std::max(data.nSamples, 0);
    sinusoid.fill(0.0, n);
    const double omega = double(data.frequencyCurrent) * twoPi; // rad/s
    for (int i = 0; i < n; ++i)
        sinusoid[i] = std::sin(i * omega / data.sampleRate);
}

void MainWindow::endSessionSound()
{
    const bool due = soundDelay && soundDelay->isActive();
    const bool playing = audioOutput != nullptr;
    if (soundDelay)
        soundDelay->stop();
    if (playing)
        releasePlayback();
    // The request ends as every request does, with one unlock.
    if (due || playing)
        emit soundPlaying(-1);
}

void MainWindow::refreshMainWindow()
{
    // Before the save dialog's event loop, in which a sound still due would otherwise start.
    endSessionSound();
    // The finished session's window neither hears nor is heard from now on.
    const QPointer<SubjectWindow> finished = subjectWindow;
    subjectWindow = nullptr;
    if (finished) {
        disconnect(this, nullptr, finished, nullptr);
        disconnect(finished, nullptr, this, nullptr);
    }

    sessionRecord.note("session_end", "Done");
    resultsSaved = false;
    if (data.saveData)
        writeDataToTxt();
    endSessionLog(resultsSaved);

    // A file number at the spin box's maximum would not advance: the next file would reuse the name.
    const bool atMaximum = data.fileNumber >= spinBoxFileNumber->maximum();
    if (!atMaximum) {
        data.fileNumber += 1;
        spinBoxFileNumber->setValue(data.fileNumber);
    }

    setEnabled(true);
    pushButtonPractice->setEnabled(true);
    pushButtonExperiment->setEnabled(true);
    pushButtonGo->setEnabled(false);

    if (atMaximum)
        QMessageBox::warning(this, "Warning",
                             QString("The file number is at its maximum of %1 and was not advanced.\n"
                                     "Change the subject code before the next session, or the next results "
                                     "file gets the same name.")
                                 .arg(spinBoxFileNumber->maximum()));

    // Deferred: this runs inside the window's own close, which still has to finish.
    if (finished)
        finished->deleteLater();
}
