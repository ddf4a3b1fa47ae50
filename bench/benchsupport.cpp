// Shared benchmark support: fixtures, clocks, resident memory, table rows.
#include "bench/benchsupport.h"

#include "sound/signalutils.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/targetload.h"
#include "tests/support/wavfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QEvent>
#include <QPushButton>
#include <QWindow>
#include <QtCharts/QChartView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>

#include <pulse/error.h>

#include <signal.h>
#include <unistd.h>

namespace bench {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {

// Never destroyed: the exit handler that removes the fixtures needs them after static destructors.
std::vector<std::string> &madeFiles()
{
    static std::vector<std::string> *files = new std::vector<std::string>;
    return *files;
}

std::string &dirPath()
{
    static std::string *dir = new std::string;
    return *dir;
}

void removeFixtures()
{
    for (const std::string &f : madeFiles())
        std::remove(f.c_str());
    if (!dirPath().empty())
        rmdir(dirPath().c_str());
}

// Uniform in [-1, 1), the same sequence on every run.
double noise(uint64_t i)
{
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x >> 11) / double(1ull << 52) - 1.0;
}

} // namespace

std::string fixtureDir()
{
    if (dirPath().empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonwick-bench.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::cerr << "Cannot make a folder for the benchmark fixtures under " << pattern
                      << ": check TMPDIR and free space." << std::endl;
            std::exit(1);
        }
        dirPath() = buf.data();
        std::atexit(removeFixtures);
    }
    return dirPath();
}

std::string writeWav(const std::string &name, int sampleRate, int channels, int bits, int64_t frames,
                     double (*sample)(int64_t, int, int), double gain)
{
    const std::string path = fixtureDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    const uint32_t dataLength = uint32_t(frames * channels * (bits / 8));
    const QByteArray header = canonicalHeader(channels, sampleRate, bits, dataLength);
    out.write(header.constData(), header.size());
    // In blocks, so that a minute of stereo is never held as doubles all at once.
    const int64_t blockFrames = 65536;
    QVector<double> block;
    for (int64_t first = 0; first < frames; first += blockFrames) {
        const int64_t n = std::min(blockFrames, frames - first);
        block.resize(int(n * channels));
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                block[int(f * channels + c)] = gain * sample(first + f, c, sampleRate);
        const QByteArray bytes = pcmBytes(bits, block);
        out.write(bytes.constData(), bytes.size());
    }
    out.close();
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    madeFiles().push_back(path);
    return path;
}

double richSample(int64_t frame, int channel, int sampleRate)
{
    const double t = double(frame) / sampleRate;
    const double f = channel == 0 ? 440.0 : 660.0;
    return 0.5 * std::sin(twoPi * f * t) + 0.25 * std::sin(twoPi * 3.1 * f * t)
           + 0.1 * noise(uint64_t(frame) * 2 + uint64_t(channel));
}

double toneSample(int64_t frame, int, int sampleRate)
{
    return 0.5 * std::sin(twoPi * 1000.0 * double(frame) / sampleRate);
}

std::string shortTarget(int variant)
{
    static std::string paths[2];
    std::string &p = paths[variant ? 1 : 0];
    if (p.empty())
        p = writeWav(variant ? "short_40k_mono16_b.wav" : "short_40k_mono16.wav", 40000, 1, 16, 10000, toneSample,
                     variant ? 0.8 : 1.0);
    return p;
}

std::string longTarget(int bits, int variant)
{
    static std::string paths[4];
    std::string &p = paths[(bits == 24 ? 2 : 0) + (variant ? 1 : 0)];
    if (p.empty())
        p = writeWav(std::string(bits == 24 ? "long_48k_stereo24" : "long_48k_stereo16") + (variant ? "_b" : "")
                         + ".wav",
                     48000, 2, bits, int64_t(60) * 48000, richSample, variant ? 0.8 : 1.0);
    return p;
}

std::string longestTarget()
{
    static std::string path;
    if (path.empty())
        path = writeWav("longest_384k_mono24.wav", 384000, 1, 24, int64_t(120) * 384000, richSample);
    return path;
}

std::string emptyChunksFile(int64_t bytes, bool written)
{
    static std::string madeFor[2];
    std::string &made = madeFor[written ? 1 : 0];
    if (!made.empty())
        return made;
    const std::string path = fixtureDir() + (written ? "/empty_chunks_written.wav" : "/empty_chunks_sparse.wav");
    const int samples = 10000;
    const int64_t dataAt = 36 + (bytes - 36 - 8 - 2 * samples) / 8 * 8; // whole empty chunks before it
    const int64_t size = dataAt + 8 + 2 * samples;
    std::vector<unsigned char> head(36, 0), tail(size_t(8 + 2 * samples), 0);
    auto le = [](unsigned char *p, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(head.data(), "RIFFxxxxWAVEfmt ", 16);
    le(&head[4], uint32_t(size - 8), 4);
    le(&head[16], 16, 4);
    le(&head[20], 1, 2);          // PCM
    le(&head[22], 1, 2);          // one channel
    le(&head[24], 40000, 4);      // Hz
    le(&head[28], 40000 * 2, 4);  // bytes per second
    le(&head[32], 2, 2);          // block
    le(&head[34], 16, 2);         // bits
    std::memcpy(tail.data(), "data", 4);
    le(&tail[4], uint32_t(2 * samples), 4);
    for (int i = 0; i < samples; ++i)
        le(&tail[size_t(8 + 2 * i)], uint32_t(int32_t(std::lround(toneSample(i, 0, 40000) * 32767))), 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(head.data()), std::streamsize(head.size()));
    if (written) {
        const std::vector<char> zeros(size_t(1) << 20, 0);
        for (int64_t at = int64_t(head.size()); at < dataAt; at += int64_t(zeros.size()))
            out.write(zeros.data(), std::streamsize(std::min<int64_t>(int64_t(zeros.size()), dataAt - at)));
    } else {
        out.seekp(dataAt); // the gap stays a hole: nothing on disk
    }
    out.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
    out.close();
    if (!out) {
        std::cerr << "Cannot write the fixture " << path << ": check the folder's free space." << std::endl;
        return {};
    }
    madeFiles().push_back(path);
    made = path;
    return made;
}

double prepareTarget(MainWindow &window, const QString &path, const std::function<void()> &atChoice)
{
    MainWindowAccess a(window);
    double chosen = -1;
    const QVector<ModalScript::Seen> seen = prepareWith(window, path, nullptr, [&](QWidget *dialog) {
        if (atChoice)
            atChoice();
        // The clock starts once the dialog has been torn down, as the preparation goes on.
        QObject::connect(dialog, &QObject::destroyed, [&chosen] { chosen = now(); });
    });
    const double end = now();
    if (chosen < 0 || seen.size() != 1 || !a.pushButtonGo()->isEnabled())
        return -1;
    return end - chosen;
}

namespace {

class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QObject *target) : target(target) { target->installEventFilter(this); }
    ~PaintWatch() override
    {
        if (target)
            target->removeEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == target && e->type() == QEvent::Paint)
            painted = true;
        return false;
    }

private:
    QObject *target;
};

} // namespace

bool waitChartsPainted(MainWindow &window, int timeoutMs)
{
    MainWindowAccess a(window);
    if (!a.chartViewWav() || !a.chartViewFFT())
        return false;
    PaintWatch wav(a.chartViewWav()->viewport());
    PaintWatch fft(a.chartViewFFT()->viewport());
    QElapsedTimer timer;
    timer.start();
    while (!(wav.painted && fft.painted)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Whatever the paint itself queued (the trend view, late layout passes).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

bool showAndWait(MainWindow &window)
{
    PaintWatch paint(&window);
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (!(paint.painted && window.windowHandle() && window.windowHandle()->isExposed())) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

namespace {
MainWindow *theWindow = nullptr;
}

MainWindow &benchWindow()
{
    if (!theWindow) {
        theWindow = new MainWindow;
        if (!showAndWait(*theWindow))
            std::cerr << "The main window was not exposed within 10 s: check DISPLAY (run under "
                         "scripts/with-test-env)." << std::endl;
    }
    return *theWindow;
}

void releaseBenchWindow()
{
    delete theWindow;
    theWindow = nullptr;
}

namespace {

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace

std::string formatSeconds(double s)
{
    const double a = std::fabs(s);
    if (a >= 1.0)
        return fixed(s, 3) + " s";
    if (a >= 1e-3)
        return fixed(s * 1e3, a >= 0.1 ? 1 : 2) + " ms";
    if (a >= 1e-6)
        return fixed(s * 1e6, 1) + " us";
    return fixed(s * 1e9, 0) + " ns";
}

std::string formatMs(double s, int decimals) { return fixed(s * 1e3, decimals) + " ms"; }

std::string formatBytes(double b) { return fixed(b / 1e6, 1) + " MB"; }

std::string formatRatio(double r) { return fixed(r, 2); }

void emitRow(const Row &r)
{
    std::ostringstream line;
    line << "| " << r.what << " | " << r.which << " | " << r.program << " | " << r.reference << " | "
         << r.ratio << " | " << r.goal << " | " << r.verdict << " |";
    std::cout << line.str() << std::endl;
    if (const char *file = std::getenv("TONWICK_BENCH_ROWS")) {
        std::ofstream out(file, std::ios::app);
        out << line.str() << "\n";
        if (!out)
            std::cerr << "Cannot append to " << file << " (TONWICK_BENCH_ROWS): check the path." << std::endl;
    }
}

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    double ss = 0;
    for (double x : v)
        ss += (x - s.mean) * (x - s.mean);
    s.sd = v.size() > 1 ? std::sqrt(ss / double(v.size() - 1)) : 0.0;
    return s;
}

} // namespace bench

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

QAudioFormat programFormat(int rate)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(1);
    format.setSampleSize(32);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::Float);
    return format;
}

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
    }
    if (o.requests == 0)
        o.requests = o.gaps ? 30 : 50;
    return o;
}

} // namespace bench::sound
