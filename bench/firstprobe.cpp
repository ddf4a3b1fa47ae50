// First-call probe: times one call as the first of a fresh process and prints "SECONDS <s>", or
// a line saying what went wrong.
//   bench_first spectrum <log2 nFFT>                 genFFT on a main window, FFTW untouched so far
//   bench_first load <program|reference|floor> <f>   LoadWav, libsndfile, one pread plus decoding
//   bench_first walk <program|floor> <f>             LoadWav, reading the file through one buffer
#include "bench/bench_refs.h"
#include "bench/benchsupport.h"

#include "tests/support/mainwindowaccess.h"
#include "sound/processend.h"

#include <QApplication>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int report(double seconds)
{
    std::printf("SECONDS %.9f\n", seconds);
    std::fflush(stdout);
    return 0;
}

int fail(const std::string &why)
{
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

int spectrum(int argc, char **argv, int log2n)
{
    QApplication app(argc, argv);
    MainWindow window;
    MainWindowAccess a(window);
    const int samples = log2n == 14 ? 10000 : 60 * 48000;
    const qint64 n = qint64(1) << log2n;
    QVector<double> wav(samples);
    for (int i = 0; i < samples; ++i)
        wav[i] = bench::richSample(i, 0, 48000);
    // As genWav leaves the window: the spectrum arrays sized and zeroed already.
    a.wavToWrite() = wav;
    a.sampleRateToWrite() = 40000;
    a.nSamplesToWrite() = samples;
    a.nFFTToWrite() = n;
    a.fftFrequenciesToWrite().fill(0.0, int(n / 2));
    a.fftAmplitudesToWrite().fill(0.0, int(n / 2));
    const double start = bench::now();
    a.genFFT();
    const double seconds = bench::now() - start;
    // Checked against the plain sum at a few bins, FFTW's state being no longer of interest.
    for (qint64 k : {qint64(1), qint64(57), n / 4 + 3, n / 2 - 1}) {
        std::complex<double> sum = 0;
        for (int i = 0; i < samples; ++i)
            sum += wav[i] * std::polar(1.0, -2.0 * M_PI * double((k * i) % n) / double(n));
        const double want = std::abs(sum) / double(samples / 2);
        if (!(std::fabs(a.fftAmplitudes()[int(k)] - want) <= 1e-9 * (1.0 + want)))
            return fail("genFFT's bin " + std::to_string(k) + " differs from the plain sum");
    }
    return report(seconds);
}

int load(const std::string &reader, const std::string &path)
{
    const size_t expected = size_t(60) * 48000 * 2;
    if (reader == "program") {
        CWav wav;
        const double start = bench::now();
        const bool ok = wav.LoadWav(path);
        const double seconds = bench::now() - start;
        if (!ok || wav.samples.size() != expected)
            return fail("LoadWav did not deliver every sample");
        return report(seconds);
    }
    if (reader == "reference") {
        std::vector<double> samples;
        const double start = bench::now();
        const bool ok = bench::sndfileRead(path, samples);
        const double seconds = bench::now() - start;
        if (!ok || samples.size() != expected)
            return fail("libsndfile could not read the fixture");
        return report(seconds);
    }
    if (reader == "floor") {
        bench::PreadDecoder floor;
        const double start = bench::now();
        const bool ok = floor.load(path);
        const double seconds = bench::now() - start;
        if (!ok || floor.count != expected)
            return fail("the fixture could not be read in one pread");
        return report(seconds);
    }
    return fail("unknown reader " + reader);
}

int walk(const std::string &reader, const std::string &path)
{
    if (reader == "program") {
        CWav wav;
        const double start = bench::now();
        const bool ok = wav.LoadWav(path);
        const double seconds = bench::now() - start;
        // The tone at the end is found, or the file refused: both end the walk.
        if (ok && wav.samples.size() != 10000)
            return fail("LoadWav took " + std::to_string(wav.samples.size()) + " samples, not the 10000 at the end");
        return report(seconds);
    }
    if (reader == "floor") {
        const double start = bench::now();
        const long long got = bench::readThrough(path);
        const double seconds = bench::now() - start;
        if (got <= 0)
            return fail("the fixture could not be read");
        return report(seconds);
    }
    return fail("unknown reader " + reader);
}

} // namespace

static int run(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spectrum" && argc == 3)
        return spectrum(argc, argv, std::atoi(argv[2]) == 22 ? 22 : 14);
    if (mode == "load" && argc == 4)
        return load(argv[2], argv[3]);
    if (mode == "walk" && argc == 4)
        return walk(argv[2], argv[3]);
    return fail("usage: bench_first spectrum 14|22 | load program|reference|floor FILE | walk program|floor FILE");
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
