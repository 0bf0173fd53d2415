#include "control/qt_header_label.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

_ClickableHeaderLabel::_ClickableHeaderLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void _ClickableHeaderLabel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        Q_EMIT clicked();
    QLabel::mousePressEvent(e);
}

_HeaderDateLabel::_HeaderDateLabel(const QString &text, QWidget *parent) : LaidOutLabel(text, parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, m_ground_kept);
}

bool _HeaderDateLabel::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::EnabledChange: {
        m_ground = QPixmap();
        m_ink = QPixmap();
        const bool done = LaidOutLabel::event(e);
        // Polishing with a sheet makes a label transparent again.
        setAttribute(Qt::WA_OpaquePaintEvent, m_ground_kept);
        return done;
    }
    case QEvent::Move:
        // Qt moves an opaque widget's pixels along, the ground of its former
        // place with them: painted again, it draws the ground of this one.
        update();
        return LaidOutLabel::event(e);
    default:
        return LaidOutLabel::event(e);
    }
}

// The nearest widget below that paints all of its place, the header: what
// lies under the label is drawn from there, without what stacks above it.
QWidget *_HeaderDateLabel::ground_owner() const
{
    QWidget *w = parentWidget();
    while (w && !w->isWindow() && !w->testAttribute(Qt::WA_OpaquePaintEvent))
        w = w->parentWidget();
    return w;
}

// What the window paints here without the text: the header and the widgets
// between, each without its children, then the label's own styled ground and
// frame, as the window paints them.
void _HeaderDateLabel::draw_ground()
{
    QWidget *const owner = ground_owner();
    const qreal dpr = devicePixelRatioF();
    QPixmap ground(size() * dpr);
    ground.setDevicePixelRatio(dpr);
    ground.fill(Qt::transparent);
    QList<QWidget *> below;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        below.prepend(w);
        if (w == owner)
            break;
    }
    for (QWidget *w : below)
        w->render(&ground, QPoint(), QRegion(QRect(mapTo(w, QPoint(0, 0)), size())),
                  w == owner ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    {
        QPainter p(&ground);
        if (testAttribute(Qt::WA_StyledBackground)) {
            QStyleOption opt;
            opt.initFrom(this);
            style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
        }
        drawFrame(&p);
    }
    m_ground = ground;
    m_ground_at = mapTo(owner, QPoint(0, 0));
    m_ground_owner = owner->size();
    ++m_grounds_drawn;
}

void _HeaderDateLabel::paintEvent(QPaintEvent *e)
{
    if (!testAttribute(Qt::WA_OpaquePaintEvent) || !parentWidget()) {
        LaidOutLabel::paintEvent(e);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QWidget *const owner = ground_owner();
    if (m_ground.isNull() || m_ground.size() != size() * dpr || m_ground.devicePixelRatio() != dpr
        || m_ground_at != mapTo(owner, QPoint(0, 0)) || m_ground_owner != owner->size())
        draw_ground();
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    const QPen pen(opt.palette.brush(foregroundRole()), p.pen().widthF());
    const QRect r = label_text_rect(*this);
    if (text().isEmpty()) {
        p.drawPixmap(0, 0, m_ground);
    } else {
        const Placement at = place_text(r);
        const int kept = std::max(at.lines - 1, 0);
        p.drawPixmap(0, 0, kept > 0 ? inked_ground(r, at, kept, pen) : m_ground);
        p.setPen(pen);
        draw_lines(p, r, kept, at.lines);
        m_lines_drawn += at.lines - kept;
    }
    // Between device pixels a copy would not fall where the window paints:
    // the window paints the ground below again, from right away.
    if (dpr != std::floor(dpr)) {
        m_ground = QPixmap();
        m_ink = QPixmap();
        m_ground_kept = false;
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        update();
    }
}

// Drawing the ground, then the lines in order, on the window or on this copy
// and then the copy on the window, gives the same pixels: the copy is of
// whole device pixels, and the glyphs are those of the same layouts.
const QPixmap &_HeaderDateLabel::inked_ground(const QRect &r, const Placement &at, int kept, const QPen &pen)
{
    bool fits = !m_ink.isNull() && m_ink_ground == m_ground.cacheKey() && m_ink_rect == r
                && m_ink_align == alignment() && m_ink_direction == layoutDirection() && m_ink_top == at.top
                && m_ink_clipped == at.clipped && m_ink_pen == pen && m_ink_lines.size() == kept;
    for (int i = 0; fits && i < kept; ++i)
        fits = m_ink_lines[i] == line_text(i);
    if (fits)
        return m_ink;
    m_ink = m_ground;
    {
        QPainter p(&m_ink);
        p.setPen(pen);
        draw_lines(p, r, 0, kept);
    }
    m_lines_drawn += kept;
    m_ink_ground = m_ground.cacheKey();
    m_ink_rect = r;
    m_ink_align = alignment();
    m_ink_direction = layoutDirection();
    m_ink_top = at.top;
    m_ink_clipped = at.clipped;
    m_ink_pen = pen;
    m_ink_lines.clear();
    for (int i = 0; i < kept; ++i)
        m_ink_lines << line_text(i);
    return m_ink;
}

QSize _HeaderDateLabel::text_size(const QString &text) const
{
    return QFontMetrics(font()).boundingRect(QRect(0, 0, 4000, 4000), int(alignment()), text).size();
}

QSize _HeaderDateLabel::sizeHint() const
{
    if (m_widest.isEmpty() || m_measured_font != font()) {
        m_widest = QSize();
        m_widest_line = 0;
        const QFontMetrics fm(font());
        QChar digit = QLatin1Char('0');
        for (char d = '1'; d <= '9'; ++d)
            if (fm.horizontalAdvance(QLatin1Char(d)) > fm.horizontalAdvance(digit))
                digit = QLatin1Char(d);
        const QString date = QStringLiteral("00/00/00").replace(QLatin1Char('0'), digit);
        const QString time = QStringLiteral("00:00:00").replace(QLatin1Char('0'), digit);
        QStringList samples{QStringLiteral("--/--/--\n--:--:--")};
        for (const char *day : {"Lun.", "Mar.", "Mer.", "Jeu.", "Ven.", "Sam.", "Dim."})
            samples << QLatin1String(day) + QLatin1Char(' ') + date + QLatin1Char('\n') + time;
        for (const QString &sample : samples) {
            m_widest = m_widest.expandedTo(text_size(sample));
            for (const QString &line : sample.split(QLatin1Char('\n')))
                m_widest_line = std::max(m_widest_line, int(line.size()));
        }
        m_measured_font = font();
    }
    QSize size = m_widest;
    const QString shown = text();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (lines.size() > 2
        || std::any_of(lines.begin(), lines.end(), [this](const QString &l) { return l.size() > m_widest_line; }))
        size = size.expandedTo(text_size(shown));
    const QMargins m = contentsMargins();
    return (size + QSize(m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin()))
        .expandedTo(minimumSize());
}

QSize _HeaderDateLabel::minimumSizeHint() const { return sizeHint(); }
