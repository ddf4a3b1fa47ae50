// Main window, response trend chart: one point per matched frequency of the session.
#include "app/mainwindow.h"
#include "display/chartbuild.h"

#include <QDebug>
#include <QGridLayout>
#include <QPen>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {

// Line width of the trend (pixels). Its point markers are drawn 1.5 times as wide, so the
// waveform's one-pixel line would leave them about three pixels across.
const int trendLineWidth = 3;

} // namespace

void MainWindow::displayEmptyTrend()
{
    if (!seriesTrend) {
        seriesTrend = new QLineSeries;
        seriesTrend->setName("trend");
        seriesTrend->setPointsVisible(true);
    }
    if (!axisXTrend) {
        axisXTrend = newAxis(fontAxisLabels, fontAxisTitles, "Number of trials");
        axisXTrend->setLabelsVisible(true);
        axisXTrend->setLabelFormat("%g");
        axisXTrend->setTickCount(2);
    }
    if (!axisYTrend) {
        axisYTrend = newAxis(fontAxisLabels, fontAxisTitles, "Frequency matched (Hz)");
        axisYTrend->setLabelsVisible(true);
        axisYTrend->setRange(0, 4);
        axisYTrend->setLabelFormat("%g");
    }
    if (!chartTrend) {
        chartTrend = newChart(seriesTrend, axisXTrend, axisYTrend, fontChartTitles, "Response Trend", 400);
        QPen pen = seriesTrend->pen();
        pen.setWidth(trendLineWidth);
        seriesTrend->setPen(pen);
    }
    if (!chartViewTrend) {
        chartViewTrend = newChartView(chartTrend);
        gridLayoutCharts->addWidget(chartViewTrend, 2, 0, 1, 2);
    }
}

void MainWindow::resetTrend()
{
    trendX.clear();
    trendY.clear();
    data.nSinusoidsPlayed = 0;
    seriesTrend->clear();
    trendYRange = {0.0, 4.0};
    axisYTrend->setRange(0, 4);
    // The trial axis keeps the last session's range until the first response.
}

void MainWindow::updateTrend()
{
    if (data.records.isEmpty()) {
        qWarning() << "No session file to take the matched frequency from; the trend is left as it was";
        return;
    }
    const int played = data.nSinusoidsPlayed;
    trendX.append(double(played));
    trendY.append(data.records[0].frequencyMatched);
    seriesTrend->append(trendX.last(), trendY.last());

    // An axis whose two ends are equal draws no point at all, not even the one on it: the first
    // trial gets an axis to 1, and a single frequency (one response, or all equal) 1 Hz either side.
    const int lastTrial = std::max(played, 1);
    axisXTrend->setRange(0, lastTrial);
    axisXTrend->setLabelFormat("%g");
    axisXTrend->setTickCount(lastTrial + 1); // one tick per whole trial

    const auto extremes = std::minmax_element(trendY.constBegin(), trendY.constEnd());
    const double lowest = *extremes.first, highest = *extremes.second;
    if (trendY.size() >= 2)
        trendYRange = {lowest, highest};
    if (lowest < highest)
        axisYTrend->setRange(lowest, highest);
    else
        axisYTrend->setRange(lowest - 1.0, highest + 1.0);
}
