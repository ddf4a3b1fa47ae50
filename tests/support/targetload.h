#ifndef TONWICK_TEST_TARGETLOAD_H
#define TONWICK_TEST_TARGETLOAD_H

#include <QString>

struct MainWindowAccess;

// Makes the file at path the session's only target at sessionRate (Hz), trial 0, no sound played
// since the last response, then loads it with genWav; returns genWav's result.
bool loadTarget(MainWindowAccess &a, const QString &path, double sessionRate = 40000.0);

#endif
