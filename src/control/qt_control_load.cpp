// Tab reads through the window's runner, the control-message channel, and
// what the window shows of the start-up read and load.

#include "control/qt_control.h"

#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "shell/qt_tab_contract.h"
#include "shell/qt_utils.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Carries out tab reads and shows their results, and handles the messages that reach the window as
// keyed data. _apply_tab_data is the single dispatch point: it tries the fixed control messages,
// then the redraw messages of the tab table, then the tab whose read the key names. At start-up,
// _on_init_done fills the header, starts polling and schedules _initial_load. Failures there show
// as a banner inside a tab or as one list in a message box. Banners are found again by this object
// name, so showing and clearing must share it.
const QString LOAD_FAILED_BANNER = QStringLiteral("_load_failed_banner");

using tab_read::take_failure;

}  // namespace

// ---------------------------------------------------------------- reads

QVariantMap ControlWindow::_fetch_tab_data(const QString &key, const DeviceContext &ctx)
{
    // No channel: nothing goes stale and nothing is reported.
    return _fetch_tab_data(key, DeviceJob(ctx, nullptr));
}

// The job captures copies of the key and label and not the window, so the read itself touches no
// widget. Polling is paused for the length of the job through the run options.
void ControlWindow::_refresh_tab(const QString &key)
{
    const QString label = _tab_label(key);
    RunOptions options;
    options.pause_poll = true;
    options.busy_cursor = true;
    options.status_text = QStringLiteral("Actualisation ") + label + QStringLiteral("…");
    options.failure_log = QStringLiteral("Actualisation de l'onglet %1 échouée").arg(key);
    runner()->run(
        [key, label](DeviceJob &job) {
            QVariantMap data = _fetch_tab_data(key, job);
            // The failure is taken out of the data before it is passed on. A failed read therefore
            // warns and still goes on to apply, with whatever the map holds.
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

void ControlWindow::_msg_dashboard_resume(const QVariantMap &) { _session->resume_after_room_unit(); }

void ControlWindow::_msg_clear_events(const QVariantMap &)
{
    for (int i = 0; i < _tabs->count(); ++i)
        if (auto *t = tab_as<EventLogTab>(tab(i)))
            t->clear();
}

void ControlWindow::_msg_model_set(const QVariantMap &data)
{
    // Every entry goes into the model as text. Two keys also have a place in the header: an entry
    // "SN" is written to the model and then shown by _show_serial, while another key changes the
    // model alone.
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
    // Each control key is paired with the method that handles it. A new message needs a row here,
    // otherwise its key falls through to the tab lookups below and its handler is never called.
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
        // The first test skips rows that have no redraw message, which would otherwise match an
        // empty key. A match ends the dispatch even when the tab is not a RefreshableTab.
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
    _session->start_init();
}

void ControlWindow::_on_init_done(const QString &serial, const QString &description)
{
    // An empty answer shows a placeholder instead of a blank header: serial "1042" gives "SN:
    // 1042", an empty one "SN: --".
    _hdr_desc->setText(description.isEmpty() ? QStringLiteral("--") : description);
    _hdr_sn->setText(serial.isEmpty() ? QStringLiteral("SN: --") : QStringLiteral("SN: ") + serial);
    _on_progress(8, QStringLiteral("Informations système lues…"));
    _start_polling();
    // Logout and closing both bump the generation. If it was 3 here and a logout changes it within
    // the 500 ms, the comparison fails and the load is not started on a connection it was not
    // meant for. Passing this as context also drops the timer if the window is destroyed.
    const int gen = generation();
    QTimer::singleShot(500, this, [this, gen] {
        if (gen == generation() && !_closing())
            _initial_load();
    });
}

// ---------------------------------------------------------------- initial load

void ControlWindow::_initial_load()
{
    // The session is told whether the link is something other than TCP: true for every other mode,
    // false for TCP.
    _session->initial_load(_app->link_mode() != LinkMode::Tcp);
}

void ControlWindow::_on_load_errors(const QStringList &labels)
{
    // A load may report its errors while the connection is being let go; no new box is opened
    // then.
    if (_closing())
        return;
    QStringList lines;
    for (const QString &l : labels)
        lines << QStringLiteral("  • ") + l;
    // The box is shown without a nested event loop, so this method returns at once. It must live
    // on the heap and deletes itself when closed.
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
    // A key without a row in the tab table gives null, which callers have to check.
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
    // One banner per tab is enough: a second failure for the same tab finds the first label by
    // name and leaves it in place.
    if (t->findChild<QLabel *>(LOAD_FAILED_BANNER))
        return;
    auto *banner = new QLabel(QStringLiteral("⚠  Les données n'ont pas pu être chargées au démarrage. Veuillez actualiser cet onglet."), t);
    banner->setObjectName(LOAD_FAILED_BANNER);
    banner->setWordWrap(true);
    banner->setTextFormat(Qt::PlainText);
    banner->setStyleSheet(QStringLiteral("QLabel { background: #FFF3CD; color: #856404; font-size: 11px; font-weight: 600;"
                                         " padding: 8px 12px; border-radius: 6px; border: 1px solid #ffc107;"
                                         " margin: 4px 8px; }"));
    // Index 0 puts the banner above the tab's own content.
    lay->insertWidget(0, banner);
}

void ControlWindow::_clear_load_failed_banners()
{
    for (const TabDescriptor &row : tab_table()) {
        // Banners are placed through a tab's key, so a row without one cannot hold any.
        if (!*row.key)
            continue;
        ControlTab *t = _tab_of(row);
        const auto banners = t->findChildren<QLabel *>(LOAD_FAILED_BANNER);
        for (QLabel *b : banners) {
            if (QVBoxLayout *lay = t->tab_layout())
                lay->removeWidget(b);
            // Deleted at once and not with deleteLater: a label still waiting for deletion would
            // be found by _show_load_failed_banner and would suppress a new banner.
            delete b;
        }
    }
}
