// The output's feed against the server's graph: 1 s tones (440 Hz, peak 0.5) played as the program
// plays them (pull mode, the silence after each), one output configuration after the other in
// turn, recorded from the test sink's monitor. Prints per configuration the tones with a gap (1 ms
// or more below 1e-3 inside the tone) and the onset from start() to the tone in the recording
// (the recorder's own latency included, the same for every configuration).
// usage: bench_feed [rounds]   (beside a server: scripts/with-test-env build/test/bench/bench_feed)
#include <QAudioOutput>
#include <QBuffer>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/soundbench.h"
#include "sound/playback.h"
#include "sound/processend.h"
#include "tests/support/recorder.h"
#include "tests/support/wait.h"

namespace {

struct Config
{
    std::string name;
    const char *category; // empty: none
    int bufferMs;         // 0: Qt's own
};

int run(int rounds)
{
    SinkRecorder recorder;
    QString why;
    if (!recorder.start(&why)) {
        std::fprintf(stderr, "cannot record the sink: %s\n", qPrintable(why));
        return 1;
    }
    const int pipewireMs = playback::bufferMs(ServerKind::PipeWire);
    const std::string programs = std::to_string(pipewireMs) + " ms buffer";
    const Config configs[] = {{"\"game\", Qt's 40 ms buffer", "game", 0},
                              {"\"game\", " + programs + " (the program's on PipeWire)", "game", pipewireMs},
                              {"\"game\", 120 ms buffer", "game", 120},
                              {"no category (20 ms feed), " + programs, "", pipewireMs}};
    const int nConfigs = int(sizeof configs / sizeof configs[0]);
    QVector<int> gapped(nConfigs), failed(nConfigs);
    QVector<QVector<double>> onsets(nConfigs);
    const int rate = 40000;
    const QAudioFormat format = bench::sound::programFormat(rate);
    QVector<double> tone(rate);
    for (int i = 0; i < rate; ++i)
        tone[i] = 0.5 * std::sin(2 * M_PI * 440.0 * i / rate);
    const QByteArray toneBytes = playback::toFloatBytes(tone, rate);

    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < nConfigs; ++c) {
            QByteArray bytes = toneBytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            // The longest silence, whatever the server, so that no configuration loses its end.
            const qint64 silence = playback::tailBytes(rate, ServerKind::PipeWire);
            playback::SilenceTail source(&buffer, silence, silence);
            source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            waitUntil([] { return false; }, 20); // lets the recorder's data in
            const int mark = recorder.sampleCount();
            QAudioOutput output(QAudioDeviceInfo::defaultOutputDevice(), format);
            if (*configs[c].category)
                output.setCategory(configs[c].category);
            if (configs[c].bufferMs)
                output.setBufferSize(rate * playback::frameBytes * configs[c].bufferMs / 1000);
            bool ended = false;
            QObject::connect(&output, &QAudioOutput::stateChanged, [&](QAudio::State state) {
                ended = ended || (state == QAudio::IdleState && source.atEnd());
            });
            output.start(&source);
            const bool done = waitUntil([&] { return ended; }, 5000);
            output.stop();
            recorder.waitForSamples(recorder.sampleCount() + SinkRecorder::rate / 4, 2000);
            const QVector<float> x = recorder.samples(mark);
            const int onset = firstAbove(x, 0.01f);
            int last = -1;
            for (int i = x.size() - 1; i >= 0 && last < 0; --i)
                if (std::fabs(x[i]) > 0.01f)
                    last = i;
            if (!done || onset < 0) {
                failed[c] += 1;
                continue;
            }
            onsets[c] << onset * 1000.0 / SinkRecorder::rate;
            int run = 0;
            bool gap = false;
            for (int i = onset; i <= last && !gap; ++i)
                gap = (std::fabs(x[i]) < 1e-3f ? ++run : (run = 0)) >= SinkRecorder::rate / 1000;
            gapped[c] += gap ? 1 : 0;
            waitUntil([] { return false; }, 100);
        }
    }
    std::printf("| output | tones | with a gap | failed | onset median | onset 90 %% |\n|---|---|---|---|---|---|\n");
    for (int c = 0; c < nConfigs; ++c) {
        std::sort(onsets[c].begin(), onsets[c].end());
        const int n = onsets[c].size();
        std::printf("| %s | %d | %d | %d | %.1f ms | %.1f ms |\n", configs[c].name.c_str(), n, gapped[c], failed[c],
                    n ? onsets[c][n / 2] : -1.0, n ? onsets[c][n * 9 / 10] : -1.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        code = run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 40);
    }
    endProcess(code);
}
