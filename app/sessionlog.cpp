// A session's log, written row by row as the session runs.
#include "app/sessionlog.h"
#include "app/resultswriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Syncs a folder's entries, so that a file made or removed in it stays made or removed.
bool syncFolder(const QString &folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

} // namespace

SessionLog::~SessionLog()
{
    close();
}

const QStringList &SessionLog::columns()
{
    static const QStringList names{"time_utc", "since_go_s", "subject", "session", "file_number", "event",
                                   "request", "code", "frequency_hz", "device", "server", "detail"};
    return names;
}

QString SessionLog::escapeField(const QString &text)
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

bool SessionLog::open(const QString &folder, const QString &resultsName, const Session &forSession)
{
    close();
    // Nothing of an earlier session's log may be taken for this one's, removed with it above all.
    filePath.clear();
    folderPath.clear();
    why.clear();
    session = forSession;
    nRequests = 0;
    size = 0;
    if (!QDir().mkpath(folder)) {
        why = "the folder " + folder + " cannot be created";
        return false;
    }
    folderPath = folder;
    // Enough for any folder a person keeps; past it something is wrong with the folder.
    const int attempts = 1000;
    for (int attempt = 1; attempt <= attempts && fd < 0; ++attempt) {
        const QString candidate = QDir(folder).filePath(sessionLogName(resultsName, attempt));
        // Made here or not at all: whatever has this name, even a broken link or a FIFO, stays
        // as it is and is never opened.
        fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
        if (fd >= 0) {
            filePath = candidate;
        } else if (errno != EEXIST) {
            why = qt_error_string(errno);
            return false;
        }
    }
    if (fd < 0) {
        why = QString("every name from %1 to %2 is taken")
                  .arg(sessionLogName(resultsName, 1), sessionLogName(resultsName, attempts));
        return false;
    }
    clock.start();
    const QByteArray header = columns().join('\t').toUtf8() + '\n';
    if (::write(fd, header.constData(), size_t(header.size())) != header.size() || ::fsync(fd) != 0
        || !syncFolder(folder)) {
        why = qt_error_string(errno);
        ::close(fd);
        fd = -1;
        ::unlink(QFile::encodeName(filePath).constData()); // a log without its header is no table
        filePath.clear();
        return false;
    }
    size = header.size();
    return true;
}

void SessionLog::fail(const QString &reason)
{
    if (!why.isEmpty())
        return;
    why = reason;
    // What is on disk ends with a whole row.
    if (fd >= 0 && ::ftruncate(fd, size) == 0)
        ::fsync(fd);
    if (failed)
        failed(why);
}

bool SessionLog::add(const Row &row, bool durable)
{
    if (fd < 0 || !why.isEmpty())
        return false;
    const QStringList fields{QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                             QString::number(double(clock.nsecsElapsed()) / 1e9, 'f', 3),
                             session.subject,
                             session.sessionType,
                             QString::number(session.fileNumber),
                             row.event,
                             row.request,
                             row.code,
                             row.frequency,
                             row.device,
                             row.server,
                             row.detail};
    QStringList escaped;
    for (const QString &field : fields)
        escaped << escapeField(field);
    const QByteArray bytes = escaped.join('\t').toUtf8() + '\n';
    // One write per row: a kill between two writes leaves whole rows only.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? qt_error_string(errno) : QString("the disk took none of it"));
            return false;
        }
        done += n;
    }
    size += bytes.size();
    if (durable) {
        if (::fsync(fd) != 0) {
            fail(qt_error_string(errno));
            return false;
        }
        // Written into a file that is gone is not written: the folder was removed, or the log.
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && info.st_nlink == 0) {
            fail("the log file " + filePath + " was removed");
            return false;
        }
    }
    return true;
}

SessionLog::Row SessionLog::requestRow(const QString &event) const
{
    Row row;
    row.event = event;
    row.request = QString::number(nRequests);
    row.code = QString::number(lastCode);
    if (lastCode == 4)
        row.frequency = QString::number(lastFrequency);
    return row;
}

void SessionLog::note(const QString &event, const QString &detail)
{
    Row row;
    row.event = event;
    row.detail = detail;
    add(row, true);
}

void SessionLog::requested(int code, int frequency)
{
    nRequests += 1;
    lastCode = code;
    lastFrequency = frequency;
    add(requestRow("request"), true);
}

void SessionLog::soundStarted(const QString &device, const QString &server)
{
    Row row = requestRow("sound_start");
    row.device = device;
    row.server = server;
    add(row, false);
}

void SessionLog::soundEnded()
{
    add(requestRow("sound_end"), false);
}

void SessionLog::soundFailed(const QString &reason)
{
    Row row = requestRow("sound_failed");
    row.detail = reason;
    add(row, true);
}

void SessionLog::deviceChanged(const QString &device, const QString &server)
{
    Row row;
    row.event = "device_changed";
    row.device = device;
    row.server = server;
    add(row, false); // just before a sound starts: no wait for the disk there
}

bool SessionLog::moveBeside(const QString &resultsPath, QString *reason)
{
    if (filePath.isEmpty())
        return true;
    const QFileInfo results(resultsPath);
    const QString folder = results.absolutePath();
    if (QDir(folder) == QDir(folderPath)
        && QFileInfo(filePath).fileName() == sessionLogName(results.fileName(), 1))
        return true;
    const QByteArray from = QFile::encodeName(filePath);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString candidate = QDir(folder).filePath(sessionLogName(results.fileName(), attempt));
        if (candidate == filePath)
            return true; // already the first free name there
        // A link, unlike a rename, never replaces what has the new name.
        if (::link(from.constData(), QFile::encodeName(candidate).constData()) != 0) {
            if (errno == EEXIST)
                continue;
            if (errno == ENOENT && !QFileInfo::exists(filePath))
                return true; // removed from outside, which the failure has said
            if (reason)
                *reason = qt_error_string(errno);
            return false;
        }
        ::unlink(from.constData());
        syncFolder(folder);
        syncFolder(folderPath);
        filePath = candidate;
        folderPath = folder;
        return true;
    }
    if (reason)
        *reason = "every name for it there is taken";
    return false;
}

void SessionLog::close()
{
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fd = -1;
}

bool SessionLog::remove(QString *reason)
{
    close();
    if (filePath.isEmpty())
        return true;
    const bool removed = ::unlink(QFile::encodeName(filePath).constData()) == 0 || errno == ENOENT;
    if (!removed && reason)
        *reason = qt_error_string(errno);
    if (removed)
        syncFolder(folderPath);
    filePath.clear();
    return removed;
}
