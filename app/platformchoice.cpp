#include "app/platformchoice.h"

#include <QByteArray>
#include <QtGlobal>

void chooseWindowPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb;wayland")); // the toolkit tries them in this order
}
