// A private sound stack (tests/support/privateserver.h) ends with its client, however the client
// ends: by _Exit, by SIGKILL or by a crash, while a child of the client (as a recorder would be)
// lives on. The client is a child of this test and marks its environment before it starts the
// stack; afterwards no process but that child of it may hold the mark (the serving script and
// every process it starts inherit it), and the stack's folder is gone.
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/privateserver.h"
#include "tests/support/wait.h"

extern char **environ;

namespace {

// The mark of the client with this PID.
QByteArray markOf(qint64 client)
{
    return "TONWICK_RUN_MARK=privateserver-" + QByteArray::number(client);
}

// The processes but `except` whose environment holds `entry`, as "PID name".
QStringList holders(const QByteArray &entry, qint64 except)
{
    QStringList found;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid || pid == except)
            continue;
        QFile environment("/proc/" + name + "/environ");
        if (!environment.open(QIODevice::ReadOnly) || !environment.readAll().split('\0').contains(entry))
            continue;
        QFile comm("/proc/" + name + "/comm");
        comm.open(QIODevice::ReadOnly);
        found << name + " " + QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return found;
}

enum class End { Exit, Kill, Crash };

// In the forked client: marks its environment, starts the stack, starts `sleep 30` with every
// descriptor inherited, reports the sleep's PID and the stack's runtime folder on `report`, and
// ends as asked.
[[noreturn]] void client(End end, int report)
{
    putenv(strdup(markOf(getpid()).constData()));
    PrivateServer server; // never destroyed: the process does not get that far
    std::string why;
    if (!server.start(&why)) {
        dprintf(report, "error: %s\n", why.c_str());
        _Exit(1);
    }
    pid_t child = -1;
    const char *argv[] = {"sleep", "30", nullptr};
    posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char **>(argv), environ);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    dprintf(report, "%d %s\n", int(child), runtime ? runtime : "");
    switch (end) {
    case End::Exit:
        _Exit(0);
    case End::Kill:
        raise(SIGKILL);
        break;
    case End::Crash: {
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        break;
    }
    }
    _Exit(2);
}

} // namespace

Q_DECLARE_METATYPE(End)

class TestPrivateServer : public QObject
{
    Q_OBJECT
private slots:
    void stackEndsWithItsClient_data();
    void stackEndsWithItsClient();
};

void TestPrivateServer::stackEndsWithItsClient_data()
{
    QTest::addColumn<End>("end");
    QTest::newRow("_Exit") << End::Exit;
    QTest::newRow("SIGKILL") << End::Kill;
    QTest::newRow("SIGSEGV") << End::Crash;
}

void TestPrivateServer::stackEndsWithItsClient()
{
    QFETCH(End, end);
    int report[2];
    QVERIFY(pipe2(report, O_CLOEXEC) == 0);
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        close(report[0]);
        client(end, report[1]);
    }
    close(report[1]);
    QByteArray said;
    char chunk[512];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, int(n));
    close(report[0]);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    const QList<QByteArray> words = said.trimmed().split(' ');
    const qint64 sleeper = words.value(0).toLongLong();
    QVERIFY2(sleeper > 0 && words.size() == 2, said.constData());
    const auto endSleeper = qScopeGuard([sleeper] { ::kill(pid_t(sleeper), SIGKILL); });
    // The run's folder (scripts/with-test-env), which holds the runtime folder.
    const QString folder = QFileInfo(QString::fromLocal8Bit(words[1])).path();
    QVERIFY2(QFileInfo(folder).fileName().startsWith("tonwick-env."), qPrintable(folder));

    // The script ends once its clean-up has ended everything and removed the folder; the bound
    // is only there so that a script that hangs fails here rather than at ctest's timeout.
    QStringList left;
    const bool gone = waitUntil([&] { return (left = holders(markOf(pid), sleeper)).isEmpty(); }, 60000);
    QVERIFY2(gone, qPrintable("left running: " + left.join(", ")));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder + " is left behind"));
}


QTEST_GUILESS_MAIN(TestPrivateServer)
#include "tst_privateserver.moc"
