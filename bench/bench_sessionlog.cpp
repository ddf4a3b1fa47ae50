// The session log's cost on the user-interface thread: a request's row written and synced (median,
// 99th percentile, worst), and the lateness of the delay timer before a sound with and without that
// row written inside the delay, the two interleaved. Run in a folder under the home folder, where an
// output folder is, not in /tmp, which may be a RAM disk whose sync costs nothing.
//
//     bench_sessionlog [folder] [requests]
#include "app/sessionrecord.h"
#include "bench/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/statfs.h>
#include <vector>

namespace {

struct Spread
{
    double median, p99, worst; // ms
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back()};
}

// One delay as the program waits it before a sound: the timer started first, the row written
// after (its time, ms, in *rowMs); how late the timer fired, ms.
double lateness(SessionRecord *log, int delayMs, int frequency, double *rowMs = nullptr)
{
    QEventLoop loop;
    QTimer delay;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 firedNs = 0;
    QObject::connect(&delay, &QTimer::timeout, &loop, [&] {
        firedNs = clock.nsecsElapsed();
        loop.quit();
    });
    clock.start();
    delay.start(delayMs);
    if (log) {
        const qint64 before = clock.nsecsElapsed();
        log->requested(4, frequency, delayMs);
        if (rowMs)
            *rowMs = double(clock.nsecsElapsed() - before) / 1e6;
    }
    loop.exec();
    return double(firedNs) / 1e6 - delayMs;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::homePath();
    const int requests = argc > 2 ? std::max(10, atoi(argv[2])) : 400;
    QTemporaryDir folder(base + "/tonwick-bench-log-XXXXXX");
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 1;
    }
    struct statfs fs = {};
    statfs(QFile::encodeName(folder.path()).constData(), &fs);

    SessionRecord log;
    if (!log.begin(folder.path(), "BENCH_practice001.txt", {"BENCH", "practice", 1}, {})) {
        std::fprintf(stderr, "cannot make the log: %s\n", qPrintable(log.failure()));
        return 1;
    }
    std::vector<double> rowMs;
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer t;
        t.start();
        log.requested(4, 100 + i % 900, 0);
        rowMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // The shortest delay a session has is a few tens of ms (a short target, no silent interval).
    const int delayMs = 20;
    std::vector<double> without, with, rowInDelayMs;
    for (int i = 0; i < requests; ++i) {
        without.push_back(lateness(nullptr, delayMs, 0));
        double row = 0;
        with.push_back(lateness(&log, delayMs, 100 + i % 900, &row));
        rowInDelayMs.push_back(row);
    }
    if (!log.failure().isEmpty()) {
        std::fprintf(stderr, "the log failed: %s\n", qPrintable(log.failure()));
        return 1;
    }

    const Spread row = spread(rowMs), inDelay = spread(rowInDelayMs), a = spread(without), b = spread(with);
    std::printf("folder %s (file system type 0x%lx), %d requests\n", qPrintable(folder.path()), long(fs.f_type),
                requests);
    std::printf("| figure | median ms | p99 ms | worst ms |\n|---|---|---|---|\n");
    std::printf("| request row, write + fsync | %.3f | %.3f | %.3f |\n", row.median, row.p99, row.worst);
    std::printf("| request row inside the %d ms delay, write + fsync | %.3f | %.3f | %.3f |\n", delayMs,
                inDelay.median, inDelay.p99, inDelay.worst);
    std::printf("| %d ms delay timer's lateness, no log | %.3f | %.3f | %.3f |\n", delayMs, a.median, a.p99, a.worst);
    std::printf("| %d ms delay timer's lateness, row written in the delay | %.3f | %.3f | %.3f |\n", delayMs, b.median,
                b.p99, b.worst);

    // scripts/bench's table: the row inside the delay against the shortest delay before a sound,
    // which it must stay well within, and the timer's lateness with the row against without.
    const auto ms = [](double v) { return bench::formatMs(v / 1e3, 2); };
    bench::emitRow({"Session log", "request row in the 20 ms delay, write + fsync: median (p99)",
                    ms(inDelay.median) + " (" + ms(inDelay.p99) + ")", "20 ms delay",
                    bench::formatRatio(inDelay.p99 / delayMs), "p99 under 1/4 of the delay",
                    inDelay.p99 < delayMs / 4.0 ? "yes" : "no"});
    bench::emitRow({"Session log", "20 ms delay timer's lateness with the row: median (p99)",
                    ms(b.median) + " (" + ms(b.p99) + ")", ms(a.median) + " (" + ms(a.p99) + ") without",
                    bench::formatRatio(a.p99 > 0 ? b.p99 / a.p99 : 0.0), "p99 within 1 ms of without",
                    b.p99 - a.p99 <= 1.0 ? "yes" : "no"});
    return 0;
}
