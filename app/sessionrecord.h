#ifndef TONWICK_SESSIONRECORD_H
#define TONWICK_SESSIONRECORD_H

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "app/data.h"

// The files a session leaves, every one written under the policy of app/durablefile.h:
// - the log, one tab-separated row per event, written as the session runs, so that what a kill,
//   a crash or a power cut leaves on disk still says what the listener did. Every row carries the
//   session's identifier, made at Go and unique across sessions, and the same columns
//   (columns()); lines end in LF; a field never holds a TAB, a line break or a double quote
//   (escapeField). Each request's row is synced before it returns, that is before its sound.
// - the log's sidecar (the log's name with .json): the session's facts and what each column means.
// - the results file, through the save dialog's choice or, when the program is ended from outside,
//   under a name of its own; the log then follows it to the name that pairs with it, and its
//   saved row names the file (relative to the log's folder), its size and its SHA-256.
class SessionRecord
{
public:
    struct Session
    {
        QString subject;     // subject code
        QString sessionType; // "practice", "experiment"
        int fileNumber = 0;
    };
    // What the sidecar says of the session beside what the record finds itself.
    struct Facts
    {
        QString version;           // the program's
        QString commit;            // the commit it was built from
        double sampleRate = 0;     // Hz
        double soundDuration = 0;  // s
        double silentInterval = 0; // s
        int frequencyMin = 0, frequencyMax = 0, frequencyStart = 0, frequencyStep = 0; // Hz
        QString targetPath;        // folder and name; its size and SHA-256 are read here
        QString targetStatus;      // what the file held and what was done to it
        QString device;            // the output device at Go
        QString deviceProblem;     // why it plays nothing, empty when it plays
    };
    // What became of a save of the results.
    struct Saved
    {
        enum Result { Written, NotOpened, NotWritten } result = NotOpened;
        QString path;      // the results file, when written
        QString reason;    // why not written, the system's words
        QStringList notes; // written, with what the experimenter should know: a folder not synced, the log elsewhere
    };

    SessionRecord() = default;
    ~SessionRecord(); // closes the log; it stays on disk
    SessionRecord(const SessionRecord &) = delete;
    SessionRecord &operator=(const SessionRecord &) = delete;

    // The header row's names, in order.
    static const QStringList &columns();
    // text as one field: "\" as "\\", TAB, CR and LF as "\t", "\r", "\n", a double quote and every
    // other control or line-separating character as "\uXXXX".
    static QString escapeField(const QString &text);
    // name cut at a character's end before its extension so that it, and every name made from it
    // (interrupted, log, temporary), fits a file name; name itself when it does.
    static QString fittedName(const QString &name);
    // Why folder's file system refuses name (error: errno of the refusal), naming the character, or
    // empty when the refusal is not for a character of name.
    static QString refusedCharacter(const QString &folder, const QString &name, int error);

    // At Go: a new session identifier; the log created in folder (made if missing) under the first
    // of sessionLogName(resultsName, 1, 2, ...) that nothing there is called yet (nor its
    // sidecar's name), never opening what exists, with its header and a "go" row; its sidecar
    // beside it. False with the reason in failure(); the identifier is made either way.
    bool begin(const QString &folder, const QString &resultsName, const Session &session, const Facts &facts);
    bool isOpen() const { return fd >= 0; }
    QString logPath() const { return filePath; }
    QString sidecarPath() const;
    QString sessionId() const { return id; }
    // Why the log stopped being written, empty while every row has been. After a failure no row
    // is written any more, and what is on disk ends with a whole row.
    QString failure() const { return why; }
    // Notes of begin(): the folder not synced, the sidecar not written; empty when none.
    QStringList beginNotes() const { return openNotes; }
    // Called once, at the first failure after begin, with failure().
    void onFailure(std::function<void(const QString &)> callback) { failed = std::move(callback); }

    // The session's rows. requested: code 2 the target, 4 a sinusoid at frequency (Hz), whose sound
    // is due delayMs after the call; on disk before it returns.
    void requested(int code, int frequency, int delayMs);
    // The request's sound started: device and server as they are now. How late it started against
    // its due time, ms.
    double soundStarted(const QString &device, const QString &server);
    void soundEnded();
    void soundFailed(const QString &reason); // durable
    void deviceChanged(const QString &device, const QString &server);
    void note(const QString &event, const QString &detail); // durable
    // Once per session, the first time the log's sync made a sound start more than 20 ms late: what
    // the status bar says; empty otherwise.
    QString takeSlowFolderNote();
    int requests() const { return nRequests; }
    int responses() const { return nResponses; }

    // Writes the results table to path, replacing whatever entry is there (a link itself, never
    // what it points to): through a temporary file beside it named after it, which an earlier
    // save left (killed) is removed first. An older regular file keeps its permissions without
    // set-id bits, its ACL and extended attributes. Then the log follows the results.
    Saved saveResults(const QString &path, const QVector<Record> &records, const QVector<double> &frequencies);
    // Without a dialog, before the program ends: the results table into the first folder of
    // folders that takes it (made if missing) under the first of interruptedResultsName(name, 1, 2,
    // ...) that nothing there is called yet; nothing is replaced. Then the log follows. *failures:
    // why each earlier folder failed.
    Saved saveInterrupted(const QStringList &folders, const QString &name, const QVector<Record> &records,
                          const QVector<double> &frequencies, QStringList *failures);
    // The results discarded: the log and its sidecar go too; false with the reason.
    bool discard(QString *reason);
    // Closes the log; it stays.
    void close();

private:
    struct Row
    {
        QString event, request, sound, response, frequency, late, device, server, file, bytes, sha256, detail;
    };
    bool add(const Row &row, bool durable);
    void fail(const QString &reason);
    Row requestRow(const QString &event) const;
    // The log and its sidecar beside resultsPath; what the experimenter should know, if anything.
    QStringList follow(const QString &resultsPath);
    void savedRow(const QString &event, const QString &resultsPath, const QByteArray &bytes, const QString &detail);
    bool writeSidecar(const Facts &facts, QString *reason);

    int fd = -1;
    QString filePath;
    QString folderPath;
    QString id;
    Session session;
    QElapsedTimer clock;
    qint64 size = 0; // bytes of whole rows on disk
    QString why;
    QStringList openNotes;
    std::function<void(const QString &)> failed;
    int nRequests = 0;
    int nResponses = 0;
    int lastCode = 0;
    int lastFrequency = 0;
    qint64 dueNs = -1;      // on clock: when the current request's sound is due
    qint64 syncedNs = -1;   // on clock: when the current request's row was on disk
    bool slowTold = false;  // the slow folder said this session
    QString slowNote;       // to be said
};

#endif
