// WAV load: CWav::LoadWav (read and convert) beside libsndfile reading into interleaved doubles.
#include "bench_refs.h"
#include "benchsupport.h"

#include "sound/cwav.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <vector>

namespace bench {

bool sndfileRead(const std::string &path, std::vector<double> &samples)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return false;
    samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    return got == info.frames;
}

} // namespace bench

namespace {

void programLoad(benchmark::State &state, int bits)
{
    const std::string path = bench::longTarget(bits);
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    CWav wav; // one object loaded again and again, as the main window does
    for (auto _ : state) {
        if (!wav.LoadWav(path) || wav.samples.size() != size_t(60) * 48000 * 2) {
            state.SkipWithError("LoadWav did not deliver every sample");
            return;
        }
        benchmark::DoNotOptimize(wav.sampleData);
    }
}

void referenceLoad(benchmark::State &state, int bits)
{
    const std::string path = bench::longTarget(bits);
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        if (!bench::sndfileRead(path, samples)) {
            state.SkipWithError("libsndfile could not read the fixture");
            return;
        }
        benchmark::DoNotOptimize(samples.data());
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3)->Repetitions(7)->DisplayAggregatesOnly(true);
}

const int registered = [] {
    configure(benchmark::RegisterBenchmark("WavLoad/16bit/program", programLoad, 16));
    configure(benchmark::RegisterBenchmark("WavLoad/16bit/reference", referenceLoad, 16));
    configure(benchmark::RegisterBenchmark("WavLoad/24bit/program", programLoad, 24));
    configure(benchmark::RegisterBenchmark("WavLoad/24bit/reference", referenceLoad, 24));
    return 0;
}();

} // namespace
