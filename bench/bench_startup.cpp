// Start-up: process start to the first expose of the program's main window, beside a bare
// QMainWindow with three empty chart views, each launched as a fresh process.
#include "bench/probe.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Seconds from just before the spawn to the probe's report; negative with why set on a failure.
double launch(const char *probe, std::string &why)
{
    double start = 0;
    const std::string line = bench::runProbe(probe, {}, 20000, why, &start);
    double exposed = 0;
    if (line.empty() || std::sscanf(line.c_str(), "EXPOSE %lf", &exposed) != 1) {
        why = std::string(probe) + " reported no expose within 20 s (is DISPLAY set? run under scripts/with-test-env)";
        return -1;
    }
    return exposed - start;
}

void startup(benchmark::State &state, const char *probe)
{
    for (auto _ : state) {
        std::string why;
        const double t = launch(probe, why);
        if (t < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(t);
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(15)->DisplayAggregatesOnly(true);
}

const int registered = [] {
    configure(benchmark::RegisterBenchmark("Startup/program", startup, "bench_startup_tonwick"));
    configure(benchmark::RegisterBenchmark("Startup/reference", startup, "bench_startup_bare"));
    return 0;
}();

} // namespace
