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

#endif
