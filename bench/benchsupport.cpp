// Clocks, fixture files, table rows and statistics for every benchmark program.
#include "bench/benchsupport.h"

#include "sound/signalutils.h"
#include "tests/support/wavfixture.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>

#include <unistd.h>

namespace bench {

// Only differences between two calls mean anything, since the clock's zero is arbitrary. After
// about 10^6 s of uptime a double still resolves roughly 1e-10 s.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {

// Never destroyed: the exit handler that removes the fixtures needs them after static destructors.
std::vector<std::string> &madeFiles()
{
    static std::vector<std::string> *files = new std::vector<std::string>;
    return *files;
}

// An empty string means that no folder has been made yet. fixtureDir() fills it and
// removeFixtures() reads it, so like the list above it has to outlive static destructors.
std::string &dirPath()
{
    static std::string *dir = new std::string;
    return *dir;
}

// Files go first because rmdir takes only an empty folder. A new fixture writer must therefore add
// its path to madeFiles(), or the folder stays behind.
void removeFixtures()
{
    for (const std::string &f : madeFiles())
        std::remove(f.c_str());
    if (!dirPath().empty())
        rmdir(dirPath().c_str());
}

// Uniform in [-1, 1), the same sequence on every run.
double noise(uint64_t i)
{
    // The value is hashed from the index alone, with no state between calls, so samples can be
    // made in any order or block size. Unsigned overflow wraps by definition. The top 53 bits over
    // 2^52 lie in [0, 2), hence the final subtraction: x >> 11 equal to 2^52 gives 0.
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x >> 11) / double(1ull << 52) - 1.0;
}

} // namespace

std::string fixtureDir()
{
    // The stored path doubles as the guard that registers the exit handlers once per process.
    if (dirPath().empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonwick-bench.XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::cerr << "Cannot make a folder for the benchmark fixtures under " << pattern
                      << ": check TMPDIR and free space." << std::endl;
            std::exit(1);
        }
        dirPath() = buf.data();
        // The programs end with quick_exit (sound/processend.h), which runs only its own handlers.
        std::atexit(removeFixtures);
        std::at_quick_exit(removeFixtures);
    }
    return dirPath();
}

std::string writeWav(const std::string &name, int sampleRate, int channels, int bits, int64_t frames,
                     double (*sample)(int64_t, int, int), double gain)
{
    const std::string path = fixtureDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    // The WAV length field has 32 bits, so the data must stay below 4 GiB. The longest target
    // takes 120 * 384000 * 3 = 138240000 bytes.
    const uint32_t dataLength = uint32_t(frames * channels * (bits / 8));
    const QByteArray header = canonicalHeader(channels, sampleRate, bits, dataLength);
    out.write(header.constData(), header.size());
    // In blocks, so that a minute of stereo is never held as doubles all at once.
    const int64_t blockFrames = 65536;
    QVector<double> block;
    for (int64_t first = 0; first < frames; first += blockFrames) {
        // The last block is usually short: 2880000 frames make 43 full blocks and one of 61952.
        const int64_t n = std::min(blockFrames, frames - first);
        block.resize(int(n * channels));
        // Samples are interleaved by channel, and first + f counts from the start of the file, so
        // the waveform runs on unbroken across blocks.
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                block[int(f * channels + c)] = gain * sample(first + f, c, sampleRate);
        const QByteArray bytes = pcmBytes(bits, block);
        out.write(bytes.constData(), bytes.size());
    }
    // Closing flushes the last buffered bytes, so a disk that fills up only then still shows in
    // the test below.
    out.close();
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    madeFiles().push_back(path);
    return path;
}

double richSample(int64_t frame, int channel, int sampleRate)
{
    const double t = double(frame) / sampleRate;
    const double f = channel == 0 ? 440.0 : 660.0;
    // The amplitudes add up to at most 0.85. Frame * 2 + channel gives the two stereo channels
    // separate noise values.
    return 0.5 * std::sin(twoPi * f * t) + 0.25 * std::sin(twoPi * 3.1 * f * t)
           + 0.1 * noise(uint64_t(frame) * 2 + uint64_t(channel));
}

double toneSample(int64_t frame, int, int sampleRate)
{
    // At 40000 Hz one period is 40 samples, so the short target's 10000 samples hold exactly 250
    // periods.
    return 0.5 * std::sin(twoPi * 1000.0 * double(frame) / sampleRate);
}

std::string shortTarget(int variant)
{
    // Each variant is written once per process and its path reused. A failed write leaves the
    // entry empty, so the next call tries again.
    static std::string paths[2];
    std::string &p = paths[variant ? 1 : 0];
    if (p.empty())
        p = writeWav(variant ? "short_40k_mono16_b.wav" : "short_40k_mono16.wav", 40000, 1, 16, 10000, toneSample,
                     variant ? 0.8 : 1.0);
    return p;
}

std::string longTarget(int bits, int variant)
{
    static std::string paths[4];
    // 16 bits use entries 0 and 1, 24 bits 2 and 3; the 24-bit variant 1 is entry 3.
    std::string &p = paths[(bits == 24 ? 2 : 0) + (variant ? 1 : 0)];
    if (p.empty())
        p = writeWav(std::string(bits == 24 ? "long_48k_stereo24" : "long_48k_stereo16") + (variant ? "_b" : "")
                         + ".wav",
                     48000, 2, bits, int64_t(60) * 48000, richSample, variant ? 0.8 : 1.0);
    return p;
}

std::string longestTarget()
{
    static std::string path;
    if (path.empty())
        path = writeWav("longest_384k_mono24.wav", 384000, 1, 24, int64_t(120) * 384000, richSample);
    return path;
}

std::string emptyChunksFile(int64_t bytes, bool written)
{
    // Kept by kind alone, not by size: a process should ask for one size of each kind.
    static std::string madeFor[2];
    std::string &made = madeFor[written ? 1 : 0];
    if (!made.empty())
        return made;
    const std::string path = fixtureDir() + (written ? "/empty_chunks_written.wav" : "/empty_chunks_sparse.wav");
    const int samples = 10000;
    // Division rounds down to whole 8-byte chunks, so that a walk in steps of 8 from offset 36
    // lands exactly on "data". For 2^30 bytes dataAt is 1073721812 and the file ends 4 bytes short
    // of the request.
    const int64_t dataAt = 36 + (bytes - 36 - 8 - 2 * samples) / 8 * 8; // whole empty chunks before it
    const int64_t size = dataAt + 8 + 2 * samples;
    std::vector<unsigned char> head(36, 0), tail(size_t(8 + 2 * samples), 0);
    // Writes the low n bytes, least significant first: 40000 (0x9C40) becomes 40 9C.
    auto le = [](unsigned char *p, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(head.data(), "RIFFxxxxWAVEfmt ", 16);
    // Replaces the xxxx placeholder; the RIFF length leaves out its own first 8 bytes.
    le(&head[4], uint32_t(size - 8), 4);
    le(&head[16], 16, 4);
    le(&head[20], 1, 2);          // PCM
    le(&head[22], 1, 2);          // one channel
    le(&head[24], 40000, 4);      // Hz
    le(&head[28], 40000 * 2, 4);  // bytes per second
    le(&head[32], 2, 2);          // block
    le(&head[34], 16, 2);         // bits
    std::memcpy(tail.data(), "data", 4);
    le(&tail[4], uint32_t(2 * samples), 4);
    // Going through int32_t to uint32_t keeps negative samples in two's complement: -1 is stored
    // as FF FF.
    for (int i = 0; i < samples; ++i)
        le(&tail[size_t(8 + 2 * i)], uint32_t(int32_t(std::lround(toneSample(i, 0, 40000) * 32767))), 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(head.data()), std::streamsize(head.size()));
    if (written) {
        const std::vector<char> zeros(size_t(1) << 20, 0);
        for (int64_t at = int64_t(head.size()); at < dataAt; at += int64_t(zeros.size()))
            out.write(zeros.data(), std::streamsize(std::min<int64_t>(int64_t(zeros.size()), dataAt - at)));
    } else {
        out.seekp(dataAt); // the gap stays a hole: nothing on disk
    }
    out.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
    out.close();
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    madeFiles().push_back(path);
    made = path;
    return made;
}

namespace {

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace

std::string formatSeconds(double s)
{
    // The size without its sign picks the unit, so negative differences read alike: 0.0123 gives
    // "12.30 ms", 0.25 gives "250.0 ms".
    const double a = std::fabs(s);
    if (a >= 1.0)
        return fixed(s, 3) + " s";
    if (a >= 1e-3)
        return fixed(s * 1e3, a >= 0.1 ? 1 : 2) + " ms";
    if (a >= 1e-6)
        return fixed(s * 1e6, 1) + " us";
    return fixed(s * 1e9, 0) + " ns";
}

std::string formatMs(double s, int decimals) { return fixed(s * 1e3, decimals) + " ms"; }

std::string formatBytes(double b) { return fixed(b / 1e6, 1) + " MB"; }

std::string formatRatio(double r) { return fixed(r, 2); }

void emitRow(const Row &r)
{
    std::ostringstream line;
    line << "| " << r.what << " | " << r.which << " | " << r.program << " | " << r.reference << " | "
         << r.ratio << " | " << r.goal << " | " << r.verdict << " |";
    std::cout << line.str() << std::endl;
    // Appending lets several programs build one table. A failure here only prints a message, as
    // the row is already on stdout.
    if (const char *file = std::getenv("TONWICK_BENCH_ROWS")) {
        std::ofstream out(file, std::ios::app);
        out << line.str() << "\n";
        if (!out)
            std::cerr << "Cannot append to " << file << " (TONWICK_BENCH_ROWS): check the path." << std::endl;
    }
}

Stats stats(std::vector<double> v)
{
    Stats s;
    // No values give all zeros, and the indexing below needs at least one.
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    s.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    double ss = 0;
    for (double x : v)
        ss += (x - s.mean) * (x - s.mean);
    // Sample deviation, dividing by n - 1; a single value gets 0 instead of 0/0.
    s.sd = v.size() > 1 ? std::sqrt(ss / double(v.size() - 1)) : 0.0;
    return s;
}

} // namespace bench

