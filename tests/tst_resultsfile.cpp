// Output file name rule, the results file's bytes, and saving when the file or the disk fails.
#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

#include "app/resultswriter.h"
#include "subject/subjectwindow.h"
#include "tests/support/childprocess.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/logfiles.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/ownhome.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/targetload.h"
#include "tests/support/testmain.h"

namespace {

const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";
const QString proposal = "SUB001_practice001.txt";

// "class|title|text" of each dialog answered, CR and LF spelled out.
QStringList describe(const QVector<ModalScript::Seen> &seen)
{
    QStringList lines;
    for (const ModalScript::Seen &s : seen) {
        QString text = s.text;
        text.replace("\r", "\\r").replace("\n", "\\n");
        lines << s.className + "|" + s.title + "|" + text;
    }
    return lines;
}

QString fileDialogSeen() { return "QFileDialog|Save a file|"; }
QString openWarning(const QString &folder, const QString &name)
{
    return "QMessageBox|Warning|could not open file for writing \\r\\n" + folder + "/" + name;
}
// The toolkit's question when the name chosen exists.
QString replaceQuestion(const QString &name)
{
    return "QMessageBox|Save a file|" + name + " already exists.\\nDo you want to replace it?";
}
const QString retryQuestion = "QMessageBox|Question|The results of this session are not saved.\\r\\n"
                              "Choose another file? No discards the results and the session log.";

// Closes whatever else turns up, so that an unexpected dialog shows in seen() instead of hanging.
void addGuards(ModalScript &script)
{
    for (int i = 0; i < 3; ++i)
        script.then([](QWidget *w) { w->close(); });
}

// Prepares a session on target with "Save data to file" checked, Go, and the listener asks for a
// sinusoid at each of freqs (Hz) long before any sound is due, so none plays. Empty, or why not.
// Outside a test run (the child) the responses' debug lines are not expected.
QString startSession(MainWindow &w, const QString &target, const QVector<int> &freqs, bool inTest = true)
{
    MainWindowAccess a(w);
    QString why;
    if (!loadTarget(w, target, 40000.0, &why))
        return "preparing " + target + ": " + why;
    a.lineEditSilentInterval()->setText("10000.00");
    a.checkBoxSaveData()->setChecked(true);
    a.pushButtonGo()->click();
    SubjectWindow *listener = a.subjectWindow();
    if (!listener)
        return "Go opened no listener's window";
    for (int f : freqs) {
        if (inTest)
            QTest::ignoreMessage(QtDebugMsg, "response: 4");
        emit listener->subjectResponded(4, f);
    }
    return QString();
}

// The listener closes the window: the session ends and its results are saved (the dialogs run
// inside, answered by a script made beforehand).
void endSession(MainWindow &w)
{
    emit MainWindowAccess(w).subjectWindow()->subjectWindowClosed();
}

const QByteArray toneExample = header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n";

} // namespace

class TestResultsFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void outputFileName_data();
    void outputFileName();
    void hiddenSelectorsRebuildName_data();
    void hiddenSelectorsRebuildName();
    void unsafeSubjectCode_data();
    void unsafeSubjectCode();
    void refusedSubjectCode_data();
    void refusedSubjectCode();

    void resultsBytes_data();
    void resultsBytes();
    void saveDialog();
    void openFailure_data();
    void openFailure();
    void fullDisk_data();
    void fullDisk();

private:
    LazyTemporaryDir root;  // HOME lies inside, so that "../.." from its desktop still lands here
    LazyTemporaryDir files; // the targets
    QString desktop;     // the output folder the window proposes
    QString tone;        // tone.wav: 440 Hz sine, peak 0.5, 2000 samples at 40000 Hz, 16-bit mono
};

void TestResultsFile::initTestCase()
{
    QVERIFY(root.isValid() && files.isValid());
    const QString home = root.filePath("home");
    QVERIFY(QDir().mkpath(home));
    QString why;
    QVERIFY2(useOwnHome(home, &desktop, &why), qPrintable(why)); // fullDisk's child inherits this HOME
    tone = files.filePath("tone.wav");
    QVERIFY(writeTone(tone, 2000));
}

void TestResultsFile::cleanup()
{
    QDir(desktop).removeRecursively();
    QDir().mkpath(desktop);
    for (const QString &name : QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name != "home" && !QDir(root.filePath(name)).removeRecursively())
            QFile::remove(root.filePath(name));
    }
}

void TestResultsFile::outputFileName_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<bool>("experiment");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<QString>("expected");

    QTest::newRow("defaults") << "SUB001" << false << 1 << "SUB001_practice001.txt";
    QTest::newRow("subject AB") << "AB" << false << 1 << "AB_practice001.txt";
    QTest::newRow("experiment") << "SUB001" << true << 1 << "SUB001_experiment001.txt";
    QTest::newRow("7") << "SUB001" << false << 7 << "SUB001_practice007.txt";
    QTest::newRow("experiment 12") << "SUB001" << true << 12 << "SUB001_experiment012.txt";
    QTest::newRow("99") << "SUB001" << false << 99 << "SUB001_practice099.txt";
    QTest::newRow("100") << "SUB001" << false << 100 << "SUB001_practice100.txt";
    QTest::newRow("999") << "SUB001" << false << 999 << "SUB001_practice999.txt";
    QTest::newRow("1000 stops at 999") << "SUB001" << false << 1000 << "SUB001_practice999.txt";
}

void TestResultsFile::outputFileName()
{
    QFETCH(QString, subCode);
    QFETCH(bool, experiment);
    QFETCH(int, fileNumber);
    QFETCH(QString, expected);

    MainWindow w;
    MainWindowAccess a(w);
    QCOMPARE(a.lineEditOutputFileName()->text(), proposal);

    // Through the widgets, as the experimenter (or Practice/Experiment) changes them.
    a.lineEditSubCode()->clear();
    QTest::keyClicks(a.lineEditSubCode(), subCode);
    a.comboBoxSesType()->setCurrentIndex(experiment ? 1 : 0);
    a.spinBoxFileNumber()->setValue(fileNumber);

    QCOMPARE(a.lineEditOutputFileName()->text(), expected);
    QCOMPARE(a.data().outputFileName, expected);
    QCOMPARE(a.data().subCode, subCode);
    QCOMPARE(a.data().sesTypeIndex, experiment ? 1 : 0);
    QCOMPARE(a.data().fileNumber, a.spinBoxFileNumber()->value());
}

void TestResultsFile::hiddenSelectorsRebuildName_data()
{
    QTest::addColumn<bool>("mainParameter"); // false: the sound type selector
    QTest::newRow("sound type") << false;
    QTest::newRow("main parameter") << true;
}

// At file number 999 a session's end does not advance the number, so the name chosen in the save
// dialog stays the window's; a selector changed afterwards proposes the rule's name again.
void TestResultsFile::hiddenSelectorsRebuildName()
{
    QFETCH(bool, mainParameter);

    MainWindow w;
    MainWindowAccess a(w);
    a.spinBoxFileNumber()->setValue(999);
    const QString atMaximum = "SUB001_practice999.txt";
    QCOMPARE(a.lineEditOutputFileName()->text(), atMaximum);
    const QString started = startSession(w, tone, {400});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    ModalScript script;
    script.chooseFile(desktop + "/chosen.txt").pressButton(QMessageBox::Ok); // the warning on the maximum
    addGuards(script);
    endSession(w);
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(a.data().outputFileName, QString("chosen.txt"));

    if (mainParameter)
        a.comboBoxMainParameter()->setCurrentIndex(1);
    else
        a.comboBoxSoundType()->setCurrentIndex(1);
    QCOMPARE(a.data().mainParameterIndex, mainParameter ? 1 : 0);
    QCOMPARE(a.data().soundTypeIndex, mainParameter ? 0 : 1);
    QCOMPARE(a.data().outputFileName, atMaximum);
    QCOMPARE(a.lineEditOutputFileName()->text(), atMaximum);
    QCOMPARE(a.data().sesTypeIndex, 0);
}

void TestResultsFile::unsafeSubjectCode_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("expected");

    QTest::newRow("../../x") << "../../x" << "_._.._x_practice001.txt";
    QTest::newRow("lab/S1, no lab folder") << "lab/S1" << "lab_S1_practice001.txt";
    QTest::newRow("absolute /tmp/S1") << "/tmp/S1" << "_tmp_S1_practice001.txt";
    QTest::newRow("tilde") << "~" << "~_practice001.txt";
    // Format characters of ordinary text stay in the name as in the code.
    QTest::newRow("ZERO WIDTH NON-JOINER, Persian") << QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f")
                                                    << QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f"
                                                                         "_practice001.txt");
    QTest::newRow("SOFT HYPHEN") << QString::fromUtf8("Ton\u00adh\u00f6he") << QString::fromUtf8("Ton\u00adh\u00f6he"
                                                                                               "_practice001.txt");
}

// The subject code stays as typed; the proposed name is one file inside the output folder (the
// desktop, two levels down in the test's folder).
void TestResultsFile::unsafeSubjectCode()
{
    QFETCH(QString, subCode);
    QFETCH(QString, expected);

    MainWindow w;
    MainWindowAccess a(w);
    a.lineEditSubCode()->setText(subCode); // as pasted: a NUL or DEL cannot be typed into the field
    QCOMPARE(a.lineEditSubCode()->text(), subCode);
    QCOMPARE(a.data().subCode, subCode);
    QCOMPARE(a.lineEditOutputFileName()->text(), expected);
    QCOMPARE(a.data().outputFileName, expected);

    const QString started = startSession(w, tone, {400, 450});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    ModalScript script;
    script.acceptProposal();
    addGuards(script);
    endSession(w);

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(script.fileDialogNames(), QStringList{expected});
    QCOMPARE(script.fileDialogFolders(), QStringList{desktop});
    // Everything written under the folder two levels above the desktop, but HOME's own dot folders.
    QStringList written;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root.path()).relativeFilePath(it.next());
        if (!relative.startsWith("home/."))
            written << relative;
    }
    // The results, and the session's log beside them.
    written.sort();
    QStringList expectedFiles;
    const QStringList files = sessionLogFiles(expected) << expected;
    for (const QString &file : files)
        expectedFiles << "home/Desktop/" + file;
    QCOMPARE(written, sortedNames(expectedFiles));
    QCOMPARE(readBytes(desktop + "/" + expected), toneExample);
    QCOMPARE(a.data().subCode, subCode);
}

void TestResultsFile::refusedSubjectCode_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("proposed"); // the name shown meanwhile
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("shown"); // the subject code as the box shows it
    QTest::addColumn<bool>("atGo");     // changed after the preparation: Go refuses it

    const QString direction = ", an invisible control of the text's direction, which can show the text around it "
                              "in another order";
    QTest::newRow("TAB") << "S\t1" << "S_1_practice001.txt" << "holds a TAB (U+0009)" << "S\\t1" << false;
    QTest::newRow("LF") << "S\n1" << "S_1_practice001.txt" << "holds a line break, U+000A LINE FEED" << "S\\n1"
                        << false;
    QTest::newRow("CR LF") << "S1\r\n" << "S1___practice001.txt" << "holds a line break, U+000D CARRIAGE RETURN"
                           << "S1\\r\\n" << false;
    QTest::newRow("RECORD SEPARATOR") << QString("S") + QChar(0x1e) + "1" << "S_1_practice001.txt"
                                      << "holds U+001E RECORD SEPARATOR, which many programs read as a line break"
                                      << "S<U+001E>1" << false;
    QTest::newRow("RIGHT-TO-LEFT OVERRIDE") << QString("S") + QChar(0x202e) + "1" << "S_1_practice001.txt"
                                            << "holds U+202E RIGHT-TO-LEFT OVERRIDE" + direction << "S<U+202E>1"
                                            << false;
    QTest::newRow("RIGHT-TO-LEFT ISOLATE, at Go") << QString("S") + QChar(0x2067) + "1" << "S_1_practice001.txt"
                                                  << "holds U+2067 RIGHT-TO-LEFT ISOLATE" + direction << "S<U+2067>1"
                                                  << true;
    // As pasted: a NUL or DEL cannot be typed into the field.
    QTest::newRow("NUL") << QString("S") + QChar(0) + "1" << "S_1_practice001.txt"
                         << "holds U+0000 NULL, an invisible control character" << "S<U+0000>1" << false;
    QTest::newRow("ESCAPE, at Go") << QString("S") + QChar(0x1b) + "1" << "S_1_practice001.txt"
                                   << "holds U+001B ESCAPE, an invisible control character" << "S<U+001B>1" << true;
    QTest::newRow("DEL") << "S1\x7f" << "S1__practice001.txt" << "holds U+007F DELETE, an invisible control character"
                         << "S1<U+007F>" << false;
}

// A subject code that would make a misleading name: the proposal shows "_" meanwhile, the status
// bar says it will be refused, and Practice (or Go) refuses it with a box, before anything else.
void TestResultsFile::refusedSubjectCode()
{
    QFETCH(QString, subCode);
    QFETCH(QString, proposed);
    QFETCH(QString, why);
    QFETCH(QString, shown);
    QFETCH(bool, atGo);

    MainWindow w;
    MainWindowAccess a(w);
    a.checkBoxSaveData()->setChecked(false);
    if (atGo) {
        QString failed;
        QVERIFY2(loadTarget(w, tone, 40000.0, &failed), qPrintable(failed));
    }
    a.lineEditSubCode()->setText(subCode); // as pasted
    QCOMPARE(a.lineEditOutputFileName()->text(), proposed);
    QCOMPARE(w.statusBar()->currentMessage(),
             "The subject code " + why + ": Practice, Experiment and Go refuse it until it is changed.");

    ModalScript script;
    script.pressButton(QMessageBox::Ok);
    addGuards(script);
    (atGo ? a.pushButtonGo() : a.pushButtonPractice())->click();
    const QString reason = "it " + why + ", and the subject code becomes part of the results file's name; "
                                         "change the subject code";
    QCOMPARE(describe(script.seen()),
             QStringList{"QMessageBox|Warning|The subject code " + shown + " cannot be used:\\n" + reason});
    QCOMPARE(w.statusBar()->currentMessage(), "Subject code refused: " + reason + ".");
    QVERIFY(!a.subjectWindow());
    QVERIFY(w.isEnabled());
    QCOMPARE(a.pushButtonGo()->isEnabled(), atGo); // prepared still, or not prepared at all
    QCOMPARE(a.nFiles(), atGo ? 1 : 0);

    // Changed, it is taken: the note goes, and Go opens the listener's window.
    a.lineEditSubCode()->setText("S1");
    QCOMPARE(w.statusBar()->currentMessage(), QString());
    if (atGo) {
        a.pushButtonGo()->click();
        QVERIFY(a.subjectWindow());
        emit a.subjectWindow()->subjectWindowClosed();
    }
}

// One record per session and whole hertz from the listener's spin box: several records, none, and
// fractions are the writer's own cases (tst_resultswriter).
void TestResultsFile::resultsBytes_data()
{
    QTest::addColumn<QString>("targetName"); // the 440 Hz tone under this name
    QTest::addColumn<QVector<int>>("freqs");  // the listener's sinusoid requests, Hz
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("tone.wav, 400 then 450 Hz") << "tone.wav" << QVector<int>{400, 450} << toneExample;
    QTest::newRow("no sinusoid: header alone") << "tone.wav" << QVector<int>{} << header;
    QTest::newRow("space in the name, k counts on, range ends")
        << "a b.wav" << QVector<int>{10, 1000, 523}
        << header + "a b.wav\t1\t10\r\n" + "a b.wav\t2\t1000\r\n" + "a b.wav\t3\t523\r\n";
}

void TestResultsFile::resultsBytes()
{
    QFETCH(QString, targetName);
    QFETCH(QVector<int>, freqs);
    QFETCH(QByteArray, expected);

    const QString target = files.filePath(targetName);
    QVERIFY(target == tone || QFile::exists(target) || writeTone(target, 2000));
    MainWindow w;
    MainWindowAccess a(w);
    const QString started = startSession(w, target, freqs);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    if (freqs.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, "response: 2");
        emit a.subjectWindow()->subjectResponded(2, 0); // the target alone adds no line
    }

    ModalScript script;
    script.acceptProposal();
    addGuards(script);
    endSession(w);

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(folderEntries(desktop), sortedNames(sessionLogFiles(proposal) << proposal)); // the session log beside
    QCOMPARE(readBytes(desktop + "/" + proposal), expected);
}

void TestResultsFile::saveDialog()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    MainWindow w;
    MainWindowAccess a(w);
    const QString started = startSession(w, tone, {400, 450});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString shownFolder = a.lineEditOutputFilePath()->text();
    const QString chosen = tmp.filePath("new/deeper/chosen.txt");

    QString directory, name, filter;
    QStringList filters;
    bool dontConfirm = false, saving = false;
    QWidget *parent = nullptr;
    ModalScript script;
    script.then([&](QWidget *wd) {
        auto *dialog = qobject_cast<QFileDialog *>(wd);
        QVERIFY(dialog);
        directory = dialog->directory().absolutePath();
        name = dialog->findChild<QLineEdit *>("fileNameEdit")->text();
        filter = dialog->selectedNameFilter();
        filters = dialog->nameFilters();
        dontConfirm = dialog->testOption(QFileDialog::DontConfirmOverwrite);
        saving = dialog->acceptMode() == QFileDialog::AcceptSave;
        parent = dialog->parentWidget();
        auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
        edit->setText(chosen);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    addGuards(script);
    endSession(w);

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(directory, desktop);
    QCOMPARE(name, proposal);
    QCOMPARE(filters, (QStringList{"All files (*.*)", "Text files (*.txt)"}));
    QCOMPARE(filter, QString("Text files (*.txt)"));
    QVERIFY(!dontConfirm); // the toolkit asks before replacing a file
    QVERIFY(saving);
    QCOMPARE(parent, static_cast<QWidget *>(&w));

    // The missing folders were made; the folder is remembered, the fields keep their text, and the
    // name is the next session's (the file number moved on).
    QCOMPARE(readBytes(chosen), toneExample);
    QCOMPARE(a.data().outputFilePath, tmp.filePath("new/deeper"));
    const QString next = "SUB001_practice002.txt";
    QCOMPARE(a.data().outputFileName, next);
    QCOMPARE(a.lineEditOutputFilePath()->text(), shownFolder);
    QCOMPARE(a.lineEditOutputFileName()->text(), next);
}

void TestResultsFile::openFailure_data()
{
    // Paths are relative to the output folder, which holds a regular file "plain.txt"; as root a
    // folder's permissions stop nothing, but no folder can be made under a regular file.
    QTest::addColumn<QString>("first");   // empty: the dialog is cancelled
    QTest::addColumn<QString>("warnFolder");
    QTest::addColumn<QString>("warnName");
    QTest::addColumn<QString>("retry");   // empty: No; "=": Yes and accept the proposal; else Yes and this
    QTest::addColumn<QString>("savedAt"); // empty: nothing saved anywhere

    QTest::newRow("folder under a file, No") << "plain.txt/sub/out.txt" << "plain.txt/sub" << "out.txt" << ""
                                             << "";
    QTest::newRow("folder under a file, Yes, good path")
        << "plain.txt/sub/out.txt" << "plain.txt/sub" << "out.txt" << "good/out.txt" << "good/out.txt";
    QTest::newRow("cancelled, No") << "" << "" << proposal << "" << "";
    QTest::newRow("cancelled, Yes, proposal again") << "" << "" << proposal << "=" << proposal;
}

void TestResultsFile::openFailure()
{
    QFETCH(QString, first);
    QFETCH(QString, warnFolder);
    QFETCH(QString, warnName);
    QFETCH(QString, retry);
    QFETCH(QString, savedAt);

    const QDir tmp(desktop);
    const QByteArray plain = "not a folder\n";
    QVERIFY(writeFile(tmp.filePath("plain.txt"), plain));

    MainWindow w;
    const QString started = startSession(w, tone, {400, 450});
    QVERIFY2(started.isEmpty(), qPrintable(started));

    ModalScript script;
    if (first.isEmpty())
        script.cancelFileDialog();
    else
        script.chooseFile(tmp.filePath(first));
    script.pressButton(QMessageBox::Ok);
    if (retry.isEmpty()) {
        script.pressButton(QMessageBox::No);
    } else {
        script.pressButton(QMessageBox::Yes);
        if (retry == "=")
            script.acceptProposal();
        else
            script.chooseFile(tmp.filePath(retry));
    }
    addGuards(script);
    endSession(w);

    QStringList expected{fileDialogSeen(), openWarning(warnFolder.isEmpty() ? tmp.path() : tmp.filePath(warnFolder),
                                                       warnName),
                         retryQuestion};
    if (!retry.isEmpty())
        expected << fileDialogSeen();
    QCOMPARE(describe(script.seen()), expected);

    QCOMPARE(readBytes(tmp.filePath("plain.txt")), plain);
    QStringList present{"plain.txt"};
    if (!savedAt.isEmpty()) {
        QCOMPARE(readBytes(tmp.filePath(savedAt)), toneExample);
        present << savedAt.section('/', 0, 0);
        if (!savedAt.contains('/'))
            present << sessionLogFiles(savedAt); // the session log beside; discarded, it goes too
        present.sort();
    }
    QCOMPARE(folderEntries(tmp.path()), present);
}

void TestResultsFile::fullDisk_data()
{
    QTest::addColumn<bool>("freeAndRetry");
    QTest::newRow("No: the older file stays") << false;
    QTest::newRow("space freed, Yes: saved") << true;
}

// The child (below) saves with a file size limit of 10 bytes, as on a full disk.
void TestResultsFile::fullDisk()
{
    QFETCH(bool, freeAndRetry);

    const QByteArray older = "older results\r\n";
    const QString target = desktop + "/" + proposal;
    QVERIFY(writeFile(target, older));

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--full-disk-child", tone, freeAndRetry ? "yes" : "no"});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.constData());

    // The older file's name is proposed each time, so the toolkit asks before each save.
    QStringList seen = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(seen.size(), freeAndRetry ? 6 : 4);
    QCOMPARE(seen[0], fileDialogSeen());
    QCOMPARE(seen[1], replaceQuestion(proposal));
    QVERIFY2(seen[2].startsWith("QMessageBox|Warning|could not write the results to \\r\\n" + target + "\\r\\n"),
             qPrintable(seen[2]));
    QVERIFY2(seen[2].contains(qt_error_string(EFBIG)), qPrintable(seen[2])); // the system's reason
    QVERIFY2(seen[2].endsWith("\\r\\nCheck that the folder is writable and the disk is not full."),
             qPrintable(seen[2]));
    QCOMPARE(seen[3], retryQuestion);
    if (freeAndRetry) {
        QCOMPARE(seen[4], fileDialogSeen());
        QCOMPARE(seen[5], replaceQuestion(proposal));
    }

    // Never a half-written file, never a lost older one, no temporary file left behind; the
    // session log beside the results, or gone with them.
    const QStringList left =
        freeAndRetry ? sortedNames(sessionLogFiles(proposal) << proposal) : QStringList{proposal};
    QCOMPARE(folderEntries(desktop), left);
    QCOMPARE(readBytes(target), freeAndRetry ? toneExample : older);
}

// Child of fullDisk: a session on the target (argv[2]) with requests at 400 and 450 Hz, saved to
// the desktop under RLIMIT_FSIZE; prints the dialogs seen.
static int fullDiskChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString target = QString::fromLocal8Bit(argv[2]);
    const bool freeAndRetry = qstrcmp(argv[3], "yes") == 0;

    MainWindow w;
    const QString started = startSession(w, target, {400, 450}, false);
    if (!started.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(started));
        return 2;
    }

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit small = original;
    small.rlim_cur = 10;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
        fprintf(stderr, "setrlimit failed\n");
        return 2;
    }

    ModalScript script;
    script.acceptProposal().pressButton(QMessageBox::Yes).pressButton(QMessageBox::Ok);
    if (freeAndRetry) {
        script.then([original](QWidget *box) {
            setrlimit(RLIMIT_FSIZE, &original);
            static_cast<QMessageBox *>(box)->button(QMessageBox::Yes)->click();
        });
        script.acceptProposal().pressButton(QMessageBox::Yes);
    } else {
        script.pressButton(QMessageBox::No);
    }
    addGuards(script);
    endSession(w);

    for (const QString &line : describe(script.seen()))
        printf("%s\n", qPrintable(line));
    return 0;
}

int main(int argc, char *argv[])
{
    testmain::run<TestResultsFile>(argc, argv, {{"--full-disk-child", 4, 4, fullDiskChild}});
}

#include "tst_resultsfile.moc"
