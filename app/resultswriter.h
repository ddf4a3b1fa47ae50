#ifndef TONWICK_RESULTSWRITER_H
#define TONWICK_RESULTSWRITER_H

#include <QString>
#include <QVector>

#include "app/data.h"

class QIODevice;

// Bytes a file name may hold on the file systems a lab uses (ext4, XFS, Btrfs, tmpfs).
constexpr int maxFileNameBytes = 255;
// Bytes a proposed results name leaves free under maxFileNameBytes for the names made from it:
// "-interrupted-999" before the extension (16 bytes), ".txt" turned into "-log-999.tsv" (8 more).
// Longer ones made from a chosen name (a sidecar, a temporary file) are cut to fit.
constexpr int resultsNameReserve = 20;

// Name of a session's results file: subCode "_" sesTypeName, fileNumber with at least three digits
// ("0"-padded, never cut), ".txt". Each "/" and each character misleadingCharacter names become
// "_", and so does a "." at the start, so that the name is one file name inside the output folder,
// shown as it is, and not a hidden one. The subject code's part is cut at a character's end so
// that the name in UTF-8 is at most maxFileNameBytes - resultsNameReserve bytes; *subCodeKept:
// how many of subCode's characters (code points) the name keeps, -1 when it keeps them all.
QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber,
                        int *subCodeKept = nullptr);

// Why text may not stand as it is in a line of the results file or in a results name, naming the
// first character at fault: "holds a TAB (U+0009)", "holds a line break, U+000A LINE FEED",
// "holds U+001E RECORD SEPARATOR, which many programs read as a line break", "holds U+202E
// RIGHT-TO-LEFT OVERRIDE, an invisible control of the text's direction, which can show the text
// around it in another order", "holds U+001B ESCAPE, an invisible control character"; empty when
// it may. Named are the control characters (category Cc), U+2028, U+2029 and Unicode's
// Bidi_Control characters; the other format characters (U+200C, U+200D, U+00AD...) pass.
QString misleadingCharacter(const QString &text);

// Whether a target's file name can be written as it is on every line of the results file;
// *why as misleadingCharacter says.
bool fitsResultsLine(const QString &name, QString *why = nullptr);

// text in one line with every character misleadingCharacter names made visible: TAB, CR and LF
// as \t, \r and \n, the others as <U+XXXX>.
QString legibleText(const QString &text);

// Writes a session's results table to device, which must be open for writing: the header line,
// then for k = 1 .. frequencies.size() records[0].name, k and the k-th frequency (Hz, as %g with
// six digits), TAB-separated, each line ending in CR LF. Writes nothing when records is empty.
// Returns false, with the device's own reason in *reason, when the device does not take the bytes.
bool writeResults(QIODevice &device, const QVector<Record> &records, const QVector<double> &frequencies,
                  QString *reason = nullptr);

// The attempt-th name tried for a session's results saved without a dialog: attempt 0 is name
// itself, 1 adds "-interrupted" before the extension (SUB001_practice001-interrupted.txt), and
// attempt n >= 2 adds "-interrupted-n".
QString interruptedResultsName(const QString &name, int attempt);

// The attempt-th name tried for a session's log beside the results file name: attempt 1 (or less)
// puts "-log" in place of the extension (SUB001_practice001-log.tsv), attempt n >= 2 "-log-n".
QString sessionLogName(const QString &name, int attempt);

#endif
