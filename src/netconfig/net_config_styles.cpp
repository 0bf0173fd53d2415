/*
 * Builds the Qt style sheets for the tool's push buttons and creates its coloured text bands.
 * Colours come from the application constants and fill numbered placeholders, and the primary and
 * secondary styles both pass through one helper that adds their disabled look.
 */
#include "netconfig/net_config_styles.h"

#include "link/app_constants.h"

#include <QLabel>

namespace {

QString with_disabled(const QString &base)
{
    // The disabled rule goes last because Qt lets the later of two equally specific rules win, so
    // it also beats a hover rule in the base.
    return base + QStringLiteral(" QPushButton:disabled { background: #d5d8dc; color: #8a8f94; border: none; }");
}

}  // namespace

QString netcfg_primary_button_style()
{
    return with_disabled(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px;"
                                        " padding: 0 18px; font-weight: 700; }"
                                        " QPushButton:hover { background: #f5d400; }")
                             .arg(QLatin1String(C_CON_YELL), QLatin1String(C_TEXT)));
}

QString netcfg_secondary_button_style()
{
    return with_disabled(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 7px; padding: 0 16px; font-weight: 600; }"
                                        " QPushButton:hover { background: %4; }")
                             .arg(QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DEEPER), QLatin1String(C_BORDER),
                                  QLatin1String(C_ECO_HOVER)));
}

QString netcfg_small_button_style()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 5px;"
                          " padding: 2px 8px; font-size: 11px; }"
                          " QPushButton:hover { background: %4; }")
        .arg(QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DEEPER), QLatin1String(C_BORDER),
             QLatin1String(C_ECO_HOVER));
}

QLabel *netcfg_band(const QString &text, const QString &background, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Without this, a text that looks like HTML would be rendered as rich text; "<b>" now shows as
    // written.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: bold; padding: 8px;").arg(background));
    return l;
}
