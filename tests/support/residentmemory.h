#ifndef TONWICK_TEST_RESIDENTMEMORY_H
#define TONWICK_TEST_RESIDENTMEMORY_H

// This process's resident memory, from /proc/self.
#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

// Resident set size of this process in bytes, from /proc/self/statm; -1 if unreadable.
inline qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields[1].toLongLong() * qint64(sysconf(_SC_PAGESIZE));
}

// The highest resident size since the process started or since resetPeakResident, in bytes
// (VmHWM of /proc/self/status); -1 if unreadable.
inline qint64 peakResidentBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Lowers the peak to the present resident size; false where the kernel does not allow it (before 4.0).
inline bool resetPeakResident()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

#endif
