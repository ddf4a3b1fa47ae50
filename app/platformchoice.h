#ifndef TONWICK_PLATFORMCHOICE_H
#define TONWICK_PLATFORMCHOICE_H

// Before the application object exists: the windows go through X11 (Xwayland on a Wayland
// desktop), where the program can place its windows and give the listener's window the
// keyboard; Wayland itself only when no X server can be reached. A platform the user has chosen
// in QT_QPA_PLATFORM is left as it is.
void chooseWindowPlatform();

#endif
