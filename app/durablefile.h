#ifndef TONWICK_DURABLEFILE_H
#define TONWICK_DURABLEFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

// How every file a session leaves reaches the disk. The one policy:
// - A file's data are written and fsynced before any rename or link gives them their name; a log,
//   which grows row by row, is made empty at its name and only ever holds whole rows.
// - Once the rename or link has happened the file is saved, and is said to be. Its folder is then
//   synced; a folder that cannot be opened or synced (a hand-in folder, an I/O error, a file system
//   that refuses) only adds a note (folderNote) that the entry may not survive a power cut. It is
//   never a failure, never a reason to remove a file.
// - A move links the new name, syncs the new folder, and only then removes the old name.
// - Nothing that exists is opened, followed or replaced, except by replace(), which renames over
//   the entry itself (a link included) and never writes where it points.
namespace durable {

// The nth name tried for a new file, from 1; an empty name ends the search, and "." (always
// taken) passes over the attempt.
using NameFor = std::function<QString(int attempt)>;
// Enough for any folder a person keeps; past it something is wrong with the folder.
constexpr int maxAttempts = 1000;

// The folder's entries to the disk; false with the reason in *why.
bool syncFolder(const QString &folder, QString *why = nullptr);
// The sentence that goes beside a saved file whose folder could not be synced (why: the reason).
QString folderNote(const QString &folder, const QString &why);

struct NewFile
{
    int fd = -1;         // open for writing, or -1
    QString path;        // the entry made
    QString error;       // why none was made
    int errorNumber = 0; // errno of that failure, 0 for none
};
// Makes the first of nameFor(1), nameFor(2), ... that nothing in folder (which must exist) is
// called yet, with mode 0666 less the umask, as any program makes a file.
NewFile createFirstFree(const QString &folder, const NameFor &nameFor, int attempts = maxAttempts);

// All of bytes to fd, through short writes and EINTR; false with the reason.
bool writeAll(int fd, const QByteArray &bytes, QString *why);
// fsync(fd); false with the reason.
bool syncData(int fd, QString *why);

struct Exposed
{
    bool done = false;  // the data have their name
    QString path;       // that name
    QString error;      // why not
    QString folderNote; // done, but its folder could not be synced
    bool copied = false; // to another file system: a new file, which a writer must open again
};
// Gives the file at from the first name of nameFor in folder that nothing has, without replacing
// anything; then folder synced, from's name removed, from's folder synced. from's data must be on
// disk already. Onto another file system the data are copied into a new file and synced first.
Exposed moveToFirstFree(const QString &from, const QString &folder, const NameFor &nameFor,
                        int attempts = maxAttempts);
// Renames from over the entry at to, whatever it is; then to's folder synced.
Exposed replace(const QString &from, const QString &to);
// Removes the entry at path (gone already counts as removed) and syncs its folder; false with the
// reason. *note: the folder could not be synced.
bool remove(const QString &path, QString *why, QString *note = nullptr);

// Copies onto fd what a replace by rename would otherwise drop from the regular file at oldPath:
// its permission bits without set-user-id and set-group-id, its access control list and its
// extended attributes. Best effort; what could not be kept, as a clause, empty if all.
QString keepAccess(const QString &oldPath, int fd);

} // namespace durable

#endif
