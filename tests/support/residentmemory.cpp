/*
 * Reads this process's present and peak resident memory from the kernel's status text, and resets
 * the peak so that a test can measure one stretch of work.
 */
#include "tests/support/residentmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

// The kB figure of the line of /proc/self/status that starts with key, in bytes.
qint64 statusField(const QByteArray &key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            bool ok = false;
            // For "VmRSS:  2048 kB" the key is cut off, "2048" is parsed and 2097152 returned.
            const qint64 kb = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kb * 1024 : -1;
        }
    }
    return -1;
}

} // namespace

qint64 residentBytes() { return statusField("VmRSS:"); }

qint64 peakResidentBytes() { return statusField("VmHWM:"); }

bool resetPeakResident()
{
    QFile clearRefs("/proc/self/clear_refs");
    // QFile buffers the byte, so a refusal by the kernel may show only at the flush.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1 && clearRefs.flush();
}
