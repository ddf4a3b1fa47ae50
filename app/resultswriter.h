#ifndef TONWICK_RESULTSWRITER_H
#define TONWICK_RESULTSWRITER_H

#include <QString>
#include <QVector>

#include "app/data.h"

class QIODevice;

// Name of a session's results file: subCode "_" sesTypeName, fileNumber with at least three digits
// ("0"-padded, never cut), ".txt". Each "/" and each control character (U+0000..U+001F, U+007F,
// U+0080..U+009F) becomes "_", and so does a "." at the start, so that the name is one file name
// inside the output folder and not a hidden one.
QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber);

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

// Writes a session's results table (as writeResults) into folder, made if missing, under the first
// of interruptedResultsName(name, 1, 2, ...) that nothing in folder is called yet, so that the name
// always says the session was cut short: the file is
// created by this call, so no file or link of that name is ever replaced or followed. The data
// reach the disk before it returns. The path written, or empty with the reason in *reason.
QString writeResultsToNewFile(const QString &folder, const QString &name, const QVector<Record> &records,
                              const QVector<double> &frequencies, QString *reason = nullptr);

#endif
