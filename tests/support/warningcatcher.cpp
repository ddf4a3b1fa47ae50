/*
 * Hooks Qt's global message handler: the constructor installs handle() and publishes the object
 * through active, since a plain function pointer carries no object; the destructor puts the former
 * handler back.
 */
#include "tests/support/warningcatcher.h"

namespace {
WarningCatcher *active = nullptr;
} // namespace

WarningCatcher::WarningCatcher()
{
    if (active)
        qFatal("WarningCatcher: only one may catch at a time");
    previous = qInstallMessageHandler(&WarningCatcher::handle);
    active = this;
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(previous);
    active = nullptr;
}

void WarningCatcher::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!active)
        return;
    if (type == QtWarningMsg)
        active->warnings << text;
    active->messages << text;
    if (active->previous)
        active->previous(type, context, text);
}
