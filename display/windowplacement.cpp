// Size and place of the program's windows.
#include "display/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

// Keeps the size and position arithmetic free of any screen or window, while placeWindow reads the
// live screen size and window position, passes them through it and applies the result.
QRect windowGeometry(const QSize &available, const QPoint &current, bool center, double widthRatio,
                     double heightRatio)
{
    widthRatio = std::clamp(widthRatio, 0.0, 1.0);
    heightRatio = std::clamp(heightRatio, 0.0, 1.0);
    const int aw = available.width();
    const int ah = available.height();
    // Truncated, not rounded: 1440 * 0.7 is 1007.999... and gives 1007.
    const int w = int(aw * widthRatio);
    const int h = int(ah * heightRatio);
    // An odd leftover pixel goes right or below: 1440 - 1007 = 433 gives x = 216.
    if (center)
        return QRect((aw - w) / 2, (ah - h) / 2, w, h);
    // Each coordinate has its own minimum: (0, 300) becomes (5, 300).
    return QRect(std::max(current.x(), 5), std::max(current.y(), 40), w, h);
}

void placeWindow(QWidget *window, bool center, double widthRatio, double heightRatio)
{
    const QSize available = QGuiApplication::primaryScreen()->availableSize();
    window->setGeometry(windowGeometry(available, window->pos(), center, widthRatio, heightRatio));
}
