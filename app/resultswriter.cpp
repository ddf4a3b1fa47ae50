// The results file's name rule and its table, written to any device.
#include "app/resultswriter.h"

#include <QFileDevice>
#include <QIODevice>
#include <QTextStream>

QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber)
{
    QString name = subCode + "_" + sesTypeName + QString("%1").arg(fileNumber, 3, 10, QChar('0')) + ".txt";
    // A separator would put the file in another folder; a control character cannot be typed back
    // into the save dialog, and a line break splits the name wherever it is shown.
    for (QChar &c : name) {
        if (c == '/' || c.category() == QChar::Other_Control)
            c = '_';
    }
    return name;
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
