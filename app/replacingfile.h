#ifndef TONWICK_REPLACINGFILE_H
#define TONWICK_REPLACINGFILE_H

#include <QFile>
#include <QString>

// A file written under a temporary name in the folder of path and renamed to path once whole.
// Whatever entry path names, a file or a link (even one to nothing), is itself replaced: no link
// is ever followed, so nothing outside that folder is written. An older regular file's permissions
// are kept. Until commit() succeeds the entry at path stays as it was.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &path);
    ~ReplacingFile(); // a temporary file not committed is removed

    // Creates the temporary file; false with the system's reason in *reason.
    bool open(QString *reason = nullptr);
    // The temporary file, open for writing after open().
    QFile &device() { return file; }
    // The data to the disk, the rename over path, then the folder's entry to the disk; false with
    // the reason in *reason, the temporary file removed and the entry at path as it was, unless
    // only the folder could not be made durable.
    bool commit(QString *reason = nullptr);
    // Gives up: the temporary file is removed.
    void discard();

    QString path() const { return finalPath; }

private:
    QString finalPath;
    QFile file;
    bool created = false; // the temporary file is this object's, to be removed unless committed
};

#endif
