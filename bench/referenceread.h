#ifndef TONWICK_BENCH_REFERENCEREAD_H
#define TONWICK_BENCH_REFERENCEREAD_H

// The reference reader as a benchmark body, for the families that set a load beside it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_refs.h"

namespace bench {

// libsndfile reads path whole, as doubles, in every iteration; an empty path is a missing fixture.
inline void sndfileReadBody(benchmark::State &state, const std::string &path)
{
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        if (!sndfileRead(path, samples)) {
            state.SkipWithError("libsndfile could not read the fixture");
            return;
        }
        benchmark::DoNotOptimize(samples.data());
    }
}

} // namespace bench

#endif
