// Reference implementations: libsndfile, the one-pread floor, a plain read of a whole file, and
// the spectrum from a measured FFTW plan.
#include "bench/bench_refs.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool PreadDecoder::load(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 44) {
        close(fd);
        return false;
    }
    const size_t size = size_t(st.st_size);
    if (byteRoom < size) {
        bytes.reset(new unsigned char[size]);
        byteRoom = size;
    }
    const ssize_t got = pread(fd, bytes.get(), size, 0);
    close(fd);
    if (got != st.st_size)
        return false;
    const unsigned char *p = bytes.get();
    const int bits = p[34] | (p[35] << 8);
    uint32_t length;
    std::memcpy(&length, p + 40, 4);
    length = uint32_t(std::min<size_t>(length, size - 44));
    const unsigned char *data = p + 44;
    const size_t width = bits == 16 ? 2 : bits == 24 ? 3 : 0;
    if (width == 0)
        return false;
    count = length / width;
    if (sampleRoom < count) {
        samples.reset(new double[count]);
        sampleRoom = count;
    }
    double *out = samples.get();
    if (width == 2) {
        for (size_t i = 0; i < count; ++i) {
            int16_t v;
            std::memcpy(&v, data + 2 * i, 2);
            out[i] = v * (1.0 / 32768.0);
        }
    } else if (count > 0) {
        // Four bytes at a time, the fourth being the next sample's; the last one on its own.
        for (size_t i = 0; i + 1 < count; ++i) {
            uint32_t u;
            std::memcpy(&u, data + 3 * i, 4);
            out[i] = (int32_t(u << 8) >> 8) * (1.0 / 8388608.0);
        }
        const unsigned char *s = data + 3 * (count - 1);
        out[count - 1] = (int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8)
                         * (1.0 / 8388608.0);
    }
    return true;
}

long long readThrough(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(size_t(1) << 20);
    long long total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    close(fd);
    return total;
}

ReferenceFft &ReferenceFft::of(int log2n)
{
    static std::map<int, std::unique_ptr<ReferenceFft>> made;
    std::unique_ptr<ReferenceFft> &r = made[log2n];
    if (!r) {
        r.reset(new ReferenceFft);
        r->n = 1 << log2n;
        r->in = fftw_alloc_real(size_t(r->n));
        r->out = fftw_alloc_complex(size_t(r->n / 2 + 1));
        r->frequencies.resize(size_t(r->n / 2));
        r->amplitudes.resize(size_t(r->n / 2));
        // Measuring the plan of 2^22 points takes a minute or more; what it found is kept beside
        // the benchmark, never in the user's home. Whatever the program planned so far is dropped
        // first, and everything is dropped after, so that the program never plans from it.
        fftw_forget_wisdom();
        fftw_import_wisdom_from_filename(TONWICK_BENCH_WISDOM);
        r->plan = fftw_plan_dft_r2c_1d(r->n, r->in, static_cast<fftw_complex *>(r->out), FFTW_MEASURE);
        fftw_export_wisdom_to_filename(TONWICK_BENCH_WISDOM);
        fftw_forget_wisdom();
    }
    return *r;
}

void ReferenceFft::spectrum(const double *samples, int count, double sampleRate)
{
    const int copied = std::min(count, n);
    std::memcpy(in, samples, size_t(copied) * sizeof(double));
    std::fill(in + copied, in + n, 0.0);
    fftw_execute(static_cast<fftw_plan>(plan));
    const fftw_complex *x = static_cast<const fftw_complex *>(out);
    const double resolution = 1.0 / (double(n) / sampleRate);
    const double h = double(count / 2);
    double *f = frequencies.data();
    double *a = amplitudes.data();
    for (int k = 0; k < n / 2; ++k) {
        f[k] = resolution * k;
        a[k] = std::sqrt(x[k][0] * x[k][0] + x[k][1] * x[k][1]) / h;
    }
}

} // namespace bench
