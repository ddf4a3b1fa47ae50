// Google Benchmark driver: runs every family with its reference interleaved, then prints the rows.
#include "bench/benchsupport.h"
#include "bench/benchwindow.h"
#include "sound/processend.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Seconds per iteration: the median of the repetitions when there are several, else the mean.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Google Benchmark calls this as results come in, once or more for a name, so the maps build
    // up over the calls and are complete only when RunSpecifiedBenchmarks returns. The base class
    // call keeps the usual console output.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                // An errored run has no usable time. Its message is kept, and time() then refuses
                // the name even if other runs of it were timed.
                failed[run.run_name.function_name] = run.error_message;
                continue;
            }
            // function_name is the name as registered, without suffixes such as the repetition
            // count, so it can be looked up with the strings in rowDefinitions. Of the aggregates
            // only the median is kept; mean and deviation fall through both branches.
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median[name] = seconds(run);
            else if (run.run_type == Run::RT_Iteration)
                single[name] = seconds(run);
        }
    }

    // False when the benchmark did not run or failed.
    bool time(const std::string &name, double &out) const
    {
        // The order sets the precedence: failure, then median, then single run. out is left
        // untouched when the result is false.
        if (failed.count(name))
            return false;
        auto m = median.find(name);
        if (m != median.end()) {
            out = m->second;
            return true;
        }
        auto s = single.find(name);
        if (s != single.end()) {
            out = s->second;
            return true;
        }
        return false;
    }

    // Empty both for a benchmark that succeeded and for one that was filtered out; emitRows
    // combines it with time() to tell the two apart.
    std::string failure(const std::string &name) const
    {
        auto f = failed.find(name);
        return f == failed.end() ? std::string() : f->second;
    }

private:
    static double seconds(const Run &run)
    {
        // GetAdjustedRealTime is per iteration but in the run's own unit, so 12.5 from a
        // kMillisecond benchmark becomes 0.0125 s. Benchmarks of different units can then be
        // divided by each other.
        double scale = 1.0;
        switch (run.time_unit) {
        case benchmark::kNanosecond: scale = 1e-9; break;
        case benchmark::kMicrosecond: scale = 1e-6; break;
        case benchmark::kMillisecond: scale = 1e-3; break;
        case benchmark::kSecond: scale = 1.0; break;
        }
        return run.GetAdjustedRealTime() * scale;
    }

    std::map<std::string, double> median;
    // A later iteration run overwrites an earlier one; time() reads this only when no median
    // arrived, as with a single repetition.
    std::map<std::string, double> single;
    std::map<std::string, std::string> failed;
};

// One line of the results table before measurement. At most one limit decides the verdict,
// maxRatio before maxProgram; with both at 0 the row is only reported. goal is plain text that
// nothing compares with the limits, so change them together.
struct RowDefinition
{
    const char *what;
    const char *which;
    const char *goal;
    double maxRatio;   // verdict on the ratio when > 0
    double maxProgram; // verdict on the program's own seconds when > 0
    const char *program;                 // benchmark name of the program's figure
    std::vector<const char *> references; // benchmark names, their times added
};

// Rows are printed in this order. The names must match the registered benchmarks exactly: a wrong
// program name shows as "not measured" when the reference ran, and the row vanishes when neither
// is found. Several rows may share one benchmark, as the first-call spectrum rows do with the
// ordinary spectrum references.
const std::vector<RowDefinition> &rowDefinitions()
{
    static const std::vector<RowDefinition> rows = {
        {"WAV load", "60 s, 48 kHz stereo 16-bit", "ratio <= 1.0", 1.0, 0, "WavLoad/16bit/program",
         {"WavLoad/16bit/reference"}},
        {"WAV load", "60 s, 48 kHz stereo 24-bit", "ratio <= 1.0", 1.0, 0, "WavLoad/24bit/program",
         {"WavLoad/24bit/reference"}},
        {"WAV load, first of a process", "16-bit, fresh process and buffers", "report", 0, 0,
         "WavLoadFirst/16bit/program", {"WavLoadFirst/16bit/reference"}},
        {"WAV load, first of a process", "24-bit, fresh process and buffers", "report", 0, 0,
         "WavLoadFirst/24bit/program", {"WavLoadFirst/24bit/reference"}},
        {"WAV load, floor", "16-bit; reference: one pread + decoding, buffers reused", "report", 0, 0,
         "WavLoad/16bit/program", {"WavLoad/16bit/floor"}},
        {"WAV load, floor", "24-bit; reference: one pread + decoding, buffers reused", "report", 0, 0,
         "WavLoad/24bit/program", {"WavLoad/24bit/floor"}},
        {"WAV load", "longest target: 120 s, 384 kHz mono 24-bit, under the limit", "report", 0, 0,
         "WavLoad/longest/program", {"WavLoad/longest/reference"}},
        {"WAV load, floor", "16-bit, first of a process; reference: one pread + decoding", "report", 0, 0,
         "WavLoadFirst/16bit/program", {"WavLoadFirst/16bit/floor"}},
        {"WAV load, floor", "24-bit, first of a process; reference: one pread + decoding", "report", 0, 0,
         "WavLoadFirst/24bit/program", {"WavLoadFirst/24bit/floor"}},
        {"Chunk walk", "1 GB sparse file of empty chunks; reference: reading it once", "under 1 s", 0, 1.0,
         "ChunkWalk/1GB/program", {"ChunkWalk/1GB/floor"}},
        {"Chunk walk", "256 MB of empty chunks written out; reference: reading it once", "under 0.25 s (1 s/GB)", 0,
         0.25, "ChunkWalk/256MB/program", {"ChunkWalk/256MB/floor"}},
        {"Spectrum", "nFFT 2^14", "ratio <= 1.5", 1.5, 0, "Spectrum/2^14/program", {"Spectrum/2^14/reference"}},
        {"Spectrum", "nFFT 2^22", "ratio <= 1.5", 1.5, 0, "Spectrum/2^22/program", {"Spectrum/2^22/reference"}},
        {"Spectrum, first call of a process", "nFFT 2^14, fresh process", "ratio <= 2", 2.0, 0,
         "SpectrumFirst/2^14/program", {"Spectrum/2^14/reference"}},
        {"Spectrum, first call of a process", "nFFT 2^22, fresh process", "ratio <= 2", 2.0, 0,
         "SpectrumFirst/2^22/program", {"Spectrum/2^22/reference"}},
        {"Session preparation", "0.25 s, 40 kHz mono 16-bit", "under 16 ms", 0, 0.016, "Session/0.25s/program",
         {"Session/0.25s/reference_read", "Session/0.25s/reference_fft"}},
        {"Session preparation", "60 s, 48 kHz stereo 24-bit", "report", 0, 0, "Session/60s/program",
         {"Session/60s/reference_read", "Session/60s/reference_fft"}},
        {"Session preparation", "0.25 s, transform planned again", "under 16 ms", 0, 0.016,
         "SessionCold/0.25s/program", {"Session/0.25s/reference_read", "Session/0.25s/reference_fft"}},
        {"Session preparation", "60 s, transform planned again", "report", 0, 0, "SessionCold/60s/program",
         {"Session/60s/reference_read", "Session/60s/reference_fft"}},
        {"Start-up", "process start to first expose", "ratio <= 1.2", 1.2, 0, "Startup/program",
         {"Startup/reference"}},
    };
    return rows;
}

// Joins each definition with the collected times, so it must run after all benchmarks have
// reported. A row ends up skipped, marked as incomplete, or judged.
void emitRows(const CollectingReporter &reporter)
{
    for (const RowDefinition &def : rowDefinitions()) {
        const std::string programWhy = reporter.failure(def.program);
        double program = 0;
        const bool programOk = reporter.time(def.program, program);
        std::string referenceWhy;
        bool referenceOk = true;
        double reference = 0;
        for (const char *r : def.references) {
            double t = 0;
            if (reporter.time(r, t)) {
                reference += t;
            } else {
                referenceOk = false;
                // The first reason found is kept; a reference that was merely not run leaves it
                // empty for a later one to fill.
                if (referenceWhy.empty())
                    referenceWhy = reporter.failure(r);
            }
        }
        // Nothing failed, the program has no time and at least one reference is missing. With two
        // references, a filter that picks just one of them still drops the row. If all the
        // references ran without the program, the row stays and says "not measured".
        if (!programOk && programWhy.empty() && !referenceOk && referenceWhy.empty())
            continue; // filtered out
        bench::Row row;
        row.what = def.what;
        row.which = def.which;
        row.goal = def.goal;
        auto cell = [](bool ok, double t, const std::string &why) {
            return ok ? bench::formatSeconds(t) : why.empty() ? std::string("not measured") : "failed: " + why;
        };
        row.program = cell(programOk, program, programWhy);
        row.reference = cell(referenceOk, reference, referenceWhy);
        // No ratio can be formed from half a pair. The verdict is "no" even for rows that
        // otherwise only report, so a gap in the measurements stands out.
        if (!programOk || !referenceOk) {
            row.ratio = "-";
            row.verdict = "no";
            bench::emitRow(row);
            continue;
        }
        // For the 0.25 s session, a program time of 0.012 s against a read of 0.003 s plus a
        // transform of 0.005 s gives 0.012 / 0.008 = 1.5. The verdict is still "yes", because that
        // row is judged by 0.012 < 0.016 and not by its ratio.
        const double ratio = program / reference;
        row.ratio = bench::formatRatio(ratio);
        // The ratio limit is inclusive and the limit in seconds is strict, as the goal texts "<="
        // and "under" say.
        if (def.maxRatio > 0)
            row.verdict = ratio <= def.maxRatio ? "yes" : "no";
        else if (def.maxProgram > 0)
            row.verdict = program < def.maxProgram ? "yes" : "no";
        else
            row.verdict = "report";
        bench::emitRow(row);
    }
}

} // namespace

static int run(int argc, char **argv)
{
    // Qt removes the options it knows, such as -platform, from argc and argv here. The copy in
    // args is taken afterwards, so Google Benchmark does not reject them as unknown.
    QApplication app(argc, argv);
    // Program and reference repetitions in random order, so drift of a shared machine hits both.
    std::vector<char *> args(argv, argv + argc);
    // A writable array, since args holds char pointers; static, so it stays valid however long the
    // library keeps the pointer.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool userInterleave = false;
    // The 38 characters compared are the flag's name without its value, so "=false" from the user
    // also counts and is respected.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            userInterleave = true;
    if (!userInterleave)
        args.insert(args.begin() + 1, interleave);
    // Initialize takes its own flags out of args and lowers n. Whatever is left after the program
    // name is unknown and ends the run with code 2 before anything is measured.
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 2;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Done while app still exists, because a widget must not outlive its QApplication, and app is
    // destroyed when this function returns.
    bench::releaseBenchWindow();
    std::cout << "\n";
    emitRows(reporter);
    // A "no" verdict or a failed benchmark does not change the exit code; the outcome is in the
    // rows.
    return 0;
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
