/*
 * Lays a translucent veil with a centred progress card over its parent and swallows the mouse and
 * key events that reach it. An event filter on the parent keeps the veil at the parent's size,
 * while set_progress moves the bar and changes the step text.
 */
#include "control/qt_loading_overlay.h"

#include "shell/qt_styles.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

_LoadingOverlay::_LoadingOverlay(QWidget *parent) : QWidget(parent)
{
    // The veil must be able to hold the keyboard focus for keyPressEvent to stop the keys. The
    // attribute below keeps mouse events from passing on to the parent.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("loadingCard"));
    card->setFixedSize(440, 170);
    card->setStyleSheet(QStringLiteral("QFrame#loadingCard { background: white; border: 1px solid %1; border-radius: 12px; }")
                            .arg(colors::eco_light.name()));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(26, 22, 26, 22);
    col->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Chargement de la configuration…"), card);
    // Transparent: the global sheet would paint the window's ground behind the texts.
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 700; border: none; background: transparent;")
                             .arg(colors::hg_deeper.name()));
    _step = new QLabel(QStringLiteral("Initialisation…"), card);
    _step->setTextFormat(Qt::PlainText);
    _step->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none; background: transparent;")
                             .arg(colors::text.name()));
    _bar = new QProgressBar(card);
    _bar->setRange(0, 100);
    _bar->setValue(0);
    _bar->setTextVisible(true);
    _bar->setAlignment(Qt::AlignCenter);
    _bar->setFixedHeight(14);
    _bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid %1; border-radius: 6px; color: %2; font-size: 10px;"
                       " font-weight: bold; text-align: center; background: white; }"
                       " QProgressBar::chunk { background: %3; border-radius: 5px; }")
            .arg(colors::eco_light.name(), colors::hg_deeper.name(), colors::hg_blue.name()));
    col->addWidget(title);
    col->addWidget(_step);
    col->addStretch(1);
    col->addWidget(_bar);
    outer->addWidget(card, 0, Qt::AlignCenter);

    // No layout of the parent holds the veil, so it learns of size changes by watching the
    // parent's events.
    if (parent)
        parent->installEventFilter(this);
}

// The percentage is clamped, so 130 shows as 100 and -5 as 0. An empty text moves the bar and
// keeps the last step shown.
void _LoadingOverlay::set_progress(int pct, const QString &text)
{
    _bar->setValue(std::clamp(pct, 0, 100));
    if (!text.isEmpty())
        _step->setText(text);
}

void _LoadingOverlay::fit_parent()
{
    if (QWidget *p = parentWidget()) {
        // The parent's rect() starts at 0,0, which is what a child's geometry is relative to.
        // raise() then puts the veil above siblings created after it.
        setGeometry(p->rect());
        raise();
    }
}

bool _LoadingOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fit_parent();
    // The parent's event is only observed: the base class lets it through, so the parent still
    // handles its own resize or show.
    return QWidget::eventFilter(watched, event);
}

void _LoadingOverlay::mousePressEvent(QMouseEvent *e) { e->accept(); }
void _LoadingOverlay::mouseMoveEvent(QMouseEvent *e) { e->accept(); }
void _LoadingOverlay::mouseReleaseEvent(QMouseEvent *e) { e->accept(); }
void _LoadingOverlay::keyPressEvent(QKeyEvent *e) { e->accept(); }

void _LoadingOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // An alpha of 190 out of 255 hides about three quarters of what lies below. The card is a
    // child, painted afterwards, and stays opaque.
    p.fillRect(rect(), QColor(255, 255, 255, 190));
}
