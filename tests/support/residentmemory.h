#ifndef TONWICK_TEST_RESIDENTMEMORY_H
#define TONWICK_TEST_RESIDENTMEMORY_H

// This process's resident memory, from /proc/self/status, in bytes; -1 when it cannot be read.
#include <QtGlobal>

qint64 residentBytes();     // now (VmRSS)
qint64 peakResidentBytes(); // the peak since the start or the last resetPeakResident (VmHWM)
bool resetPeakResident();   // false when the kernel refused

#endif
