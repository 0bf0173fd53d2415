// Tab reads on short-lived threads, the control-message channel, the
// start-up read and the two-phase initial load.

#include "control/qt_control.h"

#include "control/qt_comm.h"
#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "params/qt_params_codec.h"
#include "shell/qt_tab_contract.h"
#include "shell/qt_utils.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const Logger &log() { return get_logger(QStringLiteral("qt_control")); }

const QString FETCH_ERROR = QStringLiteral("__fetch_error__");
const QString EVENTS_MODE = QStringLiteral("__events_mode__");
const QString EVENTS = QStringLiteral("__events__");
const QString LOAD_FAILED_BANNER = QStringLiteral("_load_failed_banner");

// Records in a row that come back silent before an event read gives up: the
// controller's count is trusted only as long as it keeps answering.
constexpr int EVENTS_SILENT_MAX = 5;

void sleep_s(double seconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(qint64(seconds * 1e6)));
}

QVariantMap no_response()
{
    return {{FETCH_ERROR, QStringLiteral("no_response")}};
}

// Takes the no-reply mark out; true when the read failed.
bool take_failure(QVariantMap &data)
{
    const bool failed = data.contains(FETCH_ERROR) || data.isEmpty();
    data.remove(FETCH_ERROR);
    return failed;
}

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

} // namespace

// ---------------------------------------------------------------- reads

ControlWindow::FetchContext ControlWindow::_fetch_context() const
{
    FetchContext ctx;
    ctx.dvk = _app->dvk();
    ctx.tout = _app->_ack_timeout > 0 ? _app->_ack_timeout : ACK_TIMEOUT;
    ctx.param_config = _app->param_config ? _app->param_config : &PARAM_CONFIG;
    ctx.link = _link;
    ctx.generation = _generation;
    return ctx;
}

QString ControlWindow::_tab_label(const QString &key)
{
    static const std::pair<const char *, const char *> labels[] = {
        {"consignes", "consignes"}, {"params", "paramètres"},          {"comm", "communication"},
        {"info", "infos device"},   {"events", "événements"},          {"events_new", "événements"},
        {"schedule", "programme horaire"}, {"calendar", "calendrier"},
    };
    for (const auto &[k, label] : labels)
        if (key == QLatin1String(k))
            return QString::fromUtf8(label);
    return key;
}

QVariantMap ControlWindow::_fetch_tab_data(const QString &key, const FetchContext &ctx)
{
    QVariantMap out;
    if (!ctx.dvk)
        return key == QLatin1String("consignes") || key == QLatin1String("params") || key == QLatin1String("comm")
                       || key == QLatin1String("info") || key.startsWith(QLatin1String("events"))
                   ? no_response()
                   : out;
    const DvkDriver &dvk = *ctx.dvk;
    const double tout = ctx.tout;

    if (key == QLatin1String("consignes") || key == QLatin1String("params")) {
        const auto filter = key == QLatin1String("consignes") ? std::optional<std::set<int>>({0}) : std::nullopt;
        const ParamReadResult r = _read_params_from_device(dvk, *ctx.param_config, tout, filter);
        for (const auto &entry : r.values)
            out.insert(entry.first, entry.second);
        if (r.no_response)
            out.insert(FETCH_ERROR, QStringLiteral("no_response"));
        return out;
    }

    if (key == QLatin1String("events") || key == QLatin1String("events_new")) {
        const bool all = key == QLatin1String("events");
        const auto count = dvk.write_events_command(all ? 1 : 2, tout);
        if (!count)
            return no_response();
        out.insert(EVENTS_MODE, all ? QStringLiteral("all") : QStringLiteral("new"));
        QVariantList records;
        int silent_in_row = 0;
        for (int i = 0; i < int(*count); ++i) {
            if (ctx.link && ctx.link->stale(ctx.generation))
                break;
            sleep_s(0.05);
            const auto rec = dvk.read_events_data(tout);
            if (!rec) {
                if (++silent_in_row >= EVENTS_SILENT_MAX)
                    break;
                continue;
            }
            silent_in_row = 0;
            records.append(QVariant(QStringList{rec->date_time, rec->type_text, rec->description, rec->tag}));
        }
        out.insert(EVENTS, records);
        return out;
    }

    if (key == QLatin1String("comm")) {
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

    if (key == QLatin1String("info")) {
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
    return out;
}

void ControlWindow::post_apply(int gen, const QString &key, const QVariantMap &data)
{
    _link->post(gen, [key, data](ControlWindow &w) { w._apply_tab_data(key, data); });
}

void ControlWindow::_post_status(int gen, const QString &text)
{
    _link->post(gen, [text](ControlWindow &w) { w._on_status_change(text); });
}

void ControlWindow::_refresh_tab(const QString &key)
{
    busy_cursor();
    const FetchContext ctx = _fetch_context();
    std::thread([key, ctx] {
        const auto &link = ctx.link;
        const int gen = ctx.generation;
        const QString label = _tab_label(key);
        auto post = [&](const QString &k, const QVariantMap &d = {}) {
            link->post(gen, [k, d](ControlWindow &w) { w._apply_tab_data(k, d); });
        };
        try {
            post(QStringLiteral("__pause_poll__"));
            sleep_s(std::min(ctx.tout, 0.3));
            link->post(gen, [label](ControlWindow &w) {
                w._on_status_change(QStringLiteral("Actualisation ") + label + QStringLiteral("…"));
            });
            QVariantMap data = _fetch_tab_data(key, ctx);
            if (take_failure(data)) {
                const QString text = QStringLiteral("Impossible de lire ") + label + QStringLiteral(" (pas de réponse du contrôleur).");
                link->post(gen, [text](ControlWindow &w) {
                    w._box(QMessageBox::Warning, QStringLiteral("Erreur"), text, QMessageBox::Ok);
                });
            }
            post(key, data);
        } catch (...) {
            log().exception(QStringLiteral("Actualisation de l'onglet %1 échouée").arg(key));
        }
        post(QStringLiteral("__resume__"));
        link->post(gen, [](ControlWindow &w) { w._on_status_change(QString()); });
        idle_cursor_from_thread();
    }).detach();
}

// ---------------------------------------------------------------- control messages

void ControlWindow::_apply_tab_data(const QString &key, const QVariantMap &data)
{
    if (key == QLatin1String("__pause_poll__")) {
        _stop_polling();
    } else if (key == QLatin1String("__resume__")) {
        _start_polling();
    } else if (key == QLatin1String("__poll_now__")) {
        _trigger_poll();
    } else if (key == QLatin1String("__dashboard_resume__")) {
        if (_resume_timer)
            _resume_timer->start(800);
        else
            _start_polling();
    } else if (key == QLatin1String("__clear_events__")) {
        _tab_events->clear();
    } else if (key == QLatin1String("__model_set__")) {
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            const QString value = DataModel::value_text(it.value());
            _model->set(it.key(), value);
            if (it.key() == QLatin1String("DEV_DESC"))
                _hdr_desc->setText(value.isEmpty() ? QStringLiteral("--") : value);
            else if (it.key() == QLatin1String("SN"))
                _hdr_sn->setText(value.isEmpty() ? QStringLiteral("SN: --") : QStringLiteral("SN: ") + value);
        }
    } else if (key == QLatin1String("__load_failed__")) {
        _show_load_failed_banner(data.value(QStringLiteral("key")).toString());
    } else if (key == QLatin1String("schedule_refresh_ui")) {
        _tab_schedule->redraw();
    } else if (key == QLatin1String("calendar_refresh_ui")) {
        _tab_calendar->redraw();
    } else if (key == QLatin1String("consignes") || key == QLatin1String("params")) {
        DataUpdates updates;
        for (auto it = data.constBegin(); it != data.constEnd(); ++it)
            if (!it.key().startsWith(QLatin1String("__")))
                updates.append({it.key(), it.value()});
        _model->set_many(updates);
    } else if (key == QLatin1String("events") || key == QLatin1String("events_new")) {
        if (data.value(EVENTS_MODE).toString() == QLatin1String("all"))
            _tab_events->clear();
        const QVariantList records = data.value(EVENTS).toList();
        for (const QVariant &r : records) {
            const QStringList f = r.toStringList();
            if (f.size() == 4)
                _tab_events->append_event(f[0], f[1], f[2], f[3]);
        }
        _tab_events->mark_loaded();
    } else if (key == QLatin1String("comm")) {
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            if (it.key().startsWith(QLatin1String("__")))
                continue;
            const QString value = DataModel::value_text(it.value());
            _tab_comm->update_field(it.key(), value);
            _model->set(it.key(), value);
        }
    } else if (key == QLatin1String("info")) {
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            if (it.key().startsWith(QLatin1String("__")))
                continue;
            const QString value = DataModel::value_text(it.value());
            _tab_info->update_field(it.key(), value);
            _model->set(it.key(), value);
        }
        for (const QString &k : {QStringLiteral("UPTIME"), QStringLiteral("DATETIME")})
            _tab_info->update_field(k, _model->get(k, QStringLiteral("--")));
        const QString sn_key = QStringLiteral("SN"), desc_key = QStringLiteral("DEV_DESC");
        if (data.contains(sn_key) || data.contains(desc_key)) {
            const QString desc = data.contains(desc_key) ? DataModel::value_text(data.value(desc_key))
                                                         : _model->get(desc_key, QStringLiteral("--"));
            const QString sn = data.contains(sn_key) ? DataModel::value_text(data.value(sn_key))
                                                     : _model->get(sn_key, QStringLiteral("--"));
            _hdr_desc->setText(desc.isEmpty() ? QStringLiteral("--") : desc);
            _hdr_sn->setText(QStringLiteral("SN: ") + (sn.isEmpty() ? QStringLiteral("--") : sn));
        }
    }
}

// ---------------------------------------------------------------- start-up read

void ControlWindow::_start_init()
{
    const FetchContext ctx = _fetch_context();
    std::thread([ctx] {
        QString serial, description;
        try {
            if (ctx.dvk) {
                if (const auto sn = ctx.dvk->read_flash_parameter(CONN_SN, ctx.tout))
                    serial = format_hex8(*sn);
                if (const auto desc = ctx.dvk->read_device_description(1, ctx.tout))
                    description = desc->trimmed();
            }
        } catch (...) {
            log().exception(QStringLiteral("Lecture SN/description device au démarrage échouée"));
            serial.clear();
            description.clear();
        }
        ctx.link->post(ctx.generation,
                       [serial, description](ControlWindow &w) { w._on_init_done(serial, description); });
    }).detach();
}

void ControlWindow::_on_init_done(const QString &serial, const QString &description)
{
    _hdr_desc->setText(description.isEmpty() ? QStringLiteral("--") : description);
    _hdr_sn->setText(serial.isEmpty() ? QStringLiteral("SN: --") : QStringLiteral("SN: ") + serial);
    _on_progress(8, QStringLiteral("Informations système lues…"));
    _start_polling();
    const int gen = _generation;
    QTimer::singleShot(500, this, [this, gen] {
        if (gen == _generation && !_closing)
            _initial_load();
    });
}

// ---------------------------------------------------------------- initial load

void ControlWindow::_initial_load()
{
    const FetchContext ctx = _fetch_context();
    const bool serial_link = _mode == QLatin1String("rs485") || _mode == QLatin1String("ble");
    // The tabs outlive this load only as long as the window does: the window
    // waits for this thread before they go.
    ControlTab *schedule_tab = _tab_schedule;
    ControlTab *calendar_tab = _tab_calendar;
    ctx.link->enter_tab_user();
    std::thread([ctx, serial_link, schedule_tab, calendar_tab] {
        const auto &link = ctx.link;
        const int gen = ctx.generation;
        const double tout = ctx.tout;
        auto post = [&](const QString &k, const QVariantMap &d = {}) {
            link->post(gen, [k, d](ControlWindow &w) { w._apply_tab_data(k, d); });
        };
        auto progress = [&](int pct, const QString &text) {
            link->post(gen, [pct, text](ControlWindow &w) { w._on_progress(pct, text); });
        };
        auto status = [&](const QString &text) {
            link->post(gen, [text](ControlWindow &w) { w._on_status_change(text); });
        };

        try {
            // Foreground phase, under the loading overlay.
            if (serial_link) {
                post(QStringLiteral("__pause_poll__"));
                sleep_s(2 * tout + 0.1);
            }
            struct Fg {
                const char *key;
                const char *progress;
                const char *warning;
            };
            static constexpr Fg fg[] = {
                {"consignes", "Lecture des consignes…", "les consignes"},
                {"params", "Lecture des paramètres…", "les paramètres"},
            };
            QStringList failed_labels, failed_keys;
            for (int i = 0; i < 2; ++i) {
                if (link->stale(gen))
                    break;
                const QString key = QString::fromLatin1(fg[i].key);
                progress(int(10 + 80 * i / 2), QString::fromUtf8(fg[i].progress));
                QVariantMap data;
                try {
                    data = _fetch_tab_data(key, ctx);
                } catch (...) {
                    log().exception(QStringLiteral("Lecture %1 au démarrage échouée").arg(key));
                    data = no_response();
                }
                if (take_failure(data)) {
                    failed_labels << QString::fromUtf8(fg[i].warning);
                    failed_keys << key;
                }
                post(key, data);
                sleep_s(0.05);
            }
            if (serial_link)
                post(QStringLiteral("__resume__"));
            progress(100, QStringLiteral("Terminé"));
            link->post(gen, [](ControlWindow &w) { w._on_loading_done(); });
            if (!failed_labels.isEmpty())
                link->post(gen, [failed_labels](ControlWindow &w) { w._on_load_errors(failed_labels); });
            for (const QString &k : failed_keys)
                post(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), k}});
            post(QStringLiteral("__poll_now__"));
            sleep_s(std::max(0.5, 2 * tout + 0.3));

            // Background phase, while the dashboard is already live.
            if (!link->stale(gen)) {
                sleep_s(0.2);
                schedule_tab->set_suppress_errors(true);
                calendar_tab->set_suppress_errors(true);
                static constexpr const char *bg[] = {"comm", "info", "schedule", "calendar", "events"};
                for (const char *k : bg) {
                    const QString key = QString::fromLatin1(k);
                    if (link->stale(gen))
                        break;
                    post(QStringLiteral("__pause_poll__"));
                    status(QStringLiteral("Actualisation ") + _tab_label(key) + QStringLiteral("…"));
                    sleep_s(std::min(tout, 0.3));
                    if (link->stale(gen))
                        break;
                    bool failed = false;
                    if (key == QLatin1String("schedule") || key == QLatin1String("calendar")) {
                        try {
                            (key == QLatin1String("schedule") ? schedule_tab : calendar_tab)->refresh_blocking();
                        } catch (...) {
                            failed = true;
                        }
                    } else {
                        QVariantMap data;
                        try {
                            data = _fetch_tab_data(key, ctx);
                        } catch (...) {
                            log().exception(QStringLiteral("Lecture %1 au démarrage échouée").arg(key));
                            data = no_response();
                        }
                        failed = take_failure(data);
                        post(key, data);
                    }
                    if (link->stale(gen))
                        break;
                    post(QStringLiteral("__resume__"));
                    if (failed)
                        post(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), key}});
                    sleep_s(0.1);
                }
                schedule_tab->set_suppress_errors(false);
                calendar_tab->set_suppress_errors(false);
                if (!link->stale(gen))
                    status(QString());
            }
        } catch (...) {
            log().exception(QStringLiteral("Chargement initial interrompu"));
        }
        link->leave_tab_user();
    }).detach();
}

void ControlWindow::_on_load_errors(const QStringList &labels)
{
    if (_closing)
        return;
    QStringList lines;
    for (const QString &l : labels)
        lines << QStringLiteral("  • ") + l;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Lecture au démarrage"),
                                QStringLiteral("Impossible de lire les éléments suivants\n(pas de réponse du contrôleur) :\n\n")
                                    + lines.join(QLatin1Char('\n'))
                                    + QStringLiteral("\n\nUtilisez les boutons Actualiser dans chaque onglet."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("_load_error_box"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

ControlTab *ControlWindow::_tab_for_key(const QString &key) const
{
    if (key == QLatin1String("consignes"))
        return _tab_consignes;
    if (key == QLatin1String("params"))
        return _tab_params;
    if (key == QLatin1String("schedule"))
        return _tab_schedule;
    if (key == QLatin1String("calendar"))
        return _tab_calendar;
    if (key == QLatin1String("events"))
        return _tab_events;
    if (key == QLatin1String("comm"))
        return _tab_comm;
    if (key == QLatin1String("info"))
        return _tab_info;
    return nullptr;
}

void ControlWindow::_show_load_failed_banner(const QString &key)
{
    ControlTab *t = _tab_for_key(key);
    if (!t)
        return;
    QVBoxLayout *lay = t->tab_layout();
    if (!lay)
        return;
    if (t->findChild<QLabel *>(LOAD_FAILED_BANNER))
        return;
    auto *banner = new QLabel(QStringLiteral("⚠  Les données n'ont pas pu être chargées au démarrage. Veuillez actualiser cet onglet."), t);
    banner->setObjectName(LOAD_FAILED_BANNER);
    banner->setWordWrap(true);
    banner->setTextFormat(Qt::PlainText);
    banner->setStyleSheet(QStringLiteral("QLabel { background: #FFF3CD; color: #856404; font-size: 11px; font-weight: 600;"
                                         " padding: 8px 12px; border-radius: 6px; border: 1px solid #ffc107;"
                                         " margin: 4px 8px; }"));
    lay->insertWidget(0, banner);
}

void ControlWindow::_clear_load_failed_banners()
{
    for (const char *k : {"consignes", "params", "schedule", "calendar", "events", "comm", "info"}) {
        ControlTab *t = _tab_for_key(QString::fromLatin1(k));
        if (!t)
            continue;
        const auto banners = t->findChildren<QLabel *>(LOAD_FAILED_BANNER);
        for (QLabel *b : banners) {
            if (QVBoxLayout *lay = t->tab_layout())
                lay->removeWidget(b);
            delete b;
        }
    }
}
