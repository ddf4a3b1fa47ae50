#ifndef TONWICK_STATUSBAR_H
#define TONWICK_STATUSBAR_H

#include <QStatusBar>

class ElidedLabel;

// The main window's status bar: a passing note too long for the bar is shown with its middle
// elided, and whole in the bar's tooltip, as the line under it is. A lasting note (no sound
// output device) stays at the bar's right end beside both, elided and whole in its own tooltip.
class ElidingStatusBar : public QStatusBar
{
public:
    explicit ElidingStatusBar(QWidget *parent = nullptr);

    // The current note as painted at the present width; empty when none is shown.
    QString shownMessage() const;

    // Shows note as the lasting one, in place of any before it; empty takes it away.
    void setLastingNote(const QString &note);
    // The lasting note, whole; empty when none is shown.
    QString lastingNote() const;
    // The label that shows the lasting note.
    const ElidedLabel *lastingNoteLabel() const { return lasting; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect messageArea() const; // where the toolkit's own status bar writes its note

    ElidedLabel *lasting;
};

#endif
