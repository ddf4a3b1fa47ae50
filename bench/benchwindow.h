#ifndef TONWICK_BENCHWINDOW_H
#define TONWICK_BENCHWINDOW_H

// The main window as the benchmarks drive it: shown, prepared on a target as the experimenter
// does, painted.
#include <functional>

class MainWindow;
class QString;

namespace bench {

// Prepares a session on window as the experimenter does: Practice, the file dialog answered with
// path. atChoice runs just before the dialog takes the file. The seconds from the dialog's end to
// the end of the preparation, or -1 when it did not end with Go enabled and no box.
double prepareTarget(MainWindow &window, const QString &path, const std::function<void()> &atChoice = nullptr);
// Runs the event loop until the waveform and spectrum views have painted; false after timeoutMs.
bool waitChartsPainted(MainWindow &window, int timeoutMs = 5000);
// Shows the window and waits until it is exposed and painted once.
bool showAndWait(MainWindow &window);
// One main window for the benchmarks of a process, made and shown on first use.
MainWindow &benchWindow();
void releaseBenchWindow();


} // namespace bench

#endif
