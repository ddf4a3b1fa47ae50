// A results file written beside its name and renamed over whatever entry the name is.
#include "app/replacingfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

ReplacingFile::ReplacingFile(const QString &path) : finalPath(path) {}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(QString *reason)
{
    discard();
    const QString folder = QFileInfo(finalPath).absolutePath();
    // Short, so that it fits beside a name of any length; created here, so nothing is followed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.setFileName(QDir(folder).filePath(
            QString(".tonwick-%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))));
        created = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (created)
            break;
        if (!QFileInfo(file.fileName()).exists() && !QFileInfo(file.fileName()).isSymLink())
            return fail(reason, file.errorString());
    }
    if (!created)
        return fail(reason, file.errorString());
    struct stat old {};
    if (::lstat(QFile::encodeName(finalPath).constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(file.handle(), old.st_mode & 07777);
    return true;
}

bool ReplacingFile::commit(QString *reason)
{
    if (!file.isOpen())
        return fail(reason, QStringLiteral("the file is not open"));
    QString why;
    if (!file.flush())
        why = file.errorString();
    else if (::fsync(file.handle()) != 0)
        why = qt_error_string(errno);
    if (!why.isEmpty()) {
        discard();
        return fail(reason, why);
    }
    file.close();
    // rename() replaces the entry itself, a link included, and never writes where it points.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        why = qt_error_string(errno);
        discard();
        return fail(reason, why);
    }
    created = false;
    // The new entry lasts only once the folder's own data are on the disk.
    const QString folder = QFileInfo(finalPath).absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(reason, qt_error_string(errno));
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    return synced || fail(reason, qt_error_string(error));
}

void ReplacingFile::discard()
{
    file.close();
    if (created)
        file.remove();
    created = false;
}
