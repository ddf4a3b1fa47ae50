#ifndef TONWICK_STATUSBAR_H
#define TONWICK_STATUSBAR_H

#include <QStatusBar>

// The main window's status bar: a passing note too long for the bar is shown with its middle
// elided, and whole in the bar's tooltip, as the line under it is.
class ElidingStatusBar : public QStatusBar
{
public:
    explicit ElidingStatusBar(QWidget *parent = nullptr);

    // The current note as painted at the present width; empty when none is shown.
    QString shownMessage() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect messageArea() const; // where the toolkit's own status bar writes its note
};

#endif
