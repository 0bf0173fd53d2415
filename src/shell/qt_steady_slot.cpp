#include "shell/qt_steady_slot.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

SteadySlot::SteadySlot(QWidget *child, QWidget *parent) : SteadySlot(child, std::nullopt, parent) {}

SteadySlot::SteadySlot(QWidget *child, std::optional<QSize> fixed_hint, QWidget *parent)
    : QWidget(parent), m_child(child), m_fixed(fixed_hint), m_child_most(child->maximumSize())
{
    // Being a class of its own, the global sheet's plain-widget ground is not
    // painted here: what lies behind shows through, as behind the bare widget.
    child->setParent(this);
}

void SteadySlot::set_ground(const QColor &ground)
{
    m_ground = ground;
    setAttribute(Qt::WA_OpaquePaintEvent, ground.alpha() == 255);
    m_child->removeEventFilter(this);
    m_child->installEventFilter(this);
    ground_child();
    update();
}

// Qt paints a changed widget that is opaque by itself; one that is not, from
// the window down to it. So the widget gets the ground under itself (and its
// style's ground over it, which Qt leaves out for an opaque widget) first in
// its own paint, and says it is opaque. One that fills its ground from its
// palette is left as it is.
void SteadySlot::ground_child()
{
    m_child->setAttribute(Qt::WA_OpaquePaintEvent,
                          m_ground && m_ground->alpha() == 255 && !m_child->autoFillBackground());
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

bool SteadySlot::eventFilter(QObject *watched, QEvent *e)
{
    if (watched != m_child || !m_ground)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Paint:
        if (m_child->testAttribute(Qt::WA_OpaquePaintEvent)) {
            const auto *paint = static_cast<QPaintEvent *>(e);
            QPainter p(m_child);
            p.fillRect(paint->rect(), *m_ground);
            if (m_child->testAttribute(Qt::WA_StyledBackground)) {
                p.setClipRegion(paint->region());
                QStyleOption opt;
                opt.initFrom(m_child);
                m_child->style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, m_child);
            }
        } else if (!m_child->autoFillBackground()) {
            // A style sheet's polish takes the flag away; this paint went
            // the long way, the next ones need not.
            QMetaObject::invokeMethod(this, &SteadySlot::ground_child, Qt::QueuedConnection);
        }
        break;
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::Show:
        ground_child();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

// Centred within its own size limits, as a layout places a widget.
void SteadySlot::resizeEvent(QResizeEvent *)
{
    const QSize size = rect().size().boundedTo(m_fixed ? m_child_most : m_child->maximumSize());
    // A widget of fixed size tells no one of a new text's size.
    if (m_fixed)
        m_child->setFixedSize(size);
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
