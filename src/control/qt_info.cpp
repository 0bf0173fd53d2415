#include "control/qt_info.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_workers.h"
#include "shell/qt_styles.h"
#include "shell/qt_tab_page.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

enum class Emphasis { None, Strong, Subtle };

QString label_style(Emphasis e)
{
    switch (e) {
    case Emphasis::Strong:
        return QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(colors::text.name());
    case Emphasis::Subtle:
        return QStringLiteral("color: %1; font-size: 11px;").arg(colors::subtle.name());
    case Emphasis::None:
        break;
    }
    return QStringLiteral("color: %1; font-size: 12px;").arg(colors::subtle.name());
}

QString value_style(Emphasis e)
{
    switch (e) {
    case Emphasis::Strong:
        return QStringLiteral("color: %1; font-size: 16px; font-weight: 800;").arg(colors::hg_blue.name());
    case Emphasis::Subtle:
        return QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(colors::subtle.name());
    case Emphasis::None:
        break;
    }
    return QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(colors::hg_blue.name());
}

struct RowDef
{
    const char *key;
    const char *label;
    Emphasis emphasis;
};

} // namespace

InfoTab::InfoTab(AppCore *app_core, DataModel *model, QWidget *parent) : ControlTab(parent), _app(app_core)
{
    QVBoxLayout *col = tab_scaffold::build(this, &_btn_refresh);
    connect(_btn_refresh, &QPushButton::clicked, this, &ControlTab::refresh_requested);

    auto add_row = [this](QVBoxLayout *card, const RowDef &def) {
        QLabel *value = nullptr;
        card->addWidget(tab_scaffold::value_row(QString::fromUtf8(def.label), label_style(def.emphasis),
                                                value_style(def.emphasis), &value));
        _fields.insert(QString::fromUtf8(def.key), value);
    };

    // Controller
    auto *dev = new Card();
    _btn_restart = new QPushButton(QStringLiteral("🔄 Redémarrer"));
    dev->layout()->addWidget(tab_scaffold::title_bar(QStringLiteral("dev_title_bar"), QStringLiteral("CONTRÔLEUR"),
                                                     _btn_restart, QStringLiteral("231,76,60")));
    const RowDef dev_rows[] = {
        {"SN", "Numéro de Série (S/N) :", Emphasis::None},
        {"DEV_DESC", "Description :", Emphasis::None},
        {"Tsys", "Température système :", Emphasis::None},
        {"UPTIME", "Allumé depuis :", Emphasis::None},
        {"DATETIME", "Date & Heure :", Emphasis::None},
    };
    bool first = true;
    for (const RowDef &def : dev_rows) {
        if (!first)
            dev->layout()->addWidget(tab_scaffold::hsep());
        first = false;
        add_row(dev->layout(), def);
    }
    dev->layout()->addStretch(1);
    col->addWidget(dev);
    connect(_btn_restart, &QPushButton::clicked, this, &InfoTab::_restart_controller);

    // Software
    auto *sw = new Card(QStringLiteral("Informations logiciel"));
    const QString heading_style =
        QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 0.5px;"
                       " padding-top: 4px; padding-bottom: 2px;")
            .arg(colors::hg_deeper.name());
    // A row without key is a sub-heading.
    const RowDef sw_rows[] = {
        {nullptr, "Régulation", Emphasis::None},
        {"FMW_REGUL_VER", "Version :", Emphasis::Strong},
        {"FMW_REGUL_CRC", "Checksum :", Emphasis::Subtle},
        {"FMW_REGUL_BOOT", "Bootloader :", Emphasis::Subtle},
        {nullptr, "BLE", Emphasis::None},
        {"FMW_BLE_VER", "Version :", Emphasis::Strong},
        {"FMW_BLE_CRC", "Checksum :", Emphasis::Subtle},
        {"FMW_BLE_BOOT", "Bootloader :", Emphasis::Subtle},
        {nullptr, "Mise à jour", Emphasis::None},
        {"FMW_DATE", "Dernière MaJ :", Emphasis::None},
    };
    first = true;
    for (const RowDef &def : sw_rows) {
        if (def.key) {
            add_row(sw->layout(), def);
            continue;
        }
        if (!first)
            sw->layout()->addWidget(tab_scaffold::hsep());
        first = false;
        auto *heading = new QLabel(QString::fromUtf8(def.label));
        heading->setTextFormat(Qt::PlainText);
        heading->setStyleSheet(heading_style);
        sw->layout()->addWidget(heading);
    }
    sw->layout()->addStretch(1);
    col->addWidget(sw);

    col->addStretch(1);

    connect(this, &InfoTab::show_warning, this,
            [this](const QString &title, const QString &text) { tab_scaffold::warning_box(this, title, text); },
            Qt::QueuedConnection);

    set_model(model);
}

InfoTab::~InfoTab() = default;

void InfoTab::set_model(DataModel *model)
{
    if (_model_conn)
        disconnect(_model_conn);
    _model = model;
    if (model)
        _model_conn = connect(model, &DataModel::value_changed, this, &InfoTab::_on_value);
}

void InfoTab::_on_value(const QString &key, const QString &text)
{
    if (QLabel *label = _fields.value(key))
        label->setText(text);
}

void InfoTab::update_field(const QString &key, const QString &text) { _on_value(key, text); }

void InfoTab::_restart_controller()
{
    Q_EMIT restart_requested(1);
}
