// The playback core without a sound server: the bytes a sound becomes, the silence read after
// it, and the rules for a sound that has been handed over, is late, or has died.
#include <QtTest>

#include <QBuffer>

#include "sound/playback.h"

using namespace playback;

Q_DECLARE_METATYPE(ServerKind)

class TestPlayback : public QObject
{
    Q_OBJECT
private slots:
    void floatBytes_data();
    void floatBytes();
    void floatBytesTakeAtMostN_data();
    void floatBytesTakeAtMostN();
    void tailIsWholeFrames_data();
    void tailIsWholeFrames();
    void tailReadsSoundThenSilence_data();
    void tailReadsSoundThenSilence();
    void tailRereadsAfterSeekingBack();
    void tailGrowsAfterAStarving_data();
    void tailGrowsAfterAStarving();
    void lateReadOfTheSoundCountsAsAStarving();
    void handedOverNeedsTheLastFrame_data();
    void handedOverNeedsTheLastFrame();
    void watchTellsLateFromDead_data();
    void watchTellsLateFromDead();
};

void TestPlayback::floatBytes_data()
{
    QTest::addColumn<double>("sample");
    QTest::addColumn<QByteArray>("bytes"); // least significant byte first
    QTest::newRow("1.0") << 1.0 << QByteArray::fromHex("0000803f");
    QTest::newRow("-0.5") << -0.5 << QByteArray::fromHex("000000bf");
    QTest::newRow("0.0") << 0.0 << QByteArray::fromHex("00000000");
    QTest::newRow("-0.0 keeps its sign") << -0.0 << QByteArray::fromHex("00000080");
    // Round to nearest: 0.1 lies nearer 0x3DCCCCCD than 0x3DCCCCCC, which truncation gives.
    QTest::newRow("0.1 rounded to nearest") << 0.1 << QByteArray::fromHex("cdcccc3d");
    QTest::newRow("2.5 passes unclipped") << 2.5 << QByteArray::fromHex("00002040");
    QTest::newRow("-3.0 passes unclipped") << -3.0 << QByteArray::fromHex("000040c0");
    QTest::newRow("smallest 24-bit step") << 1.0 / 8388608 << QByteArray::fromHex("00000034");
}

void TestPlayback::floatBytes()
{
    QFETCH(double, sample);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toFloatBytes({sample}, 1), bytes);
    // The same value anywhere in a buffer: each sample at byte 4 i.
    const QByteArray three = toFloatBytes({0.25, sample, -1.0}, 3);
    QCOMPARE(three.size(), 12);
    QCOMPARE(three.mid(0, 4), QByteArray::fromHex("0000803e"));
    QCOMPARE(three.mid(4, 4), bytes);
    QCOMPARE(three.mid(8, 4), QByteArray::fromHex("000080bf"));
}

void TestPlayback::floatBytesTakeAtMostN_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("bytes");
    // Buffer: 5 samples.
    QTest::newRow("all") << 5 << 20;
    QTest::newRow("fewer") << 2 << 8;
    QTest::newRow("more than the buffer holds") << 9 << 20;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("negative") << -3 << 0;
}

void TestPlayback::floatBytesTakeAtMostN()
{
    QFETCH(int, n);
    QFETCH(int, bytes);
    const QVector<double> samples{0.5, -0.5, 0.25, -0.25, 1.0};
    const QByteArray out = toFloatBytes(samples, n);
    QCOMPARE(out.size(), bytes);
    QCOMPARE(out, toFloatBytes(samples, 5).left(bytes));
}

void TestPlayback::tailIsWholeFrames_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<ServerKind>("kind");
    QTest::addColumn<qint64>("bytes");
    // PulseAudio: 5 ms of frames; every other kind: 80 ms, its buffer.
    QTest::newRow("PulseAudio, 40000 Hz: 200 frames") << 40000 << ServerKind::PulseAudio << qint64(800);
    QTest::newRow("PulseAudio, 48000 Hz: 240 frames") << 48000 << ServerKind::PulseAudio << qint64(960);
    QTest::newRow("PulseAudio, 44100 Hz: 220 frames, rounded down") << 44100 << ServerKind::PulseAudio << qint64(880);
    QTest::newRow("PipeWire, 40000 Hz: 3200 frames") << 40000 << ServerKind::PipeWire << qint64(12800);
    QTest::newRow("PipeWire, 48000 Hz: 3840 frames") << 48000 << ServerKind::PipeWire << qint64(15360);
    QTest::newRow("PipeWire, 44100 Hz: 3528 frames") << 44100 << ServerKind::PipeWire << qint64(14112);
    QTest::newRow("PipeWire, 22050 Hz: 1764 frames") << 22050 << ServerKind::PipeWire << qint64(7056);
    QTest::newRow("PipeWire, 11025 Hz: 882 frames") << 11025 << ServerKind::PipeWire << qint64(3528);
    QTest::newRow("PipeWire, 8001 Hz: 640 frames, rounded down") << 8001 << ServerKind::PipeWire << qint64(2560);
    QTest::newRow("ALSA alone, 40000 Hz: 3200 frames") << 40000 << ServerKind::None << qint64(12800);
    QTest::newRow("unknown server, 48000 Hz: 3840 frames") << 48000 << ServerKind::Unknown << qint64(15360);
    QTest::newRow("no rate") << 0 << ServerKind::PipeWire << qint64(0);
}

void TestPlayback::tailIsWholeFrames()
{
    QFETCH(int, rate);
    QFETCH(ServerKind, kind);
    QFETCH(qint64, bytes);
    QCOMPARE(tailBytes(rate, kind), bytes);
    QCOMPARE(tailBytes(rate, kind) % frameBytes, qint64(0));
    // Where the server may drop or hold back the end, the silence alone covers the buffer.
    if (kind != ServerKind::PulseAudio)
        QVERIFY(tailBytes(rate, kind) >= bufferBytes(rate, kind));
}

void TestPlayback::tailReadsSoundThenSilence_data()
{
    QTest::addColumn<int>("soundBytes");
    QTest::addColumn<int>("silence");
    QTest::addColumn<int>("chunk"); // bytes asked for per read
    QTest::newRow("one byte at a time") << 12 << 8 << 1;
    QTest::newRow("chunks across the boundary") << 12 << 20 << 7;
    QTest::newRow("a read larger than all") << 12 << 8 << 4096;
    QTest::newRow("a read ending on the boundary") << 12 << 8 << 12;
    QTest::newRow("no silence") << 12 << 0 << 5;
    QTest::newRow("silence only") << 0 << 16 << 3;
    QTest::newRow("a period of 10 ms at 40000 Hz") << 40000 << 4800 << 1600;
}

// Reading sound bytes 1, 2, 3 ... then exactly `silence` zero bytes, then nothing.
void TestPlayback::tailReadsSoundThenSilence()
{
    QFETCH(int, soundBytes);
    QFETCH(int, silence);
    QFETCH(int, chunk);
    QByteArray sound(soundBytes, '\0');
    for (int i = 0; i < soundBytes; ++i)
        sound[i] = char(1 + i % 255);
    QBuffer buffer(&sound);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    SilenceTail tail(&buffer, silence, 4 * silence);
    QVERIFY(tail.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(tail.size(), qint64(soundBytes + silence));

    QByteArray read;
    QByteArray piece(chunk, 'x');
    qint64 got;
    while ((got = tail.read(piece.data(), chunk)) > 0) {
        QVERIFY(got <= chunk);
        read += piece.left(int(got));
        QCOMPARE(tail.pos(), qint64(read.size()));
    }
    QVERIFY(got <= 0);
    QVERIFY(tail.atEnd());
    QCOMPARE(read.size(), soundBytes + silence);
    QCOMPARE(read.left(soundBytes), sound);
    QCOMPARE(read.mid(soundBytes), QByteArray(silence, '\0'));
    QCOMPARE(sound.size(), soundBytes); // the sound's own bytes are left as they were
    QVERIFY(!tail.lengthened());
}

// Qt's ALSA output seeks its source back by what the device did not take: the same bytes come again.
void TestPlayback::tailRereadsAfterSeekingBack()
{
    QByteArray sound = QByteArray::fromHex("0102030405060708");
    QBuffer buffer(&sound);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    SilenceTail tail(&buffer, 4, 4);
    QVERIFY(tail.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(tail.read(10), QByteArray::fromHex("01020304050607080000"));
    QVERIFY(tail.seek(6));
    QCOMPARE(tail.read(3), QByteArray::fromHex("070800"));
    // Someone else moving the sound's device does not move the tail's reading.
    QVERIFY(tail.seek(2));
    QVERIFY(buffer.seek(7));
    QCOMPARE(tail.read(2), QByteArray::fromHex("0304"));
}

void TestPlayback::tailGrowsAfterAStarving_data()
{
    QTest::addColumn<int>("starvedAt"); // bytes read when the output reports it ran dry; -1 never
    QTest::addColumn<int>("silence");   // bytes of zeros read in all
    // Sound: 100 bytes, read 40 at a time; silence 8 bytes, 400 once starved.
    QTest::newRow("never starved") << -1 << 8;
    QTest::newRow("starved before anything was read") << 0 << 400;
    QTest::newRow("starved inside the sound") << 40 << 400;
    QTest::newRow("starved with one sound byte unread") << 99 << 400;
    QTest::newRow("starved once all the sound was read") << 100 << 8;
    QTest::newRow("starved inside the silence") << 104 << 8;
}

// A stream that ran dry with sound still to come gets the long silence; one that ran dry after it
// had all the sound has played it all, and keeps the short one.
void TestPlayback::tailGrowsAfterAStarving()
{
    QFETCH(int, starvedAt);
    QFETCH(int, silence);
    QByteArray sound(100, '\x11');
    QBuffer buffer(&sound);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    SilenceTail tail(&buffer, 8, 400);
    QVERIFY(tail.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray read;
    while (!tail.atEnd()) {
        const int ask = starvedAt > read.size() ? std::min(40, starvedAt - read.size()) : 40;
        if (read.size() == starvedAt)
            tail.starved();
        read += tail.read(ask);
    }
    QCOMPARE(read.left(100), sound);
    QCOMPARE(read.mid(100), QByteArray(silence, '\0'));
    QCOMPARE(tail.size(), qint64(100 + silence));
    QCOMPARE(tail.lengthened(), silence > 8);
}

// The Idle of a stream that ran dry may come only after the late read that follows it: a read of
// the sound that late grows the silence by itself; one of the silence alone does not.
void TestPlayback::lateReadOfTheSoundCountsAsAStarving()
{
    QByteArray sound(100, '\x11');
    QBuffer buffer(&sound);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const int dryAfterMs = 40; // a 40 ms buffer
    qint64 now = 1000; // ms, the clock the tail reads
    const auto clock = [&now] { return now; };
    SilenceTail tail(&buffer, 8, 400);
    tail.setDryAfter(dryAfterMs, clock);
    QVERIFY(tail.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(tail.read(50), sound.left(50));
    now += dryAfterMs; // as long as the buffer: not yet dry
    QCOMPARE(tail.read(40), sound.mid(50, 40));
    QVERIFY(!tail.lengthened());
    now += dryAfterMs + 1;
    QByteArray read = tail.read(40);
    QVERIFY(tail.lengthened());
    read += tail.readAll();
    QCOMPARE(read, sound.mid(90) + QByteArray(400, '\0'));

    SilenceTail after(&buffer, 8, 400);
    after.setDryAfter(dryAfterMs, clock);
    QVERIFY(after.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(after.read(104), sound + QByteArray(4, '\0'));
    now += 2 * dryAfterMs;
    QCOMPARE(after.readAll(), QByteArray(4, '\0'));
    QVERIFY(!after.lengthened());
}

void TestPlayback::handedOverNeedsTheLastFrame_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("40000 Hz") << 40000;
    QTest::newRow("44100 Hz") << 44100;
    QTest::newRow("48000 Hz") << 48000;
    QTest::newRow("96000 Hz") << 96000;
    QTest::newRow("192000 Hz") << 192000;
}

// With the output's own count of processed time (whole microseconds, from the bytes written), a
// sound counts as handed over with its last frame and not one frame before.
void TestPlayback::handedOverNeedsTheLastFrame()
{
    QFETCH(int, rate);
    auto processed = [rate](qint64 frames) { return qint64(1000000) * (frames * frameBytes) / frameBytes / rate; };
    for (qint64 frames : {1, 2, 3, 7, 441, 1000, 10000, 40001, 480000, 2880000}) {
        QVERIFY2(!soundHandedOver(processed(frames - 1), frames, rate), qPrintable(QString::number(frames)));
        QVERIFY2(soundHandedOver(processed(frames), frames, rate), qPrintable(QString::number(frames)));
        QVERIFY(soundHandedOver(processed(frames + tailBytes(rate, ServerKind::PulseAudio) / frameBytes), frames, rate));
    }
    QVERIFY(soundHandedOver(0, 0, rate)); // a sound of no frames
}

using Samples = QVector<QPair<qint64, qint64>>; // (ms on the clock, processed µs)

void TestPlayback::watchTellsLateFromDead_data()
{
    QTest::addColumn<Samples>("samples"); // after start(0, 0)
    QTest::addColumn<int>("stalledAt");   // index of the first sample that reports a stall; -1 none

    Samples steady;
    for (int i = 1; i <= 50; ++i)
        steady << qMakePair(qint64(100 * i), qint64(100000 * i));
    QTest::newRow("steady progress") << steady << -1;

    Samples dead;
    for (int i = 1; i <= 25; ++i)
        dead << qMakePair(qint64(100 * i), qint64(0));
    QTest::newRow("no progress: stalled after the grace") << dead << 19;

    Samples slow;
    for (int i = 1; i <= 60; ++i)
        slow << qMakePair(qint64(100 * i), qint64(1000 * (i / 15))); // a little every 1.5 s
    QTest::newRow("late but advancing") << slow << -1;

    // This thread held up 900 ms four times, the output fed in between: 3.6 s with no progress
    // recorded, none of it the output's fault.
    Samples held;
    qint64 t = 0, p = 0;
    for (int hold = 0; hold < 4; ++hold) {
        held << qMakePair(t += 900, p);
        held << qMakePair(t += 100, p += 40000);
        held << qMakePair(t += 100, p += 10000);
    }
    QTest::newRow("thread held up, output fed between") << held << -1;

    // Held up 5 s once, longer than the grace: the output could not be fed, so it is not dead yet;
    // after that it has the whole grace again.
    Samples longHold;
    longHold << qMakePair(qint64(5000), qint64(0));
    for (int i = 1; i <= 20; ++i)
        longHold << qMakePair(qint64(5000 + 100 * i), qint64(0));
    QTest::newRow("one long hold of this thread") << longHold << 19;

    // Progress stops for good after 1 s.
    Samples stops;
    for (int i = 1; i <= 10; ++i)
        stops << qMakePair(qint64(100 * i), qint64(100000 * i));
    for (int i = 11; i <= 40; ++i)
        stops << qMakePair(qint64(100 * i), qint64(1000000));
    QTest::newRow("stops after 1 s") << stops << 29;
}

void TestPlayback::watchTellsLateFromDead()
{
    QFETCH(Samples, samples);
    QFETCH(int, stalledAt);
    ProgressWatch watch(2000);
    watch.start(0, 0);
    int first = -1;
    for (int i = 0; i < samples.size() && first < 0; ++i)
        if (watch.stalled(samples[i].first, samples[i].second))
            first = i;
    QCOMPARE(first, stalledAt);
}

QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
