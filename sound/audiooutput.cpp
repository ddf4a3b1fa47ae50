// Main window, audio output: playing one sound buffer.
#include "app/mainwindow.h"
#include "app/plainbox.h"
#include "app/statusbar.h"

#include "sound/playback.h"
#include "sound/serverlink.h"
#include "subject/subjectwindow.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

// How long the sound server may take to answer before a sound starts, ms. It answers within a
// millisecond when well; a frozen one never does.
static const int kServerAnswerMs = 2000;

// What an audio output's error means, for the warning box.
static QString outputErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return "the output refused the device or the format";
    case QAudio::IOError:
        return "reading or writing the sound failed";
    case QAudio::FatalError:
        return "the device or the sound server failed";
    default:
        return "the output stopped without saying why";
    }
}

void MainWindow::playOneSound()
{
    const QVector<double> *source = &wav;
    if (sinusoidRequested) {
        updateFrequencyMatched();
        data.nSinusoidsPlayed += 1;
        source = &sinusoid;
    }
    // Requests never overlap; should one ever, its sound must not keep running unowned.
    if (audioOutput || audioBuffer)
        releasePlayback();

    // Checked at the request already; looked at again, as the default device or the server may
    // have changed during the delay: the device's choice is cheap, the server one round trip.
    const QString problem = soundPathProblem();
    if (!problem.isEmpty()) {
        abandonSound(SoundFailure::NotOpened, problem);
        return;
    }

    // A buffer shorter than nSamples plays as far as it goes.
    const int n = std::max(0, std::min(data.nSamples, source->size()));
    audioBytes = new QByteArray(playback::toFloatBytes(*source, n));

    audioBuffer = new QBuffer(audioBytes);
    // The bytes live exactly as long as the device reading them.
    QByteArray *ownedBytes = audioBytes;
    connect(audioBuffer, &QObject::destroyed, [ownedBytes]() { delete ownedBytes; });
    audioBuffer->open(QIODevice::ReadOnly);

    // The output reads the sound and then the silence; the sound's bytes stay its own. Deleted
    // with the buffer it reads.
    const int rate = audioFormat.sampleRate();
    audioSource = new playback::SilenceTail(audioBuffer, playback::tailBytes(rate, audioServer),
                                            playback::bufferBytes(rate, audioServer), audioBuffer);
    audioSource->setDryAfter(playback::bufferMs(audioServer), [] { return QDeadlineTimer::current().deadline(); });
    audioSource->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    audioOutput = new QAudioOutput(audioDevice, audioFormat, this);
    // Qt's PulseAudio plugin feeds this category in 10 ms periods (20 ms for any other).
    audioOutput->setCategory("game");
    audioOutput->setBufferSize(int(playback::bufferBytes(rate, audioServer)));
    connect(audioOutput, SIGNAL(stateChanged(QAudio::State)), this, SLOT(handleStateChanged(QAudio::State)));
    audioOutput->start(audioSource);

    // Only a failure can be notified during start(), and it has been handled: listener unlocked.
    if (!audioOutput)
        return;
    // Without a reachable sound server start() fails without any notification.
    const QAudio::Error error = audioOutput->error();
    if (audioOutput->state() == QAudio::StoppedState
        || (error != QAudio::NoError && error != QAudio::UnderrunError)) {
        abandonSound(SoundFailure::NotOpened, outputErrorText(error));
        return;
    }

    // A sound may end late, its feed starved by a busy machine; it has failed only once the output
    // makes no progress at all.
    if (!audioWatchdog) {
        audioWatchdog = new QTimer(this);
        audioWatchdog->setInterval(playback::ProgressWatch::checkMs);
        connect(audioWatchdog, &QTimer::timeout, this, [this]() {
            if (!audioOutput)
                return;
            const bool stalled = audioProgress.stalled(QDeadlineTimer::current().deadline(), audioOutput->processedUSecs());
            if (audioStarvedAfterSound && audioSource && audioSource->atEnd()
                && audioProgress.quietMs() >= playback::settleMs) {
                endSound();
            } else if (stalled) {
                qWarning("Sound made no progress for %d ms", playback::graceMs);
                abandonSound(SoundFailure::NotFinished,
                             QString("%1 took none of it for %2 s").arg(serverText(audioServer)).arg(playback::graceMs / 1000));
            }
        });
    }
    audioProgress.start(QDeadlineTimer::current().deadline(), audioOutput->processedUSecs());
    audioStarvedAfterSound = false;
    audioWatchdog->start();

    sessionRecord.soundStarted(audioDevice.deviceName(), logServerName());
    // The sound waited for its row's sync: the lab is told what the output folder costs.
    const QString slow = sessionRecord.takeSlowFolderNote();
    if (!slow.isEmpty())
        showResultsNote(slow);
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
        // Idle arrives with UnderrunError whenever the server has run out of what it was given: at
        // the end, or when this thread was held up and the output starved, which plays on once fed
        // again (the silence lengthened so that any rest starts it). Only after the silence too
        // has been handed over has the sound surely been played out. A starving after the sound's
        // own samples is noted: the watchdog then ends the sound once the silence has been handed
        // over and nothing more happens.
        if (!audioOutput || !audioSource)
            break;
        if (!audioSource->atEnd()) {
            audioSource->starved();
            if (playback::soundHandedOver(audioOutput->processedUSecs(), audioBytes->size() / playback::frameBytes,
                                          audioFormat.sampleRate()))
                audioStarvedAfterSound = true;
            break;
        }
        endSound();
        break;
    case QAudio::StoppedState:
        // During start() nothing has been played yet: the device could not be opened.
        if (audioOutput && audioOutput->error() != QAudio::NoError)
            abandonSound(nSoundsPlayed > 0 ? SoundFailure::NotFinished : SoundFailure::NotOpened,
                         outputErrorText(audioOutput->error()));
        break;
    default:
        break;
    }
}

bool MainWindow::chooseAudioDevice()
{
    bool plays = false;
    const QAudioDeviceInfo device = playback::outputDeviceFor(audioFormat, &plays);
    if (!audioDeviceLogged || device != audioDevice) {
        if (audioDeviceLogged)
            sessionRecord.deviceChanged(device.deviceName(), logServerName());
        audioDeviceLogged = true;
        if (device.isNull())
            qDebug("Audio output device: none");
        else
            qDebug("Audio output device: %s (%s)", qUtf8Printable(device.deviceName()), qUtf8Printable(device.realm()));
    }
    audioDevice = device;
    // A device found later takes back the note of start-up that there is none.
    if (plays)
        if (auto *bar = dynamic_cast<ElidingStatusBar *>(statusBar()))
            bar->setLastingNote(QString());
    return plays;
}

QString MainWindow::soundPathProblem()
{
    // The default device as it is now: the listener may have plugged in headphones since.
    chooseAudioDevice();
    // No device: start() tells. ALSA alone has no server to ask.
    if (audioDevice.isNull() || audioDevice.realm() == "alsa") {
        audioServer = audioDevice.isNull() ? ServerKind::Unknown : ServerKind::None;
        return QString();
    }
    // Qt's PulseAudio plugin waits for the server with no deadline when it opens a stream, for
    // good once the server has failed it. So the server must have just answered, with the sink.
    if (!serverLink)
        serverLink = new ServerLink;
    const ServerAnswer answer = serverLink->ask(audioDevice.deviceName().toUtf8(), kServerAnswerMs);
    if (!answer.serverName.isEmpty()) {
        audioServer = serverKind(answer.serverName);
        audioServerName = answer.serverName;
    } else if (audioServer == ServerKind::None)
        audioServer = ServerKind::Unknown;
    if (answer.result == ServerAnswer::Ready)
        return QString();
    qWarning("Sound server: %s (%s)", qUtf8Printable(resultText(answer.result)), qUtf8Printable(answer.why));
    return failureText(answer, audioServer, audioDevice.deviceName(), kServerAnswerMs);
}

void MainWindow::checkSoundPathEarly()
{
    const QString problem = soundPathProblem();
    if (problem.isEmpty())
        return;
    // Not due any more: the box's event loop must not start it.
    if (soundDelay)
        soundDelay->stop();
    abandonSound(SoundFailure::NotOpened, problem);
}

QString MainWindow::logServerName() const
{
    if (audioDevice.realm() == "alsa")
        return "none (ALSA)";
    return audioServerName;
}

QString MainWindow::noDeviceText() const
{
    return QString("No sound output device plays mono 32-bit floating-point sound at %1 Hz, so no sound can be "
                   "played. Check that a sound card is connected and that the sound server is running.")
        .arg(audioFormat.sampleRate());
}

void MainWindow::endSound()
{
    sessionRecord.soundEnded();
    releasePlayback();
    if (nSoundsPlayed == nSoundsToPlay)
        emit soundPlaying(-1);
}

void MainWindow::updateFrequencyMatched()
{
    if (data.records.isEmpty())
        return;
    lineEditFrequencyMatched->setText(QString::number(data.records[0].frequencyMatched, 'g', 6));
}

void MainWindow::releasePlayback(bool now)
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
    if (now) {
        // Outputs already released wait for their deferred deletion, which would otherwise be
        // delivered from inside the event loop that an output's destructor runs.
        const auto outputs = findChildren<QAudioOutput *>(QString(), Qt::FindDirectChildrenOnly);
        for (QAudioOutput *output : outputs) {
            disconnect(output, nullptr, this, nullptr);
            output->stop();
            QCoreApplication::removePostedEvents(output, QEvent::DeferredDelete);
            delete output;
        }
        delete audioBuffer; // frees audioBytes and audioSource with it
    } else {
        // Deferred, in this order: the output may be inside the notification being handled.
        if (audioOutput)
            audioOutput->deleteLater();
        if (audioBuffer)
            audioBuffer->deleteLater(); // frees audioBytes and audioSource with it
    }
    audioOutput = nullptr;
    audioBuffer = nullptr;
    audioBytes = nullptr;
    audioSource = nullptr;
}

void MainWindow::abandonSound(SoundFailure failure, const QString &reason)
{
    if (audioOutput)
        qWarning("Audio output state %d, error %d", int(audioOutput->state()), int(audioOutput->error()));
    qWarning("Audio stopped unexpectedly");
    // State made consistent before the box's nested event loop runs.
    releasePlayback();
    emit soundPlaying(-1);

    const bool alsa = audioServer == ServerKind::None;
    const QString server = serverText(audioServer);
    QString text = "The sound could not be played.\n";
    if (failure == SoundFailure::NotOpened) {
        text += "The sound output device could not be opened: " + reason + ".\n";
        text += alsa ? "Check that the sound card is connected and switched on, and that no other program holds it ("
                           + server + ")."
                     : "Check that the sound output device is connected and switched on, and that " + server
                           + " is running.";
    } else {
        text += "The sound started but did not play to its end: " + reason + ". The listener may have heard part "
                "of it.\nPlay it again. If this happens again, close programs that keep the computer busy, or "
                "restart " + (alsa ? QString("the program") : server) + ".";
    }
    sessionRecord.soundFailed(text);
    // Over the listener's window while a session runs: a box of the main window would bring the
    // main window above it for as long as the box shows.
    QWidget *boxParent = subjectWindow && subjectWindow->isVisible() ? static_cast<QWidget *>(subjectWindow) : this;
    askPlain(boxParent, QMessageBox::Warning, "Warning", text, QMessageBox::Ok); // the device's name comes from outside
    // The listener's window comes back on top, with the keyboard, whatever the box's closing did.
    if (subjectWindow && subjectWindow->isVisible()) {
        subjectWindow->raise();
        subjectWindow->activateWindow();
    }
}
