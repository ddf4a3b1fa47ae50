#ifndef TONWICK_TEST_PRIVATEPULSE_H
#define TONWICK_TEST_PRIVATEPULSE_H

// A sound server of the test's own (its own runtime folder and socket, one null sink at 40000 Hz
// mono float32le as the default sink), so that a test may freeze or kill it without touching the
// shared test server. It is the stack scripts/with-test-env runs (TONWICK_SOUND_STACK): a
// PulseAudio daemon, or PipeWire + WirePlumber + pipewire-pulse on a session bus of their own,
// where the server the program talks to, and the one frozen or killed, is pipewire-pulse.
// start() must run before QApplication is built: it points this process's environment at the
// private server. Header-only; uses no Qt, so it works before the application object exists.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivatePulse
{
public:
    PrivatePulse()
    {
        const char *stack = std::getenv("TONWICK_SOUND_STACK");
        pipewire = stack && std::strcmp(stack, "pipewire") == 0;
    }
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;
    ~PrivatePulse()
    {
        kill();
        // The graph and its policy after the server that feeds them, the bus last.
        for (auto it = helpers.rbegin(); it != helpers.rend(); ++it)
            end(*it);
        if (!folder.empty()) {
            const std::string command = "rm -rf '" + folder + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "PrivatePulse: could not remove %s\n", folder.c_str());
        }
    }

    // Starts the server and waits until it answers (at most 10 s; 30 s for a first PipeWire
    // start); false with a reason. After kill() it starts a new server on the same socket.
    bool start(std::string *why)
    {
        // A restart keeps the folder, so the server comes back on the same socket.
        if (folder.empty()) {
            char pattern[] = "/tmp/tonwick-pulse.XXXXXX";
            if (!mkdtemp(pattern)) {
                *why = "cannot create a runtime folder under /tmp";
                return false;
            }
            folder = pattern; // mode 0700, as the sound servers require
        }
        const std::string socket = folder + "/pulse/native";
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (folder + "/pulse").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        unsetenv("PULSE_SINK");
        unsetenv("PULSE_SOURCE");
        return pipewire ? startPipeWire(why) : startPulseAudio(socket, why);
    }

    // Kills the server at once (SIGKILL, as a crash would) and reaps it.
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    // Stops the server without ending it (SIGSTOP), as a hung server would be; resume() continues it.
    void freeze()
    {
        if (pid > 0)
            ::kill(pid, SIGSTOP);
    }
    void resume()
    {
        if (pid > 0)
            ::kill(pid, SIGCONT);
    }

    bool running() const { return pid > 0; }

private:
    bool startPulseAudio(const std::string &socket, std::string *why)
    {
        const std::string log = "--log-target=file:" + folder + "/pulse.log";
        const std::string native = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        const std::string sink = "--load=module-null-sink sink_name=" + std::string(sinkName)
                                 + " format=float32le rate=40000 channels=1 norewinds=1";
        pid = spawn({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=no", "-n", log, native, sink},
                    "/pulse-stdout.log", why);
        if (pid < 0)
            return false;
        return waitForServer(100, "/pulse.log", why);
    }

    bool startPipeWire(std::string *why)
    {
        if (helpers.empty()) {
            // WirePlumber wants a session bus; this one is the server's own.
            const std::string bus = folder + "/bus";
            helpers.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + bus},
                                    "/dbus.log", why));
            if (helpers.back() < 0 || !waitForPath(bus, "/dbus.log", why))
                return false;
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
            helpers.push_back(spawn({"pipewire"}, "/pipewire.log", why));
            if (helpers.back() < 0 || !waitForPath(folder + "/pipewire-0", "/pipewire.log", why))
                return false;
            helpers.push_back(spawn({"wireplumber"}, "/wireplumber.log", why));
            if (helpers.back() < 0)
                return false;
        }
        pid = spawn({"pipewire-pulse"}, "/pipewire-pulse.log", why);
        // The first start on a machine can take several seconds.
        if (pid < 0 || !waitForServer(300, "/pipewire-pulse.log", why))
            return false;
        // The sink belongs to the pipewire-pulse that made it: a new one makes it again. On a busy
        // machine this failed now and then, why unseen: pactl's own words now go into the reason,
        // and making the sink the default is retried.
        std::string said;
        if (!runPactl("load-module module-null-sink sink_name=" + std::string(sinkName)
                          + " format=float32le rate=40000 channels=1",
                      &said)) {
            *why = "pipewire-pulse did not make the null sink: " + said;
            return false;
        }
        for (int i = 0; i < 50; ++i) {
            if (runPactl("set-default-sink " + std::string(sinkName), &said))
                return true;
            usleep(100 * 1000);
        }
        *why = "the null sink did not become the default sink within 5 s: " + said;
        return false;
    }

    // Runs pactl with these arguments; true if it succeeded. *said gets what it printed.
    static bool runPactl(const std::string &arguments, std::string *said)
    {
        said->clear();
        FILE *out = popen(("pactl " + arguments + " 2>&1").c_str(), "r");
        if (!out) {
            *said = "cannot run pactl";
            return false;
        }
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, out))
            *said += chunk;
        return pclose(out) == 0;
    }

    // Runs argv[0] from PATH with its output in folder + log; the pid, or -1 with a reason.
    pid_t spawn(const std::vector<std::string> &args, const char *log, std::string *why)
    {
        const pid_t child = fork();
        if (child < 0) {
            *why = "cannot fork to start " + args[0];
            return -1;
        }
        if (child == 0) {
            // The server dies with the test, even when the test crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = open((folder + log).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
                close(out);
            }
            // WirePlumber's remembered choices stay with this server.
            setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
            std::vector<char *> argv;
            for (const std::string &arg : args)
                argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            std::fprintf(stderr, "PrivatePulse: cannot run %s: check that its package is installed\n", argv[0]);
            _exit(127);
        }
        return child;
    }

    // Waits (tenths of a second) until pactl reaches the server; false with a reason.
    bool waitForServer(int tenths, const char *log, std::string *why)
    {
        for (int i = 0; i < tenths; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0)
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                *why = "the sound server exited at start; see " + folder + log;
                return false;
            }
            usleep(100 * 1000);
        }
        *why = "the sound server did not answer within " + std::to_string(tenths / 10) + " s; see " + folder + log;
        return false;
    }

    bool waitForPath(const std::string &path, const char *log, std::string *why)
    {
        struct stat info;
        for (int i = 0; i < 100; ++i) {
            if (stat(path.c_str(), &info) == 0)
                return true;
            usleep(100 * 1000);
        }
        *why = path + " did not appear within 10 s; see " + folder + log;
        return false;
    }

    // Asks a helper to end, kills it after 3 s, reaps it.
    static void end(pid_t helper)
    {
        if (helper <= 0)
            return;
        ::kill(helper, SIGTERM);
        int status = 0;
        for (int i = 0; i < 30; ++i) {
            if (waitpid(helper, &status, WNOHANG) == helper)
                return;
            usleep(100 * 1000);
        }
        ::kill(helper, SIGKILL);
        waitpid(helper, &status, 0);
    }

    static constexpr const char *sinkName = "tonwick_private";
    bool pipewire = false;
    pid_t pid = -1;             // the server the program talks to
    std::vector<pid_t> helpers; // PipeWire only: the bus, pipewire, wireplumber, in start order
    std::string folder;
};

#endif
