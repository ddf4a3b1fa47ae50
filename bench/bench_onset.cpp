// Sound onset on the sound stack of scripts/with-test-env: "Play target" clicked in the listener's
// window of a real session, played by the program's own output path. Beside it, on the same
// server: a pa_simple stream opened per sound when its moment comes and written in one go, and
// the floor, one pa_simple stream kept open that writes the same tone at the same moments. The
// sink's monitor is recorded with parec, each read time-stamped.
#include "bench/benchsupport.h"

#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "sound/processend.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kRate = 40000;        // the test sink's rate and the session's
constexpr double kDelay = 0.750;    // 0.25 s target plus the 0.5 s silent interval
constexpr double kRefLead = 0.100;  // a reference's moment after its request: no timer of its own to wait for
constexpr int kToneSamples = 10000; // 0.25 s
constexpr float kHeard = 0.01f;     // a sample louder than this belongs to a tone (its second sample is 0.078)

// The tone as the program plays it: 16-bit samples scaled by 2^-15, then single precision.
std::vector<float> expectedTone()
{
    std::vector<float> tone(kToneSamples);
    for (int i = 0; i < kToneSamples; ++i) {
        const double v = std::clamp(std::round(bench::toneSample(i, 0, kRate) * 32768.0), -32768.0, 32767.0);
        tone[size_t(i)] = float(v * 3.0517578125e-05);
    }
    return tone;
}

// The stack scripts/with-test-env started.
struct Stack
{
    std::string name = "PulseAudio";
    bool pipewire = false;
    int clockRate = kRate;
    // Sample for sample only where nothing resamples: PipeWire at another graph rate goes
    // 40 -> clock -> 40 kHz.
    bool exact() const { return !pipewire || clockRate == kRate; }
};

Stack stackFromEnvironment()
{
    Stack s;
    const char *name = std::getenv("TONWICK_SOUND_STACK");
    if (name && std::strcmp(name, "pipewire") == 0) {
        s.pipewire = true;
        const char *rate = std::getenv("TONWICK_CLOCK_RATE");
        s.clockRate = rate && *rate ? std::atoi(rate) : kRate;
        s.name = "PipeWire " + std::to_string(s.clockRate) + " Hz";
    }
    return s;
}

// This process's environment without PULSE_LATENCY_MSEC, for every helper program: the variable
// is meant for the program under test and would set the recorder's latency too.
std::vector<char *> helperEnvironment()
{
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "PULSE_LATENCY_MSEC=", 19) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Starts args with stdout on outFd (or /dev/null when -1); returns the pid or -1.
pid_t spawnHelper(std::vector<std::string> args, int outFd, int closeFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (closeFd >= 0)
        posix_spawn_file_actions_addclose(&actions, closeFd);
    if (outFd >= 0)
        posix_spawn_file_actions_addclose(&actions, outFd);
    std::vector<char *> argv;
    for (std::string &s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<char *> env = helperEnvironment();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::cerr << "Cannot start " << args[0] << ": " << std::strerror(rc) << std::endl;
        return -1;
    }
    return pid;
}

// Runs args to its end and returns what it wrote on stdout.
std::string captureHelper(const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = spawnHelper(args, fds[1], fds[0]);
    close(fds[1]);
    std::string out;
    if (pid > 0) {
        char buf[8192];
        ssize_t got;
        while ((got = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, size_t(got));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

// The sink's configured latency in ms from `pactl list sinks`, or a negative value. PipeWire's
// server reports 0 there; its graph runs at the shortest latency any node asks for.
double configuredSinkLatencyMs(const std::string &sink)
{
    const std::string out = captureHelper({"pactl", "list", "sinks"});
    const size_t at = out.find("Name: " + sink + "\n");
    if (at == std::string::npos)
        return -1;
    const size_t lat = out.find("configured ", out.find("Latency:", at));
    if (lat == std::string::npos)
        return -1;
    return std::atof(out.c_str() + lat + 11) / 1000.0;
}

// PipeWire: "name latency" of every stream node (node.latency, as samples/rate), from pw-dump.
struct NodeLatency
{
    std::string name;
    std::string mediaClass;
    int samples = 0;
    int rate = 0;
    double ms() const { return rate > 0 ? 1000.0 * samples / rate : -1; }
};

std::string jsonString(const std::string &text, size_t from, size_t to, const std::string &key)
{
    const size_t k = text.find("\"" + key + "\": \"", from);
    if (k == std::string::npos || k >= to)
        return {};
    const size_t v = k + key.size() + 5;
    const size_t e = text.find('"', v);
    return e == std::string::npos ? std::string() : text.substr(v, e - v);
}

std::vector<NodeLatency> streamNodeLatencies()
{
    const std::string out = captureHelper({"pw-dump"});
    std::vector<NodeLatency> nodes;
    const std::string marker = "\"type\": \"PipeWire:Interface:Node\"";
    for (size_t at = out.find(marker); at != std::string::npos;) {
        const size_t next = out.find(marker, at + 1);
        const size_t end = next == std::string::npos ? out.size() : next;
        NodeLatency n;
        n.mediaClass = jsonString(out, at, end, "media.class");
        n.name = jsonString(out, at, end, "node.name");
        const std::string lat = jsonString(out, at, end, "node.latency");
        if (n.mediaClass.rfind("Stream/", 0) == 0 && !lat.empty()) {
            n.samples = std::atoi(lat.c_str());
            const size_t slash = lat.find('/');
            n.rate = slash == std::string::npos ? 0 : std::atoi(lat.c_str() + slash + 1);
            nodes.push_back(n);
        }
        at = next;
    }
    return nodes;
}

// PipeWire: the graph's cycle (its quantum) in ms, the median over about 0.3 s of pw-profiler.
double graphQuantumMs()
{
    char dir[] = "/tmp/tonwick-profiler.XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    const std::string log = std::string(dir) + "/profiler.log";
    // pw-profiler ends on SIGINT and leaves plot scripts in its working folder.
    captureHelper({"sh", "-c", std::string("cd '") + dir + "' && timeout -s INT 0.3 pw-profiler -o '" + log + "'"});
    std::vector<double> periods;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long v[4] = {0, 0, 0, 0};
        if (fields >> v[0] >> v[1] >> v[2] >> v[3])
            periods.push_back(double(v[3]) / 1000.0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return periods.empty() ? -1 : bench::stats(periods).median;
}

// What the sink runs at, right now, as one line for the log and the table.
std::string sinkLatencyNow(const Stack &stack, const std::string &sink)
{
    char buf[96];
    if (!stack.pipewire) {
        const double ms = configuredSinkLatencyMs(sink);
        if (ms < 0)
            return "unknown";
        std::snprintf(buf, sizeof buf, "%.1f ms", ms);
        return buf;
    }
    // The nodes first: the profiler takes 0.3 s, by when a short sound's stream may be gone.
    std::string nodes;
    for (const NodeLatency &n : streamNodeLatencies()) {
        std::snprintf(buf, sizeof buf, ", %s asks %.1f ms", n.name.c_str(), n.ms());
        nodes += buf;
    }
    const double q = graphQuantumMs();
    if (q > 0)
        std::snprintf(buf, sizeof buf, "quantum %.1f ms", q);
    else
        std::snprintf(buf, sizeof buf, "quantum unknown");
    return buf + nodes;
}

// What the server reports while a sound plays, asked from a thread of its own: the helper
// programs take several ms and must not hold the user-interface thread.
class LatencyProbe
{
public:
    void start(const Stack &stack, const std::string &sink, const std::string &label)
    {
        finish();
        worker = std::thread([this, stack, sink, label] {
            const std::string seen = sinkLatencyNow(stack, sink);
            std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(label + " " + seen);
        });
    }
    void finish()
    {
        if (worker.joinable())
            worker.join();
    }
    std::string summary()
    {
        finish();
        std::string all;
        for (const std::string &n : notes)
            all += (all.empty() ? "" : "; ") + n;
        return all;
    }
    std::vector<std::string> notes;

private:
    std::thread worker;
    std::mutex mutex;
};

// The first pull of the current sound's buffer, seen right after the event in which it happened;
// and when the timer event that started the current sound began.
class OnsetApplication : public QApplication
{
public:
    using QApplication::QApplication;
    MainWindow *window = nullptr;
    bool armed = false;
    double pulledAt = 0;
    double timerEventBegan = -1; // innermost timer event being delivered, CLOCK_MONOTONIC s

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool timer = event->type() == QEvent::Timer;
        const double outer = timerEventBegan;
        if (timer)
            timerEventBegan = bench::now();
        const bool result = QApplication::notify(receiver, event);
        if (timer)
            timerEventBegan = outer;
        if (armed && window) {
            MainWindowAccess a(*window);
            if (a.audioBuffer() && a.audioBuffer()->pos() > 0) {
                pulledAt = bench::now();
                armed = false;
            }
        }
        return result;
    }
};

// parec on the sink's monitor; every read's end is stamped on CLOCK_MONOTONIC. With latency
// bytes > 0 it asks the server for that latency (which the sink then runs at, unless a stream
// asks for less); with 0 it asks for none.
class Recorder
{
public:
    bool start(const std::string &device, int latencyBytes)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<std::string> args = {"parec", "--device=" + device, "--format=float32le",
                                         "--rate=" + std::to_string(kRate), "--channels=1", "--raw"};
        if (latencyBytes > 0)
            args.push_back("--latency=" + std::to_string(latencyBytes));
        pid = spawnHelper(args, fds[1], fds[0]);
        close(fds[1]);
        if (pid <= 0) {
            close(fds[0]);
            std::cerr << "Is pulseaudio-utils installed?" << std::endl;
            return false;
        }
        fd = fds[0];
        reader = std::thread([this] { readLoop(); });
        return true;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    size_t samplesSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }

    // When sample s reached the recorder: the time stamp of the read that brought it.
    double arrivalOf(size_t s) const
    {
        auto it = std::upper_bound(readEnds.begin(), readEnds.end(), s);
        if (it == readEnds.end())
            return readTimes.empty() ? 0 : readTimes.back();
        return readTimes[size_t(it - readEnds.begin())];
    }

    // Index of the first sample that arrived at or after time t.
    size_t firstArrivedAt(double t) const
    {
        auto it = std::lower_bound(readTimes.begin(), readTimes.end(), t);
        if (it == readTimes.begin())
            return 0;
        return readEnds[size_t(it - readTimes.begin()) - 1];
    }

    std::vector<float> samples;

private:
    void readLoop()
    {
        std::vector<char> buf(16384);
        size_t carry = 0;
        for (;;) {
            const ssize_t got = read(fd, buf.data() + carry, buf.size() - carry);
            const double t = bench::now();
            if (got <= 0)
                return;
            const size_t bytes = carry + size_t(got);
            const size_t whole = bytes / 4;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const size_t at = samples.size();
                samples.resize(at + whole);
                std::memcpy(samples.data() + at, buf.data(), whole * 4);
                readEnds.push_back(samples.size());
                readTimes.push_back(t);
            }
            carry = bytes - whole * 4;
            std::memmove(buf.data(), buf.data() + whole * 4, carry);
        }
    }

    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    std::vector<size_t> readEnds;
    std::vector<double> readTimes;
};

// Buffer attributes for a pa_simple stream that makes the server run the sink at latencyMs, as
// the program's output does: pa_simple adjusts latency, so the sink gets (tlength - 2 minreq) / 2.
pa_buffer_attr referenceAttributes(double latencyMs)
{
    const uint32_t quarter = uint32_t(std::lround(latencyMs * kRate / 1000.0)) * 4;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = 4 * quarter;
    attr.prebuf = uint32_t(-1);
    attr.minreq = quarter;
    attr.fragsize = uint32_t(-1);
    return attr;
}

// pa_simple streams in a thread of their own, writing the tone at the moments given. Fresh: the
// stream is opened at the moment, written in one go, drained and freed. Persistent: one stream,
// opened before the first moment.
class Reference
{
public:
    Reference(bool fresh, double latencyMs) : fresh(fresh), attr(referenceAttributes(latencyMs)) {}
    ~Reference() { close(); }

    bool open(std::string &why)
    {
        if (!fresh && !connect(why))
            return false;
        worker = std::thread([this] { run(); });
        return true;
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        if (stream)
            pa_simple_free(stream);
        stream = nullptr;
    }

    // Writes the tone at moment `at` (CLOCK_MONOTONIC seconds).
    void playAt(double at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        moment = at;
        pending = true;
        finished = false;
        wake.notify_all();
    }

    struct Result
    {
        bool ok = false;
        double connected = -1;   // fresh: when pa_simple_new returned
        double writeBegan = -1;  // when the write call began
        double writeReturned = -1;
    };

    // Waits until the last tone has been written and drained.
    Result waitDone(double timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return finished; });
        return finished ? last : Result();
    }

    std::vector<float> tone;

private:
    bool connect(std::string &why)
    {
        pa_sample_spec sampleFormat;
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        sampleFormat.rate = kRate;
        sampleFormat.channels = 1;
        int error = 0;
        stream = pa_simple_new(nullptr, "onset-reference", PA_STREAM_PLAYBACK, nullptr, "reference tone",
                               &sampleFormat, nullptr, &attr, &error);
        if (!stream) {
            why = std::string("pa_simple_new: ") + pa_strerror(error);
            return false;
        }
        return true;
    }

    void run()
    {
        for (;;) {
            double at = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return pending || quit; });
                if (quit)
                    return;
                pending = false;
                at = moment;
            }
            timespec ts;
            ts.tv_sec = time_t(at);
            ts.tv_nsec = long((at - double(ts.tv_sec)) * 1e9);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            Result r;
            std::string why;
            if (fresh && !connect(why))
                std::cerr << why << std::endl;
            if (stream) {
                r.connected = bench::now();
                r.writeBegan = r.connected;
                int error = 0;
                r.ok = pa_simple_write(stream, tone.data(), tone.size() * sizeof(float), &error) == 0;
                r.writeReturned = bench::now();
                if (r.ok)
                    r.ok = pa_simple_drain(stream, &error) == 0;
                if (!r.ok)
                    std::cerr << "pa_simple: " << pa_strerror(error) << std::endl;
                if (fresh) {
                    pa_simple_free(stream);
                    stream = nullptr;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                last = r;
                finished = true;
            }
            wake.notify_all();
        }
    }

    const bool fresh;
    const pa_buffer_attr attr;
    pa_simple *stream = nullptr;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool pending = false;
    bool finished = false;
    double moment = 0;
    Result last;
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Source { Program, Fresh, Persistent };

struct Request
{
    Source source = Source::Program;
    double asked = 0;    // click, or the moment a reference was asked for
    double lead = 0;     // from asked to the moment the sound is due
    double pulled = -1;  // program: first pull; reference: start of its write call
    double began = -1;   // program: the delay timer's event began; fresh reference: open began
    double started = -1; // program: soundPlaying(1), after start() returned; fresh reference: opened
    bool ended = false;
};

struct Onset
{
    long mismatchAt = -1; // first sample of the tone that differs, when not whole
    bool found = false;
    double latency = 0;   // tone's first sample in the monitor, minus the moment it was due
    bool whole = false;
};

// Finds the tone after the request and checks it. Its onset is when the read holding its first
// heard sample arrived: the null sink renders up to one block ahead of its own clock, so a
// sample's place in the stream would date it too early. Where the stack resamples, the tone is
// compared with the sine it is (phase, level) within a tolerance instead of sample for sample.
Onset findTone(const Recorder &rec, const std::vector<float> &tone, double due, bool exact)
{
    Onset o;
    const std::vector<float> &s = rec.samples;
    const size_t a = rec.firstArrivedAt(due - 0.05);
    const size_t b = std::min(s.size(), rec.firstArrivedAt(due + 0.8));
    size_t first = b;
    for (size_t i = a; i < b; ++i)
        if (std::fabs(s[i]) > kHeard) {
            first = i;
            break;
        }
    if (first == b)
        return o;
    size_t k0 = 0;
    while (k0 < tone.size() && std::fabs(tone[k0]) <= kHeard)
        ++k0;
    if (first < k0)
        return o;
    const size_t start = first - k0;
    o.found = true;
    o.latency = rec.arrivalOf(first) - due;
    const size_t after = 400; // silent samples wanted right after the tone
    if (start + tone.size() + after > s.size())
        return o;
    auto differs = [&](long at) {
        o.whole = false;
        if (o.mismatchAt < 0)
            o.mismatchAt = at;
    };
    o.whole = true;
    if (exact) {
        for (size_t k = 0; k < tone.size() && o.whole; ++k)
            if (std::fabs(s[start + k] - tone[k]) > 1e-6f)
                differs(long(k));
        for (size_t k = 0; k < after && o.whole; ++k)
            if (s[start + tone.size() + k] != 0.0f)
                differs(long(tone.size() + k));
        return o;
    }
    // The expected tone is A sin(w k) (A = 0.5, w = 2 pi 1000 / 40000); fit a sin(w k) + b cos(w k)
    // to the middle of what arrived: a fractional delay shows as a small phase, a lost or shifted
    // piece as a mismatch larger than the resamplers' ripple.
    const double w = 2.0 * M_PI * 1000.0 / kRate;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t k = 200; k + 200 < tone.size(); ++k) {
        const double sn = std::sin(w * double(k)), cs = std::cos(w * double(k)), y = s[start + k];
        ss += sn * sn;
        sc += sn * cs;
        cc += cs * cs;
        ys += y * sn;
        yc += y * cs;
    }
    const double det = ss * cc - sc * sc;
    const double fa = (ys * cc - yc * sc) / det, fb = (yc * ss - ys * sc) / det;
    const double level = std::hypot(fa, fb), phase = std::atan2(fb, fa);
    // Within 2 % of the level and one sample of the phase; within 0.01 at every sample but the
    // resamplers' transients at the two edges (a pure tone passes them within 1e-4; one sample
    // lost or repeated is an error of 0.08).
    if (std::fabs(level - 0.5) > 0.01 || std::fabs(phase) > w) {
        differs(0);
        return o;
    }
    const size_t edge = 24;
    for (size_t k = 0; k < tone.size() && o.whole; ++k) {
        const double fit = fa * std::sin(w * double(k)) + fb * std::cos(w * double(k));
        const double tol = (k < edge || k + edge >= tone.size()) ? 0.1 : 0.01;
        if (std::fabs(s[start + k] - fit) > tol)
            differs(long(k));
    }
    for (size_t k = edge; k < after && o.whole; ++k)
        if (std::fabs(s[start + tone.size() + k]) > kHeard)
            differs(long(tone.size() + k));
    return o;
}

std::string meanSd(const bench::Stats &st)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.1f +/- %.1f ms (%.1f..%.1f)", st.mean * 1e3, st.sd * 1e3, st.min * 1e3,
                  st.max * 1e3);
    return buf;
}

std::string difference(double programMean, double referenceMean)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f ms", (programMean - referenceMean) * 1e3);
    return buf;
}

void printList(const char *what, const std::vector<double> &v)
{
    std::cerr << what << " (ms):";
    for (double x : v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.1f", x * 1e3);
        std::cerr << buf;
    }
    std::cerr << std::endl;
}

} // namespace

static int run(int argc, char *argv[])
{
    // The program's debug line for every request would bury the figures.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "default.debug=false");
    OnsetApplication app(argc, argv);
    int requests = 50;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--requests=", 11) == 0)
            requests = std::max(1, std::atoi(argv[i] + 11));

    const Stack stack = stackFromEnvironment();
    const char *sinkName = std::getenv("TONWICK_TEST_SINK");
    if (!sinkName || !*sinkName) {
        std::cerr << "TONWICK_TEST_SINK is not set: run under scripts/with-test-env." << std::endl;
        return 1;
    }
    const std::string sink = sinkName;
    const std::string path = bench::shortTarget();
    if (path.empty())
        return 1;
    const std::vector<float> tone = expectedTone();
    const double goalMean = stack.pipewire ? 0.020 : 0.0175;
    const double goalSd = 0.003;
    const double goalHold = 0.005;
    char goalText[128];
    std::snprintf(goalText, sizeof goalText, "mean <= %.1f ms, SD <= 3 ms, every tone whole", goalMean * 1e3);

    const std::string what = "Sound onset, " + stack.name;
    bench::Row row{what, "", "", "", "", goalText, "no"};
    row.which = "click to tone in the sink's monitor, minus 750 ms; " + std::to_string(requests)
                + " requests; reference: a fresh pa_simple stream per sound, opened when due, written in one go";
    bench::Row floorRow{what, "the same; reference: one pa_simple stream kept open (the floor)", "", "", "", "report",
                        "report"};
    bench::Row startRow{what, "", "", "", "-", "start() holds the user-interface thread <= 5 ms", "no"};
    startRow.which = "user-interface thread: delay timer late, then until start() has returned; first pull. "
                     "Reference: pa_simple_new, write";
    bench::Row sinkRow{what, "the sink's latency in each batch; the recorder asks for what the program's stream asks",
                       "", "-", "-", "report", "report"};

    auto fail = [&](const std::string &why) {
        std::cerr << why << std::endl;
        row.program = "failed: " + why;
        row.reference = row.ratio = "-";
        row.verdict = "no";
        bench::emitRow(row);
        return 1;
    };

    MainWindow window;
    MainWindowAccess a(window);
    if (!bench::showAndWait(window))
        return fail("the main window was not exposed");
    // Practice on the target, its file dialog answered, as the experimenter does.
    SessionDriver session(window);
    if (!session.prepare(QString::fromStdString(path)))
        return fail(session.failure.toStdString());
    if (!bench::waitChartsPainted(window))
        return fail("the target was not drawn");
    a.pushButtonGo()->click();
    SubjectWindow *subject = a.subjectWindow();
    if (!subject)
        return fail("Go opened no listener's window");
    SubjectWindowAccess s(*subject);
    spin(200);
    s.pushButtonIAmReady()->click();
    spin(200);
    QPushButton *play = s.pushButtonPlayTarget();
    if (!play || !play->isVisible() || !play->isEnabled())
        return fail("\"Play target\" is not offered after \"I am ready\"");

    bool ended = false;
    double startedAt = -1; // soundPlaying(1): the output's start() has returned
    double beganAt = -1;   // the timer event that called playOneSound began
    QObject::connect(&window, &MainWindow::soundPlaying, [&](int index) {
        if (index == -1) {
            ended = true;
        } else if (startedAt < 0) {
            startedAt = bench::now();
            beganAt = app.timerEventBegan;
        }
    });
    app.window = &window;

    LatencyProbe probe;
    // One program request; probe (optional) runs during its tone. False when it never ended.
    auto programRequest = [&](Request &r, const std::string &probeLabel) {
        r.source = Source::Program;
        r.lead = kDelay;
        ended = false;
        startedAt = beganAt = -1;
        app.pulledAt = -1;
        app.armed = true;
        r.asked = bench::now();
        play->click();
        bool probed = probeLabel.empty();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double t = bench::now() - r.asked;
            if (!probed && t > kDelay + 0.08) {
                probe.start(stack, sink, probeLabel);
                probed = true;
            }
            if (ended || t > 3.0)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        app.armed = false;
        r.pulled = app.pulledAt;
        r.started = startedAt;
        r.began = beganAt;
        r.ended = ended;
        // Until the listener's window is unlocked again.
        for (int k = 0; k < 100 && !play->isEnabled(); ++k)
            spin(5);
        probe.finish();
        return r.ended;
    };

    // The recorder must leave the sink's latency to the program. First it asks for none and the
    // program's stream is looked at while it plays; then it asks for exactly what the program
    // asked for, so that the sink runs at the program's latency between sounds as well (the null
    // sink does no rewinds: a new stream waits for the block in progress, whatever its length).
    Recorder rec;
    if (!rec.start(sink + ".monitor", 0))
        return fail("parec did not start");
    for (int i = 0; i < 300 && rec.samplesSoFar() == 0; ++i)
        spin(10);
    spin(300);
    // Looked at all the while the sound plays (a cut sound may end early), for up to three sounds.
    double programLatencyMs = -1;
    for (int attempt = 0; attempt < 3 && programLatencyMs <= 0; ++attempt) {
        ended = false;
        const double asked = bench::now();
        play->click();
        spin(int(kDelay * 1000));
        while (!ended && bench::now() - asked < kDelay + 1.0) {
            if (stack.pipewire) {
                for (const NodeLatency &n : streamNodeLatencies())
                    if (n.mediaClass == "Stream/Output/Audio" && n.ms() > 0)
                        programLatencyMs = n.ms();
            } else {
                const double ms = configuredSinkLatencyMs(sink);
                if (ms > 0 && (programLatencyMs <= 0 || ms < programLatencyMs))
                    programLatencyMs = ms;
            }
            spin(10);
        }
        for (int k = 0; k < 300 && !(ended && play->isEnabled()); ++k)
            spin(10);
    }
    rec.stop();
    if (programLatencyMs <= 0)
        return fail("the program's stream was not seen on the server");
    const int recorderBytes = int(std::lround(programLatencyMs * kRate / 1000.0)) * 4;
    std::cerr << stack.name << ": the program's stream asks for " << programLatencyMs << " ms; the recorder asks for "
              << recorderBytes << " bytes" << std::endl;

    Recorder recorder;
    if (!recorder.start(sink + ".monitor", recorderBytes))
        return fail("parec did not start");
    for (int i = 0; i < 300 && recorder.samplesSoFar() == 0; ++i)
        spin(10);
    if (recorder.samplesSoFar() == 0) {
        recorder.stop();
        return fail("parec delivered nothing from the monitor");
    }
    spin(300);
    probe.start(stack, sink, "recorder alone:");
    probe.finish();

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> jitter(0, 19);
    // The program's requests and the fresh references' in one shuffled order, so that both meet
    // the same machine; the persistent stream afterwards, since it stays open.
    std::vector<Source> order;
    for (int i = 0; i < requests; ++i) {
        order.push_back(Source::Program);
        order.push_back(Source::Fresh);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < requests; ++i)
        order.push_back(Source::Persistent);

    Reference fresh(true, programLatencyMs);
    fresh.tone = tone;
    std::string why;
    if (!fresh.open(why)) {
        recorder.stop();
        return fail(why);
    }
    std::unique_ptr<Reference> persistent;
    std::vector<Request> done;
    int programSeen = 0, freshSeen = 0, persistentSeen = 0;
    for (Source source : order) {
        spin(150 + jitter(rng));
        Request r;
        r.source = source;
        if (source == Source::Program) {
            const bool probeNow = programSeen++ == requests / 2;
            programRequest(r, probeNow ? "program:" : "");
            done.push_back(r);
            continue;
        }
        Reference *ref = &fresh;
        bool probeNow = false;
        if (source == Source::Fresh) {
            probeNow = freshSeen++ == requests / 2;
        } else {
            if (!persistent) {
                fresh.close();
                persistent.reset(new Reference(false, programLatencyMs));
                persistent->tone = tone;
                if (!persistent->open(why)) {
                    recorder.stop();
                    return fail(why);
                }
                // One tone unmeasured: the first write after opening meets a stream still settling.
                persistent->playAt(bench::now() + 0.05);
                persistent->waitDone(3.0);
                spin(300);
            }
            ref = persistent.get();
            probeNow = persistentSeen++ == requests / 2;
        }
        r.lead = kRefLead;
        r.asked = bench::now();
        ref->playAt(r.asked + kRefLead);
        if (probeNow) {
            spin(int((kRefLead + 0.08) * 1000));
            probe.start(stack, sink, source == Source::Fresh ? "fresh pa_simple:" : "persistent pa_simple:");
        }
        const Reference::Result res = ref->waitDone(3.0);
        probe.finish();
        r.pulled = res.writeBegan;
        r.began = r.asked + kRefLead;
        r.started = res.connected;
        r.ended = res.ok;
        done.push_back(r);
    }
    spin(400);
    fresh.close();
    if (persistent)
        persistent->close();
    recorder.stop();

    if (const char *dump = std::getenv("TONWICK_ONSET_DUMP")) {
        // The whole recording as raw float32le, for looking at a tone that was not whole.
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char *>(recorder.samples.data()),
                  std::streamsize(recorder.samples.size() * sizeof(float)));
    }

    struct Batch
    {
        std::vector<double> onset, pull, late, hold, opened;
        int whole = 0, missing = 0, n = 0;
    } batch[3];
    const char *names[3] = {"program", "fresh pa_simple", "persistent pa_simple"};
    for (const Request &r : done) {
        const int k = int(r.source);
        Batch &b = batch[k];
        const Onset o = findTone(recorder, tone, r.asked + r.lead, stack.exact());
        ++b.n;
        if (!o.found || !o.whole)
            std::cerr << names[k] << " request " << b.n
                      << (o.found ? ": tone differs from sample " + std::to_string(o.mismatchAt) + " on"
                                  : ": no tone found")
                      << std::endl;
        if (!r.ended || !o.found)
            ++b.missing;
        if (o.found)
            b.onset.push_back(o.latency);
        b.whole += o.whole;
        const double due = r.asked + r.lead;
        if (r.pulled > 0)
            b.pull.push_back(r.pulled - due);
        if (r.source == Source::Program && r.began > 0 && r.started > 0) {
            b.late.push_back(r.began - due);
            b.hold.push_back(r.started - r.began);
        }
        if (r.source == Source::Fresh && r.started > 0)
            b.opened.push_back(r.started - r.began);
    }
    for (int k = 0; k < 3; ++k)
        printList((std::string(names[k]) + " onsets").c_str(), batch[k].onset);
    printList("program: delay timer late", batch[0].late);
    printList("program: timer event until soundPlaying(1)", batch[0].hold);
    printList("program: first pulls", batch[0].pull);
    printList("fresh pa_simple: opened", batch[1].opened);

    auto onsetText = [&](const Batch &b) {
        std::string t = b.onset.empty() ? "no tone found" : meanSd(bench::stats(b.onset));
        return t + ", " + std::to_string(b.whole) + "/" + std::to_string(b.n) + " whole";
    };
    const bench::Stats prog = bench::stats(batch[0].onset), fr = bench::stats(batch[1].onset),
                       pe = bench::stats(batch[2].onset);
    row.program = onsetText(batch[0]);
    row.reference = onsetText(batch[1]);
    row.ratio = batch[0].onset.empty() || batch[1].onset.empty() ? "-" : difference(prog.mean, fr.mean);
    row.verdict = (batch[0].missing == 0 && batch[0].whole == requests && prog.mean <= goalMean && prog.sd <= goalSd)
                      ? "yes"
                      : "no";
    floorRow.program = row.program;
    floorRow.reference = onsetText(batch[2]);
    floorRow.ratio = batch[0].onset.empty() || batch[2].onset.empty() ? "-" : difference(prog.mean, pe.mean);

    char buf[256];
    const bench::Stats late = bench::stats(batch[0].late), hold = bench::stats(batch[0].hold),
                       pull = bench::stats(batch[0].pull);
    std::snprintf(buf, sizeof buf, "late %.1f ms; start() returned %.1f ms later (max %.1f); first pull %s",
                  late.mean * 1e3, hold.mean * 1e3, hold.max * 1e3,
                  batch[0].pull.empty() ? "not seen" : meanSd(pull).c_str());
    startRow.program = batch[0].hold.empty() ? "not seen" : buf;
    const bench::Stats opened = bench::stats(batch[1].opened), wrote = bench::stats(batch[1].pull);
    std::snprintf(buf, sizeof buf, "opened in %.1f ms (max %.1f); write began %.1f ms after due", opened.mean * 1e3,
                  opened.max * 1e3, wrote.mean * 1e3);
    startRow.reference = batch[1].opened.empty() ? "-" : buf;
    startRow.verdict = !batch[0].hold.empty() && hold.max <= goalHold ? "yes" : "no";
    sinkRow.program = probe.summary();
    std::cerr << stack.name << ": sink's latency " << sinkRow.program << std::endl;

    bench::emitRow(row);
    bench::emitRow(floorRow);
    bench::emitRow(startRow);
    bench::emitRow(sinkRow);
    return 0;
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
