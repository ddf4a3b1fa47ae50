// The sound server hangs or dies in the middle of a session, or its devices change under it: a
// sound that cannot play ends with a warning, the listener's window is unlocked, the session
// goes on (later requests fail the same way while no server is there, and play again once it is
// back) and still ends with its results saved; a sound plays on the default sink of the moment
// it starts. Runs on a private server (scripts/with-test-env --serve), which the test freezes,
// kills, restarts and gives a second sink.
#include <QAudioDeviceInfo>
#include <QtTest>

#include <cstring>

#include "tests/support/controlstream.h"
#include "tests/support/modal.h"
#include "tests/support/pactl.h"
#include "tests/support/privateserver.h"
#include "tests/support/recorder.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"
#include "tests/support/warningcatcher.h"
#include "tests/support/wavfixture.h"

namespace {

PrivateServer *server = nullptr;

// A session on a target (440 Hz sine, peak 0.5, 40000 Hz, 16-bit mono; 1 s by default, long
// enough to fail in), and the target that plays when the server fails.
struct LongTargetSession
{
    SessionFolder files;
    MainWindow w;
    SessionDriver session{w};
    SubjectWindow *listener = nullptr;
    WarningCatcher caught;
    ModalScript warning; // answers the box of the failed target with Ok
    int before = 0;      // sounds emitted before the failed target
    QString failure;     // why the last call returned false

    // Practice, Go and "I am ready", with the silent interval as typed (ms); whether the
    // listener's window opened.
    bool start(int samples = 40000, const QString &silentIntervalMs = "0.00")
    {
        const QString target = files.tone("long.wav", samples);
        if (target.isEmpty()) {
            failure = files.noTone();
            return false;
        }
        session.a.lineEditSilentInterval()->setText(silentIntervalMs);
        listener = session.prepare(target) ? session.go() : nullptr;
        failure = session.failure;
        return listener;
    }

    // Presses "Play target" and lets it play for 300 ms; whether it started within 5 s.
    bool playTargetFor300Ms()
    {
        warning.pressButton(QMessageBox::Ok);
        before = session.sounds.count();
        caught.warnings.clear();
        QTest::mouseClick(SubjectWindowAccess(*listener).pushButtonPlayTarget(), Qt::LeftButton);
        if (!waitUntil([this] { return session.soundsSince(before).contains(1); }, 5000)) {
            failure = "the target never started";
            return false;
        }
        QTest::qWait(300);
        return true;
    }

    // Whether the failed target ended as a failure should: a box titled "Warning", the warning
    // logged, the listener's window unlocked within 2 s and told last that no sound plays.
    bool endedWithAWarning()
    {
        const QList<int> since = session.soundsSince(before);
        if (warning.seen().isEmpty() || warning.seen()[0].title != "Warning")
            failure = "no box titled \"Warning\"";
        else if (!caught.warnings.contains("Audio stopped unexpectedly"))
            failure = "\"Audio stopped unexpectedly\" was not logged";
        else if (since.isEmpty() || since.last() != -1)
            failure = "the last sound emitted was not the end (-1)";
        else if (!waitUntil([this] { return listener->isEnabled(); }, 2000))
            failure = "the listener's window stayed locked";
        else
            return true;
        return false;
    }

    // Requests the target, each box answered Ok, until it plays whole without a box (the program
    // may need requests to find a server that is back), at most `attempts` times, pausing pauseMs
    // after each that did not play. The request it played at (from 1), 0 if none did, -1 if a
    // request failed (why in failure).
    int requestsUntilTargetPlays(int attempts, int pauseMs = 0)
    {
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            ModalScript retry;
            retry.pressButton(QMessageBox::Ok);
            const int since = session.sounds.count();
            if (!session.request(2, 0, 8000, true)) {
                failure = session.failure;
                return -1;
            }
            if (retry.seen().isEmpty() && session.soundsSince(since) == (QList<int>{1, -1}))
                return attempt;
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
        }
        return 0;
    }

    // Done and Yes, the results saved to results.txt; its bytes, or "<not finished>".
    QByteArray finish()
    {
        const QString results = files.path("results.txt");
        if (!session.finish(SessionDriver::EndBy::Done, results)) {
            failure = session.failure;
            return "<not finished: " + failure.toUtf8() + ">";
        }
        return readFile(results);
    }
};

} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT
private slots:
    void frozenWhileATargetPlays();
    void killedWhileATargetPlays();
    void frozenWhenASoundIsDue_data();
    void frozenWhenASoundIsDue();
    void frozenDuringTheDelay();
    void defaultSinkChangedDuringTheDelay();
    void soundsFollowTheDefaultSink();

private:
    void defaultSinkChangedDuringTheDelayTry();

    StarvedTries tries;
};

void TestServerFaults::frozenWhileATargetPlays()
{
    LongTargetSession t;
    QVERIFY2(t.start(), qPrintable(t.failure));
    QVERIFY2(t.session.request(2, 0, 8000), qPrintable(t.session.failure));

    // The server stops answering 300 ms into the target, without dying.
    QVERIFY2(t.playTargetFor300Ms(), qPrintable(t.failure));
    std::string why;
    QVERIFY2(server->freeze(60, &why), why.c_str());
    QElapsedTimer clock;
    clock.start();

    // The sound never ends by itself: given up after 2 s without progress, the listener unlocked.
    const bool warned = t.warning.waitDone(8000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(server->resume(&why), why.c_str());
    QVERIFY2(warned, "no warning box while the sound server was frozen");
    qInfo("warning box %lld ms after the server froze", elapsed);
    QVERIFY2(t.endedWithAWarning(), qPrintable(t.failure));

    // The server answers again: the session goes on as before and its results are saved.
    QVERIFY2(t.session.request(4, 400, 8000), qPrintable(t.session.failure));
    QCOMPARE(t.finish(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                    "long.wav\t1\t400\r\n"));
}

void TestServerFaults::killedWhileATargetPlays()
{
    LongTargetSession t;
    QVERIFY2(t.start(), qPrintable(t.failure));

    // The target and a sinusoid before the fault play normally.
    QVERIFY2(t.session.request(2, 0, 8000), qPrintable(t.session.failure));
    QVERIFY2(t.session.request(4, 400, 8000), qPrintable(t.session.failure));

    // The target starts; the server is killed 300 ms into it.
    QVERIFY2(t.playTargetFor300Ms(), qPrintable(t.failure));
    QVERIFY(server->running());
    std::string why;
    QVERIFY2(server->kill(&why), why.c_str());

    // Ended within the sound's duration and the 2 s grace: warning logged, box shown, unlocked.
    QVERIFY2(t.warning.waitDone(5000), "no warning box after the server died");
    QVERIFY2(t.endedWithAWarning(), qPrintable(t.failure));
    QVERIFY(!t.session.a.audioOutput());
    QVERIFY(!t.session.a.audioBuffer());
    QVERIFY(!t.session.a.audioBytes());

    // The session goes on without a server: the next request fails the same way and unlocks.
    ModalScript again;
    again.pressButton(QMessageBox::Ok);
    QVERIFY2(t.session.request(4, 450, 8000, true), qPrintable(t.session.failure));
    QVERIFY(again.waitDone(5000));
    QCOMPARE(again.seen()[0].title, QString("Warning"));

    // The server is started again: once the audio backend has reconnected, sounds play again.
    QVERIFY2(server->restart(&why), why.c_str());
    const int attempt = t.requestsUntilTargetPlays(10, 1000);
    QVERIFY2(attempt >= 0, qPrintable(t.failure));
    QVERIFY2(attempt > 0, "no sound played in the 10 s after the server was started again");
    qInfo("a sound played again at request %d after the server was started again", attempt);

    // Done and Yes: the results of both sinusoid requests are saved.
    QCOMPARE(t.finish(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                    "long.wav\t1\t400\r\n"
                                    "long.wav\t2\t450\r\n"));
}

// The server stops (SIGSTOP) just before a sound is due, for longer than the program waits for
// it: the request ends with the box while the server is still frozen, and once it is continued
// the session goes on and ends with its results. On PipeWire the graph's own daemon may be the
// one that stops, while pipewire-pulse, which the program talks to, still runs.
void TestServerFaults::frozenWhenASoundIsDue_data()
{
    QTest::addColumn<bool>("graph");
    QTest::newRow("the server the program talks to") << false;
    QTest::newRow("PipeWire's graph behind pipewire-pulse") << true;
}

void TestServerFaults::frozenWhenASoundIsDue()
{
    QFETCH(bool, graph);
    if (graph && !server->pipewire())
        QSKIP("Only PipeWire runs its graph apart from the server the program talks to");

    LongTargetSession t;
    QVERIFY2(t.start(), qPrintable(t.failure));
    t.warning.pressButton(QMessageBox::Ok);
    const int before = t.session.sounds.count();
    // Continued by the test once the box has come (at 3 s, the 1 s before the target is due and
    // 2 s without an answer), or by the script after this long.
    const int frozenMs = 60000;
    std::string why;
    QVERIFY2(graph ? server->freezeGraph(frozenMs / 1000.0, &why) : server->freeze(frozenMs / 1000.0, &why),
             why.c_str());
    QElapsedTimer clock;
    clock.start();
    // The silent interval is 0: the target is due at the click.
    QTest::mouseClick(SubjectWindowAccess(*t.listener).pushButtonPlayTarget(), Qt::LeftButton);

    const bool warned = t.warning.waitDone(16000);
    const qint64 boxMs = clock.elapsed();
    const bool stillFrozen = !server->resumed();
    QVERIFY2(warned, "no warning box for a sound due while the server was frozen");
    qInfo("warning box %lld ms after the click, the server still frozen", boxMs);
    QCOMPARE(t.warning.seen()[0].title, QString("Warning"));
    // Told apart from a sound that stopped while it played: the server was asked and kept silent.
    const QString said = t.warning.seen()[0].text;
    QVERIFY2(said.contains("The sound output device could not be opened: ") && said.contains("did not answer within 2 s"),
             qPrintable(said));
    QVERIFY2(stillFrozen, "the box came only once the server was continued: the program waited for it");
    QVERIFY(waitUntil([&] { return t.listener->isEnabled(); }, 2000));
    QCOMPARE(t.session.soundsSince(before).last(), -1);

    // Continued: a target plays again (the program may need a request to find the server again),
    // then a sinusoid, and Done saves it.
    QVERIFY2(server->resume(&why), why.c_str());
    const int played = t.requestsUntilTargetPlays(5);
    QVERIFY2(played >= 0, qPrintable(t.failure));
    QVERIFY2(played > 0, "no target played in five requests after the server was continued");
    QVERIFY2(t.session.request(4, 400, 8000), qPrintable(t.session.failure));
    QCOMPARE(t.finish(), QByteArray("filename\tnTrials\tfrequency matched (Hz)\r\n"
                                    "long.wav\t1\t400\r\n"));
}

namespace {

// Both sinks' monitors recorded, to tell where each sound went.
struct TwoSinks
{
    QString names[2];
    SinkRecorder recorders[2];
    int marks[2] = {0, 0};
    QString failure;

    bool start()
    {
        for (int k = 0; k < 2; ++k) {
            recorders[k].setSink(names[k]);
            if (!recorders[k].start(&failure))
                return false;
        }
        return true;
    }
    void mark()
    {
        for (int k = 0; k < 2; ++k)
            marks[k] = recorders[k].sampleCount();
    }
    // Whether `played` was recorded whole on sink k since the mark, and nothing on the other
    // (whose recorder may have ended with its sink); a sound only late is judged beside the
    // control stream, if one ran in `window`.
    SoundVerdict heard(int k, const QVector<float> &played, ControlStream *control, PlayWindow window)
    {
        const int other = 1 - k, guard = 2000;
        // The monitor lags a little behind the sink, and a late sound's end comes later still:
        // 200 ms past the end as the other sound tests have it.
        auto recorded = [&] {
            const QVector<float> here = recorders[k].samples(marks[k]);
            const int at = locateSignal(here, played);
            return at >= 0 && here.size() >= at + played.size() + guard;
        };
        waitUntil(recorded, 10000);
        recorders[k].waitForSamples(recorders[k].sampleCount() + SinkRecorder::rate / 5, 10000);
        window.close();
        window.recorder = &recorders[k];
        window.mark = marks[k];
        const QVector<float> here = recorders[k].samples(marks[k]);
        const QVector<float> there = recorders[other].samples(marks[other]);
        SoundVerdict v = judgeSound(here, played, locateSignal(here, played), guard, control, window);
        if (!v.whole) {
            v.why = "on " + names[k] + ": " + v.why;
            return v;
        }
        const int stray = firstAbove(there, 0.0f);
        if (stray >= 0) {
            v.whole = false;
            v.why = QString("also heard on %1: %2 samples after the mark, where the sound is at %3 on %4")
                        .arg(names[other]).arg(stray).arg(locateSignal(here, played)).arg(names[k]);
        }
        return v;
    }
    bool heardOn(int k, const QVector<float> &played)
    {
        const SoundVerdict v = heard(k, played, nullptr, PlayWindow());
        failure = v.why;
        return v.whole;
    }
};

// Whether this process's audio backend has heard that the default sink is `name`, within
// timeoutMs: the change reaches every client as an event.
bool toolkitSeesDefault(const QString &name, int timeoutMs)
{
    return waitUntil([&] { return QAudioDeviceInfo::defaultOutputDevice().deviceName() == name; }, timeoutMs);
}

// The sound server's default sink becomes `name`; whether it did, as the server says and as this
// process's audio backend has heard it. A set-up step: a busy machine may take seconds, so the
// bound is generous.
bool makeDefault(const QString &name, QString *said)
{
    if (!runPactl({"set-default-sink", name}, said))
        return false;
    if (!waitUntil([&] { return runPactl({"get-default-sink"}, said) && *said == name; }, 30000))
        return false;
    if (!toolkitSeesDefault(name, 30000)) {
        *said = "the toolkit never heard that the default sink is " + name;
        return false;
    }
    return true;
}

} // namespace

// The server stops (SIGSTOP) after the click, before the sound is due: the check at the click
// passed, the one when the sound is due finds the server silent, and the request ends with the
// box while the server is still frozen; once it is continued, a sound plays again.
void TestServerFaults::frozenDuringTheDelay()
{
    LongTargetSession t;
    // A 250 ms target and 2.5 s of silent interval: due 2.75 s after the click.
    const int dueMs = 2750;
    QVERIFY2(t.start(10000, "2500.00"), qPrintable(t.failure));
    t.warning.pressButton(QMessageBox::Ok);
    const int before = t.session.sounds.count();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(SubjectWindowAccess(*t.listener).pushButtonPlayTarget(), Qt::LeftButton);
    QVERIFY2(t.warning.seen().isEmpty(), "a box at the click, with the server running");
    const int frozenMs = 8000;
    std::string why;
    QVERIFY2(server->freeze(frozenMs / 1000.0, &why), why.c_str());
    const qint64 frozenAt = clock.elapsed();
    qInfo("frozen %lld ms after the click", frozenAt);
    QVERIFY2(frozenAt < dueMs, "the server was frozen only after the sound was due");
    QVERIFY2(t.session.soundsSince(before).isEmpty(), "something was played or ended before the sound was due");

    const bool warned = t.warning.waitDone(frozenMs + 8000);
    const qint64 boxMs = clock.elapsed();
    const bool stillFrozen = !server->resumed();
    QVERIFY2(warned, "no warning box for a sound due while the server was frozen");
    qInfo("warning box %lld ms after the click, the sound due at %d ms, the server frozen for %d ms", boxMs, dueMs,
          frozenMs);
    const QString said = t.warning.seen()[0].text;
    QVERIFY2(said.contains("The sound output device could not be opened: ") && said.contains("did not answer within 2 s"),
             qPrintable(said));
    QVERIFY2(stillFrozen, "the box came only once the server was continued: the program waited for it");
    QVERIFY(waitUntil([&] { return t.listener->isEnabled(); }, 2000));
    QCOMPARE(t.session.soundsSince(before), QList<int>{-1});

    QVERIFY2(waitUntil([] { return server->resumed(); }, frozenMs + 5000), "the server was never continued");
    const int played = t.requestsUntilTargetPlays(5);
    QVERIFY2(played >= 0, qPrintable(t.failure));
    QVERIFY2(played > 0, "no target played in five requests after the server was continued");
}

// Headphones plugged in after the click, before the sound is due: the sound plays whole on the
// default sink of the moment it is due, and nothing of it on the one that was the default at
// the click.
void TestServerFaults::defaultSinkChangedDuringTheDelay()
{
    tries.run([this] { defaultSinkChangedDuringTheDelayTry(); });
}

void TestServerFaults::defaultSinkChangedDuringTheDelayTry()
{
    std::string why;
    QString failed;
    // Loaded first, so that the default sink is set after it.
    ControlStream control;
    QVERIFY2(control.start(&failed), qPrintable(failed));
    TwoSinks sinks;
    sinks.names[0] = QString::fromStdString(server->defaultSink());
    sinks.names[1] = "tonwick_headphones";
    QVERIFY2(server->addSink(sinks.names[1].toStdString(), &why), why.c_str());
    auto removeSecond = qScopeGuard([&] {
        QString said;
        makeDefault(sinks.names[0], &said);
        sinks.recorders[1].stop();
        std::string ignored;
        server->removeSink(sinks.names[1].toStdString(), &ignored);
    });
    QVERIFY2(sinks.start(), qPrintable(sinks.failure));
    QString said;
    // How long this machine takes to tell the toolkit of a new default sink (on a busy one the
    // session manager may take seconds): the delay is made to outlast it three times over.
    QVERIFY2(makeDefault(sinks.names[1], &said), qPrintable(said));
    QElapsedTimer hearing;
    hearing.start();
    QVERIFY2(makeDefault(sinks.names[0], &said), qPrintable(said));
    const int silentMs = int(std::max<qint64>(3000, 3 * hearing.elapsed()));

    LongTargetSession t;
    // A 250 ms target and at least 3 s of silent interval.
    const int dueMs = 250 + silentMs;
    QVERIFY2(t.start(10000, QString::number(silentMs) + ".00"), qPrintable(t.failure));
    const int before = t.session.sounds.count();
    sinks.mark();
    QElapsedTimer clock;
    PlayWindow window;
    window.open();
    clock.start();
    QTest::mouseClick(SubjectWindowAccess(*t.listener).pushButtonPlayTarget(), Qt::LeftButton);
    QVERIFY2(runPactl({"set-default-sink", sinks.names[1]}, &said), qPrintable(said));
    // The sound goes to the default sink the toolkit knows of when it is due: a change it hears
    // of only later, on a busy machine, leaves nothing to judge.
    const bool seen = toolkitSeesDefault(sinks.names[1], int(std::max<qint64>(0, dueMs - 100 - clock.elapsed())));
    const qint64 changedAt = clock.elapsed();
    QVERIFY2(t.session.soundsSince(before).isEmpty(), "something was played or ended before the sound was due");
    if (!seen) {
        tries.starved(QString("the toolkit had not heard of the new default sink %1 ms after the click, 100 ms "
                              "before the sound was due")
                          .arg(changedAt));
        return;
    }
    qInfo("the toolkit heard of the new default sink %lld ms after the click", changedAt);

    QVERIFY2(waitUntil([&] { return soundEnded(t.session.sounds, before) && t.listener->isEnabled(); }, dueMs + 8000),
             "the sound did not end");
    QCOMPARE(t.session.soundsSince(before), (QList<int>{1, -1}));
    QVERIFY(!t.caught.warnings.contains("Audio stopped unexpectedly"));
    VERIFY_SOUND(tries, sinks.heard(1, asPlayed(t.session.a.wav()), &control, window));
}

// Headphones plugged in and out: the default sink is switched between two sounds, each sound
// plays on the sink that was the default when it started; the default sink is unloaded between
// two sounds, and the next one plays on the new default or ends with the box, never freezing.
void TestServerFaults::soundsFollowTheDefaultSink()
{
    std::string why;
    TwoSinks sinks;
    sinks.names[0] = QString::fromStdString(server->defaultSink());
    sinks.names[1] = "tonwick_second";
    QVERIFY2(server->addSink(sinks.names[1].toStdString(), &why), why.c_str());
    QVERIFY2(sinks.start(), qPrintable(sinks.failure));

    LongTargetSession t;
    QVERIFY2(t.start(10000), qPrintable(t.failure));
    MainWindowAccess &a = t.session.a;

    // target on the first sink; a 400 Hz sinusoid on the second; a 450 Hz one on the first again.
    const struct
    {
        int sink;
        int response;
        int frequency;
    } steps[] = {{0, 2, 0}, {1, 4, 400}, {0, 4, 450}};
    // A step whose sound a starved machine holed (a hole in the control stream too) is played
    // again, three times at most; each sinusoid played is a row of the results.
    ControlStream control;
    QString failed;
    QVERIFY2(control.start(&failed), qPrintable(failed));
    QByteArray results = "filename\tnTrials\tfrequency matched (Hz)\r\n";
    int rows = 0;
    for (const auto &step : steps) {
        QStringList starved;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QString said;
            QVERIFY2(makeDefault(sinks.names[step.sink], &said), qPrintable(said));
            sinks.mark();
            PlayWindow window;
            window.open();
            QVERIFY2(t.session.request(step.response, step.frequency, 8000), qPrintable(t.session.failure));
            if (step.response == 4)
                results += "long.wav\t" + QByteArray::number(++rows) + "\t" + QByteArray::number(step.frequency) + "\r\n";
            const QVector<float> played = asPlayed(step.response == 2 ? a.wav() : a.sinusoid());
            const SoundVerdict v = sinks.heard(step.sink, played, &control, window);
            const QString request = QString("request (%1, %2): ").arg(step.response).arg(step.frequency);
            if (!v.starved) {
                QVERIFY2(v.whole, qPrintable(request + v.why));
                break;
            }
            starved << v.why;
            qInfo("%s", qPrintable(request + "try " + QString::number(attempt) + ": " + v.why));
            QVERIFY2(attempt < 3, qPrintable(request + "a starved machine in each of 3 tries: " + starved.join(" / ")));
        }
    }

    // The default sink goes (unplugged): the server falls back to the second one. The control's
    // sink goes first, so that it is not the one fallen back to.
    control.stop();
    sinks.recorders[0].stop();
    QVERIFY2(server->removeSink(sinks.names[0].toStdString(), &why), why.c_str());
    QString said;
    QVERIFY2(waitUntil([&] { return runPactl({"get-default-sink"}, &said) && said == sinks.names[1]; }, 30000),
             qPrintable("the default sink is " + said));
    bool playedThere = false;
    for (int attempt = 0; attempt < 2 && !playedThere; ++attempt) {
        ModalScript box;
        box.pressButton(QMessageBox::Ok);
        sinks.mark();
        const int since = t.session.sounds.count();
        // Ended within the request's time either way: played, or the box and the unlock.
        QVERIFY2(t.session.request(2, 0, 8000, true), qPrintable(t.session.failure));
        QCOMPARE(t.session.soundsSince(since).last(), -1);
        if (!box.seen().isEmpty()) {
            qInfo("request %d after the unload ended with \"%s\"", attempt + 1, qPrintable(box.seen()[0].text));
            continue;
        }
        QVERIFY2(sinks.heardOn(1, asPlayed(a.wav())), qPrintable(sinks.failure));
        playedThere = true;
    }
    QVERIFY2(playedThere, "the second request after the unload did not play on the new default sink");
    QCOMPARE(t.finish(), results);
}

// The server must be reachable before the application object loads the audio plugin, and is
// stopped, its folder removed, after it. Listing the test functions needs none.
struct ServedStack
{
    PrivateServer stack;
    bool start(bool listing)
    {
        std::string why;
        if (!listing && !stack.start(&why)) {
            std::fprintf(stderr, "cannot start a private sound server: %s\n", why.c_str());
            return false;
        }
        server = &stack;
        return true;
    }
};

int main(int argc, char *argv[])
{
    testmain::run<TestServerFaults, ServedStack>(argc, argv);
}

#include "tst_faults_server.moc"
