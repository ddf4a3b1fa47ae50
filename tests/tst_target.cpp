// Loading the target into one channel at the session rate, refusing unusable files, and the spectrum.
#include <QtTest>

#include "display/elidedlabel.h"
#include "display/targetsound.h"
#include "sound/cwav.h"
#include "sound/signalutils.h"
#include "tests/support/lazytemporarydir.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/modal.h"
#include "tests/support/plaindft.h"
#include "tests/support/residentmemory.h"
#include "tests/support/targetload.h"
#include "tests/support/testmain.h"
#include "tests/support/wavfixture.h"

#include <QLabel>
#include <QtEndian>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// Largest error of a sample after quantisation to bits and back.
double quantum(int bits) { return 1.0 / std::ldexp(1.0, bits - 1); }

// The file at path read by a reader of its own, limited as a target load limits it, and made a
// target at sessionRate (Hz).
TargetSound targetOf(const QString &path, double sessionRate)
{
    // A new reader for each call, so nothing read from one file can carry over into the next
    // result. The returned TargetSound is a value and outlives the reader.
    CWav reader;
    return loadTargetSound(reader, path.toStdString(), sessionRate);
}

// Largest distance of samples[i] from amplitude * sin(2 pi f i / rate) over the middle 80 %,
// where the resampler's filter has the whole signal.
double distanceFromSine(const QVector<double> &samples, double f, double rate, double amplitude)
{
    // Sample i is compared with the sine at time i / rate, so a delay added by resampling counts
    // as an error just as a wrong height does. With amplitude 0 the reference is silence and the
    // result is the largest sample left over, which is how the row with the 30000 Hz tone uses it.
    double worst = 0;
    // Integer bounds: 4000 samples are compared from 400 to 3599. An empty vector gives no passes
    // and a distance of 0, which would look like a perfect match, so the callers compare the
    // sample count first.
    for (int i = samples.size() / 10; i < samples.size() * 9 / 10; ++i)
        worst = std::max(worst, std::fabs(samples[i] - amplitude * std::sin(twoPi * f * i / rate)));
    return worst;
}

// The status bar's label about the last target, when it is to be seen.
QLabel *targetLineLabel(MainWindow &w)
{
    // Fetched whether or not it is on screen; the next line decides that. A widget counts as
    // visible only when its window is shown too, so a test must call w.show() before it can expect
    // anything but a null pointer here.
    QLabel *label = MainWindowAccess(w).labelTargetStatus();
    return w.statusBar()->isVisible() && label->isVisible() ? label : nullptr;
}

// The line the window's status bar shows about the last target; empty when none is to be seen.
QString shownTargetLine(MainWindow &w)
{
    // A hidden label and a visible label without text both give an empty string here. A test that
    // has to tell them apart asks targetLineLabel for the pointer.
    const QLabel *label = targetLineLabel(w);
    return label ? label->text() : QString();
}

// The first of several equal maxima wins. An empty vector gives 0, which is then no valid index,
// so the callers use this on spectra that a successful load has filled.
int argMax(const QVector<double> &v) { return int(std::max_element(v.begin(), v.end()) - v.begin()); }

// Everything a load changes, for checking that a refusal changed nothing.
struct Shown
{
    // The members hold values, not references into the window, so a snapshot keeps the old
    // contents while a later load works on the window's own buffers.
    QVector<double> wav, wavTime, fftFrequencies, fftAmplitudes, trendY;
    int nSamples, nPointsToPlot, nFFTPointsToPlot, fftPoints;
    qint64 nFFT;
    double soundDuration, durationToPlot, frequencyResolution;
    QString durationText, wavPathText, wavNameText;
    QVector<QPointF> wavSeries, fftSeries;
    // The axis ranges are kept besides the points, because a refused load could leave the curves
    // alone and still rescale the chart around them.
    double wavXMax, wavYMin, wavYMax, fftYMin, fftYMax;
    int trendPoints;

    // The initialiser list goes by position and must follow the order of the declarations above.
    // Neighbours of the same type, such as nSamples and nPointsToPlot, would swap without a
    // complaint from the compiler. A new field needs its place here and a line in compareShown.
    static Shown of(MainWindowAccess &a)
    {
        return Shown{a.wav(), a.wavTime(), a.fftFrequencies(), a.fftAmplitudes(), a.trendY(),
                     a.data().nSamples, a.data().nPointsToPlot, a.data().nFFTPointsToPlot, a.fftPoints().size(),
                     a.nFFT(), a.data().soundDuration, a.data().durationToPlot,
                     a.frequencyResolution(), a.lineEditSoundDuration()->text(), a.lineEditWavFilePath()->text(),
                     a.lineEditWavFileName()->text(), a.seriesWav()->pointsVector(),
                     a.seriesFFT()->pointsVector(), a.axisXWav()->max(), a.axisYWav()->min(), a.axisYWav()->max(),
                     a.axisYFFT()->min(), a.axisYFFT()->max(), a.seriesTrend()->count()};
    }
};

// One QCOMPARE per field, so that a failure names the field that changed. A failing QCOMPARE
// returns from this function only, not from the test that called it; the test is marked as failed
// but would run on, so this call belongs at the end of a test.
void compareShown(const Shown &now, const Shown &before)
{
    QCOMPARE(now.wav, before.wav);
    QCOMPARE(now.wavTime, before.wavTime);
    QCOMPARE(now.fftFrequencies, before.fftFrequencies);
    QCOMPARE(now.fftAmplitudes, before.fftAmplitudes);
    QCOMPARE(now.trendY, before.trendY);
    QCOMPARE(now.nSamples, before.nSamples);
    QCOMPARE(now.nPointsToPlot, before.nPointsToPlot);
    QCOMPARE(now.nFFTPointsToPlot, before.nFFTPointsToPlot);
    QCOMPARE(now.fftPoints, before.fftPoints);
    QCOMPARE(now.nFFT, before.nFFT);
    // QCOMPARE on two doubles allows a tiny relative difference, not an absolute one: 0.25 matches
    // a value a few rounding errors away, while 0 matches nothing but 0.
    QCOMPARE(now.soundDuration, before.soundDuration);
    QCOMPARE(now.durationToPlot, before.durationToPlot);
    QCOMPARE(now.frequencyResolution, before.frequencyResolution);
    QCOMPARE(now.durationText, before.durationText);
    QCOMPARE(now.wavPathText, before.wavPathText);
    QCOMPARE(now.wavNameText, before.wavNameText);
    QCOMPARE(now.wavSeries, before.wavSeries);
    QCOMPARE(now.fftSeries, before.fftSeries);
    QCOMPARE(now.wavXMax, before.wavXMax);
    QCOMPARE(now.wavYMin, before.wavYMin);
    QCOMPARE(now.wavYMax, before.wavYMax);
    QCOMPARE(now.fftYMin, before.fftYMin);
    QCOMPARE(now.fftYMax, before.fftYMax);
    QCOMPARE(now.trendPoints, before.trendPoints);
}

} // namespace

// A slot with a partner named like it plus _data runs once for each row the partner adds. QFETCH
// finds a column by its name and type, so both must agree with addColumn. Most tests build a
// window of their own, because a window carries state from one target to the next, such as the
// shrunk drawn stretch.
class TestTarget : public QObject
{
    Q_OBJECT

    LazyTemporaryDir dir;
    // Gives a path and writes nothing. The folder is shared by the whole run and names such as
    // "bad.wav" come back row after row, so a test writes its file before it loads it.
    QString file(const QString &name) const { return dir.filePath(name); }

private slots:
    // Qt Test calls this before the first test and runs none of them if it fails, so no test has
    // to check the folder again.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Mono 16-bit, 10000 samples at 40000 Hz: 0.5 sine on bin 100 of the 16384-point transform.
    void tenThousandSampleMono()
    {
        // 100 bins of 40000 / 16384 = 2.44140625 Hz make 244.140625 Hz. With the tone in the
        // centre of a bin, the test can ask for the exact index of the peak and compare its height
        // with the sine's own amplitude.
        const double binFrequency = 100 * 40000.0 / 16384;
        const QVector<double> signal = sineWave(10000, binFrequency, 40000, 0.5);
        QVERIFY(writeCanonicalWav(file("mono.wav"), 40000, 1, 16, signal));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        // The reason for a failed load lands in why and is printed with the failure; a bare
        // QVERIFY would say only that the load returned false.
        QVERIFY2(loadTarget(w, file("mono.wav"), 40000, &why), qPrintable(why));
        QVERIFY(a.targetError().isEmpty());

        QCOMPARE(a.data().nSamples, 10000);
        // The field shows milliseconds with two decimals, 10000 / 40000 s = 250.00 ms, while
        // soundDuration below is in seconds.
        QCOMPARE(a.lineEditSoundDuration()->text(), QString("250.00"));
        QCOMPARE(a.data().soundDuration, 0.25);
        QCOMPARE(a.data().nPointsToPlot, 10000);
        QCOMPARE(a.data().durationToPlot, 0.25);
        // The smallest power of two that holds all samples: 8192 is too short for 10000, so it is
        // 16384.
        QCOMPARE(a.nFFT(), qint64(16384));
        // The spectrum is drawn up to 2000 Hz: 16384 / 40000 * 2000 = 819.2, cut to 819 points.
        QCOMPARE(a.data().nFFTPointsToPlot, 819);
        // Half the transform length is kept, bins 0 to 8191. Bin 8192, at exactly half the
        // sampling rate, is not among them.
        QCOMPARE(a.fftFrequencies().size(), 8192);
        QCOMPARE(a.fftAmplitudes().size(), 8192);
        QCOMPARE(a.fftPoints().size(), 819);
        QCOMPARE(a.fileIndex(), 0);
        QCOMPARE(a.data().wavFilePath, QFileInfo(file("mono.wav")).absolutePath());
        QCOMPARE(a.data().wavFileName, QString("mono.wav"));
        QCOMPARE(a.wavFileFullPath(), QFileInfo(file("mono.wav")).absolutePath() + "/mono.wav");

        QCOMPARE(a.wav().size(), 10000);
        // File and session rate are equal here, so nothing is resampled and the 16-bit rounding is
        // the whole error allowed: 1 / 32768, about 0.00003.
        for (int i = 0; i < signal.size(); ++i)
            QVERIFY2(std::fabs(a.wav()[i] - signal[i]) <= quantum(16), qPrintable(QString("sample %1").arg(i)));
        QCOMPARE(a.wavTime().size(), 10000);
        QCOMPARE(a.wavTime()[0], 0.0);
        // The times are in milliseconds: one sample at 40000 Hz lasts 1000 / 40000 = 0.025 ms. The
        // last entry is 9999 * 0.025 = 249.975, one step short of the duration, since the first
        // sample stands at 0.
        QCOMPARE(a.wavTime()[1], 0.025);
        QCOMPARE(a.wavTime()[9999], 249.975);

        QCOMPARE(a.frequencyResolution(), 2.44140625);
        // Bin 818 is the last of the 819 drawn points: 818 * 2.44140625 = 1997.0703125 Hz.
        QCOMPARE(a.fftFrequencies()[818], 1997.0703125);
        QCOMPARE(a.fftFrequencies()[8191], 8191 * 2.44140625);
        QCOMPARE(argMax(a.fftAmplitudes()), 100);
        // The 10000 samples hold about 61.04 periods of the tone, not a whole number, so the
        // height is only near 0.5 and the tolerance is wide. The next check computes the same bin
        // directly from the loaded samples; rounding in the file and the broken period are then on
        // both sides, and what is left is the arithmetic of the transform itself.
        QVERIFY(std::fabs(a.fftAmplitudes()[100] - 0.5) < 2e-3);
        QVERIFY(std::fabs(a.fftAmplitudes()[100] - plainDftAmplitude(a.wav(), 16384, 100)) < 1e-9);
    }

    // The rows sit on powers of two and next to them. An exact power must stay as it is, 4096
    // giving 4096, and one sample more must double it, 4097 giving 8192; rounding that always goes
    // up a step would fail the first kind.
    void transformLength_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<qint64>("nFFT");
        // Two samples are the shortest target accepted; the refusal rows further down turn away
        // none and one.
        QTest::newRow("2 samples") << 2 << qint64(2);
        QTest::newRow("3 samples") << 3 << qint64(4);
        QTest::newRow("4096 = 2^12") << 4096 << qint64(4096);
        QTest::newRow("4097") << 4097 << qint64(8192);
        QTest::newRow("16384 = 2^14") << 16384 << qint64(16384);
        QTest::newRow("65536 = 2^16") << 65536 << qint64(65536);
        QTest::newRow("65535") << 65535 << qint64(65536);
    }

    // Mono 16-bit at 40000 Hz, 0.25 sine at 1000 Hz.
    void transformLength()
    {
        QFETCH(int, samples);
        QFETCH(qint64, nFFT);
        QVERIFY(writeCanonicalWav(file("length.wav"), 40000, 1, 16, sineWave(samples, 1000, 40000, 0.25)));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("length.wav"), 40000, &why), qPrintable(why));
        QCOMPARE(a.data().nSamples, samples);
        QCOMPARE(a.nFFT(), nFFT);
        // Truncated like the window's count: a transform of 8192 gives 409.6, so 409 points, and
        // one of 2 gives 0.1, so none are drawn. At 40000 Hz the second bound never bites, as 2000
        // Hz is far below half the rate; it would matter for sampling rates under 4000 Hz.
        const int drawn = std::min(int(double(nFFT) / 40000 * 2000), int(nFFT / 2));
        QCOMPARE(a.data().nFFTPointsToPlot, drawn);
        QCOMPARE(a.fftPoints().size(), drawn);
        QCOMPARE(a.fftAmplitudes().size(), int(nFFT / 2));
        QCOMPARE(a.fftFrequencies().size(), int(nFFT / 2));
        // At most 0.25 s is drawn, 10000 samples at 40000 Hz. The time axis is as long as the
        // drawn stretch, while the samples themselves are kept in full: 65536 samples give 10000
        // times and 65536 values.
        QCOMPARE(a.data().nPointsToPlot, std::min(samples, 10000));
        QCOMPARE(a.wavTime().size(), a.data().nPointsToPlot);
        QCOMPARE(a.wav().size(), samples);
    }

    // Each row has its own size of frame, from 1 byte for mono 8-bit to 18 bytes for six channels
    // of 24 bits, so a wrong stride through the interleaved data shows up as jumps in the ramp.
    void channelSelection_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::newRow("mono 8-bit") << 1 << 8;
        QTest::newRow("mono 24-bit") << 1 << 24;
        QTest::newRow("stereo 16-bit") << 2 << 16;
        QTest::newRow("stereo 8-bit") << 2 << 8;
        QTest::newRow("stereo 24-bit") << 2 << 24;
        QTest::newRow("3 channels 16-bit") << 3 << 16;
        QTest::newRow("6 channels 24-bit") << 6 << 24;
    }

    // 3000 frames at 40000 Hz; channel 0: ramp from -0.6 to 0.6; channel c >= 1: constant 0.9 - 0.3 c.
    void channelSelection()
    {
        QFETCH(int, channels);
        QFETCH(int, bits);
        const int frames = 3000;
        // The ramp gives each frame its own value, so a shifted frame shows as well as a wrong
        // channel. Its step of 1.2 / 2999, about 0.0004, is some 13 times the 16-bit tolerance; at
        // 8 bits the tolerance of 0.0078 covers many steps and the check is mainly about the
        // channel.
        QVector<double> left(frames), interleaved;
        for (int i = 0; i < frames; ++i) {
            left[i] = -0.6 + 1.2 * i / (frames - 1);
            interleaved.append(left[i]);
            // The constants run 0.6, 0.3, 0, -0.3, -0.6 for channels 1 to 5 and stay within full
            // scale. An average over the channels would flatten the ramp, so mixing down fails the
            // test too.
            for (int c = 1; c < channels; ++c)
                interleaved.append(0.9 - 0.3 * c);
        }
        QVERIFY(writeCanonicalWav(file("channels.wav"), 40000, channels, bits, interleaved));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("channels.wav"), 40000, &why), qPrintable(why));
        QCOMPARE(a.data().nSamples, frames);
        // Counted in frames: 3000 / 40000 s = 75 ms for each row. Counting single samples would
        // make the six-channel file 450 ms long.
        QCOMPARE(a.lineEditSoundDuration()->text(), QString("75.00"));
        QCOMPARE(a.wav().size(), frames);
        for (int i = 0; i < frames; ++i)
            QVERIFY2(std::fabs(a.wav()[i] - left[i]) <= quantum(bits), qPrintable(QString("frame %1").arg(i)));
    }

    // A sound played after the last response must not keep the previous target's buffer sizes.
    void buffersFollowEachTarget()
    {
        // Two lengths on either side of the drawn 0.25 s and two different tones, so that a sample
        // left over from the other target cannot pass for the right one.
        QVERIFY(writeCanonicalWav(file("short.wav"), 40000, 1, 16, sineWave(4000, 440, 40000, 0.5)));
        QVERIFY(writeCanonicalWav(file("long.wav"), 40000, 1, 16, sineWave(14000, 660, 40000, 0.5)));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("long.wav"), 40000, &why), qPrintable(why));
        // All 14000 samples (0.35 s) are kept for playing, and the first 10000 (0.25 s) are drawn.
        QCOMPARE(a.wav().size(), 14000);
        QCOMPARE(a.wavTime().size(), 10000);

        QVERIFY2(loadTarget(w, file("short.wav"), 40000, &why), qPrintable(why));
        QCOMPARE(a.data().nSamples, 4000);
        QCOMPARE(a.wav().size(), 4000);
        QCOMPARE(a.data().nPointsToPlot, 4000);
        // The target is shorter than the drawn stretch, so the stretch shrinks to 4000 / 40000 =
        // 0.1 s. It does not grow back in this window, which the third load below relies on.
        QCOMPARE(a.data().durationToPlot, 0.1);
        QCOMPARE(a.wavTime().size(), 4000);
        // The long target's storage is not kept (Qt rounds an allocation up a little).
        QVERIFY2(a.wav().capacity() < 5000, qPrintable(QString::number(a.wav().capacity())));
        // The bound of 5000 leaves room for a rounded-up 4000 and still lies well under the 10000
        // times the long target needed, so a buffer that was merely resized down and kept its
        // storage is found.
        QVERIFY2(a.wavTime().capacity() < 5000, qPrintable(QString::number(a.wavTime().capacity())));
        for (int i = 0; i < 4000; ++i)
            QVERIFY(std::fabs(a.wav()[i] - 0.5 * std::sin(twoPi * 440 * i / 40000)) <= quantum(16));

        // Back to the long target in the same window: its samples must return in full, although
        // the drawn stretch stays at 0.1 s * 40000 Hz = 4000 points.
        QVERIFY2(loadTarget(w, file("long.wav"), 40000, &why), qPrintable(why));
        QCOMPARE(a.wav().size(), 14000);
        QCOMPARE(a.data().nPointsToPlot, 4000); // the drawn stretch stays shrunk
        QCOMPARE(a.wavTime().size(), 4000);
        QCOMPARE(a.wavTime()[3999], 99.975);
        for (int i = 0; i < 14000; ++i)
            QVERIFY(std::fabs(a.wav()[i] - 0.5 * std::sin(twoPi * 660 * i / 40000)) <= quantum(16));
    }

    // The expected count is frames * 40000 / fileRate, cut to a whole number: 5512 * 40000 / 22050
    // = 9999.09 gives 9999. The duration comes from the file instead, 5512 / 22050 s = 249.977 ms,
    // shown as 249.98.
    void resampled_data()
    {
        QTest::addColumn<int>("fileRate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("tone");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<int>("samples");
        QTest::newRow("44100 Hz, 500 Hz tone") << 44100 << 11025 << 1 << 500.0 << "250.00" << 10000;
        QTest::newRow("48000 Hz stereo") << 48000 << 12000 << 2 << 500.0 << "250.00" << 10000;
        QTest::newRow("22050 Hz, uneven length") << 22050 << 5512 << 1 << 500.0 << "249.98" << 9999;
        QTest::newRow("8000 Hz") << 8000 << 2000 << 1 << 500.0 << "250.00" << 10000;
        // The tone is 200 Hz here because a file at 1000 Hz can hold nothing at or above 500 Hz,
        // the tone of the other rows.
        QTest::newRow("lowest rate, 1000 Hz") << 1000 << 250 << 1 << 200.0 << "250.00" << 10000;
        QTest::newRow("highest rate, 384000 Hz") << 384000 << 96000 << 1 << 500.0 << "250.00" << 10000;
    }

    // 24-bit at fileRate; channel 0: 0.5 sine at tone; channel 1: 0.5 sine at three times tone.
    void resampled()
    {
        QFETCH(int, fileRate);
        QFETCH(int, frames);
        QFETCH(int, channels);
        QFETCH(double, tone);
        QFETCH(QString, duration);
        QFETCH(int, samples);
        const QVector<double> left = sineWave(frames, tone, fileRate, 0.5);
        // Built for mono files as well but appended only for two channels. Three times the tone,
        // 1500 Hz in the stereo row, puts a wrongly chosen channel far from the expected peak.
        const QVector<double> right = sineWave(frames, 3 * tone, fileRate, 0.5);
        QVector<double> interleaved;
        for (int i = 0; i < frames; ++i) {
            interleaved.append(left[i]);
            if (channels == 2)
                interleaved.append(right[i]);
        }
        QVERIFY(writeCanonicalWav(file("rate.wav"), fileRate, channels, 24, interleaved));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("rate.wav"), 40000, &why), qPrintable(why));

        // The duration is the file's own; everything else is at the session rate.
        QCOMPARE(a.lineEditSoundDuration()->text(), duration);
        // Taken from the file's own frames and rate. For the uneven row, 9999 / 40000 would give
        // 0.249975 s instead of 0.249977 s, a difference QCOMPARE does not forgive.
        QCOMPARE(a.data().soundDuration, double(frames) / fileRate);
        QCOMPARE(a.data().nSamples, samples);
        QCOMPARE(a.wav().size(), samples);
        QCOMPARE(a.nFFT(), qint64(16384));
        QCOMPARE(a.data().nPointsToPlot, samples);
        QCOMPARE(a.wavTime().size(), samples);
        // 40 samples to the millisecond: with 10000 samples the last one stands at 249.975 ms,
        // with 9999 at 249.95 ms.
        QCOMPARE(a.wavTime()[samples - 1], (samples - 1) / 40.0);
        // Away from the edges, where the resampler's filter has the whole signal.
        for (int i = samples / 10; i < samples * 9 / 10; ++i) {
            // Expected at time i / 40000, so the resampled sound has to start where the file does,
            // without a shift from the filter.
            const double expected = 0.5 * std::sin(twoPi * tone * i / 40000);
            QVERIFY2(std::fabs(a.wav()[i] - expected) < 3e-3,
                     qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(a.wav()[i]).arg(expected)));
        }

        QCOMPARE(a.frequencyResolution(), 40000.0 / 16384);
        // The tones fall between bins, 500 Hz at 204.8 bins of 2.44 Hz, so the peak may be off by
        // up to one bin.
        const int peak = argMax(a.fftAmplitudes());
        QVERIFY2(std::fabs(a.fftFrequencies()[peak] - tone) <= a.frequencyResolution(),
                 qPrintable(QString("peak at %1 Hz").arg(a.fftFrequencies()[peak])));
        // A tone between two bins reads lower than its true 0.5, hence a range here in place of
        // the narrow tolerance used for the tone on a bin.
        QVERIFY(a.fftAmplitudes()[peak] > 0.4 && a.fftAmplitudes()[peak] < 0.55);
    }

    // The column reason is searched for anywhere in the message, so a row may hold just the
    // telling part. The files at 999 and 384001 Hz lie one hertz outside the accepted range on
    // either side.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // One valid file serves as the base; the rows below overwrite a single header field at its
        // byte offset: 20 for the format code, 22 for the channels, 24 for the rate, 34 for the
        // bits per sample.
        const QByteArray good = canonicalWav(40000, 1, 16, sineWave(10000, 440, 40000, 0.5));
        QTest::newRow("not a WAV file") << QByteArray("plain text, not a sound") << "Not a WAV file: ";
        // QByteArray::replace changes the array it is called on, so each row patches a copy and
        // leaves the base whole for the next.
        QTest::newRow("float samples") << QByteArray(good).replace(20, 2, le16(3))
                                       << "Not a PCM (linear quantitation) WAV file: ";
        QTest::newRow("32-bit PCM") << QByteArray(good).replace(34, 2, le16(32))
                                    << "Not a 8-bit, 16-bit, or 24-bit WAV file: ";
        QTest::newRow("0 channels") << QByteArray(good).replace(22, 2, le16(0)) << "0 channels";
        QTest::newRow("rate 0") << QByteArray(good).replace(24, 4, le32(0)) << "sampling rate of 0 Hz";
        QTest::newRow("rate 999 Hz") << canonicalWav(999, 1, 16, QVector<double>(3000, 0.1))
                                     << "Sampling rate too low: 999 Hz, at least 1000 Hz: ";
        QTest::newRow("rate 384001 Hz") << canonicalWav(384001, 1, 16, QVector<double>(96000, 0.1))
                                        << "Sampling rate too high: 384001 Hz, at most 384000 Hz: ";
        // The 44-byte header and one byte of a two-byte sample: there is data, but no complete
        // frame.
        QTest::newRow("cut inside its first frame") << good.left(44 + 1)
                                                    << "The file ends before the first whole sample frame: ";
        QTest::newRow("no samples") << canonicalWav(40000, 1, 16, {}) << "at least 2";
        QTest::newRow("one sample") << canonicalWav(40000, 1, 16, {0.5}) << "at least 2";
        // Two samples but a single frame. The minimum of 2 is counted in frames, so the second
        // channel does not help.
        QTest::newRow("one stereo frame") << canonicalWav(40000, 2, 16, {0.5, -0.5}) << "at least 2";
        // Three frames satisfy the minimum in the file itself, but at the session rate they make 3
        // * 40000 / 384000 = 0.31 samples. The length therefore has to be tested after the change
        // of rate too.
        QTest::newRow("under 2 samples at the session rate")
            << canonicalWav(384000, 1, 16, QVector<double>(3, 0.1)) << "where a target needs 2 to";
        // The lowest accepted rate keeps this file small: 120 s are 120000 samples, and the row
        // has one more.
        QTest::newRow("longer than the longest target")
            << canonicalWav(1000, 1, 16, QVector<double>(120001, 0.1))
            << "Sound too long: 120001 samples, at most 120000 (120 s at 1000 Hz): ";
    }

    // A usable target (12000 samples, 0.3 sine at 300 Hz) shown with its spectrum and, after one
    // session, a trend point; then a preparation with the refused file.
    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY(writeCanonicalWav(file("usable.wav"), 40000, 1, 16, sineWave(12000, 300, 40000, 0.3)));
        QVERIFY(writeFile(file("bad.wav"), bytes));

        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("usable.wav"), 40000, &why), qPrintable(why));
        // The session adds one trend point, so that a refusal which cleared the trend would be
        // noticed; compared with an empty trend it would not be.
        QVERIFY(respondOnce(w, 470));
        QCOMPARE(a.trendY(), QVector<double>{470});
        // Taken after the session and right before the refused load, so a difference can only come
        // from that load.
        const Shown before = Shown::of(a);

        QVERIFY(!loadTarget(w, file("bad.wav"), 40000, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY2(a.targetError().contains(reason), qPrintable(a.targetError()));
        // The message also goes to the one-line status bar, so the line breaks of a dialog text
        // must not be in it.
        QVERIFY(!a.targetError().contains('\n'));
        compareShown(Shown::of(a), before);
    }

    // The line is built from parts: name, rate, channels, bits and seconds are there in each row,
    // the channel used appears only with more than one channel, the resampling only when the two
    // rates differ, and the shortfall only for a file shorter than its header says.
    void statusLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("sessionRate");
        QTest::addColumn<int>("samples"); // at the session rate
        QTest::addColumn<QString>("line");
        QTest::newRow("44100 Hz stereo")
            << "pcm16_stereo_44100.wav" << canonicalWav(44100, 2, 16, QVector<double>(2 * 4410, 0.25)) << 40000.0
            << 4000
            << "pcm16_stereo_44100.wav: 44100 Hz, 2 channels, 16-bit, 0.100 s; channel 1 of 2 used; resampled to 40000 Hz";
        QTest::newRow("mono at the session rate")
            << "mono.wav" << canonicalWav(40000, 1, 24, QVector<double>(10000, 0.25)) << 40000.0 << 10000
            << "mono.wav: 40000 Hz, 1 channel, 24-bit, 0.250 s";
        // The same sound as in the first row, in a session at its own rate: the note on resampling
        // goes away, and the count stays at the file's 4410 samples instead of 4000.
        QTest::newRow("44100 Hz stereo in a 44100 Hz session")
            << "stereo.wav" << canonicalWav(44100, 2, 16, QVector<double>(2 * 4410, 0.25)) << 44100.0 << 4410
            << "stereo.wav: 44100 Hz, 2 channels, 16-bit, 0.100 s; channel 1 of 2 used";
        QTest::newRow("6 channels 8-bit 48000 Hz")
            << "six.wav" << canonicalWav(48000, 6, 8, QVector<double>(6 * 2400, 0.25)) << 40000.0 << 2000
            << "six.wav: 48000 Hz, 6 channels, 8-bit, 0.050 s; channel 1 of 6 used; resampled to 40000 Hz";
        // Far wider than the window: the line is cut, the window stays as it is.
        const QString longName = QString(240, 'n') + ".wav";
        // 240 letters and the extension make 244 characters, which still fits the limit of 255
        // bytes that common file systems set for a name.
        QTest::newRow("a name wider than the window")
            << longName << canonicalWav(40000, 1, 16, QVector<double>(4000, 0.25)) << 40000.0 << 4000
            << longName + ": 40000 Hz, 1 channel, 16-bit, 0.100 s";
        // As sox writes to a pipe: a placeholder data length of 0x7FFFF000 bytes.
        QTest::newRow("stream-written")
            << "stream.wav" << canonicalWav(44100, 1, 16, sineWave(22050, 300, 44100, 0.5)).replace(40, 4, le32(0x7FFFF000))
            << 40000.0 << 20000
            << "stream.wav: 44100 Hz, 1 channel, 16-bit, 0.500 s; resampled to 40000 Hz; "
               "the file is shorter than its header says: 22050 of 1073739776 frames";
        // The header promises 800 frames of 4 bytes. The file holds 400 of them and three bytes of
        // the next, which are dropped, so the duration is 400 / 40000 = 0.010 s.
        QTest::newRow("cut three bytes into a frame")
            << "cut.wav" << canonicalWav(40000, 2, 16, QVector<double>(2 * 800, 0.25)).left(44 + 4 * 400 + 3) << 40000.0
            << 400
            << "cut.wav: 40000 Hz, 2 channels, 16-bit, 0.010 s; channel 1 of 2 used; "
               "the file is shorter than its header says: 400 of 800 frames";
    }

    // The window on screen: the line is shown and the window keeps its size and place.
    void statusLine()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(double, sessionRate);
        QFETCH(int, samples);
        QFETCH(QString, line);
        QVERIFY(writeFile(file(name), bytes));
        MainWindow w;
        MainWindowAccess a(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Read after the window is exposed, because a window manager may still place or size it
        // while it is being shown.
        const QRect before = w.geometry();
        QString why;
        QVERIFY2(loadTarget(w, file(name), sessionRate, &why), qPrintable(why));
        QCOMPARE(shownTargetLine(w), line);
        // Too long for the bar: its middle elided, all of it in the tooltip.
        auto *label = dynamic_cast<ElidedLabel *>(targetLineLabel(w));
        // The cast gives null for a hidden label and for one of another class, so this one check
        // covers both before the pointer is used.
        QVERIFY(label);
        QCOMPARE(label->toolTip(), line);
        const QString shown = label->shownText();
        // Whether a line fits depends on the fonts of the machine, so either outcome is accepted
        // and each has its own check.
        if (label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width()) {
            const int ellipsis = shown.indexOf(QChar(0x2026));
            // U+2026 is one character. Found neither first nor last, it leaves text on both sides,
            // so the start of the name and the end of the line stay readable.
            QVERIFY2(ellipsis > 0 && ellipsis < shown.size() - 1, qPrintable(shown));
            QVERIFY(line.startsWith(shown.left(ellipsis)));
            QVERIFY(line.endsWith(shown.mid(ellipsis + 1)));
        } else {
            QCOMPARE(shown, line);
        }
        // A passing note covers the line for a while only.
        w.statusBar()->showMessage("a passing note");
        // QStatusBar hides its ordinary widgets while a temporary message is up, so the label is
        // invisible and the helper gives an empty string. Clearing the message must bring back the
        // same line without another load.
        QCOMPARE(shownTargetLine(w), QString());
        w.statusBar()->clearMessage();
        QCOMPARE(shownTargetLine(w), line);
        QCOMPARE(a.data().nSamples, samples);
        QCOMPARE(a.wav().size(), samples);
        // The layout takes up a new line on its next pass through the event loop.
        QCoreApplication::processEvents();
        // Compared only after the events have run; right after the load a window about to grow
        // would still have its old size.
        QCOMPARE(w.geometry(), before);
        // The hint must stay within the current width as well, or the next layout pass could still
        // push the window wider for a long line.
        QVERIFY(w.minimumSizeHint().width() <= before.width());
    }

    void refusalNamesTheReason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("complaint"); // the reader's, followed by the path
        QTest::addColumn<QString>("advice");    // what the file holds, what to do
        // The same 800 bytes of samples follow the format chunk in most rows, so what is refused
        // there is the format and nothing about the data.
        const QByteArray data = chunk("data", QByteArray(800, '\x11'));
        const QString notPcm = "Not a PCM (linear quantitation) WAV file: ";
        // The advice depends on what the file holds: the plain 32-bit formats and extensible
        // 32-bit PCM are sent to 24 bits, which loses less, and the other rows, extensible float
        // among them, to 16 bits.
        const QString to16 = " Convert it to 16-bit PCM, for example with sox or Audacity.";
        const QString to24 = " Convert it to 24-bit PCM, for example with sox or Audacity.";
        QTest::newRow("32-bit integer PCM") << riff(chunk("fmt ", fmtBody(1, 1, 44100, 32)) + data)
                                            << "Not a 8-bit, 16-bit, or 24-bit WAV file: "
                                            << "This file holds 32-bit integer PCM." + to24;
        // The two zero bytes after the format fields are the size of the extension, here none,
        // which WAV files in other formats than plain PCM carry.
        QTest::newRow("32-bit float") << riff(chunk("fmt ", fmtBody(3, 1, 44100, 32) + le16(0)) + data) << notPcm
                                      << "This file holds 32-bit floating-point samples (format code 3)." + to24;
        QTest::newRow("A-law") << riff(chunk("fmt ", fmtBody(6, 1, 8000, 8) + le16(0)) + data) << notPcm
                               << "This file holds A-law samples (format code 6)." + to16;
        QTest::newRow("mu-law") << riff(chunk("fmt ", fmtBody(7, 1, 8000, 8) + le16(0)) + data) << notPcm
                                << "This file holds mu-law samples (format code 7)." + to16;
        // Here the extension is not empty: its size of 32 is followed by that many bytes.
        QTest::newRow("MS ADPCM") << riff(chunk("fmt ", fmtBody(2, 1, 22050, 4) + le16(32) + QByteArray(32, '\0')) + data)
                                  << notPcm << "This file holds sound compressed as MS ADPCM (format code 2)." + to16;
        // Small format codes are written in decimal, as in the rows above; this one and the
        // unknown code appear in hexadecimal.
        QTest::newRow("Ogg Vorbis in WAV") << riff(chunk("fmt ", fmtBody(0x674f, 2, 44100, 0) + le16(0)) + data) << notPcm
                                           << "This file holds sound compressed as Ogg Vorbis (format code 0x674f)." + to16;
        QTest::newRow("an unknown code") << riff(chunk("fmt ", fmtBody(0x1234, 1, 44100, 16)) + data) << notPcm
                                         << "This file holds sound in a format other than linear PCM (format code "
                                            "0x1234)." + to16;
        QTest::newRow("extensible float") << riff(chunk("fmt ", extensibleFmt(2, 48000, 32, floatGuid)) + data) << notPcm
                                          << "This file holds WAVE_FORMAT_EXTENSIBLE with 32-bit floating-point samples "
                                             "(sub-format 3)." + to16;
        // The first three groups of a GUID are stored with their lowest byte first: 00 11 22 33
        // reads as 33221100, 44 55 as 5544 and 66 77 as 7766. The last eight bytes keep their
        // order, so the expected text is not the hex string as written here.
        QByteArray unknownGuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QTest::newRow("extensible, unknown sub-format")
            << riff(chunk("fmt ", extensibleFmt(1, 48000, 16, unknownGuid)) + data) << notPcm
            << "This file holds WAVE_FORMAT_EXTENSIBLE with the sub-format {33221100-5544-7766-8899-aabbccddeeff}." + to16;
        // The sub-format is PCM, so the file passes the test on the format and is stopped by its
        // sample size. It gets the same complaint and advice as a plain 32-bit file.
        QTest::newRow("extensible 32-bit PCM") << riff(chunk("fmt ", extensibleFmt(1, 48000, 32, pcmGuid)) + data)
                                               << "Not a 8-bit, 16-bit, or 24-bit WAV file: "
                                               << "This file holds 32-bit integer PCM." + to24;
        // The "fmt " chunk announces 16 bytes; the file ends 10 bytes into it.
        QTest::newRow("fmt chunk cut short")
            << canonicalWav(8000, 1, 16, sineWave(800, 440, 8000, 0.5)).left(30)
            << "The \"fmt \" chunk is cut short by the end of the file: "
            << "This file of 30 bytes ends inside its \"fmt \" chunk: it was cut short. Copy it again, or choose another one.";
    }

    // Practice with a file the reader refuses: the box gives the path once, then what the file
    // holds and what to do; the status bar says the same, whole in its tooltip.
    void refusalNamesTheReason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, complaint);
        QFETCH(QString, advice);
        const QString path = file("refused.wav");
        QVERIFY(writeFile(path, bytes));
        MainWindow w;
        MainWindowAccess a(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ModalScript script;
        // Two steps, because a refused file opens a second window: the file dialog first, then the
        // warning. The script is set up before the click, since the dialogs are modal and hold up
        // the code that opens them.
        script.chooseFile(path).pressButton(QMessageBox::Ok);
        QTest::mouseClick(a.pushButtonPractice(), Qt::LeftButton);
        QVERIFY(script.waitDone());
        // Entry 0 is the file dialog and entry 1 the warning, so the count is checked before entry
        // 1 is read.
        QCOMPARE(script.seen().size(), 2);
        QCOMPARE(script.seen()[1].title, QString("Warning"));
        // The complaint ends in a colon and a space, then come the path, a full stop and the
        // advice. Comparing the whole text also proves that the path is in it once.
        const QString reason = complaint + path + ". " + advice;
        QCOMPARE(script.seen()[1].text, "The target file cannot be used:\n" + reason);
        QCOMPARE(shownTargetLine(w), "Target refused: " + reason);
        QCOMPARE(targetLineLabel(w)->toolTip(), "Target refused: " + reason);
        // A refused first target leaves nothing to play, so the session must not be startable.
        QVERIFY(!a.pushButtonGo()->isEnabled());
    }

    // Loaded and refused files both have rows because they reach the screen as different texts:
    // the line of a loaded target starts with the file name alone, while a refusal gives the whole
    // path, folder included.
    void namesShownAsText_data()
    {
        QTest::addColumn<QString>("folder"); // under the test's folder; the name goes in it
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usable");
        // "<b>x</b>.wav" as a path: the folder "<b>x<" and the file "b>.wav".
        QTest::newRow("<b>x</b>.wav, refused") << "<b>x<" << "b>.wav" << false;
        QTest::newRow("<b>x</b>.wav, loaded") << "<b>x<" << "b>.wav" << true;
        // An opened but unclosed markup comment would swallow the rest of the text if it were
        // rendered, so the missing end of the message would give it away.
        QTest::newRow("<b>x<!--.wav, refused") << "" << "<b>x<!--.wav" << false;
        // Rendered as markup, this name would ask for an image 99999 pixels wide and push the
        // window apart, which the comparison of the geometry would catch.
        QTest::newRow("<img width=99999 height=99999>.wav, refused") << "" << "<img width=99999 height=99999>.wav"
                                                                     << false;
        QTest::newRow("<img width=99999 height=99999>.wav, loaded") << "" << "<img width=99999 height=99999>.wav"
                                                                    << true;
    }

    // Practice with a target whose path reads as markup: the box and the status bar show its
    // characters as they are, and the window keeps its size.
    void namesShownAsText()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(bool, usable);
        // The slash in the markup's closing tag makes a folder of the first half, which has to
        // exist before the file can be written; an empty folder column means the test's own
        // folder.
        QVERIFY(QDir(dir.path()).mkpath(folder.isEmpty() ? "." : folder));
        const QString path = QDir(file(folder)).filePath(name);
        QVERIFY(usable ? writeCanonicalWav(path, 40000, 1, 16, sineWave(4000, 440, 40000, 0.5))
                       : writeFile(path, QByteArray("plain text, not a sound")));
        MainWindow w;
        MainWindowAccess a(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect before = w.geometry();
        ModalScript script;
        script.chooseFile(path);
        // Starts as a format the test does not accept. If no message box is ever seen, the value
        // stays and the comparison below fails.
        Qt::TextFormat boxFormat = Qt::AutoText;
        // A usable file opens no message box, so a second step in the script would wait for a
        // window that never comes.
        if (!usable)
            script.then([&boxFormat](QWidget *shown) {
                auto *box = qobject_cast<QMessageBox *>(shown);
                // Some other window came up: it is closed so that its modal loop ends and the test
                // can go on to fail, not hang.
                if (!box) {
                    shown->close();
                    return;
                }
                boxFormat = box->textFormat();
                box->button(QMessageBox::Ok)->click();
            });
        QTest::mouseClick(a.pushButtonPractice(), Qt::LeftButton);
        // The step above holds a reference to boxFormat, so the script has to be finished before
        // that variable is read.
        QVERIFY(script.waitDone());
        QLabel *line = targetLineLabel(w);
        QVERIFY(line);
        QCOMPARE(line->textFormat(), Qt::PlainText);
        if (usable) {
            QCOMPARE(script.seen().size(), 1);
            QVERIFY2(line->text().startsWith(name + ": 40000 Hz"), qPrintable(line->text()));
        } else {
            QCOMPARE(script.seen().size(), 2);
            QCOMPARE(boxFormat, Qt::PlainText);
            // The path as plain characters, once: escaped markup would not match, and a path
            // repeated by both the reader and the advice would count twice.
            QCOMPARE(script.seen()[1].text.count(path), 1);
            QVERIFY2(line->text().contains(path), qPrintable(line->text()));
        }
        QCoreApplication::processEvents();
        QCOMPARE(w.geometry(), before);
    }

    // Rows at the session rate check the choice of the channel by itself; the others check that it
    // survives resampling, with even and odd ratios and all three sample sizes.
    void soundFirstChannel_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("fileRate");
        QTest::addColumn<int>("bits");
        QTest::newRow("mono, session rate") << 1 << 40000 << 16;
        QTest::newRow("stereo, session rate") << 2 << 40000 << 16;
        QTest::newRow("6 channels, session rate") << 6 << 40000 << 24;
        QTest::newRow("mono 44100 Hz") << 1 << 44100 << 16;
        QTest::newRow("stereo 44100 Hz") << 2 << 44100 << 16;
        QTest::newRow("3 channels 48000 Hz 8-bit") << 3 << 48000 << 8;
        QTest::newRow("6 channels 22050 Hz") << 6 << 22050 << 24;
    }

    // 0.2 s at fileRate; channel c: 0.5 sine at 300 (c + 1) Hz, so every channel has a pitch of its own.
    void soundFirstChannel()
    {
        QFETCH(int, channels);
        QFETCH(int, fileRate);
        QFETCH(int, bits);
        // Each rate in the table divides by 5, so the file lasts exactly 0.2 s and gives 8000
        // samples at 40000 Hz: 44100 / 5 = 8820 frames, and 8820 * 40000 / 44100 = 8000.
        const int frames = fileRate / 5;
        QVector<double> interleaved;
        // Frame by frame with channel 0 first, the order of samples in a WAV file. The highest
        // tone, 1800 Hz in the sixth channel, is well below half of the lowest rate used.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved.append(0.5 * std::sin(twoPi * 300 * (c + 1) * i / fileRate));
        QVERIFY(writeCanonicalWav(file("first.wav"), fileRate, channels, bits, interleaved));

        const TargetSound t = targetOf(file("first.wav"), 40000);
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        QCOMPARE(t.channels, channels);
        QCOMPARE(t.fileRate, quint32(fileRate));
        QCOMPARE(t.bits, bits);
        QCOMPARE(t.frames, qint64(frames));
        QCOMPARE(t.resampled, fileRate != 40000);
        QCOMPARE(t.samples.size(), 8000);
        // Quantisation alone where nothing is resampled; the resampler's ripple besides.
        const double tolerance = fileRate == 40000 ? quantum(bits) : quantum(bits) + 3e-3;
        // A neighbouring channel has another pitch and would drift against the reference to a
        // distance of about twice the amplitude, far beyond either tolerance.
        const double distance = distanceFromSine(t.samples, 300, 40000, 0.5);
        QVERIFY2(distance <= tolerance, qPrintable(QString("%1 from the first channel").arg(distance)));
    }

    // The expected count is frames * sessionRate / fileRate, cut to a whole number: 4410 * 40000 /
    // 44100 = 4000, and 76800 * 1000 / 384000 = 200. The rows go both up and down in rate.
    void soundResampled_data()
    {
        QTest::addColumn<int>("fileRate");
        QTest::addColumn<double>("sessionRate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("tone");      // Hz
        QTest::addColumn<double>("amplitude"); // expected at the session rate
        QTest::addColumn<int>("samples");
        QTest::newRow("44100 to 40000") << 44100 << 40000.0 << 4410 << 1000.0 << 0.5 << 4000;
        QTest::newRow("22050 to 40000, uneven") << 22050 << 40000.0 << 5512 << 500.0 << 0.5 << 9999;
        QTest::newRow("8000 to 44100") << 8000 << 44100.0 << 800 << 440.0 << 0.5 << 4410;
        QTest::newRow("40000 to 44100") << 40000 << 44100.0 << 4000 << 3000.0 << 0.5 << 4410;
        QTest::newRow("96000 to 48000") << 96000 << 48000.0 << 9600 << 7000.0 << 0.5 << 4800;
        QTest::newRow("384000 to 1000") << 384000 << 1000.0 << 76800 << 100.0 << 0.5 << 200;
        // Above half the session rate: filtered away, not folded back to 10000 Hz.
        QTest::newRow("30000 Hz tone from 96000 to 40000") << 96000 << 40000.0 << 9600 << 30000.0 << 0.0 << 4000;
    }

    // Mono 24-bit at fileRate: 0.5 sine at tone.
    void soundResampled()
    {
        QFETCH(int, fileRate);
        QFETCH(double, sessionRate);
        QFETCH(int, frames);
        QFETCH(double, tone);
        QFETCH(double, amplitude);
        QFETCH(int, samples);
        QVERIFY(writeCanonicalWav(file("resampled.wav"), fileRate, 1, 24, sineWave(frames, tone, fileRate, 0.5)));
        const TargetSound t = targetOf(file("resampled.wav"), sessionRate);
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
        QVERIFY(t.resampled);
        QCOMPARE(t.sessionRate, sessionRate);
        QCOMPARE(t.frames, qint64(frames));
        QCOMPARE(t.samples.size(), samples);
        // For the tone that must vanish the amplitude is 0, so this is the largest sample that got
        // through the filter, under the same bound of 0.003 as the error of the other rows.
        const double distance = distanceFromSine(t.samples, tone, sessionRate, amplitude);
        QVERIFY2(distance < 3e-3, qPrintable(QString("%1 from the tone at the session rate").arg(distance)));
    }

    void soundRefusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("sessionRate");
        QTest::addColumn<QString>("reason");
        // An unusable session rate is refused before the file is touched, while too few frames can
        // only be found by reading it.
        QTest::addColumn<bool>("read"); // whether the file was read before it was refused
        const QByteArray good = canonicalWav(44100, 2, 16, QVector<double>(2 * 4410, 0.25));
        QTest::newRow("session rate 0") << good << 0.0 << "session's sampling rate of 0 Hz is outside" << false;
        QTest::newRow("session rate 999 Hz") << good << 999.0 << "999 Hz is outside 1000 to 384000 Hz" << false;
        QTest::newRow("session rate 384001 Hz") << good << 384001.0 << "384001 Hz is outside 1000 to 384000 Hz"
                                                << false;
        // A comparison with a NaN is false, so a range test written as "below the lowest or above
        // the highest" would let it pass. This row makes sure that it is refused as well.
        QTest::newRow("session rate not a number") << good << std::nan("") << "session's sampling rate of nan Hz"
                                                   << false;
        QTest::newRow("one frame") << canonicalWav(44100, 2, 16, {0.5, -0.5}) << 40000.0 << "at least 2" << true;
    }

    // A refused target has no samples; what was read of the file is kept.
    void soundRefusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, sessionRate);
        QFETCH(QString, reason);
        QFETCH(bool, read);
        QVERIFY(writeFile(file("refused.wav"), bytes));
        const TargetSound t = targetOf(file("refused.wav"), sessionRate);
        QVERIFY2(t.error.contains(reason), qPrintable(t.error));
        QVERIFY(!t.error.contains('\n'));
        QVERIFY(t.samples.isEmpty());
        // 0 stands for a file that was never read. With one frame read, the rate and the bits of
        // the file are still reported, although there are no samples.
        QCOMPARE(t.fileRate, read ? quint32(44100) : 0u);
        QCOMPARE(t.bits, read ? 16 : 0);
    }

    void soundRefusedByTheReader_data()
    {
        // For "missing" nothing is created, and the other two columns are not used.
        QTest::addColumn<QString>("make"); // "file", "missing" or "directory"
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size"); // the file is grown to this, sparse, when it is longer
        QTest::addColumn<QString>("complaint");
        QTest::addColumn<QString>("advice");
        const QByteArray pcm16 = canonicalWav(8000, 1, 16, sineWave(800, 440, 8000, 0.5));
        // The middle of the advice is the operating system's own text for the error, so this row
        // expects a system that words it this way.
        QTest::newRow("missing file") << "missing" << QByteArray() << qint64(0) << "Unable to open WAV file: "
                                      << "The system says: No such file or directory. "
                                         "Check that the file still exists and that you may read it.";
        QTest::newRow("directory") << "directory" << QByteArray() << qint64(0) << "Not a regular file: "
                                   << "This is a folder. Choose a WAV file.";
        QTest::newRow("empty file") << "file" << QByteArray() << qint64(0) << "Header size is zero. "
                                    << "This file is empty (0 bytes); choose another one.";
        QTest::newRow("not a WAV file") << "file" << QByteArray("plain text, not a sound") << qint64(0)
                                        << "Not a WAV file: "
                                        << "This file starts with \"plai\", where a WAV file starts with \"RIFF\". "
                                           "Convert it to 16-bit PCM WAV, for example with sox or Audacity.";
        // The length is given because the bytes contain zeros: built from the bare literal, the
        // array would end after the four letters.
        QTest::newRow("an Ogg file") << "file" << QByteArray("OggS\0\2\0\0\0\0\0\0\0\0", 14) << qint64(0)
                                     << "Not a WAV file: "
                                     << "This is an Ogg file (it starts with \"OggS\"). "
                                        "Convert it to 16-bit PCM WAV, for example with sox or Audacity.";
        QTest::newRow("no whole frame") << "file" << pcm16.left(44 + 1) << qint64(0)
                                        << "The file ends before the first whole sample frame: "
                                        << "This file holds 1 byte of samples, less than one frame (1 channel of 16 "
                                           "bits): it holds no sound; choose another one.";
        // 1700 s at 8000 Hz, made sparse.
        QTest::newRow("longer than the longest target")
            << "file" << pcm16.left(44).replace(40, 4, le32(2 * 8000 * 1700)) << qint64(44 + 2 * 8000 * 1700)
            << "Sound too long: 13600000 samples, at most 960000 (120 s at 8000 Hz): "
            << "This file holds 1700 s of 1 channel at 8000 Hz. Cut it to at most 120 s, for example with sox or Audacity.";
        // One sample over: both figures differ, in samples and in seconds.
        QTest::newRow("one sample longer than the longest target")
            << "file" << canonicalHeader(1, 44100, 16, 2 * 5292001) << qint64(44 + 2 * 5292001)
            << "Sound too long: 5292001 samples, at most 5292000 (120 s at 44100 Hz): "
            << "This file holds 120.00002 s of 1 channel at 44100 Hz. Cut it to at most 120 s, for example with sox or "
               "Audacity.";
        // 100 s would pass for one channel, but the limit is on the samples of all channels
        // together: 2 * 800000 = 1600000 against 120 * 8000 = 960000. The advice therefore begins
        // with keeping one channel and not with cutting alone.
        QTest::newRow("two channels, longer than the longest target")
            << "file" << canonicalHeader(2, 8000, 16, 4 * 8000 * 100) << qint64(44 + 4 * 8000 * 100)
            << "Sound too long: 1600000 samples in 2 channels, at most 960000 (120 s of one channel at 8000 Hz): "
            << "This file holds 100 s of 2 channels at 8000 Hz. Keep only its first channel, the one played, and cut "
               "it to at most 120 s, for example with sox or Audacity.";
        QTest::newRow("1 MHz") << "file" << canonicalWav(1000000, 1, 16, QVector<double>(100, 0.1)) << qint64(0)
                               << "Sampling rate too high: 1000000 Hz, at most 384000 Hz: "
                               << "This file holds 1 channel at 1000000 Hz. Resample it to 44100 Hz or 48000 Hz, for "
                                  "example with sox or Audacity.";
        // A format chunk and then the end of the file; the advice repeats what that chunk says, so
        // it has to be read before the file is refused.
        QTest::newRow("no data chunk") << "file" << riff(chunk("fmt ", fmtBody(1, 2, 44100, 16))) << qint64(0)
                                       << "No \"data\" chunk before the end of the file: "
                                       << "This file holds a \"fmt \" chunk (2 channels, 44100 Hz) but no \"data\" "
                                          "chunk with samples. The file is damaged: write it again, or choose another one.";
    }

    // The reader's own complaint, then one sentence on what to do; at 40000 Hz.
    void soundRefusedByTheReader()
    {
        QFETCH(QString, make);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, complaint);
        QFETCH(QString, advice);
        const QString path = file("reader-refused.wav");
        // The previous row may have left a file or a folder under this name if it failed before
        // its own clean-up. Removing both ways makes the "missing" row truly missing; removing
        // what is not there does no harm.
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (make == "directory")
            QVERIFY(QDir().mkpath(path));
        if (make == "file") {
            QVERIFY(writeFile(path, bytes));
            // Only ever grown: most rows give a size of 0, and resizing to that would cut away the
            // bytes just written.
            if (size > bytes.size())
                QVERIFY(QFile::resize(path, size));
        }
        const TargetSound t = targetOf(path, 40000);
        QVERIFY(t.samples.isEmpty());
        QVERIFY2(t.error.startsWith(complaint), qPrintable(t.error));
        // Beginning and end are tested apart and the path between them is left open, so the test
        // does not depend on how the path is spelt in the message.
        QVERIFY2(t.error.endsWith(". " + advice), qPrintable(t.error));
        QVERIFY(!t.error.contains('\n'));
        QFile::remove(path);
        QDir(path).removeRecursively();
    }

    void oversizedHeaders_data()
    {
        QTest::addColumn<QByteArray>("header"); // the file's first 44 bytes; its data a hole
        QTest::addColumn<double>("sessionRate");
        // An empty reason marks a row that must load; the test takes its second half for it and
        // ignores samples in the refused rows.
        QTest::addColumn<QString>("reason"); // how the refusal starts; empty: accepted
        QTest::addColumn<int>("samples");    // of an accepted target at the session rate
        QTest::newRow("1 MHz mono 16-bit, 1.5 GB")
            << canonicalHeader(1, 1000000, 16, 1500000000u) << 40000.0
            << "Sampling rate too high: 1000000 Hz, at most 384000 Hz: " << 0;
        QTest::newRow("64 channels 44.1 kHz 16-bit, 1.5 GB")
            << canonicalHeader(64, 44100, 16, 1500000000u) << 40000.0
            << "Sound too long: 750000000 samples in 64 channels, at most 5292000 (120 s of one channel at 44100 Hz): "
            << 0;
        // 65535 * 65535 = 4294836225 still fits into the header's unsigned 32-bit length, but not
        // into an int, hence the unsigned literals. At one byte per sample this is also the number
        // of samples.
        QTest::newRow("65535 channels 8-bit 40 kHz, 1.64 s, 4.29 GB")
            << canonicalHeader(65535, 40000, 8, 65535u * 65535u) << 40000.0
            << "Sound too long: 4294836225 samples in 65535 channels, at most 4800000 (120 s of one channel at 40000 Hz): "
            << 0;
        QTest::newRow("384 kHz 8-bit mono, one sample over 120 s")
            << canonicalHeader(1, 384000, 8, 46080001u) << 40000.0
            << "Sound too long: 46080001 samples, at most 46080000 (120 s at 384000 Hz): " << 0;
        // Exactly the limit of 120 * 384000 = 46080000 samples, so the bound itself is allowed. At
        // the session rate they become 120 * 40000 = 4800000.
        QTest::newRow("384 kHz 8-bit mono, 120 s") << canonicalHeader(1, 384000, 8, 46080000u) << 40000.0 << ""
                                                   << 4800000;
        // The most of both: all the reader may hold, and just under 2^23 samples at the session rate.
        QTest::newRow("384 kHz 24-bit mono, 120 s, 69905 Hz session")
            << canonicalHeader(1, 384000, 24, 3 * 46080000u) << 69905.0 << "" << 8388600;
        // At the highest session rate the window's own buffers bound the length: 2^23 samples.
        QTest::newRow("384 kHz 8-bit mono, 2^23 + 1 samples, 384 kHz session")
            << canonicalHeader(1, 384000, 8, 8388609u) << 384000.0
            << "Sound too long: 8388609 samples, at most 8388608 (21.8453 s at 384000 Hz): " << 0;
        // 2^23 / 384000 = 21.8453 s is the longest sound at this rate, far short of 120 s: the
        // lower of the two limits decides. The row before it has one sample more and is refused.
        QTest::newRow("384 kHz 8-bit mono, 2^23 samples, 384 kHz session")
            << canonicalHeader(1, 384000, 8, 8388608u) << 384000.0 << "" << 8388608;
    }

    // Sparse files, as long as their headers say. A refusal comes before anything is read or room
    // is made for it; the longest targets, shown with their spectrum, stay within 3 GB at their
    // peak and 1.5 GB after.
    void oversizedHeaders()
    {
        QFETCH(QByteArray, header);
        QFETCH(double, sessionRate);
        QFETCH(QString, reason);
        QFETCH(int, samples);
        const QString path = file("oversized.wav");
        QVERIFY(writeFile(path, header));
        // The length is read back from the header at offset 40, so the file is exactly as long as
        // it claims and is not refused for being cut short. It is widened to 64 bits before use,
        // since the largest is over 4 GB.
        QVERIFY(QFile::resize(path, 44 + qint64(qFromLittleEndian<quint32>(header.constData() + 40))));
        // Runs on each way out, including the early return of a failed check and the one after a
        // refusal, so a file of several gigabytes in length does not stay behind.
        const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
        MainWindow w;
        MainWindowAccess a(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Taken with the file dialog open, at the choice: the dialog's own memory is in both.
        qint64 before = -1;
        // Stays false if the dialog never opens, so the check after the preparation catches that
        // too and the figures are not compared with the starting value of -1.
        bool reset = false;
        QString why;
        a.lineEditSampleRate()->setText(QString::number(sessionRate, 'g', 12));
        const QVector<ModalScript::Seen> seen = prepareWith(w, path, nullptr, [&](QWidget *) {
            // The current size is noted first and the peak set back after it, so that peak minus
            // before counts only what the load itself used.
            before = residentBytes();
            reset = resetPeakResident();
        });
        QVERIFY2(reset, "the peak resident size cannot be reset: a kernel of 4.0 or later is needed");
        // A single window seen means the file dialog alone, without a warning after it, and the Go
        // button confirms that the session is ready.
        const bool loaded = seen.size() == 1 && a.pushButtonGo()->isEnabled();
        if (!reason.isEmpty()) {
            // Read before anything else is done, as work in the checks below could raise the peak.
            const qint64 grown = peakResidentBytes() - before;
            QVERIFY(!loaded);
            QVERIFY2(a.targetError().startsWith(reason + path), qPrintable(a.targetError()));
            // 4 MiB is less than even the shortest refused file, 8388609 bytes, so reading any of
            // them whole into memory would show.
            QVERIFY2(grown < 4 * 1024 * 1024, qPrintable(QString("the peak grew by %1 bytes").arg(grown)));
            return;
        }
        QVERIFY2(loaded, qPrintable(a.targetError()));
        const qint64 peak = peakResidentBytes();
        const qint64 kept = residentBytes();
        // For the session at 69905 Hz this is 120 * 69905 = 8388600, eight samples under 2^23.
        QCOMPARE(a.wav().size(), samples);
        // The cast comes before the shift because 3 shifted by 30 does not fit into an int. The
        // limits are 3 GiB at the peak and, with a shift of 29, 1.5 GiB kept afterwards.
        QVERIFY2(peak < qint64(3) << 30, qPrintable(QString("peak %1 bytes").arg(peak)));
        QVERIFY2(kept < qint64(3) << 29, qPrintable(QString("%1 bytes kept").arg(kept)));
    }

    // Every input that once crashed the reader or the target loading, loaded as a target at
    // 40000 Hz and, when accepted, transformed: each loads, or is refused with its reason.
    void replaysFuzzCrashes()
    {
        const QDir crashes(TONWICK_CRASHES_DIR);
        // A missing or wrongly set folder would give the loop nothing to do and the test would
        // pass without having loaded a file; the README shows that it is the right one.
        QVERIFY2(crashes.exists("README"), TONWICK_CRASHES_DIR);
        // One window for all inputs, so each is loaded on top of what the previous ones left.
        MainWindow w;
        MainWindowAccess a(w);
        for (const QFileInfo &input : crashes.entryInfoList(QDir::Files)) {
            if (input.fileName() == "README")
                continue;
            QString why;
            // An accepted input needs no further check, since a crash would end the test program.
            // A refused one must come with a message.
            if (!loadTarget(w, input.absoluteFilePath(), 40000.0, &why))
                QVERIFY2(!a.targetError().isEmpty(), qPrintable(input.fileName() + ": " + why));
        }
    }

    void pointsRule_data()
    {
        QTest::addColumn<double>("sampleRate");
        QTest::addColumn<QVector<int>>("targets"); // sample counts, one preparation each, at the session rate
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("drawnDuration");
        QTest::newRow("0.25 s of a long target") << 40000.0 << QVector<int>{10000} << 10000 << 0.25;
        QTest::newRow("shrinks to a short target") << 40000.0 << QVector<int>{4000} << 4000 << 0.1;
        // The targets are loaded in this order into one window: the first shrinks the drawn
        // stretch to 0.1 s and the second, long enough for 0.25 s, must not widen it.
        QTest::newRow("shrunk stays shrunk") << 40000.0 << QVector<int>{4000, 10000} << 4000 << 0.1;
        QTest::newRow("44100 Hz session") << 44100.0 << QVector<int>{20000} << 11025 << 0.25;
        // 0.25 * 22050 = 5512.5 points are cut to 5512, while the drawn duration stays at 0.25 s
        // and is not recomputed as 5512 / 22050.
        QTest::newRow("fractional sample dropped") << 22050.0 << QVector<int>{8000} << 5512 << 0.25;
        // 3072 / 40000 * 40000 falls just short of 3072 in binary arithmetic.
        QTest::newRow("shrunk to 3072 keeps 3072") << 40000.0 << QVector<int>{3072} << 3072 << 3072 / 40000.0;
    }

    // Each target: 0.5 sine at 440 Hz, mono 16-bit at the session rate.
    void pointsRule()
    {
        QFETCH(double, sampleRate);
        QFETCH(QVector<int>, targets);
        QFETCH(int, points);
        QFETCH(double, drawnDuration);
        MainWindow w;
        MainWindowAccess a(w);
        // Nothing is compared between the loads; the expected values describe the window after the
        // last target.
        for (int samples : targets) {
            const QString path = file(QString("points%1.wav").arg(samples));
            QVERIFY(writeCanonicalWav(path, int(sampleRate), 1, 16, sineWave(samples, 440, sampleRate, 0.5)));
            QString why;
            QVERIFY2(loadTarget(w, path, sampleRate, &why), qPrintable(why));
        }
        QCOMPARE(a.data().nPointsToPlot, points);
        QCOMPARE(a.data().durationToPlot, drawnDuration);
        // The chart's curve must have as many points as the stored count says, since the two are
        // kept apart.
        QCOMPARE(a.seriesWav()->count(), points);
    }
};

// Q_OBJECT is used in a source file and not in a header, so the meta-object code generated for the
// class has to be included below, after the class is complete.
TONWICK_TEST_MAIN(TestTarget)
#include "tst_target.moc"
