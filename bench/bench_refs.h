#ifndef TONWICK_BENCH_REFS_H
#define TONWICK_BENCH_REFS_H

// The reference implementations the program's figures are divided by.
#include <string>
#include <vector>

namespace bench {

// libsndfile: the whole file into interleaved doubles in [-1, 1]; false on a failure.
bool sndfileRead(const std::string &path, std::vector<double> &samples);

// One FFTW r2c transform of n = 2^log2n points, planned once with FFTW_MEASURE; input() holds
// n doubles to fill before execute().
struct ReferenceFft
{
    static ReferenceFft &of(int log2n);
    double *input();
    void execute();
    double magnitude(int k) const; // |X_k|
    int n;
    void *plan;
    double *in;
    void *out;
};

} // namespace bench

#endif
