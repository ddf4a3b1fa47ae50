#ifndef TONWICK_ELIDEDLABEL_H
#define TONWICK_ELIDEDLABEL_H

#include <QLabel>

// A one-line plain-text label that never widens its window: a text too long for its width is
// shown with its middle elided, and whole in the tooltip that whoever sets the text sets with it.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as painted at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif
