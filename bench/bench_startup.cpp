// Start-up: process start to the first expose of the program's main window, beside a bare
// QMainWindow with three empty chart views, each launched as a fresh process.
#include "benchsupport.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string probePath(const char *name)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

// Seconds from just before the spawn to the probe's report; negative with why set on a failure.
double launch(const std::string &path, std::string &why)
{
    int fds[2];
    if (pipe(fds) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    const double start = bench::now();
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        why = "cannot start " + path + ": " + std::strerror(rc);
        return -1;
    }
    std::string out;
    char buf[256];
    pollfd p = {fds[0], POLLIN, 0};
    while (out.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got <= 0)
            break;
        out.append(buf, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    if (out.find('\n') == std::string::npos)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    double exposed = 0;
    if (std::sscanf(out.c_str(), "EXPOSE %lf", &exposed) != 1) {
        why = path + " reported no expose within 20 s (is DISPLAY set? run under scripts/with-test-env)";
        return -1;
    }
    return exposed - start;
}

void startup(benchmark::State &state, const char *probe)
{
    const std::string path = probePath(probe);
    for (auto _ : state) {
        std::string why;
        const double t = launch(path, why);
        if (t < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(t);
    }
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(15)->DisplayAggregatesOnly(true);
}

const int registered = [] {
    configure(benchmark::RegisterBenchmark("Startup/program", startup, "bench_startup_tonwick"));
    configure(benchmark::RegisterBenchmark("Startup/reference", startup, "bench_startup_bare"));
    return 0;
}();

} // namespace
