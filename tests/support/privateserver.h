#ifndef TONWICK_TEST_PRIVATESERVER_H
#define TONWICK_TEST_PRIVATESERVER_H

// A sound stack of this process's own, served by `scripts/with-test-env --serve` (the stack named
// in TONWICK_SOUND_STACK), so that a test may freeze, kill or rewire its server without touching
// the shared one. start() must run before the application object is built: it points this
// process's environment at the private server. Uses no Qt, so it works before that object exists.
#include <string>

#include <sys/types.h>

class PrivateServer
{
public:
    PrivateServer() = default;
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;
    // Ends the stack and waits for the script to have removed its folder.
    ~PrivateServer();

    // Starts the stack and waits until it answers (up to 60 s); false with a reason.
    bool start(std::string *why);

    // The commands of the script's serving mode, each answered within timeoutMs; false with the
    // script's answer (or what went wrong) in *why.
    bool addSink(const std::string &name, std::string *why);
    bool removeSink(const std::string &name, std::string *why);
    // SIGSTOP now, SIGCONT `seconds` later from the script, whatever this thread is doing then.
    bool freeze(double seconds, std::string *why);
    // The same for PipeWire's own daemon, while pipewire-pulse, which clients talk to, runs on.
    bool freezeGraph(double seconds, std::string *why);
    bool resume(std::string *why);
    // Whether the script has continued what the last freeze() or freezeGraph() stopped.
    bool resumed();
    // SIGKILL, as a crash would.
    bool kill(std::string *why);
    // A new server on the same socket, the first sink its default.
    bool restart(std::string *why);

    bool running() const { return alive; }
    bool pipewire() const;
    const std::string &defaultSink() const { return sink; }

private:
    bool command(const std::string &line, std::string *why, int timeoutMs = 10000);
    bool freezeCommand(const char *name, double seconds, std::string *why);
    // The next answer line (not "resumed"), or false after timeoutMs or when the script ended.
    bool readAnswer(std::string *line, int timeoutMs);
    bool readLine(std::string *line, int timeoutMs);
    void take(const std::string &line);

    pid_t script = -1;
    int toScript = -1;
    int fromScript = -1;
    std::string pending; // read but not yet a whole line
    bool alive = false;
    bool wasResumed = false;
    std::string sink;
};

#endif
