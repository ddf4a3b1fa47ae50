#ifndef TONWICK_SESSIONLOG_H
#define TONWICK_SESSIONLOG_H

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

// A session's log: one tab-separated row per event, written as the session runs, so that what a
// kill, a crash or a power cut leaves on disk still says what the listener did. Every row has the
// same columns (columns()); each carries the wall-clock time (UTC, ISO 8601 with milliseconds),
// the seconds since the log was opened on a monotonic clock, and the session's subject, type and
// file number, so that many sessions' logs appended together stay one table. Lines end in LF; a
// field never holds a TAB, a line break or a double quote (see escapeField).
class SessionLog
{
public:
    struct Session
    {
        QString subject;     // subject code
        QString sessionType; // "practice", "experiment"
        int fileNumber = 0;
    };
    // Everything a row holds beside its times and its session; empty fields stay empty.
    struct Row
    {
        QString event;
        QString request;   // the request's number in the session, from 1
        QString code;      // the listener's response code: 2 the target, 4 a sinusoid
        QString frequency; // Hz, for a sinusoid
        QString device;    // output device
        QString server;    // sound server
        QString detail;    // the event's value or reason
    };

    SessionLog() = default;
    ~SessionLog(); // closes the file; the log stays on disk
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;

    // The header row's names, in order.
    static const QStringList &columns();
    // text as one field: "\" as "\\", TAB, CR and LF as "\t", "\r", "\n", a double quote and every
    // other control or line-separating character as "\uXXXX".
    static QString escapeField(const QString &text);

    // Creates the log in folder (made if missing) under the first of sessionLogName(resultsName,
    // 1, 2, ...) that nothing there is called yet, never opening what exists (a file, a link, a
    // FIFO), and writes the header; file and folder reach the disk before it returns. Starts the
    // clock of since_go_s. False with the reason in failure().
    bool open(const QString &folder, const QString &resultsName, const Session &session);
    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }
    // Why the log stopped being written, empty while every row has been. After a failure no row
    // is written any more, and what is on disk ends with a whole row.
    QString failure() const { return why; }
    // Called once, at the first failure after open, with failure().
    void onFailure(std::function<void(const QString &)> callback) { failed = std::move(callback); }

    // Appends one row. durable: on disk (fsync) before it returns, with every row before it;
    // otherwise written to the system, which a kill or a crash of the program does not lose.
    bool add(const Row &row, bool durable);

    // The session's own rows, as the main window writes them.
    void note(const QString &event, const QString &detail); // durable
    void requested(int code, int frequency);                 // durable; frequency for code 4 only
    void soundStarted(const QString &device, const QString &server);
    void soundEnded();
    void soundFailed(const QString &reason); // durable
    void deviceChanged(const QString &device, const QString &server); // durable with the next request
    int requests() const { return nRequests; }

    // Gives the log the name that goes with resultsPath, in its folder: the first of
    // sessionLogName(its name, 1, 2, ...) that nothing there is called yet. Nothing that exists is
    // replaced; folders synced. False, the log staying where it was, with the reason.
    bool moveBeside(const QString &resultsPath, QString *reason);
    // Closes the file; the log stays.
    void close();
    // Closes and deletes the log (the folder's entry synced); false with the reason.
    bool remove(QString *reason);

private:
    void fail(const QString &reason);
    Row requestRow(const QString &event) const;

    int fd = -1;
    QString filePath;
    QString folderPath;
    Session session;
    QElapsedTimer clock;
    qint64 size = 0; // bytes of whole rows on disk
    QString why;
    std::function<void(const QString &)> failed;
    int nRequests = 0;
    int lastCode = 0;
    int lastFrequency = 0;
};

#endif
