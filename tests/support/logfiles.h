#ifndef TONWICK_TEST_LOGFILES_H
#define TONWICK_TEST_LOGFILES_H

// The files a session's log is, by name. Header-only.
#include <QString>
#include <QStringList>

#include "app/resultswriter.h"

// The log that pairs with the results file resultsName, and its sidecar, sorted by name as a
// folder's listing is: {"X-log.json", "X-log.tsv"} for "X.txt".
inline QStringList sessionLogFiles(const QString &resultsName)
{
    const QString log = sessionLogName(resultsName, 1);
    return {log.chopped(4) + ".json", log};
}

// list sorted, as a folder's listing is.
inline QStringList sortedNames(QStringList list)
{
    list.sort();
    return list;
}

#endif
