#ifndef TONWICK_BENCH_REFS_H
#define TONWICK_BENCH_REFS_H

// The reference implementations the program's figures are divided by.
#include <memory>
#include <string>
#include <vector>

namespace bench {

// libsndfile: the whole file into interleaved doubles in [-1, 1]; false on a failure.
bool sndfileRead(const std::string &path, std::vector<double> &samples);

// The least a reader of a canonical 44-byte-header PCM file can do: one pread of the whole file
// into bytes, then its 16- or 24-bit samples into interleaved doubles in [-1, 1). Neither buffer is
// filled before it is written; both are kept for the next file that fits.
struct PreadDecoder
{
    bool load(const std::string &path); // false on a failure
    std::unique_ptr<unsigned char[]> bytes;
    size_t byteRoom = 0;
    std::unique_ptr<double[]> samples;
    size_t sampleRoom = 0;
    size_t count = 0; // samples decoded
};

// Reads the whole file through one 1 MiB buffer: the least any walk over every byte costs.
// Returns the bytes read, -1 on a failure.
long long readThrough(const std::string &path);

// The spectrum as genFFT delivers it, from one FFTW r2c transform of n = 2^log2n points planned
// once with FFTW_MEASURE (its wisdom kept in the benchmark's build folder).
struct ReferenceFft
{
    static ReferenceFft &of(int log2n);
    // samples[0..count) zero-padded to n; frequencies[k] = k * rate / n and
    // amplitudes[k] = |X_k| / (count / 2) for k < n / 2.
    void spectrum(const double *samples, int count, double sampleRate);
    int n = 0;
    std::vector<double> frequencies;
    std::vector<double> amplitudes;

private:
    void *plan = nullptr;
    double *in = nullptr;
    void *out = nullptr;
};

} // namespace bench

#endif
