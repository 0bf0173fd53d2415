// Tab reads through the window's runner, the control-message channel, the
// start-up read and the two-phase initial load.

#include "control/qt_control.h"

#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "shell/qt_tab_contract.h"
#include "shell/qt_utils.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const Logger &log() { return get_logger(QStringLiteral("qt_control")); }

const QString LOAD_FAILED_BANNER = QStringLiteral("_load_failed_banner");

using tab_read::no_response;
using tab_read::take_failure;

// The foreground load phase, under the loading overlay.
struct ForegroundRead
{
    const char *key;
    const char *progress;
    const char *warning;
};
constexpr ForegroundRead FOREGROUND[] = {
    {"consignes", "Lecture des consignes…", "les consignes"},
    {"params", "Lecture des paramètres…", "les paramètres"},
};
// The background phase, while the dashboard is already live; a key whose
// tab has no read of the window's counts as read.
constexpr const char *BACKGROUND[] = {"comm", "info", "schedule", "calendar", "events"};

} // namespace

// ---------------------------------------------------------------- reads

QString ControlWindow::_tab_label(const QString &key)
{
    const TabDescriptor *row = tab_row_for_key(key);
    return row && *row->read_label ? QString::fromUtf8(row->read_label) : key;
}

QVariantMap ControlWindow::_fetch_tab_data(const QString &key, const DeviceContext &ctx)
{
    // No channel: nothing goes stale and nothing is reported.
    return _fetch_tab_data(key, DeviceJob(ctx, nullptr));
}

QVariantMap ControlWindow::_fetch_tab_data(const QString &key, const DeviceJob &job)
{
    const TabDescriptor *row = tab_row_for_key(key);
    if (!row || !row->fetch)
        return {};
    if (!job.dvk())
        return no_response();
    return row->fetch(key, job);
}

void ControlWindow::_refresh_tab(const QString &key)
{
    const QString label = _tab_label(key);
    RunOptions options;
    options.pause_poll = true;
    options.busy_cursor = true;
    options.status_text = QStringLiteral("Actualisation ") + label + QStringLiteral("…");
    options.failure_log = QStringLiteral("Actualisation de l'onglet %1 échouée").arg(key);
    _runner->run(
        [key, label](DeviceJob &job) {
            QVariantMap data = _fetch_tab_data(key, job);
            if (take_failure(data))
                job.warning(QStringLiteral("Erreur"),
                            QStringLiteral("Impossible de lire ") + label + QStringLiteral(" (pas de réponse du contrôleur)."));
            job.apply(key, data);
        },
        options);
}

// ---------------------------------------------------------------- control messages

void ControlWindow::_msg_pause_poll(const QVariantMap &) { _stop_polling(); }
void ControlWindow::_msg_resume(const QVariantMap &) { _start_polling(); }
void ControlWindow::_msg_poll_now(const QVariantMap &) { _trigger_poll(); }

void ControlWindow::_msg_dashboard_resume(const QVariantMap &)
{
    if (_resume_timer)
        _resume_timer->start(800);
    else
        _start_polling();
}

void ControlWindow::_msg_clear_events(const QVariantMap &)
{
    for (int i = 0; i < _tabs->count(); ++i)
        if (auto *t = tab_as<EventLogTab>(tab(i)))
            t->clear();
}

void ControlWindow::_msg_model_set(const QVariantMap &data)
{
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        const QString value = DataModel::value_text(it.value());
        _model->set(it.key(), value);
        if (it.key() == QLatin1String("DEV_DESC"))
            _show_description(value);
        else if (it.key() == QLatin1String("SN"))
            _show_serial(value);
    }
}

void ControlWindow::_msg_load_failed(const QVariantMap &data)
{
    _show_load_failed_banner(data.value(QStringLiteral("key")).toString());
}

void ControlWindow::_apply_tab_data(const QString &key, const QVariantMap &data)
{
    using Handler = void (ControlWindow::*)(const QVariantMap &);
    static const std::pair<const char *, Handler> messages[] = {
        {"__pause_poll__", &ControlWindow::_msg_pause_poll},
        {"__resume__", &ControlWindow::_msg_resume},
        {"__poll_now__", &ControlWindow::_msg_poll_now},
        {"__dashboard_resume__", &ControlWindow::_msg_dashboard_resume},
        {"__clear_events__", &ControlWindow::_msg_clear_events},
        {"__model_set__", &ControlWindow::_msg_model_set},
        {"__load_failed__", &ControlWindow::_msg_load_failed},
    };
    for (const auto &[name, handler] : messages) {
        if (key == QLatin1String(name)) {
            (this->*handler)(data);
            return;
        }
    }
    for (const TabDescriptor &row : tab_table()) {
        if (*row.redraw_message && key == QLatin1String(row.redraw_message)) {
            if (auto *t = tab_as<RefreshableTab>(_tab_of(row)))
                t->redraw();
            return;
        }
    }
    // A tab's read result; any other key has no effect.
    if (const TabDescriptor *row = tab_row_for_key(key); row && row->apply)
        row->apply(*_host, _tab_of(*row), key, data);
}

// ---------------------------------------------------------------- start-up read

void ControlWindow::_start_init()
{
    const auto link = _link;
    _runner->run([link](DeviceJob &job) {
        QString serial, description;
        try {
            if (DvkDriver *dvk = job.dvk()) {
                if (const auto sn = dvk->read_flash_parameter(CONN_SN, job.tout()))
                    serial = format_hex8(*sn);
                if (const auto desc = dvk->read_device_description(1, job.tout()))
                    description = desc->trimmed();
            }
        } catch (...) {
            log().exception(QStringLiteral("Lecture SN/description device au démarrage échouée"));
            serial.clear();
            description.clear();
        }
        link->init(job.generation(), serial, description);
    });
}

void ControlWindow::_on_init_done(const QString &serial, const QString &description)
{
    _hdr_desc->setText(description.isEmpty() ? QStringLiteral("--") : description);
    _hdr_sn->setText(serial.isEmpty() ? QStringLiteral("SN: --") : QStringLiteral("SN: ") + serial);
    _on_progress(8, QStringLiteral("Informations système lues…"));
    _start_polling();
    const int gen = _generation;
    QTimer::singleShot(500, this, [this, gen] {
        if (gen == _generation && !_closing())
            _initial_load();
    });
}

// ---------------------------------------------------------------- initial load

void ControlWindow::_initial_load()
{
    const bool serial_link = _mode == QLatin1String("rs485") || _mode == QLatin1String("ble");
    const auto link = _link;
    RunOptions options;
    options.failure_log = QStringLiteral("Chargement initial interrompu");
    _runner->run(
        [link, serial_link](DeviceJob &job) {
            const int gen = job.generation();
            const double tout = job.tout();
            auto read = [&job](const QString &key) {
                QVariantMap data;
                try {
                    data = _fetch_tab_data(key, job);
                } catch (...) {
                    log().exception(QStringLiteral("Lecture %1 au démarrage échouée").arg(key));
                    data = no_response();
                }
                return data;
            };

            // Foreground phase, under the loading overlay.
            if (serial_link) {
                job.apply(QStringLiteral("__pause_poll__"));
                job.wait(2 * tout + 0.1);
            }
            QStringList failed_labels, failed_keys;
            const int n = int(std::size(FOREGROUND));
            for (int i = 0; i < n; ++i) {
                if (job.stale())
                    break;
                const QString key = QString::fromLatin1(FOREGROUND[i].key);
                link->progress(gen, int(10 + 80 * i / n), QString::fromUtf8(FOREGROUND[i].progress));
                QVariantMap data = read(key);
                if (take_failure(data)) {
                    failed_labels << QString::fromUtf8(FOREGROUND[i].warning);
                    failed_keys << key;
                }
                job.apply(key, data);
                job.wait(0.05);
            }
            if (serial_link)
                job.apply(QStringLiteral("__resume__"));
            link->progress(gen, 100, QStringLiteral("Terminé"));
            link->loading_done(gen);
            if (!failed_labels.isEmpty())
                link->load_errors(gen, failed_labels);
            for (const QString &k : failed_keys)
                job.apply(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), k}});
            job.apply(QStringLiteral("__poll_now__"));
            if (!job.wait(std::max(0.5, 2 * tout + 0.3)) || !job.wait(0.2))
                return;

            // Background phase, while the dashboard is already live.
            for (const char *k : BACKGROUND) {
                const QString key = QString::fromLatin1(k);
                if (job.stale())
                    break;
                job.apply(QStringLiteral("__pause_poll__"));
                job.status(QStringLiteral("Actualisation ") + _tab_label(key) + QStringLiteral("…"));
                if (!job.wait(std::min(tout, 0.3)))
                    break;
                bool failed = false;
                const TabDescriptor *row = tab_row_for_key(key);
                if (row && row->fetch) {
                    QVariantMap data = read(key);
                    failed = take_failure(data);
                    job.apply(key, data);
                }
                if (job.stale())
                    break;
                job.apply(QStringLiteral("__resume__"));
                if (failed)
                    job.apply(QStringLiteral("__load_failed__"), {{QStringLiteral("key"), key}});
                job.wait(0.1);
            }
            if (!job.stale())
                job.status(QString());
        },
        options);
}

void ControlWindow::_on_load_errors(const QStringList &labels)
{
    if (_closing())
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
    const TabDescriptor *row = tab_row_for_key(key);
    return row ? _tab_of(*row) : nullptr;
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
    for (const TabDescriptor &row : tab_table()) {
        if (!*row.key)
            continue;
        ControlTab *t = _tab_of(row);
        const auto banners = t->findChildren<QLabel *>(LOAD_FAILED_BANNER);
        for (QLabel *b : banners) {
            if (QVBoxLayout *lay = t->tab_layout())
                lay->removeWidget(b);
            delete b;
        }
    }
}
