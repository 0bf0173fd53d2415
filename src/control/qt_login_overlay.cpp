#include "control/qt_login_overlay.h"

#include "shell/qt_login.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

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

// The form is put up while the window is still hidden, where no field can take
// the focus; it is placed again when the window first shows. A restore from
// the task bar (spontaneous) leaves the focus where the user left it.
void _LoginOverlay::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!e->spontaneous())
        focus_form();
}

void _LoginOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 255, 190));
}
