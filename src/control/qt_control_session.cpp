// Store to flash, factory restore, event clearing, and letting a connection
// go: logout and closing.

#include "control/qt_control.h"
#include "configfile/qt_config_import.h"

#include "control/qt_events.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "shell/qt_notifications.h"
#include "shell/qt_settings.h"
#include "shell/qt_tab_contract.h"

#include <QCloseEvent>
#include <QGraphicsBlurEffect>
#include <QMessageBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>


namespace {

const Logger &log() { return get_logger(QStringLiteral("qt_control")); }

} // namespace

// ---------------------------------------------------------------- store to flash

void ControlWindow::_on_shortcut_store()
{
    // Only a connected window of a level that may edit stores.
    if (!_allows(LEVEL_STORE) || _awaiting_login() || _closing() || _tcp_released())
        return;
    _store_params();
}

void ControlWindow::_store_params()
{
    const auto link = _link;
    _runner->run([link](DeviceJob &job) {
        bool answered = false;
        try {
            answered = job.dvk() && job.dvk()->store_parameters(job.tout()).has_value();
        } catch (...) {
            log().exception(QStringLiteral("Sauvegarde en flash échouée"));
        }
        link->store(job.generation(), answered);
    });
}

void ControlWindow::_store_done(bool answered)
{
    if (answered) {
        _box(QMessageBox::Information, QStringLiteral("Sauvegarde"), QStringLiteral("Paramètres sauvegardés."),
             QMessageBox::Ok);
        _clear_all_pending();
    } else {
        _box(QMessageBox::Warning, QStringLiteral("Erreur"), QStringLiteral("Sauvegarde échouée (pas de réponse)."),
             QMessageBox::Ok);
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
    const auto link = _link;
    _runner->run([link](DeviceJob &job) {
        bool answered = false;
        try {
            answered = job.dvk() && job.dvk()->restore_parameters_factory_value(job.tout()).has_value();
        } catch (...) {
            log().exception(QStringLiteral("Restauration des valeurs d'usine échouée"));
        }
        link->factory(job.generation(), answered);
    });
}

void ControlWindow::_factory_done(bool answered)
{
    if (answered) {
        const int gen = _generation;
        _box(QMessageBox::Information, QStringLiteral("Valeurs d'usine"), QStringLiteral("Valeurs d'usine restaurées."),
             QMessageBox::Ok);
        if (gen == _generation && !_closed())
            _refresh_tab(QStringLiteral("params"));
    } else {
        _box(QMessageBox::Warning, QStringLiteral("Erreur"), QStringLiteral("Restauration échouée (pas de réponse)."),
             QMessageBox::Ok);
    }
}

// ---------------------------------------------------------------- event clearing

void ControlWindow::_clear_events()
{
    _runner->run([](DeviceJob &job) {
        bool answered = false;
        try {
            answered = job.dvk() && job.dvk()->write_events_command(0, job.tout()).has_value();
        } catch (...) {
            log().exception(QStringLiteral("Effacement des événements échoué"));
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
    const DeviceContext ctx = device_context(*_app);
    try {
        return ctx.dvk && ctx.dvk->store_parameters(ctx.tout).has_value();
    } catch (...) {
        log().exception(QStringLiteral("Sauvegarde en flash échouée"));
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
            _box(QMessageBox::Warning, QStringLiteral("Erreur"), QStringLiteral("Sauvegarde échouée (pas de réponse)."),
                 QMessageBox::Ok);
        }
        return true;
    }
    return answer == QMessageBox::No;
}

// ---------------------------------------------------------------- logout

void ControlWindow::_close_link()
{
    try {
        if (const auto t = _app->mode_transport())
            t->disconnect();
    } catch (...) {
        // The link is let go whatever its close says.
    }
}

void ControlWindow::_release_session_lock()
{
    if (_app->_session_lock) {
        try {
            _app->_session_lock->release();
        } catch (...) {
            log().exception(QStringLiteral("Libération du verrou de session échouée"));
        }
        _app->_session_lock.reset();
    }
}

void ControlWindow::_logout(bool skip_unsaved_check)
{
    // Awaiting a login there is nothing to let go: two logouts end in one.
    if (_awaiting_login() || _closed())
        return;
    if (!skip_unsaved_check && _has_any_pending()) {
        if (!_ask_unsaved(QStringLiteral("Voulez-vous les enregistrer avant de vous déconnecter ?"), true))
            return;
        // The question ran a nested loop.
        if (_awaiting_login() || _closed())
            return;
    }

    _set_closing(true);
    _bump_generation();
    _stop_polling();
    _clear_room_unit_queue();
    _close_own_message_boxes(false);
    QThread::msleep(200);
    _close_link();
    // With the link closed, a running import ends quickly; it uses this model and these tabs.
    wait_config_imports(this);
    _release_session_lock();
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

    _set_closing(false);
    _show_login_overlay();
}

// ---------------------------------------------------------------- closing

void ControlWindow::_end_poll_thread()
{
    if (!_poll_thread)
        return;
    QThread *thread = _poll_thread;
    _poll_thread = nullptr;
    _poll_worker = nullptr;  // deleted on the thread's finish
    thread->quit();
    if (!thread->wait(3000)) {
        // Never destroy a running thread: it goes when its last cycle ends,
        // keeping the core that cycle works on.
        log().warning(QStringLiteral("Thread de polling toujours actif après 3000 ms"));
        thread->setParent(nullptr);
        const std::shared_ptr<AppCore> core = _app;
        QObject::connect(thread, &QThread::finished, thread, [thread, core] { thread->deleteLater(); });
        return;
    }
    delete thread;
}

void ControlWindow::closeEvent(QCloseEvent *event)
{
    if (_closed()) {
        event->accept();
        return;
    }
    save_geometry(this, QStringLiteral("ControlWindow"));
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
                log().exception(QStringLiteral("Arrêt du graphique échoué"));
            }
        }
    }
    _set_closing(true);
    _bump_generation();
    _stop_polling();
    _clear_room_unit_queue();
    if (_poll_worker) {
        QObject::disconnect(_poll_worker, &PollWorker::error_network, nullptr, nullptr);
        QObject::disconnect(_poll_worker, &PollWorker::error_comm, nullptr, nullptr);
    }
    _end_poll_thread();
    _close_link();
    // With the link closed, a running import ends quickly; it uses this model and these tabs.
    wait_config_imports(this);
    _release_session_lock();
    _close_own_message_boxes(true);
    _state = State::Closed;
    _link->closing.store(true);
    Q_EMIT closed_to_home();
    event->accept();
}
