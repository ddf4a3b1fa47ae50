// The results file's name rule and its table, written to any device.
#include "app/resultswriter.h"

#include <QFileDevice>
#include <QIODevice>
#include <QTextStream>


namespace {

// Appends c as one or two UTF-16 units (QString::fromUcs4 would drop a U+FEFF as a byte order mark).
void appendCode(QString &text, uint c)
{
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(c);
    }
}

int utf8Bytes(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

QString codeText(char32_t c) { return "U+" + QString("%1").arg(uint(c), 4, 16, QChar('0')).toUpper(); }

// The names of the characters a refusal names; Qt carries no table of them.
const char *characterName(char32_t c)
{
    // The C0 controls by their Unicode aliases.
    static const char *const c0[] = {
        "NULL", "START OF HEADING", "START OF TEXT", "END OF TEXT", "END OF TRANSMISSION", "ENQUIRY",
        "ACKNOWLEDGE", "ALERT", "BACKSPACE", "CHARACTER TABULATION", "LINE FEED", "LINE TABULATION", "FORM FEED",
        "CARRIAGE RETURN", "SHIFT OUT", "SHIFT IN", "DATA LINK ESCAPE", "DEVICE CONTROL ONE", "DEVICE CONTROL TWO",
        "DEVICE CONTROL THREE", "DEVICE CONTROL FOUR", "NEGATIVE ACKNOWLEDGE", "SYNCHRONOUS IDLE",
        "END OF TRANSMISSION BLOCK", "CANCEL", "END OF MEDIUM", "SUBSTITUTE", "ESCAPE", "FILE SEPARATOR",
        "GROUP SEPARATOR", "RECORD SEPARATOR", "UNIT SEPARATOR"};
    if (c < 0x20)
        return c0[c];
    switch (c) {
    case 0x007F: return "DELETE";
    case 0x0085: return "NEXT LINE";
    case 0x061C: return "ARABIC LETTER MARK";
    case 0x200E: return "LEFT-TO-RIGHT MARK";
    case 0x200F: return "RIGHT-TO-LEFT MARK";
    case 0x2028: return "LINE SEPARATOR";
    case 0x2029: return "PARAGRAPH SEPARATOR";
    case 0x202A: return "LEFT-TO-RIGHT EMBEDDING";
    case 0x202B: return "RIGHT-TO-LEFT EMBEDDING";
    case 0x202C: return "POP DIRECTIONAL FORMATTING";
    case 0x202D: return "LEFT-TO-RIGHT OVERRIDE";
    case 0x202E: return "RIGHT-TO-LEFT OVERRIDE";
    case 0x2066: return "LEFT-TO-RIGHT ISOLATE";
    case 0x2067: return "RIGHT-TO-LEFT ISOLATE";
    case 0x2068: return "FIRST STRONG ISOLATE";
    case 0x2069: return "POP DIRECTIONAL ISOLATE";
    default: return nullptr;
    }
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// Unicode's Bidi_Control characters.
bool isDirectionControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// "U+XXXX NAME", or "U+XXXX" alone for a character without a name in the table.
QString namedCode(char32_t c)
{
    const char *name = characterName(c);
    return name ? codeText(c) + " " + name : codeText(c);
}

// Why c may not stand in a results line or a name, as misleadingCharacter says it; empty when it may.
QString misleading(char32_t c)
{
    if (c == '\t')
        return "holds a TAB (U+0009)";
    if (isLineBreak(c))
        return "holds a line break, " + namedCode(c);
    // Python's str.splitlines() and others break lines at the file, group and record separators.
    if (c >= 0x001C && c <= 0x001E)
        return "holds " + namedCode(c) + ", which many programs read as a line break";
    // A terminal acts on them, a text view hides them.
    if (QChar::category(uint(c)) == QChar::Other_Control)
        return "holds " + namedCode(c) + ", an invisible control character";
    // A bidirectional control reorders what a bidi-aware view shows: "t<U+202E>vaw.txt" reads as
    // a frequency it does not hold. The other format characters belong to ordinary text (U+200C
    // in Persian words, U+200D in emoji, U+00AD in German).
    if (isDirectionControl(c))
        return "holds " + namedCode(c)
               + ", an invisible control of the text's direction, which can show the text around it in another order";
    return QString();
}

// A character that would put the name in another folder, or that a name may not hold.
bool unfitForName(char32_t c) { return c == '/' || !misleading(c).isEmpty(); }

} // namespace

QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber, int *subCodeKept)
{
    const QString tail = "_" + sesTypeName + QString("%1").arg(fileNumber, 3, 10, QChar('0')) + ".txt";
    // A separator would put the file in another folder; a control character cannot be typed back
    // into the save dialog, a line break splits the name wherever it is shown, and a direction
    // control shows it in another order.
    const auto made = [](const QVector<uint> &codes) {
        QString part;
        for (const uint c : codes)
            appendCode(part, unfitForName(c) ? uint('_') : c);
        return part;
    };
    const QString tailMade = made(tail.toUcs4());
    // The subject code gives way, at a character's end: a save never fails on its name's length.
    const int budget = maxFileNameBytes - resultsNameReserve - tailMade.toUtf8().size();
    const QVector<uint> codes = subCode.toUcs4();
    int kept = 0;
    for (int bytes = 0; kept < codes.size(); ++kept) {
        bytes += unfitForName(codes[kept]) ? 1 : utf8Bytes(codes[kept]);
        if (bytes > budget)
            break;
    }
    if (subCodeKept)
        *subCodeKept = kept < codes.size() ? kept : -1;
    QString name = made(codes.mid(0, kept)) + tailMade;
    // The save dialog lists no hidden file, so a results file there would be easily overlooked.
    if (name.startsWith('.'))
        name[0] = '_';
    return name;
}

QString misleadingCharacter(const QString &text)
{
    for (const uint c : text.toUcs4()) {
        const QString why = misleading(c);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

bool fitsResultsLine(const QString &name, QString *why)
{
    const QString found = misleadingCharacter(name);
    if (why)
        *why = found;
    return found.isEmpty();
}

QString legibleText(const QString &text)
{
    QString shown;
    for (const uint c : text.toUcs4()) {
        if (c == '\t')
            shown += "\\t";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (!misleading(c).isEmpty())
            shown += "<" + codeText(c) + ">";
        else
            appendCode(shown, c);
    }
    return shown;
}

bool writeResults(QIODevice &device, const QVector<Record> &records, const QVector<double> &frequencies,
                  QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!device.isWritable())
        return fail(QStringLiteral("the device is not open for writing"));

    // Line ends are written as the bytes CR LF; the stream adds nothing of its own.
    QTextStream out(&device);
    if (!records.isEmpty()) {
        out << "filename" << '\t' << "nTrials" << '\t' << "frequency matched (Hz)" << "\r\n";
        for (int k = 1; k <= frequencies.size(); ++k)
            out << records[0].name << '\t' << k << '\t' << frequencies[k - 1] << "\r\n";
    }
    out.flush();
    // The stream's flush flushes a file too, but a short write (the disk fills partway) leaves
    // the file's errorString without a reason; flushing the rest meets the system's refusal.
    auto *file = qobject_cast<QFileDevice *>(&device);
    const bool flushed = !file || file->flush();
    if (out.status() != QTextStream::Ok || !flushed || (file && file->error() != QFileDevice::NoError))
        return fail(device.errorString());
    return true;
}

QString interruptedResultsName(const QString &name, int attempt)
{
    if (attempt <= 0)
        return name;
    // The extension starts at the last "." that is not the name's first character.
    const int dot = name.lastIndexOf('.');
    const int cut = dot > 0 ? dot : name.size();
    QString mark = QStringLiteral("-interrupted");
    if (attempt >= 2)
        mark += '-' + QString::number(attempt);
    return name.left(cut) + mark + name.mid(cut);
}

QString sessionLogName(const QString &name, int attempt)
{
    const int dot = name.lastIndexOf('.');
    const int cut = dot > 0 ? dot : name.size();
    QString mark = QStringLiteral("-log");
    if (attempt >= 2)
        mark += '-' + QString::number(attempt);
    return name.left(cut) + mark + ".tsv";
}
