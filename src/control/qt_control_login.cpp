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

// ---------------------------------------------------------------- _LoginOverlay

_LoginOverlay::_LoginOverlay(QWidget *parent, AppCore *core) : QWidget(parent)
{
    setObjectName(QStringLiteral("login_overlay"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);

    _dialog = new LoginDialog(core, false, this);
    // A plain child: no frame of its own, and never hidden by its own reject().
    _dialog->setWindowFlags(Qt::Widget);
    _dialog->setFixedSize(400, 340);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(_dialog, 0, Qt::AlignCenter);
    connect(_dialog, &LoginDialog::connected, this, [this] { Q_EMIT connected(); });

    // Escape anywhere in the form too: the form leaves it to its host, but a
    // field could take the key before it reaches the veil.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, [this] { Q_EMIT cancelled(); });

    if (parent)
        parent->installEventFilter(this);
}

void _LoginOverlay::fit_parent()
{
    if (QWidget *p = parentWidget()) {
        setGeometry(p->rect());
        raise();
    }
}

void _LoginOverlay::focus_form()
{
    if (auto *ip = _dialog->findChild<QComboBox *>(QStringLiteral("login_ip")); ip && ip->isVisible())
        ip->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool _LoginOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fit_parent();
    return QWidget::eventFilter(watched, event);
}

// Tab and Backtab go round the form's own fields: nothing under the veil
// takes the keyboard.
bool _LoginOverlay::focusNextPrevChild(bool next)
{
    QWidget *start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = this;
    QWidget *w = start;
    // At most one turn of the window's focus chain.
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled() && !w->focusProxy()
            && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != start);
    return true;
}

void _LoginOverlay::mousePressEvent(QMouseEvent *e) { e->accept(); }
void _LoginOverlay::mouseMoveEvent(QMouseEvent *e) { e->accept(); }
void _LoginOverlay::mouseReleaseEvent(QMouseEvent *e) { e->accept(); }

void _LoginOverlay::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        Q_EMIT cancelled();
        return;
    }
    QWidget::keyPressEvent(e);
}

void _LoginOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 255, 190));
}

// ---------------------------------------------------------------- overlay on the window

void ControlWindow::_show_login_overlay()
{
    if (_login_overlay)
        return;
    // Until a login reports a connection there is no link and no polling.
    _session->await_login();

    auto *overlay = new _LoginOverlay(centralWidget(), _app.get());
    _login_overlay = overlay;
    overlay->fit_parent();
    overlay->show();
    overlay->raise();
    if (!_blur_fx) {
        _blur_fx = new QGraphicsBlurEffect();
        _blur_fx->setBlurRadius(6);
        _tabs->setGraphicsEffect(_blur_fx);
    }
    connect(overlay, &_LoginOverlay::connected, this, [this] {
        if (_relogin())
            _on_login_reconnected();
        else
            _on_login_connected();
    });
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
        _login_overlay = nullptr;
    }
    _tabs->setGraphicsEffect(nullptr);
    _blur_fx = nullptr;
    menuBar()->setEnabled(true);
    _session->logged_in();
}

void ControlWindow::_start_init_later()
{
    const int gen = generation();
    QTimer::singleShot(200, this, [this, gen] {
        if (gen == generation() && !_closing() && !_closed())
            _start_init();
    });
}

// ---------------------------------------------------------------- logins

void ControlWindow::_on_login_connected()
{
    _hide_login_overlay();
    _mode = _app->_conn_mode;
    _update_statusbar_conn();
    _show_loading_overlay();
    _start_init_later();
}

void ControlWindow::_on_login_reconnected()
{
    _mode = _app->_conn_mode;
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
    if (_previous_model) {
        _previous_model->deleteLater();
        _previous_model = nullptr;
    }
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
