// Memory: peak resident memory of loading a 60 s, 48 kHz stereo 24-bit target into a shown main
// window, minus the window's resident memory before, beside the bytes its buffers must hold; and
// the peak, the memory kept and the time of the longest target the window accepts, then what
// stays once a short target replaces it.
#include "bench/benchsupport.h"
#include "bench/benchwindow.h"

#include "tests/support/mainwindowaccess.h"
#include "tests/support/residentmemory.h"
#include "sound/processend.h"

#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace {

// One preparation of path on window, as the experimenter makes it (Practice, the file dialog): the
// resident memory when the file is chosen, the peak until the charts have painted, and what stays.
struct Prepared
{
    bool loaded = false;
    int64_t before = 0; // resident when the file is chosen, the dialog still open, bytes
    int64_t peak = 0;   // the highest resident size from then until the charts have painted, bytes
    int64_t after = 0;  // resident, bytes
    double seconds = 0; // from the dialog's end to the end of the preparation, without the repaint
};

Prepared prepare(MainWindow &window, const std::string &path)
{
    Prepared p;
    bool reset = false;
    p.seconds = bench::prepareTarget(window, QString::fromStdString(path), [&] {
        p.before = residentBytes();
        reset = resetPeakResident();
    });
    p.loaded = p.seconds >= 0 && bench::waitChartsPainted(window);
    if (!reset)
        std::cerr << "Cannot reset the peak resident size through /proc/self/clear_refs: "
                     "a kernel of 4.0 or later is needed." << std::endl;
    p.loaded = p.loaded && reset;
    p.peak = peakResidentBytes();
    p.after = residentBytes();
    return p;
}

void failedRow(bench::Row row, const std::string &reference)
{
    row.program = "failed: the target was not loaded and drawn";
    row.reference = reference;
    row.ratio = "-";
    row.verdict = "no";
    bench::emitRow(row);
}

bool stereoMinute(MainWindow &window)
{
    const std::string path = bench::longTarget(24);
    if (path.empty())
        return false;
    const int64_t frames = int64_t(60) * 48000;
    const int64_t channels = 2;
    const int64_t nFFT = int64_t(1) << 22;

    bench::Row row;
    row.what = "Memory";
    row.which = "60 s, 48 kHz stereo 24-bit: peak minus before";
    row.goal = "ratio <= 1.3";

    const Prepared p = prepare(window, path);
    MainWindowAccess a(window);
    // What the buffers must hold: raw bytes, interleaved doubles of both channels, the one channel
    // at the session rate, the two spectrum arrays and the two transform arrays.
    const int64_t raw = frames * channels * 3;
    const int64_t interleaved = frames * channels * 8;
    const int64_t oneChannel = int64_t(a.data().nSamples) * 8; // at the session rate
    const int64_t spectrum = 2 * (nFFT / 2) * 8;
    const int64_t transform = 2 * nFFT * 8;
    const int64_t needed = raw + interleaved + oneChannel + spectrum + transform;
    std::cerr << "resident before " << p.before << " B, peak " << p.peak << " B, resident after " << p.after
              << " B; needed: raw " << raw << ", interleaved " << interleaved << ", channel " << oneChannel
              << ", spectrum " << spectrum << ", transform " << transform << std::endl;
    if (!p.loaded || a.wav().size() != a.data().nSamples || a.nFFT() != nFFT) {
        failedRow(row, bench::formatBytes(double(needed)));
        return false;
    }
    const double ratio = double(p.peak - p.before) / double(needed);
    row.program = bench::formatBytes(double(p.peak - p.before));
    row.reference = bench::formatBytes(double(needed));
    row.ratio = bench::formatRatio(ratio);
    row.verdict = ratio <= 1.3 ? "yes" : "no";
    bench::emitRow(row);
    return true;
}

// The whole process's figures, as a user's machine sees them.
bool longest(MainWindow &window)
{
    const std::string path = bench::longestTarget();
    const std::string shortPath = bench::shortTarget();
    if (path.empty() || shortPath.empty())
        return false;
    const std::string which = "longest target, 120 s 384 kHz mono 24-bit at 40000 Hz";
    bench::Row peak{"Memory", which + ": process peak", "", "3 GB", "-", "below 3 GB", ""};
    bench::Row kept{"Memory", which + ": process kept after", "", "1.5 GB", "-", "below 1.5 GB", ""};
    bench::Row time{"Load time", which + ": preparation, from the file dialog's end", "", "-", "-", "report", "report"};
    bench::Row after{"Memory", which + ", then a 0.25 s target: kept after", "", "", "-", "report", "report"};

    const Prepared p = prepare(window, path);
    MainWindowAccess a(window);
    if (!p.loaded || a.wav().size() != 4800000) {
        failedRow(peak, "3 GB");
        return false;
    }
    peak.program = bench::formatBytes(double(p.peak));
    peak.verdict = p.peak < (int64_t(3) << 30) ? "yes" : "no";
    kept.program = bench::formatBytes(double(p.after));
    kept.verdict = p.after < (int64_t(3) << 29) ? "yes" : "no";
    time.program = bench::formatSeconds(p.seconds);
    bench::emitRow(peak);
    bench::emitRow(kept);
    bench::emitRow(time);

    const Prepared s = prepare(window, shortPath);
    after.program = bench::formatBytes(double(s.after));
    after.reference = bench::formatBytes(double(p.before)) + " before the longest";
    bench::emitRow(after);
    return s.loaded && peak.verdict == "yes" && kept.verdict == "yes";
}

int run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (!resetPeakResident()) {
        std::cerr << "Cannot reset the peak resident size through /proc/self/clear_refs: "
                     "a kernel of 4.0 or later is needed." << std::endl;
        return 1;
    }
    bool ok = true;
    {
        MainWindow window;
        if (!bench::showAndWait(window)) {
            std::cerr << "The main window was not exposed: run under scripts/with-test-env." << std::endl;
            return 1;
        }
        ok = stereoMinute(window) && ok;
    }
    {
        MainWindow window;
        if (!bench::showAndWait(window))
            return 1;
        ok = longest(window) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
