/*
 * Runs a serving script as a child process and steers it over two pipes: one command line goes to
 * its input, one answer line comes back on its output. Before "ready", and between answers, the
 * script may print NAME=value lines, which go into this process's environment, so start() has to
 * succeed before anything reads those variables. A "resumed" line can arrive at any moment and is
 * remembered in wasResumed whichever call happens to read it.
 */
#include "tests/support/privateserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const serveScript = TONWICK_SOURCE_DIR "/scripts/with-test-env";

long long nowMs()
{
    using namespace std::chrono;
    // A steady clock, so a change of the system time can't stretch or cut a deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

PrivateServer::~PrivateServer()
{
    // Closing comes before waitpid: the script would otherwise go on waiting for commands and the
    // wait would not end.
    if (toScript >= 0)
        close(toScript); // the script stops the stack when its input ends
    if (script > 0) {
        int status = 0;
        waitpid(script, &status, 0);
    }
    if (fromScript >= 0)
        close(fromScript);
}

bool PrivateServer::pipewire() const
{
    const char *stack = std::getenv("TONWICK_SOUND_STACK");
    return stack && std::strcmp(stack, "pipewire") == 0;
}

bool PrivateServer::start(std::string *why)
{
    // Close-on-exec: a child this process starts later (a recorder, pactl) must not hold the
    // script's input open, which would keep the stack running after this process ends.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    script = fork();
    if (script < 0) {
        *why = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (script == 0) {
        // The stack ends with this process, even when it crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The copies dup2 makes don't carry close-on-exec, so these two survive execl; stderr is
        // simply inherited.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execl(serveScript, serveScript, "--serve", static_cast<char *>(nullptr));
        std::fprintf(stderr, "cannot run %s: %s\n", serveScript, std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent drops the child's ends: with its own copy of out[1] open, read() would never
    // report the end of the script's output.
    close(in[0]);
    close(out[1]);
    toScript = in[1];
    fromScript = out[0];
    // A first PipeWire start on a machine can take half a minute.
    const long long deadline = nowMs() + 60000;
    std::string line;
    while (readLine(&line, int(deadline - nowMs()))) {
        if (line == "ready") {
            alive = true;
            // After the last take(), so that no leftover choice of sink or source overrides this
            // server's defaults.
            unsetenv("PULSE_SINK");
            unsetenv("PULSE_SOURCE");
            return true;
        }
        take(line);
    }
    *why = std::string("scripts/with-test-env --serve did not report ready within 60 s") +
           (line.empty() ? "" : ": " + line) + " (its own words are on stderr)";
    return false;
}

// Splits at the first '=' only: "A=b=c" sets A to "b=c". A line without '=' is ignored.
void PrivateServer::take(const std::string &line)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "TONWICK_TEST_SINK")
        sink = value;
    setenv(name.c_str(), value.c_str(), 1);
}

bool PrivateServer::addSink(const std::string &name, std::string *why)
{
    return command("add-sink " + name, why);
}

bool PrivateServer::removeSink(const std::string &name, std::string *why)
{
    return command("remove-sink " + name, why);
}

bool PrivateServer::freeze(double seconds, std::string *why)
{
    return freezeCommand("freeze", seconds, why);
}

bool PrivateServer::freezeGraph(double seconds, std::string *why)
{
    return freezeCommand("freeze-graph", seconds, why);
}

bool PrivateServer::freezeCommand(const char *name, double seconds, std::string *why)
{
    // Cleared before sending, since the "resumed" for a short freeze may be read while still
    // waiting for the answer.
    wasResumed = false;
    char line[64];
    std::snprintf(line, sizeof line, "%s %.3f", name, seconds);
    return command(line, why);
}

bool PrivateServer::resume(std::string *why)
{
    return command("resume", why);
}

bool PrivateServer::resumed()
{
    // A "resumed" already in the pipe is read without waiting.
    std::string line;
    while (!wasResumed && readLine(&line, 0)) {
        if (line == "resumed")
            wasResumed = true;
        else
            take(line);
    }
    return wasResumed;
}

bool PrivateServer::kill(std::string *why)
{
    const bool ok = command("kill", why);
    // A failed kill leaves the flag as it was.
    alive = alive && !ok;
    return ok;
}

bool PrivateServer::restart(std::string *why)
{
    alive = command("restart", why, 60000);
    return alive;
}

// Answers carry no mark of their command and are matched by order alone, so each must be read
// before the next command is sent.
bool PrivateServer::command(const std::string &line, std::string *why, int timeoutMs)
{
    const std::string text = line + "\n";
    if (write(toScript, text.data(), text.size()) != ssize_t(text.size())) {
        *why = "the serving script is gone: " + std::string(std::strerror(errno));
        return false;
    }
    std::string answer;
    if (!readAnswer(&answer, timeoutMs)) {
        *why = "no answer to \"" + line + "\" within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    // Only the start counts: "ok 3" succeeds, "not ok" becomes the reason.
    if (answer.rfind("ok", 0) == 0)
        return true;
    *why = "\"" + line + "\": " + answer;
    return false;
}

// An answer must not contain '=', or it is taken for a variable and the wait goes on.
bool PrivateServer::readAnswer(std::string *line, int timeoutMs)
{
    const long long deadline = nowMs() + timeoutMs;
    while (readLine(line, int(std::max(0LL, deadline - nowMs())))) {
        if (*line == "resumed")
            wasResumed = true;
        else if (line->find('=') != std::string::npos)
            take(*line);
        else
            return true;
    }
    return false;
}

// Bytes after the newline stay in pending: from "ok\nresu" it returns "ok" and keeps "resu" for
// the next call. Pending is searched before polling, so a timeout of 0 still delivers a buffered
// line.
bool PrivateServer::readLine(std::string *line, int timeoutMs)
{
    const long long deadline = nowMs() + std::max(0, timeoutMs);
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            *line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        pollfd ready = {fromScript, POLLIN, 0};
        // Worked out anew each round, so signals and partial lines don't extend the wait.
        const int left = int(std::max(0LL, deadline - nowMs()));
        const int got = poll(&ready, 1, left);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        char chunk[512];
        const ssize_t n = read(fromScript, chunk, sizeof chunk);
        // Zero means the script closed its output; callers get the same false as for a timeout.
        if (n <= 0)
            return false;
        pending.append(chunk, size_t(n));
    }
}
