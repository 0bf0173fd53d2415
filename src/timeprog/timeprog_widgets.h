#pragma once

// Pieces the schedule and calendar pages share: the tool row's buttons, the
// banner of an incomplete read, the legend of the modes, the side panel with
// its rows and counter; and the pieces of their edit dialogs.

#include "timeprog/timeprog_boxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QWidget>

class QDialog;
class QFrame;
class QMargins;
class QPushButton;
class QVBoxLayout;

// A tool-row button carrying the UI kit's style properties: its role (when
// given) and a flag set to "true" (when given).
QPushButton *timeprog_tool_button(const QString &text, const char *role, const char *flag, QWidget *parent);

// The banner of a read that left something out; hidden until the page shows it.
QLabel *timeprog_read_banner(QWidget *parent);

// One badge per entry of a mode table (label, background, text), left-aligned.
template <class Modes>
QWidget *timeprog_legend(const Modes &modes, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (const auto &m : modes)
        h->addWidget(make_mode_badge(QString::fromUtf8(m.label), m.background, m.text, row));
    h->addStretch(1);
    return row;
}

// The side panel: a white card with its title, "(max N)", a separator, a
// scrolled column of rows (ending with a stretch) and the counter below.
struct TimeprogPanel
{
    QFrame *frame = nullptr;
    QVBoxLayout *rows = nullptr;
    QLabel *counter = nullptr;
};
TimeprogPanel timeprog_side_panel(const QString &object_name, const QString &title, int max, QWidget *parent);

// Puts the rows in the panel's column in place of the former ones.
void timeprog_replace_rows(QVBoxLayout *rows, const QList<QWidget *> &widgets);

// "{n} / {max} {noun}", green below max and red from it on.
void timeprog_set_counter(QLabel *counter, qsizetype n, int max, const QString &noun);

// One row of the panel: a pale card, the bar in its mode's colour at the left,
// then what the page adds, then the ✏️ and 🗑️ buttons.
struct TimeprogRow
{
    QFrame *frame = nullptr;
    QHBoxLayout *layout = nullptr;
};
TimeprogRow timeprog_row(const QString &object_name, int bar_width, const char *bar_colour, const QMargins &margins);
struct TimeprogRowButtons
{
    QPushButton *edit = nullptr;
    QPushButton *remove = nullptr;
};
TimeprogRowButtons timeprog_row_buttons(const TimeprogRow &row);

// A dialog's window title and modality, and its vertical layout with the
// margins of the time-program dialogs.
QVBoxLayout *timeprog_dialog_layout(QDialog *dialog, const QString &title, int spacing);
// A dialog's title band: white bold text on blue.
QLabel *timeprog_dialog_band(const QString &text, QWidget *parent);
// A field's caption ("Heure :", "Mode de l'exception :" …).
QLabel *timeprog_caption(const QString &text, QWidget *parent);
// The red line of a check that failed; hidden until it has a text.
QLabel *timeprog_error_line(QWidget *parent);
// "❌ Annuler", which rejects the dialog, and its default button, right-aligned
// at the end of the layout; gives the default button.
QPushButton *timeprog_dialog_buttons(QDialog *dialog, QVBoxLayout *layout, const QString &ok_text);
// The end of an edit dialog: the error line, a stretch, then the buttons with
// "✅ Valider" as the default one.
struct TimeprogDialogFoot
{
    QLabel *error = nullptr;
    QPushButton *ok = nullptr;
};
TimeprogDialogFoot timeprog_validate_foot(QDialog *dialog, QVBoxLayout *layout);
