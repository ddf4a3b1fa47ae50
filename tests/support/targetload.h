#ifndef TONWICK_TEST_TARGETLOAD_H
#define TONWICK_TEST_TARGETLOAD_H

// Loading a target into a main window as the experimenter does, for the tests that look at what
// a load leaves: the session rate typed into its field, Practice, the file dialog answered with
// the file, and any box after it answered (No to a question, OK otherwise).
#include <QString>

class MainWindow;

// True when the preparation ended with Go enabled and no box. Otherwise why holds the text of the
// box that came (a refused target's reason), or what else went wrong.
bool loadTarget(MainWindow &window, const QString &path, double sessionRate = 40000.0, QString *why = nullptr);

// On a window loadTarget prepared: a session whose listener asks once for a sinusoid at frequency
// (Hz) and then closes the window, before any sound is due; nothing is saved. The trend holds
// that one point afterwards. False when Go opened no listener's window.
bool respondOnce(MainWindow &window, int frequency);

// Until every user loads through the window: the old hand-made preparation.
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
