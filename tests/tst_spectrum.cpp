// The amplitude spectrum of a real signal, checked bin by bin against the plain DFT sum.
#include <QtTest>

#include "display/spectrum.h"
#include "sound/signalutils.h"
#include "tests/support/plaindft.h"
#include "tests/support/wavfixture.h"

#include <cmath>

namespace {

// Compares every bin of a short transform, and every 61st bin plus the listed ones of a long one,
// with the plain sum; frequencies with k * rate / n.
void compareWithPlainSum(const QVector<double> &signal, qint64 n, double rate, const QVector<double> &frequencies,
                         const QVector<double> &amplitudes, const QVector<int> &alsoBins = {})
{
    const int half = int(n / 2);
    QCOMPARE(frequencies.size(), half);
    QCOMPARE(amplitudes.size(), half);
    for (int k = 0; k < half; ++k) {
        QCOMPARE(frequencies[k], k * rate / double(n));
        if (n > 1024 && k % 61 != 0 && !alsoBins.contains(k))
            continue;
        const double expected = plainDftAmplitude(signal, n, k);
        QVERIFY2(std::fabs(amplitudes[k] - expected) < 1e-9,
                 qPrintable(QString("bin %1: %2, plain sum %3").arg(k).arg(amplitudes[k]).arg(expected)));
    }
}

// 0.9 sin(0.37 n^2): energy spread over every bin.
QVector<double> chirp(int count)
{
    QVector<double> x(count);
    for (int n = 0; n < count; ++n)
        x[n] = std::sin(0.37 * n * n) * 0.9;
    return x;
}

} // namespace

class TestSpectrum : public QObject
{
    Q_OBJECT

private slots:
    void againstPlainSum_data()
    {
        QTest::addColumn<QVector<double>>("signal");
        QTest::addColumn<qint64>("nFFT");
        QTest::addColumn<double>("rate");      // Hz
        QTest::addColumn<int>("bin");          // -1: every bin
        QTest::addColumn<double>("amplitude"); // at bin; -1: only the plain sum is checked
        QTest::addColumn<double>("others");    // upper bound of every other bin

        QVector<double> cosine(64), nyquist(64), impulse0(64, 0.0), impulse3(64, 0.0);
        for (int n = 0; n < 64; ++n) {
            cosine[n] = 0.8 * std::cos(twoPi * 7 * n / 64);
            nyquist[n] = n % 2 ? -0.8 : 0.8;
        }
        impulse0[0] = 1.0;
        impulse3[3] = 1.0;

        // 32 samples at 19200 Hz: bins 600 Hz apart.
        QTest::newRow("600 Hz sine, peak 1.0, on bin 1") << sineWave(32, 600, 19200, 1.0) << qint64(32) << 19200.0 << 1
                                                         << 1.0 << 1e-12;
        QTest::newRow("DC 0.3, twice its value at 0 Hz")
            << QVector<double>(64, 0.3) << qint64(64) << 40000.0 << 0 << 0.6 << 1e-12;
        QTest::newRow("DC -0.25") << QVector<double>(64, -0.25) << qint64(64) << 40000.0 << 0 << 0.5 << 1e-12;
        QTest::newRow("sine 0.5 on bin 5") << sineWave(64, 5 * 40000.0 / 64, 40000, 0.5) << qint64(64) << 40000.0 << 5
                                           << 0.5 << 1e-12;
        QTest::newRow("cosine 0.8 on bin 7") << cosine << qint64(64) << 40000.0 << 7 << 0.8 << 1e-12;
        // All its energy is in bin nFFT / 2, which is not kept.
        QTest::newRow("Nyquist 0.8") << nyquist << qint64(64) << 40000.0 << -1 << 0.0 << 0.0;
        QTest::newRow("impulse at 0: flat") << impulse0 << qint64(64) << 40000.0 << -1 << 1.0 / 32 << 0.0;
        QTest::newRow("impulse at 3: flat") << impulse3 << qint64(64) << 40000.0 << -1 << 1.0 / 32 << 0.0;
        QTest::newRow("two samples") << QVector<double>{0.5, -0.25} << qint64(2) << 40000.0 << 0 << 0.25 << 0.0;
        QTest::newRow("48 samples padded to 64") << sineWave(48, 3 * 40000.0 / 64, 40000, 0.5) << qint64(64)
                                                 << 40000.0 << -1 << -1.0 << 0.0;
        QTest::newRow("47 chirp samples, odd count padded to 64")
            << chirp(47) << qint64(64) << 40000.0 << -1 << -1.0 << 0.0;
        QTest::newRow("10000 samples, 0.5 on bin 100 of 16384")
            << sineWave(10000, 100 * 40000.0 / 16384, 40000, 0.5) << qint64(16384) << 40000.0 << 100 << 0.5 << 0.45;
    }

    void againstPlainSum()
    {
        QFETCH(QVector<double>, signal);
        QFETCH(qint64, nFFT);
        QFETCH(double, rate);
        QFETCH(int, bin);
        QFETCH(double, amplitude);
        QFETCH(double, others);
        Spectrum spectrum;
        QVector<double> frequencies, amplitudes;
        QVERIFY(spectrum.analyse(signal, nFFT, rate, frequencies, amplitudes));
        QCOMPARE(Spectrum::binSpacing(nFFT, rate), rate / double(nFFT));
        compareWithPlainSum(signal, nFFT, rate, frequencies, amplitudes, {bin});
        if (amplitude < 0)
            return;
        // Padding spreads the long sine's peak: there its value is only near the amplitude.
        const double tolerance = signal.size() < nFFT ? 2e-3 : 1e-12;
        for (int k = 0; k < nFFT / 2; ++k) {
            const double value = amplitudes[k];
            if (bin == -1 || k == bin)
                QVERIFY2(std::fabs(value - amplitude) < tolerance, qPrintable(QString("bin %1: %2").arg(k).arg(value)));
            else
                QVERIFY2(value <= others + 1e-12, qPrintable(QString("bin %1: %2").arg(k).arg(value)));
        }
    }

    void oneAfterAnother_data()
    {
        QTest::addColumn<QVector<double>>("first");
        QTest::addColumn<qint64>("firstNFFT");
        QTest::addColumn<QVector<double>>("second");
        QTest::addColumn<qint64>("secondNFFT");
        const QVector<double> full = sineWave(16384, 300, 40000, 0.7);
        // The first call's samples past the second signal's end must not be transformed again.
        QTest::newRow("shorter signal, same nFFT") << full << qint64(16384) << sineWave(9000, 1000, 40000, 0.5)
                                                   << qint64(16384);
        QTest::newRow("smaller nFFT") << full << qint64(16384) << chirp(47) << qint64(64);
        QTest::newRow("larger nFFT") << chirp(47) << qint64(64) << sineWave(10000, 700, 40000, 0.5) << qint64(16384);
    }

    // Two spectra from one object into the same vectors, the second checked against the plain sum.
    void oneAfterAnother()
    {
        QFETCH(QVector<double>, first);
        QFETCH(qint64, firstNFFT);
        QFETCH(QVector<double>, second);
        QFETCH(qint64, secondNFFT);
        Spectrum spectrum;
        QVector<double> frequencies, amplitudes;
        QVERIFY(spectrum.analyse(first, firstNFFT, 40000, frequencies, amplitudes));
        QVERIFY(spectrum.analyse(second, secondNFFT, 40000, frequencies, amplitudes));
        compareWithPlainSum(second, secondNFFT, 40000, frequencies, amplitudes, {307, 1331, 2355});
    }

    void refused_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<qint64>("nFFT");
        QTest::newRow("length not a power of two") << 48 << qint64(48);
        QTest::newRow("length 1") << 1 << qint64(1);
        QTest::newRow("length 0") << 0 << qint64(0);
        QTest::newRow("negative length") << 2 << qint64(-64);
        QTest::newRow("length past the largest") << 64 << Spectrum::maxLength * 2;
        QTest::newRow("one sample") << 1 << qint64(64);
        QTest::newRow("no sample") << 0 << qint64(64);
        QTest::newRow("more samples than points") << 65 << qint64(64);
    }

    // A refused call leaves the vectors as they were, and the next call of the kept length is right.
    void refused()
    {
        QFETCH(int, samples);
        QFETCH(qint64, nFFT);
        Spectrum spectrum;
        QVector<double> frequencies, amplitudes;
        const QVector<double> before = chirp(64);
        QVERIFY(spectrum.analyse(before, 64, 40000, frequencies, amplitudes));
        const QVector<double> keptFrequencies = frequencies, keptAmplitudes = amplitudes;

        QVERIFY(!spectrum.analyse(chirp(samples), nFFT, 40000, frequencies, amplitudes));
        QCOMPARE(frequencies, keptFrequencies);
        QCOMPARE(amplitudes, keptAmplitudes);

        const QVector<double> after = sineWave(40, 2000, 40000, 0.5);
        QVERIFY(spectrum.analyse(after, 64, 40000, frequencies, amplitudes));
        compareWithPlainSum(after, 64, 40000, frequencies, amplitudes);
    }

    // Released, the next call plans again and is as right as the first.
    void planAgainAfterRelease()
    {
        Spectrum spectrum;
        QVector<double> frequencies, amplitudes;
        const QVector<double> signal = chirp(1000);
        QVERIFY(spectrum.analyse(signal, 1024, 40000, frequencies, amplitudes));
        spectrum.release();
        frequencies.fill(-7.5);
        amplitudes.fill(-7.5);
        QVERIFY(spectrum.analyse(signal, 1024, 40000, frequencies, amplitudes));
        compareWithPlainSum(signal, 1024, 40000, frequencies, amplitudes);
    }
};

QTEST_GUILESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
