// The session log: rows a lab's readers take as one table, nothing replaced or written through
// at its name, every response on disk before its sound (a SIGKILL at any moment loses none; the
// system calls show each request's row synced before the sound's stream is opened), a log that
// cannot be written said at once while the session goes on, and no response gone without a word.
#include <QtTest>

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "app/resultswriter.h"
#include "app/sessionrecord.h"
#include "tests/support/childprocess.h"
#include "tests/support/faultshim.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/modal.h"
#include "tests/support/ownhome.h"
#include "tests/support/readonlyfolder.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/tsvtable.h"

namespace {

const QString proposal = "SUB001_practice001.txt";
const QString logName = "SUB001_practice001-log.tsv";
const QString sidecarName = "SUB001_practice001-log.json";
// The columns as the README lists them.
const QStringList columns{"session_id", "time_utc", "since_go_s", "subject", "session", "file_number",
                          "event", "request", "sound", "response", "frequency_hz", "late_ms",
                          "device", "server", "file", "bytes", "sha256", "detail"};
// The rows a session starts its log with: its facts are in the sidecar.
const QStringList opening{"go"};

QJsonObject sidecarOf(const QString &log)
{
    QFile f(log.chopped(4) + ".json");
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

QStringList events(const TsvTable &t)
{
    QStringList out;
    for (const QStringList &row : t.rows)
        out << row.value(t.column("event"));
    return out;
}

QString sha256sum(const QString &path)
{
    QProcess tool;
    tool.start("sha256sum", {path});
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).section(' ', 0, 0);
}

// For each row of event: its request's number and sound, and on a request row the response's
// number and frequency: "1 target" or "2 sinusoid 1 400".
QStringList requestsOf(const TsvTable &t, const QString &event)
{
    QStringList out;
    for (const QStringList &row : t.withEvent(event)) {
        QString text = row.value(t.column("request")) + " " + row.value(t.column("sound"));
        if (!row.value(t.column("response")).isEmpty())
            text += " " + row.value(t.column("response")) + " " + row.value(t.column("frequency_hz"));
        out << text;
    }
    return out;
}

} // namespace

class TestSessionLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void realSessionsReadAsOneTable();
    void analysisRecipe();
    void unwritableLog_data();
    void unwritableLog();
    void unsavedResponsesCounted_data();
    void unsavedResponsesCounted();
    void earlierLogKept();
    void killLeavesEveryResponse_data();
    void killLeavesEveryResponse();
    void requestSyncedBeforeItsStream();
    void slowFolderTold();

private:
    LazyTemporaryDir home;  // this process's own HOME, so that its desktop (the output folder) is its own
    LazyTemporaryDir files; // targets, results saved elsewhere, what links point to
    QString desktop;
    QString target;     // 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono
    QString longTarget; // 440 Hz sine, peak 0.5, 40000 samples (1 s) at 40000 Hz, 16-bit mono
};

void TestSessionLog::initTestCase()
{
    QVERIFY(home.isValid() && files.isValid());
    QString why;
    QVERIFY2(useOwnHome(home.path(), &desktop, &why), qPrintable(why));
    target = files.filePath("tone.wav");
    QVERIFY(writeTone(target, 2000));
    longTarget = files.filePath("long.wav");
    QVERIFY(writeTone(longTarget, 40000));
}

void TestSessionLog::cleanup()
{
    QDir(desktop).removeRecursively();
    QDir().mkpath(desktop);
    for (const QString &name : QDir(files.path()).entryList({"after*", "linked*"}, QDir::Files))
        QFile::remove(files.filePath(name));
}

// Two sessions in a row, through the real windows and sound server; a double quote in the
// subject code. Read one log after the other, and joined as `tail -n +2` joins them.
void TestSessionLog::realSessionsReadAsOneTable()
{
    MainWindow w;
    SessionDriver session(w);
    session.a.lineEditSubCode()->setText("Q\"1");
    QVERIFY2(session.start(target), qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000) && session.request(4, 450, 5000),
             qPrintable(session.failure));
    // Another name than the proposed one: the log takes the name that goes with it.
    const QString first = desktop + "/first.txt";
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, first), qPrintable(session.failure));
    QVERIFY2(session.start(target), qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 600, 5000), qPrintable(session.failure));
    const QString second = files.filePath("after.txt"); // elsewhere: the log follows it
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, second), qPrintable(session.failure));

    const QStringList logs{desktop + "/first-log.tsv", files.filePath("after-log.tsv")};
    QCOMPARE(folderEntries(desktop), (QStringList{"first-log.json", "first-log.tsv", "first.txt"}));
    const TsvTable t = readTsvTable(logs);
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(t.header, columns);
    const TsvTable joined = readTsvTable(logs, TsvJoin::Tail);
    QVERIFY2(joined.error.isEmpty(), qPrintable(joined.error));
    QCOMPARE(joined.rows, t.rows);

    const QStringList sound{"request", "sound_start", "sound_end"};
    const QStringList ending{"session_end", "results_saved"};
    QCOMPARE(events(t), opening + sound + sound + sound + ending + opening + sound + sound + ending);
    QCOMPARE(requestsOf(t, "request"),
             (QStringList{"1 target", "2 sinusoid 1 400", "3 sinusoid 2 450", "1 target", "2 sinusoid 1 600"}));
    QCOMPARE(requestsOf(t, "sound_start"), (QStringList{"1 target", "2 sinusoid", "3 sinusoid", "1 target", "2 sinusoid"}));
    QCOMPARE(requestsOf(t, "sound_end"), requestsOf(t, "sound_start"));
    QCOMPARE(t.values("session_end", "detail"), (QStringList{"Done", "Done"}));
    for (const QString &late : t.values("sound_start", "late_ms"))
        QVERIFY2(late.toDouble() >= 0.0 && late.toDouble() < 1000.0, qPrintable(late));

    // Each saved row names its results file beside the log, with the size and checksum sha256sum
    // gives; each response's row is that file's line of the same number, frequency for frequency.
    const QStringList results{first, second};
    const QStringList ids = t.values("results_saved", "session_id");
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids[0] != ids[1]);
    for (int i = 0; i < 2; ++i) {
        const QVector<QStringList> saved = t.withEvent("results_saved");
        QCOMPARE(saved[i].value(t.column("file")), QFileInfo(results[i]).fileName());
        QCOMPARE(saved[i].value(t.column("bytes")), QString::number(QFileInfo(results[i]).size()));
        QCOMPARE(saved[i].value(t.column("sha256")), sha256sum(results[i]));
        QStringList fromLog, fromResults;
        for (const QStringList &row : t.withEvent("request"))
            if (row.value(t.column("session_id")) == ids[i] && !row.value(t.column("response")).isEmpty())
                fromLog << row.value(t.column("response")) + "\t" + row.value(t.column("frequency_hz"));
        for (const QByteArray &line : readBytes(results[i]).split('\n').mid(1))
            if (!line.isEmpty())
                fromResults << QString::fromUtf8(line.trimmed()).section('\t', 1);
        QCOMPARE(fromLog, fromResults);

        // The session's facts, in its sidecar.
        const QJsonObject facts = sidecarOf(logs[i]);
        QCOMPARE(facts.value("session_id").toString(), ids[i]);
        QCOMPARE(facts.value("target").toObject().value("path").toString(), target);
        QCOMPARE(facts.value("target").toObject().value("size_bytes").toInt(), int(QFileInfo(target).size()));
        QCOMPARE(facts.value("target").toObject().value("sha256").toString(), sha256sum(target));
        QVERIFY(!facts.value("target").toObject().value("status").toString().isEmpty());
        const QJsonObject settings = facts.value("settings").toObject();
        QCOMPARE(settings.value("session_rate_hz").toDouble(), 40000.0);
        QCOMPARE(settings.value("silent_interval_ms").toDouble(), 0.0);
        QCOMPARE(settings.value("sound_duration_ms").toDouble(), 50.0);
        QVERIFY(facts.value("program").toObject().value("version").toString().size() > 0);
        QVERIFY(facts.value("program").toObject().value("commit").toString().size() > 0);
    }
    for (const QString &device : t.values("sound_start", "device"))
        QVERIFY(!device.isEmpty());
    // The server, learnt at the first sound, is on every sound's start row, the first session's too.
    for (const QString &server : t.values("sound_start", "server"))
        QVERIFY(!server.isEmpty());

    // Every row says its session; times in UTC, and the monotonic seconds never go back.
    double last = -1.0;
    QString lastFile;
    for (const QStringList &row : t.rows) {
        QCOMPARE(row.value(t.column("subject")), QString("Q\\u00221"));
        QCOMPARE(row.value(t.column("session")), QString("practice"));
        const QString file = row.value(t.column("file_number"));
        QVERIFY(file == "1" || file == "2");
        const QDateTime when = QDateTime::fromString(row.value(t.column("time_utc")), Qt::ISODateWithMs);
        QVERIFY2(when.isValid() && when.timeSpec() == Qt::UTC, qPrintable(row.join(' ')));
        QVERIFY(row.value(t.column("time_utc")).endsWith('Z'));
        const double since = row.value(t.column("since_go_s")).toDouble();
        if (file != lastFile)
            last = -1.0;
        QVERIFY2(since >= last, qPrintable(row.join(' ')));
        last = since;
        lastFile = file;
    }
}

// The README's pandas recipe, run as it stands on a folder of real sessions' logs (one saved under
// another name, one under the proposal, subject code 007): one row per response, the subject kept
// as text, each response's frequency its results file's line, a response time for every response
// but a session's last.
void TestSessionLog::analysisRecipe()
{
    // Debian's pandas is the system Python's, which another python3 on the PATH may not see.
    QString python;
    for (const QString candidate : {"python3", "/usr/bin/python3"}) {
        QProcess probe;
        probe.start(candidate, {"-c", "import pandas"});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            python = candidate;
            break;
        }
    }
    if (python.isEmpty())
        QSKIP("pandas is not installed (python3-pandas, scripts/packages/test.txt)");
    QFile readme(TONWICK_README);
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int section = text.indexOf("### One table of responses");
    const int start = text.indexOf("```python\n", section);
    const int end = text.indexOf("```", start + 10);
    QVERIFY2(section > 0 && start > section && end > start, "no pandas recipe in the README");
    const QString recipe = text.mid(start + 10, end - start - 10)
                           + "print(resp.to_json(orient='records'))\n";

    MainWindow w;
    SessionDriver session(w);
    session.a.lineEditSubCode()->setText("007");
    const QVector<QVector<int>> sessions{{0, 400, 0, 450, 470}, {0, 600}}; // 0: the target
    const QStringList saved{desktop + "/first.txt", desktop + "/007_practice002.txt"};
    for (int s = 0; s < sessions.size(); ++s) {
        QVERIFY2(session.start(target), qPrintable(session.failure));
        for (const int frequency : sessions[s])
            QVERIFY2(frequency == 0 ? session.request(2, 0, 5000) : session.request(4, frequency, 5000),
                     qPrintable(session.failure));
        QVERIFY2(session.finish(SessionDriver::EndBy::Done, saved[s]), qPrintable(session.failure));
    }

    QProcess run;
    run.setWorkingDirectory(desktop);
    run.start(python, {"-c", recipe});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
    const QJsonArray rows = QJsonDocument::fromJson(run.readAllStandardOutput()).array();
    QStringList fromRecipe, fromResults;
    int timed = 0;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        fromRecipe << row.value("subject").toString() + " " + row.value("response").toString() + " "
                          + row.value("frequency_hz").toString();
        if (!row.value("response_time_s").isNull()) {
            QVERIFY2(row.value("response_time_s").toDouble() >= 0.0, qPrintable(fromRecipe.last()));
            ++timed;
        }
    }
    // The sessions in the order of their identifiers, which is the order of their Go.
    for (const QString &results : saved)
        for (const QByteArray &line : readBytes(results).split('\n').mid(1))
            if (!line.trimmed().isEmpty())
                fromResults << "007 " + QString::fromUtf8(line.trimmed()).section('\t', 1).replace('\t', ' ');
    QCOMPARE(fromRecipe, fromResults);
    QCOMPARE(timed, fromResults.size() - sessions.size());

    // The R recipe, where R is installed (it is not in the test's packages), gives the same table.
    if (QStandardPaths::findExecutable("Rscript").isEmpty())
        return;
    const int rStart = text.indexOf("```r\n", section);
    const int rEnd = text.indexOf("```", rStart + 5);
    QVERIFY2(rStart > section && rEnd > rStart, "no R recipe in the README");
    QProcess r;
    r.setWorkingDirectory(desktop);
    r.start("Rscript", {"-e", text.mid(rStart + 5, rEnd - rStart - 5)
                                  + "write.table(resp, sep = \"\\t\", quote = FALSE, row.names = FALSE)\n"});
    QVERIFY(r.waitForFinished(60000));
    QVERIFY2(r.exitCode() == 0, r.readAllStandardError().constData());
    QStringList fromR;
    for (const QByteArray &line : r.readAllStandardOutput().split('\n').mid(1)) {
        const QStringList fields = QString::fromUtf8(line).split('\t');
        if (fields.size() == 5)
            fromR << fields[0] + " " + fields[2] + " " + fields[3];
    }
    QCOMPARE(fromR, fromResults);
}

void TestSessionLog::unwritableLog_data()
{
    // folderAtGo: read-only from Go on; full: the disk takes nothing more after the first
    // sinusoid (a file size limit at the log's size stands for it); removed: the output folder
    // removed after the first sinusoid.
    QTest::addColumn<QString>("breakage");
    QTest::newRow("read-only output folder") << "folderAtGo";
    QTest::newRow("disk full during the session") << "full";
    QTest::newRow("output folder removed during the session") << "removed";
}

// The status bar says so at once; the session goes on, and its results are saved at its end.
void TestSessionLog::unwritableLog()
{
    QFETCH(QString, breakage);

    MainWindow w;
    SessionDriver session(w);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    session.a.lineEditSilentInterval()->setText("0.00");
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    QScopedPointer<ReadOnlyFolder> readOnly;
    if (breakage == "folderAtGo") {
        readOnly.reset(new ReadOnlyFolder(desktop));
        if (!readOnly->holds())
            QSKIP("this file system lets this user write into any folder (no immutable flag, no permissions)");
    }
    QVERIFY2(session.go(), qPrintable(session.failure));
    if (breakage == "folderAtGo") {
        const QString note = w.statusBar()->currentMessage();
        QVERIFY2(note.startsWith("The session log could not be made in " + desktop + " ("), qPrintable(note));
        QVERIFY2(note.endsWith("). The session goes on; its results are saved at its end as usual."), qPrintable(note));
    }
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));

    const QString log = desktop + "/" + logName;
    rlimit original{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &original) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto unlimit = [&] {
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, oldHandler);
    };
    auto restore = qScopeGuard(unlimit);
    QString reason;
    if (breakage == "full") {
        rlimit full = original;
        full.rlim_cur = rlim_t(QFileInfo(log).size());
        QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
        reason = qt_error_string(EFBIG);
    } else if (breakage == "removed") {
        QVERIFY(QDir(desktop).removeRecursively());
        reason = "the log file " + log + " was removed";
    }
    const QByteArray before = readBytes(log);
    QVERIFY2(session.request(4, 450, 5000), qPrintable(session.failure));
    if (!reason.isEmpty()) {
        QCOMPARE(w.statusBar()->currentMessage(),
                 "The session log could not be written on (" + reason + "): what follows is not in " + log
                     + ". The session goes on; its results are saved at its end as usual.");
    }
    unlimit();
    restore.dismiss();
    if (breakage == "full") {
        // What is on disk ends with the last whole row.
        QCOMPARE(readBytes(log), before);
        const TsvTable t = readTsvTable({log});
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        QCOMPARE(requestsOf(t, "request"), (QStringList{"1 target", "2 sinusoid 1 400"}));
    }
    readOnly.reset();

    const QString results = files.filePath("after.txt");
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, results), qPrintable(session.failure));
    QCOMPARE(readBytes(results), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                            "tone.wav\t1\t400\r\ntone.wav\t2\t450\r\n"));
    QCOMPARE(w.statusBar()->currentMessage(), "The results were saved to " + results + ".");
    QVERIFY(messages(notes).size() >= 2);
}

void TestSessionLog::unsavedResponsesCounted_data()
{
    QTest::addColumn<bool>("saveData");
    QTest::addColumn<QString>("note");
    QTest::newRow("\"Save data to file\" off")
        << false << "2 responses of this session were not saved: \"Save data to file\" is off.";
    QTest::newRow("results discarded")
        << true << "2 responses of this session were not saved: the results were discarded, and the session log "
                   "with them.";
}

// No file left in the output folder, and the status bar says how many responses went.
void TestSessionLog::unsavedResponsesCounted()
{
    QFETCH(bool, saveData);
    QFETCH(QString, note);

    MainWindow w;
    SessionDriver session(w);
    session.a.checkBoxSaveData()->setChecked(saveData);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000) && session.request(4, 450, 5000),
             qPrintable(session.failure));
    QCOMPARE(folderEntries(desktop), saveData ? (QStringList{sidecarName, logName}) : QStringList());

    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    if (saveData)
        script.cancelFileDialog().pressButton(QMessageBox::Ok).pressButton(QMessageBox::No);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone());
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QCOMPARE(folderEntries(desktop), QStringList());
    QCOMPARE(w.statusBar()->currentMessage(), note);
}

// A session whose log could not be made, its results discarded: the session before keeps its own.
void TestSessionLog::earlierLogKept()
{
    MainWindow w;
    SessionDriver session(w);
    QVERIFY2(session.start(target), qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, desktop + "/" + proposal), qPrintable(session.failure));
    const QByteArray earlierLog = readBytes(desktop + "/" + logName);

    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    ReadOnlyFolder readOnly(desktop);
    if (!readOnly.holds())
        QSKIP("this file system lets this user write into any folder (no immutable flag, no permissions)");
    SubjectWindow *listener = session.go();
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 450, 5000), qPrintable(session.failure));
    ModalScript script;
    script.pressButton(QMessageBox::Yes).cancelFileDialog().pressButton(QMessageBox::Ok).pressButton(QMessageBox::No);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone());
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("1 response of this session was not saved: the results were discarded."));
    QCOMPARE(folderEntries(desktop), (QStringList{sidecarName, logName, proposal}));
    QCOMPARE(readBytes(desktop + "/" + logName), earlierLog);
}

void TestSessionLog::killLeavesEveryResponse_data()
{
    // The child's session: the target, sinusoids at 400 and 450 Hz, then SIGKILL at the moment.
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QStringList>("started"); // the requests whose sound had surely started
    const QStringList all{"1 target", "2 sinusoid", "3 sinusoid"};
    QTest::newRow("in the delay before a sinusoid") << "delay" << QStringList(all.mid(0, 2));
    QTest::newRow("during the sinusoid") << "sound" << all;
    QTest::newRow("in the silence after it") << "silence" << all;
    QTest::newRow("confirmation box open") << "confirmation" << all;
    QTest::newRow("save dialog open") << "saveDialog" << all;
}

// The log holds every response whose sound had started, in order, with its frequency, and each
// row whole.
void TestSessionLog::killLeavesEveryResponse()
{
    QFETCH(QString, moment);
    QFETCH(QStringList, started);

    ChildProcess child;
    QByteArray said;
    QVERIFY2(child.startSelfUntilReady({"--kill-child", moment, longTarget}, 60000, &said), said.constData());
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGKILL));

    // The log is all there is.
    QCOMPARE(folderEntries(desktop), (QStringList{sidecarName, logName}));
    const TsvTable t = readTsvTable({desktop + "/" + logName});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(t.header, columns);
    // Every response the listener made, the one whose sound was still due too.
    const QStringList requests = requestsOf(t, "request");
    QCOMPARE(requests, (QStringList{"1 target", "2 sinusoid 1 400", "3 sinusoid 2 450"}));
    // Each sound that had started, in order; on a slow machine the kill in the delay may come
    // after the last sound's start too.
    const QStringList starts = requestsOf(t, "sound_start");
    QCOMPARE(starts.mid(0, started.size()), started);
    QCOMPARE(starts, (QStringList{"1 target", "2 sinusoid", "3 sinusoid"}).mid(0, starts.size()));
    QCOMPARE(events(t).mid(0, opening.size()), opening);
    QCOMPARE(t.values("session_end", "detail"), moment == "saveDialog" ? QStringList{"Done"} : QStringList());
}

// Under strace, a session of three requests: each request's row is written and synced before the
// sound's stream is asked of the sound server (the message with the stream's name, which Qt's
// plugin gives it).
void TestSessionLog::requestSyncedBeforeItsStream()
{
    if (qgetenv("TONWICK_SOUND_STACK") == "alsa")
        QSKIP("no sound server: the stream's opening is not a message to one");
    if (QStandardPaths::findExecutable("strace").isEmpty())
        QSKIP("strace is not installed (scripts/packages/test.txt)");
    QTemporaryDir traceDir;
    QVERIFY(traceDir.isValid());
    const QString trace = traceDir.filePath("trace.txt");
    // Without shared memory, every command to the sound server, the stream's opening among them,
    // is a message on its socket.
    const QString clientConfig = traceDir.filePath("client.conf");
    QVERIFY(writeFile(clientConfig, "enable-shm = no\nenable-memfd = no\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_CLIENTCONFIG", clientConfig);
    // LeakSanitizer cannot run under ptrace; the sanitizer build's other checks still do.
    if (environment.contains("ASAN_OPTIONS"))
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    QProcess strace;
    strace.setProcessEnvironment(environment);
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start("strace", {"-f", "-qq", "-s", "4096", "-o", trace, "-e",
                            "trace=write,writev,sendmsg,sendto,fsync,fdatasync,connect",
                            QCoreApplication::applicationFilePath(), "--strace-child", target});
    QVERIFY(strace.waitForStarted(10000));
    QVERIFY(strace.waitForFinished(120000));
    const QByteArray out = strace.readAll();
    if (out.contains("PTRACE_TRACEME") || out.contains("ptrace(PTRACE"))
        QSKIP(qPrintable("this machine forbids tracing: " + QString::fromLocal8Bit(out)));
    QVERIFY2(strace.exitStatus() == QProcess::NormalExit && strace.exitCode() == 0, out.constData());

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QRegularExpression requestRow(
        R"(^(\d+)\s+write\((\d+), ".*\\trequest\\t(\d+)\\t([a-z]+)\\t(\d*)\\t(\d*)\\t)");
    const QRegularExpression fsyncDone(R"(^(\d+)\s+fsync\((\d+)\)\s+= 0)");
    const QRegularExpression fsyncStart(R"(^(\d+)\s+fsync\((\d+) <unfinished)");
    const QRegularExpression fsyncResumed(R"(^(\d+)\s+<\.\.\. fsync resumed>\)\s+= 0)");
    struct Request
    {
        QString what;
        QString fd;
        int written = -1, synced = -1, stream = -1;
    };
    QVector<Request> requests;
    QHash<QString, QString> pendingFsync; // pid: fd
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        QRegularExpressionMatch m = requestRow.match(line);
        if (m.hasMatch()) {
            requests.append({QStringList{m.captured(3), m.captured(4), m.captured(5), m.captured(6)}.join(' ').trimmed(),
                             m.captured(2), i, -1, -1});
            continue;
        }
        QString syncedFd;
        if ((m = fsyncDone.match(line)).hasMatch())
            syncedFd = m.captured(2);
        else if ((m = fsyncStart.match(line)).hasMatch())
            pendingFsync[m.captured(1)] = m.captured(2);
        else if ((m = fsyncResumed.match(line)).hasMatch())
            syncedFd = pendingFsync.take(m.captured(1));
        for (Request &r : requests) {
            if (!syncedFd.isEmpty() && r.synced < 0 && r.fd == syncedFd)
                r.synced = i;
            if (r.stream < 0 && line.contains("QtmPulseStream"))
                r.stream = i;
        }
    }
    QStringList made;
    for (const Request &r : qAsConst(requests))
        made << r.what;
    QCOMPARE(made, (QStringList{"1 target", "2 sinusoid 1 400", "3 sinusoid 2 450"}));
    for (const Request &r : qAsConst(requests)) {
        QVERIFY2(r.stream > 0, qPrintable("no stream was opened after request " + r.what));
        QVERIFY2(r.synced > r.written && r.synced < r.stream,
                 qPrintable(QString("request %1: written at line %2, synced at %3, its stream at %4 of %5")
                                .arg(r.what)
                                .arg(r.written + 1)
                                .arg(r.synced + 1)
                                .arg(r.stream + 1)
                                .arg(trace)));
    }
}

// Every sync of the log made 400 ms slow (a preloaded shim), in a child: the sound waits for its
// request's row, its start row says how late it started, and the status bar says so once in the
// session, naming the folder.
void TestSessionLog::slowFolderTold()
{
    const int syncMs = 400;
    QProcessEnvironment environment = withFaultShim(QProcessEnvironment::systemEnvironment());
    environment.insert("TONWICK_FAULT_SYNC_DELAY_MS", QString::number(syncMs));
    ChildProcess child;
    child.setProcessEnvironment(environment);
    QByteArray said;
    QVERIFY2(child.startSelfUntilReady({"--slow-child", target}, 120000, &said), said.constData());
    QVERIFY(child.waitForFinished(60000));
    said += child.readAllStandardOutput();
    QCOMPARE(child.exitCode(), 0);
    const QStringList notes =
        QJsonDocument::fromJson(said.mid(said.indexOf("ready\n") + 6)).object().value("notes").toVariant().toStringList();

    const TsvTable t = readTsvTable({desktop + "/" + logName});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    const QStringList late = t.values("sound_start", "late_ms");
    QCOMPARE(late.size(), 3);
    // The target's sound is due 50 ms after its click; its row took 400 ms to sync.
    for (const QString &ms : late)
        QVERIFY2(ms.toDouble() >= syncMs - 50 - 5, qPrintable(late.join(' ')));
    const QRegularExpression slow("^The output folder " + QRegularExpression::escape(desktop)
                                  + " is slow: a sound started (\\d+) ms late\\. Use a folder on a local disk\\.$");
    const QStringList told = notes.filter(slow);
    QCOMPARE(told.size(), 1);
    QCOMPARE(slow.match(told[0]).captured(1).toInt(), qRound(late[0].toDouble()));
}

// Child of slowFolderTold: the target and two sinusoids, Done, saved under the proposal; "ready",
// then the status bar's messages as JSON.
static int slowChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow w;
    SessionDriver session(w);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    if (!session.start(QString::fromLocal8Bit(argv[2])) || !session.request(2, 0, 30000)
        || !session.request(4, 400, 30000) || !session.request(4, 450, 30000)
        || !session.finish(SessionDriver::EndBy::Done, desktopFolder() + "/" + proposal)) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    sayReady();
    const QJsonObject report{{"notes", QJsonArray::fromStringList(messages(notes))}};
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Child of killLeavesEveryResponse: a session (the target, sinusoids at 400 and 450 Hz) run by the
// listener's buttons up to the moment asked for, then "ready".
static int killChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString moment = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    MainWindow w;
    SessionDriver session(w);
    // A long wait before each sound where the kill comes in it.
    session.setUp(moment == "delay" ? "3000.00" : "0.00", true);
    SubjectWindow *listener = session.prepare(target) ? session.go() : nullptr;
    if (!listener || !session.request(2, 0, 20000) || !session.request(4, 400, 20000)) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    SubjectWindowAccess sa(*listener);
    const int before = session.sounds.count();
    ModalScript script;
    if (moment == "delay" || moment == "sound" || moment == "silence") {
        sa.spinBoxFrequency()->setValue(450);
        QTest::mouseClick(sa.pushButtonPlaySinusoid(), Qt::LeftButton);
        if (moment == "sound")
            waitUntil([&] { return session.sounds.count() > before; }, 20000);
        if (moment == "silence") {
            // The sinusoid's samples all handed over; its silence still playing.
            const qint64 soundUs = 1000000;
            const auto handedOver = [&] {
                const QAudioOutput *output = session.a.audioOutput();
                return soundEnded(session.sounds, before) || (output && output->processedUSecs() >= soundUs);
            };
            waitUntil(handedOver, 20000);
        }
        sayReady();
        return app.exec();
    }
    if (!session.request(4, 450, 20000)) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    if (moment == "saveDialog")
        script.pressButton(QMessageBox::Yes);
    script.then([](QWidget *) { sayReady(); }); // and left open
    QTimer::singleShot(0, listener, [listener] {
        QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    });
    return app.exec();
}

// Child of requestSyncedBeforeItsStream: the target, sinusoids at 400 and 450 Hz, Done, saved.
static int straceChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow w;
    LetSoundEnd letEnd(w);
    SessionDriver session(w);
    QTemporaryDir out;
    if (!session.start(QString::fromLocal8Bit(argv[2])) || !session.request(2, 0, 30000)
        || !session.request(4, 400, 30000) || !session.request(4, 450, 30000)
        || !session.finish(SessionDriver::EndBy::Done, out.filePath("results.txt"))) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    testmain::run<TestSessionLog>(argc, argv,
                                  {{"--kill-child", 4, 4, killChild}, {"--strace-child", 3, 3, straceChild},
                                   {"--slow-child", 3, 3, slowChild}});
}

#include "tst_sessionlog.moc"
