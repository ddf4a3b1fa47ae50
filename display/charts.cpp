// Main window, waveform and spectrum charts: building them empty, then drawing the target into them.
#include "app/mainwindow.h"
#include "display/chartbuild.h"

#include <QGridLayout>
#include <QPainter>
#include <QPen>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

QValueAxis *newAxis(const QFont &labels, const QFont &titles, const QString &title)
{
    QValueAxis *axis = new QValueAxis;
    axis->setLabelsFont(labels);
    axis->setTitleFont(titles);
    axis->setTitleText(title);
    return axis;
}

QChart *newChart(QLineSeries *series, QValueAxis *axisX, QValueAxis *axisY, const QFont &titleFont,
                 const QString &title, int minimumWidth)
{
    QChart *chart = new QChart;
    // Size constraints first: each one lays the chart out at once, which is cheap only while
    // it holds no axes and titles yet.
    chart->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
    chart->setMinimumWidth(minimumWidth);
    chart->addSeries(series);
    // One pixel, the theme's colour: the theme's wider pen strokes every segment on its own,
    // about five times slower to paint for a 10000-point waveform.
    QPen pen = series->pen();
    pen.setWidth(1);
    series->setPen(pen);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    chart->setTitleFont(titleFont);
    chart->setTitle(title);
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 0, 0, 0));
    return chart;
}

QChartView *newChartView(QChart *chart)
{
    QChartView *view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

void MainWindow::displayEmptyWav()
{
    if (!seriesWav)
        seriesWav = new QLineSeries;
    // No tick count or label format: the axes keep the chart module's defaults.
    if (!axisXWav)
        axisXWav = newAxis(fontAxisLabels, fontAxisTitles, "Time (ms)");
    if (!axisYWav)
        axisYWav = newAxis(fontAxisLabels, fontAxisTitles, "Amplitude");
    if (!chartWav)
        chartWav = newChart(seriesWav, axisXWav, axisYWav, fontChartTitles, "Time Waveform", 200);
    if (!chartViewWav) {
        chartViewWav = newChartView(chartWav);
        gridLayoutCharts->addWidget(chartViewWav, 0, 0, 1, 1);
    }
}

void MainWindow::displayEmptyFFT()
{
    if (!seriesFFT)
        seriesFFT = new QLineSeries;
    if (!axisXFFT) {
        axisXFFT = newAxis(fontAxisLabels, fontAxisTitles, "Frequency (Hz)");
        axisXFFT->setRange(0, data.maxFrequencyToPlot);
        axisXFFT->setLabelFormat("%.0f");
    }
    if (!axisYFFT) {
        axisYFFT = newAxis(fontAxisLabels, fontAxisTitles, "Amplitude");
        axisYFFT->setRange(0, 1);
    }
    if (!chartFFT)
        chartFFT = newChart(seriesFFT, axisXFFT, axisYFFT, fontChartTitles, "Amplitude Spectrum", 200);
    if (!chartViewFFT) {
        chartViewFFT = newChartView(chartFFT);
        gridLayoutCharts->addWidget(chartViewFFT, 1, 0, 1, 1);
    }
}

void MainWindow::displayWav()
{
    updateNPointsToPlot();
    // genWav sized wav and wavTime for these points, and takes no target under 2 samples.
    const int n = data.nPointsToPlot;
    Q_ASSERT(n <= wav.size() && n <= wavTime.size() && !wav.isEmpty());
    wavPoints.resize(n);
    QPointF *points = wavPoints.data();
    for (int i = 0; i < n; ++i)
        points[i] = QPointF(wavTime[i], wav[i]);

    // Every range change lays out the points the series holds: axes first on an empty series,
    // so the new points are laid out once.
    seriesWav->clear();
    axisXWav->setRange(0, data.nPointsToPlot / data.sampleRate * 1000);

    // The whole target, not only the drawn stretch.
    const auto extremes = std::minmax_element(wav.constBegin(), wav.constEnd());
    wavYRange.resize(2);
    wavYRange[0] = *extremes.first;
    wavYRange[1] = *extremes.second;
    axisYWav->setRange(wavYRange[0], wavYRange[1]);
    seriesWav->replace(wavPoints);
}

void MainWindow::displayFFT()
{
    // genWav sized the spectrum for at least these points: nFFT / 2 bins, 1 or more.
    const int n = data.nFFTPointsToPlot;
    Q_ASSERT(n <= fftFrequencies.size() && n <= fftAmplitudes.size() && !fftAmplitudes.isEmpty());
    fftPoints.resize(n);
    QPointF *points = fftPoints.data();
    for (int k = 0; k < n; ++k)
        points[k] = QPointF(fftFrequencies[k], fftAmplitudes[k]);

    // As in displayWav: the range first, on an empty series; a long target's points are laid
    // out once, and their outline (the bulk of the chart's memory) is not held twice.
    seriesFFT->clear();
    // Every bin up to half the rate, drawn or not.
    const auto extremes = std::minmax_element(fftAmplitudes.constBegin(), fftAmplitudes.constEnd());
    fftYRange.resize(2);
    fftYRange[0] = *extremes.first;
    fftYRange[1] = *extremes.second;
    axisYFFT->setRange(fftYRange[0], fftYRange[1]);
    seriesFFT->replace(fftPoints);
}
