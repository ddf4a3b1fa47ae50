#ifndef TONWICK_TEST_OWNHOME_H
#define TONWICK_TEST_OWNHOME_H

// HOME pointed at a folder of the test's own, so that the program's output folder, the desktop,
// is the test's and not the user's. Header-only.
#include <QDir>
#include <QFile>
#include <QString>

#include "app/data.h"

// Sets HOME to home (which must exist; children started later inherit it) and makes its desktop.
// The desktop's path in *desktop, as the program finds it; false with the reason in *failure when
// it is not home/Desktop (XDG_CONFIG_HOME names another one) or cannot be made.
inline bool useOwnHome(const QString &home, QString *desktop, QString *failure)
{
    qputenv("HOME", QFile::encodeName(home));
    *desktop = desktopFolder();
    if (*desktop != home + "/Desktop") {
        *failure = "the desktop folder is " + *desktop + ": XDG_CONFIG_HOME names another one";
        return false;
    }
    if (!QDir().mkpath(*desktop)) {
        *failure = "the desktop folder " + *desktop + " could not be made";
        return false;
    }
    return true;
}

#endif
