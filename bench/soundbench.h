#ifndef TONWICK_SOUNDBENCH_H
#define TONWICK_SOUNDBENCH_H

// The sound benchmarks (bench_onset, bench_gaps): "Play target" clicked in the listener's window
// of a real session on the sound stack of scripts/with-test-env, beside pa_simple streams on the
// same server, the sink's monitor recorded by the tests' SinkRecorder, each read time-stamped.
#include "bench/benchsupport.h"
#include "tests/support/recorder.h"

#include <QApplication>
#include <QAudioFormat>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <pulse/simple.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

class MainWindow;
class QPushButton;
struct SessionDriver;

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
// is meant for the program under test and would set the helper's latency too.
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

// Every playback stream's queue on the server right now as pactl reports it (its buffer
// latency: about its buffer when fed), "name B ms" joined by ", "; empty when none plays.
std::string streamBuffersNow();

// What the sink runs at and the playing streams' queues, right now, as one line for the log and
// the table.
std::string sinkLatencyNow(const Stack &stack, const std::string &sink);

// What the server reports while a sound plays, asked from a thread of its own: the helper
// programs take several ms and must not hold the user-interface thread.
class LatencyProbe
{
public:
    ~LatencyProbe();
    void start(const Stack &stack, const std::string &sink, const std::string &label);
    void finish();
    // Every label with what was seen then, joined by "; ".
    std::string summary();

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

    bool notify(QObject *receiver, QEvent *event) override;
};

// The tests' SinkRecorder on a thread of its own, so that each read is stamped when it arrives,
// even while the user-interface thread is busy with the program's sound.
class RecorderThread
{
public:
    ~RecorderThread();
    // Starts the recorder asking for latencyMs (0: none); false with the reason.
    bool start(int latencyMs, QString *reason);
    // Takes what parec has delivered, stops the recorder and its thread; the recorder is then
    // read on this thread.
    void finish();
    const SinkRecorder *recorder() const { return rec.get(); }

private:
    QThread thread;
    QObject *context = nullptr; // lives on the thread: what runs there is queued to it
    std::unique_ptr<SinkRecorder> rec;
};

// A finished recording of the sink's monitor: its samples, and when each read brought them.
struct Recording
{
    QVector<float> samples;
    const SinkRecorder *recorder = nullptr;
    // When sample s reached the recorder: the time stamp of the read that brought it
    // (CLOCK_MONOTONIC s), or the last read's when none did.
    double arrivalOf(long s) const;
    // Index of the first sample that arrived at or after time t.
    long firstArrivedAt(double t) const;
};

// Buffer attributes for a pa_simple stream given the program's output's buffer on the server
// (bufferMs) with the sink at the program's latency (sinkMs). pa_simple adjusts latency: the sink
// gets (tlength - 2 minreq) / 2 and the stream tlength minus that, so tlength is both together.
pa_buffer_attr referenceAttributes(double bufferMs, double sinkMs);

// pa_simple streams in a thread of their own, writing the tone at the moments given. Fresh: the
// stream is opened at the moment, written in one go, drained and freed. Persistent: one stream,
// opened before the first moment.
class Reference
{
public:
    Reference(bool fresh, const pa_buffer_attr &attr) : fresh(fresh), attr(attr) {}
    ~Reference() { close(); }

    bool open(std::string &why);
    void close();

    // Writes the tone at moment `at` (CLOCK_MONOTONIC seconds).
    void playAt(double at);

    struct Result
    {
        bool ok = false;
        double connected = -1;   // fresh: when pa_simple_new returned
        double writeBegan = -1;  // when the write call began
        double writeReturned = -1;
        double drained = -1;     // when pa_simple_drain returned: the stream knows its tone is out
    };

    // Runs the event loop (the recorder's reads go on) until the last tone has been written and
    // drained, at most timeout s.
    Result waitDone(double timeout);

    std::vector<float> tone;

private:
    bool connect(std::string &why);
    void run();
    bool isFinished();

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
Onset findTone(const Recording &rec, const std::vector<float> &tone, double due, bool exact);

// Runs the event loop for ms.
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
    BoxCloser();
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
    std::string load;  // gaps: one condition only, a load from outside this process, so named
    int toneMs = 0;    // the target's length, ms; 0: 250, or 1000 with gaps
};

// --requests=N, --load=TEXT and --tone-ms=N from the command line.
Options parseOptions(int argc, char *argv[], bool gaps);

// One run: a real session on one stack, the recorder, and the requests of each design; the
// onset and gap benchmarks make their rows from it (rows()).
class SoundBench
{
public:
    SoundBench(OnsetApplication &app, const Options &options);
    virtual ~SoundBench();

    // Practice on the target, Go and "I am ready", as the experimenter and the listener do.
    bool openSession(std::string *why);
    // The recorder must leave the sink's latency to the program. First it asks for none and the
    // program's stream is looked at while it plays; then it asks for what the program asked for,
    // so that the sink runs at the program's latency between sounds as well (the null sink does
    // no rewinds: a new stream waits for the block in progress, whatever its length).
    bool findProgramLatency(std::string *why);
    bool startRecorder(std::string *why);
    // Plays every request of `order` in turn, each 150 ms + 0..19 ms after the last has ended.
    bool playAll(const std::vector<Source> &order, std::vector<Request> *done, std::string *why);
    void stopRecorder();

    // The benchmark's rows, from a session whose recorder runs; its exit status.
    virtual int rows() = 0;

protected:
    // The program and the fresh reference, options.requests of each, in a random order.
    std::vector<Source> shuffledPairs();
    // One program request; probe (optional) runs during its tone. False when it never ended.
    bool programRequest(Request &r, const std::string &probeLabel);
    // Until the listener's window is unlocked again.
    void waitUnlocked(int timeoutMs);
    int fail(const std::string &why);
    std::string what() const;

    struct Batch
    {
        std::vector<double> onset, pull, late, hold, opened;
        std::vector<double> unlock;    // from the tone's last sample in the monitor to the unlock (or drain)
        std::vector<double> clickHold; // program: the click's handler, the check before the sound included
        int whole = 0, missing = 0, boxed = 0, n = 0;
        std::vector<std::string> gaps; // where each damaged tone went wrong
    };

    // Each request's tone found in the recording and checked, per design.
    void measure(const std::vector<Request> &done, Batch batch[3]);
    // A damaged tone: where, how long, and for the program what its feeds and the server's
    // requests were in the 200 ms before the gap reached the monitor. A gap while the program's
    // stream held data at every feed is the server's: it had the samples and did not play them.
    std::string whereItWentWrong(const Request &r, const Onset &o) const;

    OnsetApplication &app;
    const Options options;
    const Stack stack;
    const std::string sink;
    const std::vector<float> tone;
    const double delay; // click to the moment the target is due, s
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SessionDriver> session;
    std::unique_ptr<BoxCloser> closer;
    QPushButton *play = nullptr;
    bool ended = false;
    double startedAt = -1; // soundPlaying(1): the output's start() has returned
    double endedAt = -1;   // soundPlaying(-1)
    double beganAt = -1;   // the timer event that called playOneSound began
    double programLatencyMs = -1; // the sink's latency the program's stream asks for
    double programBufferMs = -1;  // the program's output's buffer, as the server granted it
    RecorderThread recorder;
    Recording recording; // once stopped
    LatencyProbe probe;
    std::mt19937 rng{12345};
    std::uniform_int_distribution<int> jitter{0, 19};
};

// A sound benchmark's run on the stack of scripts/with-test-env: the session, the program's
// latency and the recorder of the SoundBench that make() returns, then its rows; what stops it
// before them is said on stderr and in a failed row. gaps: the gap benchmark's options and name.
int runSoundBench(int argc, char *argv[], bool gaps,
                  std::unique_ptr<SoundBench> (*make)(OnsetApplication &app, const Options &options));

template <class Bench>
int runSoundBench(int argc, char *argv[], bool gaps)
{
    return runSoundBench(argc, argv, gaps, [](OnsetApplication &app, const Options &options) -> std::unique_ptr<SoundBench> {
        return std::make_unique<Bench>(app, options);
    });
}

} // namespace bench::sound

#endif
