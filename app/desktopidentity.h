#ifndef TONWICK_DESKTOPIDENTITY_H
#define TONWICK_DESKTOPIDENTITY_H

// What ties the program's windows to its installed desktop entry: one id names the entry, the
// icon and the metainfo.
#include <QString>

// The application id: the desktop entry's file name without ".desktop", and the icon's name.
QString desktopAppId();

// Call once the application object exists, before any window is shown: sets the application
// name (the window class, the entry's StartupWMClass) and version, the desktop file name, and the window
// icon of every window: the icon theme's icon of that id, or else the copy built into the program.
void setUpDesktopIdentity();

#endif
