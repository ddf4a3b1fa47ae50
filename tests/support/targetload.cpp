#include "tests/support/targetload.h"

#include "tests/support/mainwindowaccess.h"

#include <QFileInfo>

void setOneTargetSession(MainWindowAccess &a, const QString &path)
{
    const QFileInfo info(path);
    Record record;
    record.path = info.absolutePath();
    record.name = info.fileName();
    a.data().records = {record};
    a.nFiles() = 1;
    a.randomSequence() = {0};
    a.trialIndex() = 0;
    a.fileIndex() = 0;
    a.wavFileFullPath().clear();
    a.nSoundsPlayed() = 0;
}

bool loadTarget(MainWindowAccess &a, const QString &path, double sessionRate)
{
    setOneTargetSession(a, path);
    a.data().sampleRate = sessionRate;
    return a.genWav();
}

bool loadAndShowTarget(MainWindowAccess &a, const QString &path, const PreparationStep &step)
{
    setOneTargetSession(a, path);
    const auto run = [&step](const char *name, const std::function<void()> &call) {
        if (step)
            step(name, call);
        else
            call();
    };
    bool loaded = false;
    run("genWav", [&] { loaded = a.genWav(); });
    if (!loaded)
        return false;
    run("displayWav", [&] { a.displayWav(); });
    run("genFFT", [&] { a.genFFT(); });
    run("displayFFT", [&] { a.displayFFT(); });
    run("resetTrend", [&] { a.resetTrend(); });
    return true;
}
