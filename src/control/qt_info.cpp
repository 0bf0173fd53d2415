/*
 * Builds the cards that show the controller's identity and software, and fills them by data key.
 * Each keyed row registers its value label in _fields, and the key is the only link between a text
 * and its place on the tab. Texts arrive one by one from the model's value_changed signal, or
 * together from a window read. For the latter, info_window_read asks the device and returns a map
 * of ready-made texts, and info_apply_read puts that map on the tab and in the host's header. A
 * key that is renamed in the rows must be renamed in the read too.
 */
#include "control/qt_info.h"
#include "control/tab_host.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_tab_read.h"

#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_workers.h"
#include "shell/qt_styles.h"
#include "shell/qt_tab_page.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

enum class Emphasis
{
    None,
    Strong,
    Subtle
};

// The None case leaves the switch for the last return, so an emphasis added without a case of its
// own also gets the plain look.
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

// Built to stand out beside label_style for the same emphasis: a Strong row pairs a 13px label
// with a 16px value. A Subtle value keeps the size and colour of its label and differs by its
// weight alone.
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

// Both texts are UTF-8 literals that the row only points to. A null key is for the software rows
// alone, whose loop tests for it; add_row has no such test.
struct RowDef
{
    const char *key;
    const char *label;
    Emphasis emphasis;
};

}  // namespace

InfoTab::InfoTab(AppCore *app_core, DataModel *model, QWidget *parent) : ControlTab(parent), _app(app_core)
{
    // build() hands the refresh button back through the pointer, so it has to run before the
    // connect that uses the button.
    QVBoxLayout *col = tab_scaffold::build(this, &_btn_refresh);
    connect(_btn_refresh, &QPushButton::clicked, this, &ControlTab::refresh_requested);

    // value_row() returns the whole row for the card and gives its value label through the last
    // argument. The label is then kept under the row's key. Keys must be unique over both cards: a
    // second insert would replace the first label, which would then get no more texts.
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
    // Separators go between rows, not before the first: the five rows here get four.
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
        // Only a sub-heading clears the flag, so the separators fall between groups and not inside
        // them: three headings give two lines. This counts on the table starting with a heading;
        // after a leading keyed row, the first heading would still go without its line.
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

    // Queued, so the box opens from the event loop once the emitting code has returned, and on the
    // tab's own thread even when the signal comes from another one.
    connect(
        this, &InfoTab::show_warning, this,
        [this](const QString &title, const QString &text) { tab_scaffold::warning_box(this, title, text); },
        Qt::QueuedConnection);

    // Comes last, when _fields is complete. Connecting does not copy what the model already holds:
    // a row changes at the next value_changed or update_field.
    set_model(model);
}

InfoTab::~InfoTab() = default;

// The old connection is cut first, or two models would write to the same labels. A null model
// leaves the tab unbound, with its last texts still shown.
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
    // A key that has no row, such as FMW_REGUL, yields a null label and is ignored.
    if (QLabel *label = _fields.value(key))
        label->setText(text);
}

void InfoTab::update_field(const QString &key, const QString &text) { _on_value(key, text); }

void InfoTab::_restart_controller()
{
    // The tab only asks: the restart itself is up to whoever is connected to the signal.
    Q_EMIT restart_requested(1);
}

// ---------------------------------------------------------------- the window's read

using namespace tab_read;

namespace {

// The arguments come as boot then crc, but the text shows the checksum before the bootloader. All
// four share one type, so a swapped pair would still compile.
QString firmware_text(quint32 vers, quint32 rev, quint32 boot, quint32 crc)
{
    return QStringLiteral("%1 (0x%2) - boot %3").arg(format_fw_version(vers, rev), format_hex8(crc), format_boot_version(boot));
}

// Presence is what is tested, not the value, so a register that reads 0 counts as answered. With
// the prefix FMW_BLE the keys are FMW_BLE, which holds the combined text, and FMW_BLE_VER,
// FMW_BLE_CRC and FMW_BLE_BOOT, which match the rows of the tab.
void put_firmware(QVariantMap &out, const char *prefix, const std::optional<quint32> &vers,
                  const std::optional<quint32> &rev, const std::optional<quint32> &boot, const std::optional<quint32> &crc)
{
    // All four keys or none.
    if (!vers || !rev || !boot || !crc)
        return;
    const QString p = QString::fromLatin1(prefix);
    out.insert(p, firmware_text(*vers, *rev, *boot, *crc));
    out.insert(p + QStringLiteral("_VER"), format_fw_version(*vers, *rev));
    out.insert(p + QStringLiteral("_CRC"), QStringLiteral("0x") + format_hex8(*crc));
    out.insert(p + QStringLiteral("_BOOT"), format_boot_version(*boot));
}

}  // namespace

// The serial number is read first and decides for the rest: without it the whole read is reported
// as no response, and the ten reads that follow are not tried. After it, a failed read only leaves
// its keys out of the map. The job must hold a driver, as the pointer is dereferenced at once.
QVariantMap info_window_read(const QString &, const DeviceJob &job)
{
    const DvkDriver &dvk = *job.dvk();
    const double tout = job.tout();
    QVariantMap out;
    const auto sn = dvk.read_flash_parameter(CONN_SN, tout);
    if (!sn)
        return no_response();
    out.insert(QStringLiteral("SN"), format_hex8(*sn));
    // An empty description is left out like a failed one, so info_apply_read falls back on the
    // model's text.
    if (const auto desc = dvk.read_device_description(1, tout); desc && !desc->isEmpty())
        out.insert(QStringLiteral("DEV_DESC"), *desc);
    const auto rv = dvk.read_flash_parameter(CONN_REGUL_VERS, tout);
    const auto rr = dvk.read_flash_parameter(CONN_REGUL_REV, tout);
    const auto rb = dvk.read_flash_parameter(CONN_REGUL_BOOT_VERS, tout);
    const auto rc = dvk.read_flash_parameter(CONN_REGUL_CHECKSUM, tout);
    const auto bv = dvk.read_flash_parameter(CONN_BLE_VERS, tout);
    const auto br = dvk.read_flash_parameter(CONN_BLE_REV, tout);
    const auto bb = dvk.read_flash_parameter(CONN_BLE_BOOT_VERS, tout);
    const auto bc = dvk.read_flash_parameter(CONN_BLE_CHECKSUM, tout);
    // Each group is judged alone: a failed BLE read drops the BLE keys and keeps those of the
    // regulation.
    put_firmware(out, "FMW_REGUL", rv, rr, rb, rc);
    put_firmware(out, "FMW_BLE", bv, br, bb, bc);
    if (const auto date = dvk.read_flash_parameter(CONN_DATE_MAJ_FMW, tout))
        out.insert(QStringLiteral("FMW_DATE"), format_fw_date(*date));
    return out;
}

void info_apply_read(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    tab_read::apply_fields(host, tab, data);
    DataModel *model = host.model();
    // The window read does not fetch these two keys, so their rows are filled from the model, with
    // "--" when it has none. A tab that is not a FieldTab skips this step, but the header below is
    // still updated.
    if (FieldTab *fields = tab_as<FieldTab>(tab))
        for (const QString &k : {QStringLiteral("UPTIME"), QStringLiteral("DATETIME")})
            fields->update_field(k, model->get(k, QStringLiteral("--")));
    const QString sn_key = QStringLiteral("SN"), desc_key = QStringLiteral("DEV_DESC");
    // One of the two keys is enough to refresh both badges. With SN read and DEV_DESC missing, the
    // serial comes from the data and the description from the model. With neither, the header
    // keeps what it shows.
    if (data.contains(sn_key) || data.contains(desc_key)) {
        host.show_description(data.contains(desc_key) ? DataModel::value_text(data.value(desc_key))
                                                      : model->get(desc_key, QStringLiteral("--")));
        host.show_serial(data.contains(sn_key) ? DataModel::value_text(data.value(sn_key))
                                               : model->get(sn_key, QStringLiteral("--")));
    }
}
