/*
 * Builds the widgets that the time-program pages and dialogs have in common, and leaves their
 * wiring to the caller except for the cancel button. The side panel hands back the rows layout and
 * the counter, which timeprog_replace_rows and timeprog_set_counter then work on. A row card
 * starts with its colour bar, takes the page's own content next and the two buttons last, since
 * each step appends to the same layout. Dialogs are stacked the same way, from the layout down to
 * the foot.
 */
#include "timeprog/timeprog_widgets.h"

#include "link/app_constants.h"

#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

QPushButton *timeprog_tool_button(const QString &text, const char *role, const char *flag, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    if (role)
        b->setProperty("role", QLatin1String(role));
    // The role is a property's value but the flag is a property's name: "erase" with "danger"
    // gives role = "erase" and danger = "true".
    if (flag)
        b->setProperty(flag, QStringLiteral("true"));
    // Inside a dialog a push button is auto-default, and Enter could press it.
    b->setAutoDefault(false);
    return b;
}

QLabel *timeprog_read_banner(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    // Plain text keeps any markup characters in the message as they are, where a label would
    // otherwise guess the format.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: white; background: %1; font-weight: 600; padding: 6px 10px;"
                                    " border-radius: 6px;")
                         .arg(QLatin1String(C_WARN)));
    // Hidden explicitly, or it would appear along with its parent.
    l->hide();
    return l;
}

TimeprogPanel timeprog_side_panel(const QString &object_name, const QString &title, int max, QWidget *parent)
{
    TimeprogPanel p;
    p.frame = new QFrame(parent);
    p.frame->setObjectName(object_name);
    p.frame->setFixedWidth(260);
    // The selector names this one frame, because a bare rule would also put the border on the
    // labels inside, which are QFrames too. Both texts go in one arg call, so a "%2" inside the
    // name would not be replaced.
    p.frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid %2;"
                                          " border-radius: 10px; }")
                               .arg(object_name, QLatin1String(C_BORDER)));
    auto *v = new QVBoxLayout(p.frame);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(6);
    auto *heading = new QLabel(title, p.frame);
    heading->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 12px;").arg(QLatin1String(C_HG_BLUE)));
    v->addWidget(heading);
    auto *sub = new QLabel(QStringLiteral("(max %1)").arg(max), p.frame);
    sub->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(QLatin1String(C_SUBTLE)));
    v->addWidget(sub);
    auto *sep = new QFrame(p.frame);
    sep->setFrameShape(QFrame::HLine);
    sep->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(C_BORDER)));
    v->addWidget(sep);
    auto *scroll = new QScrollArea(p.frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the column resized to the viewport and no horizontal bar, a row too wide for the panel
    // is cut off rather than scrolled.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget(scroll);
    p.rows = new QVBoxLayout(column);
    p.rows->setContentsMargins(0, 0, 0, 0);
    p.rows->setSpacing(4);
    // Pushes the rows to the top; timeprog_replace_rows counts on this being the layout's last
    // item.
    p.rows->addStretch(1);
    // Comes after the column has its layout, as a scroll area needs; the area then owns the
    // column.
    scroll->setWidget(column);
    // The scrolled part takes the spare height, which keeps the counter at the bottom.
    v->addWidget(scroll, 1);
    p.counter = new QLabel(p.frame);
    v->addWidget(p.counter);
    return p;
}

void timeprog_replace_rows(QVBoxLayout *rows, const QList<QWidget *> &widgets)
{
    // The closing stretch stays last.
    while (rows->count() > 1) {
        // Always takes from the front: with three rows and the stretch the count goes 4, 3, 2, 1
        // and the stretch is left.
        QLayoutItem *item = rows->takeAt(0);
        // Deleting a layout item does not delete its widget, so both are done. The widget goes
        // later, from the event loop, so a row may be replaced while one of its own buttons is
        // handling a click.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Index i is always ahead of the stretch, which ends at widgets.size(); inserting also gives
    // each row its parent.
    for (qsizetype i = 0; i < widgets.size(); ++i)
        rows->insertWidget(int(i), widgets[i]);
}

void timeprog_set_counter(QLabel *counter, qsizetype n, int max, const QString &noun)
{
    // The noun goes in last, so a "%" followed by a digit in it is not taken for a placeholder.
    counter->setText(QStringLiteral("%1 / %2 %3").arg(n).arg(max).arg(noun));
    counter->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;")
                               .arg(n >= max ? QStringLiteral("#e74c3c") : QStringLiteral("#27ae60")));
}

TimeprogRow timeprog_row(const QString &object_name, int bar_width, const char *bar_colour, const QMargins &margins)
{
    TimeprogRow r;
    // Made without a parent: it gets one when inserted in the panel, and until then the caller
    // owns it.
    r.frame = new QFrame;
    r.frame->setObjectName(object_name);
    r.frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: #E4F4FD; border-radius: 6px; }").arg(object_name));
    r.layout = new QHBoxLayout(r.frame);
    r.layout->setContentsMargins(margins);
    r.layout->setSpacing(6);
    auto *bar = new QFrame(r.frame);
    bar->setFixedWidth(bar_width);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(QLatin1String(bar_colour)));
    r.layout->addWidget(bar);
    return r;
}

TimeprogRowButtons timeprog_row_buttons(const TimeprogRow &row)
{
    // Children of the row's frame, so they are deleted with it.
    TimeprogRowButtons b{new QPushButton(QStringLiteral("✏️"), row.frame), new QPushButton(QStringLiteral("🗑️"), row.frame)};
    for (QPushButton *p : {b.edit, b.remove}) {
        p->setFixedSize(26, 26);
        p->setAutoDefault(false);
        p->setCursor(Qt::PointingHandCursor);
    }
    // No padding in 26 px, and a glyph drawn in the text colour must not be
    // the buttons' white.
    b.edit->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px; color: %1;")
                              .arg(QLatin1String(C_HG_DEEPER)));
    b.remove->setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px; color: #e74c3c;"));
    row.layout->addWidget(b.edit);
    row.layout->addWidget(b.remove);
    return b;
}

QVBoxLayout *timeprog_dialog_layout(QDialog *dialog, const QString &title, int spacing)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *lay = new QVBoxLayout(dialog);
    lay->setContentsMargins(16, 14, 16, 14);
    lay->setSpacing(spacing);
    return lay;
}

QLabel *timeprog_dialog_band(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("background: #0D88D3; color: white; font-weight: 700; font-size: 13px;"
                                    " padding: 10px 14px; border-radius: 6px;"));
    return l;
}

QLabel *timeprog_caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(QLatin1String(C_HG_DEEPER)));
    return l;
}

QLabel *timeprog_error_line(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #e74c3c; font-weight: 600;"));
    // While hidden it takes no room in the dialog's layout.
    l->hide();
    return l;
}

// The returned button is left unconnected, so the caller can check the fields before accepting the
// dialog.
QPushButton *timeprog_dialog_buttons(QDialog *dialog, QVBoxLayout *layout, const QString &ok_text)
{
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("❌ Annuler"), dialog);
    auto *ok = new QPushButton(ok_text, dialog);
    // Otherwise it would become the default button on getting the focus, and Enter would cancel.
    cancel->setAutoDefault(false);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return ok;
}

TimeprogDialogFoot timeprog_validate_foot(QDialog *dialog, QVBoxLayout *layout)
{
    TimeprogDialogFoot foot;
    foot.error = timeprog_error_line(dialog);
    layout->addWidget(foot.error);
    // Keeps the error line right under the fields and the buttons at the bottom when the dialog is
    // taller than its content.
    layout->addStretch(1);
    foot.ok = timeprog_dialog_buttons(dialog, layout, QStringLiteral("✅ Valider"));
    return foot;
}
