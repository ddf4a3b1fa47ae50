#ifndef TONWICK_ELIDEDLABEL_H
#define TONWICK_ELIDEDLABEL_H

#include <QLabel>

// A one-line plain-text label that never widens its window: a text too long for its width is
// shown with its middle elided, and whole in its tooltip.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text, and the same as the tooltip, where it can be read whole.
    void setLine(const QString &line);

    // The text as painted at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif
