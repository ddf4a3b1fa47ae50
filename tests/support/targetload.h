#ifndef TONWICK_TEST_TARGETLOAD_H
#define TONWICK_TEST_TARGETLOAD_H

// Preparing a session on a main window as the experimenter does, for the tests, the benchmarks
// and the session driver: a button, the file dialog answered with the file, a box after it.
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "tests/support/modal.h"

class MainWindow;
class QPushButton;

// Presses button (Practice when null) on window as the experimenter does, answers the target file
// dialog with path (atChoice runs with the dialog just before it takes the file), and answers a
// box after it: No when it asks, OK otherwise. Every dialog answered, in order; with folders, the
// folder the file dialog opened on.
QVector<ModalScript::Seen> prepareWith(MainWindow &window, const QString &path, QPushButton *button = nullptr,
                                       const std::function<void(QWidget *dialog)> &atChoice = nullptr,
                                       QStringList *folders = nullptr);

// prepareWith Practice after the session rate is typed into its field: true when the preparation
// ended with Go enabled and no box. Otherwise why holds the text of the
// box that came (a refused target's reason), or what else went wrong.
bool loadTarget(MainWindow &window, const QString &path, double sessionRate = 40000.0, QString *why = nullptr);

// On a window loadTarget prepared: a session whose listener asks once for a sinusoid at frequency
// (Hz) and then closes the window, before any sound is due; nothing is saved. The trend holds
// that one point afterwards. False when Go opened no listener's window.
bool respondOnce(MainWindow &window, int frequency);

#endif
