// Files made, replaced and moved under the one durability policy of durablefile.h.
#include "app/durablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <acl/libacl.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace durable {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// Gives from's data the name to without replacing anything there; false with errno set (EEXIST:
// taken). A hard link where the file system has them, else a rename that refuses to replace.
bool linkNew(const QString &from, const QString &to, bool *moved)
{
    *moved = false;
    const QByteArray a = encoded(from), b = encoded(to);
    if (::link(a.constData(), b.constData()) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return false;
    // FAT, exFAT and some network shares have no hard links.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) {
        *moved = true;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Neither: look, then rename, the last resort of file systems that know no better.
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    if (::rename(a.constData(), b.constData()) != 0)
        return false;
    *moved = true;
    return true;
}

// from's bytes into a new file, the first free name of nameFor in folder, synced; its path, or
// empty with the reason.
QString copyNew(const QString &from, const QString &folder, const NameFor &nameFor, int attempts, QString *why)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *why = source.errorString();
        return QString();
    }
    const QByteArray bytes = source.readAll();
    const NewFile made = createFirstFree(folder, nameFor, attempts);
    if (made.fd < 0) {
        *why = made.error;
        return QString();
    }
    const bool written = writeAll(made.fd, bytes, why) && syncData(made.fd, why);
    ::close(made.fd);
    if (!written) {
        ::unlink(encoded(made.path).constData());
        return QString();
    }
    return made.path;
}

} // namespace

bool syncFolder(const QString &folder, QString *why)
{
    const int dir = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (why)
            *why = qt_error_string(errno);
        return false;
    }
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    if (!synced && why)
        *why = qt_error_string(error);
    return synced;
}

QString folderNote(const QString &folder, const QString &why)
{
    return "The folder " + folder + " could not be synced (" + why
           + "): its new entry reaches the disk when the system next writes the folder, so a power cut "
             "before then could lose it.";
}

NewFile createFirstFree(const QString &folder, const NameFor &nameFor, int attempts)
{
    NewFile made;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const QString name = nameFor(attempt);
        if (name.isEmpty())
            break;
        const QString candidate = QDir(folder).filePath(name);
        // Made here or not at all: whatever has this name, even a broken link or a FIFO, stays as
        // it is and is never opened.
        made.fd = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (made.fd >= 0) {
            made.path = candidate;
            return made;
        }
        if (errno != EEXIST) {
            made.errorNumber = errno;
            made.error = qt_error_string(errno);
            return made;
        }
    }
    made.errorNumber = EEXIST;
    made.error = QString("every name from %1 to %2 is taken").arg(nameFor(1), nameFor(attempts));
    return made;
}

bool writeAll(int fd, const QByteArray &bytes, QString *why)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (why)
                *why = n < 0 ? qt_error_string(errno) : QString("the disk took none of it");
            return false;
        }
        done += n;
    }
    return true;
}

bool syncData(int fd, QString *why)
{
    if (::fsync(fd) == 0)
        return true;
    if (why)
        *why = qt_error_string(errno);
    return false;
}

Exposed moveToFirstFree(const QString &from, const QString &folder, const NameFor &nameFor, int attempts)
{
    Exposed result;
    bool moved = false;
    for (int attempt = 1; attempt <= attempts && !result.done; ++attempt) {
        const QString name = nameFor(attempt);
        if (name.isEmpty())
            break;
        const QString candidate = QDir(folder).filePath(name);
        if (QFileInfo(candidate).absoluteFilePath() == QFileInfo(from).absoluteFilePath()) {
            result.done = true; // already there
            result.path = from;
            return result;
        }
        if (linkNew(from, candidate, &moved)) {
            result.done = true;
            result.path = candidate;
        } else if (errno == EXDEV) {
            // Another file system: no link reaches it, and nothing may be renamed over.
            result.path = copyNew(from, folder, nameFor, attempts, &result.error);
            if (result.path.isEmpty())
                return result;
            result.done = true;
            result.copied = true;
        } else if (errno != EEXIST) {
            result.error = qt_error_string(errno);
            return result;
        }
    }
    if (!result.done) {
        result.error = QString("every name from %1 to %2 is taken").arg(nameFor(1), nameFor(attempts));
        return result;
    }
    QString why;
    if (!syncFolder(folder, &why))
        result.folderNote = folderNote(folder, why);
    if (!moved) {
        // Only now that the new name is on disk may the old one go; where it cannot, the file
        // keeps the one name it had.
        if (::unlink(encoded(from).constData()) != 0 && errno != ENOENT) {
            result.error = qt_error_string(errno);
            ::unlink(encoded(result.path).constData());
            syncFolder(folder);
            result.done = false;
            result.path.clear();
            result.folderNote.clear();
            return result;
        }
        const QString oldFolder = folderOf(from);
        if (!syncFolder(oldFolder, &why) && result.folderNote.isEmpty())
            result.folderNote = folderNote(oldFolder, why);
    }
    return result;
}

Exposed replace(const QString &from, const QString &to)
{
    Exposed result;
    // rename() replaces the entry itself, a link included, and never writes where it points.
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) {
        result.error = qt_error_string(errno);
        return result;
    }
    result.done = true;
    result.path = to;
    QString why;
    if (!syncFolder(folderOf(to), &why))
        result.folderNote = folderNote(folderOf(to), why);
    return result;
}

bool remove(const QString &path, QString *why, QString *note)
{
    if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT) {
        if (why)
            *why = qt_error_string(errno);
        return false;
    }
    QString reason;
    if (!syncFolder(folderOf(path), &reason) && note)
        *note = folderNote(folderOf(path), reason);
    return true;
}

QString keepAccess(const QString &oldPath, int fd)
{
    struct stat old = {};
    const QByteArray path = encoded(oldPath);
    if (::lstat(path.constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return QString();
    QStringList lost;
    // Set-id bits on a text file would only ever widen what running it does.
    if (::fchmod(fd, old.st_mode & 0777) != 0)
        lost << "its permissions";
    // The ACL after the bits: setting it sets the group's bits from its mask, as on the old file.
    if (acl_extended_file_nofollow(path.constData()) == 1) {
        acl_t acl = acl_get_file(path.constData(), ACL_TYPE_ACCESS);
        if (!acl || acl_set_fd(fd, acl) != 0)
            lost << "its access control list";
        if (acl)
            acl_free(acl);
    }
    const ssize_t size = ::llistxattr(path.constData(), nullptr, 0);
    if (size > 0) {
        QByteArray names(int(size), '\0');
        const ssize_t got = ::llistxattr(path.constData(), names.data(), size_t(names.size()));
        int failed = 0;
        for (const QByteArray &name : names.left(int(std::max<ssize_t>(got, 0))).split('\0')) {
            // The ACL is kept above, as the file system's own attribute of it.
            if (name.isEmpty() || name.startsWith("system.posix_acl_"))
                continue;
            const ssize_t length = ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
            QByteArray value(int(std::max<ssize_t>(length, 0)), '\0');
            if (length < 0 || ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(value.size())) < 0
                || ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
                ++failed;
        }
        if (failed > 0)
            lost << QString("%1 of its extended attributes").arg(failed);
    }
    return lost.join(", ");
}

} // namespace durable
