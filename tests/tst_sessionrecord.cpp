// The session's files through their core, without windows or sound: the log's rows and sidecar,
// nothing replaced or written through at a new file's name, the results file written in place of
// whatever entry has its name, and every way a session can end (Done, a signal, a kill, a crash
// during the save) in every kind of output folder, each checked on disk and in what the core says.
#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <acl/libacl.h>
#include <cerrno>
#include <csignal>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/resultswriter.h"
#include "app/sessionrecord.h"
#include "tests/support/childprocess.h"
#include "tests/support/faultshim.h"
#include "tests/support/readonlyfolder.h"
#include "tests/support/tsvtable.h"

namespace {

const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";
const QString proposal = "S_practice001.txt";
const QString logName = "S_practice001-log.tsv";
const QString sidecarName = "S_practice001-log.json";
// The table of two sinusoids at 400 and 450 Hz for a target tone.wav.
const QByteArray table = header + "tone.wav\t1\t400\r\ntone.wav\t2\t450\r\n";

QVector<Record> toneRecord()
{
    Record r;
    r.path = "/nowhere";
    r.name = "tone.wav";
    return {r};
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every entry under folder, relative to it, sorted.
QStringList everything(const QString &folder)
{
    QStringList all;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << QDir(folder).relativeFilePath(it.next());
    all.sort();
    return all;
}

// A session's rows: the target, sinusoids at 400 and 450 Hz, each sound played out.
void playThree(SessionRecord &r)
{
    for (const auto &request : {std::pair<int, int>{2, 0}, {4, 400}, {4, 450}}) {
        r.requested(request.first, request.second, 0);
        r.soundStarted("sink", "PulseAudio");
        r.soundEnded();
    }
}

// For each request row: its number, sound, response and frequency, "2 sinusoid 1 400".
QStringList requestsOf(const TsvTable &t)
{
    QStringList out;
    for (const QStringList &row : t.withEvent("request"))
        out << QStringList{row.value(t.column("request")), row.value(t.column("sound")),
                           row.value(t.column("response")), row.value(t.column("frequency_hz"))}
                   .join(' ');
    return out;
}

} // namespace

class TestSessionRecord : public QObject
{
    Q_OBJECT
private slots:
    void logReadsBackAsWritten();
    void logNameTaken_data();
    void logNameTaken();
    void interruptedReplacesNothing_data();
    void interruptedReplacesNothing();
    void interruptedRefused();
    void replaceEntry_data();
    void replaceEntry();
    void replaceRefused();
    void replaceKeepsAccess();
    void refusedCharacterNamed_data();
    void refusedCharacterNamed();
    void endings_data();
    void endings();
    void pairing();
    void longNamesFit();
    void logFollowsToAnotherDisk();
    void syncOrder_data();
    void syncOrder();
};

// What no reader may take as a field or line boundary, or as a quote, read back by Python's csv
// module exactly as escaped; a request row per request, a response number per sinusoid; the
// sidecar describes every column.
void TestSessionRecord::logReadsBackAsWritten()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString target = folder.filePath("tone.wav");
    QVERIFY(writeFile(target, "RIFF four bytes"));
    SessionRecord r;
    SessionRecord::Facts facts;
    facts.version = "9.9";
    facts.targetPath = target;
    facts.sampleRate = 40000;
    facts.soundDuration = 0.25;
    QVERIFY2(r.begin(folder.path(), proposal, {"a\tb\"c", "practice", 7}, facts), qPrintable(r.failure()));
    QCOMPARE(r.beginNotes(), QStringList());
    r.note("note", QString("tab\tcr\rlf\nquote\"back\\slash") + QChar(0x2028) + QChar(0x01) + "\u00e9");
    playThree(r);
    QCOMPARE(r.responses(), 2);
    r.close();

    const QString path = folder.filePath(logName);
    QCOMPARE(r.logPath(), path);
    const TsvTable t = readTsvTable({path});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(t.header, SessionRecord::columns());
    QCOMPARE(t.rows.value(0).value(t.column("event")), QString("go"));
    QCOMPARE(t.rows[0].value(t.column("subject")), QString("a\\tb\\u0022c"));
    QCOMPARE(t.rows[0].value(t.column("file_number")), QString("7"));
    QCOMPARE(t.values("note", "detail"),
             QStringList{"tab\\tcr\\rlf\\nquote\\u0022back\\\\slash\\u2028\\u0001\u00e9"});
    QCOMPARE(requestsOf(t), (QStringList{"1 target  ", "2 sinusoid 1 400", "3 sinusoid 2 450"}));
    // The frequency stands on the request row alone: a filter on it counts each response once.
    QCOMPARE(t.values("sound_start", "frequency_hz"), (QStringList{"", "", ""}));
    QCOMPARE(t.values("sound_start", "sound"), (QStringList{"target", "sinusoid", "sinusoid"}));
    for (const QString &late : t.values("sound_start", "late_ms"))
        QVERIFY2(late.toDouble() >= 0.0, qPrintable(late));
    const QRegularExpression idForm(R"(^\d{8}T\d{6}\.\d{3}Z-[0-9a-f]{8}$)");
    QVERIFY2(idForm.match(r.sessionId()).hasMatch(), qPrintable(r.sessionId()));
    for (const QStringList &row : t.rows)
        QCOMPARE(row.value(t.column("session_id")), r.sessionId());

    QFile sidecar(folder.filePath(sidecarName));
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject facts2 = QJsonDocument::fromJson(sidecar.readAll()).object();
    QCOMPARE(facts2.value("session_id").toString(), r.sessionId());
    QCOMPARE(facts2.value("log").toString(), logName);
    QCOMPARE(facts2.value("program").toObject().value("version").toString(), QString("9.9"));
    QCOMPARE(facts2.value("target").toObject().value("sha256").toString(), sha256("RIFF four bytes"));
    QCOMPARE(facts2.value("target").toObject().value("size_bytes").toInt(), 15);
    QCOMPARE(facts2.value("settings").toObject().value("sound_duration_ms").toDouble(), 250.0);
    QStringList described = facts2.value("columns").toObject().keys();
    QStringList columns = SessionRecord::columns();
    described.sort();
    columns.sort();
    QCOMPARE(described, columns);
    QCOMPARE(facts2.value("columns").toObject().value("since_go_s").toObject().value("Units").toString(), QString("s"));

    // Another session, another identifier, even in the same millisecond.
    SessionRecord other;
    QVERIFY(other.begin(folder.path(), proposal, {"a", "practice", 7}, facts));
    QVERIFY(other.sessionId() != r.sessionId());
    QCOMPARE(QFileInfo(other.logPath()).fileName(), QString("S_practice001-log-2.tsv"));
    QVERIFY(QFileInfo::exists(other.sidecarPath()));
}

void TestSessionRecord::logNameTaken_data()
{
    // At the log's name: "file" an earlier log, "link" a link to an existing file, "dangling" a
    // link to a missing one (followed, it would make that file), "fifo" a named pipe (opened, it
    // would hold the program until a reader comes), "dir" a folder, "sidecar" only the sidecar's
    // name taken (the log passes over the pair).
    QTest::addColumn<QString>("kind");
    QTest::newRow("an earlier log") << "file";
    QTest::newRow("a link to a file") << "link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a folder") << "dir";
    QTest::newRow("the sidecar's name") << "sidecar";
}

void TestSessionRecord::logNameTaken()
{
    QFETCH(QString, kind);
    QTemporaryDir folder, elsewhere;
    QVERIFY(folder.isValid() && elsewhere.isValid());
    const QString taken = folder.filePath(kind == "sidecar" ? sidecarName : logName);
    const QString linkedTo = elsewhere.filePath("linked-to.tsv");
    const QByteArray earlier = "an earlier log\n";
    if (kind == "file" || kind == "sidecar")
        QVERIFY(writeFile(taken, earlier));
    else if (kind == "link")
        QVERIFY(writeFile(linkedTo, earlier) && QFile::link(linkedTo, taken));
    else if (kind == "dangling")
        QVERIFY(QFile::link(linkedTo, taken));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(taken).constData(), 0644), 0);
    else
        QVERIFY(QDir().mkpath(taken));

    SessionRecord r;
    QVERIFY2(r.begin(folder.path(), proposal, {"S", "practice", 1}, {}), qPrintable(r.failure()));
    r.requested(4, 400, 0);
    r.close();
    QCOMPARE(r.logPath(), folder.filePath("S_practice001-log-2.tsv"));
    QCOMPARE(r.sidecarPath(), folder.filePath("S_practice001-log-2.json"));
    const TsvTable t = readTsvTable({r.logPath()});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(requestsOf(t), QStringList{"1 sinusoid 1 400"});

    // What was there is as it was.
    if (kind == "file" || kind == "sidecar")
        QCOMPARE(readBytes(taken), earlier);
    if (kind == "link" || kind == "dangling")
        QCOMPARE(QFileInfo(taken).symLinkTarget(), linkedTo);
    QCOMPARE(readBytes(linkedTo), kind == "link" ? earlier : QByteArray("<missing>"));
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(taken).constData(), &st), 0);
    if (kind == "fifo")
        QVERIFY(S_ISFIFO(st.st_mode));
    if (kind == "dir")
        QVERIFY(S_ISDIR(st.st_mode));
    QStringList expected{"S_practice001-log-2.json", "S_practice001-log-2.tsv", QFileInfo(taken).fileName()};
    expected.sort();
    QCOMPARE(folderEntries(folder.path()), expected);
}

void TestSessionRecord::interruptedReplacesNothing_data()
{
    // Names already in the folder: "file" an old results file, "link" a link to a missing file
    // (followed, it would create that file elsewhere), "dir" a folder.
    QTest::addColumn<QString>("name");         // the proposed name
    QTest::addColumn<QStringList>("taken");    // kind:name
    QTest::addColumn<QString>("subfolder");    // where the results go, under the fixture; made if missing
    QTest::addColumn<QString>("expected");     // name written

    // The name says the session was cut short even where the plain name is free.
    QTest::newRow("free") << proposal << QStringList{} << "out" << "S_practice001-interrupted.txt";
    QTest::newRow("folder missing: made") << proposal << QStringList{} << "new/deeper"
                                          << "S_practice001-interrupted.txt";
    QTest::newRow("name taken") << proposal << QStringList{"file:S_practice001.txt"} << "out"
                                << "S_practice001-interrupted.txt";
    QTest::newRow("two taken, one a broken link")
        << proposal << QStringList{"file:S_practice001.txt", "link:S_practice001-interrupted.txt"} << "out"
        << "S_practice001-interrupted-2.txt";
    QTest::newRow("broken link at the name") << proposal << QStringList{"link:S_practice001.txt"} << "out"
                                             << "S_practice001-interrupted.txt";
    QTest::newRow("folder at the name") << proposal << QStringList{"dir:S_practice001.txt"} << "out"
                                        << "S_practice001-interrupted.txt";
    // Typed in the save dialog at 250 bytes: shortened before its extension, as the name rule does.
    const QString chosen = QString(246, QChar('x')) + ".txt";
    QTest::newRow("a 250-byte chosen name") << chosen << QStringList{} << "out"
                                            << QString(235 - 4, QChar('x')) + "-interrupted.txt";
}

void TestSessionRecord::interruptedReplacesNothing()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, subfolder);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath(subfolder);
    const QString linkedTo = tmp.filePath("linked-to.txt"); // never made by a link's follower
    const QByteArray old = header + QByteArray("old.wav\t1\t999\r\n").repeated(6);
    QStringList present;
    for (const QString &entry : qAsConst(taken)) {
        const QString kind = entry.section(':', 0, 0);
        const QString path = folder + "/" + entry.section(':', 1);
        QVERIFY(QDir().mkpath(folder));
        if (kind == "file")
            QVERIFY(writeFile(path, old));
        else if (kind == "link")
            QVERIFY(QFile::link(linkedTo, path));
        else
            QVERIFY(QDir().mkpath(path));
        present << entry.section(':', 1);
    }

    SessionRecord r; // no log: saving off as to the log, or a log that could not be made
    QStringList failures;
    const SessionRecord::Saved saved = r.saveInterrupted({folder}, name, toneRecord(), {400, 450}, &failures);
    QCOMPARE(failures, QStringList());
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::Written));
    QCOMPARE(saved.path, folder + "/" + expected);
    QCOMPARE(saved.notes, QStringList());
    QCOMPARE(readBytes(saved.path), table);

    // Everything that was there is as it was, nothing was made through a link, no temporary left.
    present << expected;
    present.sort();
    QCOMPARE(folderEntries(folder), present);
    for (const QString &entry : qAsConst(taken)) {
        const QString path = folder + "/" + entry.section(':', 1);
        if (entry.startsWith("file:"))
            QCOMPARE(readBytes(path), old);
        else if (entry.startsWith("link:"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), linkedTo);
    }
    QVERIFY(!QFileInfo::exists(linkedTo));
}

// A folder that cannot be made (under a regular file, which stops root too) gives way to the next
// folder; a disk that fills partway fails in every folder; neither leaves a file.
void TestSessionRecord::interruptedRefused()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(writeFile(tmp.filePath("plain"), ""));
    const QString out = tmp.filePath("out");

    SessionRecord r;
    QStringList failures;
    SessionRecord::Saved saved = r.saveInterrupted({tmp.filePath("plain/out"), out}, proposal, toneRecord(),
                                                   {400}, &failures);
    QCOMPARE(failures, QStringList{"in " + tmp.filePath("plain/out") + ": the folder cannot be created"});
    QCOMPARE(saved.path, out + "/S_practice001-interrupted.txt");

    // A file size limit of 10 bytes stands for the full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &original) == 0);
    rlimit small = original;
    small.rlim_cur = 10;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    failures.clear();
    const QString full = tmp.filePath("full");
    saved = r.saveInterrupted({full}, proposal, toneRecord(), {400, 450}, &failures);
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::NotWritten));
    QCOMPARE(failures, QStringList{"in " + full + ": " + qt_error_string(EFBIG)});
    QCOMPARE(folderEntries(full), QStringList());
}

void TestSessionRecord::replaceEntry_data()
{
    // What is at the name beforehand: nothing, an older file (mode 0640), one with set-id bits
    // (mode 6754), a link to a file, a link to a folder, a link to nothing (followed, it would
    // create that file elsewhere), a FIFO (opened, it would hold the program).
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("mode"); // of the file written, 0 for the default
    QTest::newRow("nothing") << "nothing" << 0;
    QTest::newRow("older file") << "file" << 0640;
    QTest::newRow("set-id bits") << "setid" << 0754;
    QTest::newRow("link to a file") << "link to a file" << 0;
    QTest::newRow("link to a folder") << "link to a folder" << 0;
    QTest::newRow("dangling link") << "dangling link" << 0;
    QTest::newRow("FIFO") << "fifo" << 0;
}

// Written: a regular file at the name with the bytes written, nothing else in the folder, what a
// link pointed to as it was, and the older file's permissions less any set-id bit.
void TestSessionRecord::replaceEntry()
{
    QFETCH(QString, entry);
    QFETCH(int, mode);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath("out");
    const QString elsewhere = tmp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
    const QString path = folder + "/" + proposal;
    const QByteArray old = header + QByteArray("old.wav\t1\t999\r\n");
    QString linkedTo;
    if (entry == "file" || entry == "setid") {
        QVERIFY(writeFile(path, old));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), entry == "file" ? 0640 : 06754), 0);
    } else if (entry == "link to a file") {
        linkedTo = elsewhere + "/linked.txt";
        QVERIFY(writeFile(linkedTo, old));
    } else if (entry == "link to a folder") {
        linkedTo = elsewhere;
    } else if (entry == "dangling link") {
        linkedTo = elsewhere + "/missing.txt";
    } else if (entry == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    if (!linkedTo.isEmpty())
        QVERIFY(QFile::link(linkedTo, path));
    const QStringList elsewhereBefore = everything(elsewhere);

    SessionRecord r;
    const SessionRecord::Saved saved = r.saveResults(path, toneRecord(), {400, 450});
    QVERIFY2(saved.result == SessionRecord::Saved::Written, qPrintable(saved.reason));
    QCOMPARE(saved.path, path);
    QCOMPARE(saved.notes, QStringList());
    const QFileInfo written(path);
    QVERIFY(written.isFile() && !written.isSymLink());
    QCOMPARE(readBytes(path), table);
    QCOMPARE(folderEntries(folder), QStringList{proposal});
    if (mode != 0) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), mode);
    }
    QCOMPARE(everything(elsewhere), elsewhereBefore);
    if (entry == "link to a file")
        QCOMPARE(readBytes(linkedTo), old);
}

// Refused with the system's reason, the entry at the name as it was and no file left: a folder
// under a regular file, a folder at the name, a disk that fills.
void TestSessionRecord::replaceRefused()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(writeFile(tmp.filePath("plain"), "older\n"));
    QVERIFY(QDir().mkpath(tmp.filePath("out/" + proposal)));
    const QStringList before = everything(tmp.path());

    SessionRecord r;
    SessionRecord::Saved saved = r.saveResults(tmp.filePath("plain/" + proposal), toneRecord(), {400});
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::NotOpened));
    QCOMPARE(saved.reason, qt_error_string(ENOTDIR));

    saved = r.saveResults(tmp.filePath("out/" + proposal), toneRecord(), {400});
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::NotWritten));
    QCOMPARE(saved.reason, qt_error_string(EISDIR));
    QCOMPARE(everything(tmp.path()), before);

    // A file size limit of 10 bytes stands for the full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &original) == 0);
    rlimit small = original;
    small.rlim_cur = 10;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    saved = r.saveResults(tmp.filePath("plain"), toneRecord(), {400, 450});
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::NotWritten));
    QCOMPARE(saved.reason, qt_error_string(EFBIG));
    QCOMPARE(everything(tmp.path()), before);
    QCOMPARE(readBytes(tmp.filePath("plain")), QByteArray("older\n"));
}

// A file whose access control list lets the group read and a named user (nobody) write, with an
// extended attribute: replaced, the new file gives no one more (the group does not get the ACL's
// mask, rw-, as its bits) and nobody less, and keeps the attribute.
void TestSessionRecord::replaceKeepsAccess()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(proposal);
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(writeFile(path, "older\n"));
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    acl_t acl = acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
    QVERIFY(acl);
    const bool aclSet = acl_set_file(name.constData(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    if (!aclSet)
        QSKIP(qPrintable("this file system keeps no access control lists: " + qt_error_string(errno)));
    const bool attributeSet = ::setxattr(name.constData(), "user.tonwick", "kept", 4, 0) == 0;
    const auto aclText = [&name] {
        acl_t now = acl_get_file(name.constData(), ACL_TYPE_ACCESS);
        char *text = now ? acl_to_any_text(now, nullptr, ',', 0) : nullptr;
        const QString out = text ? QString::fromLatin1(text) : QString("none");
        acl_free(text);
        acl_free(now);
        return out;
    };
    const QString before = aclText();
    struct stat old {};
    QVERIFY(::stat(name.constData(), &old) == 0);

    SessionRecord r;
    const SessionRecord::Saved saved = r.saveResults(path, toneRecord(), {400});
    QVERIFY2(saved.result == SessionRecord::Saved::Written, qPrintable(saved.reason));
    QCOMPARE(saved.notes, QStringList());
    QCOMPARE(readBytes(path), header + "tone.wav\t1\t400\r\n");
    struct stat now {};
    QVERIFY(::stat(name.constData(), &now) == 0);
    QVERIFY(now.st_ino != old.st_ino); // a new file, renamed into place
    QCOMPARE(aclText(), before);
    QCOMPARE(int(now.st_mode & 0777), int(old.st_mode & 0777));
    if (attributeSet) {
        char value[16] = {};
        QCOMPARE(int(::getxattr(name.constData(), "user.tonwick", value, sizeof value)), 4);
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
}

void TestSessionRecord::refusedCharacterNamed_data()
{
    // A FAT or exFAT stick refuses these characters with EINVAL (some drivers ENOENT).
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("found"); // empty: the refusal is not for a character
    QTest::newRow("colon, EINVAL") << "S:1_practice001-log.tsv" << EINVAL << ":";
    QTest::newRow("question mark, ENOENT") << "S?_practice001-log.tsv" << ENOENT << "?";
    QTest::newRow("double quote") << "S\"_practice001.txt.saving" << EINVAL << "\" (double quote)";
    QTest::newRow("backslash") << "S\\_practice001.txt" << EINVAL << "\\";
    QTest::newRow("a plain name") << "S_practice001-log.tsv" << EINVAL << "";
    QTest::newRow("another refusal") << "S:1_practice001-log.tsv" << EACCES << "";
}

void TestSessionRecord::refusedCharacterNamed()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(QString, found);
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    const QString said = SessionRecord::refusedCharacter(stick.path(), name, error);
    if (found.isEmpty())
        QCOMPARE(said, QString());
    else
        QCOMPARE(said, "the file system of " + stick.path() + " does not allow the character " + found
                           + " in a file name (FAT, exFAT and Windows shares do not)");
    // A folder that is gone is why a name is not found, whatever it holds.
    QCOMPARE(SessionRecord::refusedCharacter(stick.filePath("gone"), name, ENOENT), QString());
}

void TestSessionRecord::endings_data()
{
    // ending: done (the dialog's save), signal (the save without a dialog), kill (SIGKILL after the
    // requests), crash (abort in the save, its data written, before the rename).
    // condition: ordinary; handin (mode 1733, the child another user: it may make files there but
    // not open the folder, so never sync it); foldersync (fsync of a folder fails with EIO); full
    // (the disk takes nothing more at the save); readonly (at the save); removed (at the save);
    // link (a dangling link at the results name); fifo (a FIFO at the results name).
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("result");  // what the core says: written, notOpened, notWritten; "" for none
    QTest::addColumn<QString>("results"); // the results file, relative to the output folder; "" for none
    QTest::addColumn<QString>("log");     // where the log is, relative to the output folder; "" if gone
    QTest::addColumn<bool>("note");       // the saved note says the folder could not be synced

    const QString interrupted = "S_practice001-interrupted.txt";
    const QString interruptedLog = "S_practice001-interrupted-log.tsv";
    for (const QString ending : {"done", "signal", "kill", "crash"}) {
        for (const QString condition :
             {"ordinary", "handin", "foldersync", "full", "readonly", "removed", "link", "fifo"}) {
            const bool atSave = condition == "full" || condition == "readonly" || condition == "removed";
            if (ending == QString("crash") && atSave)
                continue; // the save fails before its rename: as "done"
            const bool unsynced = condition == "handin" || condition == "foldersync";
            QString result, results, log = logName;
            if (ending == QString("done")) {
                result = atSave ? (condition == "full" ? "notWritten" : "notOpened") : "written";
                results = atSave ? "" : proposal;
            } else if (ending == QString("signal")) {
                // A folder that fails gives way to the fallback, which is on the same disk.
                result = condition == "full" ? "notWritten" : "written";
                results = condition == "full" ? "" : condition == "readonly" ? "../fallback/" + interrupted : interrupted;
                log = condition == "full" || condition == "readonly" ? logName : interruptedLog;
            }
            if (condition == "removed")
                log.clear();
            QTest::addRow("%s, %s", qPrintable(ending), qPrintable(condition))
                << ending << condition << result << results << log << (unsynced && !result.isEmpty());
        }
    }
}

void TestSessionRecord::endings()
{
    QFETCH(QString, ending);
    QFETCH(QString, condition);
    QFETCH(QString, result);
    QFETCH(QString, results);
    QFETCH(QString, log);
    QFETCH(bool, note);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath("out");
    const QString fallback = tmp.filePath("fallback");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(fallback));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{"--core-child", ending, condition, folder, fallback};
    const QString linkedTo = tmp.filePath("linked-to.txt");
    if (condition == "handin") {
        if (geteuid() != 0)
            QSKIP("a hand-in folder needs another user to own it: run as root, the child as nobody");
        // The child as nobody: every folder on the way open to it, the output folder a hand-in one.
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01733) == 0);
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 01777) == 0);
        arguments.prepend(program);
        arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
        program = "setpriv";
    }
    if (condition == "foldersync" || ending == "crash") {
        environment = withFaultShim(environment);
        if (condition == "foldersync")
            environment.insert("TONWICK_FAULT_FOLDER_SYNC", "1");
        if (ending == "crash")
            environment.insert("TONWICK_FAULT_CRASH_AT_SAVE", proposal + ".saving");
    }
    if (condition == "link")
        QVERIFY(QFile::link(linkedTo, folder + "/" + proposal));
    if (condition == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/" + proposal).constData(), 0644), 0);

    ChildProcess child;
    child.setProcessEnvironment(environment);
    QByteArray said;
    const bool ready = startChildUntilReady(child, program, arguments, 30000, &said);
    const auto writable = qScopeGuard([&] {
        if (condition != "readonly")
            return;
        // A killed child cannot undo it.
        if (geteuid() == 0)
            setImmutable(folder, false);
        else
            ::chmod(QFile::encodeName(folder).constData(), 0755);
    });
    if (said.contains("cannot be made read-only"))
        QSKIP("this file system lets this user write into any folder (no immutable flag, no permissions)");
    QVERIFY2(ready, said.constData());
    if (ending == "kill")
        QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(30000));
    said += child.readAllStandardOutput();
    const QString stderrText = QString::fromLocal8Bit(child.readAllStandardError());
    if (ending == "kill" || ending == "crash") {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    } else {
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(stderrText));
    }
    // The core's report, the line after "ready".
    const QJsonObject report = QJsonDocument::fromJson(said.mid(said.indexOf("ready\n") + 6)).object();
    QCOMPARE(report.value("result").toString(), result);
    const QStringList notes = report.value("notes").toVariant().toStringList();
    const QString folderNotes = notes.filter("could not be synced").join(' ');
    QVERIFY2(folderNotes.isEmpty() != note, qPrintable(notes.join(" | ")));
    if (result == "written")
        QCOMPARE(report.value("path").toString(), QDir::cleanPath(folder + "/" + results));

    // On disk: the results file where it was said, whole, and the log beside it, never removed
    // while its results exist.
    const QString resultsPath = QDir::cleanPath(folder + "/" + results);
    if (!results.isEmpty())
        QCOMPARE(readBytes(resultsPath), table);
    if (log.isEmpty()) {
        QCOMPARE(QDir(folder).entryList({"*-log*"}, QDir::AllEntries | QDir::System), QStringList());
        return;
    }
    const QString logPath = folder + "/" + log;
    QVERIFY2(QFileInfo(logPath).isFile(), qPrintable(everything(tmp.path()).join(' ')));
    QVERIFY(QFileInfo::exists(logPath.chopped(4) + ".json"));
    const TsvTable t = readTsvTable({logPath});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(requestsOf(t), (QStringList{"1 target  ", "2 sinusoid 1 400", "3 sinusoid 2 450"}));
    const QVector<QStringList> savedRows =
        t.withEvent(ending == "signal" ? "results_interrupted" : "results_saved");
    if (!results.isEmpty()) {
        QCOMPARE(savedRows.size(), 1);
        const QStringList row = savedRows[0];
        QCOMPARE(QDir::cleanPath(QFileInfo(logPath).absolutePath() + "/" + row.value(t.column("file"))), resultsPath);
        QCOMPARE(row.value(t.column("bytes")), QString::number(table.size()));
        QCOMPARE(row.value(t.column("sha256")), sha256(table));
    } else {
        QCOMPARE(savedRows.size(), 0);
    }

    // What stood at the results name is replaced by Done only, and what a link points to never made.
    QVERIFY(!QFileInfo::exists(linkedTo));
    struct stat info = {};
    const bool atName = ::lstat(QFile::encodeName(folder + "/" + proposal).constData(), &info) == 0;
    if (ending == "done" && result == "written")
        QVERIFY(atName && S_ISREG(info.st_mode));
    else if (condition == "link")
        QVERIFY(atName && S_ISLNK(info.st_mode));
    else if (condition == "fifo")
        QVERIFY(atName && S_ISFIFO(info.st_mode));

    QStringList temporaries = QDir(folder).entryList({"*.saving*"}, QDir::Files | QDir::Hidden | QDir::System);
    if (ending != "crash") {
        QCOMPARE(temporaries, QStringList());
        return;
    }
    // A crash leaves the whole table under a name that says what it is, and the next save of that
    // name in that folder removes it.
    QCOMPARE(temporaries, QStringList{proposal + ".saving"});
    QCOMPARE(readBytes(folder + "/" + proposal + ".saving"), table);
    SessionRecord next;
    QVERIFY(next.saveResults(folder + "/" + proposal, toneRecord(), {400, 450}).result
            == SessionRecord::Saved::Written);
    QCOMPARE(QDir(folder).entryList({"*.saving*"}, QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// Sessions in one folder as a lab runs them: one killed (its log only), one saved under the
// proposal beside the killed one's log, one replacing that file, one saved under another name in
// another folder, one saved without a dialog. Read back with Python's csv module, every saved row
// names a results file beside its log with its size and SHA-256, each results file on disk has
// exactly one log whose row names it with its checksum, and no identifier is in two logs.
void TestSessionRecord::pairing()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath("out"), other = tmp.filePath("other");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(other));
    const auto session = [&](int frequency, SessionRecord &r) {
        if (!r.begin(folder, proposal, {"S", "practice", 1}, {}))
            return false;
        r.requested(2, 0, 0);
        r.requested(4, frequency, 0);
        return true;
    };
    SessionRecord killed, saved, replacing, elsewhere, interrupted;
    QVERIFY(session(300, killed));
    killed.close();
    QVERIFY(session(310, saved));
    QCOMPARE(saved.saveResults(folder + "/" + proposal, toneRecord(), {310}).result, SessionRecord::Saved::Written);
    QVERIFY(session(320, replacing));
    QCOMPARE(replacing.saveResults(folder + "/" + proposal, toneRecord(), {320}).result, SessionRecord::Saved::Written);
    QVERIFY(session(330, elsewhere));
    QCOMPARE(elsewhere.saveResults(other + "/results.txt", toneRecord(), {330}).result, SessionRecord::Saved::Written);
    QVERIFY(session(340, interrupted));
    QStringList failures;
    QCOMPARE(interrupted.saveInterrupted({folder}, proposal, toneRecord(), {340}, &failures).result,
             SessionRecord::Saved::Written);
    for (SessionRecord *r : {&saved, &replacing, &elsewhere, &interrupted})
        r->close();

    // Each log where the pairing rule puts it.
    QCOMPARE(QFileInfo(killed.logPath()).fileName(), logName);
    QCOMPARE(QFileInfo(saved.logPath()).fileName(), QString("S_practice001-log-2.tsv"));
    QCOMPARE(QFileInfo(replacing.logPath()).fileName(), QString("S_practice001-log-3.tsv"));
    QCOMPARE(elsewhere.logPath(), other + "/results-log.tsv");
    QCOMPARE(QFileInfo(interrupted.logPath()).fileName(), QString("S_practice001-interrupted-log.tsv"));

    QStringList logs;
    for (const QString &dir : {folder, other})
        for (const QString &name : QDir(dir).entryList({"*-log*.tsv"}, QDir::Files))
            logs << dir + "/" + name;
    QCOMPARE(logs.size(), 5);
    QHash<QString, QStringList> claims; // results file: the sessions whose saved row names it with its checksum
    QSet<QString> ids;
    for (const QString &log : qAsConst(logs)) {
        const TsvTable t = readTsvTable({log});
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        const QString id = t.rows.value(0).value(t.column("session_id"));
        QVERIFY2(!ids.contains(id), qPrintable(id));
        ids << id;
        for (const QStringList &row : t.rows) {
            QCOMPARE(row.value(t.column("session_id")), id);
            const QString event = row.value(t.column("event"));
            if (event != "results_saved" && event != "results_interrupted")
                continue;
            const QString results = QDir::cleanPath(QFileInfo(log).absolutePath() + "/" + row.value(t.column("file")));
            const QByteArray bytes = readBytes(results);
            if (sha256(bytes) == row.value(t.column("sha256"))) {
                QCOMPARE(row.value(t.column("bytes")), QString::number(bytes.size()));
                claims[results] << id;
            }
        }
    }
    QCOMPARE(ids.size(), 5);
    QStringList resultsFiles{folder + "/" + proposal, folder + "/S_practice001-interrupted.txt", other + "/results.txt"};
    QStringList claimed = claims.keys();
    claimed.sort();
    resultsFiles.sort();
    QCOMPARE(claimed, resultsFiles);
    QCOMPARE(claims.value(folder + "/" + proposal), QStringList{replacing.sessionId()});
    QCOMPARE(claims.value(other + "/results.txt"), QStringList{elsewhere.sessionId()});
    QCOMPARE(claims.value(folder + "/S_practice001-interrupted.txt"), QStringList{interrupted.sessionId()});
}

// A results name of 255 bytes chosen in the save dialog: saved under it, and the log, its sidecar
// and the temporary file made beside it each cut to fit a file name; so is the signal's save.
void TestSessionRecord::longNamesFit()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString longest = QString(251, QChar(0x00e9)).left(125) + QString(1, 'x') + ".txt"; // 255 bytes
    QCOMPARE(longest.toUtf8().size(), 255);
    SessionRecord r;
    QVERIFY(r.begin(tmp.path(), proposal, {"S", "practice", 1}, {}));
    playThree(r);
    const SessionRecord::Saved saved = r.saveResults(tmp.filePath(longest), toneRecord(), {400, 450});
    QVERIFY2(saved.result == SessionRecord::Saved::Written, qPrintable(saved.reason));
    QCOMPARE(saved.notes, QStringList());
    QCOMPARE(readBytes(tmp.filePath(longest)), table);
    const QString log = QFileInfo(r.logPath()).fileName();
    QVERIFY2(log.endsWith("-log.tsv") && log.toUtf8().size() <= 255, qPrintable(log));
    QVERIFY(QFileInfo::exists(r.sidecarPath()));
    QVERIFY(QFileInfo(r.sidecarPath()).fileName().toUtf8().size() <= 255);
    QStringList failures;
    const SessionRecord::Saved interrupted = r.saveInterrupted({tmp.path()}, longest, toneRecord(), {400}, &failures);
    QCOMPARE(failures, QStringList());
    QVERIFY(QFileInfo(interrupted.path).fileName().endsWith("-interrupted.txt"));
    QCOMPARE(folderEntries(tmp.path()).filter(".saving"), QStringList());
}

// Results saved on another file system (a RAM disk stands for the lab's USB stick): the log and
// its sidecar are copied beside them, the old names go, and the rows after the move, the saved
// row among them, are in the copy.
void TestSessionRecord::logFollowsToAnotherDisk()
{
    QTemporaryDir here, there("/dev/shm/tst_sessionrecord-XXXXXX");
    QVERIFY(here.isValid());
    struct stat a = {}, b = {};
    if (!there.isValid() || ::stat(QFile::encodeName(here.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("no second file system to save on (/dev/shm)");
    SessionRecord r;
    QVERIFY(r.begin(here.path(), proposal, {"S", "practice", 1}, {}));
    playThree(r);
    const QString results = there.filePath("results.txt");
    const SessionRecord::Saved saved = r.saveResults(results, toneRecord(), {400, 450});
    QCOMPARE(int(saved.result), int(SessionRecord::Saved::Written));
    QCOMPARE(saved.notes, QStringList());
    r.soundEnded(); // a row after the move
    r.close();
    QCOMPARE(r.logPath(), there.filePath("results-log.tsv"));
    QCOMPARE(folderEntries(here.path()), QStringList());
    QCOMPARE(folderEntries(there.path()), (QStringList{"results-log.json", "results-log.tsv", "results.txt"}));
    const TsvTable t = readTsvTable({r.logPath()});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(requestsOf(t), (QStringList{"1 target  ", "2 sinusoid 1 400", "3 sinusoid 2 450"}));
    QCOMPARE(t.values("results_saved", "file"), QStringList{"results.txt"});
    QCOMPARE(t.values("results_saved", "sha256"), QStringList{sha256(table)});
    QCOMPARE(t.rows.last().value(t.column("event")), QString("sound_end"));
}

void TestSessionRecord::syncOrder_data()
{
    // The save without a dialog, beside the log; the dialog's save into another folder, which the
    // log follows. steps: what must happen in this order (others may come between).
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("steps");
    const QString temporary = "out/" + proposal + ".saving";
    QTest::newRow("signal")
        << "signal" << "ordinary"
        << QStringList{"write " + temporary, "fsync " + temporary,
                       "link " + temporary + " out/S_practice001-interrupted.txt", "fsync out",
                       "unlink " + temporary, "link out/" + logName + " out/S_practice001-interrupted-log.tsv",
                       "fsync out", "unlink out/" + logName, "fsync out",
                       "link out/" + sidecarName + " out/S_practice001-interrupted-log.json", "fsync out",
                       "unlink out/" + sidecarName, "fsync out", "write out/" + logName, "fsync out/" + logName};
    const QString elsewhere = "fallback/" + proposal + ".saving";
    QTest::newRow("log moved to another folder")
        << "done" << "elsewhere"
        << QStringList{"write " + elsewhere, "fsync " + elsewhere, "rename " + elsewhere + " fallback/" + proposal,
                       "fsync fallback", "link out/" + logName + " fallback/" + logName, "fsync fallback",
                       "unlink out/" + logName, "fsync out", "write out/" + logName, "fsync out/" + logName};
}

// Under strace, the core's system calls, with each file descriptor named by the path it was
// opened on (the log's stays so after its move), relative to the test's folder: every step of the policy, in its order.
void TestSessionRecord::syncOrder()
{
    QFETCH(QString, ending);
    QFETCH(QString, condition);
    QFETCH(QStringList, steps);
    if (QStandardPaths::findExecutable("strace").isEmpty())
        QSKIP("strace is not installed (scripts/packages/test.txt)");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath("out"), fallback = tmp.filePath("fallback");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(fallback));
    const QString trace = tmp.filePath("trace.txt");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LeakSanitizer cannot run under ptrace.
    if (environment.contains("ASAN_OPTIONS"))
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    QProcess strace;
    strace.setProcessEnvironment(environment);
    strace.start("strace", {"-f", "-qq", "-s", "0", "-o", trace, "-e",
                            "trace=openat,write,fsync,rename,renameat2,link,unlink,close",
                            QCoreApplication::applicationFilePath(), "--core-child", ending, condition, folder,
                            fallback});
    QVERIFY(strace.waitForStarted(10000));
    strace.closeWriteChannel();
    QVERIFY(strace.waitForFinished(60000));
    const QByteArray out = strace.readAllStandardOutput() + strace.readAllStandardError();
    if (out.contains("PTRACE_TRACEME") || out.contains("ptrace(PTRACE"))
        QSKIP(qPrintable("this machine forbids tracing: " + QString::fromLocal8Bit(out)));
    QVERIFY2(strace.exitCode() == 0, out.constData());

    const QString root = tmp.path() + "/";
    const auto relative = [&](QString path) { return path.startsWith(root) ? path.mid(root.size()) : QString(); };
    const QRegularExpression opened(R"re(openat\(AT_FDCWD, "([^"]+)", [^)]*\) = (\d+))re");
    const QRegularExpression onFd(R"re(^\d+\s+(write|fsync|close)\((\d+)[,)].*= (\d+|-1))re");
    const QRegularExpression twoPaths(R"re((link|rename)\("([^"]+)", "([^"]+)"\) = 0)re");
    const QRegularExpression renamed2(R"re(renameat2\(AT_FDCWD, "([^"]+)", AT_FDCWD, "([^"]+)", [^)]*\) = 0)re");
    const QRegularExpression unlinked(R"re(unlink\("([^"]+)"\) = 0)re");
    QHash<QString, QString> fds;
    QStringList done;
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray &bytes : file.readAll().split('\n')) {
        const QString line = QString::fromLocal8Bit(bytes);
        QRegularExpressionMatch m;
        QString step;
        if ((m = opened.match(line)).hasMatch()) {
            fds[m.captured(2)] = relative(m.captured(1));
        } else if ((m = onFd.match(line)).hasMatch()) {
            const QString path = fds.value(m.captured(2));
            if (m.captured(1) == "close")
                fds.remove(m.captured(2));
            else if (!path.isEmpty())
                step = m.captured(1) + " " + path;
        } else if ((m = twoPaths.match(line)).hasMatch()) {
            step = m.captured(1) + " " + relative(m.captured(2)) + " " + relative(m.captured(3));
        } else if ((m = renamed2.match(line)).hasMatch()) {
            step = "link " + relative(m.captured(1)) + " " + relative(m.captured(2));
        } else if ((m = unlinked.match(line)).hasMatch()) {
            step = "unlink " + relative(m.captured(1));
        }
        if (!step.isEmpty() && (done.isEmpty() || done.last() != step))
            done << step;
    }
    // The log's file descriptor keeps the name it was opened under.
    int at = -1;
    for (const QString &step : qAsConst(steps)) {
        const int next = done.indexOf(step, at + 1);
        QVERIFY2(next > at, qPrintable("\"" + step + "\" not after step " + QString::number(at) + " of:\n"
                                       + done.join('\n')));
        at = next;
    }
}

// Child of endings: a log begun in folder, three requests, then the ending under the condition;
// "ready", then the core's report as one line of JSON.
static int coreChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const rlimit noCore{0, 0}; // a crash asked for leaves no core file
    setrlimit(RLIMIT_CORE, &noCore);
    const QString ending = QString::fromLocal8Bit(argv[2]);
    const QString condition = QString::fromLocal8Bit(argv[3]);
    const QString folder = QString::fromLocal8Bit(argv[4]);
    const QString fallback = QString::fromLocal8Bit(argv[5]);
    SessionRecord r;
    if (!r.begin(folder, proposal, {"S", "practice", 1}, {})) {
        std::printf("failed: %s\n", qPrintable(r.failure()));
        return 3;
    }
    playThree(r);
    QScopedPointer<ReadOnlyFolder> readOnly;
    std::signal(SIGXFSZ, SIG_IGN);
    if (condition == "full") {
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 10;
        setrlimit(RLIMIT_FSIZE, &small);
    } else if (condition == "readonly") {
        readOnly.reset(new ReadOnlyFolder(folder));
        if (!readOnly->holds()) {
            std::printf("failed: %s cannot be made read-only here\n", qPrintable(folder));
            return 3;
        }
    } else if (condition == "removed") {
        QDir(folder).removeRecursively();
    }
    sayReady();
    if (ending == "kill")
        return app.exec();
    SessionRecord::Saved saved;
    QStringList failures;
    if (ending == "signal")
        saved = r.saveInterrupted({folder, fallback}, proposal, toneRecord(), {400, 450}, &failures);
    else
        saved = r.saveResults((condition == "elsewhere" ? fallback : folder) + "/" + proposal, toneRecord(), {400, 450});
    readOnly.reset();
    const char *const results[] = {"written", "notOpened", "notWritten"};
    const QJsonObject report{{"result", results[saved.result]},
                             {"path", saved.path},
                             {"reason", saved.reason},
                             {"notes", QJsonArray::fromStringList(r.beginNotes() + saved.notes)}};
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 6 && qstrcmp(argv[1], "--core-child") == 0)
        return coreChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSessionRecord test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionrecord.moc"
