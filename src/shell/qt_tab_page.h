#pragma once

// The page scaffold of the control window's tabs: a refresh row over a
// frameless scroll area of cards made of label/value rows, and the modal
// boxes a tab shows. COMMUNICATION and INFO are built on it; any tab may use
// the parts it needs.

#include <QString>

class ControlTab;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tab_scaffold {

// Outer layout (the tab's top-level vertical layout), frameless scroll area,
// the "🔄 Actualiser" row; gives the content layout the cards go into.
QVBoxLayout *build(ControlTab *tab, QPushButton **refresh_button);

// The gradient title bar that opens a card without title: the title takes the
// free width, the button sits at the right on a ground of rgb "r,g,b".
QFrame *title_bar(const QString &object_name, const QString &title, QPushButton *button,
                  const QString &button_rgb);

// Thin horizontal line between rows.
QFrame *hsep();

// One row: the label (200 px wide), a stretch, the value ("--" at first),
// right-aligned. Values are shown as plain text: they come from the controller.
QWidget *value_row(const QString &label, const QString &label_style, const QString &value_style, QLabel **value);

// Modal boxes with plain-text contents.
void warning_box(QWidget *parent, const QString &title, const QString &text);
bool ask_yes_no(QWidget *parent, const QString &title, const QString &text);

}  // namespace tab_scaffold
