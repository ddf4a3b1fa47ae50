#ifndef TONWICK_BENCHSUPPORT_H
#define TONWICK_BENCHSUPPORT_H

// Shared by every benchmark program: clocks, fixture files, table rows and statistics. Needs no
// window and no sound server.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in seconds.
double now();

// Folder for this run's fixture files, made on first use and removed at exit.
std::string fixtureDir();

// Writes a canonical 44-byte-header PCM WAV of frames x channels; sample(frame, channel) in [-1, 1].
// Every sample is multiplied by gain. Returns the path, or an empty string after a message on stderr.
std::string writeWav(const std::string &name, int sampleRate, int channels, int bits, int64_t frames,
                     double (*sample)(int64_t frame, int channel, int sampleRate), double gain = 1.0);

// Music-like test content: two partials and a little deterministic noise, peak below 0.9.
double richSample(int64_t frame, int channel, int sampleRate);
// 1000 Hz sine, peak 0.5, phase 0.
double toneSample(int64_t frame, int channel, int sampleRate);

// Standard targets: 0.25 s at 40000 Hz mono 16-bit; 60 s at 48000 Hz stereo, 16 or 24 bits.
// Variant 1 is the same at 0.8 of the level, so that loading it after variant 0 changes every range.
std::string shortTarget(int variant = 0);
std::string longTarget(int bits, int variant = 0);
// The longest target the window accepts at 40000 Hz: 120 s at 384000 Hz, mono 24-bit (138 MB).
std::string longestTarget();

// About bytes long: "RIFF", "WAVE", a 16-bit mono 40 kHz "fmt " chunk, zeros that read as empty
// 8-byte chunks, then a "data" chunk of 10000 samples (a 1000 Hz tone) at the end. The zeros are a
// hole (nothing on disk) or, with written, zeros written out.
std::string emptyChunksFile(int64_t bytes, bool written = false);

// One row of the results table. Times are quoted in the unit that reads best.
struct Row
{
    std::string what;
    std::string which;
    std::string program;
    std::string reference;
    std::string ratio;
    std::string goal;
    std::string verdict; // "yes", "no" or "report"
};
// Prints the row as a Markdown table line and appends it to $TONWICK_BENCH_ROWS if set.
void emitRow(const Row &row);
std::string formatSeconds(double seconds);
std::string formatMs(double seconds, int decimals = 1);
std::string formatBytes(double bytes);
std::string formatRatio(double ratio);

struct Stats
{
    double mean = 0;
    double sd = 0;
    double min = 0;
    double max = 0;
    double median = 0;
};
Stats stats(std::vector<double> values);

} // namespace bench

#endif
