/*
 * Builds a page with a centred notice under the tab's title and, for an editing tab, a warning
 * banner above it. The banner is also the pending state itself: show_pending sets its visibility
 * and pending_shown reads it back.
 */
#include "control/qt_placeholder_tabs.h"

#include "link/app_constants.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderTab::PlaceholderTab(const QString &title, bool editing, QWidget *parent) : ControlTab(parent)
{
    setObjectName(QStringLiteral("tab_content"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 8, 12, 8);
    lay->setSpacing(8);
    if (editing) {
        _warn_lbl = new QLabel(QStringLiteral("⚠  Modifications non sauvegardées"), this);
        _warn_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(QLatin1String(C_WARN)));
        // Hidden explicitly, or the banner would appear along with the page when that is first
        // shown.
        _warn_lbl->hide();
        lay->addWidget(_warn_lbl);
    }
    lay->addStretch(1);
    auto *lbl = new QLabel(QStringLiteral("%1\n\nCet onglet n'est pas encore disponible.").arg(title), this);
    lbl->setAlignment(Qt::AlignCenter);
    // The title is shown as it is, even if it holds markup.
    lbl->setTextFormat(Qt::PlainText);
    lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(QLatin1String(C_SUBTLE)));
    lay->addWidget(lbl);
    lay->addStretch(1);
}

void PlaceholderTab::show_pending(bool on)
{
    if (_warn_lbl)
        _warn_lbl->setVisible(on);
}

bool PlaceholderTab::pending_shown() const
{
    // The banner's own state, not whether it is on screen.
    return _warn_lbl && !_warn_lbl->isHidden();
}
