#ifndef TONWICK_APP_PLAINBOX_H
#define TONWICK_APP_PLAINBOX_H

// A message box whose text is shown as it stands: names from outside (files, devices) must not be
// read as markup. Returns the button pressed.
#include <QMessageBox>

inline QMessageBox::StandardButton askPlain(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                            const QString &text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    return box.standardButton(box.clickedButton());
}

#endif
