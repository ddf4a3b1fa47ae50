// WAV load: CWav::LoadWav (read and convert) beside libsndfile reading into interleaved doubles
// and beside the floor of one pread plus decoding; each again as the first load of a fresh
// process; the longest target under the window's limit; and the walk over a 1 GB file of empty
// chunks beside reading its bytes once.
#include "bench/bench_refs.h"
#include "bench/benchsupport.h"
#include "bench/probe.h"
#include "bench/referenceread.h"

#include "display/targetsound.h"
#include "sound/cwav.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t longSamples = size_t(60) * 48000 * 2;

void programLoad(benchmark::State &state, int bits)
{
    const std::string path = bench::longTarget(bits);
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    CWav wav; // one object loaded again and again, as the main window does
    for (auto _ : state) {
        if (!wav.LoadWav(path) || wav.samples.size() != longSamples) {
            state.SkipWithError("LoadWav did not deliver every sample");
            return;
        }
        benchmark::DoNotOptimize(wav.sampleData);
    }
}

// The longest file a 40000 Hz session takes, read under its limit as the window reads it.
void longestLoad(benchmark::State &state)
{
    const std::string path = bench::longestTarget();
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    CWav wav;
    wav.maxDuration = maxTargetDuration(40000);
    for (auto _ : state) {
        if (!wav.LoadWav(path) || wav.samples.size() != size_t(120) * 384000) {
            state.SkipWithError("LoadWav did not deliver every sample of the longest target");
            return;
        }
        benchmark::DoNotOptimize(wav.sampleData);
    }
}

void longestReference(benchmark::State &state) { bench::sndfileReadBody(state, bench::longestTarget()); }

void referenceLoad(benchmark::State &state, int bits)
{
    bench::sndfileReadBody(state, bench::longTarget(bits));
}

void floorLoad(benchmark::State &state, int bits)
{
    const std::string path = bench::longTarget(bits);
    if (path.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    bench::PreadDecoder floor; // its buffers reused, as the program's are
    for (auto _ : state) {
        if (!floor.load(path) || floor.count != longSamples) {
            state.SkipWithError("the fixture could not be read in one pread");
            return;
        }
        benchmark::DoNotOptimize(floor.samples.get());
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3)->Repetitions(7)->DisplayAggregatesOnly(true);
}

const int registered = [] {
    for (int bits : {16, 24}) {
        const std::string key = "WavLoad/" + std::to_string(bits) + "bit";
        configure(benchmark::RegisterBenchmark((key + "/program").c_str(), programLoad, bits));
        configure(benchmark::RegisterBenchmark((key + "/reference").c_str(), referenceLoad, bits));
        configure(benchmark::RegisterBenchmark((key + "/floor").c_str(), floorLoad, bits));
    }
    benchmark::RegisterBenchmark("WavLoad/longest/program", longestLoad)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly(true);
    benchmark::RegisterBenchmark("WavLoad/longest/reference", longestReference)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly(true);
    return 0;
}();

// Arguments of bench_first for one reader on a fixture; none when the fixture cannot be made.
std::vector<std::string> probeArgs(const char *mode, const char *reader, const std::string &path)
{
    if (path.empty())
        return {};
    return {mode, reader, path};
}

const int registeredProbes = [] {
    for (int bits : {16, 24}) {
        const std::string key = "WavLoadFirst/" + std::to_string(bits) + "bit/";
        for (const char *reader : {"program", "reference", "floor"})
            bench::registerProbe(
                key + reader, [bits, reader] { return probeArgs("load", reader, bench::longTarget(bits)); }, 20000, 2,
                7);
    }
    // At most 30 s a walk: a reader that crawls over the chunks (minutes per GB) is reported, not waited for.
    // The sparse file's zeros are a hole a reader may skip; the written file's must all be walked.
    for (const char *reader : {"program", "floor"}) {
        bench::registerProbe(
            std::string("ChunkWalk/1GB/") + reader,
            [reader] { return probeArgs("walk", reader, bench::emptyChunksFile(int64_t(1) << 30)); }, 30000, 1, 5);
        bench::registerProbe(
            std::string("ChunkWalk/256MB/") + reader,
            [reader] { return probeArgs("walk", reader, bench::emptyChunksFile(int64_t(1) << 28, true)); }, 30000, 1,
            5);
    }
    return 0;
}();

} // namespace
