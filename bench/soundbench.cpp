// The sound benchmarks' session, references, recording and figures.
#include "bench/soundbench.h"

#include "app/mainwindow.h"
#include "bench/benchwindow.h"
#include "sound/playback.h"
#include "sound/signalutils.h"
#include "subject/subjectwindow.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/subjectwindowaccess.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <pulse/error.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include <signal.h>

namespace bench::sound {

std::vector<float> expectedTone(int samples)
{
    std::vector<float> tone(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double v = std::clamp(std::round(bench::toneSample(i, 0, kRate) * 32768.0), -32768.0, 32767.0);
        tone[size_t(i)] = float(v * 3.0517578125e-05);
    }
    return tone;
}

QAudioFormat programFormat(int rate) { return playback::soundFormat(rate); }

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

QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("PULSE_LATENCY_MSEC");
    return environment;
}

QByteArray helperOutput(const QString &program, const QStringList &arguments, int timeoutMs)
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

std::string streamBuffersNow()
{
    std::string all;
    const QJsonArray inputs = QJsonDocument::fromJson(helperOutput("pactl", {"-f", "json", "list", "sink-inputs"})).array();
    for (const QJsonValue &i : inputs) {
        const QJsonObject object = i.toObject();
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s%s queue %.1f ms", all.empty() ? "" : ", ",
                      object["properties"].toObject()["application.name"].toString().toStdString().c_str(),
                      object["buffer_latency_usec"].toDouble(-1000) / 1000.0);
        all += buf;
    }
    return all;
}

std::string sinkLatencyNow(const Stack &stack, const std::string &sink)
{
    char buf[96];
    const std::string streams = streamBuffersNow();
    if (!stack.pipewire) {
        const double ms = configuredSinkLatencyMs(sink);
        if (ms < 0)
            std::snprintf(buf, sizeof buf, "unknown");
        else
            std::snprintf(buf, sizeof buf, "%.1f ms", ms);
        return buf + (streams.empty() ? "" : "; " + streams);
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
    return buf + nodes + (streams.empty() ? "" : "; " + streams);
}

LatencyProbe::~LatencyProbe()
{
    finish();
}

void LatencyProbe::start(const Stack &stack, const std::string &sink, const std::string &label)
{
    finish();
    worker = std::thread([this, stack, sink, label] {
        const std::string seen = sinkLatencyNow(stack, sink);
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(label + " " + seen);
    });
}

void LatencyProbe::finish()
{
    if (worker.joinable())
        worker.join();
}

std::string LatencyProbe::summary()
{
    finish();
    std::string all;
    for (const std::string &n : notes)
        all += (all.empty() ? "" : "; ") + n;
    return all;
}

bool OnsetApplication::notify(QObject *receiver, QEvent *event)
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

RecorderThread::~RecorderThread()
{
    finish();
    rec.reset(); // its thread has ended: nothing of it runs any more
}

bool RecorderThread::start(int latencyMs, QString *reason)
{
    thread.start();
    context = new QObject;
    context->moveToThread(&thread);
    bool started = false;
    // Made on the thread, so that its parec and their reads belong to it.
    QMetaObject::invokeMethod(
        context,
        [&] {
            rec.reset(new SinkRecorder);
            started = rec->start(reason, 3000, latencyMs);
        },
        Qt::BlockingQueuedConnection);
    return started;
}

void RecorderThread::finish()
{
    if (!thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        context,
        [this] {
            if (rec) {
                rec->waitForSamples(rec->sampleCount() + 1, 100);
                rec->stop();
            }
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete context; // the thread has ended: nothing of it runs any more
    context = nullptr;
}

double Recording::arrivalOf(long s) const
{
    const qint64 ns = recorder->arrivalOf(int(s));
    if (ns >= 0)
        return double(ns) * 1e-9;
    const qint64 last = recorder->arrivalOf(recorder->sampleCount() - 1);
    return last >= 0 ? double(last) * 1e-9 : 0;
}

long Recording::firstArrivedAt(double t) const
{
    return recorder->firstArrivedAt(qint64(std::llround(t * 1e9)));
}

bool Reference::open(std::string &why)
{
    if (!fresh && !connect(why))
        return false;
    worker = std::thread([this] { run(); });
    return true;
}

void Reference::close()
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

void Reference::playAt(double at)
{
    std::lock_guard<std::mutex> lock(mutex);
    moment = at;
    pending = true;
    finished = false;
    wake.notify_all();
}

bool Reference::isFinished()
{
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

Reference::Result Reference::waitDone(double timeout)
{
    const double until = bench::now() + timeout;
    while (!isFinished() && bench::now() < until)
        spin(2);
    std::lock_guard<std::mutex> lock(mutex);
    return finished ? last : Result();
}

bool Reference::connect(std::string &why)
{
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = kRate;
    sampleFormat.channels = 1;
    int error = 0;
    stream = pa_simple_new(nullptr, "onset-reference", PA_STREAM_PLAYBACK, nullptr, "reference tone", &sampleFormat,
                           nullptr, &attr, &error);
    if (!stream) {
        why = std::string("pa_simple_new: ") + pa_strerror(error);
        return false;
    }
    return true;
}

void Reference::run()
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

BoxCloser::BoxCloser()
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

pa_buffer_attr referenceAttributes(double bufferMs, double sinkMs)
{
    auto bytes = [](double ms) { return uint32_t(std::lround(ms * kRate / 1000.0)) * 4; };
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = bytes(bufferMs + sinkMs);
    attr.prebuf = uint32_t(-1);
    attr.minreq = std::max<uint32_t>(4, bytes((bufferMs - sinkMs) / 2));
    attr.fragsize = uint32_t(-1);
    return attr;
}

Onset findTone(const Recording &rec, const std::vector<float> &tone, double due, bool exact)
{
    Onset o;
    const QVector<float> &s = rec.samples;
    const size_t a = size_t(rec.firstArrivedAt(due - 0.05));
    const size_t b = std::min(size_t(s.size()), size_t(rec.firstArrivedAt(due + double(tone.size()) / kRate + 0.8)));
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
    o.latency = rec.arrivalOf(long(first)) - due;
    const size_t after = 400; // silent samples wanted right after the tone
    if (start + tone.size() + after > size_t(s.size()))
        return o;
    auto differs = [&](long at) {
        o.whole = false;
        if (o.mismatchAt < 0) {
            o.mismatchAt = at;
            for (size_t k = start + size_t(at); k < size_t(s.size()) && std::fabs(s[k]) <= kHeard; ++k)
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
    // A silence of 1 ms or more inside the tone is a gap (a whole tone is below kHeard for at
    // most a sample at each zero crossing): said where it is, before the fit would say only that
    // the tone as a whole differs.
    const size_t quiet = kRate / 1000;
    for (size_t k = 0, run = 0; k < tone.size(); ++k) {
        run = std::fabs(s[start + k]) <= kHeard ? run + 1 : 0;
        if (run == quiet) {
            differs(long(k + 1 - quiet));
            return o;
        }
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

const char *const sourceNames[3] = {"program", "fresh pa_simple", "persistent pa_simple"};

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

Options parseOptions(int argc, char *argv[], bool gaps)
{
    Options o;
    o.gaps = gaps;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--requests=", 11) == 0)
            o.requests = std::max(1, std::atoi(argv[i] + 11));
        if (std::strncmp(argv[i], "--load=", 7) == 0)
            o.load = argv[i] + 7;
        if (std::strncmp(argv[i], "--tone-ms=", 10) == 0)
            o.toneMs = std::max(1, std::atoi(argv[i] + 10));
    }
    if (o.toneMs == 0)
        o.toneMs = o.gaps ? 1000 : 250;
    if (o.requests == 0)
        o.requests = o.gaps ? 30 : 50;
    return o;
}

SoundBench::SoundBench(OnsetApplication &app, const Options &options)
    : app(app), options(options), stack(stackFromEnvironment()), sink(qEnvironmentVariable("TONWICK_TEST_SINK").toStdString()),
      tone(expectedTone(options.toneMs * kRate / 1000)),
      // The target is played after its own length and the silent interval.
      delay(double(tone.size()) / kRate + (options.gaps ? 0.0 : 0.5)), window(new MainWindow),
      session(new SessionDriver{*window}), closer(new BoxCloser)
{
}

SoundBench::~SoundBench() = default;

bool SoundBench::openSession(std::string *why)
{
    const std::string path = bench::writeWav("target_40k_mono16_" + std::to_string(options.toneMs) + "ms.wav", kRate, 1,
                                             16, int64_t(tone.size()), bench::toneSample);
    if (path.empty()) {
        *why = "the target could not be written";
        return false;
    }
    if (!bench::showAndWait(*window)) {
        *why = "the main window was not exposed";
        return false;
    }
    if (options.gaps)
        session->setUp("0.00", true); // the gaps' sounds follow each other with no wait
    if (!session->prepare(QString::fromStdString(path))) {
        *why = session->failure.toStdString();
        return false;
    }
    if (!bench::waitChartsPainted(*window)) {
        *why = "the target was not drawn";
        return false;
    }
    MainWindowAccess a(*window);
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
    QObject::connect(window.get(), &MainWindow::soundPlaying, [this](int index) {
        if (index == -1) {
            ended = true;
            endedAt = bench::now();
        } else if (startedAt < 0) {
            startedAt = bench::now();
            beganAt = this->app.timerEventBegan;
        }
    });
    app.window = window.get();
    return true;
}

bool SoundBench::findProgramLatency(std::string *why)
{
    SinkRecorder rec;
    QString reason;
    if (!rec.start(&reason, 3000, 0)) {
        *why = reason.toStdString();
        return false;
    }
    spin(300);
    // Looked at all the while the sound plays (a cut sound may end early), for up to three sounds.
    for (int attempt = 0; attempt < 3 && programLatencyMs <= 0; ++attempt) {
        ended = false;
        const double asked = bench::now();
        play->click();
        spin(int(delay * 1000));
        while (!ended && bench::now() - asked < delay + 1.0) {
            if (const QAudioOutput *output = MainWindowAccess(*window).audioOutput())
                programBufferMs = 1000.0 * output->bufferSize() / (4.0 * kRate);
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
    if (programBufferMs <= 0) {
        *why = "the program's output was not seen while it played";
        return false;
    }
    return true;
}

bool SoundBench::startRecorder(std::string *why)
{
    // Whole ms, never less than the program's: the sink runs at the least any stream asks for.
    const int recorderMs = int(std::ceil(programLatencyMs - 1e-6));
    std::cerr << stack.name << ": the program's stream has a buffer of " << programBufferMs << " ms and asks for "
              << programLatencyMs << " ms of the sink; the recorder asks for " << recorderMs
              << " ms, the references for the program's two" << std::endl;
    QString reason;
    if (!recorder.start(recorderMs, &reason)) {
        *why = reason.toStdString();
        return false;
    }
    spin(300);
    probe.start(stack, sink, "recorder alone:");
    probe.finish();
    return true;
}

bool SoundBench::playAll(const std::vector<Source> &order, std::vector<Request> *done, std::string *why)
{
    const pa_buffer_attr attr = referenceAttributes(programBufferMs, programLatencyMs);
    Reference fresh(true, attr);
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
                persistent.reset(new Reference(false, attr));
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

void SoundBench::stopRecorder()
{
    recorder.finish();
    recording.recorder = recorder.recorder();
    if (!recording.recorder)
        return;
    recording.samples = recording.recorder->samples();
    if (const char *dump = std::getenv("TONWICK_ONSET_DUMP")) {
        // The whole recording as raw float32le, for looking at a tone that was not whole.
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char *>(recording.samples.constData()),
                  std::streamsize(size_t(recording.samples.size()) * sizeof(float)));
    }
}

std::vector<Source> SoundBench::shuffledPairs()
{
    std::vector<Source> order;
    for (int i = 0; i < options.requests; ++i) {
        order.push_back(Source::Program);
        order.push_back(Source::Fresh);
    }
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

bool SoundBench::programRequest(Request &r, const std::string &probeLabel)
{
    r.source = Source::Program;
    r.lead = delay;
    ended = false;
    startedAt = beganAt = endedAt = -1;
    app.pulledAt = -1;
    app.feeds.clear();
    app.armed = true;
    const int boxes = closer->closed;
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
    r.boxed = closer->closed != boxes;
    r.ended = ended && !r.boxed;
    probe.finish();
    return r.ended;
}

void SoundBench::waitUnlocked(int timeoutMs)
{
    for (int k = 0; k < timeoutMs / 5 && !(ended && play->isEnabled()); ++k)
        spin(5);
}

int SoundBench::fail(const std::string &why)
{
    std::cerr << why << std::endl;
    bench::Row row{what(), "", "failed: " + why, "-", "-", "", "no"};
    bench::emitRow(row);
    return 1;
}

std::string SoundBench::what() const
{
    return (options.gaps ? "Sound gaps, " : "Sound onset, ") + stack.name;
}

void SoundBench::measure(const std::vector<Request> &done, Batch batch[3])
{
    for (const Request &r : done) {
        const int k = int(r.source);
        Batch &b = batch[k];
        const Onset o = findTone(recording, tone, r.asked + r.lead, stack.exact());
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
            b.unlock.push_back(r.unlocked - recording.arrivalOf(o.start + long(tone.size()) - 1));
        if (r.source == Source::Program && r.clickHeld >= 0)
            b.clickHold.push_back(r.clickHeld);
        if (r.source == Source::Fresh && r.started > 0)
            b.opened.push_back(r.started - r.began);
    }
    for (int k = 0; k < 3; ++k)
        for (const std::string &g : batch[k].gaps)
            std::cerr << sourceNames[k] << ": " << g << std::endl;
}

std::string SoundBench::whereItWentWrong(const Request &r, const Onset &o) const
{
    char buf[256];
    if (r.boxed)
        return "warning box";
    if (!o.found)
        return "no tone found";
    const long at = o.start + o.mismatchAt;
    const double heardAt = recording.arrivalOf(at);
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
    std::snprintf(buf, sizeof buf,
                  "; in the 200 ms before: feeds at most %.1f ms apart, stream held at least %.1f ms of %.0f: %s",
                  longest * 1000.0, 1000.0 * leastQueued / (4.0 * kRate), bufferMs,
                  starved ? "the program's (fed too late)" : "the server's (the stream held samples)");
    return text + buf;
}

int runSoundBench(int argc, char *argv[], bool gaps,
                  std::unique_ptr<SoundBench> (*make)(OnsetApplication &app, const Options &options))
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
    const std::unique_ptr<SoundBench> run = make(app, options);
    std::string why;
    if (!run->openSession(&why) || !run->findProgramLatency(&why) || !run->startRecorder(&why)) {
        std::cerr << why << std::endl;
        bench::emitRow({gaps ? "Sound gaps" : "Sound onset", "", "failed: " + why, "-", "-", "", "no"});
        return 1;
    }
    return run->rows();
}

} // namespace bench::sound
