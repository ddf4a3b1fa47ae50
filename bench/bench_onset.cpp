// Sound onset on the sound stack of scripts/with-test-env: "Play target" clicked in the
// listener's window of a real session, played by the program's own output path. Beside it, on
// the same server: a pa_simple stream opened per sound when its moment comes and written in one
// go, and the floor, one pa_simple stream kept open that writes the same tone at the same
// moments. The sink's monitor is recorded with parec, each read time-stamped. --tone-ms=N plays
// targets of N ms (default 250).
#include "bench/soundbench.h"

#include "sound/playback.h"
#include "sound/processend.h"
#include "sound/serverlink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace bench::sound;

namespace {

// rows() plays everything first and evaluates afterwards. The evaluation reads the requests it is
// handed together with state inherited from SoundBench: the delay, the options, the sound stack
// and the probe. In the three batches, index 0 is the program, 1 the fresh stream and 2 the
// kept-open one, and every row below relies on that order.
class OnsetBench : public SoundBench
{
public:
    using SoundBench::SoundBench;

    // Onset: the program and the fresh reference shuffled, then the kept-open floor.
    int rows() override
    {
        std::vector<Source> order = shuffledPairs();
        // Appended rather than shuffled in, so the floor's tones are not interleaved with the
        // other two sources.
        for (int i = 0; i < options.requests; ++i)
            order.push_back(Source::Persistent);
        std::vector<Request> done;
        std::string why;
        const bool played = playAll(order, &done, &why);
        // Stopped before the result is looked at, so a failed run does not leave the recorder
        // going either.
        stopRecorder();
        if (!played)
            return fail(why);
        emitOnsetRows(done);
        return 0;
    }


private:
    void emitOnsetRows(const std::vector<Request> &done)
    {
        Batch batch[3];
        measure(done, batch);
        // The goals are in seconds, like the measured times, while the rows state them in
        // milliseconds as text. Change a number here and the wording of its row together.
        const double goalDifference = 0.010;
        const double goalHold = 0.005;
        const double goalUnlock = 0.015;
        bench::Row row{what(), "", "", "", "", "at most +10 ms, every tone whole", "no"};
        // The delay is rounded, not cut off, so a product that lands just under a whole
        // millisecond is not shown 1 ms short. The tone length is named only when it differs from
        // the default.
        row.which = "click to tone in the sink's monitor, minus " + std::to_string(int(std::lround(delay * 1000))) + " ms; "
                    + (options.toneMs == 250 ? "" : std::to_string(options.toneMs) + " ms tones; ") + std::to_string(options.requests)
                    + " requests; reference: a fresh pa_simple stream per sound, opened when due, written in one go";
        bench::Row floorRow{what(), "the same; reference: one pa_simple stream kept open (the floor)", "", "", "",
                            "report", "report"};
        bench::Row startRow{what(), "", "", "", "-", "start() holds the user-interface thread <= 5 ms", "no"};
        startRow.which = "user-interface thread: delay timer late, then until start() has returned; first pull. "
                         "Reference: pa_simple_new, write";
        bench::Row unlockRow{what(), "", "", "", "", stack.pipewire ? "report" : "mean <= 15 ms", "report"};
        unlockRow.which = "the tone's last sample in the sink's monitor to the listener's window unlocked (soundPlaying(-1)); "
                          "reference: to its pa_simple_drain returning";
        bench::Row checkRow{what(), "", "", "-", "-", "report", "report"};
        checkRow.which = "the check before a sound: the click's handler (the server asked, the device chosen, the "
                         "delay started); the same again when due, measured alone (" + std::to_string(kChecks) + " times)";
        bench::Row sinkRow{what(), "the sink's latency in each batch; the recorder asks for what the program's stream asks",
                           "", "-", "-", "report", "report"};
        for (int k = 0; k < 3; ++k)
            printList((std::string(sourceNames[k]) + " onsets").c_str(), batch[k].onset);
        printList("program: delay timer late", batch[0].late);
        printList("program: timer event until soundPlaying(1)", batch[0].hold);
        printList("program: first pulls", batch[0].pull);
        printList("fresh pa_simple: opened", batch[1].opened);

        // The mean covers only the tones that were found, while the whole count is set against all
        // requests of the batch. With 48 intact tones out of 50 the text ends in "48/50 whole", so
        // lost tones cannot hide behind a good mean.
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
        // The mean is compared last, after the counts: one missing or damaged program tone gives
        // "no" however early the others came. With all tones whole, a program mean of 62 ms
        // against 55 ms is 7 ms later and passes; 66 ms would be 11 ms later and fails.
        row.verdict = (batch[0].missing == 0 && batch[0].whole == options.requests && !batch[1].onset.empty()
                       && prog.mean - fr.mean <= goalDifference)
                          ? "yes"
                          : "no";
        floorRow.program = row.program;
        floorRow.reference = onsetText(batch[2]);
        floorRow.ratio = batch[0].onset.empty() || batch[2].onset.empty() ? "-" : difference(prog.mean, pe.mean);

        // One buffer serves three texts. Each is copied into its row before the next snprintf
        // overwrites it, so keep every assignment directly after its own formatting.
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
        // Judged by the longest hold, not the mean: a single start() of 6 ms fails the row even if
        // the others took 1 ms. An empty list also fails, as nothing was observed.
        startRow.verdict = !batch[0].hold.empty() && hold.max <= goalHold ? "yes" : "no";
        // The same field holds different events: the window unlocking for the program, the drain
        // returning for the reference.
        const bench::Stats unlock = bench::stats(batch[0].unlock), drained = bench::stats(batch[1].unlock);
        unlockRow.program = batch[0].unlock.empty() ? "not seen" : meanSd(unlock);
        unlockRow.reference = batch[1].unlock.empty() ? "-" : meanSd(drained);
        unlockRow.ratio = batch[0].unlock.empty() || batch[1].unlock.empty() ? "-" : difference(unlock.mean, drained.mean);
        // On PipeWire the verdict stays "report", matching the goal text chosen above; elsewhere a
        // mean of 12 ms passes and 16 ms does not.
        if (!stack.pipewire)
            unlockRow.verdict = !batch[0].unlock.empty() && unlock.mean <= goalUnlock ? "yes" : "no";
        printList("program: last sample to unlock", batch[0].unlock);
        printList("fresh pa_simple: last sample to drained", batch[1].unlock);

        // checkTimes() does its work here, once playback and recording are over, so its questions
        // to the server do not overlap the measured tones.
        const bench::Stats click = bench::stats(batch[0].clickHold), check = bench::stats(checkTimes());
        std::snprintf(buf, sizeof buf, "at the click %.2f ms (max %.2f); when due %.2f ms (max %.2f)", click.mean * 1e3,
                      click.max * 1e3, check.mean * 1e3, check.max * 1e3);
        checkRow.program = buf;

        sinkRow.program = probe.summary();
        std::cerr << stack.name << ": sink's latency " << sinkRow.program << std::endl;

        bench::emitRow(row);
        bench::emitRow(floorRow);
        bench::emitRow(startRow);
        bench::emitRow(unlockRow);
        bench::emitRow(checkRow);
        bench::emitRow(sinkRow);
    }

    static constexpr int kChecks = 50;

    // What the check when a sound is due costs on this server: the device chosen for the
    // program's format and the server asked for it, as the program does, kChecks times, s each.
    std::vector<double> checkTimes()
    {
        const QAudioFormat format = programFormat();
        ServerLink link;
        bool plays = false;
        // Left out of the times, so that the rounds below do not include the cost of connecting.
        link.ask(playback::outputDeviceFor(format, &plays).deviceName().toUtf8(), 2000); // connects, as the click did
        std::vector<double> times;
        for (int i = 0; i < kChecks; ++i) {
            // The pause lies before the clock is read and is not counted.
            spin(20);
            const double began = bench::now();
            // The device is chosen anew in each round because that choice is part of the cost
            // being measured, along with the server's answer.
            const QAudioDeviceInfo device = playback::outputDeviceFor(format, &plays);
            const ServerAnswer answer = link.ask(device.deviceName().toUtf8(), 2000);
            const double took = bench::now() - began;
            // Rounds without a Ready answer add nothing, so the list can be shorter than kChecks,
            // or empty.
            if (answer.result == ServerAnswer::Ready)
                times.push_back(took);
        }
        return times;
    }
};

} // namespace

// Ended as the program ends: Qt's audio plugin may abort in the exit-time teardown.
int main(int argc, char *argv[])
{
    endProcess(runSoundBench<OnsetBench>(argc, argv, false));
}
