// Sound onset: "Play target" clicked in the listener's window of a real session, played by the
// program's own output path, beside a pa_simple stream opened once that writes the same tone at
// the same moments. The sink's monitor is recorded with parec, each read time-stamped.
#include "benchsupport.h"

#include "support/mainwindowaccess.h"
#include "support/subjectwindowaccess.h"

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
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kRate = 40000;       // the test sink's rate and the session's
constexpr double kDelay = 0.750;   // 0.25 s target plus the 0.5 s silent interval
constexpr int kToneSamples = 10000; // 0.25 s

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

// The first pull of the current sound's buffer, seen right after the event in which it happened.
class OnsetApplication : public QApplication
{
public:
    using QApplication::QApplication;
    MainWindow *window = nullptr;
    bool armed = false;
    double pulledAt = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool result = QApplication::notify(receiver, event);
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

// parec on the sink's monitor; every read's end is stamped on CLOCK_MONOTONIC.
class Recorder
{
public:
    bool start(const std::string &device)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const std::string deviceArg = "--device=" + device;
        const std::string rateArg = "--rate=" + std::to_string(kRate);
        std::vector<std::string> args = {"parec", deviceArg, "--latency-msec=10", "--format=float32le",
                                         rateArg, "--channels=1", "--raw"};
        std::vector<char *> argv;
        for (std::string &s : args)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            std::cerr << "Cannot start parec: " << std::strerror(rc) << "; is pulseaudio-utils installed?"
                      << std::endl;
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

// pa_simple opened once with a 10 ms buffer; writes the tone at the moments it is given.
class Reference
{
public:
    bool open(std::string &why)
    {
        pa_sample_spec sampleFormat;
        sampleFormat.format = PA_SAMPLE_FLOAT32LE;
        sampleFormat.rate = kRate;
        sampleFormat.channels = 1;
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(kRate / 100 * 4);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        stream = pa_simple_new(nullptr, "tonwick-bench", PA_STREAM_PLAYBACK, nullptr, "reference tone", &sampleFormat,
                               nullptr, &attr, &error);
        if (!stream) {
            why = std::string("pa_simple_new: ") + pa_strerror(error);
            return false;
        }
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

    // Waits for the last write; returns the time its write call began, or a negative value.
    double waitDone(double timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::duration<double>(timeout), [this] { return finished; });
        return finished && ok ? writeStarted : -1;
    }

    std::vector<float> tone;

private:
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
            const double started = bench::now();
            int error = 0;
            const bool wrote = pa_simple_write(stream, tone.data(), tone.size() * sizeof(float), &error) == 0;
            if (!wrote)
                std::cerr << "pa_simple_write: " << pa_strerror(error) << std::endl;
            {
                std::lock_guard<std::mutex> lock(mutex);
                writeStarted = started;
                ok = wrote;
                finished = true;
            }
            wake.notify_all();
        }
    }

    pa_simple *stream = nullptr;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool pending = false;
    bool finished = false;
    bool ok = false;
    double moment = 0;
    double writeStarted = 0;
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Request
{
    bool program;
    double asked = 0;   // click, or the moment the reference was given, minus nothing
    double pulled = -1; // first pull (program) or start of the write call (reference)
    double started = -1; // program: when the output's start() had returned
    bool ended = false;
};

struct Onset
{
    long mismatchAt = -1; // first sample of the tone that differs, when not whole
    bool found = false;
    double latency = 0; // tone's first sample in the monitor, minus click and delay
    bool whole = false;
};

// Finds the tone after the request's moment and checks it sample for sample. Its onset is when
// the read holding its first non-zero sample arrived: the null sink renders up to one block
// ahead of its own clock, so a sample's place in the stream would date it too early.
Onset findTone(const Recorder &rec, const std::vector<float> &tone, double asked)
{
    Onset o;
    const std::vector<float> &s = rec.samples;
    // From what arrived after the request until well after the tone should have ended.
    const size_t a = rec.firstArrivedAt(asked);
    const size_t b = std::min(s.size(), rec.firstArrivedAt(asked + kDelay + 0.8));
    size_t first = b;
    for (size_t i = a; i < b; ++i)
        if (std::fabs(s[i]) > 1e-6f) {
            first = i;
            break;
        }
    if (first == b)
        return o;
    // The tone starts with a zero sample: its first non-zero sample is its second.
    size_t k0 = 0;
    while (k0 < tone.size() && tone[k0] == 0.0f)
        ++k0;
    if (first < k0)
        return o;
    const size_t start = first - k0;
    o.found = true;
    o.latency = rec.arrivalOf(first) - asked - kDelay;
    if (start + tone.size() > s.size())
        return o;
    o.whole = true;
    for (size_t k = 0; k < tone.size(); ++k)
        if (std::fabs(s[start + k] - tone[k]) > 1e-6f) {
            o.whole = false;
            o.mismatchAt = long(k);
            break;
        }
    // And nothing of it repeated or left over right after.
    if (o.whole && start + tone.size() + 400 <= s.size())
        for (size_t k = 0; k < 400; ++k)
            if (s[start + tone.size() + k] != 0.0f && o.whole) {
                o.whole = false;
                o.mismatchAt = long(tone.size() + k);
            }
    return o;
}

std::string meanSd(const bench::Stats &st)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.1f +/- %.1f ms (%.1f..%.1f)", st.mean * 1e3, st.sd * 1e3, st.min * 1e3,
                  st.max * 1e3);
    return buf;
}

} // namespace

int main(int argc, char *argv[])
{
    // The program's debug line for every request would bury the figures.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "default.debug=false");
    OnsetApplication app(argc, argv);
    int requests = 50;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--requests=", 11) == 0)
            requests = std::max(1, std::atoi(argv[i] + 11));

    const char *sink = std::getenv("TONWICK_TEST_SINK");
    if (!sink || !*sink) {
        std::cerr << "TONWICK_TEST_SINK is not set: run under scripts/with-test-env." << std::endl;
        return 1;
    }
    const std::string path = bench::shortTarget();
    if (path.empty())
        return 1;
    const std::vector<float> tone = expectedTone();

    bench::Row row;
    row.what = "Sound onset";
    row.which = "click to tone in monitor, minus 750 ms; " + std::to_string(requests) + " requests";
    row.goal = "mean <= 17 ms, SD <= 3 ms, every tone whole";
    bench::Row pullRow;
    pullRow.what = "Sound onset";
    pullRow.which = "click to first sample pulled (reference: write call), minus 750 ms";
    pullRow.goal = "report";

    auto fail = [&](const std::string &why) {
        std::cerr << why << std::endl;
        row.program = "failed: " + why;
        row.reference = pullRow.reference = "-";
        row.ratio = pullRow.ratio = "-";
        row.verdict = "no";
        bench::emitRow(row);
        return 1;
    };

    MainWindow window;
    MainWindowAccess a(window);
    if (!bench::showAndWait(window))
        return fail("the main window was not exposed");
    if (!bench::prepareTarget(window, QString::fromStdString(path)) || !bench::waitChartsPainted(window))
        return fail("the target was not loaded and drawn");
    a.on_pushButtonGo_clicked();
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
    QObject::connect(&window, &MainWindow::soundPlaying, [&](int index) {
        if (index == -1)
            ended = true;
        else if (startedAt < 0)
            startedAt = bench::now();
    });
    app.window = &window;

    Recorder rec;
    if (!rec.start(std::string(sink) + ".monitor"))
        return fail("parec did not start");
    for (int i = 0; i < 300 && rec.samplesSoFar() == 0; ++i)
        spin(10);
    if (rec.samplesSoFar() == 0) {
        rec.stop();
        return fail("parec delivered nothing from the monitor");
    }
    spin(300);

    // The program's requests first, alone on the server as in use (an open low-latency stream
    // would lower the sink's latency for it too), then the reference's at the same moments.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> jitter(0, 19);
    std::vector<int> gaps;
    for (int i = 0; i < requests; ++i)
        gaps.push_back(150 + jitter(rng));
    std::vector<Request> done;
    for (int i = 0; i < requests; ++i) {
        spin(gaps[size_t(i)]);
        Request r;
        r.program = true;
        ended = false;
        startedAt = -1;
        app.pulledAt = -1;
        app.armed = true;
        r.asked = bench::now();
        play->click();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ended || bench::now() - r.asked > 3.0)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        app.armed = false;
        r.pulled = app.pulledAt;
        r.started = startedAt;
        r.ended = ended;
        // Until the listener's window is unlocked again.
        for (int k = 0; k < 100 && !play->isEnabled(); ++k)
            spin(5);
        done.push_back(r);
    }

    Reference ref;
    ref.tone = tone;
    std::string why;
    if (!ref.open(why)) {
        rec.stop();
        return fail(why);
    }
    // One tone unmeasured: the first write after opening meets a stream still settling.
    ref.playAt(bench::now() + 0.05);
    spin(400);
    ref.waitDone(3.0);
    spin(300);
    for (int i = 0; i < requests; ++i) {
        spin(gaps[size_t(i)]);
        Request r;
        r.program = false;
        r.asked = bench::now();
        ref.playAt(r.asked + kDelay);
        spin(int(kDelay * 1000) + 250);
        r.pulled = ref.waitDone(3.0);
        r.ended = r.pulled > 0;
        done.push_back(r);
    }
    spin(400);
    ref.close();
    rec.stop();

    std::vector<double> progOnset, refOnset, progPull, refPull, progStart;
    int progWhole = 0, refWhole = 0, progMissing = 0;
    for (size_t i = 0; i < done.size(); ++i) {
        const Request &r = done[i];
        const Onset o = findTone(rec, tone, r.asked);
        if (!o.found || !o.whole)
            std::cerr << (r.program ? "program" : "reference") << " request " << (i % size_t(requests)) + 1
                      << (o.found ? ": tone differs from sample " + std::to_string(o.mismatchAt) + " on"
                                  : ": no tone found")
                      << std::endl;
        if (r.program) {
            if (!r.ended || !o.found)
                ++progMissing;
            if (o.found)
                progOnset.push_back(o.latency);
            progWhole += o.whole;
            if (r.pulled > 0)
                progPull.push_back(r.pulled - r.asked - kDelay);
            if (r.started > 0)
                progStart.push_back(r.started - r.asked - kDelay);
        } else {
            if (o.found)
                refOnset.push_back(o.latency);
            refWhole += o.whole;
            if (r.pulled > 0)
                refPull.push_back(r.pulled - r.asked - kDelay);
        }
    }
    std::cerr << "program onsets (ms):";
    for (double v : progOnset)
        std::cerr << " " << v * 1e3;
    std::cerr << "\nreference onsets (ms):";
    for (double v : refOnset)
        std::cerr << " " << v * 1e3;
    std::cerr << "\nprogram output started (ms):";
    for (double v : progStart)
        std::cerr << " " << v * 1e3;
    std::cerr << "\nprogram first pulls (ms):";
    for (double v : progPull)
        std::cerr << " " << v * 1e3;
    std::cerr << std::endl;

    const bench::Stats po = bench::stats(progOnset), ro = bench::stats(refOnset);
    const bench::Stats pp = bench::stats(progPull), rp = bench::stats(refPull);
    row.program = progOnset.empty() ? "no tone found" : meanSd(po);
    row.program += ", " + std::to_string(progWhole) + "/" + std::to_string(requests) + " whole";
    row.reference = refOnset.empty() ? "no tone found" : meanSd(ro);
    row.reference += ", " + std::to_string(refWhole) + "/" + std::to_string(requests) + " whole";
    row.ratio = (progOnset.empty() || refOnset.empty() || ro.mean <= 0) ? "-" : bench::formatRatio(po.mean / ro.mean);
    row.verdict = (progMissing == 0 && progWhole == requests && po.mean <= 0.017 && po.sd <= 0.003) ? "yes" : "no";
    pullRow.program = progPull.empty() ? "no pull seen" : meanSd(pp);
    if (!progStart.empty()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "; start() returned at %.1f ms", bench::stats(progStart).mean * 1e3);
        pullRow.program += buf;
    }
    pullRow.reference = refPull.empty() ? "-" : meanSd(rp);
    pullRow.ratio = "-";
    pullRow.verdict = "report";
    bench::emitRow(row);
    bench::emitRow(pullRow);
    return 0;
}
