#ifndef TONWICK_WINDOWPLACEMENT_H
#define TONWICK_WINDOWPLACEMENT_H

// Size and place of the program's windows: a fraction of the primary screen's available size.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// A window widthRatio by heightRatio (each clamped to 0..1) of available, truncated to whole
// pixels; centred in available by integer halves, or else at current but no nearer the corner
// than (5, 40).
QRect windowGeometry(const QSize &available, const QPoint &current, bool center, double widthRatio,
                     double heightRatio);
// Gives window that geometry on the primary screen's available size (the screen minus the
// desktop's panels).
void placeWindow(QWidget *window, bool center, double widthRatio, double heightRatio);

#endif
