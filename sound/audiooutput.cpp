// Main window, audio output: playing one sound buffer.
#include "app/mainwindow.h"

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

// Silence played after every sound, ms. PipeWire's PulseAudio server plays a stream in whole
// periods of its graph only: it never starts a stream holding less than one period, and drops
// the last, part-filled period when the stream is closed. So the silence is what may be lost,
// and a sound of any length ends. The program's stream gets periods of 512 frames on a stock
// desktop (12.8 ms at 40000 Hz, 10.7 ms at 48000 Hz); 30 ms also covers the 1024 frames of
// desktops tuned against crackling. The listener's window unlocks that much later.
static const int kTailMs = 30;

namespace {

// Reads the sound's bytes, then `silence` bytes of zeros. The sound's device keeps the bytes;
// to be opened unbuffered, so that pos() is where the reading is.
class SilenceTail : public QIODevice
{
public:
    SilenceTail(QIODevice *sound, qint64 silence, QObject *parent)
        : QIODevice(parent), sound(sound), silence(silence)
    {
    }
    qint64 size() const override { return sound->size() + silence; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 soundBytes = sound->size();
        qint64 done = 0;
        if (at < soundBytes) {
            if (sound->pos() != at && !sound->seek(at))
                return -1;
            done = sound->read(data, std::min(maxSize, soundBytes - at));
            if (done < 0)
                return -1;
        }
        const qint64 zeros = std::min(maxSize - done, size() - (at + done));
        if (zeros > 0) {
            std::memset(data + done, 0, size_t(zeros));
            done += zeros;
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *sound;
    qint64 silence;
};

} // namespace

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

    // The output reads the sound and then kTailMs of silence; the sound's bytes stay its own.
    // Deleted with the buffer it reads.
    const qint64 tailBytes = qint64(audioFormat.sampleRate()) * kTailMs / 1000 * 4;
    audioSource = new SilenceTail(audioBuffer, tailBytes, audioBuffer);
    audioSource->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    // The device chosen at start-up (chooseAudioDevice), the same for every sound.
    audioOutput = new QAudioOutput(audioDevice, audioFormat, this);
    // Qt's PulseAudio plugin asks for a 40 ms buffer and 10 ms periods for this category; for
    // any other it leaves the buffer to the server (2 s on PulseAudio).
    audioOutput->setCategory("game");
    connect(audioOutput, SIGNAL(stateChanged(QAudio::State)), this, SLOT(handleStateChanged(QAudio::State)));
    audioOutput->start(audioSource);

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
    audioWatchdog->start(int(qint64(n) * 1000 / rate) + kTailMs + kAudioGraceMs);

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
        // Idle arrives with UnderrunError: the buffer has been played out, the normal end. An
        // output starved mid-sound (this thread held up) says the same and plays on once fed
        // again: only a sound read to the end of its silence has ended.
        if (audioSource && !audioSource->atEnd())
            break;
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
        audioBuffer->deleteLater(); // frees audioBytes and audioSource with it
        audioBuffer = nullptr;
        audioBytes = nullptr;
    }
    audioSource = nullptr;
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
