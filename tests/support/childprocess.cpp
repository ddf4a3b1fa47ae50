/*
 * Starts a child process and holds the parent until the child's standard output says it is ready;
 * the two sides meet only in the text that one prints and the other searches for.
 */
#include "tests/support/childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <cstdio>

bool startChildUntilReady(QProcess &child, const QString &program, const QStringList &arguments, int timeoutMs,
                          QByteArray *said)
{
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(program, arguments);
    if (!child.waitForStarted(10000)) {
        *said = child.errorString().toLocal8Bit();
        return false;
    }
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    // Reads gather in out, so a word split between two reads is still found; the 500 ms slices let
    // the state and the deadline be checked while the child is silent.
    while (!out.contains("ready\n") && !out.contains("failed") && child.state() == QProcess::Running
           && !deadline.hasExpired()) {
        child.waitForReadyRead(500);
        out += child.readAllStandardOutput();
    }
    *said = out;
    if (!out.contains("ready\n"))
        *said += child.readAllStandardError();
    return out.contains("ready\n");
}

ChildProcess::~ChildProcess()
{
    kill();
    waitForFinished(5000);
}

bool ChildProcess::startSelfUntilReady(const QStringList &arguments, int timeoutMs, QByteArray *said)
{
    return startChildUntilReady(*this, QCoreApplication::applicationFilePath(), arguments, timeoutMs, said);
}

void sayReady()
{
    std::printf("ready\n");
    // Standard output into a pipe is block-buffered, so without the flush the parent would wait
    // on.
    std::fflush(stdout);
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
