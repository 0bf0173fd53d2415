// Store to flash, factory restore, event clearing, and letting a connection
// go: logout and closing, in the session's order with the window's own steps.

#include "control/qt_control.h"
#include "control/control_log.h"
#include "configfile/qt_config_import.h"

#include "control/qt_events.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "params/param_write_check.h"
#include "params/qt_params_tab.h"
#include "shell/qt_notifications.h"
#include "shell/qt_settings.h"
#include "shell/qt_tab_read.h"
#include "shell/qt_tab_contract.h"
#include "timeprog/timeprog_tab.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGraphicsBlurEffect>
#include <QMessageBox>
#include <QTabWidget>

// ---------------------------------------------------------------- store to flash

namespace {

// A store without a reply in time may still have been done.
const QString STORE_UNANSWERED =
    QStringLiteral("Pas de réponse du contrôleur à la sauvegarde en flash : elle a peut-être été faite.");

}  // namespace

void ControlWindow::_on_shortcut_store()
{
    // Only a connected window of a level that may edit stores.
    if (!_allows(LEVEL_STORE) || _awaiting_login() || _closing() || _tcp_released())
        return;
    _store_params();
}

namespace {

bool store_answered(const DeviceJob &job)
{
    try {
        return job.dvk() && job.dvk()->store_parameters(job.tout()).has_value();
    } catch (...) {
        control_log().exception(QStringLiteral("Sauvegarde en flash échouée"));
        return false;
    }
}

}  // namespace

QList<SerialJobQueue *> ControlWindow::_timeprog_sequences() const
{
    QList<SerialJobQueue *> queues;
    for (int i = 0; i < _tabs->count(); ++i)
        if (auto *t = qobject_cast<TimeprogTab *>(tab(i)))
            queues.append(&t->editor()->sequence_queue());
    return queues;
}

void ControlWindow::_store_params()
{
    const auto channel = this->channel();
    const QList<SerialJobQueue *> sequences = _timeprog_sequences();
    if (sequences.isEmpty()) {
        runner()->run([channel](DeviceJob &job) { channel->store(job.generation(), store_answered(job)); });
        return;
    }
    // Flash must never get a time program or calendar half rewritten: the
    // store comes after the changes asked before it, with none under way.
    const DeviceJob job = runner()->ticket();
    SerialJobQueue::run_after_all(sequences, [channel, job] { channel->store(job.generation(), store_answered(job)); });
}

void ControlWindow::_store_done(bool answered)
{
    if (answered) {
        _box(QMessageBox::Information, QStringLiteral("Sauvegarde"), QStringLiteral("Paramètres sauvegardés."),
             QMessageBox::Ok);
        _clear_all_pending();
    } else {
        // The flash cannot be read back: what the store copies is read again,
        // and the banners stay until a store is answered.
        for (int i = 0; i < _tabs->count(); ++i)
            if (auto *t = qobject_cast<TimeprogTab *>(tab(i)))
                t->store_unanswered();
        _box(QMessageBox::Warning, QStringLiteral("Sauvegarde"), STORE_UNANSWERED, QMessageBox::Ok,
             QStringLiteral("Les modifications restent signalées non sauvegardées ; « 💾 Enregistrer » peut être "
                            "relancé sans risque."));
    }
}

void ControlWindow::_clear_all_pending()
{
    for (int i = 0; i < _tabs->count(); ++i)
        if (auto *t = tab_as<EditingTab>(tab(i)))
            t->show_pending(false);
}

bool ControlWindow::_has_any_pending() const
{
    for (int i = 0; i < _tabs->count(); ++i)
        if (auto *t = tab_as<EditingTab>(tab(i)); t && t->pending_shown())
            return true;
    return false;
}

// ---------------------------------------------------------------- factory restore

void ControlWindow::_factory_reset()
{
    if (!notify_question(this, QStringLiteral("Valeurs d'usine"),
                         QStringLiteral("Restaurer les valeurs d'usine ?\nToutes les modifications seront écrasées.")))
        return;
    const auto channel = this->channel();
    runner()->run([channel](DeviceJob &job) {
        bool answered = false;
        try {
            answered = job.dvk() && job.dvk()->restore_parameters_factory_value(job.tout()).has_value();
        } catch (...) {
            control_log().exception(QStringLiteral("Restauration des valeurs d'usine échouée"));
        }
        channel->factory(job.generation(), answered);
    });
}

void ControlWindow::_factory_done(bool answered)
{
    if (answered) {
        const int gen = generation();
        _forget_undo();
        _box(QMessageBox::Information, QStringLiteral("Valeurs d'usine"), QStringLiteral("Valeurs d'usine restaurées."),
             QMessageBox::Ok);
        if (gen == generation() && !_closed())
            _refresh_tab(QStringLiteral("params"));
    } else {
        _factory_check();
    }
}

void ControlWindow::_factory_check()
{
    RunOptions options;
    options.pause_poll = true;
    options.busy_cursor = true;
    options.status_text = QStringLiteral("Relecture des paramètres…");
    options.failure_log = QStringLiteral("Relecture des paramètres après la restauration échouée");
    runner()->run<QVariantMap>(
        [](DeviceJob &job) {
            // The controller may still be busy with the restore, and its late
            // reply still on the way: the link is in step once a read is answered.
            if (!read_group_after_silence(job, 0))
                return tab_read::no_response();
            return _fetch_tab_data(QStringLiteral("params"), job);
        },
        this, [this](QVariantMap data) { _factory_checked(std::move(data)); }, options);
}

void ControlWindow::_factory_checked(QVariantMap data)
{
    const bool failed = tab_read::take_failure(data);
    bool changed = false;
    for (const auto &[code, value] : data.value(tab_read::VALUES).value<DataUpdates>()) {
        const QString before = _model->get(code, QString());
        changed = changed || (!before.isEmpty() && before != DataModel::value_text(value).trimmed());
    }
    _apply_tab_data(QStringLiteral("params"), data);
    // Done, or perhaps done: the entries would write back words from before it.
    if (changed || failed)
        _forget_undo();
    if (changed)
        _box(QMessageBox::Information, QStringLiteral("Valeurs d'usine"),
             QStringLiteral("Valeurs d'usine restaurées (réponse du contrôleur hors délai)."), QMessageBox::Ok,
             QStringLiteral("Paramètres relus sur le contrôleur."));
    else if (failed)
        _box(QMessageBox::Warning, QStringLiteral("Erreur"),
             QStringLiteral("Pas de réponse du contrôleur à la restauration."), QMessageBox::Ok,
             QStringLiteral("La relecture des paramètres n'a pas répondu non plus : les valeurs affichées peuvent "
                            "différer de celles du contrôleur."));
    else
        _box(QMessageBox::Warning, QStringLiteral("Erreur"), QStringLiteral("Restauration échouée (pas de réponse)."),
             QMessageBox::Ok, QStringLiteral("Paramètres relus : aucune valeur n'a changé sur le contrôleur."));
}

void ControlWindow::_forget_undo()
{
    if (auto *params = find_tab<ParametresTab>())
        params->clear_undo();
}

// ---------------------------------------------------------------- event clearing

void ControlWindow::_clear_events()
{
    runner()->run([](DeviceJob &job) {
        bool answered = false;
        try {
            answered = job.dvk() && job.dvk()->write_events_command(0, job.tout()).has_value();
        } catch (...) {
            control_log().exception(QStringLiteral("Effacement des événements échoué"));
        }
        if (answered)
            job.apply(QStringLiteral("__clear_events__"));
        else
            job.warning(QStringLiteral("Erreur"),
                        QStringLiteral("Impossible d'effacer les événements (pas de réponse du contrôleur)."));
    });
}

// ---------------------------------------------------------------- unsaved changes

bool ControlWindow::_store_now()
{
    // On the GUI thread: the question's answer is needed before going on.
    // A time-program change under way ends first.
    const SerialJobQueue::Held held = SerialJobQueue::hold_all(_timeprog_sequences());
    const DeviceContext ctx = device_context(*_app);
    try {
        return ctx.dvk && ctx.dvk->store_parameters(ctx.tout).has_value();
    } catch (...) {
        control_log().exception(QStringLiteral("Sauvegarde en flash échouée"));
        return false;
    }
}

bool ControlWindow::_ask_unsaved(const QString &second_line, bool info_after_store)
{
    const int answer = _box(QMessageBox::Question, QStringLiteral("Modifications non sauvegardées"),
                            QStringLiteral("Des modifications n'ont pas été enregistrées.\n") + second_line,
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        if (_store_now()) {
            _clear_all_pending();
            if (info_after_store)
                _box(QMessageBox::Information, QStringLiteral("Sauvegarde"), QStringLiteral("Paramètres sauvegardés."),
                     QMessageBox::Ok);
        } else {
            _box(QMessageBox::Warning, QStringLiteral("Sauvegarde"), STORE_UNANSWERED, QMessageBox::Ok);
        }
        return true;
    }
    return answer == QMessageBox::No;
}

// ---------------------------------------------------------------- logout

void ControlWindow::_logout(bool skip_unsaved_check)
{
    // Awaiting a login there is nothing to let go: two logouts end in one.
    if (_awaiting_login() || _closed())
        return;
    if (!skip_unsaved_check && _session->log_out_after_writes([this] { _do_logout(false); })) {
        _sb_status->setText(QStringLiteral("Déconnexion après l'écriture en cours…"));
        return;
    }
    _do_logout(skip_unsaved_check);
}

void ControlWindow::_wait_writes_for_close()
{
    QEventLoop loop;
    // Held by the session's wait, which may outlive this loop (an exit of the application).
    const QPointer<QEventLoop> waiting(&loop);
    if (!_session->after_writes([waiting] {
            if (waiting)
                waiting->quit();
        }))
        return;
    _close_waiting = true;
    _sb_status->setText(QStringLiteral("Fermeture après l'écriture en cours…"));
    loop.exec();
    _close_waiting = false;
    _sb_status->clear();
}

void ControlWindow::_do_logout(bool skip_unsaved_check)
{
    if (_awaiting_login() || _closed())
        return;
    if (!skip_unsaved_check && _has_any_pending()) {
        if (!_ask_unsaved(QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"), true))
            return;
        // The question ran a nested loop.
        if (_awaiting_login() || _closed())
            return;
    }

    ControlSession::EndSteps steps;
    steps.let_go = [this] { _close_own_message_boxes(false); };
    // With the link closed, a running import ends quickly; it uses this model and these tabs.
    steps.link_closed = [this] { wait_config_imports(this); };
    steps.lock_released = [this] {
        _app->reinit();  // keeps the access level

        // The tabs keep the former model until a login re-points them.
        delete _previous_model;
        _previous_model = _model;
        _model = new DataModel(this);

        // A load of the former connection will never end its overlay.
        if (_loading_overlay)
            _on_loading_done();
        // Its own clearing of the status text was dropped with it.
        _sb_status->clear();
    };
    _session->log_out(steps);
    _show_login_overlay();
}

// ---------------------------------------------------------------- closing

void ControlWindow::closeEvent(QCloseEvent *event)
{
    if (_closed()) {
        event->accept();
        return;
    }
    // A second close while the first waits for a write: the first goes on.
    if (_close_waiting) {
        event->ignore();
        return;
    }
    save_geometry(this, QStringLiteral("ControlWindow"));
    if (!_closing()) {
        _wait_writes_for_close();
        // The wait ran a loop: a logout or another close may have come.
        if (_closed()) {
            event->accept();
            return;
        }
    }
    if (!_closing() && _has_any_pending()) {
        if (!_ask_unsaved(QStringLiteral("Voulez-vous les enregistrer avant de fermer ?"), false)) {
            event->ignore();
            return;
        }
        if (_closed()) {
            event->accept();
            return;
        }
    }
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto *t = tab_as<StartableTab>(tab(i))) {
            try {
                t->stop();
            } catch (...) {
                control_log().exception(QStringLiteral("Arrêt du graphique échoué"));
            }
        }
    }
    ControlSession::EndSteps steps;
    // With the link closed, a running import ends quickly; it uses this model and these tabs.
    steps.link_closed = [this] { wait_config_imports(this); };
    steps.lock_released = [this] { _close_own_message_boxes(true); };
    _session->close(steps);
    Q_EMIT closed_to_home();
    event->accept();
}
