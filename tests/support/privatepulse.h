#ifndef TONWICK_TEST_PRIVATEPULSE_H
#define TONWICK_TEST_PRIVATEPULSE_H

// A PulseAudio server of the test's own (its own runtime folder and socket, one null sink at
// 40000 Hz mono float32le), so that a test may kill it without touching the shared test server.
// start() must run before QApplication is built: it points this process's environment at the
// private server. Header-only; uses no Qt, so it works before the application object exists.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivatePulse
{
public:
    PrivatePulse() = default;
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;
    ~PrivatePulse()
    {
        kill();
        if (!folder.empty()) {
            const std::string command = "rm -rf '" + folder + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "PrivatePulse: could not remove %s\n", folder.c_str());
        }
    }

    // Starts the server and waits until it answers (at most 10 s); false with a reason. After
    // kill() it starts a new server on the same socket.
    bool start(std::string *why)
    {
        // A restart keeps the folder, so the server comes back on the same socket.
        if (folder.empty()) {
            char pattern[] = "/tmp/tonwick-pulse.XXXXXX";
            if (!mkdtemp(pattern)) {
                *why = "cannot create a runtime folder under /tmp";
                return false;
            }
            folder = pattern; // mode 0700, as the sound server requires
        }
        const std::string socket = folder + "/pulse/native";
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (folder + "/pulse").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        unsetenv("PULSE_SINK");
        unsetenv("PULSE_SOURCE");

        const std::string log = "--log-target=file:" + folder + "/pulse.log";
        const std::string native = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        const std::string sink =
            "--load=module-null-sink sink_name=tonwick_private format=float32le rate=40000 channels=1 norewinds=1";
        const char *argv[] = {"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                              "--disallow-exit", "--use-pid-file=no", "-n", log.c_str(), native.c_str(),
                              sink.c_str(), nullptr};
        pid = fork();
        if (pid < 0) {
            *why = "cannot fork to start pulseaudio";
            return false;
        }
        if (pid == 0) {
            // The server dies with the test, even when the test crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvp("pulseaudio", const_cast<char **>(argv));
            std::fprintf(stderr, "PrivatePulse: cannot run pulseaudio: check that the pulseaudio package is installed\n");
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0)
                return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                *why = "pulseaudio exited at start; see " + folder + "/pulse.log";
                return false;
            }
            usleep(100 * 1000);
        }
        *why = "pulseaudio did not answer within 10 s; see " + folder + "/pulse.log";
        return false;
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
    pid_t pid = -1;
    std::string folder;
};

#endif
