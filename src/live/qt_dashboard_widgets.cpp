/*
 * Implements the custom widgets of a live page: fans, a selectable tile, a marked scale, a ring
 * gauge and a label that reserves width. In the painted ones a setter stores the state and calls
 * update(), and paintEvent later draws from what is stored. The tile styles itself and passes a
 * matching colour to the fan or AUTO icon inside it. Repaint cost is held down by ignoring
 * unchanged values, by refreshing only the blades of a turning fan and by copying a cached gauge
 * ring. Geometry helpers such as bladesRect() have to agree with the paint code that uses the same
 * numbers.
 */
#include "live/qt_dashboard_widgets.h"

#include "link/app_constants.h"
#include "link/number_format.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kInactiveFan(0xB0, 0xB0, 0xB0);
const QColor kInactiveCaption(0x99, 0x99, 0x99);

// One blade pointing up from the centre, in fan radius r.
QPainterPath blade_path(double r)
{
    QPainterPath p;
    p.moveTo(0, 0);
    // Negative y points up on the widget. The farthest control point, at (0.25 r, -1.00 r), lies
    // 1.031 r from the centre, and bladesRect() depends on that reach, so a larger blade needs a
    // larger margin there.
    p.cubicTo(-0.10 * r, -0.25 * r, -0.30 * r, -0.70 * r, -0.05 * r, -0.98 * r);
    p.cubicTo(0.25 * r, -1.00 * r, 0.28 * r, -0.35 * r, 0, 0);
    p.closeSubpath();
    return p;
}

// Three blades, a ring and a hub at centre, all in color (alpha included).
void paint_fan(QPainter &p, QPointF centre, double r, double angle, const QColor &color)
{
    const QPainterPath blade = blade_path(r);
    p.save();
    p.translate(centre);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 3; ++i) {
        p.save();
        // The inner save and restore keep the rotations from adding up. With an angle of 30 the
        // blades stand at 30, 150 and 270 degrees.
        p.rotate(angle + i * 120.0);
        p.drawPath(blade);
        p.restore();
    }
    QPen ring(color);
    // The lower bounds keep ring and hub visible on small fans: the ring is 1.2 wide up to a
    // radius of about 13.3, and the hub stays at 2 up to about 16.7.
    ring.setWidthF(std::max(1.2, 0.09 * r));
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    const double rr = 0.72 * r;
    p.drawEllipse(QPointF(0, 0), rr, rr);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double hub = std::max(2.0, 0.12 * r);
    p.drawEllipse(QPointF(0, 0), hub, hub);
    p.restore();
}

QFont pixel_font(int px, bool bold)
{
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Integer division with a floor of 9: sizes up to 59 give 9 pixels, and 60 gives 10.
int fan_caption_px(int size) { return std::max(9, size / 6); }

// Whole numbers without decimals, others with one.
QString scale_number(double v)
{
    return format_fixed(v, v == std::floor(v) ? 0 : 1);
}

}  // namespace

// ---------------------------------------------------------------- _SpeedTile

_SpeedTile::_SpeedTile(const QString &speed, QWidget *inner, QWidget *parent)
    : QFrame(parent), _speed(speed), _inner(inner)
{
    // The style sheets in apply_look() select this object name, so the border and background apply
    // to the tile and not to the frames and widgets inside it.
    setObjectName(QStringLiteral("speedTile"));
    // Makes Qt repaint the tile when the pointer enters or leaves, which the :hover rule needs.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 1);
    lay->setSpacing(0);
    if (_inner) {
        // Presses on the icon fall through to the tile, which would otherwise miss clicks on its
        // middle. Adding the icon to the layout also makes it a child of the tile.
        _inner->setAttribute(Qt::WA_TransparentForMouseEvents);
        lay->addWidget(_inner, 0, Qt::AlignCenter);
    }
    _underline = new QFrame(this);
    _underline->setFixedHeight(3);
    _underline->setMinimumWidth(28);
    _underline->setMaximumWidth(40);
    _underline->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1.5px;")
                                  .arg(QLatin1String(C_HG_BLUE)));
    _underline->hide();
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(_underline);
    row->addStretch();
    lay->addLayout(row);

    // setChecked() returns early when nothing changes, so the first look has to be applied here.
    apply_look();
}

// Asks for the explicit hidden flag and not isVisible(), which would be false whenever the page
// itself is not shown.
bool _SpeedTile::isUnderlined() const { return !_underline->isHidden(); }

void _SpeedTile::setChecked(bool checked)
{
    // Setting a style sheet makes Qt restyle the widget, so a repeated state is dropped here.
    if (checked == _checked)
        return;
    _checked = checked;
    apply_look();
}

void _SpeedTile::setUnderline(bool on) { _underline->setVisible(on); }

// The signal goes out on the press and not on the release, and the tile does not check itself: its
// look changes only when setChecked() is called. Other buttons go to the base class.
void _SpeedTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        event->accept();
        Q_EMIT clicked();
        return;
    }
    QFrame::mousePressEvent(event);
}

void _SpeedTile::apply_look()
{
    if (_checked) {
        setStyleSheet(QStringLiteral("QFrame#speedTile { background: %1; border: 2px solid %2; border-radius: 10px; }")
                          .arg(QLatin1String(C_HG_BLUE), QLatin1String(C_HG_DARK)));
    } else {
        setStyleSheet(QStringLiteral("QFrame#speedTile { background: white; border: 1px solid %1; border-radius: 10px; }"
                                     " QFrame#speedTile:hover { background: %2; border: 2px solid %3; }")
                          .arg(QLatin1String(C_BORDER), QLatin1String(C_ECO_PALE), QLatin1String(C_HG_DARK)));
    }
    // The checked background is the same blue as the normal icon, so the icon has to turn white to
    // stay visible. A null or different inner widget fails both casts and is left alone.
    const QColor icon = _checked ? QColor(Qt::white) : QColor(C_HG_BLUE);
    if (auto *fan = qobject_cast<_FanWidget *>(_inner))
        fan->setActiveColor(icon);
    else if (auto *autoIcon = qobject_cast<_AutoWidget *>(_inner))
        autoIcon->setColor(icon);
}

// ---------------------------------------------------------------- _AutoWidget

_AutoWidget::_AutoWidget(QWidget *parent) : QWidget(parent), _color(C_HG_BLUE)
{
    // The size is fixed because paintEvent uses absolute coordinates for it: the fan is centred at
    // (29,22) and the caption row starts at y 42.
    setFixedSize(58, 58);
}

void _AutoWidget::setColor(const QColor &color)
{
    _color = color;
    update();
}

void _AutoWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_fan(p, QPointF(29, 22), 14.0, 0.0, _color);
    QFont f = pixel_font(9, true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    p.setFont(f);
    p.setPen(_color);
    p.drawText(QRect(0, 42, 58, 12), Qt::AlignCenter, QStringLiteral("AUTO"));
}

// ---------------------------------------------------------------- _FanWidget

_FanWidget::_FanWidget(const QString &label, int size, double period, int count, QWidget *parent,
                       const std::optional<QString> &display_label)
    : QWidget(parent), _caption(display_label ? *display_label : label), _period(period),
      _count(std::max(1, count)), _size(size), _active_color(C_HG_BLUE)
{
    // Horizontal offset between neighbouring fans. Size 60 with three fans gives 13, so the fans
    // need 60 + 2 * 13 = 86 pixels, and a caption raises the height to 76.
    const int dx = int(std::floor(0.22 * size));
    // Measured in bold, the wider face used while active, so the caption still fits when the fan
    // switches on. An empty display_label means no caption, while an absent one falls back to
    // label.
    const int advance = QFontMetrics(pixel_font(fan_caption_px(size), true)).horizontalAdvance(_caption);
    const int w = std::max(size + dx * (_count - 1), advance + 10);
    const int h = _caption.isEmpty() ? size : size + 16;
    setFixedSize(w, h);

    // Without a positive period there is no timer and the fan stands still.
    if (_period > 0) {
        _timer = new QTimer(this);
        // The interval is held at 16 ms or more: a period of 1.2 gives 20, while 0.6 would give 10
        // and is raised to 16.
        _timer->setInterval(std::max(16, int(std::floor(_period * 1000.0 / 60.0))));
        connect(_timer, &QTimer::timeout, this, &_FanWidget::_tick);
        _timer->start();
    }
}

double _FanWidget::step() const { return _period > 0 ? 360.0 / (_period * 60.0) : 0.0; }

// The poll hands the same state again every cycle: only a change repaints.
void _FanWidget::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    update();
}

void _FanWidget::setActiveColor(const QColor &color)
{
    if (color == _active_color)
        return;
    _active_color = color;
    update();
}

void _FanWidget::_tick()
{
    // The timer keeps firing while the fan is inactive. The angle is left as it is, so the blades
    // go on from the same position later.
    if (!_active || _period <= 0)
        return;
    _angle = std::fmod(_angle + step(), 360.0);
    // Only the blades are marked dirty, which lets paintEvent skip the caption on a tick.
    update(bladesRect());
}

// Offsets and centre have to match paintEvent, or moving blades would leave traces outside the
// refreshed area. For size 60, three fans, a caption and width 86, ox is 30, cy is 30 and reach is
// 24, so the area runs from (6,6) to (80,54), clear of the caption strip at y 60.
QRect _FanWidget::bladesRect() const
{
    const int s = _size;
    const double r = 0.34 * s;
    const int dx = int(std::floor(0.22 * s));
    const int ox = int(std::floor((width() - (_count - 1) * dx) / 2.0));
    const int cy = _caption.isEmpty() ? height() / 2 : s / 2;
    // A blade's control points reach 1.031 r from the centre; one pixel more
    // for the antialiased edge, and one for rounding.
    const int reach = int(std::ceil(1.04 * r)) + 2;
    return QRect(QPoint(ox - reach, cy - reach), QPoint(ox + (_count - 1) * dx + reach, cy + reach)) & rect();
}

void _FanWidget::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = _size;
    const double r = 0.34 * s;
    QColor color = _active ? _active_color : kInactiveFan;
    const int base_alpha = _active ? 255 : 70;
    const int dx = int(std::floor(0.22 * s));
    const int ox = int(std::floor((width() - (_count - 1) * dx) / 2.0));
    const int cy = _caption.isEmpty() ? height() / 2 : s / 2;

    // Last first, so silhouette 0 lies on top.
    for (int i = _count - 1; i >= 0; --i) {
        // Fans further back fade by 0.55 each, but not below 40. Active fans get 255, 140 and 77;
        // inactive ones get 70, 40 and 40.
        const int alpha = i == 0 ? base_alpha : std::max(40, int(std::floor(base_alpha * std::pow(0.55, i))));
        color.setAlpha(alpha);
        paint_fan(p, QPointF(ox + i * dx, cy), r, _angle, color);
    }

    const QRect caption_strip(0, height() - 16, width(), 16);
    // Blade ticks do not touch this strip at usual sizes, so the text is drawn only when its own
    // area needs it.
    if (!_caption.isEmpty() && event->rect().intersects(caption_strip)) {
        p.setFont(pixel_font(fan_caption_px(s), _active));
        p.setPen(_active ? QColor(C_HG_BLUE) : kInactiveCaption);
        p.drawText(caption_strip, Qt::AlignHCenter | Qt::AlignTop, _caption);
    }
}

// ---------------------------------------------------------------- _ScaleBar

_ScaleBar::_ScaleBar(double min_val, double max_val, int height, QWidget *parent)
    : QWidget(parent), _min(min_val), _max(max_val)
{
    setFixedHeight(height);
}

// Set again with every poll that brings the same values: only a change repaints.
void _ScaleBar::setRange(double min_val, double max_val)
{
    if (min_val == _min && max_val == _max)
        return;
    _min = min_val;
    _max = max_val;
    update();
}

void _ScaleBar::setMarkers(const QList<Marker> &markers)
{
    if (markers == _markers)
        return;
    _markers = markers;
    update();
}

QString _ScaleBar::min_label() const { return scale_number(_min); }

// Only a positive maximum gets a plus sign: a range of -3 to 3 is labelled -3 and +3.
QString _ScaleBar::max_label() const
{
    const QString text = scale_number(_max);
    return _max > 0 ? QStringLiteral("+") + text : text;
}

// The result runs parallel to _markers, index by index, which paintEvent relies on. A range
// without width gives an empty list, since there is nothing to divide by.
QList<_ScaleBar::MarkerPlace> _ScaleBar::marker_places() const
{
    QList<MarkerPlace> places;
    const double span = _max - _min;
    if (span <= 0)
        return places;
    const int w = width();
    const int bw = w - 12;
    const int by = bar_y();
    const QFontMetrics fm(pixel_font(9, true));
    for (int i = 0; i < _markers.size(); ++i) {
        const Marker &m = _markers[i];
        // Values outside the range sit at the nearer end. With width 212 the bar is 200 long, so
        // 25 on a scale from 10 to 30 gives 0.75 and x = 6 + 150 = 156.
        const double ratio = std::clamp((m.value - _min) / span, 0.0, 1.0);
        MarkerPlace place;
        place.x = 6 + int(std::floor(ratio * bw));
        // Unless a marker says otherwise, the first label goes above the bar and the later ones
        // below it.
        place.above = m.above.value_or(i == 0);
        const int lw = fm.horizontalAdvance(m.label);
        int left = place.x - lw / 2;
        left = std::min(left, w - 6 - lw);
        // The left limit is applied last, so a label wider than the bar starts at 6 and runs over
        // on the right, keeping its beginning readable.
        left = std::max(left, 6);
        // Lower labels sit at by + 24, one row beneath the end labels at by + 14.
        const int baseline = place.above ? by - 5 : by + 24;
        place.label_rect = QRect(left, baseline - fm.ascent(), lw, fm.height());
        places << place;
    }
    return places;
}

void _ScaleBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int by = bar_y();
    const int bw = w - 12;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(C_BORDER));
    p.drawRoundedRect(QRectF(6, by, bw, 4), 2, 2);

    const QFont end_font = pixel_font(8, false);
    const QFontMetrics efm(end_font);
    p.setFont(end_font);
    p.setPen(QColor(C_SUBTLE));
    p.drawText(6, by + 14, min_label());
    const QString max_text = max_label();
    p.drawText(w - 6 - efm.horizontalAdvance(max_text), by + 14, max_text);

    const double span = _max - _min;
    // Zero is marked only when it lies strictly inside the range, which also means that span is
    // positive in this division. For -3 to 3 on a 200 pixel bar the text starts at 6 + 100 - 4 =
    // 102.
    if (_min < 0 && _max > 0)
        p.drawText(6 + int(std::floor(-_min / span * bw)) - 4, by + 14, QStringLiteral("0"));
    if (span <= 0)
        return;

    const QList<MarkerPlace> places = marker_places();
    const QFont marker_font = pixel_font(9, true);
    const QFontMetrics mfm(marker_font);
    p.setFont(marker_font);
    for (int i = 0; i < places.size(); ++i) {
        const Marker &m = _markers[i];
        const MarkerPlace &place = places[i];
        p.setPen(Qt::NoPen);
        p.setBrush(m.color);
        p.drawEllipse(QRectF(place.x - 3, by - 1, 6, 6));
        p.setPen(m.color);
        // drawText expects a baseline, so the ascent that marker_places() subtracted is added
        // back. Both places have to use the same font.
        p.drawText(place.label_rect.left(), place.label_rect.top() + mfm.ascent(), m.label);
    }
}

// ---------------------------------------------------------------- _GaugeWidget

_GaugeWidget::_GaugeWidget(const QColor &color, int size, const QString &unit, double max_display, QWidget *parent)
    : QWidget(parent), _color(color), _unit(unit), _max_display(max_display)
{
    setFixedSize(size, size);
}

void _GaugeWidget::setValue(double v)
{
    // NaN is caught first because std::clamp would pass it through, and NaN also never equals the
    // stored value. Readings of -5 and 130 become 0 and 100.
    const double value = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 100.0);
    // The _has_data test lets a first reading through even when it equals the initial _value, so
    // that the "--" goes away.
    if (_has_data && value == _value)
        return;
    _value = value;
    _has_data = true;
    update();
}

// The stored value is a percentage. With unit V it is scaled to max_display: 55 with a maximum of
// 10 reads 5.5V. Any other unit shows a whole percentage.
QString _GaugeWidget::display_text() const
{
    if (!_has_data)
        return QStringLiteral("--");
    if (_unit == QLatin1String("V"))
        return format_fixed(_value * _max_display / 100.0, 1) + QStringLiteral("V");
    return format_fixed(std::nearbyint(_value), 0) + QStringLiteral("%");
}

void _GaugeWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = std::min(width(), height());
    const int x0 = (width() - s) / 2;
    const int y0 = (height() - s) / 2;
    // The margin exceeds half the pen width, so the round stroke stays inside the widget. A size
    // of 112 gives a margin of 7 and a pen of 8.
    const int m = std::max(5, s / 16);
    const QRect ring(x0 + m, y0 + m, s - 2 * m, s - 2 * m);

    QPen pen{QColor(C_BORDER)};
    pen.setWidth(std::max(5, s / 14));
    pen.setCapStyle(Qt::RoundCap);
    const qreal dpr = devicePixelRatioF();
    if (dpr == std::floor(dpr)) {
        p.drawImage(QPoint(0, 0), track(ring, pen));
    } else {
        // Between device pixels a copy would not fall where the ring does.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        ++_tracks_drawn;
    }
    p.setBrush(Qt::NoBrush);

    if (_value > 0) {
        pen.setColor(_color);
        p.setPen(pen);
        // Qt counts arcs in sixteenths of a degree: 1440 is 90 degrees, the top of the ring, and a
        // negative span runs clockwise. A value of 25 spans -1440 and ends at three o'clock.
        p.drawArc(ring, 1440, -int(_value / 100.0 * 360.0 * 16.0));
    }

    p.setFont(pixel_font(std::max(9, s / 5), true));
    p.setPen(QColor(C_TEXT));
    p.drawText(ring, Qt::AlignCenter, display_text());
}

// Stroking the wide ring costs far more than copying it. Drawn alone on a
// clear image, each of its pixels is the pen's colour times its coverage, and
// copying that over the ground gives the same sum as stroking it there.
const QImage &_GaugeWidget::track(const QRect &ring, const QPen &pen)
{
    const qreal dpr = devicePixelRatioF();
    // The cached image is reused while size and pixel ratio stay the same. ring and pen are not
    // compared, which holds because both follow from the size and a constant colour; a pen that
    // varied otherwise would need a check here.
    if (_track.size() == size() * dpr && _track.devicePixelRatio() == dpr)
        return _track;
    _track = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so that the ring's logical coordinates land on the right device pixels.
    _track.setDevicePixelRatio(dpr);
    _track.fill(Qt::transparent);
    QPainter p(&_track);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    ++_tracks_drawn;
    return _track;
}

// ---------------------------------------------------------------- _SteadyLabel

_SteadyLabel::_SteadyLabel(const QStringList &samples, QWidget *parent) : QLabel(parent), _samples(samples) {}

QSize _SteadyLabel::sizeHint() const { return widened(QLabel::sizeHint()); }

QSize _SteadyLabel::minimumSizeHint() const { return widened(QLabel::minimumSizeHint()); }

// Reserves room for the widest sample so that the layout does not shift as the text changes. The
// width is measured again only when the font differs from the one measured before.
QSize _SteadyLabel::widened(QSize hint) const
{
    const QFontMetrics fm(font());
    if (_widest < 0 || _measured_font != font()) {
        _widest = 0;
        for (const QString &sample : _samples)
            _widest = std::max(_widest, fm.horizontalAdvance(sample));
        _measured_font = font();
    }
    // The label's own margins come on top of its text, as for its own hint.
    const int room = hint.width() - fm.horizontalAdvance(text());
    // If the hint is 50 for a text 40 wide, room is 10, and a widest sample of 62 gives 72. A text
    // longer than the samples keeps its own hint.
    hint.setWidth(std::max(hint.width(), room + _widest));
    return hint;
}
