/*
 * Builds the shared skeleton of a tab page and the pieces that go into it, plus two blocking
 * message boxes. A tab first gets its scrolling page from build(), then adds bars, separators and
 * value rows to the column it returns. Those pieces are created without a parent, so they belong
 * to the caller until a layout or parent takes them. No state is kept between calls; widgets the
 * caller needs later come back through pointer arguments.
 */
#include "shell/qt_tab_page.h"

#include "shell/qt_styles.h"
#include "shell/qt_tab_contract.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tab_scaffold {

// Returns the inner, scrolling column, not the tab's top-level layout. The tab must not have a
// layout yet, and refresh_button must not be null. The button is not connected here; that is left
// to the caller.
QVBoxLayout *build(ControlTab *tab, QPushButton **refresh_button)
{
    tab->setObjectName(QStringLiteral("tab_content"));
    // Becomes the tab's own layout, which tab_layout() finds by default. A banner inserted at
    // position 0 therefore sits above the scroll area and does not scroll away.
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->setSpacing(8);

    auto *scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The global sheet grounds every plain widget; the page shows the tab's own white.
    scroll->viewport()->setObjectName(QStringLiteral("tab_scroll_viewport"));
    // Applies to everything inside the scroll area, so the rules select by object name; a bare
    // QWidget rule would also strip the backgrounds of buttons and fields.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                         " QWidget#tab_scroll_viewport, QWidget#tab_scroll_content,"
                                         " QWidget#value_row { background: transparent; }"));
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("tab_scroll_content"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    // The content needs its layout before this call, or Qt may not show it. The scroll area now
    // owns the content.
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *top = new QHBoxLayout();
    top->addStretch(1);
    auto *btn = new QPushButton(QStringLiteral("🔄 Actualiser"), content);
    btn->setProperty("role", QStringLiteral("refresh"));
    btn->setCursor(Qt::PointingHandCursor);
    top->addWidget(btn);
    col->addLayout(top);

    *refresh_button = btn;
    return col;
}

QFrame *title_bar(const QString &object_name, const QString &title, QPushButton *button, const QString &button_rgb)
{
    auto *bar = new QFrame();
    bar->setObjectName(object_name);
    // The #%1 selector ties the frame rule to this bar, so object_name must be a valid style sheet
    // identifier.
    bar->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-bottom: 4px solid %3; border-radius: 6px; }"
                                      " QFrame#%1 QLabel { color: white; font-weight: bold; font-size: 12px;"
                                      " letter-spacing: 0.5px; background: transparent; border: none; }")
                           .arg(object_name, QLatin1String(HEADER_GRADIENT), colors::con_yell.name()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(8);
    auto *lbl = new QLabel(title, bar);
    lbl->setTextFormat(Qt::PlainText);
    row->addWidget(lbl, 1);

    button->setParent(bar);
    button->setFixedWidth(140);
    button->setCursor(Qt::PointingHandCursor);
    // button_rgb is three bare channels: "39,174,96" becomes rgba(39,174,96,0.85), and 0.55 under
    // the mouse.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgba(%1,0.85);"
                                         " border: 1px solid rgba(255,255,255,0.45); border-radius: 5px;"
                                         " padding: 3px 10px; font-size: 11px; font-weight: 600; }"
                                         " QPushButton:hover { background: rgba(%1,0.55); }")
                              .arg(button_rgb));
    row->addWidget(button);
    return bar;
}

QFrame *hsep()
{
    auto *line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(STYLE_HSEP_LIGHT);
    return line;
}

// The row owns the label handed out in value, so that pointer is valid only while the row lives.
QWidget *value_row(const QString &label, const QString &label_style, const QString &value_style, QLabel **value)
{
    auto *w = new QWidget();
    w->setObjectName(QStringLiteral("value_row"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    auto *lbl = new QLabel(label, w);
    lbl->setTextFormat(Qt::PlainText);
    lbl->setFixedWidth(200);
    lbl->setStyleSheet(label_style);
    row->addWidget(lbl);
    row->addStretch(1);
    auto *val = new QLabel(QStringLiteral("--"), w);
    // Plain text keeps a value containing "<" from being read as markup.
    val->setTextFormat(Qt::PlainText);
    val->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    val->setTextInteractionFlags(Qt::TextSelectableByMouse);
    val->setStyleSheet(value_style);
    row->addWidget(val);
    *value = val;
    return w;
}

void warning_box(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ask_yes_no(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter picks No, and so does closing the box or pressing Escape, so only an explicit Yes
    // returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace tab_scaffold
