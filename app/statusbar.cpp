// The main window's status bar: passing notes elided in the middle, whole in the tooltip.
#include "app/statusbar.h"
#include "display/elidedlabel.h"

#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

ElidingStatusBar::ElidingStatusBar(QWidget *parent) : QStatusBar(parent), lasting(new ElidedLabel)
{
    // A permanent widget: the passing notes leave it shown. Half the bar when both lines are long.
    addPermanentWidget(lasting, 1);
    lasting->hide();
    // While a note is shown the line under it is hidden, so the bar's own tooltip is the one seen.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &message) { setToolTip(message); });
}

QRect ElidingStatusBar::messageArea() const
{
    // The margins QStatusBar itself leaves, clear of the lasting note.
    int right = width() - 12;
    const QSizeGrip *grip = findChild<QSizeGrip *>();
    if (grip && grip->isVisible())
        right = grip->x();
    if (lasting->isVisible())
        right = std::min(right, lasting->x() - 2);
    return QRect(6, 0, std::max(0, right - 6), height());
}

void ElidingStatusBar::setLastingNote(const QString &note)
{
    lasting->setLine(note);
    lasting->setVisible(!note.isEmpty());
}

QString ElidingStatusBar::lastingNote() const { return lasting->isHidden() ? QString() : lasting->text(); }

QString ElidingStatusBar::shownMessage() const
{
    return fontMetrics().elidedText(currentMessage(), Qt::ElideMiddle, messageArea().width());
}

void ElidingStatusBar::paintEvent(QPaintEvent *event)
{
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    // With a note shown, the toolkit paints the panel and the note only: the other widgets are hidden.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(messageArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownMessage());
}
