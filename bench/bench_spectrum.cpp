// Spectrum: genFFT (its plan kept between calls) beside the same spectrum from one FFTW_MEASURE
// r2c plan; and genFFT as the first transform of a fresh process.
#include "bench/bench_refs.h"
#include "bench/benchsupport.h"
#include "bench/probe.h"

#include "tests/support/mainwindowaccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    MainWindow &window = bench::benchWindow();
    MainWindowAccess a(window);
    a.wavToWrite() = signalFor(log2n);
    a.sampleRateToWrite() = rate;
    a.nSamplesToWrite() = a.wav().size();
    a.nFFTToWrite() = qint64(1) << log2n;
    a.fftFrequenciesToWrite().resize(int(a.nFFT() / 2));
    a.fftAmplitudesToWrite().resize(int(a.nFFT() / 2));
    // The window is shared with other benchmarks of other lengths: the plan is made before timing.
    a.genFFT();
    for (auto _ : state) {
        a.genFFT();
        benchmark::DoNotOptimize(a.fftAmplitudes().data());
    }
    // The figure counts only if genFFT delivered the reference's spectrum.
    bench::ReferenceFft &ref = bench::ReferenceFft::of(log2n);
    ref.spectrum(a.wav().constData(), a.wav().size(), rate);
    for (int k = 0; k < ref.n / 2; ++k) {
        const double want = ref.amplitudes[size_t(k)];
        if (a.fftFrequencies()[k] != ref.frequencies[size_t(k)]
            || !(std::fabs(a.fftAmplitudes()[k] - want) <= 1e-9 * (1.0 + want))) {
            state.SkipWithError(("genFFT's bin " + std::to_string(k) + " differs from the reference").c_str());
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
