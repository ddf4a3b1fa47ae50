// The output folder shown in the main window: on a fresh account it does not exist yet, and the
// save dialog must still open on it, so that Return saves where the window says. When it stops
// being writable between the preparation and the end of a session, the experimenter is warned and
// asked to choose another file, no partial file is left, and Yes saves the results elsewhere while
// No discards them.
//
// As root a folder's mode bits do not stop writing, so the folder is made unwritable by means
// that hold for root too: it is replaced by a regular file, its parent is replaced by one, or it
// is marked immutable (for a normal user: its write permission is removed).
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/faultshim.h"
#include "tests/support/modal.h"
#include "tests/support/readonlyfolder.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/wavfixture.h"

namespace {

enum class Breakage { FolderBecomesFile, ParentBecomesFile, FolderReadOnly };
enum class Home { Empty, Missing, RegularFile };
enum class Answer { Save, Discard };

// The whole content of a file, or "<missing>".
// Replaces a folder by a regular file of the same name holding `content`.
bool replaceByFile(const QString &path, const QByteArray &content)
{
    return QDir(path).removeRecursively() && writeFile(path, content);
}

// Sets an environment variable for the life of the object, then puts the old value back.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : name(name), wasSet(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    bool wasSet;
    QByteArray old;
};

const QByteArray toneResults = "filename\tnTrials\tfrequency matched (Hz)\r\n"
                               "tone.wav\t1\t400\r\n"
                               "tone.wav\t2\t450\r\n";

// The session whose results are toneResults, run by the listener's buttons: the target, then
// sinusoids at 400 and 450 Hz. The listener's window, or null with the reason in session.failure.
SubjectWindow *playToneSession(SessionDriver &session, const QString &target)
{
    SubjectWindow *listener = session.start(target);
    if (listener && session.request(2, 0, 5000) && session.request(4, 400, 5000) && session.request(4, 450, 5000))
        return listener;
    return nullptr;
}

// The note shown while a save dialog opens elsewhere than on the output folder.
QString folderNote(const QString &outputFolder, const QString &openedOn)
{
    return "The output folder " + outputFolder + " could not be created; the save dialog opens on " + openedOn + ".";
}

// The note that replaces it once the results are saved.
QString savedNote(const QString &path) { return "The results were saved to " + path + "."; }

// The note once the results of playToneSession are discarded; logged: the session log went too.
QString discardedNote(bool logged)
{
    return QString("2 responses of this session were not saved: the results were discarded")
           + (logged ? ", and the session log with them." : ".");
}

} // namespace

Q_DECLARE_METATYPE(Breakage)
Q_DECLARE_METATYPE(Home)
Q_DECLARE_METATYPE(Answer)

class TestOutputFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void freshHome_data();
    void freshHome();
    void homeUnset();
    void unwritableAtTheEnd_data();
    void unwritableAtTheEnd();
    void folderNotSyncedIsSaved();
    void refusedCharacterNamed();
};

// The file dialogs keep their history in the toolkit's settings, whose folder is fixed by the
// first settings object: made now, it is the test environment's, not a folder of freshHome's that
// the next dialog would make again once the row has removed it.
void TestOutputFolder::initTestCase()
{
    QSettings history(QSettings::UserScope, QStringLiteral("QtProject"));
    QVERIFY(history.status() == QSettings::NoError);
}

void TestOutputFolder::freshHome_data()
{
    QTest::addColumn<Home>("home");
    QTest::addColumn<Answer>("answer");
    QTest::newRow("home without a Desktop folder") << Home::Empty << Answer::Save;
    QTest::newRow("home folder missing too") << Home::Missing << Answer::Save;
    QTest::newRow("home is a regular file: no Desktop can be made") << Home::RegularFile << Answer::Save;
    QTest::newRow("home is a regular file, results discarded") << Home::RegularFile << Answer::Discard;
}

// A whole session on an account whose desktop folder does not exist; the save dialog is answered
// with Return, as an experimenter in a hurry does, or cancelled and the results discarded.
void TestOutputFolder::freshHome()
{
    QFETCH(Home, home);
    QFETCH(Answer, answer);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString homePath = folder.filePath("home");
    if (home == Home::Empty)
        QVERIFY(QDir().mkpath(homePath));
    if (home == Home::RegularFile)
        QVERIFY(writeFile(homePath, "not a folder\n"));
    // No user-dirs.dirs: the desktop folder is $HOME/Desktop.
    QVERIFY(QDir().mkpath(folder.filePath("config")));
    EnvironmentValue homeVariable("HOME", QFile::encodeName(homePath));
    EnvironmentValue configVariable("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("config")));
    const QString desktop = homePath + "/Desktop";
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktop);
    // The dialog must not fall back on the working folder either.
    QVERIFY(QDir().mkpath(folder.filePath("cwd")));
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.filePath("cwd")));
    const auto restoreCwd = qScopeGuard([cwd] { QDir::setCurrent(cwd); });

    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = folder.filePath("tone.wav");
    QVERIFY(writeTone(target, 2000));

    MainWindow w;
    SessionDriver session(w);
    QCOMPARE(session.a.lineEditOutputFilePath()->text(), desktop);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    SubjectWindow *listener = playToneSession(session, target);
    QVERIFY2(listener, qPrintable(session.failure));

    ModalScript script;
    script.pressButton(QMessageBox::Yes);
    if (answer == Answer::Save)
        script.acceptProposal();
    else
        script.cancelFileDialog().pressButton(QMessageBox::Ok).pressButton(QMessageBox::No);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone());
    QTRY_VERIFY_WITH_TIMEOUT(w.isEnabled(), 5000);

    QCOMPARE(script.seen().size(), answer == Answer::Save ? 2 : 4);
    QCOMPARE(script.seen()[0].title, QString("Confirmation MessageBox"));
    QCOMPARE(script.seen()[1].className, QString("QFileDialog"));
    QCOMPARE(script.fileDialogNames(), QStringList{"SUB001_practice001.txt"});
    // Where no folder can be made, the dialog opens on the nearest one that exists, and says so.
    const QString savedIn = home == Home::RegularFile ? folder.path() : desktop;
    QCOMPARE(script.fileDialogFolders(), QStringList{savedIn});
    QCOMPARE(readBytes(savedIn + "/SUB001_practice001.txt"), answer == Answer::Save ? toneResults : "<missing>");
    QCOMPARE(QFileInfo(desktop).isDir(), home != Home::RegularFile);
    QVERIFY(QDir(folder.filePath("cwd")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // A note while the dialog is open; once the save is over, where the results went, or nothing.
    // Before them, at Go, that the session log could not be made there.
    QStringList expectedNotes;
    if (home == Home::RegularFile)
        expectedNotes << "The session log could not be made in " + desktop + " (the folder " + desktop
                             + " cannot be created). The session goes on; its results are saved at its end as usual."
                      << folderNote(desktop, folder.path());
    if (answer == Answer::Save)
        expectedNotes << savedNote(savedIn + "/SUB001_practice001.txt");
    else
        expectedNotes << QString() << discardedNote(false);
    QCOMPARE(messages(notes), expectedNotes);
    QCOMPARE(w.statusBar()->currentMessage(), expectedNotes.last());
}

// Without HOME the toolkit names the desktop "//Desktop"; the fields show one clean path.
void TestOutputFolder::homeUnset()
{
    QTemporaryDir config; // no user-dirs.dirs: the desktop folder is $HOME/Desktop
    QVERIFY(config.isValid());
    EnvironmentValue configVariable("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QByteArray oldHome = qgetenv("HOME");
    qunsetenv("HOME");
    const auto restoreHome = qScopeGuard([oldHome] { qputenv("HOME", oldHome); });

    MainWindow w;
    MainWindowAccess a(w);
    QCOMPARE(a.lineEditOutputFilePath()->text(), QString("/Desktop"));
    QCOMPARE(a.lineEditWavFilePath()->text(), QString("/Desktop"));
    QCOMPARE(Record().path, QString("/Desktop"));
}

void TestOutputFolder::unwritableAtTheEnd_data()
{
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<bool>("retry");
    QTest::newRow("folder replaced by a file, choose another") << Breakage::FolderBecomesFile << true;
    QTest::newRow("folder replaced by a file, discard") << Breakage::FolderBecomesFile << false;
    QTest::newRow("parent replaced by a file, choose another") << Breakage::ParentBecomesFile << true;
    QTest::newRow("parent replaced by a file, discard") << Breakage::ParentBecomesFile << false;
    QTest::newRow("read-only folder, choose another") << Breakage::FolderReadOnly << true;
    QTest::newRow("read-only folder, discard") << Breakage::FolderReadOnly << false;
}

void TestOutputFolder::unwritableAtTheEnd()
{
    QFETCH(Breakage, breakage);
    QFETCH(bool, retry);

    SessionFolder files;
    // Target: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono.
    const QString target = files.tone("tone.wav", 2000);
    QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));
    const QString outParent = files.path("lab");
    const QString outFolder = outParent + "/results";
    QVERIFY(QDir().mkpath(outFolder));
    const QString chosen = outFolder + "/SUB001_practice001.txt";
    const QString elsewhere = files.path("elsewhere.txt");

    MainWindow w;
    SessionDriver session(w);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    SubjectWindow *listener = playToneSession(session, target);
    QVERIFY2(listener, qPrintable(session.failure));

    // The folder breaks while the listener is still at work.
    const QByteArray placeholder = "a file where the folder was\n";
    QScopedPointer<ReadOnlyFolder> readOnly;
    switch (breakage) {
    case Breakage::FolderBecomesFile:
        QVERIFY(replaceByFile(outFolder, placeholder));
        break;
    case Breakage::ParentBecomesFile:
        QVERIFY(replaceByFile(outParent, placeholder));
        break;
    case Breakage::FolderReadOnly:
        readOnly.reset(new ReadOnlyFolder(outFolder));
        if (!readOnly->holds())
            QSKIP("this file system lets this user write into any folder (no immutable flag, no permissions)");
        break;
    }

    ModalScript script;
    script.pressButton(QMessageBox::Yes).chooseFile(chosen).pressButton(QMessageBox::Ok);
    if (retry)
        script.pressButton(QMessageBox::Yes).chooseFile(elsewhere);
    else
        script.pressButton(QMessageBox::No);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    QVERIFY(script.waitDone());

    const QVector<ModalScript::Seen> &seen = script.seen();
    QCOMPARE(seen.size(), retry ? 5 : 4);
    QCOMPARE(seen[0].title, QString("Confirmation MessageBox"));
    QCOMPARE(seen[1].className, QString("QFileDialog"));
    QCOMPARE(seen[2].title, QString("Warning"));
    QVERIFY2(seen[2].text.startsWith("could not open file for writing \r\n"), qPrintable(seen[2].text));
    QCOMPARE(seen[3].title, QString("Question"));
    if (retry)
        QCOMPARE(seen[4].className, QString("QFileDialog"));
    QVERIFY(w.isEnabled());
    // The first save dialog opens on the folder shown; the second one on the folder chosen in the
    // first, or, where that is no folder any more, on the nearest folder above it that is one.
    const QString openedOn = breakage == Breakage::FolderBecomesFile   ? outParent
                             : breakage == Breakage::ParentBecomesFile ? files.folder.path()
                                                                       : outFolder;
    QStringList folders{files.desktop};
    if (retry)
        folders << openedOn;
    QCOMPARE(script.fileDialogFolders(), folders);
    QStringList expectedNotes;
    if (retry && breakage != Breakage::FolderReadOnly)
        expectedNotes << folderNote(outFolder, openedOn);
    if (retry)
        expectedNotes << savedNote(elsewhere);
    else
        expectedNotes << discardedNote(true);
    QCOMPARE(messages(notes), expectedNotes);
    QCOMPARE(w.statusBar()->currentMessage(), expectedNotes.last());

    // Nothing was written where the folder was: no results file, no temporary file, the
    // placeholder unchanged.
    QVERIFY(!QFileInfo::exists(chosen));
    if (breakage == Breakage::FolderReadOnly) {
        QCOMPARE(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    } else {
        QFile broken(breakage == Breakage::FolderBecomesFile ? outFolder : outParent);
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QCOMPARE(broken.readAll(), placeholder);
    }

    QCOMPARE(QFileInfo::exists(elsewhere), retry);
    if (retry) {
        QFile saved(elsewhere);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), toneResults);
    }
}

// Every fsync of a folder failing with EIO (a preloaded shim), in a child running a session: the
// results are saved and said to be, with a line that the folder's entry could not be synced; no
// box, no question, and the log and its sidecar stay beside the results.
void TestOutputFolder::folderNotSyncedIsSaved()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString desktop = home.filePath("Desktop");
    const QString target = home.filePath("tone.wav");
    QVERIFY(QDir().mkpath(desktop) && writeTone(target, 2000));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.remove("XDG_CONFIG_HOME");
    environment = withFaultShim(environment);
    environment.insert("TONWICK_FAULT_FOLDER_SYNC", "1");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--unsynced-child", target});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, (said + child.readAllStandardError()).constData());
    const QStringList notes = QString::fromUtf8(said).split('\n', Qt::SkipEmptyParts);

    const QString unsynced = "The folder " + desktop + " could not be synced (" + qt_error_string(EIO)
                             + "): its new entry reaches the disk when the system next writes the folder, so a "
                               "power cut before then could lose it.";
    QVERIFY2(notes.contains(unsynced), qPrintable(notes.join('\n'))); // at Go, for the log
    QCOMPARE(notes.value(notes.size() - 1), savedNote(desktop + "/SUB001_practice001.txt") + " " + unsynced);
    QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"SUB001_practice001-log.json", "SUB001_practice001-log.tsv", "SUB001_practice001.txt"}));
    QFile saved(desktop + "/SUB001_practice001.txt");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\ntone.wav\t1\t400\r\n"));
}

// An output folder whose file system refuses ':' (FAT, exFAT; the shim refuses it here), a subject
// code holding one: Go says the log could not be made and why, naming the character and the
// folder; so does the save, beside the box of old; discarded, nothing is left.
void TestOutputFolder::refusedCharacterNamed()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString desktop = home.filePath("Desktop");
    const QString target = home.filePath("tone.wav");
    QVERIFY(QDir().mkpath(desktop) && writeTone(target, 2000));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.remove("XDG_CONFIG_HOME");
    environment = withFaultShim(environment);
    environment.insert("TONWICK_FAULT_REFUSE", ":");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--refused-child", target});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray said = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, (said + child.readAllStandardError()).constData());
    const QStringList lines = QString::fromUtf8(said).split('\n', Qt::SkipEmptyParts);

    const QString why = "the file system of " + desktop
                        + " does not allow the character : in a file name (FAT, exFAT and Windows shares do not)";
    QVERIFY2(lines.contains("The session log could not be made in " + desktop + " (" + why
                            + "). The session goes on; its results are saved at its end as usual."),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains("The results could not be saved as S:1_practice001.txt: " + why + "."),
             qPrintable(lines.join('\n')));
    // The box's text as it always was; no log was made, so the question does not speak of one.
    QVERIFY2(lines.contains("box: could not open file for writing \\r\\n" + desktop + "/S:1_practice001.txt"),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains("box: The results of this session are not saved.\\r\\nChoose another file? No discards "
                            "the results."),
             qPrintable(lines.join('\n')));
    QStringList notes = lines;
    notes.erase(std::remove_if(notes.begin(), notes.end(), [](const QString &l) { return l.startsWith("box: "); }),
                notes.end());
    QCOMPARE(notes.value(notes.size() - 1),
             QString("1 response of this session was not saved: the results were discarded."));
    QCOMPARE(QDir(desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Child of refusedCharacterNamed: subject code S:1, the target and a sinusoid, Done, the proposal
// chosen, the warning closed, the results discarded; the status bar's messages and the boxes'
// texts ("box: ", CR and LF as \r and \n), one a line.
static int refusedChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow w;
    SessionDriver session(w);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    session.a.lineEditSubCode()->setText("S:1");
    SubjectWindow *listener = session.start(QString::fromLocal8Bit(argv[2]));
    if (!listener || !session.request(2, 0, 30000) || !session.request(4, 400, 30000)) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    ModalScript script;
    script.pressButton(QMessageBox::Yes)
        .chooseFile(desktopFolder() + "/S:1_practice001.txt")
        .pressButton(QMessageBox::Ok)
        .pressButton(QMessageBox::No);
    QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonDone(), Qt::LeftButton);
    if (!script.waitDone() || !QTest::qWaitFor([&] { return w.isEnabled(); }, 10000)) {
        std::printf("failed: the boxes were not as expected\n");
        return 3;
    }
    for (const QString &note : messages(notes))
        std::printf("%s\n", qPrintable(note));
    for (const ModalScript::Seen &seen : script.seen())
        std::printf("box: %s\n", qPrintable(QString(seen.text).replace('\r', "\\r").replace('\n', "\\n")));
    return 0;
}

// Child of folderNotSyncedIsSaved: the target and a sinusoid at 400 Hz, Done, saved under the
// proposal; the status bar's messages, one a line. Fails on any box.
static int unsyncedChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow w;
    SessionDriver session(w);
    QSignalSpy notes(w.statusBar(), &QStatusBar::messageChanged);
    if (!session.start(QString::fromLocal8Bit(argv[2])) || !session.request(2, 0, 30000)
        || !session.request(4, 400, 30000)
        || !session.finish(SessionDriver::EndBy::Done, desktopFolder() + "/SUB001_practice001.txt")) {
        std::printf("failed: %s\n", qPrintable(session.failure));
        return 3;
    }
    for (const QString &note : messages(notes))
        std::printf("%s\n", qPrintable(note));
    return 0;
}

int main(int argc, char *argv[])
{
    testmain::run<TestOutputFolder>(argc, argv, {{"--unsynced-child", 3, 3, unsyncedChild}, {"--refused-child", 3, 3, refusedChild}});
}
#include "tst_faults_outputfolder.moc"
