#include "support/targetload.h"

#include "support/mainwindowaccess.h"

#include <QFileInfo>

bool loadTarget(MainWindowAccess &a, const QString &path, double sessionRate)
{
    const QFileInfo info(path);
    Record record;
    record.path = info.absolutePath();
    record.name = info.fileName();
    a.data().sampleRate = sessionRate;
    a.data().records = {record};
    a.randomSequence() = {0};
    a.trialIndex() = 0;
    a.nSoundsPlayed() = 0;
    return a.genWav();
}
