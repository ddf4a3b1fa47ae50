#ifndef TONWICK_RESULTSWRITER_H
#define TONWICK_RESULTSWRITER_H

#include <QString>
#include <QVector>

#include "app/data.h"

class QIODevice;

// Name of a session's results file: subCode "_" sesTypeName, fileNumber with at least three digits
// ("0"-padded, never cut), ".txt". Each "/" and each control character (U+0000..U+001F, U+007F,
// U+0080..U+009F) becomes "_", so that the name is one file name inside the output folder.
QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber);

// Writes a session's results table to device, which must be open for writing: the header line,
// then for k = 1 .. frequencies.size() records[0].name, k and the k-th frequency (Hz, as %g with
// six digits), TAB-separated, each line ending in CR LF. Writes nothing when records is empty.
// Returns false, with the device's own reason in *reason, when the device does not take the bytes.
bool writeResults(QIODevice &device, const QVector<Record> &records, const QVector<double> &frequencies,
                  QString *reason = nullptr);

#endif
