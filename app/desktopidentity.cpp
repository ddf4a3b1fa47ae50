// The program's desktop identity: application name and version, desktop file name and window icon.
#include "app/desktopidentity.h"
#include "app/version.h"

#include <QGuiApplication>
#include <QIcon>

// Outside any namespace, as Q_INIT_RESOURCE requires; a static library's resources are not
// registered until this runs.
static void registerBuiltInIcon()
{
    Q_INIT_RESOURCE(desktopicon);
}

QString desktopAppId()
{
    return QStringLiteral(TONWICK_APP_ID);
}

void setUpDesktopIdentity()
{
    registerBuiltInIcon();
    // The window class on X11 comes from the application name; pinned so that a copy of the
    // program under another file name still matches StartupWMClass.
    QCoreApplication::setApplicationName(QStringLiteral(TONWICK_WINDOW_CLASS));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(TONWICK_VERSION));
    QGuiApplication::setDesktopFileName(desktopAppId());
    // The theme's icon where one is installed (a desktop may theme it); the built-in one when
    // the program runs from its build folder or the theme lacks it.
    const QIcon builtIn(QStringLiteral(":/tonwick/") + desktopAppId() + QStringLiteral(".svg"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(desktopAppId(), builtIn));
}
