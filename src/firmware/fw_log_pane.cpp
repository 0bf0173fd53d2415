/*
 * Builds a collapsible log whose lines are coloured by level. A click flips the view, swaps the
 * toggle's text and then emits the signal, so a listener already finds the new state. Lines can be
 * appended while the view is hidden, as they go to its document.
 */
#include "firmware/fw_log_pane.h"

#include "link/app_constants.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

const QString SHOW_TEXT = QStringLiteral("▶  Afficher le journal");
const QString HIDE_TEXT = QStringLiteral("▼  Masquer le journal");

QString level_color(const QString &level)
{
    if (level == QLatin1String("OK"))
        return QLatin1String(C_SUCCESS);
    if (level == QLatin1String("WARN"))
        return QLatin1String(C_WARN);
    if (level == QLatin1String("ERROR"))
        return QLatin1String(C_ERROR);
    // INFO and any unknown level take the ordinary text colour.
    return QLatin1String(C_TEXT);
}

}  // namespace

FwLogPane::FwLogPane(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The windows' own spacing between the toggle and the view.
    layout->setSpacing(10);
    _toggle = new QPushButton(SHOW_TEXT);
    _toggle->setFlat(true);
    // Without this, Enter in a dialog could press the toggle.
    _toggle->setAutoDefault(false);
    layout->addWidget(_toggle, 0, Qt::AlignLeft);
    _view = new QPlainTextEdit;
    _view->setReadOnly(true);
    _view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _view->setFixedHeight(180);
    _view->setVisible(false);
    layout->addWidget(_view);
    connect(_toggle, &QPushButton::clicked, this, &FwLogPane::_flip);
}

void FwLogPane::_flip()
{
    // The view's own visibility is the state; no separate flag has to be kept in step.
    const bool show = !_view->isVisible();
    _view->setVisible(show);
    _toggle->setText(show ? HIDE_TEXT : SHOW_TEXT);
    // The window lays its cards out again at once, as it would for a view of its own.
    updateGeometry();
    Q_EMIT shown_changed(show);
}

void FwLogPane::append(const QString &text, const QString &level)
{
    QTextCharFormat fmt;
    fmt.setForeground(QColor(level_color(level)));
    // Read-only blocks the user's typing, not edits through a document cursor.
    QTextCursor cursor(_view->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, so a new one here would leave a blank first line.
    if (!_view->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text, fmt);
    _view->verticalScrollBar()->setValue(_view->verticalScrollBar()->maximum());
}

void FwLogPane::clear() { _view->clear(); }
