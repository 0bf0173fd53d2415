// The login overlay, the two ways a login leads to a connected window (first
// login, re-login after a logout), and lending the TCP link to other windows.

#include "control/qt_control.h"
#include "control/control_log.h"

#include "control/qt_comm.h"
#include "control/qt_events.h"
#include "control/qt_info.h"
#include "link/data_model.h"
#include "link/qt_logging.h"
#include "shell/qt_login.h"
#include "shell/qt_tab_contract.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// ---------------------------------------------------------------- overlay on the window

void ControlWindow::_show_login_overlay()
{
    // A second request while the form is open keeps the existing overlay, so its signals are not
    // connected to a second form.
    if (_login_overlay)
        return;
    // Until a login reports a connection there is no link and no polling.
    _session->await_login();

    auto *overlay = new _LoginOverlay(centralWidget(), _app.get());
    _login_overlay = overlay;
    overlay->fit_parent();
    overlay->show();
    overlay->raise();
    // The tab widget owns the effect once it is set. A new one is made only after
    // _hide_login_overlay has removed the last and cleared the pointer.
    if (!_blur_fx) {
        _blur_fx = new QGraphicsBlurEffect();
        _blur_fx->setBlurRadius(6);
        _tabs->setGraphicsEffect(_blur_fx);
    }
    // _relogin() is asked when the signal arrives, not when the overlay is built, and decides
    // whether the tabs have to be moved to a new model.
    connect(overlay, &_LoginOverlay::connected, this, [this] {
        if (_relogin())
            _on_login_reconnected();
        else
            _on_login_connected();
    });
    // Giving up the login closes the window, which goes through closeEvent like any other close.
    connect(overlay, &_LoginOverlay::cancelled, this, &QWidget::close);
    menuBar()->setEnabled(false);
    overlay->focus_form();
}

void ControlWindow::_hide_login_overlay()
{
    if (_login_overlay) {
        // Reached from the form's own signal: it goes once that has returned.
        _login_overlay->hide();
        _login_overlay->deleteLater();
        // Cleared right away, though the widget lives a little longer, so that the next logout can
        // build a fresh overlay.
        _login_overlay = nullptr;
    }
    // Removing the effect makes Qt delete it, so the pointer must be dropped with it.
    _tabs->setGraphicsEffect(nullptr);
    _blur_fx = nullptr;
    menuBar()->setEnabled(true);
    _session->logged_in();
}

void ControlWindow::_start_init_later()
{
    // Same guard as for the initial load: a logout or close within the 200 ms changes the
    // generation or the state, and the start-up read is skipped.
    const int gen = generation();
    QTimer::singleShot(200, this, [this, gen] {
        if (gen == generation() && !_closing() && !_closed())
            _start_init();
    });
}

// ---------------------------------------------------------------- logins

void ControlWindow::_on_login_connected()
{
    // On a first login the tabs are not rebuilt. Polling is not started here either, but in
    // _on_init_done once the start-up read has reported.
    _hide_login_overlay();
    _update_statusbar_conn();
    _show_loading_overlay();
    _start_init_later();
}

void ControlWindow::_on_login_reconnected()
{
    // After a logout the tabs still hold the former model, so they are rebuilt before the start-up
    // read is scheduled. Unlike the first login, the rebuild itself starts polling.
    _hide_login_overlay();
    _clear_load_failed_banners();
    _rebuild_after_login();
    _start_init_later();
}

void ControlWindow::_reset_all_displays()
{
    _clear_load_failed_banners();
    _hdr_desc->clear();
    _hdr_sn->clear();
    _show_datetime_badge(QString());
    for (int i = 0; i < _tabs->count(); ++i) {
        ControlTab *page = tab(i);
        if (auto *t = tab_as<ModelBoundTab>(page)) {
            // An exception from one tab is logged and the loop goes on, so the remaining tabs are
            // still reset.
            try {
                t->reset_after_logout();
            } catch (...) {
                control_log().exception(QStringLiteral("reset_after_logout a échoué"));
            }
            const QHash<QString, QLabel *> labels = t->value_labels();
            for (QLabel *l : labels)
                if (l)
                    l->setText(QStringLiteral("--"));
        }
        // Tested apart from the model binding, since the two roles are independent and a page may
        // have both.
        if (auto *t = tab_as<EventLogTab>(page))
            t->clear();
    }
}

void ControlWindow::_rebuild_after_login()
{
    _reset_all_displays();
    // Each tab lets go of the former model before it takes the new one, so
    // nothing is connected twice.
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto *t = tab_as<ModelBoundTab>(tab(i))) {
            try {
                t->set_model(_model);
            } catch (...) {
                control_log().exception(QStringLiteral("Rattachement d'un onglet au nouveau modèle échoué"));
            }
        }
    }
    // _logout parks the former model here because the tabs still use it. It can go only after the
    // loop above has offered each tab the new one.
    if (_previous_model) {
        _previous_model->deleteLater();
        _previous_model = nullptr;
    }
    // Started only after the rebinding, so that a tab begins its work on the new model. closeEvent
    // stops the same tabs.
    for (int i = 0; i < _tabs->count(); ++i) {
        if (auto *t = tab_as<StartableTab>(tab(i))) {
            try {
                t->start();
            } catch (...) {
                control_log().exception(QStringLiteral("Démarrage du graphique échoué"));
            }
        }
    }
    _update_statusbar_conn();
    _apply_access_level();
    _show_loading_overlay();
    _start_polling();
}

// ---------------------------------------------------------------- link hand-over

bool ControlWindow::release_tcp_for_external()
{
    return _session->lend();
}

bool ControlWindow::reacquire_tcp_after_external()
{
    return _session->take_back();
}

QString ControlWindow::link_address() const
{
    return _app->target_ip;
}
