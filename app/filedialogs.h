#ifndef TONWICK_FILEDIALOGS_H
#define TONWICK_FILEDIALOGS_H

// The program's file dialogs: the same on every desktop, and nothing they were shown kept after them.
#include <QFileDialog>
#include <QString>

// The options of every file dialog the program opens: Qt's own dialog, never the desktop's (GTK's
// on GNOME), so that its questions, their defaults and its filters are the same everywhere, and
// no desktop adds the files chosen to its recent files.
constexpr QFileDialog::Options fileDialogOptions = QFileDialog::DontUseNativeDialog;

// Stops Qt's own file dialog from writing what it was shown (its history, the last folder
// visited) into the user's settings when it closes. The program keeps no settings of its own.
// Call before a file dialog is made.
void keepNoDialogHistory();

// The first link on the way from folder down to path (path's own name not counted) that leads out
// of folder, or to nothing: its path as given; empty when there is none, or when path is not
// inside folder.
QString linkOutOf(const QString &folder, const QString &path);

#endif
