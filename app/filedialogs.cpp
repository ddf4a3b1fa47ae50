// The program's file dialogs: Qt's own, their history kept nowhere, and the links on a chosen path.
#include "app/filedialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

void keepNoDialogHistory()
{
    // Qt's dialog saves its state through QSettings in the user's scope whenever one is destroyed,
    // with no option to stop it. A path under a device, not a folder, can hold no file, even for
    // root: the dialog's writes fail there without a word, and it reads back nothing.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

QString linkOutOf(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString prefix = base.endsWith('/') ? base : base + '/';
    if (!full.startsWith(prefix))
        return QString();
    const QString inside = QFileInfo(base).canonicalFilePath();
    const QStringList steps = full.mid(prefix.size()).split('/');
    QString at = base;
    for (int i = 0; i + 1 < steps.size(); ++i) {
        at += (at.endsWith('/') ? "" : "/") + steps[i];
        const QFileInfo step(at);
        if (!step.isSymLink())
            continue;
        const QString to = step.canonicalFilePath(); // empty for a link to nothing
        if (to.isEmpty() || inside.isEmpty() || (to != inside && !to.startsWith(inside + '/')))
            return at;
    }
    return QString();
}
