// Sound gaps on the sound stack of scripts/with-test-env: 1 s tones clicked in the listener's
// window of a real session and played by the program's own output path, interleaved with a
// pa_simple stream opened per tone on the same server, first on the machine as it is, then with
// busy loops on twice its cores; or, with --load=TEXT, once beside a load started from outside
// (scripts/bench: its heavy condition). The reference's stream has the program's buffer. Sounds
// with a gap per 1000 for each, and where each of the program's gaps comes from: its feeds of the
// output against what the server left free in the stream. Any warning box is closed and counts
// its sound as failed.
#include "bench/soundbench.h"

#include "sound/processend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench::sound;

namespace {

// Busy loops, one process each, as other programs loading the machine would be; they run at
// this process's priority, or with serversPriority at nice 0, the level of sound servers that
// could not get a real-time thread (scripts/with-test-env then runs this process 11 levels
// lower), and end with this process.
class BusyLoops
{
public:
    BusyLoops(int n, bool serversPriority)
    {
        for (int i = 0; i < n; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (serversPriority && setpriority(PRIO_PROCESS, 0, 0) != 0)
                    _exit(3); // not allowed here (mayRaiseToNiceZero)
                for (volatile unsigned long k = 0;; k = k + 1) {
                }
            }
            if (child > 0)
                children.push_back(child);
        }
    }
    ~BusyLoops()
    {
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
        }
    }

    // Whether a child of this process may go back to nice 0: it needs CAP_SYS_NICE or a nice
    // limit (RLIMIT_NICE) that allows it.
    static bool mayRaiseToNiceZero()
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(setpriority(PRIO_PROCESS, 0, 0) == 0 ? 0 : 1);
        int status = 1;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::vector<pid_t> children;
};

// The cores this process may run on (taskset counts).
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

class GapBench : public SoundBench
{
public:
    using SoundBench::SoundBench;

    // Gaps: the program and the fresh reference shuffled, at rest, then under load; or once,
    // under the load from outside.
    int rows() override
    {
        if (!options.load.empty())
            return loadRow();
        struct Condition
        {
            std::string name;
            int loops;
            bool serversPriority;
        };
        const int cores = usableCores();
        const int nice = getpriority(PRIO_PROCESS, 0);
        const Condition conditions[] = {
            {"idle", 0, false},
            {"loaded", 2 * cores, false},
            {"loaded at the servers' priority", 2 * cores, true},
        };
        // At nice 0 the loops already run at the servers' level, or below real-time ones.
        int n = nice > 0 ? 3 : 2;
        if (n == 3 && !BusyLoops::mayRaiseToNiceZero()) {
            std::cerr << "Busy loops cannot go back to nice 0 here (no CAP_SYS_NICE, and a nice limit below it): "
                         "the condition \"" << conditions[2].name << "\" is left out." << std::endl;
            n = 2;
        }
        std::vector<Request> done[3];
        double loads[3] = {0, 0, 0};
        for (int c = 0; c < n; ++c) {
            const std::vector<Source> order = shuffledPairs();
            BusyLoops load(conditions[c].loops, conditions[c].serversPriority);
            spin(conditions[c].loops ? 2000 : 0);
            std::string why;
            if (!playAll(order, &done[c], &why)) {
                stopRecorder();
                return fail(why);
            }
            double now[3] = {0, 0, 0};
            if (getloadavg(now, 3) > 0)
                loads[c] = now[0];
        }
        stopRecorder();
        for (int c = 0; c < n; ++c) {
            char which[200];
            std::snprintf(which, sizeof which, "%s (%d busy loops at nice %d on %d cores, load %.1f); 1 s tones, %d each",
                          conditions[c].name.c_str(), conditions[c].loops, conditions[c].serversPriority ? 0 : nice, cores,
                          loads[c], options.requests);
            emitGapRow(done[c], which);
        }
        return 0;
    }

private:
    int loadRow()
    {
        std::vector<Request> done;
        std::string why;
        if (!playAll(shuffledPairs(), &done, &why)) {
            stopRecorder();
            return fail(why);
        }
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        stopRecorder();
        char which[400];
        std::snprintf(which, sizeof which, "%s; this process at nice %d on %d cores, load %.1f; 1 s tones, %d each",
                      options.load.c_str(), getpriority(PRIO_PROCESS, 0), usableCores(), load[0], options.requests);
        emitGapRow(done, which);
        return 0;
    }

    void emitGapRow(const std::vector<Request> &done, const std::string &which)
    {
        Batch batch[3];
        measure(done, batch);
        auto perThousand = [](const Batch &b) {
            const int damaged = b.n - b.whole;
            char buf[160];
            std::snprintf(buf, sizeof buf, "%.0f per 1000 (%d of %d)%s", b.n ? 1000.0 * damaged / b.n : 0.0, damaged, b.n,
                          b.boxed ? (", " + std::to_string(b.boxed) + " warning boxes").c_str() : "");
            return std::string(buf);
        };
        int programs = 0, servers = 0;
        for (const std::string &g : batch[0].gaps) {
            programs += g.find("the program's") != std::string::npos;
            servers += g.find("the server's") != std::string::npos;
        }
        bench::Row row{what(), which, perThousand(batch[0]), perThousand(batch[1]), "-",
                       "program's rate <= the reference's", ""};
        if (!batch[0].gaps.empty())
            row.program += "; " + std::to_string(servers) + " with the stream holding samples, " + std::to_string(programs)
                           + " fed too late";
        // The margin the program kept: its longest wait between two feeds of any tone, against its buffer.
        double longest = 0, bufferMs = 0;
        for (const Request &r : done) {
            for (size_t i = 1; i < r.feeds.size(); ++i)
                longest = std::max(longest, r.feeds[i].at - r.feeds[i - 1].at);
            bufferMs = std::max(bufferMs, 1000.0 * r.bufferBytes / (4.0 * kRate));
        }
        char margin[96];
        std::snprintf(margin, sizeof margin, "; feeds at most %.1f ms apart, of a %.0f ms buffer", longest * 1000.0, bufferMs);
        row.program += margin;
        const double p = batch[0].n ? double(batch[0].n - batch[0].whole) / batch[0].n : 1;
        const double f = batch[1].n ? double(batch[1].n - batch[1].whole) / batch[1].n : 1;
        row.verdict = p <= f ? "yes" : "no";
        bench::emitRow(row);
    }
};

} // namespace

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(runSoundBench<GapBench>(argc, argv, true));
}
