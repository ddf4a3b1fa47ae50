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
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "sound/processend.h"

namespace {

const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";
const QString proposal = "SUB001_practice001.txt";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

bool putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every entry of the folder, hidden ones included (a leftover temporary file shows here).
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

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
    return "QMessageBox|Warning|could not open file for writing \\r\\n" + folder + name;
}
// The toolkit's question when the name chosen exists.
QString replaceQuestion(const QString &name)
{
    return "QMessageBox|Save a file|" + name + " already exists.\\nDo you want to replace it?";
}
const QString retryQuestion = "QMessageBox|Question|The results of this session are not saved.\\r\\n"
                              "Choose another file? No discards the results.";

// Closes whatever else turns up, so that an unexpected dialog shows in seen() instead of hanging.
void addGuards(ModalScript &script)
{
    for (int i = 0; i < 3; ++i)
        script.then([](QWidget *w) { w->close(); });
}

// A session with these target names and sinusoid requests (Hz), saving into folder.
void prepare(MainWindowAccess &a, const QString &folder, const QStringList &names, const QVector<double> &freqs)
{
    a.outputFilePathToWrite() = folder;
    a.recordsToWrite().clear();
    for (const QString &name : names) {
        Record r;
        r.name = name;
        a.recordsToWrite() << r;
    }
    a.trendYToWrite() = freqs;
}

const QByteArray toneExample = header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n";

} // namespace

class TestResultsFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void outputFileName_data();
    void outputFileName();
    void hiddenSelectorsRebuildName();
    void unsafeSubjectCode_data();
    void unsafeSubjectCode();

    void resultsBytes_data();
    void resultsBytes();
    void saveDialog();
    void openFailure_data();
    void openFailure();
    void fullDisk_data();
    void fullDisk();
};

void TestResultsFile::initTestCase()
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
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

void TestResultsFile::hiddenSelectorsRebuildName()
{
    MainWindow w;
    MainWindowAccess a(w);
    a.outputFileNameToWrite() = "stale";
    a.comboBoxSoundType()->setCurrentIndex(1);
    QCOMPARE(a.data().soundTypeIndex, 1);
    QCOMPARE(a.data().outputFileName, proposal);

    a.outputFileNameToWrite() = "stale";
    a.comboBoxMainParameter()->setCurrentIndex(1);
    QCOMPARE(a.data().mainParameterIndex, 1);
    QCOMPARE(a.data().outputFileName, proposal);
    QCOMPARE(a.lineEditOutputFileName()->text(), proposal);
    QCOMPARE(a.data().soundTypeIndex, 1);
    QCOMPARE(a.data().sesTypeIndex, 0);
}

void TestResultsFile::unsafeSubjectCode_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("expected");

    QTest::newRow("../../x") << "../../x" << "_._.._x_practice001.txt";
    QTest::newRow("lab/S1, no lab folder") << "lab/S1" << "lab_S1_practice001.txt";
    QTest::newRow("absolute /tmp/S1") << "/tmp/S1" << "_tmp_S1_practice001.txt";
    QTest::newRow("TAB") << "S\t1" << "S_1_practice001.txt";
    QTest::newRow("LF") << "S\n1" << "S_1_practice001.txt";
    QTest::newRow("CR LF") << "S1\r\n" << "S1___practice001.txt";
    QTest::newRow("NUL") << QString("S") + QChar(0) + "1" << "S_1_practice001.txt";
    QTest::newRow("DEL") << "S1\x7f" << "S1__practice001.txt";
    QTest::newRow("tilde") << "~" << "~_practice001.txt";
}

// The subject code stays as typed; the proposed name is one file inside the output folder.
void TestResultsFile::unsafeSubjectCode()
{
    QFETCH(QString, subCode);
    QFETCH(QString, expected);

    // The output folder lies two levels down, so that "../.." would still land inside tmp.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath("one/two/out");
    QVERIFY(QDir().mkpath(folder));
    MainWindow w;
    MainWindowAccess a(w);
    a.lineEditSubCode()->setText(subCode); // as pasted: a TAB or LF cannot be typed into the field
    QCOMPARE(a.lineEditSubCode()->text(), subCode);
    QCOMPARE(a.data().subCode, subCode);
    QCOMPARE(a.lineEditOutputFileName()->text(), expected);
    QCOMPARE(a.data().outputFileName, expected);

    prepare(a, folder, {"tone.wav"}, {400, 450});
    ModalScript script;
    script.acceptProposal();
    addGuards(script);
    a.writeDataToTxt();

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(script.fileDialogNames(), QStringList{expected});
    QCOMPARE(script.fileDialogFolders(), QStringList{folder});
    QStringList written;
    QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        written << QDir(tmp.path()).relativeFilePath(it.next());
    QCOMPARE(written, QStringList{"one/two/out/" + expected});
    QCOMPARE(readFile(folder + "/" + expected), toneExample);
    QCOMPARE(a.data().subCode, subCode);
}

void TestResultsFile::resultsBytes_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVector<double>>("freqs");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("tone.wav, 400 then 450 Hz") << QStringList{"tone.wav"} << QVector<double>{400, 450} << toneExample;
    QTest::newRow("no sinusoid: header alone") << QStringList{"tone.wav"} << QVector<double>{} << header;
    QTest::newRow("no record: empty file") << QStringList{} << QVector<double>{400} << QByteArray();
    QTest::newRow("first record named on every line, k counts on")
        << QStringList{"a b.wav", "other.wav"} << QVector<double>{10, 1000, 523}
        << header + "a b.wav\t1\t10\r\n" + "a b.wav\t2\t1000\r\n" + "a b.wav\t3\t523\r\n";
    QTest::newRow("six significant digits")
        << QStringList{"x.wav"} << QVector<double>{440.123456, 1234567}
        << header + "x.wav\t1\t440.123\r\n" + "x.wav\t2\t1.23457e+06\r\n";
}

void TestResultsFile::resultsBytes()
{
    QFETCH(QStringList, names);
    QFETCH(QVector<double>, freqs);
    QFETCH(QByteArray, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    MainWindow w;
    MainWindowAccess a(w);
    prepare(a, tmp.path(), names, freqs);

    ModalScript script;
    script.acceptProposal();
    addGuards(script);
    a.writeDataToTxt();

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(entries(tmp.path()), QStringList{proposal});
    QCOMPARE(readFile(tmp.filePath(proposal)), expected);
}

void TestResultsFile::saveDialog()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    MainWindow w;
    MainWindowAccess a(w);
    prepare(a, tmp.path(), {"tone.wav"}, {400, 450});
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
    a.writeDataToTxt();

    QCOMPARE(describe(script.seen()), QStringList{fileDialogSeen()});
    QCOMPARE(directory, QDir(tmp.path()).absolutePath());
    QCOMPARE(name, proposal);
    QCOMPARE(filters, (QStringList{"All files (*.*)", "Text files (*.txt)"}));
    QCOMPARE(filter, QString("Text files (*.txt)"));
    QVERIFY(!dontConfirm); // the toolkit asks before replacing a file
    QVERIFY(saving);
    QCOMPARE(parent, static_cast<QWidget *>(&w));

    // The missing folders were made; the choice is remembered, the fields keep their text.
    QCOMPARE(readFile(chosen), toneExample);
    QCOMPARE(a.data().outputFilePath, tmp.filePath("new/deeper"));
    QCOMPARE(a.data().outputFileName, QString("chosen.txt"));
    QCOMPARE(a.lineEditOutputFilePath()->text(), shownFolder);
    QCOMPARE(a.lineEditOutputFileName()->text(), proposal);
}

void TestResultsFile::openFailure_data()
{
    // Paths are relative to a fresh folder that holds a regular file "plain.txt"; as root a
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

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray plain = "not a folder\n";
    QVERIFY(putFile(tmp.filePath("plain.txt"), plain));

    MainWindow w;
    MainWindowAccess a(w);
    prepare(a, tmp.path(), {"tone.wav"}, {400, 450});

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
    a.writeDataToTxt();

    QStringList expected{fileDialogSeen(), openWarning(warnFolder.isEmpty() ? tmp.path() : tmp.filePath(warnFolder),
                                                       warnName),
                         retryQuestion};
    if (!retry.isEmpty())
        expected << fileDialogSeen();
    QCOMPARE(describe(script.seen()), expected);

    QCOMPARE(readFile(tmp.filePath("plain.txt")), plain);
    QStringList present{"plain.txt"};
    if (!savedAt.isEmpty()) {
        QCOMPARE(readFile(tmp.filePath(savedAt)), toneExample);
        present << savedAt.section('/', 0, 0);
        present.sort();
    }
    QCOMPARE(entries(tmp.path()), present);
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

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray older = "older results\r\n";
    const QString target = tmp.filePath(proposal);
    QVERIFY(putFile(target, older));

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--full-disk-child", tmp.path(), freeAndRetry ? "yes" : "no"});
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

    // Never a half-written file, never a lost older one, no temporary file left behind.
    QCOMPARE(entries(tmp.path()), QStringList{proposal});
    QCOMPARE(readFile(target), freeAndRetry ? toneExample : older);
}

// Child of fullDisk: saves tone.wav 400/450 into folder under RLIMIT_FSIZE; prints the dialogs seen.
static int fullDiskChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const bool freeAndRetry = qstrcmp(argv[3], "yes") == 0;

    MainWindow w;
    MainWindowAccess a(w);
    prepare(a, folder, {"tone.wav"}, {400, 450});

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
    a.writeDataToTxt();

    for (const QString &line : describe(script.seen()))
        printf("%s\n", qPrintable(line));
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-child") == 0)
        endProcess(fullDiskChild(argc, argv));
    int code = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestResultsFile test;
        QTEST_SET_MAIN_SOURCE_PATH
        code = QTest::qExec(&test, argc, argv);
    }
    endProcess(code);
}

#include "tst_resultsfile.moc"
