// The results file's name rule and its table, written to any device.
#include "app/resultswriter.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QTextStream>

#include <cerrno>
#include <unistd.h>

QString resultsFileName(const QString &subCode, const QString &sesTypeName, int fileNumber)
{
    QString name = subCode + "_" + sesTypeName + QString("%1").arg(fileNumber, 3, 10, QChar('0')) + ".txt";
    // A separator would put the file in another folder; a control character cannot be typed back
    // into the save dialog, and a line break splits the name wherever it is shown.
    for (QChar &c : name) {
        if (c == '/' || c.category() == QChar::Other_Control)
            c = '_';
    }
    // The save dialog lists no hidden file, so a results file there would be easily overlooked.
    if (name.startsWith('.'))
        name[0] = '_';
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

QString writeResultsToNewFile(const QString &folder, const QString &name, const QVector<Record> &records,
                              const QVector<double> &frequencies, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return QString();
    };
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("the folder cannot be created"));
    // Enough for any folder a person keeps; past it something is wrong with the folder.
    const int attempts = 1000;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const QString path = QDir(folder).filePath(interruptedResultsName(name, attempt));
        QFile file(path);
        // Created here or not at all: an existing name, even a broken link's, is never opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo taken(path);
            if (taken.exists() || taken.isSymLink())
                continue;
            return fail(file.errorString());
        }
        QString why;
        bool written = writeResults(file, records, frequencies, &why);
        if (written && ::fsync(file.handle()) != 0) {
            why = qt_error_string(errno);
            written = false;
        }
        if (written)
            return path;
        file.close();
        file.remove(); // a part of a table could be read as the whole of it
        return fail(why);
    }
    return fail(QString("every name from %1 to %2 is taken")
                    .arg(interruptedResultsName(name, 1), interruptedResultsName(name, attempts)));
}
