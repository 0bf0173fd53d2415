#pragma once

// Pieces the schedule and calendar pages share: the tool row's buttons, the
// banner of an incomplete read and the legend of the modes.

#include "timeprog/timeprog_boxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QString>
#include <QWidget>

class QPushButton;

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
