#ifndef TONWICK_TEST_TARGETLOAD_H
#define TONWICK_TEST_TARGETLOAD_H

// A prepared session made by hand, for the tests, benchmarks and the fuzz target that load a
// target without the file dialog.
#include <QString>

#include <functional>

struct MainWindowAccess;

// The state a preparation leaves once its file is chosen: the file at path the session's only
// record (nFiles 1), trial order {0}, trial 0, file 0, no target loaded from it yet, no sound
// played since the last response.
void setOneTargetSession(MainWindowAccess &a, const QString &path);

// That session at sessionRate (Hz), its target loaded with genWav; returns genWav's result.
bool loadTarget(MainWindowAccess &a, const QString &path, double sessionRate = 40000.0);

// Runs one step of a preparation, named as the window's function it calls.
using PreparationStep = std::function<void(const char *name, const std::function<void()> &call)>;

// That session at the window's rate, then the calls a preparation makes in order: genWav,
// displayWav, genFFT, displayFFT, resetTrend, each through step when one is given. False, after
// genWav only, when genWav refused the file.
bool loadAndShowTarget(MainWindowAccess &a, const QString &path, const PreparationStep &step = nullptr);

#endif
