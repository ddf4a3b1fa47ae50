#ifndef TONWICK_TEST_PACTL_H
#define TONWICK_TEST_PACTL_H

// pactl against the sound server this process talks to (PULSE_SERVER), for what a user or the
// desktop does to the server: switching the default sink, looking at a sink's state. Header-only.
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs pactl with these arguments (at most 10 s); whether it succeeded. *said gets its output.
inline bool runPactl(const QStringList &arguments, QString *said = nullptr)
{
    QProcess pactl;
    pactl.setProcessChannelMode(QProcess::MergedChannels);
    pactl.start("pactl", arguments);
    const bool ended = pactl.waitForStarted(3000) && pactl.waitForFinished(10000);
    if (said)
        *said = ended ? QString::fromLocal8Bit(pactl.readAll()).trimmed() : "pactl did not run: " + pactl.errorString();
    return ended && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

// The sink's state as `pactl list sinks short` gives it ("RUNNING", "IDLE", "SUSPENDED"), or
// empty when there is no such sink.
inline QString sinkState(const QString &sink)
{
    QString list;
    if (!runPactl({"list", "sinks", "short"}, &list))
        return QString();
    for (const QString &line : list.split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() >= 2 && fields[1] == sink)
            return fields.last().trimmed();
    }
    return QString();
}

#endif
