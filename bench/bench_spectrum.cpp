// Spectrum: the spectrum core (its plan kept between calls) beside the same spectrum from one
// FFTW_MEASURE r2c plan; and the core's first transform in a fresh process.
#include "bench/bench_refs.h"
#include "bench/benchsupport.h"
#include "bench/probe.h"

#include "display/spectrum.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

constexpr double rate = 40000; // the session's sampling rate, Hz

// Sample counts whose transform lengths are 2^14 (0.25 s at 40 kHz) and 2^22 (60 s at 48 kHz).
int samplesFor(int log2n) { return log2n == 14 ? 10000 : 60 * 48000; }

QVector<double> signalFor(int log2n)
{
    QVector<double> wav(samplesFor(log2n));
    for (int i = 0; i < wav.size(); ++i)
        wav[i] = bench::richSample(i, 0, 48000);
    return wav;
}

void programSpectrum(benchmark::State &state, int log2n)
{
    const QVector<double> wav = signalFor(log2n);
    const qint64 n = qint64(1) << log2n;
    // As genWav leaves the window's arrays: sized and zeroed.
    QVector<double> frequencies(int(n / 2), 0.0);
    QVector<double> amplitudes(int(n / 2), 0.0);
    Spectrum spectrum;
    // Steady state: the plan is made before timing, as a session finds it after one of the same length.
    if (!spectrum.analyse(wav, n, rate, frequencies, amplitudes)) {
        state.SkipWithError("FFTW could not set up the transform");
        return;
    }
    for (auto _ : state) {
        spectrum.analyse(wav, n, rate, frequencies, amplitudes);
        benchmark::DoNotOptimize(amplitudes.data());
    }
    // The figure counts only if the core delivered the reference's spectrum.
    bench::ReferenceFft &ref = bench::ReferenceFft::of(log2n);
    ref.spectrum(wav.constData(), wav.size(), rate);
    for (int k = 0; k < ref.n / 2; ++k) {
        const double want = ref.amplitudes[size_t(k)];
        if (frequencies[k] != ref.frequencies[size_t(k)] || !(std::fabs(amplitudes[k] - want) <= 1e-9 * (1.0 + want))) {
            state.SkipWithError(("the spectrum's bin " + std::to_string(k) + " differs from the reference").c_str());
            return;
        }
    }
}

void referenceSpectrum(benchmark::State &state, int log2n)
{
    bench::ReferenceFft &ref = bench::ReferenceFft::of(log2n);
    const QVector<double> wav = signalFor(log2n);
    for (auto _ : state) {
        ref.spectrum(wav.constData(), wav.size(), rate);
        benchmark::DoNotOptimize(ref.amplitudes.data());
    }
}

// At 2^22 a call moves about 200 MB, and memory shared with other work swings it by 20 % within
// seconds: many short repetitions, interleaved with the reference's, give a steadier median.
void configure(benchmark::internal::Benchmark *b, int log2n)
{
    b->Unit(log2n == 14 ? benchmark::kMicrosecond : benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(log2n == 14 ? 0.3 : 0.1)
        ->Repetitions(log2n == 14 ? 7 : 21)
        ->DisplayAggregatesOnly(true);
}

const int registered = [] {
    for (int log2n : {14, 22}) {
        const std::string key = "Spectrum/2^" + std::to_string(log2n);
        configure(benchmark::RegisterBenchmark((key + "/program").c_str(), programSpectrum, log2n), log2n);
        configure(benchmark::RegisterBenchmark((key + "/reference").c_str(), referenceSpectrum, log2n), log2n);
        // A fresh process per call: FFTW has planned nothing yet, the arrays are new.
        bench::registerProbe(
            "SpectrumFirst/2^" + std::to_string(log2n) + "/program",
            [log2n] { return std::vector<std::string>{"spectrum", std::to_string(log2n)}; }, 30000, 2, 7);
    }
    return 0;
}();

} // namespace
