// Session preparation: Practice on the shown window, from the file's choice in the dialog until the
// charts have repainted, beside the sum of the two references (reading the file, one transform) for that file.
#include "bench/bench_refs.h"
#include "bench/benchsupport.h"
#include "bench/benchwindow.h"
#include "bench/referenceread.h"

#include "tests/support/mainwindowaccess.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <fftw3.h>

#include <vector>

namespace {

std::string targetFor(bool longTarget, int variant = 0)
{
    return longTarget ? bench::longTarget(24, variant) : bench::shortTarget(variant);
}

// cold: every preparation plans its transform again, as for a target of a new length.
void programSession(benchmark::State &state, bool longTarget, bool cold)
{
    // Two targets of the same kind at different levels in turn: as from one session to the next,
    // every axis range changes.
    const QString paths[2] = {QString::fromStdString(targetFor(longTarget, 0)),
                              QString::fromStdString(targetFor(longTarget, 1))};
    int turn = 0;
    MainWindow &window = bench::benchWindow();
    MainWindowAccess a(window);
    double paint = 0;
    for (auto _ : state) {
        if (cold) {
            // No preparation forgets a kept transform; a target of another length would change the work measured.
            a.releaseFFT();
            fftw_forget_wisdom();
        }
        const double prepared = bench::prepareTarget(window, paths[turn++ & 1]);
        if (prepared < 0) {
            state.SkipWithError("the preparation did not end with Go enabled");
            return;
        }
        const double t1 = bench::now();
        if (!bench::waitChartsPainted(window)) {
            state.SkipWithError("the charts were not repainted within 5 s");
            return;
        }
        const double painted = bench::now() - t1;
        paint += painted;
        state.SetIterationTime(prepared + painted);
    }
    // The event loop until the charts have painted, of the time above.
    state.counters["paint_ms"] = benchmark::Counter(paint * 1e3, benchmark::Counter::kAvgIterations);
    if (a.wav().size() != a.data().nSamples || a.wav().size() < (longTarget ? 1 << 21 : 1 << 13)
        || a.nFFT() != (longTarget ? 1 << 22 : 1 << 14))
        state.SkipWithError("the target was not loaded as expected");
}

void referenceRead(benchmark::State &state, bool longTarget)
{
    bench::sndfileReadBody(state, targetFor(longTarget));
}

// The spectrum of the session's target: 10000 samples, or 60 s at the session's 40 kHz.
void referenceFft(benchmark::State &state, bool longTarget)
{
    bench::ReferenceFft &ref = bench::ReferenceFft::of(longTarget ? 22 : 14);
    std::vector<double> wav(longTarget ? 60 * 40000 : 10000);
    for (size_t i = 0; i < wav.size(); ++i)
        wav[i] = bench::richSample(int64_t(i), 0, 40000);
    for (auto _ : state) {
        ref.spectrum(wav.data(), int(wav.size()), 40000);
        benchmark::DoNotOptimize(ref.amplitudes.data());
    }
}

// program: timed by the iteration itself (SetIterationTime), not counting the file dialog's own time.
void configure(benchmark::internal::Benchmark *b, bool longTarget, bool program = false)
{
    b->Unit(longTarget ? benchmark::kMillisecond : benchmark::kMicrosecond);
    if (program)
        b->UseManualTime();
    else
        b->UseRealTime();
    b->MinTime(0.3)
        ->Repetitions(7)
        ->DisplayAggregatesOnly(true);
}

const int registered = [] {
    for (bool longTarget : {false, true}) {
        const std::string key = longTarget ? "Session/60s" : "Session/0.25s";
        configure(benchmark::RegisterBenchmark((key + "/program").c_str(), programSession, longTarget, false),
                  longTarget, true);
        const std::string cold = longTarget ? "SessionCold/60s" : "SessionCold/0.25s";
        configure(benchmark::RegisterBenchmark((cold + "/program").c_str(), programSession, longTarget, true),
                  longTarget, true);
        configure(benchmark::RegisterBenchmark((key + "/reference_read").c_str(), referenceRead, longTarget),
                  longTarget);
        configure(benchmark::RegisterBenchmark((key + "/reference_fft").c_str(), referenceFft, longTarget),
                  longTarget);
    }
    return 0;
}();

} // namespace
