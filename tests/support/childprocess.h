#ifndef TONWICK_TEST_CHILDPROCESS_H
#define TONWICK_TEST_CHILDPROCESS_H

// The test program run again as a child (a session to be signalled or killed), and what it
// leaves in a folder.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts program with arguments and waits until the child prints "ready" on a line of its own;
// false when it printed "failed" or ended or timeoutMs passed, with what it printed in *said.
bool startChildUntilReady(QProcess &child, const QString &program, const QStringList &arguments, int timeoutMs,
                          QByteArray *said);

// A child that is killed, and waited for, when it goes out of scope: a failed check leaves none
// running.
class ChildProcess : public QProcess
{
public:
    ~ChildProcess() override;
    // This test program run again with arguments, as startChildUntilReady runs a program.
    bool startSelfUntilReady(const QStringList &arguments, int timeoutMs, QByteArray *said);
};

// "ready" on standard output, flushed: what the parent waits for.
void sayReady();

// Every entry of folder (hidden ones too), sorted by name.
QStringList folderEntries(const QString &folder);

#endif
