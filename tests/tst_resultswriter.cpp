// The results writer through its own interface: the name rule and the exact bytes of the table.
#include <QtTest>

#include <QBuffer>
#include <QFile>

#include <cerrno>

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
    QTest::newRow("../../x") << "../../x" << "practice" << 1 << ".._.._x_practice001.txt";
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

QTEST_GUILESS_MAIN(TestResultsWriter)
#include "tst_resultswriter.moc"
