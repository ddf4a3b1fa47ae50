/*
 * Checks tone generation, amplitude modulation, ramps, rms and random numbers against values
 * worked out by hand. Slots ending in _data fill a table, and QtTest runs the slot of the same
 * base name once per row, which fetches the columns by name and exact type. Tests that may raise a
 * warning box create WarningAnswers before the call, so the box gets answered while the call is
 * waiting, and compare the recorded boxes afterwards. The random generator is state shared between
 * tests: those that need a repeatable sequence seed it themselves, because whiteNoise and
 * randomIntegers reseed from the clock.
 */
#include <QtTest>

#include <QAbstractButton>
#include <QMessageBox>

#include <climits>
#include <cmath>
#include <set>
#include <type_traits>

#include "sound/signalutils.h"
#include "tests/support/modal.h"
#include "tests/support/testmain.h"

namespace {

// Lets one table drive all three ramp shapes through both call forms. The Cos2 weight is the Cos
// weight squared: halfway up a ramp they are 0.25 and 0.5.
enum RampKind { Cos, Cos2, Linear };

// The utilities draw from the per-thread qrand generator; the tests seed it directly.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void seed(uint s) { qsrand(s); }
QT_WARNING_POP

// Closes a warning box with OK (or rejects whatever else came up).
void answerWarning(QWidget *w)
{
    auto *box = qobject_cast<QMessageBox *>(w);
    // button() returns null when the box has no OK button; such a box is still a QDialog and gets
    // rejected below. Everything that comes up is closed, since a dialog left in its exec() loop
    // would stall the test.
    if (box && box->button(QMessageBox::Ok))
        box->button(QMessageBox::Ok)->click();
    else if (auto *dialog = qobject_cast<QDialog *>(w))
        dialog->reject();
    else
        w->close();
}

// Answers up to n warning boxes, recording what they showed.
struct WarningAnswers
{
    // n is only an upper limit; allWere() checks how many boxes really came. The queued answers
    // capture this, so the object has to stay in place while the script can still run.
    explicit WarningAnswers(int n)
    {
        for (int i = 0; i < n; ++i)
            script.then([this](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // Read before the box is answered, because the click ends it. The -1 for anything
                // but a message box cannot equal the OK flag, so allWere() then fails.
                buttons << (box ? int(box->standardButtons()) : -1);
                parentless << (w->parentWidget() == nullptr && w->windowModality() == Qt::ApplicationModal);
                answerWarning(w);
            });
    }
    ModalScript script;
    QList<int> buttons;
    QList<bool> parentless;

    // Every box so far was a parentless, application-modal "Warning" with this text and an OK button only.
    bool allWere(const QString &text, int count) const
    {
        const auto &seen = script.seen();
        // The sizes are compared first so the indexing below stays in range. buttons and
        // parentless grow together, so checking one covers both. With count 0 this demands that no
        // box appeared at all.
        if (seen.size() != count || buttons.size() != count)
            return false;
        for (int i = 0; i < count; ++i) {
            if (seen[i].className != "QMessageBox" || seen[i].title != "Warning" || seen[i].text != text
                || buttons[i] != int(QMessageBox::Ok) || !parentless[i])
                return false;
        }
        return true;
    }
};

// Calls the form that returns a new vector; applyInPlace() calls the form that changes the vector
// behind the pointer. Both have to give the same samples.
QVector<double> applyByValue(RampKind kind, const QVector<double> &s, int n)
{
    switch (kind) {
    case Cos:
        return cosRamp(s, n);
    case Cos2:
        return cos2Ramp(s, n);
    case Linear:
        return linearRamp(s, n);
    }
    // Reached only by a value outside the enumerators. Without a default label, the compiler can
    // point out a new ramp kind that has no case here.
    return {};
}

void applyInPlace(RampKind kind, QVector<double> *s, int n)
{
    switch (kind) {
    case Cos:
        cosRamp(s, n);
        break;
    case Cos2:
        cos2Ramp(s, n);
        break;
    case Linear:
        linearRamp(s, n);
        break;
    }
}

// The tolerance is absolute because many expected samples are 0, where a relative comparison
// fails: sin(pi) comes out near 1e-16, not 0. The negated <= makes a NaN on either side count as a
// mismatch.
bool near(const QVector<double> &a, const QVector<double> &b, double tol = 1e-12)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol))
            return false;
    return true;
}

QByteArray show(const QVector<double> &v)
{
    // 17 significant digits tell any two different doubles apart, so a failure message shows even
    // a last-bit difference.
    QStringList parts;
    for (double x : v)
        parts << QString::number(x, 'g', 17);
    return parts.join(", ").toUtf8();
}

QVector<double> ones(int n) { return QVector<double>(n, 1.0); }

// rms of the row's signal of T against its expected value; a NaN expects NaN.
template <typename T> void compareRms()
{
    QFETCH(QVector<T>, signal);
    QFETCH(double, expected);
    const double r = rms(signal);
    // NaN compares unequal to everything, itself included, so it needs its own branch.
    if (qIsNaN(expected))
        QVERIFY2(qIsNaN(r), qPrintable(QString::number(r)));
    else
        QCOMPARE(r, expected);
}

} // namespace

// Needed for RampKind to serve as a table column. It specializes a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(RampKind)

static_assert(std::is_empty<OskelClasses>::value && std::is_default_constructible<OskelClasses>::value,
              "OskelClasses has no members and a default constructor");

class TestSignalUtils : public QObject
{
    Q_OBJECT

private slots:
    void sineValues_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("phase");
        QTest::addColumn<QVector<double>>("expected");

        // 250 Hz at 1000 samples/s: a quarter period per sample.
        QTest::newRow("phase 0") << 1000.0 << 0.004 << 250.0 << 1.0 << 0.0 << QVector<double>{0, 1, 0, -1};
        QTest::newRow("phase 90") << 1000.0 << 0.004 << 250.0 << 1.0 << 90.0 << QVector<double>{1, 0, -1, 0};
        QTest::newRow("phase -90, amplitude 0.5") << 1000.0 << 0.004 << 250.0 << 0.5 << -90.0
                                                  << QVector<double>{-0.5, 0, 0.5, 0};
        // 0.008 s gives 8 samples, two full periods. The phase starts at 180 degrees and gains 90
        // per sample: sin 180 = 0, then sin 270 = -1 times amplitude 2 gives -2.
        QTest::newRow("phase 180, 8 samples") << 1000.0 << 0.008 << 250.0 << 2.0 << 180.0
                                              << QVector<double>{0, -2, 0, 2, 0, -2, 0, 2};
        // 4.5 samples are 4; 0.9 samples are none.
        QTest::newRow("count rounded down") << 1000.0 << 0.0045 << 250.0 << 1.0 << 0.0 << QVector<double>{0, 1, 0, -1};
        QTest::newRow("less than one sample") << 1000.0 << 0.0009 << 250.0 << 1.0 << 0.0 << QVector<double>{};
        QTest::newRow("duration 0") << 44100.0 << 0.0 << 250.0 << 1.0 << 0.0 << QVector<double>{};
        QTest::newRow("negative duration") << 44100.0 << -1.0 << 250.0 << 1.0 << 0.0 << QVector<double>{};
    }

    void sineValues()
    {
        QFETCH(double, rate);
        QFETCH(double, duration);
        QFETCH(double, frequency);
        QFETCH(double, amplitude);
        QFETCH(double, phase);
        QFETCH(QVector<double>, expected);
        const QVector<double> s = sine(rate, duration, frequency, amplitude, phase);
        QVERIFY2(near(s, expected), show(s).constData());
    }

    void sineLength()
    {
        QCOMPARE(sine(44100.0, 1.0, 1000.0, 1.0, 0.0).size(), 44100);
        QCOMPARE(sine(48000.0, 0.5, 1000.0, 1.0, 0.0).size(), 24000);
        QCOMPARE(sam(48000.0, 0.25, 1000.0, 4.0, 1.0, 1.0, 0.0, 0.0, true).size(), 12000);
        QCOMPARE(sam(48000.0, 0.0, 1000.0, 4.0, 1.0, 1.0, 0.0, 0.0, true).size(), 0);
    }

    void samEnvelope_data()
    {
        QTest::addColumn<double>("depth");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("modulationPhase");
        QTest::addColumn<bool>("normalize");
        QTest::addColumn<double>("first");  // sample 0: carrier peak, modulator at its phase
        QTest::addColumn<double>("fourth"); // sample 4: carrier peak, modulator half a period on

        // The expected peaks are amplitude * (1 + depth * cos(modulation phase)), divided by 1 +
        // depth when normalized. For depth 0.5 and amplitude 2, sample 0 is 2 * 1.5 = 3 and sample
        // 4 is 2 * 0.5 = 1; normalized they become 2 and 2/3.
        QTest::newRow("depth 1, not normalized") << 1.0 << 1.0 << 0.0 << false << 2.0 << 0.0;
        QTest::newRow("depth 1, normalized") << 1.0 << 1.0 << 0.0 << true << 1.0 << 0.0;
        QTest::newRow("depth 0.5, amplitude 2") << 0.5 << 2.0 << 0.0 << false << 3.0 << 1.0;
        QTest::newRow("depth 0.5, amplitude 2, normalized") << 0.5 << 2.0 << 0.0 << true << 2.0 << 2.0 / 3.0;
        QTest::newRow("modulation phase 180") << 0.5 << 2.0 << 180.0 << false << 1.0 << 3.0;
        // Without modulation the divisor is 1, so normalizing leaves the plain amplitude in both
        // samples.
        QTest::newRow("depth 0") << 0.0 << 0.7 << 0.0 << true << 0.7 << 0.7;
    }

    void samEnvelope()
    {
        QFETCH(double, depth);
        QFETCH(double, amplitude);
        QFETCH(double, modulationPhase);
        QFETCH(bool, normalize);
        QFETCH(double, first);
        QFETCH(double, fourth);
        // Carrier 250 Hz with phase 90 (a cosine), modulator 125 Hz, 1000 samples/s.
        const QVector<double> s = sam(1000.0, 0.008, 250.0, 125.0, depth, amplitude, 90.0, modulationPhase, normalize);
        QCOMPARE(s.size(), 8);
        QVERIFY2(std::fabs(s[0] - first) < 1e-12, show(s).constData());
        QVERIFY2(std::fabs(s[4] - fourth) < 1e-12, show(s).constData());
        // The carrier is a sine: a quarter period on it crosses zero whatever the envelope.
        QVERIFY2(std::fabs(s[1]) < 1e-12 && std::fabs(s[3]) < 1e-12, show(s).constData());
        // Half a carrier period on, the sign flips.
        QVERIFY(s[2] <= 0.0);
    }

    void ramps_data()
    {
        QTest::addColumn<RampKind>("kind");
        QTest::addColumn<QVector<double>>("input");
        QTest::addColumn<int>("nPoints");
        QTest::addColumn<QVector<double>>("expected");
        QTest::addColumn<bool>("warns");

        // Sample i of the onset is weighted i / nPoints for Linear and (1 - cos(pi * i / nPoints))
        // / 2 for Cos; the offset mirrors this from the end. The outermost samples become 0, and
        // weight 1 is first reached just past the ramp: 4 points give 0, 0.25, 0.5, 0.75.
        QTest::newRow("linear 10, 4") << Linear << ones(10) << 4
                                      << QVector<double>{0, 0.25, 0.5, 0.75, 1, 1, 0.75, 0.5, 0.25, 0} << false;
        QTest::newRow("cos 10, 2") << Cos << ones(10) << 2 << QVector<double>{0, 0.5, 1, 1, 1, 1, 1, 1, 0.5, 0} << false;
        QTest::newRow("cos2 10, 2") << Cos2 << ones(10) << 2 << QVector<double>{0, 0.25, 1, 1, 1, 1, 1, 1, 0.25, 0}
                                    << false;
        // Exactly twice nPoints: no warning, ramps meet without overlapping.
        QTest::newRow("cos 4, 2") << Cos << QVector<double>{2, 2, 2, 2} << 2 << QVector<double>{0, 1, 1, 0} << false;
        // Values scaled, not replaced.
        QTest::newRow("linear on values") << Linear << QVector<double>{2, -4, 6, 8} << 2 << QVector<double>{0, -2, 3, 0}
                                          << false;
        // Overlap: the middle sample takes both its onset and its offset weight.
        QTest::newRow("cos 5, 3 overlap") << Cos << ones(5) << 3 << QVector<double>{0, 0.25, 0.5625, 0.25, 0} << true;
        // At sample 2 the Cos weight is 0.75, so Cos2 has 0.5625, applied once by each ramp:
        // 0.5625 * 0.5625 = 0.31640625. Sample 1 lies in the onset only and keeps 0.0625.
        QTest::newRow("cos2 5, 3 overlap") << Cos2 << ones(5) << 3
                                           << QVector<double>{0, 0.0625, 0.31640625, 0.0625, 0} << true;
        QTest::newRow("linear 5, 3 overlap") << Linear << ones(5) << 3
                                             << QVector<double>{0, 1.0 / 3, 4.0 / 9, 1.0 / 3, 0} << true;
        // No points means no ramp, and two samples are at least twice zero, so no box appears.
        QTest::newRow("linear 0 points") << Linear << QVector<double>{3, 4} << 0 << QVector<double>{3, 4} << false;
        QTest::newRow("cos negative points") << Cos << QVector<double>{3, 4} << -5 << QVector<double>{3, 4} << false;
        // More points than samples: warned, and nothing outside the vector is touched.
        QTest::newRow("linear 3, 5") << Linear << ones(3) << 5 << QVector<double>{0, 0.04, 0} << true;
        // An empty vector is still too short for one point, so it warns although there is nothing
        // to scale.
        QTest::newRow("cos2 empty, 1") << Cos2 << QVector<double>{} << 1 << QVector<double>{} << true;
        // Twice INT_MAX does not fit an int. If the length check wrapped to -2, one sample would
        // pass as long enough and the warning would be missing.
        QTest::newRow("linear 1, huge") << Linear << ones(1) << INT_MAX << QVector<double>{0} << true;
    }

    void ramps()
    {
        QFETCH(RampKind, kind);
        QFETCH(QVector<double>, input);
        QFETCH(int, nPoints);
        QFETCH(QVector<double>, expected);
        QFETCH(bool, warns);

        // Two answers, because each row calls both forms and each of them may raise a box.
        WarningAnswers answers(2);
        const QVector<double> original = input;
        const QVector<double> copy = applyByValue(kind, input, nPoints);
        QVERIFY2(near(copy, expected), show(copy).constData());
        // The returning form must leave its argument alone; the in-place run below starts from the
        // same input.
        QCOMPARE(input, original);

        QVector<double> inPlace = input;
        applyInPlace(kind, &inPlace, nPoints);
        QVERIFY2(near(inPlace, expected), show(inPlace).constData());

        const int boxes = warns ? 2 : 0;
        QVERIFY(answers.allWere("Vector size must be at least twice of nPoints", boxes));
    }

    void rmsOfIntegers_data()
    {
        QTest::addColumn<QVector<int>>("signal");
        QTest::addColumn<double>("expected");
        QTest::newRow("3, 4") << QVector<int>{3, 4} << std::sqrt(12.5);
        QTest::newRow("-3, 4") << QVector<int>{-3, 4} << std::sqrt(12.5);
        QTest::newRow("one value") << QVector<int>{-7} << 7.0;
        // Squares beyond 32 bits, and a sum beyond 63 bits.
        QTest::newRow("two INT_MIN") << QVector<int>{INT_MIN, INT_MIN} << 2147483648.0;
        // Each square is 2^62, so two already sum to 2^63, one more than a qint64 holds. The mean
        // stays 2^62 and its root 2^31 for two values or three, so a wrapped sum would show.
        QTest::newRow("three INT_MIN") << QVector<int>{INT_MIN, INT_MIN, INT_MIN} << 2147483648.0;
        // There is no mean of zero values, so the result is NaN and not 0.
        QTest::newRow("empty") << QVector<int>{} << qQNaN();
    }

    void rmsOfIntegers() { compareRms<int>(); }

    void rmsOfDoubles_data()
    {
        QTest::addColumn<QVector<double>>("signal");
        QTest::addColumn<double>("expected");
        QTest::newRow("3, 4") << QVector<double>{3.0, 4.0} << std::sqrt(12.5);
        QTest::newRow("square wave") << QVector<double>{0.5, -0.5, 0.5, -0.5} << 0.5;
        QTest::newRow("one value") << QVector<double>{-0.25} << 0.25;
        QTest::newRow("empty") << QVector<double>{} << qQNaN();
    }

    void rmsOfDoubles() { compareRms<double>(); }

    void randomIntegers_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("low");  // every value at least this
        QTest::addColumn<int>("high"); // and at most this
        QTest::addColumn<bool>("warns");
        QTest::addColumn<bool>("coversRange"); // every value of [low, high] drawn

        QTest::newRow("5 of 3..3") << 5 << 3 << 3 << 3 << 3 << false << true;
        // The reversed range collapses onto max, so every value is 3. The single-value
        // randomInteger() returns min for the same arguments.
        QTest::newRow("5 of 7..3, forced") << 5 << 7 << 3 << 3 << 3 << true << true;
        // With 1000 draws from five values, the chance of missing one is about 0.8^1000, so the
        // coverage check holds for any clock seed.
        QTest::newRow("1000 of -2..2") << 1000 << -2 << 2 << -2 << 2 << false << true;
        QTest::newRow("count 0") << 0 << 1 << 10 << 1 << 10 << false << false;
        QTest::newRow("negative count") << -3 << 1 << 10 << 1 << 10 << false << false;
        // The range is checked even when no values are asked for, so the box still appears.
        QTest::newRow("count 0, forced") << 0 << 10 << 1 << 1 << 1 << true << false;
        // Spans beyond an int.
        QTest::newRow("full int range") << 200 << INT_MIN << INT_MAX << INT_MIN << INT_MAX << false << false;
        // max - min is 2147483652 here, past INT_MAX, so the span has to be computed in a wider
        // type.
        QTest::newRow("-5..INT_MAX") << 200 << -5 << INT_MAX << -5 << INT_MAX << false << false;
        QTest::newRow("INT_MAX..INT_MAX") << 3 << INT_MAX << INT_MAX << INT_MAX << INT_MAX << false << true;
    }

    void randomIntegers()
    {
        QFETCH(int, count);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(bool, warns);
        QFETCH(bool, coversRange);

        WarningAnswers answers(1);
        // The :: is required: inside this class the plain name finds the test slot, not the
        // function under test.
        const QVector<int> v = ::randomIntegers(count, min, max);
        QCOMPARE(v.size(), qMax(count, 0));
        std::set<int> drawn;
        for (int x : v) {
            QVERIFY2(x >= low && x <= high, qPrintable(QString::number(x)));
            drawn.insert(x);
        }
        // Widened before subtracting, so the count of possible values cannot overflow for distant
        // bounds.
        if (coversRange)
            QCOMPARE(qint64(drawn.size()), qint64(high) - low + 1);
        QVERIFY(answers.allWere("min cannot be larger than max; force min = max", warns ? 1 : 0));
    }

    void randomInteger_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("draws");
        QTest::addColumn<bool>("warns");

        QTest::newRow("3..3") << 3 << 3 << 20 << false;
        QTest::newRow("-2..2") << -2 << 2 << 500 << false;
        QTest::newRow("0..1") << 0 << 1 << 200 << false;
        QTest::newRow("full int range") << INT_MIN << INT_MAX << 200 << false;
        QTest::newRow("INT_MIN..INT_MIN+1") << INT_MIN << INT_MIN + 1 << 200 << false;
        QTest::newRow("INT_MAX..INT_MAX") << INT_MAX << INT_MAX << 5 << false;
        // Drawn once only, since every call with reversed bounds raises a box and one answer is
        // queued.
        QTest::newRow("7..3") << 7 << 3 << 1 << true;
    }

    void randomInteger()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, draws);
        QFETCH(bool, warns);

        WarningAnswers answers(1);
        // A fixed seed makes the coverage check below repeatable, as randomInteger() goes on from
        // the generator's current state.
        seed(12345);
        std::set<int> drawn;
        for (int i = 0; i < draws; ++i) {
            const int x = ::randomInteger(min, max);
            if (warns) {
                QCOMPARE(x, min);
            } else {
                QVERIFY2(x >= min && x <= max, qPrintable(QString::number(x)));
                drawn.insert(x);
            }
        }
        // Small ranges come out whole.
        if (!warns && qint64(max) - min < 10)
            QCOMPARE(qint64(drawn.size()), qint64(max) - min + 1);
        QVERIFY(answers.allWere("min cannot be larger than max", warns ? 1 : 0));
    }

    void randomIntegerKeepsCallersSeed()
    {
        seed(777);
        QVector<int> first;
        for (int i = 0; i < 10; ++i)
            first << ::randomInteger(0, 1000000);
        seed(777);
        QVector<int> second;
        for (int i = 0; i < 10; ++i)
            second << ::randomInteger(0, 1000000);
        // Equal sequences show that randomInteger() does not reseed by itself; if it did, the
        // caller's seed would be lost.
        QCOMPARE(first, second);
        // Rules out a function that returns a constant, which would pass the comparison above.
        QVERIFY(std::set<int>(first.begin(), first.end()).size() > 1);
    }

    void whiteNoiseRange()
    {
        QCOMPARE(whiteNoise(0).size(), 0);
        QCOMPARE(whiteNoise(-4).size(), 0);
        // 20000 values from 0 to 1: both ends come near, and none is negative.
        const QVector<double> v = whiteNoise(20000);
        QCOMPARE(v.size(), 20000);
        // lo and hi start at the opposite ends of the range, so the first values drawn pull them
        // into place.
        double lo = 1.0, hi = 0.0, sum = 0.0;
        for (double x : v) {
            QVERIFY(x >= 0.0 && x <= 1.0);
            lo = qMin(lo, x);
            hi = qMax(hi, x);
            sum += x;
        }
        QVERIFY(lo < 0.01);
        QVERIFY(hi > 0.99);
        // The mean of 20000 uniform values strays from 0.5 by about 0.002, so 0.02 leaves room for
        // whatever seed the clock gives.
        QVERIFY(std::fabs(sum / v.size() - 0.5) < 0.02);
    }

    void clockSeeded()
    {
        // Seeded from the clock in whole seconds: two calls in the same second agree. A pair may
        // straddle a second boundary, so one of two pairs has to agree.
        const bool noise = whiteNoise(50) == whiteNoise(50) || whiteNoise(50) == whiteNoise(50);
        QVERIFY(noise);
        const bool integers = ::randomIntegers(50, 0, 1000) == ::randomIntegers(50, 0, 1000)
            || ::randomIntegers(50, 0, 1000) == ::randomIntegers(50, 0, 1000);
        QVERIFY(integers);
        // And the seed does not depend on what the caller set.
        seed(1);
        const QVector<double> a = whiteNoise(20);
        seed(2);
        const QVector<double> b = whiteNoise(20);
        const QVector<double> c = whiteNoise(20);
        // If the caller's seed counted, a and b would differ, and c, continuing after b, would
        // differ too. The second comparison covers a second boundary between the first two calls.
        QVERIFY(a == b || b == c);
    }
};

// The test class is declared in a source file, so the moc output is included at the end, where the
// class is already complete.
TONWICK_TEST_MAIN(TestSignalUtils)
#include "tst_signalutils.moc"
