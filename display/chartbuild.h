#ifndef TONWICK_CHARTBUILD_H
#define TONWICK_CHARTBUILD_H

// The pieces every chart of the main window is built from, alike in all three.
#include <QFont>
#include <QString>

namespace QtCharts {
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

// Value axis with the shared fonts and a title.
QtCharts::QValueAxis *newAxis(const QFont &labels, const QFont &titles, const QString &title);
// Chart showing series against a bottom and a left axis, edge to edge, without a legend; the
// series drawn with a one-pixel line.
QtCharts::QChart *newChart(QtCharts::QLineSeries *series, QtCharts::QValueAxis *axisX,
                           QtCharts::QValueAxis *axisY, const QFont &titleFont, const QString &title,
                           int minimumWidth);
// View of chart, antialiased.
QtCharts::QChartView *newChartView(QtCharts::QChart *chart);

#endif
