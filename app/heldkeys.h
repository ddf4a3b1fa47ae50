#ifndef TONWICK_HELDKEYS_H
#define TONWICK_HELDKEYS_H

// A held key answers nothing: the repeats of a Return, Enter or Space held down never reach a
// window, neither the box the first press opened nor the window under a box it closed. Only the
// window system's own key events count; one filter for the application does it for every window.
#include <QObject>
#include <QtGlobal>

class HeldKeys : public QObject
{
public:
    explicit HeldKeys(QObject *parent = nullptr);

    // Installs a HeldKeys on the application, owned by owner.
    static void installFor(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Per key (Return, Enter, Space): the window system's time (ms) of its last release.
    ulong lastRelease[3] = {0, 0, 0};
};

#endif
