#ifndef TONWICK_TEST_WAIT_H
#define TONWICK_TEST_WAIT_H

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until condition() holds or timeoutMs has passed; whether it held. For
// helpers that report what went wrong, where QTRY_VERIFY_WITH_TIMEOUT cannot be used. Unlike
// QTest::qWait it never sleeps while events are due, as the program's own loop does not: a sound
// playing meanwhile is fed on time. The condition is checked every 5 ms.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

#endif
