// Faults of a disk, preloaded (LD_PRELOAD) into a test's child, each asked for by a variable:
//   TONWICK_FAULT_FOLDER_SYNC=1        fsync of a folder fails with EIO
//   TONWICK_FAULT_SYNC_DELAY_MS=n      fsync of a regular file takes n ms longer
//   TONWICK_FAULT_CRASH_AT_SAVE=text   the process aborts when a file whose path holds text is
//                                      renamed or linked
//   TONWICK_FAULT_REFUSE=chars         a file whose name holds one of chars is not created (EINVAL),
//                                      as FAT and exFAT refuse ':' and others
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

template <typename F> F next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

void crashIfSaving(const char *from)
{
    const char *text = getenv("TONWICK_FAULT_CRASH_AT_SAVE");
    if (text && *text && from && strstr(from, text))
        abort();
}

// Whether the last part of path holds a character of $TONWICK_FAULT_REFUSE.
bool refused(const char *path)
{
    const char *chars = getenv("TONWICK_FAULT_REFUSE");
    if (!chars || !*chars || !path)
        return false;
    const char *name = strrchr(path, '/');
    return strpbrk(name ? name + 1 : path, chars) != nullptr;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if ((flags & O_CREAT) && refused(path)) {
        errno = EINVAL;
        return -1;
    }
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if ((flags & O_CREAT) && refused(path)) {
        errno = EINVAL;
        return -1;
    }
    return real(path, flags, mode);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    struct stat info;
    if (fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode) && getenv("TONWICK_FAULT_FOLDER_SYNC")) {
            errno = EIO;
            return -1;
        }
        const char *delay = getenv("TONWICK_FAULT_SYNC_DELAY_MS");
        if (S_ISREG(info.st_mode) && delay) {
            const long ms = atol(delay);
            timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        }
    }
    return real(fd);
}

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    crashIfSaving(from);
    return real(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    crashIfSaving(from);
    return real(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("link");
    crashIfSaving(from);
    return real(from, to);
}
}
