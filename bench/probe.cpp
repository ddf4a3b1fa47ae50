// Starting probe programs and timing what they report.
#include "bench/probe.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The running binary's folder plus name: "/b/bench" and "bench_first" give "/b/bench_first",
// whatever the working directory. If the link cannot be read, the bare name is returned, which
// posix_spawn takes relative to the working directory, as it does not search PATH.
std::string besideSelf(const std::string &name)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    // readlink does not terminate the string; the size passed to it left room for this byte.
    self[n] = '\0';
    const std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

} // namespace

std::string runProbe(const std::string &name, const std::vector<std::string> &args, int timeoutMs,
                     std::string &why, double *spawnedAt)
{
    const std::string path = besideSelf(name);
    int fds[2];
    if (pipe(fds) != 0) {
        why = std::strerror(errno);
        return {};
    }
    // The child carries these out in order: the pipe's write end becomes its stdout, then both
    // original descriptors are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The pointers refer into path and args, which both outlive the spawn call. The list must end
    // with a null pointer.
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Taken before the spawn, so process creation counts towards both the timeout and the caller's
    // start-up figure.
    const double start = monotonic();
    if (spawnedAt)
        *spawnedAt = start;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, read would never see the end of the output, and a probe
    // that died silently would cost the full timeout.
    close(fds[1]);
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (rc != 0) {
        close(fds[0]);
        why = "cannot start " + path + ": " + std::strerror(rc);
        return {};
    }
    std::string out;
    char buf[256];
    pollfd p = {fds[0], POLLIN, 0};
    for (;;) {
        if (out.find('\n') != std::string::npos)
            break;
        // Worked out anew on each pass, so output arriving in pieces cannot stretch the deadline:
        // with 5000 ms allowed and 1200 gone, poll waits at most 3800.
        const int left = timeoutMs - int((monotonic() - start) * 1e3);
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0)
            break;
        out.append(buf, size_t(got));
    }
    // Closed before waiting, so a probe that prints more cannot block on a full pipe and hang
    // waitpid.
    close(fds[0]);
    const size_t eol = out.find('\n');
    if (eol == std::string::npos)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A probe that crashed earlier keeps its own signal in status despite the kill, which is how a
    // crash is told from a timeout.
    if (eol == std::string::npos) {
        why = name + " reported nothing within " + std::to_string(timeoutMs / 1000) + " s"
              + (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL ? " (it crashed)" : "");
        return {};
    }
    return out.substr(0, eol);
}

void registerProbe(const std::string &benchmarkName, std::function<std::vector<std::string>()> args,
                   int timeoutMs, int iterations, int repetitions)
{
    // A probe that failed once is not started again by the later repetitions: a timed-out one
    // would cost its whole timeout each time.
    auto failed = std::make_shared<std::string>();
    // The body runs once per repetition, after registerProbe has returned, so it holds copies; the
    // copied shared_ptr lets all repetitions see the same failure text.
    benchmark::RegisterBenchmark(benchmarkName.c_str(), [args, timeoutMs, failed](benchmark::State &state) {
        const std::vector<std::string> argv = failed->empty() ? args() : std::vector<std::string>();
        if (argv.empty()) {
            state.SkipWithError(failed->empty() ? "no fixture" : failed->c_str());
            return;
        }
        for (auto _ : state) {
            std::string why;
            const std::string line = runProbe("bench_first", argv, timeoutMs, why);
            double seconds = 0;
            // "SECONDS 0.012500000" yields 0.0125. Any other line is the probe's own explanation
            // and goes into the error, which later repetitions repeat.
            if (line.empty() || std::sscanf(line.c_str(), "SECONDS %lf", &seconds) != 1) {
                *failed = line.empty() ? why : "bench_first: " + line;
                state.SkipWithError(failed->c_str());
                return;
            }
            // Only the time measured inside the probe counts, not the cost of starting the
            // process.
            state.SetIterationTime(seconds);
        }
    })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->DisplayAggregatesOnly(true);
}

} // namespace bench
