// Main window, the session's log: its opening rows at Go, and what becomes of it at the end.
#include "app/mainwindow.h"
#include "app/version.h"
#include "display/elidedlabel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

// "1 response was" / "n responses were"
QString responsesWere(int n)
{
    return n == 1 ? QString("1 response of this session was") : QString("%1 responses of this session were").arg(n);
}

} // namespace

QString MainWindow::logServerName() const
{
    if (audioDevice.realm() == "alsa")
        return "none (ALSA)";
    return audioServerName;
}

void MainWindow::startSessionLog()
{
    sessionLog.close();
    if (!data.saveData)
        return; // nothing of this session goes to disk
    SessionLog::Session session;
    session.subject = data.subCode;
    session.sessionType = data.sesTypeNames.value(data.sesTypeIndex);
    session.fileNumber = data.fileNumber;
    sessionLog.onFailure([this](const QString &why) {
        showResultsNote("The session log could not be written on (" + why + "): what follows is not in "
                        + sessionLog.path() + ". The session goes on; its results are saved at its end as usual.");
    });
    if (!sessionLog.open(data.outputFilePath, data.outputFileName, session)) {
        showResultsNote("The session log could not be made in " + data.outputFilePath + " (" + sessionLog.failure()
                        + "). The session goes on; its results are saved at its end as usual.");
        return;
    }

    // One sync for all of them, at the last.
    const auto row = [this](const QString &event, const QString &detail, bool last = false) {
        SessionLog::Row r;
        r.event = event;
        r.detail = detail;
        sessionLog.add(r, last);
    };
    row("program", QString("Tonwick %1").arg(TONWICK_VERSION));
    const QDateTime now = QDateTime::currentDateTime();
    row("go", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)); // local, with its offset
    row("subject", data.subCode);
    row("session_type", session.sessionType);
    row("file_number", QString::number(data.fileNumber));
    row("session_rate", QString::number(data.sampleRate, 'g', 6));
    row("sound_duration", QString::number(data.soundDuration * 1000.0, 'f', 2));
    row("silent_interval", QString::number(data.silentInterval * 1000.0, 'f', 2));
    const QString target = data.records.isEmpty() ? QString() : data.records[0].path + "/" + data.records[0].name;
    row("target_path", target);
    QFile file(target);
    if (file.open(QIODevice::ReadOnly)) {
        row("target_size", QString::number(file.size()));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            row("target_sha256", QString::fromLatin1(hash.result().toHex()));
        else
            row("target_sha256", "unreadable: " + file.errorString());
    } else {
        row("target_size", "unreadable: " + file.errorString());
    }
    row("target_status", labelTargetStatus ? labelTargetStatus->text() : QString());
    bool plays = false;
    SessionLog::Row output;
    output.event = "output";
    output.device = playback::outputDeviceFor(audioFormat, &plays).deviceName();
    output.server = logServerName();
    output.detail = plays ? QString() : noDeviceText();
    sessionLog.add(output, true);
}

void MainWindow::endSessionLog(bool saved)
{
    const int responses = trendY.size();
    if (!data.saveData) {
        showResultsNote(responsesWere(responses) + " not saved: \"Save data to file\" is off.");
        return;
    }
    if (saved) {
        sessionLog.close();
        return;
    }
    // Discarded: the responses go from disk with their results.
    QString why;
    const QString logPath = sessionLog.path();
    if (logPath.isEmpty())
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded.");
    else if (sessionLog.remove(&why))
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded, and the session log "
                        "with them.");
    else
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded. The session log "
                        + logPath + " could not be removed (" + why + ").");
}
