#ifndef TONWICK_BENCH_PROBE_H
#define TONWICK_BENCH_PROBE_H

// Fresh processes for the figures of a first call: a probe program of the benchmark folder is
// started, and the first line it prints is its report.
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Starts the probe program name (beside the benchmark) with args and returns the first line it
// prints within timeoutMs, then waits for it to end; spawnedAt gets CLOCK_MONOTONIC just before
// the start. On a failure or timeout (the probe is killed) returns an empty string and sets why.
std::string runProbe(const std::string &name, const std::vector<std::string> &args, int timeoutMs,
                     std::string &why, double *spawnedAt = nullptr);

// Registers a benchmark whose every iteration starts bench_first with the arguments that args()
// gives when the benchmark runs (so that fixtures are made only if it runs; none: no fixture),
// and takes the seconds the probe reports ("SECONDS <s>") as the iteration's time.
void registerProbe(const std::string &benchmarkName, std::function<std::vector<std::string>()> args,
                   int timeoutMs, int iterations, int repetitions);

} // namespace bench

#endif
