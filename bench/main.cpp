// Google Benchmark driver: runs every family with its reference interleaved, then prints the rows.
#include "benchsupport.h"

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
    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed[run.run_name.function_name] = run.error_message;
                continue;
            }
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

    std::string failure(const std::string &prefix) const
    {
        for (const auto &f : failed)
            if (f.first.compare(0, prefix.size(), prefix) == 0)
                return f.second;
        return {};
    }

private:
    static double seconds(const Run &run)
    {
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
    std::map<std::string, double> single;
    std::map<std::string, std::string> failed;
};

struct RowDefinition
{
    const char *key; // benchmark name up to "/program" and "/reference..."
    const char *what;
    const char *which;
    const char *goal;
    double maxRatio;   // verdict on the ratio when > 0
    double maxProgram; // verdict on the program's own seconds when > 0
    std::vector<const char *> references;
};

const std::vector<RowDefinition> &rowDefinitions()
{
    static const std::vector<RowDefinition> rows = {
        {"WavLoad/16bit", "WAV load", "60 s, 48 kHz stereo 16-bit", "ratio <= 1.0", 1.0, 0, {"reference"}},
        {"WavLoad/24bit", "WAV load", "60 s, 48 kHz stereo 24-bit", "ratio <= 1.0", 1.0, 0, {"reference"}},
        {"Spectrum/2^14", "Spectrum", "nFFT 2^14", "ratio <= 1.5", 1.5, 0, {"reference"}},
        {"Spectrum/2^22", "Spectrum", "nFFT 2^22", "ratio <= 1.5", 1.5, 0, {"reference"}},
        {"SpectrumCold/2^14", "Spectrum", "nFFT 2^14, first call of a process (FFTW without wisdom)", "report", 0, 0,
         {"reference"}},
        {"SpectrumCold/2^22", "Spectrum", "nFFT 2^22, first call of a process (FFTW without wisdom)", "report", 0, 0,
         {"reference"}},
        {"SpectrumFloor/2^14", "Spectrum, floor of a plan per call", "cheapest FFTW plan + array per call, nFFT 2^14",
         "report", 0, 0, {"reference"}},
        {"SpectrumFloor/2^22", "Spectrum, floor of a plan per call", "cheapest FFTW plan + array per call, nFFT 2^22",
         "report", 0, 0, {"reference"}},
        {"Session/0.25s", "Session preparation", "0.25 s, 40 kHz mono 16-bit", "under 16 ms", 0, 0.016,
         {"reference_read", "reference_fft"}},
        {"Session/60s", "Session preparation", "60 s, 48 kHz stereo 24-bit", "report", 0, 0,
         {"reference_read", "reference_fft"}},
        {"SessionCold/0.25s", "Session preparation", "0.25 s, first of a process (FFTW without wisdom)",
         "under 16 ms", 0, 0.016, {"reference_read", "reference_fft"}},
        {"SessionCold/60s", "Session preparation", "60 s, first of a process (FFTW without wisdom)", "report", 0, 0,
         {"reference_read", "reference_fft"}},
        {"Startup", "Start-up", "process start to first expose", "ratio <= 1.2", 1.2, 0, {"reference"}},
    };
    return rows;
}

void emitRows(const CollectingReporter &reporter)
{
    for (const RowDefinition &def : rowDefinitions()) {
        const std::string key = def.key;
        double program = 0;
        bool ok = reporter.time(key + "/program", program);
        double reference = 0;
        bool anyReference = false;
        for (const char *r : def.references) {
            double t = 0;
            if (reporter.time(key + "/" + r, t)) {
                reference += t;
                anyReference = true;
            } else {
                ok = false;
            }
        }
        if (!ok && !anyReference && reporter.failure(key).empty())
            continue; // filtered out
        bench::Row row;
        row.what = def.what;
        row.which = def.which;
        row.goal = def.goal;
        if (!ok) {
            const std::string why = reporter.failure(key);
            row.program = why.empty() ? "not measured" : "failed: " + why;
            row.reference = anyReference ? bench::formatSeconds(reference) : "-";
            row.ratio = "-";
            row.verdict = "no";
            bench::emitRow(row);
            continue;
        }
        const double ratio = program / reference;
        row.program = bench::formatSeconds(program);
        row.reference = bench::formatSeconds(reference);
        row.ratio = bench::formatRatio(ratio);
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

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Program and reference repetitions in random order, so drift of a shared machine hits both.
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool userInterleave = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            userInterleave = true;
    if (!userInterleave)
        args.insert(args.begin() + 1, interleave);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 2;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::releaseBenchWindow();
    std::cout << "\n";
    emitRows(reporter);
    return 0;
}
