#pragma once

// What the window tests look for in the message boxes a control window opens.

#include "control/qt_control.h"

#include <QMessageBox>
#include <QPushButton>

inline bool any_box_visible(ControlWindow *w)
{
    for (QMessageBox *b : w->findChildren<QMessageBox *>())
        if (b->isVisible())
            return true;
    return false;
}

inline bool no_box_shown(ControlWindow *w)
{
    return !any_box_visible(w);
}

inline QPushButton *logout_button(ControlWindow *w)
{
    return w->findChild<QPushButton *>(QStringLiteral("btn_logout"));
}

inline const QString UNSAVED_TEXT = QStringLiteral("Des modifications n'ont pas été enregistrées.\n");
