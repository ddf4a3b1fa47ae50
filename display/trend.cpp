// Main window, response trend chart: one point per matched frequency of the session.
#include "app/mainwindow.h"

#include <QDebug>
#include <QGridLayout>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

void MainWindow::displayEmptyTrend()
{
    if (!seriesTrend) {
        seriesTrend = new QLineSeries;
        seriesTrend->setName("trend");
        seriesTrend->setPointsVisible(true);
    }
    if (!axisXTrend) {
        axisXTrend = new QValueAxis;
        axisXTrend->setLabelsVisible(true);
        axisXTrend->setLabelFormat("%g");
        axisXTrend->setTickCount(2);
        axisXTrend->setLabelsFont(fontAxisLabels);
        axisXTrend->setTitleFont(fontAxisTitles);
        axisXTrend->setTitleText("Number of trials");
    }
    if (!axisYTrend) {
        axisYTrend = new QValueAxis;
        axisYTrend->setLabelsVisible(true);
        axisYTrend->setRange(0, 4);
        axisYTrend->setLabelFormat("%g");
        axisYTrend->setLabelsFont(fontAxisLabels);
        axisYTrend->setTitleFont(fontAxisTitles);
        axisYTrend->setTitleText("Frequency matched (Hz)");
    }
    if (!chartTrend) {
        chartTrend = new QChart;
        // Size constraints first: each one lays the chart out at once, cheap only while it is empty.
        chartTrend->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
        chartTrend->setMinimumWidth(400);
        chartTrend->addSeries(seriesTrend);
        chartTrend->addAxis(axisXTrend, Qt::AlignBottom);
        seriesTrend->attachAxis(axisXTrend);
        chartTrend->addAxis(axisYTrend, Qt::AlignLeft);
        seriesTrend->attachAxis(axisYTrend);
        chartTrend->setTitleFont(fontChartTitles);
        chartTrend->setTitle("Response Trend");
        chartTrend->legend()->hide();
        chartTrend->setMargins(QMargins(0, 0, 0, 0));
    }
    if (!chartViewTrend) {
        chartViewTrend = new QChartView(chartTrend);
        chartViewTrend->setRenderHint(QPainter::Antialiasing);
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

    axisXTrend->setRange(0, played);
    axisXTrend->setLabelFormat("%g");
    axisXTrend->setTickCount(played + 1); // one tick per whole trial

    // A single point leaves the frequency axis where it was.
    if (trendY.size() < 2)
        return;
    const auto extremes = std::minmax_element(trendY.constBegin(), trendY.constEnd());
    trendYRange = {*extremes.first, *extremes.second};
    axisYTrend->setRange(trendYRange[0], trendYRange[1]);
}
