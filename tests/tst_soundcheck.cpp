// The sound checks the other tests use (tests/support/recorder.h, controlstream.h): what they say
// of a recorded sound with a hole in it, and whom they blame, on the test's own server beside the
// control stream. A player that plays with a gap or drops samples must fail them.
#include <QtTest>

#include <QAudioOutput>
#include <QBuffer>
#include <QThread>

#include "sound/playback.h"
#include "tests/support/controlstream.h"
#include "tests/support/recorder.h"
#include "tests/support/testmain.h"
#include "tests/support/wait.h"

namespace {

// n samples without a period, none of them zero: 0.05 to 0.5 in magnitude, the sign alternating
// in runs, from a fixed linear congruential sequence. Where a part of it sits is never ambiguous,
// as it would be in a tone.
QVector<float> noise(int n)
{
    QVector<float> x(n);
    quint32 state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const float magnitude = 0.05f + 0.45f * float(state >> 8) / float(1 << 24);
        x[i] = (state & 0x80000000u) ? magnitude : -magnitude;
    }
    return x;
}

// How a player other than the program changes the sound it is given.
enum class Fault { None, Gap, Zeros, Drop };

// The sound as such a player plays it: `length` samples from sample `at` on moved later by as
// many zeros (Gap), made zeros (Zeros), or left out (Drop).
QVector<float> withFault(const QVector<float> &sound, Fault fault, int at, int length)
{
    QVector<float> out = sound;
    if (fault == Fault::Gap)
        out.insert(at, length, 0.0f);
    else if (fault == Fault::Zeros)
        std::fill(out.begin() + at, out.begin() + at + length, 0.0f);
    else if (fault == Fault::Drop)
        out.remove(at, length);
    return out;
}

// The comparisons' sound: noise(10000), its sample 3000 a hair off zero (1e-12), as a tone's
// crossing of zero may be.
QVector<float> crossingNoise()
{
    QVector<float> x = noise(10000);
    x[3000] = 1e-12f;
    return x;
}

// `sound` between `guard` zeros on either side, as a recorder hears it.
QVector<float> recordedAs(const QVector<float> &sound, int guard)
{
    QVector<float> out(guard, 0.0f);
    out += sound;
    out += QVector<float>(guard, 0.0f);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestSoundCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void comparisonSaysWhereTheRestWent_data();
    void comparisonSaysWhereTheRestWent();
    void verdictTellsTheMachineFromThePlayer_data();
    void verdictTellsTheMachineFromThePlayer();

private:
    void verdictTellsTheMachineFromThePlayerTry();

    SinkRecorder recorder;
    ControlStream control;
    StarvedTries tries;
};

void TestSoundCheck::initTestCase()
{
    if (!qEnvironmentVariableIsSet("TONWICK_TEST_SINK"))
        return; // the comparisons alone
    QString why;
    QVERIFY2(recorder.start(&why), qPrintable(why));
    QVERIFY2(control.start(&why), qPrintable(why));
}

void TestSoundCheck::cleanupTestCase()
{
    control.stop();
    recorder.stop();
}

void TestSoundCheck::comparisonSaysWhereTheRestWent_data()
{
    QTest::addColumn<QVector<float>>("recorded"); // crossingNoise() as recorded, from 2000 zeros on
    QTest::addColumn<bool>("inOrder");     // every sample arrived, in order
    QTest::addColumn<bool>("starvedOnly"); // nothing but holes a stream run dry makes
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QString>("why");
    const QVector<float> sound = crossingNoise();
    QTest::newRow("whole") << recordedAs(sound, 2000) << true << true << true << "";
    QTest::newRow("a hole, the rest late")
        << recordedAs(withFault(sound, Fault::Gap, 2000, 5600), 2000) << true << true << false
        << "hole of 5600 samples (140 ms) from sample 2000; the rest arrived 140 ms late";
    QTest::newRow("two holes, the rest late")
        << recordedAs(withFault(withFault(sound, Fault::Gap, 1600, 1600), Fault::Gap, 1600 + 6000, 20), 2000)
        << true << true << false
        << "hole of 1600 samples (40 ms) from sample 1600; the rest arrived 40 ms late; "
           "hole of 20 samples (0.5 ms) from sample 6000; the rest arrived 40.5 ms late";
    QTest::newRow("a hole in place of samples")
        << recordedAs(withFault(sound, Fault::Zeros, 2000, 5600), 2000) << false << true << false
        << "hole of 5600 samples (140 ms) from sample 2000 in place of those samples; the rest arrived on time";
    QVector<float> shorter = withFault(sound, Fault::Zeros, 2000, 1600);
    shorter.remove(2000 + 1600, 400);
    QTest::newRow("a hole, then samples lost")
        << recordedAs(shorter, 2000) << false << false << false
        << "hole of 1600 samples (40 ms) from sample 2000; the rest arrived from sample 4000 on: "
           "2000 samples (50 ms) never arrived";
    QTest::newRow("samples skipped")
        << recordedAs(withFault(sound, Fault::Drop, 3000, 400), 2000) << false << false << false
        << "samples 3000 to 3399 never arrived (400 samples, 10 ms): sample 3400 came right after sample 2999";
    QTest::newRow("the tail never came")
        << recordedAs(sound.mid(0, 8000), 3000) << false << false << false
        << "hole from sample 8000 to the end of the recording (3000 samples, 75 ms): the rest, 2000 samples "
           "(50 ms), never arrived";
    QVector<float> wrong = recordedAs(sound, 2000);
    wrong[2000 + 4321] = 0.75f;
    QTest::newRow("a wrong sample") << wrong << false << false << false
                                    << QString("sample 4321 recorded 0.75, played %1").arg(sound[4321]);
    QTest::newRow("nothing but silence") << QVector<float>(14000, 0.0f) << false << true << false
                                         << "nothing but silence was recorded";
    QTest::newRow("a hole from where the sound crosses zero")
        << recordedAs(withFault(sound, Fault::Zeros, 3000, 400), 2000) << false << true << false
        << "hole of 400 samples (10 ms) from sample 3000 in place of those samples; the rest arrived on time";
    QVector<float> after = recordedAs(withFault(sound, Fault::Gap, 5000, 800), 2000);
    after[2000 + 10800 + 100] = 0.1f;
    QTest::newRow("a late rest, then sound after its end")
        << after << true << false << false
        << "hole of 800 samples (20 ms) from sample 5000; the rest arrived 20 ms late; "
           "sound after its end: sample 100 past the end is 0.1";
}

// Each hole's place and length, and where the rest of the sound went: late but whole, on time in
// place of the hole's samples, from a later sample on, or never. Guard: 50 ms of silence either
// side.
void TestSoundCheck::comparisonSaysWhereTheRestWent()
{
    QFETCH(QVector<float>, recorded);
    QFETCH(bool, inOrder);
    QFETCH(bool, starvedOnly);
    QFETCH(bool, exact);
    QFETCH(QString, why);
    const QVector<float> played = crossingNoise();
    const SoundComparison c = compareSound(recorded, played, locateSignal(recorded, played), 2000);
    QCOMPARE(c.why, why);
    QCOMPARE(c.inOrder, inOrder);
    QCOMPARE(c.starvedOnly, starvedOnly);
    QCOMPARE(c.exact, exact);
    QString said;
    QCOMPARE(matchesAt(recorded, played, locateSignal(recorded, played), 2000, &said), exact);
    QCOMPARE(said, why);
}

void TestSoundCheck::verdictTellsTheMachineFromThePlayer_data()
{
    QTest::addColumn<Fault>("fault");    // what the player does to the sound, at sample 2000 for 5600
    QTest::addColumn<bool>("holdUp");    // whether this thread is held up 150 ms, 60 ms into the sound
    QTest::addColumn<QString>("verdict"); // "whole", "starved" or "fault"
    QTest::addColumn<QString>("why");    // how the verdict's reason begins
    QTest::newRow("played whole") << Fault::None << false << "whole" << "";
    QTest::newRow("played with a gap")
        << Fault::Gap << false << "fault"
        << "hole of 5600 samples (140 ms) from sample 2000; the rest arrived 140 ms late; the control stream "
           "beside it had none: the program's fault";
    QTest::newRow("samples made silence")
        << Fault::Zeros << false << "fault"
        << "hole of 5600 samples (140 ms) from sample 2000 in place of those samples; the rest arrived on time; "
           "the control stream beside it had none: the program's fault";
    QTest::newRow("samples dropped") << Fault::Drop << false << "fault"
                                     << "samples 2000 to 7599 never arrived (5600 samples, 140 ms)";
    QTest::newRow("this thread held up") << Fault::None << true << "starved" << "hole of ";
    QTest::newRow("samples dropped, this thread held up") << Fault::Drop << true << "fault" << "";
}

// A player like the program's (a QAudioOutput on this thread, in the same category, with the
// program's buffer) plays noise(10000) into the test's sink: the verdict blames a starved machine
// only when the control stream had a hole too, and never for samples lost.
void TestSoundCheck::verdictTellsTheMachineFromThePlayer()
{
    tries.run([this] { verdictTellsTheMachineFromThePlayerTry(); });
}

void TestSoundCheck::verdictTellsTheMachineFromThePlayerTry()
{
    if (!qEnvironmentVariableIsSet("TONWICK_TEST_SINK"))
        QSKIP("needs a sound server whose sink is recorded");
    QFETCH(Fault, fault);
    QFETCH(bool, holdUp);
    QFETCH(QString, verdict);
    QFETCH(QString, why);
    const ServerKind kind =
        qEnvironmentVariable("TONWICK_SOUND_STACK") == "pipewire" ? ServerKind::PipeWire : ServerKind::PulseAudio;
    const QVector<float> sound = noise(10000);
    // Then silence as long as the program's after a sound that ran dry, which no server drops
    // all of.
    QVector<float> playing = withFault(sound, fault, 2000, 5600);
    playing += QVector<float>(int((playback::tailBytes(40000, kind) + playback::bufferBytes(40000, kind)) / 4), 0.0f);
    QByteArray bytes(reinterpret_cast<const char *>(playing.constData()), playing.size() * int(sizeof(float)));
    QBuffer source(&bytes);
    QVERIFY(source.open(QIODevice::ReadOnly));

    const QAudioFormat format = playback::soundFormat(40000);
    QAudioOutput output(QAudioDeviceInfo::defaultOutputDevice(), format);
    output.setCategory("game");
    output.setBufferSize(int(playback::bufferBytes(40000, kind)));

    recorder.waitForSamples(0, 0);
    const int mark = recorder.sampleCount();
    PlayWindow window;
    window.open(&recorder, mark);
    output.start(&source);
    if (holdUp)
        QTimer::singleShot(60, Qt::PreciseTimer, this, [] { QThread::msleep(150); });
    // Over once all of it has been read and the sink has been silent for 200 ms since: a stream
    // that ran dry may never report Idle.
    auto over = [&] {
        recorder.waitForSamples(0, 0);
        const QVector<float> x = recorder.samples(mark);
        const int onset = firstAbove(x, 0.0f);
        return source.atEnd() && onset >= 0 && x.size() - onset > sound.size()
               && firstAbove(x, 0.0f, x.size() - SinkRecorder::rate / 5) < 0;
    };
    QVERIFY2(waitUntil(over, 10000), "the player's sound was not over within 10 s");
    output.stop();
    window.close();

    const QVector<float> recorded = recorder.samples(mark);
    const SoundVerdict v = judgeSound(recorded, sound, locateSignal(recorded, sound), 2000, &control, window);
    qInfo("%s", qPrintable(v.why));
    if (v.starved && verdict != "starved") {
        tries.starved(v.why);
        return;
    }
    const QString got = v.whole ? "whole" : v.starved ? "starved" : "fault";
    QVERIFY2(got == verdict, qPrintable(got + ": " + v.why));
    QVERIFY2(why.isEmpty() || v.why.startsWith(why), qPrintable(v.why));
}

TONWICK_TEST_MAIN(TestSoundCheck)
#include "tst_soundcheck.moc"
