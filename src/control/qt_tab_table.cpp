// The rows of the control window's tabs, with the window's own reads of the
// setpoints, parameters, event-log, communication and info tabs.

#include "control/qt_tab_table.h"

#include "live/qt_dashboard.h"

#include "control/qt_comm.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "live/qt_graph.h"
#include "live/qt_peripheriques.h"
#include "params/qt_consignes_tab.h"
#include "params/qt_params_codec.h"
#include "params/qt_params_tab.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"

#include <optional>
#include <set>

namespace tab_read {

QVariantMap no_response()
{
    return {{FETCH_ERROR, QStringLiteral("no_response")}};
}

bool take_failure(QVariantMap &data)
{
    const bool failed = data.contains(FETCH_ERROR) || data.isEmpty();
    data.remove(FETCH_ERROR);
    return failed;
}

} // namespace tab_read

namespace {

using namespace tab_read;

QString firmware_text(quint32 vers, quint32 rev, quint32 boot, quint32 crc)
{
    return QStringLiteral("%1 (0x%2) - boot %3").arg(format_fw_version(vers, rev), format_hex8(crc), format_boot_version(boot));
}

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

// ---------------------------------------------------------------- reads

QVariantMap fetch_params(const QString &key, const DeviceJob &job)
{
    QVariantMap out;
    const ParamTable &table = job.context().param_config ? *job.context().param_config : PARAM_CONFIG;
    const auto filter = key == QLatin1String("consignes") ? std::optional<std::set<int>>({0}) : std::nullopt;
    const ParamReadResult r = _read_params_from_device(*job.dvk(), table, job.tout(), filter);
    // One ordered list: the model and its listeners see the table's order.
    out.insert(VALUES, QVariant::fromValue(r.values));
    if (r.no_response)
        out.insert(FETCH_ERROR, QStringLiteral("no_response"));
    QVariantList silent;
    for (int g : r.silent_groups)
        silent << g;
    out.insert(ParametresTab::SILENT_GROUPS, silent);
    return out;
}

QVariantMap fetch_events(const QString &key, const DeviceJob &job)
{
    const bool all = key == QLatin1String("events");
    const auto count = job.dvk()->write_events_command(all ? 1 : 2, job.tout());
    if (!count)
        return no_response();
    QVariantMap out;
    out.insert(EVENTS_MODE, all ? QStringLiteral("all") : QStringLiteral("new"));
    out.insert(EVENTS, event_read::read_records(job, int(*count)));
    return out;
}

QVariantMap fetch_comm(const QString &, const DeviceJob &job)
{
    const DvkDriver &dvk = *job.dvk();
    const double tout = job.tout();
    QVariantMap out;
    const auto ip = dvk.read_flash_parameter(CONN_IP_ADDR, tout);
    if (!ip)
        return no_response();
    out.insert(QStringLiteral("IP_current"), ipv4_from_word(*ip));
    if (const auto mask = dvk.read_flash_parameter(CONN_NETMASK_IP, tout))
        out.insert(QStringLiteral("IP_mask"), ipv4_from_word(*mask));
    if (const auto gw = dvk.read_flash_parameter(CONN_GATEWAY_IP, tout))
        out.insert(QStringLiteral("IP_gateway"), ipv4_from_word(*gw));
    if (const auto desc = dvk.read_device_description(2, tout); desc && !desc->isEmpty())
        out.insert(QStringLiteral("BACNET_DESC"), *desc);
    const auto mac_l = dvk.read_flash_parameter(CONN_MAC_ADDR_L, tout);
    const auto mac_h = dvk.read_flash_parameter(CONN_MAC_ADDR_H, tout);
    if (mac_l && mac_h)
        out.insert(QStringLiteral("MAC_ETH"), mac_from_words(*mac_h, *mac_l));
    const auto ble_l = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_L, tout);
    const auto ble_h = dvk.read_flash_parameter(CONN_BLE_MAC_ADDR_H, tout);
    if (!ble_l || !ble_h || (*ble_l == 0 && *ble_h == 0))
        out.insert(QStringLiteral("MAC_BLE"), QStringLiteral("Non configurée"));
    else
        out.insert(QStringLiteral("MAC_BLE"), mac_from_words(*ble_h, *ble_l));
    return out;
}

QVariantMap fetch_info(const QString &, const DeviceJob &job)
{
    const DvkDriver &dvk = *job.dvk();
    const double tout = job.tout();
    QVariantMap out;
    const auto sn = dvk.read_flash_parameter(CONN_SN, tout);
    if (!sn)
        return no_response();
    out.insert(QStringLiteral("SN"), format_hex8(*sn));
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
    put_firmware(out, "FMW_REGUL", rv, rr, rb, rc);
    put_firmware(out, "FMW_BLE", bv, br, bb, bc);
    if (const auto date = dvk.read_flash_parameter(CONN_DATE_MAJ_FMW, tout))
        out.insert(QStringLiteral("FMW_DATE"), format_fw_date(*date));
    return out;
}

// ---------------------------------------------------------------- applies

void apply_params(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    if (auto *params = qobject_cast<ParametresTab *>(tab)) {
        QList<int> silent;
        for (const QVariant &g : data.value(ParametresTab::SILENT_GROUPS).toList())
            silent << g.toInt();
        params->show_silent_groups(silent);
    }
    host.model()->set_many(data.value(VALUES).value<DataUpdates>());
}

void apply_events(TabHost &, ControlTab *tab, const QString &, const QVariantMap &data)
{
    EventLogTab *log = tab_as<EventLogTab>(tab);
    if (!log)
        return;
    if (data.value(EVENTS_MODE).toString() == QLatin1String("all"))
        log->clear();
    const QVariantList records = data.value(EVENTS).toList();
    for (const QVariant &r : records) {
        const QStringList f = r.toStringList();
        if (f.size() == 4)
            log->append_event(f[0], f[1], f[2], f[3]);
    }
    log->mark_loaded();
}

// Each entry to the tab's row and to the model.
void apply_fields(TabHost &host, ControlTab *tab, const QVariantMap &data)
{
    FieldTab *fields = tab_as<FieldTab>(tab);
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("__")))
            continue;
        const QString value = DataModel::value_text(it.value());
        if (fields)
            fields->update_field(it.key(), value);
        host.model()->set(it.key(), value);
    }
}

void apply_comm(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    apply_fields(host, tab, data);
}

void apply_info(TabHost &host, ControlTab *tab, const QString &, const QVariantMap &data)
{
    apply_fields(host, tab, data);
    DataModel *model = host.model();
    if (FieldTab *fields = tab_as<FieldTab>(tab))
        for (const QString &k : {QStringLiteral("UPTIME"), QStringLiteral("DATETIME")})
            fields->update_field(k, model->get(k, QStringLiteral("--")));
    const QString sn_key = QStringLiteral("SN"), desc_key = QStringLiteral("DEV_DESC");
    if (data.contains(sn_key) || data.contains(desc_key)) {
        host.show_description(data.contains(desc_key) ? DataModel::value_text(data.value(desc_key))
                                                      : model->get(desc_key, QStringLiteral("--")));
        host.show_serial(data.contains(sn_key) ? DataModel::value_text(data.value(sn_key))
                                               : model->get(sn_key, QStringLiteral("--")));
    }
}

// Tabs of later builds stand as plain pages that fulfil their kind's capabilities.
// The time program's and the calendar's reads, marked failed when nothing answered.
template <class Tab>
QVariantMap timeprog_read(const DeviceJob &job)
{
    bool failed = false;
    QVariantMap data = Tab::window_read(job, failed);
    if (failed)
        data.insert(FETCH_ERROR, QStringLiteral("no_response"));
    return data;
}

const TabDescriptor TABS[] = {
    {
        .index = ControlWindow::TAB_ACCUEIL,
        .label = "  ACCUEIL  ",
        .min_level = AccessLevel::User,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new AccueilTab(c.core, c.model); },
    },
    {
        .index = ControlWindow::TAB_CONSIGNES,
        .label = "  CONSIGNES  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new ConsignesTab(c.core, c.model, c.runner); },
        .key = "consignes",
        .read_label = "consignes",
        .fetch = fetch_params,
        .apply = apply_params,
        .f5 = TabF5::Read,
    },
    {
        .index = ControlWindow::TAB_PARAMS,
        .label = "  PARAMÈTRES  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new ParametresTab(c.core, c.model, c.runner); },
        .key = "params",
        .read_label = "paramètres",
        .fetch = fetch_params,
        .apply = apply_params,
        .f5 = TabF5::Read,
    },
    {
        .index = ControlWindow::TAB_SCHEDULE,
        .label = "  PROG. HORAIRE  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new ScheduleTab(c.core, c.runner); },
        .key = "schedule",
        .read_label = "programme horaire",
        .fetch = [](const QString &, const DeviceJob &job) { return timeprog_read<ScheduleTab>(job); },
        .apply = [](TabHost &, ControlTab *tab, const QString &, const QVariantMap &data) {
            static_cast<ScheduleTab *>(tab)->apply_window_read(data);
        },
        .f5 = TabF5::OwnRefresh,
        .redraw_message = "schedule_refresh_ui",
    },
    {
        .index = ControlWindow::TAB_CALENDAR,
        .label = "  CALENDRIER  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new CalendarTab(c.core, c.runner); },
        .key = "calendar",
        .read_label = "calendrier",
        .fetch = [](const QString &, const DeviceJob &job) { return timeprog_read<CalendarTab>(job); },
        .apply = [](TabHost &, ControlTab *tab, const QString &, const QVariantMap &data) {
            static_cast<CalendarTab *>(tab)->apply_window_read(data);
        },
        .f5 = TabF5::OwnRefresh,
        .redraw_message = "calendar_refresh_ui",
    },
    {
        .index = ControlWindow::TAB_EVENTS,
        .label = "  ÉVÈNEMENTS  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &) -> ControlTab * { return new EvenementsTab(); },
        .key = "events",
        .alt_key = "events_new",
        .read_label = "événements",
        .fetch = fetch_events,
        .apply = apply_events,
        .f5 = TabF5::Read,
        .f5_key = "events_new",
    },
    {
        .index = ControlWindow::TAB_PERIPH,
        .label = "  ENTRÉES/SORTIES  ",
        .min_level = AccessLevel::Technician,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new PeripheriquesTab(c.core, c.model, c.runner); },
    },
    {
        .index = ControlWindow::TAB_GRAPH,
        .label = "  GRAPHIQUE  ",
        .min_level = AccessLevel::User,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new GraphTab(c.core); },
    },
    {
        .index = ControlWindow::TAB_COMM,
        .label = "  COMMUNICATION  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new CommunicationTab(c.core, c.model); },
        .key = "comm",
        .read_label = "communication",
        .fetch = fetch_comm,
        .apply = apply_comm,
        .f5 = TabF5::Read,
    },
    {
        .index = ControlWindow::TAB_INFO,
        .label = "  INFO  ",
        .min_level = AccessLevel::Installer,
        .make = [](const TabBuildContext &c) -> ControlTab * { return new InfoTab(c.core, c.model); },
        .key = "info",
        .read_label = "infos device",
        .fetch = fetch_info,
        .apply = apply_info,
        .f5 = TabF5::Read,
    },
};

} // namespace

std::span<const TabDescriptor> tab_table()
{
    return TABS;
}

const TabDescriptor *tab_row_for_key(const QString &key)
{
    if (key.isEmpty())
        return nullptr;
    for (const TabDescriptor &row : TABS)
        if (key == QString::fromUtf8(row.key) || (*row.alt_key && key == QString::fromUtf8(row.alt_key)))
            return &row;
    return nullptr;
}
