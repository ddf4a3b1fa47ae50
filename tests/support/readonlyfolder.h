#ifndef TONWICK_TEST_READONLYFOLDER_H
#define TONWICK_TEST_READONLYFOLDER_H

// A folder this process cannot write into, even as root. Header-only.
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Sets or clears the immutable flag of a folder; false if the file system or the rights refuse.
inline bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a folder read-only for this process and undoes it when destroyed.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : path(path)
    {
        if (geteuid() == 0)
            immutable = setImmutable(path, true);
        else
            chmodded = ::chmod(QFile::encodeName(path).constData(), 0555) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (immutable)
            setImmutable(path, false);
        if (chmodded)
            ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    // Whether a file really cannot be created in it now.
    bool holds() const
    {
        QFile probe(path + "/probe");
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString path;
    bool immutable = false;
    bool chmodded = false;
};

#endif
