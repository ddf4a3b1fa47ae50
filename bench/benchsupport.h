#ifndef TONWICK_BENCHSUPPORT_H
#define TONWICK_BENCHSUPPORT_H

// Shared by the benchmark programs: fixtures, clocks, resident memory, table rows, and the
// session preparation the benchmarks drive on a real main window; for the sound benchmarks
// (bench_onset, bench_gaps), the recorder, the pa_simple references and a real session's
// requests (namespace bench::sound).
#include "app/mainwindow.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"

#include <QApplication>
#include <QAudioOutput>
#include <QBuffer>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

class MainWindow;
class QString;

namespace bench {

// CLOCK_MONOTONIC in seconds.
double now();

// Folder for this run's fixture files, made on first use and removed at exit.
std::string fixtureDir();

// Writes a canonical 44-byte-header PCM WAV of frames x channels; sample(frame, channel) in [-1, 1].
// Every sample is multiplied by gain. Returns the path, or an empty string after a message on stderr.
std::string writeWav(const std::string &name, int sampleRate, int channels, int bits, int64_t frames,
                     double (*sample)(int64_t frame, int channel, int sampleRate), double gain = 1.0);

// Music-like test content: two partials and a little deterministic noise, peak below 0.9.
double richSample(int64_t frame, int channel, int sampleRate);
// 1000 Hz sine, peak 0.5, phase 0.
double toneSample(int64_t frame, int channel, int sampleRate);

// Standard targets: 0.25 s at 40000 Hz mono 16-bit; 60 s at 48000 Hz stereo, 16 or 24 bits.
// Variant 1 is the same at 0.8 of the level, so that loading it after variant 0 changes every range.
std::string shortTarget(int variant = 0);
std::string longTarget(int bits, int variant = 0);
// The longest target the window accepts at 40000 Hz: 120 s at 384000 Hz, mono 24-bit (138 MB).
std::string longestTarget();

// About bytes long: "RIFF", "WAVE", a 16-bit mono 40 kHz "fmt " chunk, zeros that read as empty
// 8-byte chunks, then a "data" chunk of 10000 samples (a 1000 Hz tone) at the end. The zeros are a
// hole (nothing on disk) or, with written, zeros written out.
std::string emptyChunksFile(int64_t bytes, bool written = false);

// Prepares a session on window as the experimenter does: Practice, the file dialog answered with
// path. atChoice runs just before the dialog takes the file. The seconds from the dialog's end to
// the end of the preparation, or -1 when it did not end with Go enabled and no box.
double prepareTarget(MainWindow &window, const QString &path, const std::function<void()> &atChoice = nullptr);
// Runs the event loop until the waveform and spectrum views have painted; false after timeoutMs.
bool waitChartsPainted(MainWindow &window, int timeoutMs = 5000);
// Shows the window and waits until it is exposed and painted once.
bool showAndWait(MainWindow &window);
// One main window for the benchmarks of a process, made and shown on first use.
MainWindow &benchWindow();
void releaseBenchWindow();

// One row of the results table. Times are quoted in the unit that reads best.
struct Row
{
    std::string what;
    std::string which;
    std::string program;
    std::string reference;
    std::string ratio;
    std::string goal;
    std::string verdict; // "yes", "no" or "report"
};
// Prints the row as a Markdown table line and appends it to $TONWICK_BENCH_ROWS if set.
void emitRow(const Row &row);
std::string formatSeconds(double seconds);
std::string formatMs(double seconds, int decimals = 1);
std::string formatBytes(double bytes);
std::string formatRatio(double ratio);

struct Stats
{
    double mean = 0;
    double sd = 0;
    double min = 0;
    double max = 0;
    double median = 0;
};
Stats stats(std::vector<double> values);

} // namespace bench

// The sound benchmarks: "Play target" clicked in the listener's window of a real session on the
// sound stack of scripts/with-test-env, beside pa_simple streams on the same server, the sink's
// monitor recorded with parec, each read time-stamped.
namespace bench::sound {

constexpr int kRate = 40000;       // the test sink's rate and the session's
constexpr double kRefLead = 0.100; // a reference's moment after its request: no timer of its own to wait for
constexpr float kHeard = 0.01f;    // a sample louder than this belongs to a tone (its second sample is 0.078)

// The tone as the program plays it: 16-bit samples scaled by 2^-15, then single precision.
std::vector<float> expectedTone(int samples);

// The program's output format: mono, 32-bit float, little-endian, at rate Hz.
QAudioFormat programFormat(int rate = kRate);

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

Stack stackFromEnvironment();

// This process's environment without PULSE_LATENCY_MSEC, for every helper program: the variable
// is meant for the program under test and would set the recorder's latency too.
QProcessEnvironment helperEnvironment();

// Runs a helper to its end (at most timeoutMs) and returns what it wrote on stdout. Safe on any
// thread: it needs no event loop.
QByteArray helperOutput(const QString &program, const QStringList &arguments, int timeoutMs = 5000);

// The sink's configured latency in ms from pactl's JSON, or a negative value. PipeWire's server
// reports 0 there; its graph runs at the shortest latency any node asks for.
double configuredSinkLatencyMs(const std::string &sink);

// PipeWire: every stream node's node.latency (samples/rate), from pw-dump.
struct NodeLatency
{
    std::string name;
    std::string mediaClass;
    int samples = 0;
    int rate = 0;
    double ms() const { return rate > 0 ? 1000.0 * samples / rate : -1; }
};

std::vector<NodeLatency> streamNodeLatencies();

// PipeWire: the graph's cycle (its quantum) in ms, the median over about 0.3 s of pw-profiler.
double graphQuantumMs();

// What the sink runs at, right now, as one line for the log and the table.
std::string sinkLatencyNow(const Stack &stack, const std::string &sink);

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
pa_buffer_attr referenceAttributes(double latencyMs);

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
        double drained = -1;     // when pa_simple_drain returned: the stream knows its tone is out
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
                if (r.ok)
                    r.drained = bench::now();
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
Onset findTone(const Recorder &rec, const std::vector<float> &tone, double due, bool exact);

void spin(int ms);

enum class Source { Program, Fresh, Persistent };
extern const char *const sourceNames[3];

struct Request
{
    Source source = Source::Program;
    double asked = 0;    // click, or the moment a reference was asked for
    double lead = 0;     // from asked to the moment the sound is due
    double pulled = -1;  // program: first pull; reference: start of its write call
    double began = -1;   // program: the delay timer's event began; fresh reference: open began
    double started = -1; // program: soundPlaying(1), after start() returned; fresh reference: opened
    double unlocked = -1; // program: soundPlaying(-1); fresh reference: its drain returned
    double clickHeld = -1; // program: from the click until the click's handler returned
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

std::string meanSd(const bench::Stats &st);

std::string difference(double programMean, double referenceMean);

void printList(const char *what, const std::vector<double> &v);

struct Options
{
    int requests = 0; // per design (per design and condition with gaps); 0: 50, or 30 with gaps
    bool gaps = false; // the gap benchmark's 1 s tones, one after the other
};

// --requests=N from the command line.
Options parseOptions(int argc, char *argv[], bool gaps);

// One run: a real session on one stack, the recorder, and the requests of each design; the
// onset and gap benchmarks make their rows from it.
class SoundBench
{
public:
    SoundBench(OnsetApplication &app, const Options &options)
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
                endedAt = bench::now();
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
            r.unlocked = res.drained;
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

protected:
    // The program and the fresh reference, options.requests of each, in a random order.
    std::vector<Source> shuffledPairs()
    {
        std::vector<Source> order;
        for (int i = 0; i < options.requests; ++i) {
            order.push_back(Source::Program);
            order.push_back(Source::Fresh);
        }
        std::shuffle(order.begin(), order.end(), rng);
        return order;
    }

    // One program request; probe (optional) runs during its tone. False when it never ended.
    bool programRequest(Request &r, const std::string &probeLabel)
    {
        r.source = Source::Program;
        r.lead = delay;
        ended = false;
        startedAt = beganAt = endedAt = -1;
        app.pulledAt = -1;
        app.feeds.clear();
        app.armed = true;
        const int boxes = closer.closed;
        r.asked = bench::now();
        play->click();
        r.clickHeld = bench::now() - r.asked;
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
        r.unlocked = endedAt;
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
        std::vector<double> unlock;    // from the tone's last sample in the monitor to the unlock (or drain)
        std::vector<double> clickHold; // program: the click's handler, the check before the sound included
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
            if (o.found && r.unlocked > 0)
                b.unlock.push_back(r.unlocked - recorder.arrivalOf(size_t(o.start) + tone.size() - 1));
            if (r.source == Source::Program && r.clickHeld >= 0)
                b.clickHold.push_back(r.clickHeld);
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
    double endedAt = -1;   // soundPlaying(-1)
    double beganAt = -1;   // the timer event that called playOneSound began
    double programLatencyMs = -1;
    Recorder recorder;
    LatencyProbe probe;
    std::mt19937 rng{12345};
    std::uniform_int_distribution<int> jitter{0, 19};
};

// A sound benchmark's run on the stack of scripts/with-test-env: the session, the program's
// latency and the recorder of a Bench (a SoundBench), then its rows; what stops it before them is
// said on stderr and in a failed row. gaps: the gap benchmark's options and name.
template <class Bench>
int runSoundBench(int argc, char *argv[], bool gaps, int (Bench::*rows)())
{
    // The program's debug line for every request would bury the figures.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "default.debug=false");
    OnsetApplication app(argc, argv);
    const Options options = parseOptions(argc, argv, gaps);
    if (qEnvironmentVariableIsEmpty("TONWICK_TEST_SINK")) {
        std::cerr << "TONWICK_TEST_SINK is not set: run under scripts/with-test-env." << std::endl;
        return 1;
    }
    Bench bench(app, options);
    std::string why;
    if (!bench.openSession(&why) || !bench.findProgramLatency(&why) || !bench.startRecorder(&why)) {
        std::cerr << why << std::endl;
        bench::emitRow({gaps ? "Sound gaps" : "Sound onset", "", "failed: " + why, "-", "-", "", "no"});
        return 1;
    }
    return (bench.*rows)();
}

} // namespace bench::sound

#endif
