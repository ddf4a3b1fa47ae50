// Results kept whatever ends a session: an existing results file is replaced only after the
// experimenter's yes, the main window stays while the listener's window is open, and a signal
// that ends the program during a session saves the responses so far beside the proposed file.
#include <QtTest>

#include <QFileDialog>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

#include "app/interruptsave.h"
#include "app/resultswriter.h"
#include "tests/support/childprocess.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/logfiles.h"
#include "tests/support/modal.h"
#include "tests/support/ownhome.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/tsvtable.h"

namespace {

const QString proposal = "SUB001_practice001.txt";
const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";
// An earlier run's six rows, under the name this run proposes again.
const QByteArray earlier = header + QByteArray("old.wav\t1\t999\r\n").repeated(6);

// Puts "file:NAME" (earlier results) or "link:NAME" (a link to linkedTo, which does not exist)
// into folder; whether all could be made.
bool plant(const QString &folder, const QStringList &taken, const QString &linkedTo)
{
    for (const QString &entry : taken) {
        const QString path = folder + "/" + entry.section(':', 1);
        const bool made = entry.startsWith("file:") ? writeFile(path, earlier) : QFile::link(linkedTo, path);
        if (!made)
            return false;
    }
    return true;
}

// A step for the next message box: records its text format, then presses button.
std::function<void(QWidget *)> answer(QMessageBox::StandardButton button, QVector<Qt::TextFormat> *formats)
{
    return [button, formats](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->button(button)) {
            qWarning("expected a message box with that button, got %s", w->metaObject()->className());
            w->close();
            return;
        }
        *formats << box->textFormat();
        box->button(button)->click();
    };
}

// Done in the listener's window, the script's answers followed by up to three closes, so that a
// dialog nobody expected is counted in seen() instead of holding the session. The boxes run
// inside the click.
void pressDone(ModalScript &script, SubjectWindow &listener)
{
    for (int i = 0; i < 3; ++i)
        script.then([](QWidget *unexpected) { unexpected->close(); });
    QTest::mouseClick(SubjectWindowAccess(listener).pushButtonDone(), Qt::LeftButton);
}

const QString closeNote = "The session is still running: it ends with \"Done\" in the listener's window.";

} // namespace

class TestKeepResults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void replaceQuestion_data();
    void replaceQuestion();
    void linkChosenInADesktopDialog_data();
    void linkChosenInADesktopDialog();
    void existingFileNoteFollowsTheName();
    void replaceSaysWhatIsNotKept_data();
    void replaceSaysWhatIsNotKept();
    void ownLogRefused();
    void closeRefusedDuringSession_data();
    void closeRefusedDuringSession();
    void signalDuringSession_data();
    void signalDuringSession();
    void longSubjectCode_data();
    void longSubjectCode();

private:
    LazyTemporaryDir home;  // this process's own HOME, so that its desktop (the output folder) is its own
    LazyTemporaryDir files; // targets and what links point to
    QString desktop;
    QString target; // 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono
};

void TestKeepResults::initTestCase()
{
    QVERIFY(home.isValid() && files.isValid());
    QString why;
    QVERIFY2(useOwnHome(home.path(), &desktop, &why), qPrintable(why));
    target = files.filePath("tone.wav");
    QVERIFY(writeTone(target, 2000));
}

void TestKeepResults::cleanup()
{
    QFile::remove(desktop); // where a test made it a regular file
    QDir(desktop).removeRecursively();
    QDir().mkpath(desktop);
    for (const QString &name : QDir(home.path()).entryList({"SUB001*"}, QDir::Files))
        QFile::remove(home.filePath(name));
    QFile::remove(files.filePath("earlier.txt"));
    QDir(files.filePath("elsewhere")).removeRecursively();
}

void TestKeepResults::replaceQuestion_data()
{
    QTest::addColumn<QString>("entry"); // what is at the proposed name: file, link to a file, link to a folder, dangling link
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replace");

    QTest::newRow("file, Yes replaces it") << "file" << "SUB001" << proposal << true;
    QTest::newRow("file, No keeps it") << "file" << "SUB001" << proposal << false;
    // A link is replaced itself: what it points to is never written.
    QTest::newRow("link to a file, Yes") << "link to a file" << "SUB001" << proposal << true;
    QTest::newRow("link to a file, No keeps it") << "link to a file" << "SUB001" << proposal << false;
    QTest::newRow("link to a folder, Yes") << "link to a folder" << "SUB001" << proposal << true;
    QTest::newRow("link to a folder, No keeps it") << "link to a folder" << "SUB001" << proposal << false;
    QTest::newRow("dangling link, Yes") << "dangling link" << "SUB001" << proposal << true;
    QTest::newRow("dangling link, No keeps it") << "dangling link" << "SUB001" << proposal << false;
    QTest::newRow("markup in the name, shown as it stands") << "file" << "<b>x</b>" << "<b>x<_b>_practice001.txt"
                                                           << false;
}

// After a restart the proposed name is the last run's: Return in the save dialog, then the
// question, answered both ways.
void TestKeepResults::replaceQuestion()
{
    QFETCH(QString, entry);
    QFETCH(QString, subCode);
    QFETCH(QString, name);
    QFETCH(bool, replace);

    const QString proposed = desktop + "/" + name;
    const QString linkedFile = files.filePath("earlier.txt");
    const QString linkedFolder = files.filePath("elsewhere");
    const QString nothing = files.filePath("nothing.txt");
    QString linkedTo; // empty: the entry is a file
    if (entry == "file") {
        QVERIFY(writeFile(proposed, earlier));
    } else if (entry == "link to a file") {
        linkedTo = linkedFile;
        QVERIFY(writeFile(linkedTo, earlier));
    } else if (entry == "link to a folder") {
        linkedTo = linkedFolder;
        QVERIFY(QDir().mkpath(linkedTo) && writeFile(linkedTo + "/kept.txt", earlier));
    } else {
        linkedTo = nothing;
    }
    if (!linkedTo.isEmpty())
        QVERIFY(QFile::link(linkedTo, proposed));

    MainWindow w;
    SessionDriver session(w);
    session.a.lineEditSubCode()->setText(subCode);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    const QString link = entry == "link to a folder" ? "a link to the folder " + linkedTo
                         : entry == "dangling link"  ? "a link to " + linkedTo + ", which does not exist"
                                                     : "a link to " + linkedTo;
    // Said before the listener starts, naming the file and its folder, and where a link points.
    const QString note = w.statusBar()->currentMessage();
    QVERIFY2(note.startsWith(name + " already exists in " + desktop + (linkedTo.isEmpty() ? ":" : " (" + link + "):")),
             qPrintable(note));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));

    QVector<Qt::TextFormat> formats;
    ModalScript script;
    script.pressButton(QMessageBox::Yes).acceptProposal();
    if (replace) {
        script.then(answer(QMessageBox::Yes, &formats));
    } else {
        // No keeps the dialog open; cancelled, and the results discarded.
        script.then(answer(QMessageBox::No, &formats)).cancelFileDialog();
        script.then(answer(QMessageBox::Ok, &formats)).then(answer(QMessageBox::No, &formats));
    }
    pressDone(script, *listener);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);

    const QVector<ModalScript::Seen> &seen = script.seen();
    QCOMPARE(seen.size(), replace ? 3 : 6);
    QCOMPARE(seen[0].title, QString("Confirmation MessageBox"));
    QCOMPARE(seen[1].className, QString("QFileDialog"));
    QCOMPARE(seen[2].className, QString("QMessageBox"));
    QCOMPARE(seen[2].title, QString("Save a file"));
    QCOMPARE(seen[2].text, linkedTo.isEmpty()
                               ? name + " already exists.\nDo you want to replace it?"
                               : name + " already exists: it is " + link + ".\nDo you want to replace the link? "
                                     "The results are written in its place in " + desktop
                                     + "; what it points to is left as it is.");
    if (!replace) {
        QCOMPARE(seen[3].className, QString("QFileDialog")); // still open after No
        QCOMPARE(seen[4].title, QString("Warning"));
        QCOMPARE(seen[5].title, QString("Question"));
    }
    QCOMPARE(formats, QVector<Qt::TextFormat>(replace ? 1 : 3, Qt::PlainText));

    // Yes: a regular file in the output folder. No: the entry as it was. What a link points to is
    // never touched.
    const QByteArray results = header + "tone.wav\t1\t400\r\n";
    const QFileInfo written(proposed);
    if (replace || linkedTo.isEmpty()) {
        QVERIFY(written.isFile() && !written.isSymLink());
        QCOMPARE(readBytes(proposed), replace ? results : earlier);
    } else {
        QCOMPARE(written.symLinkTarget(), linkedTo);
    }
    if (entry == "link to a file")
        QCOMPARE(readBytes(linkedTo), earlier);
    if (entry == "link to a folder") {
        QCOMPARE(folderEntries(linkedTo), QStringList{"kept.txt"});
        QCOMPARE(readBytes(linkedTo + "/kept.txt"), earlier);
    }
    if (entry == "dangling link")
        QVERIFY(!QFileInfo::exists(nothing) && !QFileInfo(nothing).isSymLink());
    // No temporary file left either; the session's log beside the results, or gone with them.
    const QStringList left = replace ? sortedNames(sessionLogFiles(name) << name) : QStringList{name};
    QCOMPARE(folderEntries(desktop), left);
    QCOMPARE(w.statusBar()->currentMessage(),
             replace ? "The results were saved to " + proposed + "."
                     : QString("1 response of this session was not saved: the results were discarded, and the "
                               "session log with them."));
}

void TestKeepResults::linkChosenInADesktopDialog_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("Yes") << true;
    QTest::newRow("No: the dialog again") << false;
}

// A desktop's own save dialog returns its choice without the program's question: the question
// comes once it has closed. Stood for here by a dialog that is done without its accept().
void TestKeepResults::linkChosenInADesktopDialog()
{
    QFETCH(bool, replace);

    const QString proposed = desktop + "/" + proposal;
    const QString nothing = files.filePath("nothing.txt");
    QVERIFY(QFile::link(nothing, proposed));
    MainWindow w;
    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));

    QVector<Qt::TextFormat> formats;
    ModalScript script;
    script.pressButton(QMessageBox::Yes).then([](QWidget *dialog) {
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->done(QDialog::Accepted); });
    });
    script.then(answer(replace ? QMessageBox::Yes : QMessageBox::No, &formats));
    if (!replace)
        script.cancelFileDialog().then(answer(QMessageBox::Ok, &formats)).then(answer(QMessageBox::No, &formats));
    pressDone(script, *listener);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);

    const QVector<ModalScript::Seen> &seen = script.seen();
    QCOMPARE(seen.size(), replace ? 3 : 6);
    QCOMPARE(seen[1].className, QString("QFileDialog"));
    QCOMPARE(seen[2].title, QString("Save a file"));
    QCOMPARE(seen[2].text, proposal + " already exists: it is a link to " + nothing
                               + ", which does not exist.\nDo you want to replace the link? The results are written "
                                 "in its place in " + desktop + "; what it points to is left as it is.");
    if (!replace)
        QCOMPARE(seen[3].className, QString("QFileDialog"));
    if (replace) {
        QVERIFY(QFileInfo(proposed).isFile() && !QFileInfo(proposed).isSymLink());
        QCOMPARE(readBytes(proposed), header + "tone.wav\t1\t400\r\n");
    } else {
        QCOMPARE(QFileInfo(proposed).symLinkTarget(), nothing);
    }
    QVERIFY(!QFileInfo::exists(nothing) && !QFileInfo(nothing).isSymLink());
    // The session's log beside the results, or gone with them.
    const QStringList left = replace ? sortedNames(sessionLogFiles(proposal) << proposal) : QStringList{proposal};
    QCOMPARE(folderEntries(desktop), left);
}

// Prepared, the experimenter changes the file number to keep the earlier file, and back.
void TestKeepResults::existingFileNoteFollowsTheName()
{
    QVERIFY(writeFile(desktop + "/" + proposal, earlier));
    MainWindow w;
    SessionDriver session(w);
    QVERIFY2(session.prepare(target), qPrintable(session.failure));
    const QString note = proposal + " already exists in " + desktop;
    QVERIFY2(w.statusBar()->currentMessage().startsWith(note), qPrintable(w.statusBar()->currentMessage()));

    session.a.spinBoxFileNumber()->setValue(2);
    QCOMPARE(w.statusBar()->currentMessage(), QString());
    session.a.spinBoxFileNumber()->setValue(1);
    QVERIFY2(w.statusBar()->currentMessage().startsWith(note), qPrintable(w.statusBar()->currentMessage()));
}

void TestKeepResults::closeRefusedDuringSession_data()
{
    QTest::addColumn<bool>("saveData");
    QTest::newRow("saving") << true;
    QTest::newRow("not saving") << false;
}

// The frame's close button and Alt+F4 reach the main window as this close does.
void TestKeepResults::closeRefusedDuringSession()
{
    QFETCH(bool, saveData);

    MainWindow w;
    SessionDriver session(w);
    session.a.checkBoxSaveData()->setChecked(saveData);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));

    QVERIFY(!w.windowHandle()->close());
    QVERIFY(w.isVisible());
    QVERIFY(listener->isVisible());
    QCOMPARE(w.statusBar()->currentMessage(), closeNote);

    // The session goes on and ends as usual.
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));
    const QString results = files.filePath("closed.txt");
    QFile::remove(results);
    QFile::remove(files.filePath("closed-log.tsv"));
    QVERIFY2(session.finish(SessionDriver::EndBy::Done, results), qPrintable(session.failure));
    QCOMPARE(readBytes(results), saveData ? header + "tone.wav\t1\t400\r\n" : QByteArray("<missing>"));
    QCOMPARE(w.statusBar()->currentMessage(),
             saveData ? "The results were saved to " + results + "."
                      : QString("1 response of this session was not saved: \"Save data to file\" is off."));
    // The log went with the results; with saving off there is none.
    QCOMPARE(folderEntries(desktop), QStringList());
    QCOMPARE(QFileInfo::exists(files.filePath("closed-log.tsv")), saveData);

    // Ended, the window closes as before.
    QVERIFY(w.windowHandle()->close());
    QVERIFY(!w.isVisible());
}

void TestKeepResults::signalDuringSession_data()
{
    // idle; prepared (Go not pressed); session (three requests made); notSaving (the same, with
    // "Save data to file" off); saveDialog (open at the session's end)
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QVector<int>>("sent");    // in order
    QTest::addColumn<bool>("hupIgnored");      // SIGHUP ignored at start, as under nohup
    QTest::addColumn<QStringList>("taken");    // in the output folder beforehand
    QTest::addColumn<bool>("folderGone");      // the output folder replaced by a file before the signal
    QTest::addColumn<QVector<int>>("endedBy"); // any of these
    QTest::addColumn<QString>("written");      // under HOME; empty: nothing

    // Saved without a dialog, the name always says the session was cut short.
    const QString interrupted = "SUB001_practice001-interrupted.txt";
    const QString onDesktop = "Desktop/";
    const QVector<int> term{SIGTERM};
    QTest::newRow("SIGTERM, plain name free: still -interrupted")
        << "session" << term << false << QStringList{} << false << term << onDesktop + interrupted;
    QTest::newRow("SIGTERM, name taken")
        << "session" << term << false << QStringList{"file:" + proposal} << false << term << onDesktop + interrupted;
    QTest::newRow("SIGTERM, two names taken, one by a broken link")
        << "session" << term << false << QStringList{"file:" + proposal, "link:" + interrupted} << false << term
        << onDesktop + "SUB001_practice001-interrupted-2.txt";
    QTest::newRow("SIGINT") << "session" << QVector<int>{SIGINT} << false << QStringList{} << false
                            << QVector<int>{SIGINT} << onDesktop + interrupted;
    QTest::newRow("SIGHUP, name taken") << "session" << QVector<int>{SIGHUP} << false
                                        << QStringList{"file:" + proposal} << false << QVector<int>{SIGHUP}
                                        << onDesktop + interrupted;
    // As at a logout: the second signal must not cut the save short. Either may be the one taken
    // (two threads can take them at once).
    QTest::newRow("SIGHUP and SIGTERM at once")
        << "session" << QVector<int>{SIGHUP, SIGTERM} << false << QStringList{} << false
        << QVector<int>{SIGHUP, SIGTERM} << onDesktop + interrupted;
    QTest::newRow("SIGTERM while the save dialog is open")
        << "saveDialog" << term << false << QStringList{} << false << term << onDesktop + interrupted;
    // Had SIGHUP been taken, it would have ended the program.
    QTest::newRow("SIGHUP ignored at start stays ignored")
        << "session" << QVector<int>{SIGHUP, SIGTERM} << true << QStringList{} << false << term
        << onDesktop + interrupted;
    // No one is there to choose another folder: the home folder takes the results.
    QTest::newRow("output folder gone: saved in the home folder")
        << "session" << term << false << QStringList{} << true << term << interrupted;
    QTest::newRow("no session: ends as before, writes nothing")
        << "idle" << term << false << QStringList{"file:" + proposal} << false << term << QString();
    QTest::newRow("prepared, not started: ends as before, writes nothing")
        << "prepared" << term << false << QStringList{} << false << term << QString();
    QTest::newRow("\"Save data to file\" off: ends as before, writes nothing")
        << "notSaving" << term << false << QStringList{} << false << term << QString();
}

// The child (below) runs the program's window and its signal handling; this process sends the
// signals once the child says it is ready.
void TestKeepResults::signalDuringSession()
{
    QFETCH(QString, stage);
    QFETCH(QVector<int>, sent);
    QFETCH(bool, hupIgnored);
    QFETCH(QStringList, taken);
    QFETCH(bool, folderGone);
    QFETCH(QVector<int>, endedBy);
    QFETCH(QString, written);

    const QString linkedTo = files.filePath("linked-to.txt");
    QVERIFY(plant(desktop, taken, linkedTo));

    ChildProcess child;
    QByteArray out;
    QVERIFY2(child.startSelfUntilReady({"--signal-child", stage, target, hupIgnored ? "1" : "0"}, 60000, &out),
             out.constData());
    const QByteArray placeholder = "a file where the output folder was\n";
    if (folderGone)
        QVERIFY(QDir(desktop).removeRecursively() && writeFile(desktop, placeholder));
    for (int signalNumber : qAsConst(sent))
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
    QVERIFY(child.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());

    // Ended as the signal's default action ends a process.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(endedBy.contains(child.exitCode()), qPrintable(QString("ended by signal %1").arg(child.exitCode())));

    if (folderGone) {
        QCOMPARE(readBytes(desktop), placeholder);
    } else {
        QStringList expected;
        for (const QString &entry : qAsConst(taken))
            expected << entry.section(':', 1);
        if (written.startsWith("Desktop/"))
            expected << written.mid(8);
        // The log follows the results to the name that pairs with theirs.
        const bool logged = stage == "session" || stage == "saveDialog";
        if (logged)
            expected << sessionLogFiles(written.startsWith("Desktop/") ? written.mid(8) : proposal);
        expected.sort();
        QCOMPARE(folderEntries(desktop), expected);
    }
    for (const QString &entry : qAsConst(taken)) {
        const QString path = desktop + "/" + entry.section(':', 1);
        if (entry.startsWith("file:"))
            QCOMPARE(readBytes(path), earlier);
        else
            QCOMPARE(QFileInfo(path).symLinkTarget(), linkedTo);
    }
    QVERIFY(!QFileInfo::exists(linkedTo));

    if (written.isEmpty()) {
        QVERIFY2(!err.contains("saved"), qPrintable(err));
        return;
    }
    const QString path = home.filePath(written);
    QCOMPARE(readBytes(path), header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n");
    const int endedWith = child.exitCode();
    const QString name = endedWith == SIGTERM ? "SIGTERM" : endedWith == SIGINT ? "SIGINT" : "SIGHUP";
    QVERIFY2(err.contains(name + " during a session: the responses so far were saved to " + path
                          + (folderGone ? " (not in the output folder: in " + desktop : QString("\n"))),
             qPrintable(err));
    if (folderGone)
        return; // the log went with its folder
    // The log's last rows: which signal ended the session (or cut its save short), and where the
    // results went.
    const TsvTable log = readTsvTable({desktop + "/" + sessionLogFiles(QFileInfo(path).fileName()).value(1)});
    QVERIFY2(log.error.isEmpty(), qPrintable(log.error));
    const int event = log.column("event");
    const int detail = log.column("detail");
    QVERIFY(log.rows.size() >= 2);
    const QStringList ending = log.rows[log.rows.size() - 2];
    QCOMPARE(ending.value(event), stage == "saveDialog" ? QString("save_interrupted") : QString("session_end"));
    QCOMPARE(ending.value(detail), name);
    QCOMPARE(log.rows.last().value(event), QString("results_interrupted"));
    QCOMPARE(log.rows.last().value(log.column("file")), QFileInfo(path).fileName());
}

void TestKeepResults::replaceSaysWhatIsNotKept_data()
{
    // The older file: with another hard link in another folder, or another user's.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note"); // what the question adds
    QTest::newRow("another hard link") << "hardlink" << "It has 1 other hard link, which keeps the old contents.";
    QTest::newRow("another owner") << "owner" << "It belongs to nobody; the new file will be yours, with its permissions.";
}

// The replace question says what a replace by rename does not keep; Yes writes a new file, and the
// other link keeps the old contents.
void TestKeepResults::replaceSaysWhatIsNotKept()
{
    QFETCH(QString, kind);
    QFETCH(QString, note);
    const QString proposed = desktop + "/" + proposal;
    const QByteArray earlier = "an earlier session's results\r\n";
    QVERIFY(writeFile(proposed, earlier));
    const QString other = files.filePath("other-link.txt");
    QFile::remove(other);
    if (kind == "hardlink") {
        QCOMPARE(::link(QFile::encodeName(proposed).constData(), QFile::encodeName(other).constData()), 0);
    } else {
        if (geteuid() != 0)
            QSKIP("a file of another user needs root to make");
        QCOMPARE(::chown(QFile::encodeName(proposed).constData(), 65534, 65534), 0);
    }

    MainWindow w;
    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));
    QVector<Qt::TextFormat> formats;
    ModalScript script;
    script.pressButton(QMessageBox::Yes).acceptProposal().then(answer(QMessageBox::Yes, &formats));
    pressDone(script, *listener);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QCOMPARE(script.seen().size(), 3);
    QCOMPARE(script.seen()[2].title, QString("Save a file"));
    QCOMPARE(script.seen()[2].text, proposal + " already exists.\nDo you want to replace it? " + note);
    QCOMPARE(formats, QVector<Qt::TextFormat>{Qt::PlainText});
    QCOMPARE(readBytes(proposed), header + "tone.wav\t1\t400\r\n");
    if (kind == "hardlink")
        QCOMPARE(readBytes(other), earlier);
    QFile::remove(other);
}

// The session's own log chosen in the save dialog: a box says why, the dialog stays, and the next
// choice saves; the log is as it was, beside the results.
void TestKeepResults::ownLogRefused()
{
    MainWindow w;
    SessionDriver session(w);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));
    const QStringList logFiles = sessionLogFiles(proposal);
    const QString log = desktop + "/" + logFiles.value(1);
    QVector<Qt::TextFormat> formats;
    ModalScript script;
    script.pressButton(QMessageBox::Yes).chooseFile(log).then(answer(QMessageBox::Ok, &formats))
        .chooseFile(desktop + "/" + proposal);
    pressDone(script, *listener);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QCOMPARE(script.seen().size(), 4);
    QCOMPARE(script.seen()[2].title, QString("Warning"));
    QCOMPARE(script.seen()[2].text, logFiles.value(1) + " is this session's log, kept beside its results.\n"
                                                        "Choose another name for the results.");
    QCOMPARE(folderEntries(desktop), sortedNames(logFiles + QStringList{proposal}));
    const TsvTable t = readTsvTable({log});
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(t.values("results_saved", "file"), QStringList{proposal});
}

void TestKeepResults::longSubjectCode_data()
{
    QTest::addColumn<QString>("character"); // the subject code is 245 of it
    QTest::addColumn<int>("kept");          // characters of it in the name: 219 bytes' worth
    QTest::addColumn<bool>("bySignal");     // saved by SIGTERM, beside an older file of the name

    const QString clef = QString::fromUcs4(U"\U0001D11E");
    for (const bool bySignal : {false, true}) {
        const char *how = bySignal ? "SIGTERM" : "save dialog";
        QTest::addRow("ASCII, %s", how) << "S" << 219 << bySignal;
        QTest::addRow("2 bytes, %s", how) << QString(QChar(0xe9)) << 109 << bySignal;
        QTest::addRow("3 bytes, %s", how) << QString(QChar(0x97f3)) << 73 << bySignal;
        QTest::addRow("4 bytes, %s", how) << clef << 54 << bySignal;
    }
}

// A subject code too long for a file name: the name keeps as much of it as leaves room for what
// is added beside it, the status bar says so, and both saves succeed.
void TestKeepResults::longSubjectCode()
{
    QFETCH(QString, character);
    QFETCH(int, kept);
    QFETCH(bool, bySignal);
    if (character.toUtf8().size() > 1 && QTextCodec::codecForLocale()->mibEnum() != 106)
        QSKIP("file names are not UTF-8 in this locale");

    const QString subCode = character.repeated(245);
    const QString base = character.repeated(kept) + "_practice001";
    const QString name = base + ".txt";
    const QByteArray results = header + "tone.wav\t1\t400\r\n";
    const QString note = QString("The subject code is too long for a file name: the results file's name keeps its "
                                 "first %1 of 245 characters.")
                             .arg(kept);
    if (bySignal) {
        QVERIFY(writeFile(desktop + "/" + name, earlier)); // the signal's save goes beside it
        ChildProcess child;
        QByteArray out;
        QVERIFY2(child.startSelfUntilReady({"--signal-child", "session", target, "0", subCode.toUtf8().toHex()}, 60000,
                                           &out),
                 out.constData());
        QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGTERM);
        const QString written = desktop + "/" + base + "-interrupted.txt";
        QVERIFY2(err.contains("the responses so far were saved to " + written + "\n"), qPrintable(err));
        QCOMPARE(folderEntries(desktop), sortedNames(sessionLogFiles(base + "-interrupted.txt")
                                                     << base + "-interrupted.txt" << name));
        QCOMPARE(readBytes(written), header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n");
        QCOMPARE(readBytes(desktop + "/" + name), earlier);
        return;
    }

    MainWindow w;
    SessionDriver session(w);
    session.a.lineEditSubCode()->setText(subCode);
    QCOMPARE(session.a.lineEditOutputFileName()->text(), name);
    QCOMPARE(w.statusBar()->currentMessage(), note);
    SubjectWindow *listener = session.start(target);
    QVERIFY2(listener, qPrintable(session.failure));
    QCOMPARE(w.statusBar()->currentMessage(), note); // said again once prepared
    QVERIFY2(session.request(2, 0, 5000) && session.request(4, 400, 5000), qPrintable(session.failure));
    ModalScript script;
    script.pressButton(QMessageBox::Yes).acceptProposal();
    pressDone(script, *listener);
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(folderEntries(desktop), sortedNames(sessionLogFiles(name) << name));
    QCOMPARE(readBytes(desktop + "/" + name), results);
    // The next file number does not cover the save's note with the subject code's.
    QCOMPARE(w.statusBar()->currentMessage(), "The results were saved to " + desktop + "/" + name + ".");
}

// Child of signalDuringSession: the program's window with its signal handling, a session run by
// the listener's buttons (the target, sinusoids at 400 and 450 Hz) up to the stage asked for,
// then "ready" on standard output. A fifth argument is the subject code.
static int signalChild(int argc, char **argv)
{
    // As a desktop starts the program, whatever this test was started from.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, qstrcmp(argv[4], "1") == 0 ? SIG_IGN : SIG_DFL);

    QApplication app(argc, argv);
    const QString stage = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    const auto ready = sayReady;

    MainWindow w;
    InterruptSave interruptSave(w);
    SessionDriver session(w);
    if (argc == 6) // the subject code, its UTF-8 in hexadecimal
        session.a.lineEditSubCode()->setText(QString::fromUtf8(QByteArray::fromHex(argv[5])));
    if (stage == "idle") {
        if (!session.show()) {
            std::printf("failed: the main window was never exposed\n");
            return 3;
        }
        ready();
        return app.exec();
    }
    if (stage == "prepared") {
        if (!session.prepare(target)) {
            std::printf("failed: %s\n", qPrintable(session.failure));
            return 3;
        }
        ready();
        return app.exec();
    }
    if (stage == "notSaving")
        session.a.checkBoxSaveData()->setChecked(false);

    SubjectWindow *listener = session.start(target);
    if (!listener || !session.request(2, 0, 10000) || !session.request(4, 400, 10000)
        || !session.request(4, 450, 10000)) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    ModalScript script;
    if (stage == "saveDialog") {
        // The dialog is left open: the signal comes while it waits.
        script.pressButton(QMessageBox::Yes).then([ready](QWidget *dialog) {
            if (qobject_cast<QFileDialog *>(dialog))
                ready();
        });
        QTimer::singleShot(0, listener, [listener] {
            QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
        });
    } else {
        ready();
    }
    return app.exec();
}

int main(int argc, char *argv[])
{
    testmain::run<TestKeepResults>(argc, argv, {{"--signal-child", 5, 6, signalChild}});
}

#include "tst_keepresults.moc"
