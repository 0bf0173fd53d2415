#pragma once

// Message boxes of the schedule and calendar tabs.

#include <QMessageBox>
#include <QString>

class QWidget;

// A modal box; plain text unless rich is set. Gives the button chosen.
QMessageBox::StandardButton timeprog_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         bool rich = false);

// Yes / No, No by default; true on Yes.
bool timeprog_confirm(QWidget *parent, const QString &title, const QString &text, bool rich = false);

// A badge with a label in its mode's colours (legends, dialogs, panel rows).
class QLabel;
QLabel *make_mode_badge(const QString &label, const char *background, const char *text, QWidget *parent = nullptr);
