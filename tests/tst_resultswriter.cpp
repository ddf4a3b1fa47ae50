// The results writer through its own interface: the name rule and the characters it refuses, the
// exact bytes of the table, and the names made beside a results name (the files themselves are
// tst_sessionrecord's).
#include <QtTest>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/resultswriter.h"

namespace {

// Every non-empty table in table_data() starts with this line, so its tabs and its CR LF are
// compared byte for byte. The row without records expects not even this line.
const QByteArray header = "filename\tnTrials\tfrequency matched (Hz)\r\n";

// Sets nothing but the name: the table takes its frequencies from the separate list given to
// writeResults(), so a name is all these tests need in a record. The order of the names is kept,
// which matters because the first record names every line.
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

// QtTest pairs each test slot with the slot of the same name plus "_data" and runs it once for
// each row declared there. Renaming one of a pair therefore means renaming the other, and both
// must stay private slots to be found. Apart from the devices of refusingDevice(), the tests work
// on strings and memory buffers alone.
class TestResultsWriter : public QObject
{
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void longSubjectCodeShortened_data();
    void longSubjectCodeShortened();
    void misleadingCharacters_data();
    void misleadingCharacters();
    void table_data();
    void table();
    void refusingDevice_data();
    void refusingDevice();
    void interruptedName_data();
    void interruptedName();
    void logName_data();
    void logName();
};

// The name is the subject's code, "_", the session type, the number padded with zeros to three
// digits, and ".txt". A refused character is replaced, not removed: in "../../x" the two slashes
// and the leading dot become "_" and the other dots stay, which gives "_._.._x".
void TestResultsWriter::fileName_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("sesType");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<QString>("expected");

    QTest::newRow("defaults") << "SUB001" << "practice" << 1 << "SUB001_practice001.txt";
    QTest::newRow("experiment 12") << "SUB001" << "experiment" << 12 << "SUB001_experiment012.txt";
    // Three digits are a minimum width: 12 becomes "012", while 1234 is written whole, since
    // cutting it would give two sessions the same name.
    QTest::newRow("four digits are not cut") << "AB" << "practice" << 1234 << "AB_practice1234.txt";
    // The "_" before the session type stays even with nothing in front of it.
    QTest::newRow("empty code") << "" << "practice" << 7 << "_practice007.txt";
    QTest::newRow("spaces, dots and non-ASCII kept") << "Zoë .2" << "practice" << 3 << "Zoë .2_practice003.txt";
    QTest::newRow("backslash and tilde kept") << "~a\\b" << "practice" << 1 << "~a\\b_practice001.txt";

    // Separators and control characters become "_", one for one.
    QTest::newRow("../../x") << "../../x" << "practice" << 1 << "_._.._x_practice001.txt";
    QTest::newRow("lab/S1") << "lab/S1" << "practice" << 4 << "lab_S1_practice004.txt";
    // The first "_" stands for the slash, the second is the one that parts code and session type.
    QTest::newRow("/ alone") << "/" << "experiment" << 1 << "__experiment001.txt";
    QTest::newRow("TAB") << "a\tb" << "practice" << 1 << "a_b_practice001.txt";
    // CR and LF are replaced separately, so the pair gives two "_" and not one.
    QTest::newRow("CR LF") << "a\r\nb" << "practice" << 1 << "a__b_practice001.txt";
    QTest::newRow("LF at the end") << "S1\n" << "practice" << 1 << "S1__practice001.txt";
    // The NUL is added as a QChar because a QString made from a literal would end at it, and the
    // "b" would be lost from the input.
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "practice" << 1 << "a_b_practice001.txt";
    // Three "_" in a row: one each for ESC and US, then the one before the session type.
    QTest::newRow("ESC, US") << "a\x1b\x1f" << "practice" << 1 << "a___practice001.txt";
    QTest::newRow("DEL") << "a\x7f" << "practice" << 1 << "a__practice001.txt";
    // These are built from QChar since a QString reads a literal as UTF-8, in which the lone bytes
    // 0x85 and 0x9f are not valid characters.
    QTest::newRow("C1: NEL, APC") << QString("a") + QChar(0x85) + QChar(0x9f) << "practice" << 1
                                  << "a___practice001.txt";
    // A name starting with "." would be hidden; only that first character changes.
    QTest::newRow(".hidden") << ".hidden" << "practice" << 1 << "_hidden_practice001.txt";
    // The dot is both first and last here: it turns into "_" and the usual "_" follows it.
    QTest::newRow(". alone") << "." << "experiment" << 2 << "__experiment002.txt";
    QTest::newRow("dot inside kept") << "a.b" << "practice" << 1 << "a.b_practice001.txt";
    // U+00A0 comes directly after the last C1 control, U+009F, so this row holds the upper edge of
    // the replaced range.
    QTest::newRow("no-break space kept") << QString("a") + QChar(0xa0) << "practice" << 1
                                         << QString("a") + QChar(0xa0) + "_practice001.txt";
    // A direction control would show the name in another order: it becomes one "_". The other
    // format characters are ordinary text and stay, a pair of surrogates too.
    QTest::newRow("RIGHT-TO-LEFT OVERRIDE") << QString("a") + QChar(0x202e) + "b" << "practice" << 1
                                            << "a_b_practice001.txt";
    // One stands first and one last, so the rule does not depend on the position: "_a_" and then
    // "_practice001.txt".
    QTest::newRow("ARABIC LETTER MARK, RIGHT-TO-LEFT ISOLATE")
        << QString(QChar(0x061c)) + "a" + QChar(0x2067) << "practice" << 1 << "_a__practice001.txt";
    // Neither a control character nor a direction control by its code, but it breaks a line, so it
    // is replaced too.
    QTest::newRow("LINE SEPARATOR") << QString("a") + QChar(0x2028) << "practice" << 1 << "a__practice001.txt";
    QTest::newRow("ZERO WIDTH NON-JOINER in a Persian code kept")
        << QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f") << "practice" << 1
        << QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f_practice001.txt");
    QTest::newRow("ZERO WIDTH SPACE, BOM, SOFT HYPHEN kept")
        << QString(QChar(0x200b)) + "a" + QChar(0xfeff) + QChar(0xad) << "practice" << 1
        << QString(QChar(0x200b)) + "a" + QChar(0xfeff) + QChar(0xad) + "_practice001.txt";
    // In a QString this character is two surrogates. Judged half by half it could be damaged, so
    // the row expects the pair back unchanged.
    QTest::newRow("LANGUAGE TAG, beyond U+FFFF, kept") << "a" + QString::fromUcs4(U"\U000E0001") << "practice" << 1
                                                       << "a" + QString::fromUcs4(U"\U000E0001") + "_practice001.txt";
}

// Calls resultsFileName() without its fourth argument, so the count of kept characters is
// optional; longSubjectCodeShortened() asks for it.
void TestResultsWriter::fileName()
{
    QFETCH(QString, subCode);
    QFETCH(QString, sesType);
    QFETCH(int, fileNumber);
    QFETCH(QString, expected);
    QCOMPARE(resultsFileName(subCode, sesType, fileNumber), expected);
}

// The limit is in bytes of UTF-8, but the kept count is in whole characters, a surrogate pair
// counting as one. The rows cover characters of one to four bytes, with the limit met exactly,
// missed by one and falling inside a character.
void TestResultsWriter::longSubjectCodeShortened_data()
{
    QTest::addColumn<QString>("subCode");
    QTest::addColumn<QString>("sesType");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<int>("kept"); // characters of subCode in the name; -1: all

    // 255 bytes less 20 for what names beside it add, less the tail: "_practice001.txt" leaves
    // 219 bytes, "_experiment1234.txt" 216.
    QTest::newRow("219 ASCII: whole") << QString(219, 'S') << "practice" << 1 << -1;
    QTest::newRow("220 ASCII: 219") << QString(220, 'S') << "practice" << 1 << 219;
    QTest::newRow("245 ASCII") << QString(245, 'S') << "practice" << 1 << 219;
    // 109 characters take 218 of the 219 bytes; the byte left over cannot hold half a character
    // and stays unused.
    QTest::newRow("245 of 2 bytes") << QString(245, QChar(0xe9)) << "practice" << 1 << 109;
    // 73 times 3 is exactly 219, so no byte is left over.
    QTest::newRow("245 of 3 bytes") << QString(245, QChar(0x97f3)) << "practice" << 1 << 73;
    // 54 characters take 216 bytes. The count is of characters: in the QString they are 108 units.
    QTest::newRow("245 of 4 bytes, surrogate pairs") << QString::fromUcs4(U"\U0001D11E").repeated(245) << "practice"
                                                     << 1 << 54;
    // The code is 220 bytes long, and its last character would take bytes 219 and 220. It is
    // dropped whole, which leaves 218.
    QTest::newRow("a 2-byte character across the end") << QString(218, 'S') + QChar(0xe9) << "practice" << 1 << 218;
    // The longer tail leaves 216 bytes, so 108 characters of two bytes fit exactly.
    QTest::newRow("experiment 1234, 2 bytes") << QString(245, QChar(0xe9)) << "experiment" << 1234 << 108;
    // Each slash becomes a "_" of the same size, so replacing does not change how many characters
    // fit.
    QTest::newRow("245 slashes, one byte each") << QString(245, '/') << "practice" << 1 << 219;
}

// The proposal, its -interrupted names and the session log's name beside it fit a file name.
void TestResultsWriter::longSubjectCodeShortened()
{
    QFETCH(QString, subCode);
    QFETCH(QString, sesType);
    QFETCH(int, fileNumber);
    QFETCH(int, kept);

    // No row expects 0, so a call that left the count alone would fail, also for the rows whose
    // expected answer is -1.
    int subCodeKept = 0;
    const QString name = resultsFileName(subCode, sesType, fileNumber, &subCodeKept);
    QCOMPARE(subCodeKept, kept);
    // As UCS-4 each character is one element, so mid() counts in the same unit as the kept column
    // and cannot split a surrogate pair.
    const QVector<uint> codes = subCode.toUcs4();
    const QVector<uint> keptCodes = kept < 0 ? codes : codes.mid(0, kept);
    // Rebuilds the end of the name on its own: rightJustified() pads 1 to "001" and leaves 1234 as
    // it is. The tail must come out whole however much of the code is dropped.
    const QString tail = "_" + sesType + QString::number(fileNumber).rightJustified(3, '0') + ".txt";
    QString expected = QString::fromUcs4(keptCodes.constData(), keptCodes.size()) + tail;
    // The slash is the one refused character among these rows, so replacing it alone is enough to
    // build the expected name.
    expected.replace('/', '_');
    QCOMPARE(name, expected);
    // 235 is 255 less the 20 bytes kept free for the longer names checked below.
    QVERIFY(name.toUtf8().size() <= 235);
    // Half a surrogate pair has no UTF-8 form and would come back as another character, so an
    // unequal round trip shows a bad cut.
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name); // cut at a character's end
    // "-interrupted-999" adds 16 bytes, so a name of 235 bytes grows to 251.
    QVERIFY(interruptedResultsName(name, 999).toUtf8().size() <= 255);
    // Four bytes of ".txt" go and the 12 of "-log-999.tsv" come, so 235 bytes grow to 243.
    QVERIFY((name.chopped(4) + "-log-999.tsv").toUtf8().size() <= 255);
}

// The wording depends on the kind of character: a line break, a separator that many programs read
// as one, a control of the text's direction, or another control character. The texts are compared
// whole, so a change of wording in the writer has to be made here as well.
void TestResultsWriter::misleadingCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");     // empty: may stand as it is
    QTest::addColumn<QString>("legible"); // the name as a box shows it

    const QString direction = ", an invisible control of the text's direction, which can show the text around it "
                              "in another order";
    const QString control = ", an invisible control character";
    const QString breakReader = ", which many programs read as a line break";
    // Puts the character in the middle of a name. Up to U+FFFF one QChar holds it, NUL included;
    // beyond that QString::fromUcs4() makes the surrogate pair.
    const auto with = [](uint c) {
        return "t" + (QChar::requiresSurrogates(c) ? QString::fromUcs4(&c, 1) : QString(QChar(c))) + "x.wav";
    };
    // TAB, LF and CR are shown as the short escapes \t, \n and \r; the other refused characters as
    // their code in angle brackets.
    QTest::newRow("TAB") << with(0x09) << "holds a TAB (U+0009)" << "t\\tx.wav";
    QTest::newRow("LF") << with(0x0a) << "holds a line break, U+000A LINE FEED" << "t\\nx.wav";
    QTest::newRow("VT") << with(0x0b) << "holds a line break, U+000B LINE TABULATION" << "t<U+000B>x.wav";
    QTest::newRow("FF") << with(0x0c) << "holds a line break, U+000C FORM FEED" << "t<U+000C>x.wav";
    QTest::newRow("CR") << with(0x0d) << "holds a line break, U+000D CARRIAGE RETURN" << "t\\rx.wav";
    QTest::newRow("NEL") << with(0x85) << "holds a line break, U+0085 NEXT LINE" << "t<U+0085>x.wav";
    QTest::newRow("LINE SEPARATOR") << with(0x2028) << "holds a line break, U+2028 LINE SEPARATOR"
                                    << "t<U+2028>x.wav";
    QTest::newRow("PARAGRAPH SEPARATOR") << with(0x2029) << "holds a line break, U+2029 PARAGRAPH SEPARATOR"
                                         << "t<U+2029>x.wav";
    // The three separators are not called line breaks outright, unlike the rows above, so their
    // wording differs.
    QTest::newRow("FILE SEPARATOR") << with(0x1c) << "holds U+001C FILE SEPARATOR" + breakReader << "t<U+001C>x.wav";
    QTest::newRow("GROUP SEPARATOR") << with(0x1d) << "holds U+001D GROUP SEPARATOR" + breakReader
                                     << "t<U+001D>x.wav";
    QTest::newRow("RECORD SEPARATOR") << with(0x1e) << "holds U+001E RECORD SEPARATOR" + breakReader
                                      << "t<U+001E>x.wav";
    QTest::newRow("U+202A") << with(0x202a) << "holds U+202A LEFT-TO-RIGHT EMBEDDING" + direction << "t<U+202A>x.wav";
    QTest::newRow("U+202B") << with(0x202b) << "holds U+202B RIGHT-TO-LEFT EMBEDDING" + direction << "t<U+202B>x.wav";
    QTest::newRow("U+202C") << with(0x202c) << "holds U+202C POP DIRECTIONAL FORMATTING" + direction
                            << "t<U+202C>x.wav";
    QTest::newRow("U+202D") << with(0x202d) << "holds U+202D LEFT-TO-RIGHT OVERRIDE" + direction << "t<U+202D>x.wav";
    QTest::newRow("U+202E") << with(0x202e) << "holds U+202E RIGHT-TO-LEFT OVERRIDE" + direction << "t<U+202E>x.wav";
    QTest::newRow("U+2066") << with(0x2066) << "holds U+2066 LEFT-TO-RIGHT ISOLATE" + direction << "t<U+2066>x.wav";
    QTest::newRow("U+2067") << with(0x2067) << "holds U+2067 RIGHT-TO-LEFT ISOLATE" + direction << "t<U+2067>x.wav";
    QTest::newRow("U+2068") << with(0x2068) << "holds U+2068 FIRST STRONG ISOLATE" + direction << "t<U+2068>x.wav";
    QTest::newRow("U+2069") << with(0x2069) << "holds U+2069 POP DIRECTIONAL ISOLATE" + direction << "t<U+2069>x.wav";
    QTest::newRow("U+200E") << with(0x200e) << "holds U+200E LEFT-TO-RIGHT MARK" + direction << "t<U+200E>x.wav";
    QTest::newRow("U+200F") << with(0x200f) << "holds U+200F RIGHT-TO-LEFT MARK" + direction << "t<U+200F>x.wav";
    QTest::newRow("U+061C") << with(0x061c) << "holds U+061C ARABIC LETTER MARK" + direction << "t<U+061C>x.wav";
    // Every other control character: a terminal acts on it, a text view hides it.
    QTest::newRow("NUL") << with(0x00) << "holds U+0000 NULL" + control << "t<U+0000>x.wav";
    QTest::newRow("ESC") << with(0x1b) << "holds U+001B ESCAPE" + control << "t<U+001B>x.wav";
    QTest::newRow("US") << with(0x1f) << "holds U+001F UNIT SEPARATOR" + control << "t<U+001F>x.wav";
    QTest::newRow("DEL") << with(0x7f) << "holds U+007F DELETE" + control << "t<U+007F>x.wav";
    // C1 controls without a name here: the code alone.
    QTest::newRow("CSI") << with(0x9b) << "holds U+009B" + control << "t<U+009B>x.wav";
    // The first at fault is named; a format character before it is not at fault.
    QTest::newRow("U+202E, then TAB") << QString("a") + QChar(0x202e) + "\t" << "holds U+202E RIGHT-TO-LEFT OVERRIDE"
                                                                              + direction << "a<U+202E>\\t";
    // U+200B is passed over in the search for the fault and is also left as it is in the legible
    // text; U+202E alone is written out.
    QTest::newRow("U+200B, then U+202E") << QString("a") + QChar(0x200b) + QChar(0x202e)
                                         << "holds U+202E RIGHT-TO-LEFT OVERRIDE" + direction
                                         << QString("a") + QChar(0x200b) + "<U+202E>";
    // Visible, or a format character of ordinary text: written as it stands.
    const auto passes = [](const char *name, const QString &text) {
        // An accepted name gives an empty reason, and its legible form is the name itself.
        QTest::newRow(name) << text << "" << text;
    };
    passes("spaces, quotes, accents", QString::fromUtf8("t\u00f6ne 'one'; 2 (copy).wav"));
    passes("no-break space, Hebrew, CJK", QString::fromUtf8("a\u00a0\u05d0\u97f3.wav"));
    passes("U+200C in a Persian word", QString::fromUtf8("\u0645\u06cc\u200c\u0631\u0648\u062f.wav"));
    passes("U+200D in an emoji sequence", QString::fromUtf8("\U0001F469\u200d\U0001F52C.wav"));
    passes("U+00AD in a German word", QString::fromUtf8("Ton\u00adh\u00f6he.wav"));
    passes("U+200B", with(0x200b));
    passes("U+FEFF", with(0xfeff));
    passes("U+2060", with(0x2060));
    passes("U+2062", with(0x2062));
    passes("U+E0001, beyond U+FFFF", with(0xe0001));
}

// Asks three functions about the same name. They have to agree: misleadingCharacter() names the
// fault, fitsResultsLine() refuses exactly the names for which there is one and hands on the same
// text, and legibleText() makes the name fit to be shown.
void TestResultsWriter::misleadingCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QFETCH(QString, legible);

    QCOMPARE(misleadingCharacter(name), why);
    // For an accepted name the text must come back empty, so fitsResultsLine() has to clear it.
    // writeResults(), in contrast, leaves its reason alone on success.
    QString said = "untouched";
    QCOMPARE(fitsResultsLine(name, &said), why.isEmpty());
    QCOMPARE(said, why);
    QCOMPARE(legibleText(name), legible);
}

// One line for each frequency, numbered from 1. At the edge of the %g row, 999999.4 rounds to the
// six digits 999999, while 999999.5 rounds up to a seventh digit and so is written as 1e+06.
void TestResultsWriter::table_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVector<double>>("freqs"); // Hz
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("tone.wav, 400 then 450 Hz")
        << QStringList{"tone.wav"} << QVector<double>{400, 450}
        << header + "tone.wav\t1\t400\r\n" + "tone.wav\t2\t450\r\n";
    QTest::newRow("no sinusoid: header alone") << QStringList{"tone.wav"} << QVector<double>{} << header;
    // Without a record there is no name to write, so the frequencies are dropped and the header
    // with them.
    QTest::newRow("no record: nothing") << QStringList{} << QVector<double>{400, 450} << QByteArray();
    // "other.wav" must not appear in the output. Ten lines take the count to two digits, which
    // shows that 1 is not padded to match 10.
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
    // A marker, not an expected text: after a success the caller's string must still hold it.
    QString reason = "untouched";
    // The answer is also true for the row without records: writing nothing is a success there.
    QVERIFY(writeResults(buffer, recordsNamed(names), freqs, &reason));
    buffer.close();
    QCOMPARE(bytes, expected);
    QCOMPARE(reason, QString("untouched"));
}

void TestResultsWriter::refusingDevice_data()
{
    QTest::addColumn<QString>("device"); // "closed", "read-only" or a file path opened for writing
    // For the full disk the expected text comes from qt_error_string(), so the row holds whatever
    // words the system has for ENOSPC.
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
    // "closed" needs no branch: the target is the buffer, which has not been opened. The file is
    // made for each row but opened for a path only.
    QIODevice *target = &buffer;
    if (device == "read-only") {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    } else if (device != "closed") {
        if (!QFile::exists(device))
            QSKIP("this system has no /dev/full");
        // Opening works, and QFile keeps a short write in its own buffer at first. The error comes
        // up when that buffer is flushed, so writeResults() must bring it out before it returns.
        QVERIFY(file.open(QIODevice::WriteOnly));
        target = &file;
    }

    QString got;
    QVERIFY(!writeResults(*target, recordsNamed({"tone.wav"}), {400, 450}, &got));
    QCOMPARE(got, reason);
    // A refused buffer must hold no part of the table. For the file row the buffer is not the
    // target and stays empty anyway.
    QCOMPARE(bytes, QByteArray());
    // No reason asked for: the answer is the same.
    QVERIFY(!writeResults(*target, recordsNamed({"tone.wav"}), {400}));
}

// The addition goes before the last dot, so the extension survives. Attempt 1 carries no number
// and the count shows from 2 on, while attempt 0 gives back the results name unchanged.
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
    // The whole of ".txt" counts as the stem, so the addition goes to the end and not in front of
    // the dot.
    QTest::newRow("a leading dot is no extension") << ".txt" << 1 << ".txt-interrupted";
}

void TestResultsWriter::interruptedName()
{
    QFETCH(QString, name);
    QFETCH(int, attempt);
    QFETCH(QString, expected);
    QCOMPARE(interruptedResultsName(name, attempt), expected);
}

// Same rule for the stem and the numbering as interruptedName_data(), but the extension is
// replaced by ".tsv". The attempts start at 1 here.
void TestResultsWriter::logName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1") << "SUB001_practice001.txt" << 1 << "SUB001_practice001-log.tsv";
    QTest::newRow("2") << "SUB001_practice001.txt" << 2 << "SUB001_practice001-log-2.tsv";
    QTest::newRow("last dot only") << "a.b.txt" << 1 << "a.b-log.tsv";
    // ".tsv" is added even where there was no extension to replace.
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

// A QCoreApplication is enough, so the test runs without a display. The .moc file has to be
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestResultsWriter)
#include "tst_resultswriter.moc"
