// Spectrum: genFFT as built (plan and arrays made per call) beside one FFTW_MEASURE plan.
#include "bench_refs.h"
#include "benchsupport.h"

#include "support/mainwindowaccess.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace bench {

ReferenceFft &ReferenceFft::of(int log2n)
{
    static std::map<int, std::unique_ptr<ReferenceFft>> made;
    std::unique_ptr<ReferenceFft> &r = made[log2n];
    if (!r) {
        r.reset(new ReferenceFft);
        r->n = 1 << log2n;
        r->in = fftw_alloc_real(size_t(r->n));
        r->out = fftw_alloc_complex(size_t(r->n / 2 + 1));
        r->plan = fftw_plan_dft_r2c_1d(r->n, r->in, static_cast<fftw_complex *>(r->out), FFTW_MEASURE);
        // The program's own planning in this process must not profit from what was measured here.
        fftw_forget_wisdom();
    }
    return *r;
}

double *ReferenceFft::input() { return in; }

void ReferenceFft::execute() { fftw_execute(static_cast<fftw_plan>(plan)); }

double ReferenceFft::magnitude(int k) const
{
    const fftw_complex *o = static_cast<const fftw_complex *>(out);
    return std::hypot(o[k][0], o[k][1]);
}

} // namespace bench

namespace {

// Sample counts whose transform lengths are 2^14 (0.25 s at 40 kHz) and 2^22 (60 s at 48 kHz).
int samplesFor(int log2n) { return log2n == 14 ? 10000 : 60 * 48000; }

void fillSignal(QVector<double> &wav, int n)
{
    wav.resize(n);
    for (int i = 0; i < n; ++i)
        wav[i] = bench::richSample(i, 0, 48000);
}

// cold: every call as the first of a process, FFTW holding no wisdom from earlier plans.
void programSpectrum(benchmark::State &state, int log2n, bool cold)
{
    MainWindow &window = bench::benchWindow();
    MainWindowAccess a(window);
    const int n = samplesFor(log2n);
    fillSignal(a.wav(), n);
    a.data().nSamples = n;
    a.nFFT() = qint64(1) << log2n;
    a.fftFrequencies().resize(int(a.nFFT() / 2));
    a.fftAmplitudes().resize(int(a.nFFT() / 2));
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            fftw_forget_wisdom();
            state.ResumeTiming();
        }
        a.genFFT();
        benchmark::DoNotOptimize(a.fftAmplitudes().data());
    }
    // The figure counts only if genFFT computed the spectrum.
    bench::ReferenceFft &ref = bench::ReferenceFft::of(log2n);
    double *in = ref.input();
    for (int i = 0; i < ref.n; ++i)
        in[i] = i < n ? a.wav()[i] : 0.0;
    ref.execute();
    const double h = double(n / 2);
    for (int k : {1, 57, ref.n / 4, ref.n / 2 - 1}) {
        const double want = ref.magnitude(k) / h;
        if (!(std::fabs(a.fftAmplitudes()[k] - want) <= 1e-9 * (1.0 + want))) {
            state.SkipWithError("genFFT's amplitudes differ from the reference transform");
            return;
        }
    }
}

void referenceSpectrum(benchmark::State &state, int log2n)
{
    bench::ReferenceFft &ref = bench::ReferenceFft::of(log2n);
    QVector<double> wav;
    const int n = samplesFor(log2n);
    fillSignal(wav, n);
    double *in = ref.input();
    for (int i = 0; i < ref.n; ++i)
        in[i] = i < n ? wav[i] : 0.0;
    for (auto _ : state) {
        ref.execute();
        benchmark::DoNotOptimize(ref.out);
    }
}

// What a genFFT that plans per call must spend at least, with the cheapest plan to make (a
// complex transform of half the length, in place): the plan and its array made, filled,
// executed and released, without turning the result into amplitudes.
void planPerCall(benchmark::State &state, int log2n)
{
    const int n = samplesFor(log2n);
    const int nfft = 1 << log2n;
    QVector<double> wav;
    fillSignal(wav, n);
    for (auto _ : state) {
        fftw_complex *z = fftw_alloc_complex(size_t(nfft / 2));
        fftw_plan plan = fftw_plan_dft_1d(nfft / 2, z, z, FFTW_FORWARD, FFTW_ESTIMATE);
        double *data = reinterpret_cast<double *>(z);
        std::copy(wav.constBegin(), wav.constEnd(), data);
        std::fill(data + n, data + nfft, 0.0);
        fftw_execute(plan);
        benchmark::DoNotOptimize(z[nfft / 4][0]);
        fftw_destroy_plan(plan);
        fftw_free(z);
    }
}

void configure(benchmark::internal::Benchmark *b, int log2n)
{
    b->Unit(log2n == 14 ? benchmark::kMicrosecond : benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3)
        ->Repetitions(7)
        ->DisplayAggregatesOnly(true);
}

const int registered = [] {
    for (int log2n : {14, 22}) {
        const std::string key = "Spectrum/2^" + std::to_string(log2n);
        configure(benchmark::RegisterBenchmark((key + "/program").c_str(), programSpectrum, log2n, false), log2n);
        const std::string cold = "SpectrumCold/2^" + std::to_string(log2n);
        configure(benchmark::RegisterBenchmark((cold + "/program").c_str(), programSpectrum, log2n, true), log2n);
        configure(benchmark::RegisterBenchmark((cold + "/reference").c_str(), referenceSpectrum, log2n), log2n);
        configure(benchmark::RegisterBenchmark((key + "/reference").c_str(), referenceSpectrum, log2n), log2n);
        const std::string floor = "SpectrumFloor/2^" + std::to_string(log2n);
        configure(benchmark::RegisterBenchmark((floor + "/program").c_str(), planPerCall, log2n), log2n);
        configure(benchmark::RegisterBenchmark((floor + "/reference").c_str(), referenceSpectrum, log2n), log2n);
    }
    return 0;
}();

} // namespace
