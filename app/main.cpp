// Program entry: one application, one main window.
#include <QApplication>

#include "app/desktopidentity.h"
#include "app/interruptsave.h"
#include "app/mainwindow.h"
#include "app/platformchoice.h"
#include "sound/processend.h"

int main(int argc, char *argv[])
{
    int code = 0;
    chooseWindowPlatform();
    {
        QApplication app(argc, argv);
        setUpDesktopIdentity();
        MainWindow window;
        InterruptSave interruptSave(window); // SIGTERM, SIGINT, SIGHUP: a session's responses saved first
        window.show();
        code = app.exec();
    } // the window goes before the application object, both before the process ends
    endProcess(code);
}
