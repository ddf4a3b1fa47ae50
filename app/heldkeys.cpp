// A held key answers nothing: key repeats of the keys that press buttons are dropped.
#include "app/heldkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// Index of a key that presses buttons and answers boxes, or -1.
int answeringKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
        return 0;
    case Qt::Key_Enter:
        return 1;
    case Qt::Key_Space:
        return 2;
    default:
        return -1;
    }
}

} // namespace

HeldKeys::HeldKeys(QObject *parent) : QObject(parent) {}

void HeldKeys::installFor(QObject *owner)
{
    QCoreApplication::instance()->installEventFilter(new HeldKeys(owner));
}

bool HeldKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // Once per key event: where the window system delivers it, before any widget sees it.
    if (!event->spontaneous() || !watched->isWindowType())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const int which = answeringKey(key->key());
    if (which < 0)
        return false;
    if (key->isAutoRepeat())
        return true;
    // A repeat comes as a release and a press of the same time. The toolkit marks the pair only
    // when both reach the same window: a press whose box has just closed, or opened, is caught
    // here by its time.
    if (event->type() == QEvent::KeyRelease) {
        lastRelease[which] = key->timestamp();
        return false;
    }
    return key->timestamp() != 0 && key->timestamp() == lastRelease[which];
}
