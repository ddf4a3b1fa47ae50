// Main window, the session's log: made at Go with its facts, and what becomes of it at the end.
#include "app/mainwindow.h"
#include "app/version.h"
#include "display/elidedlabel.h"

namespace {

// "1 response was" / "n responses were"
QString responsesWere(int n)
{
    return n == 1 ? QString("1 response of this session was") : QString("%1 responses of this session were").arg(n);
}

} // namespace

// Runs at Go. With saving off, begin() is not called and the row methods of sessionRecord do
// nothing, because its descriptor is closed.
void MainWindow::startSessionLog()
{
    // Closed before the saveData test: otherwise a session run with saving off would go on adding
    // rows to the previous session's log.
    sessionRecord.close();
    if (!data.saveData)
        return; // nothing of this session goes to disk
    SessionRecord::Session session;
    session.subject = data.subCode;
    session.sessionType = data.sesTypeNames.value(data.sesTypeIndex);
    session.fileNumber = data.fileNumber;
    SessionRecord::Facts facts;
    facts.version = TONWICK_VERSION;
    facts.commit = TONWICK_COMMIT;
    facts.sampleRate = data.sampleRate;
    facts.soundDuration = data.soundDuration;
    facts.silentInterval = data.silentInterval;
    facts.frequencyMin = data.frequencyMin;
    facts.frequencyMax = data.frequencyMax;
    facts.frequencyStart = data.frequencyCurrent;
    facts.frequencyStep = data.frequencyStepSize;
    facts.targetPath = data.records.isEmpty() ? QString() : data.records[0].path + "/" + data.records[0].name;
    facts.targetStatus = labelTargetStatus ? labelTargetStatus->text() : QString();
    bool plays = false;
    facts.device = playback::outputDeviceFor(audioFormat, &plays).deviceName();
    facts.deviceProblem = plays ? QString() : noDeviceText();
    // Set before begin(), which already writes the "go" row: a failure there must reach the user
    // too. A failure to make the log does not come this way; begin() returns false for it.
    sessionRecord.onFailure([this](const QString &why) {
        showResultsNote("The session log could not be written on (" + why + "): what follows is not in "
                        + sessionRecord.logPath() + ". The session goes on; its results are saved at its end as usual.");
    });
    if (!sessionRecord.begin(data.outputFilePath, data.outputFileName, session, facts)) {
        showResultsNote("The session log could not be made in " + data.outputFilePath + " ("
                        + sessionRecord.failure() + "). The session goes on; its results are saved at its end as usual.");
        return;
    }
    // begin() can succeed and still have something to say: an unsynced folder entry or a sidecar
    // that could not be written.
    if (!sessionRecord.beginNotes().isEmpty())
        showResultsNote(sessionRecord.beginNotes().join(' '));
}

void MainWindow::endSessionLog(bool saved)
{
    const int responses = trendY.size();
    // Tested first because close() keeps the path: with saving off, sessionRecord may still name
    // an earlier session's log, which discard() below would delete.
    if (!data.saveData) {
        showResultsNote(responsesWere(responses) + " not saved: \"Save data to file\" is off.");
        return;
    }
    if (saved) {
        sessionRecord.close();
        return;
    }
    // Discarded: the responses go from disk with their results.
    QString why;
    // Read before discard(), which forgets the path even when the removal fails; the last message
    // needs it.
    const QString logPath = sessionRecord.logPath();
    // No path means that begin() failed, so there is no log to remove or mention.
    if (logPath.isEmpty())
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded.");
    else if (sessionRecord.discard(&why))
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded, and the session log "
                        "with them.");
    else
        showResultsNote(responsesWere(responses) + " not saved: the results were discarded. The session log "
                        + logPath + " could not be removed (" + why + ").");
}
