#include "shell/qt_steady_slot.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

SteadySlot::SteadySlot(QWidget *child, QWidget *parent) : SteadySlot(child, std::nullopt, parent) {}

SteadySlot::SteadySlot(QWidget *child, std::optional<QSize> fixed_hint, QWidget *parent)
    : QWidget(parent), m_child(child), m_fixed(fixed_hint)
{
    // Being a class of its own, the global sheet's plain-widget ground is not
    // painted here: what lies behind shows through, as behind the bare widget.
    child->setParent(this);
}

void SteadySlot::set_ground(const QColor &ground)
{
    m_ground = ground;
    setAttribute(Qt::WA_OpaquePaintEvent, ground.alpha() == 255);
    update();
}

QSize SteadySlot::sizeHint() const { return (m_reported = hints()).first; }

QSize SteadySlot::minimumSizeHint() const { return (m_reported = hints()).second; }

bool SteadySlot::event(QEvent *e)
{
    // What the widget's own geometry changes post here, as there is no layout.
    if (e->type() == QEvent::LayoutRequest) {
        if (hints() != m_reported)
            updateGeometry();
        return true;
    }
    return QWidget::event(e);
}

// Centred within its own size limits, as a layout places a widget.
void SteadySlot::resizeEvent(QResizeEvent *)
{
    const QSize size = rect().size().boundedTo(m_child->maximumSize());
    m_child->setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size, rect()));
}

void SteadySlot::paintEvent(QPaintEvent *e)
{
    if (!m_ground)
        return;
    QPainter p(this);
    p.fillRect(e->rect(), *m_ground);
}

std::pair<QSize, QSize> SteadySlot::hints() const
{
    if (m_fixed)
        return {*m_fixed, *m_fixed};
    const QSize least = m_child->minimumSize(), most = m_child->maximumSize();
    return {m_child->sizeHint().expandedTo(least).boundedTo(most),
            m_child->minimumSizeHint().expandedTo(least).boundedTo(most)};
}
