// The files a session leaves: its log, the log's sidecar, and its results file.
#include "app/sessionrecord.h"
#include "app/durablefile.h"
#include "app/resultswriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sound this much later than due, by the log's sync alone, is said in the status bar; ms.
const double slowSyncMs = 20.0;

// The first characters of text that fit in bytes of UTF-8, cut at a character's end.
QString utf8Cut(const QString &text, int bytes)
{
    QString kept;
    // Goes by code points, not QChars, so that a surrogate pair is never split. With 2 bytes
    // allowed, "aé" gives "a": the é needs two bytes, and 1 + 2 is over.
    for (const uint c : text.toUcs4()) {
        QString one = QString::fromUcs4(&c, 1);
        if (c == 0xFEFF)
            one = QChar(0xFEFF); // which fromUcs4 drops as a byte order mark
        // Stops at the first character that does not fit, even if a shorter one follows, so the
        // result is a true beginning of text.
        if ((kept + one).toUtf8().size() > bytes)
            break;
        kept += one;
    }
    return kept;
}

// Index of the last dot, or the length when there is no extension. "a.tar.gz" gives 5; ".hidden"
// gives 7, since a dot in front starts a name and not an extension.
int extensionAt(const QString &name)
{
    const int dot = name.lastIndexOf('.');
    return dot > 0 ? dot : name.size();
}

// name as one file name of at most maxFileNameBytes less reserve: what comes before at cut.
QString fittedAt(const QString &name, int at, int reserve = 0)
{
    // reserve is the room, in bytes, that the caller needs for a suffix it adds itself.
    if (name.toUtf8().size() + reserve <= maxFileNameBytes)
        return name;
    // Everything from at on is kept and only the part before it pays for the excess. With a limit
    // of 10 bytes, "abcdefgh.tsv" cut at 8 keeps the 4 bytes of ".tsv" and has 6 left:
    // "abcdef.tsv".
    const QString tail = name.mid(at);
    return utf8Cut(name.left(at), maxFileNameBytes - reserve - tail.toUtf8().size()) + tail;
}

// name as one file name of at most maxFileNameBytes less reserve: the part before the extension cut.
QString fitted(const QString &name, int reserve = 0) { return fittedAt(name, extensionAt(name), reserve); }

// The log's name for resultsName, its "-log" mark kept however long the name.
QString logName(const QString &resultsName, int attempt)
{
    // The cut position is measured in resultsName, not in the finished log name. What
    // sessionLogName puts from there on, the mark and the attempt's number, then lies in the part
    // that is kept.
    return fittedAt(sessionLogName(resultsName, attempt), extensionAt(resultsName));
}

// The sidecar of the log named logName: its extension .json, its "-log" mark kept.
QString sidecarName(const QString &logName)
{
    // "run-log-2.tsv" becomes "run-log-2.json", so each numbered log has its own sidecar. The last
    // "-log" is looked for, since the results name may contain one of its own.
    const QString name = logName.left(extensionAt(logName)) + ".json";
    const int mark = name.lastIndexOf("-log");
    return fittedAt(name, mark >= 0 ? mark : extensionAt(name));
}

// The temporary file a save writes before it renames it: named after what it will be.
QString temporaryName(const QString &name) { return fitted(name, 7) + ".saving"; }

// Uses lstat, not stat, so that a broken link counts as occupying its name.
bool taken(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The whole table is built in memory first, so that the size and hash put in the log are those of
// exactly the bytes handed to the file, and so that several folders can be tried with the same
// content.
QByteArray resultsBytes(const QVector<Record> &records, const QVector<double> &frequencies)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeResults(buffer, records, frequencies);
    return bytes;
}

// A temporary file named after name, left in folder by a save that was killed, is removed.
void removeLeftover(const QString &folder, const QString &name)
{
    // Only a regular file is removed. A link, folder or FIFO of that name stays, and
    // writeTemporary goes on to another name.
    const QString leftover = QDir(folder).filePath(temporaryName(name));
    struct stat info = {};
    if (::lstat(QFile::encodeName(leftover).constData(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(QFile::encodeName(leftover).constData());
}

// bytes written and synced into a new temporary file in folder named after name; its path, or
// empty with the reason and *error: errno when it could not be made, 0 when it could not be written.
QString writeTemporary(const QString &folder, const QString &name, const QByteArray &bytes, QString *reason,
                       int *error, const QString &keepFrom = QString(), QString *notKept = nullptr)
{
    // Done first, so that a leftover does not occupy the plain temporary name.
    removeLeftover(folder, name);
    const durable::NewFile file = durable::createFirstFree(folder, [&](int attempt) {
        // The reserve of 12 bytes covers ".saving-" (8) and an attempt number of up to four
        // digits; temporaryName's 7 covers ".saving" alone.
        return attempt == 1 ? temporaryName(name) : fitted(name, 12) + QString(".saving-%1").arg(attempt);
    });
    if (file.fd < 0) {
        *reason = file.error;
        *error = file.errorNumber;
        return QString();
    }
    // Access is carried over while the new file is still empty, so the results are not written
    // before it is in place. What could not be kept goes to the caller as a note and does not stop
    // the save.
    if (!keepFrom.isEmpty()) {
        const QString lost = durable::keepAccess(keepFrom, file.fd);
        if (notKept)
            *notKept = lost;
    }
    // The sync is tried only after a complete write, and must come before the caller's rename:
    // otherwise a power cut could leave the final name on a file whose content never reached the
    // disk.
    const bool written = durable::writeAll(file.fd, bytes, reason) && durable::syncData(file.fd, reason);
    *error = 0; // made: what failed is the writing
    ::close(file.fd);
    if (!written) {
        ::unlink(QFile::encodeName(file.path).constData()); // a part of a table could be read as the whole of it
        return QString();
    }
    return file.path;
}

// Units and levels that are empty are left out of the object instead of being written as empty
// entries.
QJsonObject column(const QString &description, const QString &units = QString(),
                   const QJsonObject &levels = QJsonObject())
{
    QJsonObject c{{"Description", description}};
    if (!units.isEmpty())
        c.insert("Units", units);
    if (!levels.isEmpty())
        c.insert("Levels", levels);
    return c;
}

// What each column holds, for the sidecar, in the manner of a BIDS events.json.
QJsonObject columnDescriptions()
{
    // The keys are the event strings that the row methods and their callers pass; a new event
    // needs its line here, or the sidecar does not explain it.
    const QJsonObject events{
        {"go", "the session started (Go); detail: the local time with its offset from UTC"},
        {"request", "the listener asked for a sound"},
        {"sound_start", "the request's sound started"},
        {"sound_end", "the request's sound was played out"},
        {"sound_failed", "the request's sound could not be played; detail: the warning shown"},
        {"device_changed", "the default output device changed before a sound"},
        {"session_end", "the session ended; detail: how (Done, or what ended the program)"},
        {"save_interrupted", "the program was ended from outside during the save"},
        {"results_saved", "the results file was written; file, bytes, sha256: which"},
        {"results_interrupted", "the results so far were written without a dialog before the program ended"},
        {"results_not_saved", "a save of the results failed; detail: why"},
    };
    // The keys must match the names in columns(). Nothing checks this, so a column added there
    // must be added here as well. QJsonObject sorts by key, so the order here does not reach the
    // file.
    return QJsonObject{
        {"session_id", column("the session's identifier, made at Go: its UTC time and a random part; "
                              "unique to the session")},
        {"time_utc", column("wall-clock time of the row, UTC, ISO 8601 with milliseconds")},
        {"since_go_s", column("time since Go on a monotonic clock", "s")},
        {"subject", column("the subject code")},
        {"session", column("the session type", QString(),
                           QJsonObject{{"practice", "a practice session"}, {"experiment", "an experiment session"}})},
        {"file_number", column("the session's file number")},
        {"event", column("what happened", QString(), events)},
        {"request", column("the request's number in the session, from 1, counting both sounds")},
        {"sound", column("what was requested", QString(),
                         QJsonObject{{"target", "the target sound"}, {"sinusoid", "the comparison tone"}})},
        {"response", column("on a sinusoid's request row: the response's number, from 1, the nTrials of the results file")},
        {"frequency_hz", column("on a sinusoid's request row: the frequency the listener chose", "Hz")},
        {"late_ms", column("on a sound_start row: how much later than due the sound started", "ms")},
        {"device", column("the output device, where the event has one")},
        {"server", column("the sound server, where the event has one; learnt at the first sound")},
        {"file", column("on a results row: the results file, relative to the log's folder")},
        {"bytes", column("on a results row: the results file's size", "bytes")},
        {"sha256", column("on a results row: the results file's SHA-256, as sha256sum prints it")},
        {"detail", column("the event's value or reason")},
    };
}

} // namespace

SessionRecord::~SessionRecord()
{
    close();
}

const QStringList &SessionRecord::columns()
{
    // add() lists its values in this same order without naming them: a column inserted in one
    // place only would shift every later value under a wrong heading.
    static const QStringList names{"session_id", "time_utc", "since_go_s", "subject",  "session", "file_number",
                                   "event",      "request",  "sound",      "response", "frequency_hz", "late_ms",
                                   "device",     "server",   "file",       "bytes",    "sha256",   "detail"};
    return names;
}

QString SessionRecord::escapeField(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // A quote opens a quoted field to R's and pandas' readers; the others break lines
            // for some reader or other.
            if (c == '"' || c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            else
                out += c;
        }
    }
    return out;
}

// Shortens a results name ahead of time, so that names derived from it by adding up to
// resultsNameReserve bytes still fit.
QString SessionRecord::fittedName(const QString &name)
{
    return fitted(name, resultsNameReserve);
}

// Turns a bare error number into a message naming the character at fault. An empty result means
// that no such character explains the error, and the callers then keep their own reason.
QString SessionRecord::refusedCharacter(const QString &folder, const QString &name, int error)
{
    // FAT, exFAT and Windows shares refuse these with EINVAL, some with ENOENT.
    if (error != EINVAL && error != ENOENT && error != EILSEQ)
        return QString();
    // ENOENT has two meanings here: a refused name, or a folder that does not exist. Only the
    // first is the character's doing.
    if (error == ENOENT && !QFileInfo(folder).isDir())
        return QString(); // the folder itself is gone
    // The first character found is the one named. The double quote is spelled out because it is
    // hard to make out in a message.
    for (const QChar c : name) {
        if (QStringLiteral("\"*:<>?\\|").contains(c))
            return QString("the file system of %1 does not allow the character %2 in a file name (FAT, exFAT and "
                           "Windows shares do not)")
                .arg(folder, c == '"' ? QString("\" (double quote)") : QString(c));
    }
    return QString();
}

QString SessionRecord::sidecarPath() const
{
    // Derived from filePath each time and not stored, so a caller that needs the old sidecar must
    // ask before it changes or clears filePath.
    return filePath.isEmpty() ? QString() : QDir(folderPath).filePath(sidecarName(QFileInfo(filePath).fileName()));
}

// Starts a session's log: state reset, file created, header synced, "go" row added, sidecar
// written. False means that there is no log at all, with the reason in why. Once the header is on
// disk, a folder that cannot be synced or a missing sidecar only adds to openNotes, since the rows
// can still be written.
bool SessionRecord::begin(const QString &folder, const QString &resultsName, const Session &forSession,
                          const Facts &facts)
{
    close();
    // Nothing of an earlier session's log may be taken for this one's, removed with it above all.
    filePath.clear();
    folderPath.clear();
    why.clear();
    openNotes.clear();
    session = forSession;
    nRequests = nResponses = 0;
    // -1 stands for no sound awaited; soundStarted then reports no lateness.
    dueNs = syncedNs = -1;
    slowTold = false;
    slowNote.clear();
    size = 0;
    // Taken once: the identifier, the "go" row and the sidecar's go_local all derive from this one
    // moment.
    const QDateTime go = QDateTime::currentDateTimeUtc();
    // The time part holds no hyphen, which lets writeSidecar split it off again at the first one.
    // The random part is padded to eight hex digits: 0xbeef gives "0000beef".
    id = go.toString("yyyyMMdd'T'HHmmss.zzz'Z'") + "-"
         + QString("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QChar('0'));
    // Started before the folder and file are made, so that since_go_s counts from Go and includes
    // the time they take.
    clock.start();
    if (!QDir().mkpath(folder)) {
        why = "the folder " + folder + " cannot be created";
        return false;
    }
    folderPath = folder;
    // A name whose sidecar's name is taken is passed over, so that the two always pair.
    const durable::NewFile file = durable::createFirstFree(folder, [&](int attempt) {
        // "." is the folder itself, which exists, so it can never be the free name and the next
        // attempt follows.
        return taken(QDir(folder).filePath(sidecarName(logName(resultsName, attempt)))) ? QString(".")
                                                                                          : logName(resultsName, attempt);
    });
    if (file.fd < 0) {
        // The plain error stands unless a character in the name accounts for it.
        const QString refused = refusedCharacter(folder, logName(resultsName, 1), file.errorNumber);
        why = refused.isEmpty() ? file.error : refused;
        return false;
    }
    fd = file.fd;
    filePath = file.path;
    const QByteArray header = columns().join('\t').toUtf8() + '\n';
    QString reason;
    if (!durable::writeAll(fd, header, &reason) || !durable::syncData(fd, &reason)) {
        why = reason;
        ::close(fd);
        // Marks the log as closed, so that add() writes nothing and a later close() does not close
        // the descriptor a second time.
        fd = -1;
        ::unlink(QFile::encodeName(filePath).constData()); // empty: nothing of the session is lost
        // An empty path is how follow(), discard() and sidecarPath() know that there is no log.
        filePath.clear();
        return false;
    }
    // Counts the header, so that the truncation in fail() never cuts into it.
    size = header.size();
    if (!durable::syncFolder(folder, &reason))
        openNotes << durable::folderNote(folder, reason);
    // Written without a sync; it reaches the disk with the first durable row or at close().
    Row row;
    row.event = "go";
    // Given a fixed offset because Qt's ISO format prints one only then; plain local time would
    // come out without it. 10:15:30.250 UTC in a zone two hours ahead gives 12:15:30.250+02:00.
    const QDateTime local = go.toLocalTime();
    row.detail = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    add(row, false);
    if (!writeSidecar(facts, &reason))
        openNotes << "The session's facts could not be written beside its log (" + reason + ").";
    return true;
}

// Records what the rows do not: settings, program version, target file and the meaning of the
// columns. It reads id, session and filePath, so begin() must have set them.
bool SessionRecord::writeSidecar(const Facts &facts, QString *reason)
{
    // An unreadable target does not stop the sidecar. size_bytes is null when there is no target
    // path, a number when the file opens, and otherwise a text starting with "unreadable: ".
    QJsonObject target{{"path", facts.targetPath}, {"status", facts.targetStatus}};
    QFile file(facts.targetPath);
    if (facts.targetPath.isEmpty()) {
        target.insert("size_bytes", QJsonValue());
    } else if (file.open(QIODevice::ReadOnly)) {
        target.insert("size_bytes", double(file.size()));
        // Hashes straight from the open file, so that a long sound need not be held in memory as a
        // whole.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            target.insert("sha256", QString::fromLatin1(hash.result().toHex()));
        else
            target.insert("sha256", "unreadable: " + file.errorString());
    } else {
        target.insert("size_bytes", "unreadable: " + file.errorString());
    }
    // Go is recovered from the identifier. The Z in the format is a quoted literal, so the parsed
    // value is not marked as UTC; the next line takes its date and time and says that they are.
    const QDateTime go = QDateTime::fromString(id.section('-', 0, 0), "yyyyMMdd'T'HHmmss.zzz'Z'");
    QDateTime local = QDateTime(go.date(), go.time(), Qt::UTC).toLocalTime();
    local = local.toOffsetFromUtc(local.offsetFromUtc());
    // The two durations are kept in seconds and written in milliseconds: 0.5 becomes 500.
    const QJsonObject sidecar{
        {"session_id", id},
        {"program", QJsonObject{{"name", "Tonwick"}, {"version", facts.version}, {"commit", facts.commit}}},
        {"go_local", local.toString(Qt::ISODateWithMs)},
        {"subject", session.subject},
        {"session_type", session.sessionType},
        {"file_number", session.fileNumber},
        {"settings", QJsonObject{{"session_rate_hz", facts.sampleRate},
                                 {"sound_duration_ms", facts.soundDuration * 1000.0},
                                 {"silent_interval_ms", facts.silentInterval * 1000.0},
                                 {"frequency_min_hz", facts.frequencyMin},
                                 {"frequency_max_hz", facts.frequencyMax},
                                 {"frequency_start_hz", facts.frequencyStart},
                                 {"frequency_step_hz", facts.frequencyStep}}},
        {"target", target},
        // The server is learnt at the first sound: it is on the sound_start rows.
        {"output", QJsonObject{{"device_at_go", facts.device}, {"problem_at_go", facts.deviceProblem}}},
        {"log", QFileInfo(filePath).fileName()},
        {"columns", columnDescriptions()},
    };
    const QByteArray bytes = QJsonDocument(sidecar).toJson(QJsonDocument::Indented);
    const QString name = sidecarName(QFileInfo(filePath).fileName());
    int error = 0;
    const QString temporary = writeTemporary(folderPath, name, bytes, reason, &error);
    if (temporary.isEmpty())
        return false;
    // One name only, with no numbered alternative: a sidecar under another name would no longer
    // pair with its log. begin() chose a log name whose sidecar name was free.
    const durable::Exposed made = durable::moveToFirstFree(temporary, folderPath, [&](int attempt) {
        return attempt == 1 ? name : QString();
    });
    if (!made.done) {
        *reason = made.error;
        ::unlink(QFile::encodeName(temporary).constData());
        return false;
    }
    return true;
}

// Ends the logging for the session. size counts completely written rows: if it is 1200 and 60
// bytes of the next row got out, the file is cut from 1260 back to 1200. After a failed sync size
// already includes the row, so that row stays.
void SessionRecord::fail(const QString &reason)
{
    // Only the first failure is kept and reported; later ones would hide the cause.
    if (!why.isEmpty())
        return;
    // Set before the callback runs, so that a row added from within it is refused by add() and
    // cannot start another failure.
    why = reason;
    // What is on disk ends with a whole row.
    if (fd >= 0 && ::ftruncate(fd, size) == 0)
        ::fsync(fd);
    if (failed)
        failed(why);
}

bool SessionRecord::add(const Row &row, bool durable)
{
    // One failure stops all later rows. Resuming would leave a gap that a reader of the table
    // could not see.
    if (fd < 0 || !why.isEmpty())
        return false;
    // Same order as columns(); the two lists must be changed together.
    const QStringList fields{id,
                             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                             QString::number(double(clock.nsecsElapsed()) / 1e9, 'f', 3),
                             session.subject,
                             session.sessionType,
                             QString::number(session.fileNumber),
                             row.event,
                             row.request,
                             row.sound,
                             row.response,
                             row.frequency,
                             row.late,
                             row.device,
                             row.server,
                             row.file,
                             row.bytes,
                             row.sha256,
                             row.detail};
    QStringList escaped;
    for (const QString &field : fields)
        escaped << escapeField(field);
    // One write per row: a kill between two writes leaves whole rows only.
    QString reason;
    // Fields are escaped before joining, so the TABs and the LF here are the only ones in the row.
    const QByteArray bytes = escaped.join('\t').toUtf8() + '\n';
    if (!durable::writeAll(fd, bytes, &reason)) {
        fail(reason);
        return false;
    }
    // Raised only after the complete write, since fail() cuts the file back to this length.
    size += bytes.size();
    if (durable) {
        // The sync is for the file and not for one row, so earlier rows added without one reach
        // the disk here too.
        if (!durable::syncData(fd, &reason)) {
            fail(reason);
            return false;
        }
        // Written into a file that is gone is not written: the folder was removed, or the log.
        struct stat info = {};
        // A descriptor goes on accepting writes after its file's last name is deleted; a link
        // count of 0 is the sign of it. A rename keeps the count at 1 and passes. If fstat itself
        // fails, nothing is concluded.
        if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {
            fail("the log file " + filePath + " was removed");
            return false;
        }
    }
    return true;
}

// Describes the latest request, so requested() must have run for it. If the third request had code
// 2, the row gets request "3" and sound "target"; a code other than 2 and 4 appears as its number.
SessionRecord::Row SessionRecord::requestRow(const QString &event) const
{
    Row row;
    row.event = event;
    row.request = QString::number(nRequests);
    row.sound = lastCode == 4 ? "sinusoid" : lastCode == 2 ? "target" : QString::number(lastCode);
    return row;
}

// The row is synced before this returns, and its request columns stay empty even if a request came
// before.
void SessionRecord::note(const QString &event, const QString &detail)
{
    Row row;
    row.event = event;
    row.detail = detail;
    add(row, true);
}

// Logs a request whose sound is due delayMs from now.
void SessionRecord::requested(int code, int frequency, int delayMs)
{
    // Taken before the row is written, so that time spent on the sync counts against the sound.
    // With the clock at 12.000 s and a delay of 500 ms, the sound is due at 12.500 s.
    dueNs = clock.nsecsElapsed() + qint64(delayMs) * 1000000;
    nRequests += 1;
    lastCode = code;
    lastFrequency = frequency;
    Row row = requestRow("request");
    // Only code 4 counts as a response: codes 2, 4, 2, 4 are requests 1 to 4, and the two
    // sinusoids are responses 1 and 2.
    if (code == 4) {
        nResponses += 1;
        row.response = QString::number(nResponses);
        row.frequency = QString::number(frequency);
    }
    add(row, true);
    // Kept apart from the due time so that soundStarted can tell a slow disk from other causes of
    // delay.
    syncedNs = clock.nsecsElapsed();
}

// Returns the lateness in ms. For a sound due at 12.500 s whose sync ended at 12.525 s and which
// starts at 12.530 s, the row says 30.0; the sync alone overran by 25 ms, over the 20 allowed, so
// the slow-folder note is made.
double SessionRecord::soundStarted(const QString &device, const QString &server)
{
    const double lateMs = dueNs < 0 ? 0.0 : double(clock.nsecsElapsed() - dueNs) / 1e6;
    Row row = requestRow("sound_start");
    row.late = QString::number(lateMs, 'f', 1);
    row.device = device;
    row.server = server;
    add(row, false);
    // The sound waited for the row: the timer could not fire before the sync returned.
    if (!slowTold && fd >= 0 && dueNs >= 0 && double(syncedNs - dueNs) / 1e6 > slowSyncMs) {
        // One note per session, however many sounds are late; begin() resets it.
        slowTold = true;
        slowNote = QString("The output folder %1 is slow: a sound started %2 ms late. Use a folder on a local disk.")
                       .arg(folderPath)
                       .arg(qRound(lateMs));
    }
    // A due time serves one start only. Without this, a start that had no request of its own would
    // be measured against an old one.
    dueNs = -1;
    return lateMs;
}

// Hands the note over once: the next call returns an empty string, so a caller may ask after every
// sound without repeating it.
QString SessionRecord::takeSlowFolderNote()
{
    const QString note = slowNote;
    slowNote.clear();
    return note;
}

void SessionRecord::soundEnded()
{
    // Not synced; the next durable row or close() takes it to disk.
    add(requestRow("sound_end"), false);
}

void SessionRecord::soundFailed(const QString &reason)
{
    // The awaited sound will not start, so its due time must not be charged to the next one.
    dueNs = -1;
    Row row = requestRow("sound_failed");
    row.detail = reason;
    add(row, true);
}

void SessionRecord::deviceChanged(const QString &device, const QString &server)
{
    Row row;
    row.event = "device_changed";
    row.device = device;
    row.server = server;
    add(row, false); // just before a sound starts: no wait for the disk there
}

// Ties the log to one exact results file. The size and hash come from the bytes in memory that
// were written, not from reading the file back.
void SessionRecord::savedRow(const QString &event, const QString &resultsPath, const QByteArray &bytes,
                             const QString &detail)
{
    Row row;
    row.event = event;
    // Relative, so that the reference still holds when log and results are moved together. It
    // depends on folderPath, which is why both save methods call follow() first.
    row.file = folderPath.isEmpty() ? resultsPath : QDir(folderPath).relativeFilePath(resultsPath);
    row.bytes = QString::number(bytes.size());
    row.sha256 = sha256Hex(bytes);
    row.detail = detail;
    add(row, true);
}

// Brings the log and its sidecar beside the results and names them after them. Problems come back
// as notes and not as a failure, because the results are already saved by then.
QStringList SessionRecord::follow(const QString &resultsPath)
{
    QStringList notes;
    if (filePath.isEmpty())
        return notes;
    const QFileInfo results(resultsPath);
    const QString folder = results.absolutePath();
    // Asked before filePath changes; afterwards it would give the new name.
    const QString oldSidecar = sidecarPath();
    // As at Go, a log name whose sidecar's name is taken (by anything but this log's own) is passed over.
    const durable::Exposed moved = durable::moveToFirstFree(filePath, folder, [&](int attempt) {
        const QString candidate = logName(results.fileName(), attempt);
        const QString itsSidecar = QDir(folder).filePath(sidecarName(candidate));
        // The exception for its own sidecar matters when the log already has the right name: its
        // sidecar exists there, and without the exception the log would be pushed on to a higher
        // number.
        return taken(itsSidecar) && QFileInfo(itsSidecar).absoluteFilePath() != QFileInfo(oldSidecar).absoluteFilePath()
                   ? QString(".")
                   : candidate;
    });
    if (!moved.done) {
        if (!QFileInfo::exists(filePath))
            return notes; // removed from outside, which the failure has said
        notes << "The session log stays at " + filePath + " (" + moved.error + ").";
        return notes;
    }
    if (!moved.folderNote.isEmpty())
        notes << moved.folderNote;
    // Already in place under the right name, so its sidecar is too.
    if (moved.path == filePath)
        return notes;
    // After a rename the open descriptor still leads to the log. After a copy it leads to the old
    // file, and later rows would miss the one now named in filePath.
    if (moved.copied && fd >= 0) {
        // The rows go on in the copy.
        const int copy = ::open(QFile::encodeName(moved.path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = copy;
        // Without a descriptor add() would drop rows silently; fail() makes the loss known.
        if (fd < 0)
            fail(qt_error_string(errno));
    }
    filePath = moved.path;
    folderPath = folder;
    const QString newSidecar = sidecarName(QFileInfo(filePath).fileName());
    // The sidecar may be missing, if begin() could not write it. Only the name paired with the log
    // is offered.
    if (taken(oldSidecar)) {
        const durable::Exposed side = durable::moveToFirstFree(oldSidecar, folder, [&](int attempt) {
            return attempt == 1 ? newSidecar : QString();
        });
        if (!side.done)
            notes << "The session log's sidecar stays at " + oldSidecar + " (" + side.error + ").";
    }
    return notes;
}

// The chosen path is not touched until a complete, synced temporary file stands in the same
// folder; replace() then puts it there. A save that fails earlier leaves an existing file as it
// was.
SessionRecord::Saved SessionRecord::saveResults(const QString &path, const QVector<Record> &records,
                                                const QVector<double> &frequencies)
{
    Saved saved;
    const QFileInfo chosen(path);
    const QString folder = chosen.absolutePath();
    const QByteArray bytes = resultsBytes(records, frequencies);
    QString reason, notKept;
    int error = 0;
    struct stat old = {};
    // lstat looks at the name itself: access is carried over from a regular file only, not from
    // what a link points to.
    const bool overFile = ::lstat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    const QString temporary = writeTemporary(folder, chosen.fileName(), bytes, &reason, &error,
                                             overFile ? path : QString(), &notKept);
    if (temporary.isEmpty()) {
        // The temporary name is examined, because that is the one the file system was asked to
        // create.
        const QString refused = refusedCharacter(folder, temporaryName(chosen.fileName()), error);
        // error tells the two cases apart: 0 means that the file was made and the writing failed,
        // anything else that it could not be made.
        saved.result = error == 0 ? Saved::NotWritten : Saved::NotOpened;
        saved.reason = refused.isEmpty() ? reason : refused;
        return saved;
    }
    const durable::Exposed done = durable::replace(temporary, path);
    if (!done.done) {
        ::unlink(QFile::encodeName(temporary).constData());
        saved.result = Saved::NotWritten;
        saved.reason = done.error;
        return saved;
    }
    saved.result = Saved::Written;
    saved.path = path;
    if (!done.folderNote.isEmpty())
        saved.notes << done.folderNote;
    if (!notKept.isEmpty())
        saved.notes << "The replaced file's " + notKept + " could not be kept.";
    // Must precede savedRow(), so that the row goes into the log at its new place, with the
    // results path relative to that folder.
    saved.notes << follow(path);
    savedRow("results_saved", path, bytes, QString());
    return saved;
}

// Saves without asking, when the program is being ended. Folders are tried in the given order and
// the first that takes the file ends the search; the others are not written to.
SessionRecord::Saved SessionRecord::saveInterrupted(const QStringList &folders, const QString &name,
                                                    const QVector<Record> &records,
                                                    const QVector<double> &frequencies, QStringList *failures)
{
    Saved saved;
    // Shortened in advance, leaving room for what interruptedResultsName adds.
    const QString base = fittedName(name);
    const QByteArray bytes = resultsBytes(records, frequencies);
    for (const QString &folder : folders) {
        QString reason;
        int error = 0;
        QString temporary;
        if (!QDir().mkpath(folder))
            reason = "the folder cannot be created";
        else
            temporary = writeTemporary(folder, base, bytes, &reason, &error);
        if (!temporary.isEmpty()) {
            // Named as cut short even when the plain name is free: it never looks like a finished session.
            const durable::Exposed done = durable::moveToFirstFree(temporary, folder, [&](int attempt) {
                return interruptedResultsName(base, attempt);
            });
            if (done.done) {
                saved.result = Saved::Written;
                saved.path = done.path;
                if (!done.folderNote.isEmpty())
                    saved.notes << done.folderNote;
                saved.notes << follow(done.path);
                savedRow("results_interrupted", done.path, bytes, QString());
                return saved;
            }
            ::unlink(QFile::encodeName(temporary).constData());
            reason = done.error;
        } else {
            // When the folder could not be created, error is still 0, so no character is blamed
            // and the reason set above stands.
            const QString refused = refusedCharacter(folder, base, error);
            if (!refused.isEmpty())
                reason = refused;
        }
        // failures collects a line for each folder tried, while saved.reason keeps only the last
        // one's.
        if (failures)
            *failures << "in " + folder + ": " + reason;
        saved.reason = reason;
    }
    saved.result = Saved::NotWritten;
    // Reached when no folder took the file. The log has not been moved, so the row goes to where
    // it was.
    note("results_not_saved", failures ? failures->join("; ") : saved.reason);
    return saved;
}

// Deletes the log and then its sidecar. With no log there is nothing to do, and that counts as
// success.
bool SessionRecord::discard(QString *reason)
{
    close();
    if (filePath.isEmpty())
        return true;
    // Worked out while filePath is still set; it is empty afterwards.
    const QString sidecar = sidecarPath();
    const bool removed = durable::remove(filePath, reason);
    // The sidecar goes only if the log went, so that a log left behind keeps its description. A
    // sidecar that cannot be removed does not change the result.
    if (removed && taken(sidecar))
        durable::remove(sidecar, nullptr);
    // Forgotten even after a failed removal: a second call does nothing and returns true.
    filePath.clear();
    return removed;
}

// Keeps filePath, so that the log can still be moved or discarded once closed. Repeated calls do
// nothing, which begin(), discard() and the destructor rely on.
void SessionRecord::close()
{
    // The sync is for the rows added without one, such as a last "sound_end".
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fd = -1;
}
