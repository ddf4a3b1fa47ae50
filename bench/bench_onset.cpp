// Sound onset and gaps on the sound stack of scripts/with-test-env: "Play target" clicked in the
// listener's window of a real session, played by the program's own output path. Beside it, on
// the same server: a pa_simple stream opened per sound when its moment comes and written in one
// go, and (onset only) the floor, one pa_simple stream kept open that writes the same tone at the
// same moments. The sink's monitor is recorded with parec, each read time-stamped.
//
// --gaps: 1 s tones instead, the program's and the fresh reference's interleaved, first on the
// machine as it is, then with busy loops on twice its cores; sounds with a gap per 1000 for each,
// and where each of the program's gaps comes from: its feeds of the output against what the
// server left free in the stream. Any warning box is closed and counts its sound as failed.
#include "bench/benchsupport.h"

#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"
#include "sound/processend.h"
#include "sound/signalutils.h"

#include <QApplication>
#include <QAudioOutput>
#include <QBuffer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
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
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kRate = 40000;       // the test sink's rate and the session's
constexpr double kRefLead = 0.100; // a reference's moment after its request: no timer of its own to wait for
constexpr float kHeard = 0.01f;    // a sample louder than this belongs to a tone (its second sample is 0.078)

// The tone as the program plays it: 16-bit samples scaled by 2^-15, then single precision.
std::vector<float> expectedTone(int samples)
{
    std::vector<float> tone(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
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
    if (qEnvironmentVariable("TONWICK_SOUND_STACK") == "pipewire") {
        s.pipewire = true;
        s.clockRate = qEnvironmentVariableIntValue("TONWICK_CLOCK_RATE");
        if (s.clockRate <= 0)
            s.clockRate = kRate;
        s.name = "PipeWire " + std::to_string(s.clockRate) + " Hz";
    }
    return s;
}

// This process's environment without PULSE_LATENCY_MSEC, for every helper program: the variable
// is meant for the program under test and would set the recorder's latency too.
QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("PULSE_LATENCY_MSEC");
    return environment;
}

// Runs a helper to its end (at most timeoutMs) and returns what it wrote on stdout. Safe on any
// thread: it needs no event loop.
QByteArray helperOutput(const QString &program, const QStringList &arguments, int timeoutMs = 5000)
{
    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment());
    helper.start(program, arguments);
    if (!helper.waitForFinished(timeoutMs)) {
        helper.kill();
        helper.waitForFinished(1000);
    }
    return helper.readAllStandardOutput();
}

// The sink's configured latency in ms from pactl's JSON, or a negative value. PipeWire's server
// reports 0 there; its graph runs at the shortest latency any node asks for.
double configuredSinkLatencyMs(const std::string &sink)
{
    const QJsonArray sinks = QJsonDocument::fromJson(helperOutput("pactl", {"-f", "json", "list", "sinks"})).array();
    for (const QJsonValue &s : sinks) {
        const QJsonObject object = s.toObject();
        if (object["name"].toString().toStdString() == sink)
            return object["latency"].toObject()["configured"].toDouble(-1000) / 1000.0;
    }
    return -1;
}

// PipeWire: every stream node's node.latency (samples/rate), from pw-dump.
struct NodeLatency
{
    std::string name;
    std::string mediaClass;
    int samples = 0;
    int rate = 0;
    double ms() const { return rate > 0 ? 1000.0 * samples / rate : -1; }
};

std::vector<NodeLatency> streamNodeLatencies()
{
    std::vector<NodeLatency> nodes;
    const QJsonArray objects = QJsonDocument::fromJson(helperOutput("pw-dump", {})).array();
    for (const QJsonValue &o : objects) {
        const QJsonObject object = o.toObject();
        if (object["type"].toString() != "PipeWire:Interface:Node")
            continue;
        const QJsonObject props = object["info"].toObject()["props"].toObject();
        NodeLatency n;
        n.mediaClass = props["media.class"].toString().toStdString();
        n.name = props["node.name"].toString().toStdString();
        const QStringList latency = props["node.latency"].toString().split('/');
        if (n.mediaClass.rfind("Stream/", 0) != 0 || latency.size() != 2)
            continue;
        n.samples = latency[0].toInt();
        n.rate = latency[1].toInt();
        nodes.push_back(n);
    }
    return nodes;
}

// PipeWire: the graph's cycle (its quantum) in ms, the median over about 0.3 s of pw-profiler.
double graphQuantumMs()
{
    QTemporaryDir dir; // pw-profiler leaves plot scripts in its working folder
    if (!dir.isValid())
        return -1;
    QProcess profiler;
    profiler.setProcessEnvironment(helperEnvironment());
    profiler.setWorkingDirectory(dir.path());
    profiler.start("pw-profiler", {"-o", dir.filePath("profiler.log")});
    if (!profiler.waitForStarted(2000))
        return -1;
    profiler.waitForFinished(300);
    ::kill(pid_t(profiler.processId()), SIGINT); // it ends on SIGINT, writing its log
    profiler.waitForFinished(2000);
    std::vector<double> periods;
    std::ifstream in(dir.filePath("profiler.log").toStdString());
    long long v[4] = {0, 0, 0, 0};
    std::string line;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "%lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3]) == 4)
            periods.push_back(double(v[3]) / 1000.0);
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

private:
    std::vector<std::string> notes;
    std::thread worker;
    std::mutex mutex;
};

// One feed of the program's output: when its buffer had moved, and what the server left free in
// the stream right after (QAudioOutput::bytesFree, the server's last request).
struct Feed
{
    double at;
    qint64 position;
    int freeBytes;
};

// The first pull of the current sound's buffer and every feed after it, seen right after the
// event in which they happened; and when the timer event that started the current sound began.
class OnsetApplication : public QApplication
{
public:
    using QApplication::QApplication;
    MainWindow *window = nullptr;
    bool armed = false;
    double pulledAt = 0;
    double timerEventBegan = -1; // innermost timer event being delivered, CLOCK_MONOTONIC s
    std::vector<Feed> feeds;     // the current sound's, while armed
    int bufferBytes = 0;         // the current output's buffer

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
            const QBuffer *buffer = a.audioBuffer();
            const QAudioOutput *output = a.audioOutput();
            if (buffer && output && buffer->pos() > 0 && (feeds.empty() || feeds.back().position != buffer->pos())) {
                if (feeds.empty())
                    pulledAt = bench::now();
                feeds.push_back({bench::now(), buffer->pos(), output->bytesFree()});
                bufferBytes = output->bufferSize();
            }
        }
        return result;
    }
};

// parec on the sink's monitor in a thread of its own; every read's end is stamped on
// CLOCK_MONOTONIC. With latency bytes > 0 it asks the server for that latency (which the sink
// then runs at, unless a stream asks for less); with 0 it asks for none.
class Recorder
{
public:
    ~Recorder() { stop(); }

    bool start(const std::string &device, int latencyBytes)
    {
        QStringList args = {"--device=" + QString::fromStdString(device), "--format=float32le",
                            "--rate=" + QString::number(kRate), "--channels=1", "--raw"};
        if (latencyBytes > 0)
            args << "--latency=" + QString::number(latencyBytes);
        std::promise<bool> started;
        std::future<bool> ok = started.get_future();
        quit = false;
        reader = std::thread([this, args, &started] { readLoop(args, started); });
        if (!ok.get()) {
            reader.join();
            std::cerr << "parec did not start: is pulseaudio-utils installed?" << std::endl;
            return false;
        }
        return true;
    }

    void stop()
    {
        quit = true;
        if (reader.joinable())
            reader.join();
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

    // Read only once stopped.
    std::vector<float> samples;

private:
    void readLoop(const QStringList &args, std::promise<bool> &started)
    {
        QProcess parec; // lives in this thread; its blocking waits need no event loop
        parec.setProcessEnvironment(helperEnvironment());
        parec.setProcessChannelMode(QProcess::SeparateChannels);
        parec.setStandardErrorFile(QProcess::nullDevice());
        parec.start("parec", args);
        const bool running = parec.waitForStarted(3000);
        started.set_value(running);
        if (!running)
            return;
        QByteArray carry;
        while (!quit && parec.state() == QProcess::Running) {
            if (!parec.waitForReadyRead(50))
                continue;
            const double t = bench::now();
            carry += parec.readAllStandardOutput();
            const int whole = carry.size() / 4;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const size_t at = samples.size();
                samples.resize(at + size_t(whole));
                std::memcpy(samples.data() + at, carry.constData(), size_t(whole) * 4);
                readEnds.push_back(samples.size());
                readTimes.push_back(t);
            }
            carry.remove(0, whole * 4);
        }
        parec.terminate();
        if (!parec.waitForFinished(2000))
            parec.kill();
        parec.waitForFinished(2000);
    }

    std::atomic<bool> quit{false};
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

struct Onset
{
    long mismatchAt = -1; // first sample of the tone that differs, when not whole
    long start = -1;      // where the tone's first sample sits in the recording
    long silentRun = 0;   // silent samples from mismatchAt on: a gap's length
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
    const size_t b = std::min(s.size(), rec.firstArrivedAt(due + double(tone.size()) / kRate + 0.8));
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
    o.start = long(start);
    o.found = true;
    o.latency = rec.arrivalOf(first) - due;
    const size_t after = 400; // silent samples wanted right after the tone
    if (start + tone.size() + after > s.size())
        return o;
    auto differs = [&](long at) {
        o.whole = false;
        if (o.mismatchAt < 0) {
            o.mismatchAt = at;
            for (size_t k = start + size_t(at); k < s.size() && std::fabs(s[k]) <= kHeard; ++k)
                ++o.silentRun;
        }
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
    const double w = twoPi * 1000.0 / kRate;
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

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Source { Program, Fresh, Persistent };
const char *const sourceNames[3] = {"program", "fresh pa_simple", "persistent pa_simple"};

struct Request
{
    Source source = Source::Program;
    double asked = 0;    // click, or the moment a reference was asked for
    double lead = 0;     // from asked to the moment the sound is due
    double pulled = -1;  // program: first pull; reference: start of its write call
    double began = -1;   // program: the delay timer's event began; fresh reference: open began
    double started = -1; // program: soundPlaying(1), after start() returned; fresh reference: opened
    bool ended = false;
    bool boxed = false;         // program: a warning box came, and was closed
    std::vector<Feed> feeds;    // program: every feed of its output
    int bufferBytes = 0;        // program: its output's buffer
};

// Closes any message box at once and counts it: a benchmark must never wait on one.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ++closed;
                std::cerr << "closed a box \"" << box->windowTitle().toStdString() << "\": " << box->text().toStdString()
                          << std::endl;
                box->close();
            }
        });
        timer.start(20);
    }
    int closed = 0;

private:
    QTimer timer;
};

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

struct Options
{
    int requests = 0; // per design (per design and condition with gaps); 0: 50, or 30 with gaps
    bool gaps = false;
};

Options parseOptions(int argc, char *argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--requests=", 11) == 0)
            o.requests = std::max(1, std::atoi(argv[i] + 11));
        else if (std::strcmp(argv[i], "--gaps") == 0)
            o.gaps = true;
    }
    if (o.requests == 0)
        o.requests = o.gaps ? 30 : 50;
    return o;
}

// One run: a real session on one stack, the recorder, and the requests of each design.
class OnsetBench
{
public:
    OnsetBench(OnsetApplication &app, const Options &options)
        : app(app), options(options), stack(stackFromEnvironment()), sink(qEnvironmentVariable("TONWICK_TEST_SINK").toStdString()),
          tone(expectedTone(options.gaps ? kRate : kRate / 4)),
          // The target is played after its own length and the silent interval.
          delay(double(tone.size()) / kRate + (options.gaps ? 0.0 : 0.5))
    {
    }

    // Practice on the target, Go and "I am ready", as the experimenter and the listener do.
    bool openSession(std::string *why)
    {
        const std::string path = options.gaps ? bench::writeWav("gaps_40k_mono16_1s.wav", kRate, 1, 16, kRate, bench::toneSample)
                                              : bench::shortTarget();
        if (path.empty()) {
            *why = "the target could not be written";
            return false;
        }
        if (!bench::showAndWait(window)) {
            *why = "the main window was not exposed";
            return false;
        }
        if (options.gaps)
            session.setUp("0.00", true); // the gaps' sounds follow each other with no wait
        if (!session.prepare(QString::fromStdString(path))) {
            *why = session.failure.toStdString();
            return false;
        }
        if (!bench::waitChartsPainted(window)) {
            *why = "the target was not drawn";
            return false;
        }
        MainWindowAccess a(window);
        a.pushButtonGo()->click();
        SubjectWindow *subject = a.subjectWindow();
        if (!subject) {
            *why = "Go opened no listener's window";
            return false;
        }
        SubjectWindowAccess s(*subject);
        spin(200);
        s.pushButtonIAmReady()->click();
        spin(200);
        play = s.pushButtonPlayTarget();
        if (!play || !play->isVisible() || !play->isEnabled()) {
            *why = "\"Play target\" is not offered after \"I am ready\"";
            return false;
        }
        QObject::connect(&window, &MainWindow::soundPlaying, [this](int index) {
            if (index == -1) {
                ended = true;
            } else if (startedAt < 0) {
                startedAt = bench::now();
                beganAt = this->app.timerEventBegan;
            }
        });
        app.window = &window;
        return true;
    }

    // The recorder must leave the sink's latency to the program. First it asks for none and the
    // program's stream is looked at while it plays; then it asks for exactly what the program
    // asked for, so that the sink runs at the program's latency between sounds as well (the null
    // sink does no rewinds: a new stream waits for the block in progress, whatever its length).
    bool findProgramLatency(std::string *why)
    {
        Recorder rec;
        if (!rec.start(sink + ".monitor", 0)) {
            *why = "parec did not start";
            return false;
        }
        for (int i = 0; i < 300 && rec.samplesSoFar() == 0; ++i)
            spin(10);
        spin(300);
        // Looked at all the while the sound plays (a cut sound may end early), for up to three sounds.
        for (int attempt = 0; attempt < 3 && programLatencyMs <= 0; ++attempt) {
            ended = false;
            const double asked = bench::now();
            play->click();
            spin(int(delay * 1000));
            while (!ended && bench::now() - asked < delay + 1.0) {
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
            waitUnlocked(3000);
        }
        rec.stop();
        if (programLatencyMs <= 0) {
            *why = "the program's stream was not seen on the server";
            return false;
        }
        return true;
    }

    bool startRecorder(std::string *why)
    {
        const int recorderBytes = int(std::lround(programLatencyMs * kRate / 1000.0)) * 4;
        std::cerr << stack.name << ": the program's stream asks for " << programLatencyMs
                  << " ms; the recorder asks for " << recorderBytes << " bytes" << std::endl;
        if (!recorder.start(sink + ".monitor", recorderBytes)) {
            *why = "parec did not start";
            return false;
        }
        for (int i = 0; i < 300 && recorder.samplesSoFar() == 0; ++i)
            spin(10);
        if (recorder.samplesSoFar() == 0) {
            recorder.stop();
            *why = "parec delivered nothing from the monitor";
            return false;
        }
        spin(300);
        probe.start(stack, sink, "recorder alone:");
        probe.finish();
        return true;
    }

    // Plays every request of `order` in turn, each 150 ms + 0..19 ms after the last has ended.
    bool playAll(const std::vector<Source> &order, std::vector<Request> *done, std::string *why)
    {
        Reference fresh(true, programLatencyMs);
        fresh.tone = tone;
        if (!fresh.open(*why))
            return false;
        std::unique_ptr<Reference> persistent;
        int seen[3] = {0, 0, 0};
        for (Source source : order) {
            spin(150 + jitter(rng));
            Request r;
            r.source = source;
            const bool probeNow = seen[int(source)]++ == options.requests / 2;
            if (source == Source::Program) {
                programRequest(r, probeNow ? "program:" : "");
                done->push_back(r);
                continue;
            }
            Reference *ref = &fresh;
            if (source == Source::Persistent) {
                if (!persistent) {
                    fresh.close();
                    persistent.reset(new Reference(false, programLatencyMs));
                    persistent->tone = tone;
                    if (!persistent->open(*why))
                        return false;
                    // One tone unmeasured: the first write after opening meets a stream still settling.
                    persistent->playAt(bench::now() + 0.05);
                    persistent->waitDone(3.0);
                    spin(300);
                }
                ref = persistent.get();
            }
            r.lead = kRefLead;
            r.asked = bench::now();
            ref->playAt(r.asked + kRefLead);
            if (probeNow) {
                spin(int((kRefLead + 0.08) * 1000));
                probe.start(stack, sink, source == Source::Fresh ? "fresh pa_simple:" : "persistent pa_simple:");
            }
            const Reference::Result res = ref->waitDone(3.0 + double(tone.size()) / kRate);
            probe.finish();
            r.pulled = res.writeBegan;
            r.began = r.asked + kRefLead;
            r.started = res.connected;
            r.ended = res.ok;
            done->push_back(r);
        }
        spin(400);
        return true;
    }

    void stopRecorder()
    {
        recorder.stop();
        if (const char *dump = std::getenv("TONWICK_ONSET_DUMP")) {
            // The whole recording as raw float32le, for looking at a tone that was not whole.
            std::ofstream out(dump, std::ios::binary);
            out.write(reinterpret_cast<const char *>(recorder.samples.data()),
                      std::streamsize(recorder.samples.size() * sizeof(float)));
        }
    }

    // Onset: the program and the fresh reference shuffled, then the kept-open floor.
    int onsetRows()
    {
        std::vector<Source> order;
        for (int i = 0; i < options.requests; ++i) {
            order.push_back(Source::Program);
            order.push_back(Source::Fresh);
        }
        std::shuffle(order.begin(), order.end(), rng);
        for (int i = 0; i < options.requests; ++i)
            order.push_back(Source::Persistent);
        std::vector<Request> done;
        std::string why;
        const bool played = playAll(order, &done, &why);
        stopRecorder();
        if (!played)
            return fail(why);
        emitOnsetRows(done);
        return 0;
    }

    // Gaps: the program and the fresh reference shuffled, at rest, then under load.
    int gapRows()
    {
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
            std::vector<Source> order;
            for (int i = 0; i < options.requests; ++i) {
                order.push_back(Source::Program);
                order.push_back(Source::Fresh);
            }
            std::shuffle(order.begin(), order.end(), rng);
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
    // One program request; probe (optional) runs during its tone. False when it never ended.
    bool programRequest(Request &r, const std::string &probeLabel)
    {
        r.source = Source::Program;
        r.lead = delay;
        ended = false;
        startedAt = beganAt = -1;
        app.pulledAt = -1;
        app.feeds.clear();
        app.armed = true;
        const int boxes = closer.closed;
        r.asked = bench::now();
        play->click();
        bool probed = probeLabel.empty();
        const double toneSeconds = double(tone.size()) / kRate;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double t = bench::now() - r.asked;
            if (!probed && t > delay + 0.08) {
                probe.start(stack, sink, probeLabel);
                probed = true;
            }
            if (ended || t > delay + toneSeconds + 3.0)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        app.armed = false;
        r.pulled = app.pulledAt;
        r.started = startedAt;
        r.began = beganAt;
        r.feeds = app.feeds;
        r.bufferBytes = app.bufferBytes;
        waitUnlocked(1000);
        r.boxed = closer.closed != boxes;
        r.ended = ended && !r.boxed;
        probe.finish();
        return r.ended;
    }

    // Until the listener's window is unlocked again.
    void waitUnlocked(int timeoutMs)
    {
        for (int k = 0; k < timeoutMs / 5 && !(ended && play->isEnabled()); ++k)
            spin(5);
    }

    int fail(const std::string &why)
    {
        std::cerr << why << std::endl;
        bench::Row row{what(), "", "failed: " + why, "-", "-", "", "no"};
        bench::emitRow(row);
        return 1;
    }

    std::string what() const { return (options.gaps ? "Sound gaps, " : "Sound onset, ") + stack.name; }

    struct Batch
    {
        std::vector<double> onset, pull, late, hold, opened;
        int whole = 0, missing = 0, boxed = 0, n = 0;
        std::vector<std::string> gaps; // where each damaged tone went wrong
    };

    // Each request's tone found in the recording and checked, per design.
    void measure(const std::vector<Request> &done, Batch batch[3])
    {
        for (const Request &r : done) {
            const int k = int(r.source);
            Batch &b = batch[k];
            const Onset o = findTone(recorder, tone, r.asked + r.lead, stack.exact());
            ++b.n;
            if (!r.ended || !o.found)
                ++b.missing;
            b.boxed += r.boxed;
            if (o.found)
                b.onset.push_back(o.latency);
            b.whole += o.whole && r.ended;
            if (!o.found || !o.whole || r.boxed)
                b.gaps.push_back(whereItWentWrong(r, o));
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
            for (const std::string &g : batch[k].gaps)
                std::cerr << sourceNames[k] << ": " << g << std::endl;
    }

    // A damaged tone: where, how long, and for the program what its feeds and the server's
    // requests were in the 200 ms before the gap reached the monitor. A gap while the program's
    // stream held data at every feed is the server's: it had the samples and did not play them.
    std::string whereItWentWrong(const Request &r, const Onset &o) const
    {
        char buf[256];
        if (r.boxed)
            return "warning box";
        if (!o.found)
            return "no tone found";
        const size_t at = size_t(o.start + o.mismatchAt);
        const double heardAt = recorder.arrivalOf(at);
        std::snprintf(buf, sizeof buf, "differs from sample %ld on (%.1f ms in), %.1f ms silent", o.mismatchAt,
                      1000.0 * double(o.mismatchAt) / kRate, 1000.0 * double(o.silentRun) / kRate);
        std::string text = buf;
        if (r.source != Source::Program || r.feeds.empty() || r.bufferBytes <= 0)
            return text;
        double longest = 0, last = heardAt - 0.2;
        int leastQueued = r.bufferBytes;
        for (const Feed &f : r.feeds) {
            if (f.at < heardAt - 0.2 || f.at > heardAt)
                continue;
            longest = std::max(longest, f.at - last);
            last = f.at;
            leastQueued = std::min(leastQueued, r.bufferBytes - f.freeBytes);
        }
        longest = std::max(longest, heardAt - last);
        const double bufferMs = 1000.0 * r.bufferBytes / (4.0 * kRate);
        const bool starved = longest * 1000.0 > bufferMs;
        std::snprintf(buf, sizeof buf, "; in the 200 ms before: feeds at most %.1f ms apart, stream held at least %.1f ms of %.0f: %s",
                      longest * 1000.0, 1000.0 * leastQueued / (4.0 * kRate), bufferMs,
                      starved ? "the program's (fed too late)" : "the server's (the stream held samples)");
        return text + buf;
    }

    void emitOnsetRows(const std::vector<Request> &done)
    {
        Batch batch[3];
        measure(done, batch);
        const double goalMean = stack.pipewire ? 0.020 : 0.0175;
        const double goalSd = 0.003;
        const double goalHold = 0.005;
        char goalText[128];
        std::snprintf(goalText, sizeof goalText, "mean <= %.1f ms, SD <= 3 ms, every tone whole", goalMean * 1e3);
        bench::Row row{what(), "", "", "", "", goalText, "no"};
        row.which = "click to tone in the sink's monitor, minus 750 ms; " + std::to_string(options.requests)
                    + " requests; reference: a fresh pa_simple stream per sound, opened when due, written in one go";
        bench::Row floorRow{what(), "the same; reference: one pa_simple stream kept open (the floor)", "", "", "",
                            "report", "report"};
        bench::Row startRow{what(), "", "", "", "-", "start() holds the user-interface thread <= 5 ms", "no"};
        startRow.which = "user-interface thread: delay timer late, then until start() has returned; first pull. "
                         "Reference: pa_simple_new, write";
        bench::Row sinkRow{what(), "the sink's latency in each batch; the recorder asks for what the program's stream asks",
                           "", "-", "-", "report", "report"};
        for (int k = 0; k < 3; ++k)
            printList((std::string(sourceNames[k]) + " onsets").c_str(), batch[k].onset);
        printList("program: delay timer late", batch[0].late);
        printList("program: timer event until soundPlaying(1)", batch[0].hold);
        printList("program: first pulls", batch[0].pull);
        printList("fresh pa_simple: opened", batch[1].opened);

        auto onsetText = [&](const Batch &b) {
            std::string t = b.onset.empty() ? "no tone found" : meanSd(bench::stats(b.onset));
            t += ", " + std::to_string(b.whole) + "/" + std::to_string(b.n) + " whole";
            if (b.boxed)
                t += ", " + std::to_string(b.boxed) + " warning boxes";
            return t;
        };
        const bench::Stats prog = bench::stats(batch[0].onset), fr = bench::stats(batch[1].onset),
                           pe = bench::stats(batch[2].onset);
        row.program = onsetText(batch[0]);
        row.reference = onsetText(batch[1]);
        row.ratio = batch[0].onset.empty() || batch[1].onset.empty() ? "-" : difference(prog.mean, fr.mean);
        row.verdict = (batch[0].missing == 0 && batch[0].whole == options.requests && prog.mean <= goalMean
                       && prog.sd <= goalSd)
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
        const double p = batch[0].n ? double(batch[0].n - batch[0].whole) / batch[0].n : 1;
        const double f = batch[1].n ? double(batch[1].n - batch[1].whole) / batch[1].n : 1;
        row.verdict = p <= f ? "yes" : "no";
        bench::emitRow(row);
    }

    OnsetApplication &app;
    const Options options;
    const Stack stack;
    const std::string sink;
    const std::vector<float> tone;
    const double delay; // click to the moment the target is due, s
    MainWindow window;
    SessionDriver session{window};
    BoxCloser closer;
    QPushButton *play = nullptr;
    bool ended = false;
    double startedAt = -1; // soundPlaying(1): the output's start() has returned
    double beganAt = -1;   // the timer event that called playOneSound began
    double programLatencyMs = -1;
    Recorder recorder;
    LatencyProbe probe;
    std::mt19937 rng{12345};
    std::uniform_int_distribution<int> jitter{0, 19};
};

} // namespace

static int run(int argc, char *argv[])
{
    // The program's debug line for every request would bury the figures.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "default.debug=false");
    OnsetApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("TONWICK_TEST_SINK")) {
        std::cerr << "TONWICK_TEST_SINK is not set: run under scripts/with-test-env." << std::endl;
        return 1;
    }
    OnsetBench bench(app, options);
    std::string why;
    if (!bench.openSession(&why) || !bench.findProgramLatency(&why) || !bench.startRecorder(&why)) {
        std::cerr << why << std::endl;
        bench::emitRow({options.gaps ? "Sound gaps" : "Sound onset", "", "failed: " + why, "-", "-", "", "no"});
        return 1;
    }
    return options.gaps ? bench.gapRows() : bench.onsetRows();
}

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(run(argc, argv));
}
