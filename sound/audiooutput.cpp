// Main window, audio output: playing one sound buffer.
#include "mainwindow.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QDebug>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// How long past its duration a sound may take to end before it counts as failed.
static const int kAudioGraceMs = 2000;

void MainWindow::playOneSound()
{
    const QVector<double> *source = &wav;
    if (sinusoidRequested) {
        updateFrequencyMatched();
        data.nSinusoidsPlayed += 1;
        source = &sinusoid;
    }
    // Requests never overlap; should one ever, its sound must not keep running unowned.
    if (audioOutput || audioBuffer || audioBytes)
        releasePlayback();

    // A buffer shorter than nSamples plays as far as it goes.
    const int n = std::max(0, std::min(data.nSamples, source->size()));
    if (n == 0) {
        // An output given no bytes never reports Idle; the request simply ends.
        qWarning("Nothing to play: the %s has no samples", sinusoidRequested ? "sinusoid" : "target");
        nSoundsPlayed += 1;
        emit soundPlaying(nSoundsPlayed);
        if (nSoundsPlayed == nSoundsToPlay)
            emit soundPlaying(-1);
        return;
    }
    audioBytes = new QByteArray(4 * n, '\0');
    uchar *bytes = reinterpret_cast<uchar *>(audioBytes->data());
    for (int i = 0; i < n; ++i) {
        const float value = float((*source)[i]);
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        qToLittleEndian(bits, bytes + 4 * i);
    }

    audioBuffer = new QBuffer(audioBytes);
    // The bytes live exactly as long as the device reading them.
    QByteArray *ownedBytes = audioBytes;
    connect(audioBuffer, &QObject::destroyed, [ownedBytes]() { delete ownedBytes; });
    audioBuffer->open(QIODevice::ReadOnly);

    audioOutput = new QAudioOutput(audioFormat, this);
    audioOutput->setCategory("game"); // Qt's PulseAudio plugin feeds this category every 10 ms, others every 20
    connect(audioOutput, SIGNAL(stateChanged(QAudio::State)), this, SLOT(handleStateChanged(QAudio::State)));
    audioOutput->start(audioBuffer);

    // Only a failure can be notified during start(), and it has been handled: listener unlocked.
    if (!audioOutput)
        return;
    // Without a reachable sound server start() fails without any notification.
    const QAudio::Error error = audioOutput->error();
    if (audioOutput->state() == QAudio::StoppedState
        || (error != QAudio::NoError && error != QAudio::UnderrunError)) {
        abandonSound();
        return;
    }

    if (!audioWatchdog) {
        audioWatchdog = new QTimer(this);
        audioWatchdog->setSingleShot(true);
        audioWatchdog->setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
        connect(audioWatchdog, &QTimer::timeout, this, [this]() {
            qWarning("Sound did not end %d ms after its duration", kAudioGraceMs);
            abandonSound();
        });
    }
    const int rate = audioFormat.sampleRate() > 0 ? audioFormat.sampleRate() : 1;
    audioWatchdog->start(int(qint64(n) * 1000 / rate) + kAudioGraceMs);

    nSoundsPlayed += 1;
    emit soundPlaying(nSoundsPlayed);
}

void MainWindow::handleStateChanged(QAudio::State audioState)
{
    // Only the current output may act; a released one must not touch the next sound's objects.
    QObject *from = sender();
    if (from && from != audioOutput)
        return;

    switch (audioState) {
    case QAudio::IdleState:
        // Idle arrives with UnderrunError: the buffer has been played out, the normal end.
        releasePlayback();
        if (nSoundsPlayed == nSoundsToPlay)
            emit soundPlaying(-1);
        break;
    case QAudio::StoppedState:
        if (audioOutput && audioOutput->error() != QAudio::NoError)
            abandonSound();
        break;
    default:
        break;
    }
}

void MainWindow::updateFrequencyMatched()
{
    if (data.records.isEmpty())
        return;
    lineEditFrequencyMatched->setText(QString::number(data.records[0].frequencyMatched, 'g', 6));
}

void MainWindow::releasePlayback()
{
    if (audioWatchdog)
        audioWatchdog->stop();
    if (audioOutput) {
        // Disconnected first, so the Stopped notification of this stop() never arrives.
        disconnect(audioOutput, nullptr, this, nullptr);
        audioOutput->stop();
    }
    if (audioBuffer)
        audioBuffer->close();
    // Deferred, in this order: the output may be inside the notification being handled.
    if (audioOutput) {
        audioOutput->deleteLater();
        audioOutput = nullptr;
    }
    if (audioBuffer) {
        audioBuffer->deleteLater(); // frees audioBytes with it
        audioBuffer = nullptr;
        audioBytes = nullptr;
    }
    if (audioBytes) {
        delete audioBytes;
        audioBytes = nullptr;
    }
}

void MainWindow::abandonSound()
{
    if (audioOutput)
        qWarning("Audio output state %d, error %d", int(audioOutput->state()), int(audioOutput->error()));
    qWarning("Audio stopped unexpectedly");
    // State made consistent before the box's nested event loop runs.
    releasePlayback();
    emit soundPlaying(-1);
    QMessageBox::warning(this, "Warning",
                         "The sound could not be played.\n"
                         "Check that the sound output device is connected and switched on, and that the "
                         "sound server (PulseAudio) is running.");
}
