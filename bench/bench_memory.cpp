// Memory: peak resident memory of preparing a session on a 60 s, 48 kHz stereo 24-bit target in a
// shown main window (from the file's choice until the charts have painted), minus the resident
// memory at the choice, beside the bytes its buffers must hold.
#include "bench/benchsupport.h"

#include "tests/support/mainwindowaccess.h"
#include "tests/support/residentmemory.h"
#include "sound/processend.h"

#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <iostream>

static int run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const std::string path = bench::longTarget(24);
    if (path.empty())
        return 1;
    const int64_t frames = int64_t(60) * 48000;
    const int64_t channels = 2;
    const int64_t nFFT = int64_t(1) << 22;

    bench::Row row;
    row.what = "Memory";
    row.which = "60 s, 48 kHz stereo 24-bit: peak minus before";
    row.goal = "ratio <= 1.3";

    MainWindow window;
    MainWindowAccess a(window);
    if (!bench::showAndWait(window)) {
        std::cerr << "The main window was not exposed: run under scripts/with-test-env." << std::endl;
        return 1;
    }
    // Taken when the file is chosen, with the dialog still open: what it holds is in both figures.
    int64_t before = -1;
    bool reset = false;
    const bool loaded = bench::prepareTarget(window, QString::fromStdString(path), [&] {
        before = residentBytes();
        reset = resetPeakResident();
    }) >= 0 && bench::waitChartsPainted(window);
    if (!reset) {
        std::cerr << "Cannot reset the peak resident size through /proc/self/clear_refs: "
                     "a kernel of 4.0 or later is needed." << std::endl;
        return 1;
    }
    const int64_t peak = peakResidentBytes();
    const int64_t after = residentBytes();

    // What the buffers must hold: raw bytes, interleaved doubles of both channels, the one channel
    // at the session rate, the two spectrum arrays and the two transform arrays.
    const int64_t raw = frames * channels * 3;
    const int64_t interleaved = frames * channels * 8;
    const int64_t oneChannel = int64_t(a.data().nSamples) * 8; // at the session rate
    const int64_t spectrum = 2 * (nFFT / 2) * 8;
    const int64_t transform = 2 * nFFT * 8;
    const int64_t needed = raw + interleaved + oneChannel + spectrum + transform;

    std::cerr << "resident before " << before << " B, peak "
              << peak << " B, resident after " << after << " B; needed: raw " << raw << ", interleaved "
              << interleaved << ", channel " << oneChannel << ", spectrum " << spectrum << ", transform "
              << transform << std::endl;

    if (!loaded || a.wav().size() != a.data().nSamples || a.nFFT() != nFFT) {
        row.program = "failed: the target was not loaded and drawn";
        row.reference = bench::formatBytes(double(needed));
        row.ratio = "-";
        row.verdict = "no";
        bench::emitRow(row);
        return 1;
    }
    const double ratio = double(peak - before) / double(needed);
    row.program = bench::formatBytes(double(peak - before));
    row.reference = bench::formatBytes(double(needed));
    row.ratio = bench::formatRatio(ratio);
    row.verdict = ratio <= 1.3 ? "yes" : "no";
    bench::emitRow(row);
    return 0;
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
