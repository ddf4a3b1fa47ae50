#ifndef TONWICK_TEST_WARNINGCATCHER_H
#define TONWICK_TEST_WARNINGCATCHER_H

#include <QStringList>
#include <QtGlobal>

// Collects the messages logged while it lives, passing every message on to the handler that was
// installed before it (QtTest's own, so ignoreMessage and the test log still see them). One at a time.
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();
    WarningCatcher(const WarningCatcher &) = delete;
    WarningCatcher &operator=(const WarningCatcher &) = delete;

    QStringList warnings; // the warnings, in order
    QStringList messages; // every message of any type, in order

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    QtMessageHandler previous;
};

#endif
