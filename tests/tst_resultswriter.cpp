// The results writer through its own interface: the name rule, the exact bytes of the table, and
// the names taken by a save without a dialog.
#include <QtTest>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

#include "app/resultswriter.h"

namespace {

const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";

QVector<Record> recordsNamed(const QStringList &names)
{
    QVector<Record> records;
    for (const QString &name : names) {
        Record r;
        r.name = name;
        records << r;
    }
    return records;
}

} // namespace

class TestResultsWriter : public QObject
{
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void table_data();
    void table();
    void refusingDevice_data();
    void refusingDevice();
    void interruptedName_data();
    void interruptedName();
    void logName_data();
    void logName();
    void newFileReplacesNothing_data();
    void newFileReplacesNothing();
    void newFileRefused();
};

void TestResultsWriter::fileName_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("sesType");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<QString>("expected");

    QTest::newRow("defaults") << "SUB001" << "practice" << 1 << "SUB001_practice001.txt";
    QTest::newRow("experiment 12") << "SUB001" << "experiment" << 12 << "SUB001_experiment012.txt";
    QTest::newRow("four digits are not cut") << "AB" << "practice" << 1234 << "AB_practice1234.txt";
    QTest::newRow("empty code") << "" << "practice" << 7 << "_practice007.txt";
    QTest::newRow("spaces, dots and non-ASCII kept") << "Zoë .2" << "practice" << 3 << "Zoë .2_practice003.txt";
    QTest::newRow("backslash and tilde kept") << "~a\\b" << "practice" << 1 << "~a\\b_practice001.txt";

    // Separators and control characters become "_", one for one.
    QTest::newRow("../../x") << "../../x" << "practice" << 1 << "_._.._x_practice001.txt";
    QTest::newRow("lab/S1") << "lab/S1" << "practice" << 4 << "lab_S1_practice004.txt";
    QTest::newRow("/ alone") << "/" << "experiment" << 1 << "__experiment001.txt";
    QTest::newRow("TAB") << "a\tb" << "practice" << 1 << "a_b_practice001.txt";
    QTest::newRow("CR LF") << "a\r\nb" << "practice" << 1 << "a__b_practice001.txt";
    QTest::newRow("LF at the end") << "S1\n" << "practice" << 1 << "S1__practice001.txt";
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "practice" << 1 << "a_b_practice001.txt";
    QTest::newRow("ESC, US") << "a\x1b\x1f" << "practice" << 1 << "a___practice001.txt";
    QTest::newRow("DEL") << "a\x7f" << "practice" << 1 << "a__practice001.txt";
    QTest::newRow("C1: NEL, APC") << QString("a") + QChar(0x85) + QChar(0x9f) << "practice" << 1
                                  << "a___practice001.txt";
    // A name starting with "." would be hidden; only that first character changes.
    QTest::newRow(".hidden") << ".hidden" << "practice" << 1 << "_hidden_practice001.txt";
    QTest::newRow(". alone") << "." << "experiment" << 2 << "__experiment002.txt";
    QTest::newRow("dot inside kept") << "a.b" << "practice" << 1 << "a.b_practice001.txt";
    QTest::newRow("no-break space kept") << QString("a") + QChar(0xa0) << "practice" << 1
                                         << QString("a") + QChar(0xa0) + "_practice001.txt";
}

void TestResultsWriter::fileName()
{
    QFETCH(QString, subCode);
    QFETCH(QString, sesType);
    QFETCH(int, fileNumber);
    QFETCH(QString, expected);
    QCOMPARE(resultsFileName(subCode, sesType, fileNumber), expected);
}

void TestResultsWriter::table_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVector<double>>("freqs"); // Hz
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("tone.wav, 400 then 450 Hz")
        << QStringList{"tone.wav"} << QVector<double>{400, 450}
        << header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n";
    QTest::newRow("no sinusoid: header alone") << QStringList{"tone.wav"} << QVector<double>{} << header;
    QTest::newRow("no record: nothing") << QStringList{} << QVector<double>{400, 450} << QByteArray();
    QTest::newRow("first record on every line, k from 1 without padding")
        << QStringList{"a b.wav", "other.wav"} << QVector<double>(10, 523)
        << header + QByteArray("a b.wav\t1\t523\r\na b.wav\t2\t523\r\na b.wav\t3\t523\r\na b.wav\t4\t523\r\n"
                               "a b.wav\t5\t523\r\na b.wav\t6\t523\r\na b.wav\t7\t523\r\na b.wav\t8\t523\r\n"
                               "a b.wav\t9\t523\r\na b.wav\t10\t523\r\n");
    // As printf's %g: six significant digits, trailing zeros dropped, exponent from 1e6 and below 1e-4.
    QTest::newRow("%g")
        << QStringList{"x.wav"}
        << QVector<double>{523.0, 440.123456, 999999.4, 999999.5, 1234567, 0.0001, 0.00001234, 0, -12.5, 1000}
        << header + "x.wav\t1\t523\r\n" + "x.wav\t2\t440.123\r\n" + "x.wav\t3\t999999\r\n"
               + "x.wav\t4\t1e+06\r\n" + "x.wav\t5\t1.23457e+06\r\n" + "x.wav\t6\t0.0001\r\n"
               + "x.wav\t7\t1.234e-05\r\n" + "x.wav\t8\t0\r\n" + "x.wav\t9\t-12.5\r\n" + "x.wav\t10\t1000\r\n";
}

void TestResultsWriter::table()
{
    QFETCH(QStringList, names);
    QFETCH(QVector<double>, freqs);
    QFETCH(QByteArray, expected);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QString reason = "untouched";
    QVERIFY(writeResults(buffer, recordsNamed(names), freqs, &reason));
    buffer.close();
    QCOMPARE(bytes, expected);
    QCOMPARE(reason, QString("untouched"));
}

void TestResultsWriter::refusingDevice_data()
{
    QTest::addColumn<QString>("device"); // "closed", "read-only" or a file path opened for writing
    QTest::addColumn<QString>("reason");

    QTest::newRow("closed buffer") << "closed" << "the device is not open for writing";
    QTest::newRow("buffer open for reading") << "read-only" << "the device is not open for writing";
    // /dev/full takes the open and refuses every write with ENOSPC, as a full disk does.
    QTest::newRow("full disk") << "/dev/full" << qt_error_string(ENOSPC);
}

void TestResultsWriter::refusingDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, reason);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    QFile file(device);
    QIODevice *target = &buffer;
    if (device == "read-only") {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    } else if (device != "closed") {
        if (!QFile::exists(device))
            QSKIP("this system has no /dev/full");
        QVERIFY(file.open(QIODevice::WriteOnly));
        target = &file;
    }

    QString got;
    QVERIFY(!writeResults(*target, recordsNamed({"tone.wav"}), {400, 450}, &got));
    QCOMPARE(got, reason);
    QCOMPARE(bytes, QByteArray());
    // No reason asked for: the answer is the same.
    QVERIFY(!writeResults(*target, recordsNamed({"tone.wav"}), {400}));
}

void TestResultsWriter::interruptedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("0: the name itself") << "SUB001_practice001.txt" << 0 << "SUB001_practice001.txt";
    QTest::newRow("1") << "SUB001_practice001.txt" << 1 << "SUB001_practice001-interrupted.txt";
    QTest::newRow("2") << "SUB001_practice001.txt" << 2 << "SUB001_practice001-interrupted-2.txt";
    QTest::newRow("12") << "SUB001_practice001.txt" << 12 << "SUB001_practice001-interrupted-12.txt";
    QTest::newRow("last dot only") << "a.b.txt" << 1 << "a.b-interrupted.txt";
    QTest::newRow("no extension") << "results" << 2 << "results-interrupted-2";
    QTest::newRow("a leading dot is no extension") << ".txt" << 1 << ".txt-interrupted";
}

void TestResultsWriter::interruptedName()
{
    QFETCH(QString, name);
    QFETCH(int, attempt);
    QFETCH(QString, expected);
    QCOMPARE(interruptedResultsName(name, attempt), expected);
}

void TestResultsWriter::logName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1") << "SUB001_practice001.txt" << 1 << "SUB001_practice001-log.tsv";
    QTest::newRow("2") << "SUB001_practice001.txt" << 2 << "SUB001_practice001-log-2.tsv";
    QTest::newRow("last dot only") << "a.b.txt" << 1 << "a.b-log.tsv";
    QTest::newRow("no extension") << "results" << 3 << "results-log-3.tsv";
    QTest::newRow("a leading dot is no extension") << ".txt" << 1 << ".txt-log.tsv";
}

// The log sorts beside its results file.
void TestResultsWriter::logName()
{
    QFETCH(QString, name);
    QFETCH(int, attempt);
    QFETCH(QString, expected);
    QCOMPARE(sessionLogName(name, attempt), expected);
}

void TestResultsWriter::newFileReplacesNothing_data()
{
    // Names already in the folder: "file" an old results file, "link" a link to a missing file
    // (followed, it would create that file elsewhere), "dir" a folder.
    QTest::addColumn<QStringList>("taken");    // kind:name
    QTest::addColumn<QString>("subfolder");    // where the results go, under the fixture; made if missing
    QTest::addColumn<QString>("expected");     // name written

    // The name says the session was cut short even where the plain name is free.
    QTest::newRow("free") << QStringList{} << "out" << "S_practice001-interrupted.txt";
    QTest::newRow("folder missing: made") << QStringList{} << "new/deeper" << "S_practice001-interrupted.txt";
    QTest::newRow("name taken") << QStringList{"file:S_practice001.txt"} << "out" << "S_practice001-interrupted.txt";
    QTest::newRow("two taken, one a broken link")
        << QStringList{"file:S_practice001.txt", "link:S_practice001-interrupted.txt"} << "out"
        << "S_practice001-interrupted-2.txt";
    QTest::newRow("broken link at the name") << QStringList{"link:S_practice001.txt"} << "out"
                                             << "S_practice001-interrupted.txt";
    QTest::newRow("folder at the name") << QStringList{"dir:S_practice001.txt"} << "out"
                                        << "S_practice001-interrupted.txt";
}

void TestResultsWriter::newFileReplacesNothing()
{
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
        const QString name = entry.section(':', 1);
        const QString path = folder + "/" + name;
        QVERIFY(QDir().mkpath(folder));
        if (kind == "file") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
        } else if (kind == "link") {
            QVERIFY(QFile::link(linkedTo, path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        present << name;
    }

    QString reason = "untouched";
    const QString written = writeResultsToNewFile(folder, "S_practice001.txt", recordsNamed({"tone.wav"}), {400, 450},
                                                  &reason);
    QCOMPARE(written, folder + "/" + expected);
    QCOMPARE(reason, QString("untouched"));
    QFile f(written);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n");

    // Everything that was there is as it was, and nothing was made through a link.
    present << expected;
    present.sort();
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             present);
    for (const QString &entry : qAsConst(taken)) {
        const QString path = folder + "/" + entry.section(':', 1);
        if (entry.startsWith("file:")) {
            QFile oldFile(path);
            QVERIFY(oldFile.open(QIODevice::ReadOnly));
            QCOMPARE(oldFile.readAll(), old);
        } else if (entry.startsWith("link:")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), linkedTo);
        }
    }
    QVERIFY(!QFileInfo::exists(linkedTo));
}

// A folder that cannot be made (under a regular file, which stops root too), or a disk that fills
// partway, gives the reason and leaves no file.
void TestResultsWriter::newFileRefused()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile plain(tmp.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    QString reason;
    QCOMPARE(writeResultsToNewFile(tmp.filePath("plain/out"), "S_practice001.txt", recordsNamed({"tone.wav"}), {400},
                                   &reason),
             QString());
    QCOMPARE(reason, QString("the folder cannot be created"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"plain"});

    // A file size limit of 10 bytes stands for the full disk.
    const QString out = tmp.filePath("out");
    QVERIFY(QDir().mkpath(out));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &original) == 0);
    rlimit small = original;
    small.rlim_cur = 10;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    reason.clear();
    const QString written =
        writeResultsToNewFile(out, "S_practice001.txt", recordsNamed({"tone.wav"}), {400, 450}, &reason);
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(written, QString());
    QCOMPARE(reason, qt_error_string(EFBIG));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestResultsWriter)
#include "tst_resultswriter.moc"
