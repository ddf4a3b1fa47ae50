// The waveform, spectrum and trend charts: how they are built, what a target draws, the trend's points.
#include <QtTest>

#include "tests/support/lazytemporarydir.h"
#include "tests/support/mainwindowaccess.h"
#include "tests/support/sessiondriver.h"
#include "tests/support/targetload.h"
#include "tests/support/testmain.h"
#include "tests/support/wavfixture.h"

#include <QGridLayout>
#include <QPointer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {

// One chart of the window with the objects that make it up.
struct ChartParts
{
    // All five are borrowed: deleting the MainWindow deletes them too, so a ChartParts must not be
    // used after its window is gone.
    QChartView *view;
    QChart *chart;
    QLineSeries *series;
    QValueAxis *axisX;
    QValueAxis *axisY;
};

// Each braced list follows the order of ChartParts' fields, since aggregate initialisation goes by
// position. Swapping the two axes would still compile, both being QValueAxis pointers.
ChartParts parts(MainWindowAccess &a, const QString &which)
{
    if (which == "wav")
        return {a.chartViewWav(), a.chartWav(), a.seriesWav(), a.axisXWav(), a.axisYWav()};
    if (which == "fft")
        return {a.chartViewFFT(), a.chartFFT(), a.seriesFFT(), a.axisXFFT(), a.axisYFFT()};
    // There is no check on the name: whatever is neither "wav" nor "fft" ends here, so a misspelt
    // name gives the trend chart and not an error.
    return {a.chartViewTrend(), a.chartTrend(), a.seriesTrend(), a.axisXTrend(), a.axisYTrend()};
}

// The order matters where a loop over this list is matched by index with results gathered in an
// earlier loop, as in secondBuildAddsNothing.
const QStringList allCharts{"wav", "fft", "trend"}; // every name parts() knows

// Pixels of the series' own colour within 6 pixels of where point lies in the shown view: 0 when
// the point falls outside the plot area. A marker three pixels or more in radius has 20 or more.
int pointPixels(QChartView *view, QLineSeries *series, const QPointF &point)
{
    QChart *chart = view->chart();
    // The series is passed because its attached axes decide where a value lands. The result is in
    // the chart's own coordinates, the same ones plotArea() uses.
    const QPointF inChart = chart->mapToPosition(point, series);
    // Half a pixel of slack: a point at an end of an axis lies on the plot area's edge.
    if (!chart->plotArea().adjusted(-0.5, -0.5, 0.5, 0.5).contains(inChart))
        return 0;
    // Two steps, from the chart to its scene and from the scene to the view's viewport, give the
    // position in the grabbed image, which shows that viewport.
    const QPoint at = view->mapFromScene(chart->mapToScene(inChart));
    const QImage image = view->viewport()->grab().toImage();
    const QColor colour = series->pen().color();
    int n = 0;
    // The search covers a square of 13 by 13 pixels, 169 in all, centred on the point.
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -6; dx <= 6; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            // Near the border of the view part of the square lies outside the image, where
            // pixelColor() has no pixel to read.
            if (!image.rect().contains(p))
                continue;
            const QColor c = image.pixelColor(p);
            // Each channel may be off by up to 23. Edge pixels that antialiasing has blended
            // further towards the background are not counted.
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24
                && std::abs(c.blue() - colour.blue()) < 24)
                ++n;
        }
    }
    return n;
}

// Mono 16-bit samples at 40000 Hz written to path.
void writeTarget(const QString &path, const QVector<double> &samples)
{
    // QVERIFY returns from the function it stands in, so a failed write is recorded as a failure
    // but leaves only this helper; the calling test carries on with its next line.
    QVERIFY(writeCanonicalWav(path, 40000, 1, 16, samples));
}

} // namespace

// Checks the three charts of the main window through MainWindowAccess, from their empty state to
// their deletion. Each test builds a MainWindow of its own, so no chart state passes from one test
// to the next; what they share is the two folders, where the targets have distinct names. Waveform
// and spectrum tests write a WAV file, load it with loadTarget and compare series and axes with
// the window's own arrays. Most trend tests run a session through SessionDriver: start, the target
// once, then one request per response.
class TestCharts : public QObject
{
    Q_OBJECT

    LazyTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
    SessionFolder files;
    // Target of the trend's sessions: 440 Hz sine, peak 0.5, 400 samples at 40000 Hz, 16-bit mono.
    QString tone() { return files.tone("tone.wav", 400); }

private slots:
    // Qt Test runs this before the other slots, and a failure here keeps them from running at all,
    // so they need not check the folders again.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(files.ready());
    }

    // The last two columns are the place in the grid: the charts sit in rows 0, 1 and 2 of column
    // 0, and the trend alone spans two columns, with twice the minimum width.
    void emptyChart_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("xTitle");
        QTest::addColumn<QString>("yTitle");
        QTest::addColumn<int>("minimumWidth");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("columnSpan");
        QTest::newRow("waveform") << "wav" << "Time Waveform" << "Time (ms)" << "Amplitude" << 200 << 0 << 1;
        QTest::newRow("spectrum") << "fft" << "Amplitude Spectrum" << "Frequency (Hz)" << "Amplitude" << 200 << 1 << 1;
        QTest::newRow("trend") << "trend" << "Response Trend" << "Number of trials" << "Frequency matched (Hz)" << 400
                               << 2 << 2;
    }

    void emptyChart()
    {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QString, xTitle);
        QFETCH(QString, yTitle);
        QFETCH(int, minimumWidth);
        QFETCH(int, row);
        QFETCH(int, columnSpan);
        MainWindow w;
        MainWindowAccess a(w);
        const ChartParts p = parts(a, which);
        // The pointers are dereferenced from here on; a null one ends the test at this line
        // instead of crashing it.
        QVERIFY(p.view && p.chart && p.series && p.axisX && p.axisY);

        QCOMPARE(p.view->chart(), p.chart);
        QVERIFY(p.view->renderHints().testFlag(QPainter::Antialiasing));
        // Comparing with a one-element list checks the number as well as the identity: a second
        // series would fail here, as a second axis would in the two axis checks below.
        QCOMPARE(p.chart->series(), QList<QAbstractSeries *>{p.series});
        QCOMPARE(p.series->count(), 0);
        QCOMPARE(p.chart->axes(Qt::Horizontal), QList<QAbstractAxis *>{p.axisX});
        QCOMPARE(p.chart->axes(Qt::Vertical), QList<QAbstractAxis *>{p.axisY});
        QCOMPARE(p.axisX->alignment(), Qt::AlignBottom);
        QCOMPARE(p.axisY->alignment(), Qt::AlignLeft);
        // Adding an axis to a chart does not tie a series to it. Without the attachment the axis
        // would show a range that the series is not scaled by.
        QVERIFY(p.series->attachedAxes().contains(p.axisX));
        QVERIFY(p.series->attachedAxes().contains(p.axisY));

        QCOMPARE(p.chart->title(), title);
        QCOMPARE(p.chart->titleFont().pixelSize(), 12);
        QCOMPARE(p.chart->titleFont().weight(), 50);
        QVERIFY(!p.chart->legend()->isVisible());
        QCOMPARE(p.chart->margins(), QMargins(0, 0, 0, 0));
        QCOMPARE(p.chart->sizePolicy(), QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
        // QCOMPARE needs both sides to be of one type, and minimumWidth() returns a qreal, hence
        // the conversion of the int column.
        QCOMPARE(p.chart->minimumWidth(), qreal(minimumWidth));
        for (QValueAxis *axis : {p.axisX, p.axisY}) {
            QCOMPARE(axis->labelsFont().pixelSize(), 10);
            QCOMPARE(axis->labelsFont().weight(), 50);
            QCOMPARE(axis->titleFont().pixelSize(), 10);
            QCOMPARE(axis->titleFont().weight(), 50);
            QVERIFY(axis->labelsVisible());
        }
        QCOMPARE(p.axisX->titleText(), xTitle);
        QCOMPARE(p.axisY->titleText(), yTitle);

        // indexOf() gives -1 for a widget that is not in the layout. The check must come before
        // getItemPosition(), which would then leave the four ints below unset.
        const int index = a.gridLayoutCharts()->indexOf(p.view);
        QVERIFY(index >= 0);
        int r, c, rs, cs;
        a.gridLayoutCharts()->getItemPosition(index, &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, 0);
        QCOMPARE(rs, 1);
        QCOMPARE(cs, columnSpan);
        QCOMPARE(p.view->parentWidget(), a.centralWidget());
    }

    // The settings that differ between the charts.
    void emptyChartAxes()
    {
        MainWindow w;
        MainWindowAccess a(w);
        // An untouched axis supplies Qt's defaults, so the four checks below say that the
        // waveform's axes keep them, without spelling out values that belong to the library.
        const QValueAxis fresh;
        QCOMPARE(a.axisXWav()->labelFormat(), fresh.labelFormat());
        QCOMPARE(a.axisYWav()->labelFormat(), fresh.labelFormat());
        QCOMPARE(a.axisXWav()->tickCount(), fresh.tickCount());
        QCOMPARE(a.axisYWav()->tickCount(), fresh.tickCount());

        QCOMPARE(a.axisXFFT()->labelFormat(), QString("%.0f"));
        QCOMPARE(a.axisXFFT()->min(), 0.0);
        QCOMPARE(a.axisXFFT()->max(), 2000.0);
        QCOMPARE(a.axisYFFT()->min(), 0.0);
        QCOMPARE(a.axisYFFT()->max(), 1.0);

        QCOMPARE(a.seriesTrend()->name(), QString("trend"));
        QVERIFY(a.seriesTrend()->pointsVisible());
        QCOMPARE(a.axisXTrend()->labelFormat(), QString("%g"));
        QCOMPARE(a.axisXTrend()->tickCount(), 2);
        QCOMPARE(a.axisYTrend()->labelFormat(), QString("%g"));
        QCOMPARE(a.axisYTrend()->min(), 0.0);
        QCOMPARE(a.axisYTrend()->max(), 4.0);
    }

    // The window has already built its charts when its constructor returns, so the three
    // displayEmpty calls here are a second round. They must reuse the objects: the pointers are
    // compared, not just the counts.
    void secondBuildAddsNothing()
    {
        MainWindow w;
        MainWindowAccess a(w);
        QVector<ChartParts> before;
        for (const QString &which : allCharts)
            before.append(parts(a, which));
        const int items = a.gridLayoutCharts()->count();
        QCOMPARE(items, 3);

        a.displayEmptyWav();
        a.displayEmptyFFT();
        a.displayEmptyTrend();

        QCOMPARE(a.gridLayoutCharts()->count(), items);
        int i = 0;
        for (const QString &which : allCharts) {
            const ChartParts now = parts(a, which);
            QCOMPARE(now.view, before[i].view);
            QCOMPARE(now.chart, before[i].chart);
            QCOMPARE(now.series, before[i].series);
            QCOMPARE(now.axisX, before[i].axisX);
            QCOMPARE(now.axisY, before[i].axisY);
            QCOMPARE(now.chart->series().size(), 1);
            QCOMPARE(now.chart->axes().size(), 2);
            ++i;
        }
        // The layout's count would miss a view that was created as a child of the central widget
        // but never placed in the grid; searching the children finds it.
        QCOMPARE(a.centralWidget()->findChildren<QChartView *>().size(), 3);
    }

    // 10000 samples: 0.5 sine at 250 Hz plus 0.02 sine at 10000 Hz.
    void tenThousandSampleTarget()
    {
        // The fast sine repeats every 4 samples and the slow one every 160, so the slow one hardly
        // moves while the fast one passes its top. The highest sum is therefore close to 0.5 +
        // 0.02 = 0.52, the value checked on the y axis below.
        QVector<double> signal = sineWave(10000, 250, 40000, 0.5);
        const QVector<double> high = sineWave(10000, 10000, 40000, 0.02);
        for (int i = 0; i < signal.size(); ++i)
            signal[i] += high[i];
        writeTarget(file("target.wav"), signal);
        MainWindow w;
        MainWindowAccess a(w);
        // Each series gets all its points in one replace.
        QSignalSpy wavReplaced(a.seriesWav(), &QXYSeries::pointsReplaced);
        // Appending samples one at a time would emit pointAdded for each of them, so a count of 0
        // rules that out. The spies have to exist before the load, or they would miss its signals.
        QSignalSpy wavAdded(a.seriesWav(), &QXYSeries::pointAdded);
        QSignalSpy fftReplaced(a.seriesFFT(), &QXYSeries::pointsReplaced);
        QSignalSpy fftAdded(a.seriesFFT(), &QXYSeries::pointAdded);
        QString why;
        QVERIFY2(loadTarget(w, file("target.wav"), 40000, &why), qPrintable(why));
        QCOMPARE(wavReplaced.count(), 1);
        QCOMPARE(wavAdded.count(), 0);
        QCOMPARE(fftReplaced.count(), 1);
        QCOMPARE(fftAdded.count(), 0);

        const QVector<QPointF> points = a.seriesWav()->pointsVector();
        QCOMPARE(points.size(), 10000);
        // At 40000 Hz there are 40 samples to a millisecond, so sample i lies at i / 40 ms. The
        // last one, 9999, is at 249.975 ms, while the axis runs on to 10000 / 40 = 250, the full
        // length of the target.
        for (int i = 0; i < points.size(); ++i) {
            QCOMPARE(points[i].x(), i / 40.0);
            QCOMPARE(points[i].y(), a.wav()[i]);
        }
        QCOMPARE(a.axisXWav()->min(), 0.0);
        QCOMPARE(a.axisXWav()->max(), 250.0);
        const auto extremes = std::minmax_element(a.wav().begin(), a.wav().end());
        QCOMPARE(a.axisYWav()->min(), *extremes.first);
        QCOMPARE(a.axisYWav()->max(), *extremes.second);
        QVERIFY(std::fabs(a.axisYWav()->max() - 0.52) < 1e-3);

        const QVector<QPointF> bins = a.seriesFFT()->pointsVector();
        // The bins are 1997.0703125 / 818 = 2.44140625 Hz apart, which is 40000 / 16384. The axis
        // end divided by that, 2000 / 2.44140625, is 819.2, and 819 bins are drawn, with indexes 0
        // to 818.
        QCOMPARE(bins.size(), 819);
        QCOMPARE(bins.first(), QPointF(0.0, a.fftAmplitudes()[0]));
        QCOMPARE(bins.last().x(), 1997.0703125);
        QCOMPARE(bins.last().y(), a.fftAmplitudes()[818]);
        QCOMPARE(a.axisXFFT()->min(), 0.0);
        QCOMPARE(a.axisXFFT()->max(), 2000.0);
        QCOMPARE(a.axisXFFT()->labelFormat(), QString("%.0f"));
        // The extremes are taken over all amplitudes, not only the 819 drawn, because the y axis
        // is set from the whole spectrum.
        const auto fftExtremes = std::minmax_element(a.fftAmplitudes().begin(), a.fftAmplitudes().end());
        QCOMPARE(a.axisYFFT()->min(), *fftExtremes.first);
        QCOMPARE(a.axisYFFT()->max(), *fftExtremes.second);
        QVERIFY(a.axisYFFT()->max() > 0.45); // the 250 Hz peak
    }

    // Extremes of the target and of its spectrum that lie outside the drawn stretch still set the axes.
    // 20000 samples: 0.1 sine at 300 Hz, then from sample 12000 a 0.7 sine at 6000 Hz.
    void rangesSpanWholeTarget()
    {
        QVector<double> signal = sineWave(20000, 300, 40000, 0.1);
        const QVector<double> late = sineWave(20000, 6000, 40000, 0.7);
        // The loud sine replaces the quiet one and is not added to it. Sample 12000 lies at 300
        // ms, past the 10000 samples (250 ms) that are drawn, so no drawn point belongs to the
        // loud part.
        for (int i = 12000; i < 20000; ++i)
            signal[i] = late[i];
        writeTarget(file("late.wav"), signal);
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("late.wav"), 40000, &why), qPrintable(why));

        QCOMPARE(a.seriesWav()->count(), 10000);
        double drawnMax = 0;
        for (const QPointF &p : a.seriesWav()->pointsVector())
            drawnMax = std::max(drawnMax, std::fabs(p.y()));
        // The drawn points stay near the quiet sine's 0.1, so the limits beyond 0.69 checked next
        // can only come from samples that are not drawn.
        QVERIFY(drawnMax < 0.11);
        QVERIFY(a.axisYWav()->min() < -0.69);
        QVERIFY(a.axisYWav()->max() > 0.69);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(a.wavYRange(), (QVector<double>{a.axisYWav()->min(), a.axisYWav()->max()}));

        double drawnTop = 0;
        for (const QPointF &p : a.seriesFFT()->pointsVector())
            drawnTop = std::max(drawnTop, p.y());
        // Amplitudes and frequencies are parallel arrays, so the index of the largest amplitude
        // also finds its frequency. That is about 6000 Hz, three times the end of the x axis, and
        // yet it sets the top of the y axis.
        const int top = int(std::max_element(a.fftAmplitudes().begin(), a.fftAmplitudes().end()) -
                            a.fftAmplitudes().begin());
        QVERIFY(std::fabs(a.fftFrequencies()[top] - 6000) < 2 * a.frequencyResolution());
        QCOMPARE(a.axisYFFT()->max(), a.fftAmplitudes()[top]);
        QVERIFY(a.axisYFFT()->max() > 2 * drawnTop);
        QCOMPARE(a.fftYRange(), (QVector<double>{a.axisYFFT()->min(), a.axisYFFT()->max()}));
    }

    // 4000 samples (0.3 sine at 500 Hz), then 10000 samples (0.3 sine at 700 Hz) in a later session.
    void shortTargetThenLongOne()
    {
        writeTarget(file("short.wav"), sineWave(4000, 500, 40000, 0.3));
        writeTarget(file("long.wav"), sineWave(10000, 700, 40000, 0.3));
        MainWindow w;
        MainWindowAccess a(w);
        QString why;
        QVERIFY2(loadTarget(w, file("short.wav"), 40000, &why), qPrintable(why));
        // All 4000 samples are drawn: 4000 / 40 gives an axis of 100 ms, and the last point,
        // sample 3999, is at 99.975 ms.
        QCOMPARE(a.seriesWav()->count(), 4000);
        QCOMPARE(a.axisXWav()->min(), 0.0);
        QCOMPARE(a.axisXWav()->max(), 100.0);
        QCOMPARE(a.seriesWav()->pointsVector().last().x(), 99.975);

        QVERIFY2(loadTarget(w, file("long.wav"), 40000, &why), qPrintable(why));
        // The plotted duration set by the first target stays in force for the second: 0.1 s at
        // 40000 Hz is 4000 points, although the long target has 10000 samples and wav() holds them
        // all.
        QCOMPARE(a.data().durationToPlot, 0.1);
        QCOMPARE(a.seriesWav()->count(), 4000);
        QCOMPARE(a.axisXWav()->max(), 100.0);
        const QVector<QPointF> points = a.seriesWav()->pointsVector();
        for (int i = 0; i < 4000; ++i)
            QCOMPARE(points[i], QPointF(i / 40.0, a.wav()[i]));
        QCOMPARE(a.wav().size(), 10000);
    }

    // A session on a 400-sample target (0.5 sine at 440 Hz, 10 ms): the target heard, then
    // 440 Hz as the first response, 452 Hz after one tone, 430 Hz after two.
    void trendPoints()
    {
        MainWindow w;
        SessionDriver session(w);
        // Declared after w, so at the end of the test it is destroyed first, while the window it
        // was given still exists.
        LetSoundEnd settle(w);
        MainWindowAccess &a = session.a;
        a.checkBoxSaveData()->setChecked(false);
        QVERIFY2(session.start(tone()), qPrintable(session.failure));
        QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
        // Created after the target has been heard, so the spy counts the responses alone.
        QSignalSpy added(a.seriesTrend(), &QXYSeries::pointAdded);

        QVERIFY2(session.request(4, 440, 3000), qPrintable(session.failure));
        QCOMPARE(added.count(), 1);
        // The signal's first argument is the index of the new point, and the first response has to
        // be point 0.
        QCOMPARE(added.at(0).at(0).toInt(), 0);
        QCOMPARE(a.seriesTrend()->pointsVector(), QVector<QPointF>{QPointF(0, 440)});
        QCOMPARE(a.trendX(), QVector<double>{0});
        QCOMPARE(a.trendY(), QVector<double>{440});
        // Axes with equal ends would draw nothing: the first trial's axis runs to 1, and a single
        // frequency gets 1 Hz either side.
        QCOMPARE(a.axisXTrend()->min(), 0.0);
        QCOMPARE(a.axisXTrend()->max(), 1.0);
        QCOMPARE(a.axisXTrend()->tickCount(), 2);
        QCOMPARE(a.axisYTrend()->min(), 439.0);
        QCOMPARE(a.axisYTrend()->max(), 441.0);
        // The stored range and the axis differ here: after one response trendYRange() still holds
        // its starting 0 to 4, while the axis already shows 439 to 441. Only the second response
        // puts real frequencies into the range.
        QCOMPARE(a.trendYRange(), (QVector<double>{0, 4}));

        QVERIFY2(session.request(4, 452, 3000), qPrintable(session.failure));
        QCOMPARE(a.seriesTrend()->pointsVector(), (QVector<QPointF>{QPointF(0, 440), QPointF(1, 452)}));
        QCOMPARE(a.trendX(), (QVector<double>{0, 1}));
        QCOMPARE(a.trendY(), (QVector<double>{440, 452}));
        QCOMPARE(a.axisXTrend()->min(), 0.0);
        // The second response is at x = 1, so the end of the axis stays where the first one put
        // it. The third moves it to 2 with 3 ticks, which keeps one tick on each whole trial
        // number.
        QCOMPARE(a.axisXTrend()->max(), 1.0);
        QCOMPARE(a.axisXTrend()->tickCount(), 2);
        QCOMPARE(a.axisXTrend()->labelFormat(), QString("%g"));
        QCOMPARE(a.axisYTrend()->min(), 440.0);
        QCOMPARE(a.axisYTrend()->max(), 452.0);
        QCOMPARE(a.trendYRange(), (QVector<double>{440, 452}));

        QVERIFY2(session.request(4, 430, 3000), qPrintable(session.failure));
        QCOMPARE(a.seriesTrend()->count(), 3);
        QCOMPARE(a.seriesTrend()->at(2), QPointF(2, 430));
        QCOMPARE(a.axisXTrend()->max(), 2.0);
        QCOMPARE(a.axisXTrend()->tickCount(), 3);
        // 430 is below both earlier responses, so only the lower end moves; the upper end stays at
        // 452.
        QCOMPARE(a.axisYTrend()->min(), 430.0);
        QCOMPARE(a.axisYTrend()->max(), 452.0);
        QCOMPARE(added.count(), 3);
    }

    void equalResponses()
    {
        MainWindow w;
        SessionDriver session(w);
        LetSoundEnd settle(w);
        session.a.checkBoxSaveData()->setChecked(false);
        QVERIFY2(session.start(tone()), qPrintable(session.failure));
        QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
        QVERIFY2(session.request(4, 500, 3000), qPrintable(session.failure));
        QVERIFY2(session.request(4, 500, 3000), qPrintable(session.failure));
        // The stored range keeps its two equal ends. The 1 Hz either side is added on the axis
        // alone, giving 499 to 501.
        QCOMPARE(session.a.trendYRange(), (QVector<double>{500, 500}));
        QCOMPARE(session.a.seriesTrend()->count(), 2);
        QCOMPARE(session.a.axisYTrend()->min(), 499.0);
        QCOMPARE(session.a.axisYTrend()->max(), 501.0);
    }

    // Four responses in one session; the next preparation empties the trend.
    void resetKeepsTrialAxis()
    {
        MainWindow w;
        SessionDriver session(w);
        LetSoundEnd settle(w);
        MainWindowAccess &a = session.a;
        a.checkBoxSaveData()->setChecked(false);
        QVERIFY2(session.start(tone()), qPrintable(session.failure));
        QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
        // The responses are 300, 310, 320 and 330 Hz at x = 0 to 3, which gives the axis end of 3
        // and the 4 ticks checked after the loop.
        for (int played = 0; played < 4; ++played)
            QVERIFY2(session.request(4, 300 + 10 * played, 3000), qPrintable(session.failure));
        QCOMPARE(a.axisXTrend()->max(), 3.0);
        QCOMPARE(a.axisXTrend()->tickCount(), 4);
        QVERIFY2(session.finish(SessionDriver::EndBy::Done), qPrintable(session.failure));

        QVERIFY2(session.prepare(tone()), qPrintable(session.failure));
        QCOMPARE(a.seriesTrend()->count(), 0);
        QVERIFY(a.trendX().isEmpty());
        QVERIFY(a.trendY().isEmpty());
        QCOMPARE(a.data().nSinusoidsPlayed, 0);
        // The frequency range and its axis go back to 0 to 4, but the trial axis keeps the last
        // session's end of 3 and its 4 ticks. It shrinks to 1 only when the next session's first
        // response arrives.
        QCOMPARE(a.trendYRange(), (QVector<double>{0, 4}));
        QCOMPARE(a.axisYTrend()->min(), 0.0);
        QCOMPARE(a.axisYTrend()->max(), 4.0);
        QCOMPARE(a.axisXTrend()->min(), 0.0);
        QCOMPARE(a.axisXTrend()->max(), 3.0);
        QCOMPARE(a.axisXTrend()->tickCount(), 4);

        // The next session starts from a single point again.
        QVERIFY2(session.go(), qPrintable(session.failure));
        QVERIFY2(session.request(2, 0, 3000), qPrintable(session.failure));
        QVERIFY2(session.request(4, 610, 3000), qPrintable(session.failure));
        QCOMPARE(a.seriesTrend()->pointsVector(), QVector<QPointF>{QPointF(0, 610)});
        QCOMPARE(a.axisXTrend()->max(), 1.0);
        QCOMPARE(a.axisYTrend()->max(), 611.0);
    }

    // A session as the listener runs it: each "Play sinusoid" (after a first "Play target")
    // draws its point with a marker inside the plot, the first one included.
    void everyResponseIsDrawn_data()
    {
        QTest::addColumn<QList<int>>("frequencies"); // Hz, one "Play sinusoid" each
        QTest::newRow("one response") << QList<int>{440};
        QTest::newRow("two equal responses") << QList<int>{500, 500};
        QTest::newRow("two responses") << QList<int>{440, 452};
        // A single response at 10 Hz gets an axis from 9 to 11, so the point is at mid height, on
        // the left edge of the plot because x is 0.
        QTest::newRow("a response at the lowest frequency") << QList<int>{10};
    }

    void everyResponseIsDrawn()
    {
        QFETCH(QList<int>, frequencies);
        // This local hides the class member of the same name, so every data row writes its target
        // into a folder of its own.
        SessionFolder files;
        // Target: 0.25 s of 440 Hz, peak 0.5, 16-bit mono at 40000 Hz.
        const QString target = files.tone("target.wav", 10000);
        QVERIFY2(!target.isEmpty(), qPrintable(files.noTone()));

        MainWindow w;
        LetSoundEnd settle(w);
        SessionDriver session(w);
        session.a.checkBoxSaveData()->setChecked(false);
        QVERIFY2(session.start(target), qPrintable(session.failure));
        QVERIFY2(session.request(2, 0, 10000), qPrintable(session.failure));
        for (int f : frequencies)
            QVERIFY2(session.request(4, f, 10000), qPrintable(session.failure));

        MainWindowAccess &a = session.a;
        QCOMPARE(a.seriesTrend()->count(), frequencies.size());
        // The points are looked for after the last response, because each new one can rescale the
        // axes and move the earlier ones. With 440 and 452 the first point goes from mid height
        // (439 to 441) to the bottom left corner (440 to 452).
        for (int i = 0; i < frequencies.size(); ++i) {
            const QPointF point(i, frequencies[i]);
            QCOMPARE(a.seriesTrend()->at(i), point);
            // The chart is repainted from the event loop, so the count is retried until the marker
            // shows or the macro's time runs out. 20 pixels is the least that a marker three
            // pixels in radius has.
            QTRY_VERIFY2(pointPixels(a.chartViewTrend(), a.seriesTrend(), point) >= 20,
                         qPrintable(QString("point %1 (%2, %3) drawn with %4 pixels of its colour")
                                        .arg(i).arg(point.x()).arg(point.y())
                                        .arg(pointPixels(a.chartViewTrend(), a.seriesTrend(), point))));
        }
    }

    // Every chart object is released with the window, each once (the sanitizer build checks the "once").
    void windowReleasesCharts()
    {
        writeTarget(file("drawn.wav"), sineWave(10000, 440, 40000, 0.5));
        // On the heap, because the test deletes the window itself and then looks at what is left.
        auto *w = new MainWindow;
        MainWindowAccess a(*w);
        QString why;
        QVERIFY2(loadTarget(*w, file("drawn.wav"), 40000, &why), qPrintable(why));
        // One response gives the trend a point too, so all three charts hold data when the window
        // is deleted.
        QVERIFY(respondOnce(*w, 440));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // A QPointer turns null when its object is destroyed, so it can be asked after the window
        // is gone, where a plain pointer could not. The 15 entries go chart by chart in the order
        // of allCharts: object 7 is 7 / 5 = 1, the spectrum, and 7 % 5 = 2, its series.
        QVector<QPointer<QObject>> objects;
        for (const QString &which : allCharts) {
            const ChartParts p = parts(a, which);
            objects << QPointer<QObject>(p.view) << QPointer<QObject>(p.chart) << QPointer<QObject>(p.series)
                    << QPointer<QObject>(p.axisX) << QPointer<QObject>(p.axisY);
        }
        delete w;
        for (int i = 0; i < objects.size(); ++i)
            QVERIFY2(objects[i].isNull(), qPrintable(QString("object %1 outlived the window").arg(i)));
    }
};

// The include after it brings in moc's output for TestCharts. With Q_OBJECT in a .cpp file that
// output has to be included here, below the class it refers to, or the meta-object would be
// missing when linking.
TONWICK_TEST_MAIN(TestCharts)
#include "tst_charts.moc"
