/*
 * Lays out scanned controllers as BACnet trees, one per bus, and paints them with hover, selection
 * and tooltips. set_devices copies the records and has _compute_layout rebuild _nodes, _edges and
 * _groups; painting and the mouse handlers then work from those lists, plus the hovered index and
 * the selected address. The layout order is fixed: roots, then records no root reaches,
 * duplicates, and last the records lacking an id, each block starting below the one before. Edges
 * and the hovered index are positions in _nodes, so they hold only until the next layout.
 */
#include "network/qt_network_topology.h"

#include "link/app_constants.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <QFontMetricsF>

#include <algorithm>

namespace {

QFont ui_font(double pt, int weight = QFont::Normal, bool italic = false)
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSizeF(pt);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    return f;
}

// Both ids are needed to place a record. Code that has passed this test, or that walks the tree
// list, dereferences them without another check.
bool in_tree(const ScannedDevice &d)
{
    return d.bn_slave && d.bn_master;
}

// The style's font, stepped down by half points (to a floor) until the text
// fits the room: where "Segoe UI" is missing its stand-in is wider. A text
// still too long at the floor goes on a second line when the room is high
// enough for two, at the largest size that holds them.
QFont fitted_font(double pt, int weight, const QString &text, const QSize &room)
{
    constexpr double FLOOR_PT = 5.5;
    QFont f = ui_font(pt, weight);
    // For a 7 pt style the sizes tried on one line are 7, 6.5, 6 and 5.5.
    while (f.pointSizeF() > FLOOR_PT && QFontMetricsF(f).horizontalAdvance(text) > room.width())
        f.setPointSizeF(f.pointSizeF() - 0.5);
    if (QFontMetricsF(f).horizontalAdvance(text) <= room.width())
        return f;
    // Starts again from the full size, since wrapped text needs less width. If no size fits, the
    // loop ends at the floor and that font is returned, so the text may still overflow.
    for (f.setPointSizeF(pt); f.pointSizeF() > FLOOR_PT; f.setPointSizeF(f.pointSizeF() - 0.5)) {
        const QRect need = QFontMetrics(f).boundingRect(QRect(QPoint(0, 0), room), Qt::TextWordWrap, text);
        if (need.width() <= room.width() && need.height() <= room.height())
            break;
    }
    return f;
}

QString id_or_unknown(const std::optional<quint16> &id)
{
    return id ? QString::number(*id) : QStringLiteral("?");
}

}  // namespace

_NetworkTopologyWidget::_NetworkTopologyWidget(QWidget *parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // neither highlight nor tooltip.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setMinimumSize(600, 400);
}

void _NetworkTopologyWidget::set_devices(const QList<ScannedDevice> &devices)
{
    _devices = devices;
    // The old index refers to nodes about to be rebuilt. The selection is kept as an address
    // instead, so it carries over to a new list that still holds that controller.
    _hover_idx = -1;
    _compute_layout();
    update();
}

// Changes the highlight without emitting device_selected. An empty address clears it, since
// _draw_node then matches no box.
void _NetworkTopologyWidget::set_selected_ip(const QString &ip)
{
    if (ip == _selected_ip)
        return;
    _selected_ip = ip;
    update();
}

void _NetworkTopologyWidget::_compute_layout()
{
    _nodes.clear();
    _edges.clear();
    _groups.clear();
    _drawn.clear();

    // Both lists, like _drawn, point into _devices, which must not change until the layout is
    // done.
    QList<const ScannedDevice *> tree;
    QList<const ScannedDevice *> loose;
    for (const ScannedDevice &d : _devices)
        (in_tree(d) ? tree : loose).append(&d);

    // First record in list order that holds the id. Null means no tree record holds it, which
    // makes a master named by others a ghost root below.
    auto holder = [&](quint16 id) -> const ScannedDevice * {
        for (const ScannedDevice *d : tree) {
            if (*d->bn_slave == id)
                return d;
        }
        return nullptr;
    };

    struct Root
    {
        quint16 id;
        const ScannedDevice *device;  // none: a ghost
    };
    QList<Root> roots;
    auto is_root_id = [&](quint16 id) {
        return std::any_of(roots.cbegin(), roots.cend(), [id](const Root &r) { return r.id == id; });
    };
    // A record that is its own master heads a bus. When two such records share an id, the first
    // listed becomes the root and the other ends among the duplicates.
    for (const ScannedDevice *d : tree) {
        if (*d->bn_slave == *d->bn_master && !is_root_id(*d->bn_slave))
            roots.append({*d->bn_slave, d});
    }
    // Masters that are named but held by no record. With slave/master pairs 1/1, 2/1 and 5/9, the
    // roots are 1 with its record and 9 as a ghost.
    for (const ScannedDevice *d : tree) {
        if (*d->bn_slave != *d->bn_master && !holder(*d->bn_master) && !is_root_id(*d->bn_master))
            roots.append({*d->bn_master, nullptr});
    }
    std::stable_sort(roots.begin(), roots.end(), [](const Root &a, const Root &b) { return a.id < b.id; });

    int y = _MARGIN;
    // Room for two columns at least: 24 + 210 + 80 + 210 = 524. Wider trees push it out, and the
    // rows below the trees wrap at the final value.
    int right_limit = _MARGIN + _BOX_W + _H_SPACE + _BOX_W;
    QList<quint16> placed;
    auto add_group = [&](const Placed &sub, quint16 id, int top) {
        const int right = sub.right + 12;
        // The frame starts 18 above the subtree, leaving room for the bus label, and ends 10 below
        // it. With a gap of 36 the next frame starts 8 below this one.
        _groups.append({id, QRect(_MARGIN, top - 18, right - _MARGIN, sub.height + 28)});
        right_limit = std::max(right_limit, right);
        y += sub.height + _GROUP_GAP;
    };
    for (const Root &r : roots) {
        const int top = y;
        add_group(_layout_subtree(r.device, r.id, _MARGIN + 12, top, true, placed), r.id, top);
    }
    // What is left has a holder for each master, yet no root leads to it: a loop such as 3/4 and
    // 4/3. The lowest unplaced id opens the group, here 3 with 4 as its slave, and is not marked
    // as root.
    QList<const ScannedDevice *> rest = tree;
    std::stable_sort(rest.begin(), rest.end(),
                     [](const ScannedDevice *a, const ScannedDevice *b) { return *a->bn_slave < *b->bn_slave; });
    for (const ScannedDevice *d : rest) {
        if (placed.contains(*d->bn_slave))
            continue;
        const int top = y;
        add_group(_layout_subtree(d, *d->bn_slave, _MARGIN + 12, top, false, placed), *d->bn_slave, top);
    }

    // A tree record whose id another record holds has no place on the bus:
    // it is drawn all the same, among the duplicates.
    QList<const ScannedDevice *> duplicates;
    for (const ScannedDevice *d : tree)
        if (!_drawn.contains(d))
            duplicates.append(d);
    // Duplicates come before the loose records; y is passed by reference, so the second frame
    // starts below the first.
    if (!duplicates.isEmpty())
        _layout_rows(duplicates, true, right_limit, y);
    if (!loose.isEmpty())
        _layout_rows(loose, false, right_limit, y);

    const QSize size(std::max(600, right_limit + 24), std::max(300, y + 24));
    // The minimum goes first: resize is bounded by it, and a smaller drawing could not shrink the
    // widget below the previous minimum.
    setMinimumSize(size);
    resize(size);
}

void _NetworkTopologyWidget::_layout_rows(const QList<const ScannedDevice *> &devices, bool duplicates, int right_limit,
                                          int &y)
{
    // With the frame's top at y - 4 and the boxes at y + 14, the label gets the same 18 pixels as
    // on a bus frame.
    y += 8;
    int x = _MARGIN + 12;
    int row_top = y + 14;
    for (const ScannedDevice *d : devices) {
        Node n;
        n.device = *d;
        n.rect = QRect(x, row_top, _BOX_W, _BOX_H);
        n.duplicate = duplicates;
        _nodes.append(n);
        x += _BOX_W + 24;
        // Wraps when the next box would cross the limit. At the narrowest limit of 524, boxes
        // start at 36 and 270; a third at 504 would end at 714, so it opens a new row.
        if (x + _BOX_W > right_limit) {
            x = _MARGIN + 12;
            row_top += _BOX_H + _V_SPACE;
        }
    }
    const int frame_right = std::max(right_limit, x + _BOX_W);
    const int bottom = row_top + _BOX_H + 12;
    Group g{std::nullopt, QRect(_MARGIN, y - 4, frame_right - _MARGIN, bottom - (y - 4))};
    g.duplicates = duplicates;
    _groups.append(g);
    // The 8 taken off here is added back at the start of the next call. The loose records come
    // last and need no gap after them.
    y = bottom + (duplicates ? _GROUP_GAP - 8 : 0);
}

// Places the slaves first, one column to the right, then centres this box on the height they took.
// Returns that height, the right edge reached and the index of its own node, from which the caller
// stacks the next sibling and draws the edge. A null device gives a ghost box.
_NetworkTopologyWidget::Placed _NetworkTopologyWidget::_layout_subtree(const ScannedDevice *device, quint16 id, int x,
                                                                       int top, bool as_root, QList<quint16> &placed)
{
    // Marked before descending, so that a loop of masters stops when it comes back to this id
    // instead of recursing without end.
    placed.append(id);
    QList<const ScannedDevice *> slaves;
    for (const ScannedDevice &d : _devices) {
        // A record that is its own master is left out, or it would hang under itself.
        if (in_tree(d) && *d.bn_slave != *d.bn_master && *d.bn_master == id)
            slaves.append(&d);
    }
    std::stable_sort(slaves.begin(), slaves.end(),
                     [](const ScannedDevice *a, const ScannedDevice *b) { return *a->bn_slave < *b->bn_slave; });
    // Which slaves hang here is decided once, before any of them is placed.
    QList<const ScannedDevice *> kept;
    for (const ScannedDevice *s : slaves) {
        if (!placed.contains(*s->bn_slave))
            kept.append(s);
    }

    Placed out;
    out.right = x + _BOX_W;
    QList<int> slave_nodes;
    int slave_top = top;
    int bottom = top;
    for (const ScannedDevice *s : kept) {
        const Placed sub = _layout_subtree(s, *s->bn_slave, x + _BOX_W + _H_SPACE, slave_top, false, placed);
        slave_nodes.append(sub.node);
        bottom = slave_top + sub.height;
        slave_top = bottom + _V_SPACE;
        out.right = std::max(out.right, sub.right);
    }
    // Two slaves without slaves of their own take 63 + 28 + 63 = 154. With top at 24, this box
    // then starts at 24 + 77 - 31 = 70, level with the middle of the pair.
    out.height = kept.isEmpty() ? _BOX_H : bottom - top;

    Node n;
    if (device) {
        // The node keeps its own copy of the record, so painting does not depend on pointers into
        // _devices. _drawn remembers the pointer to tell which records still lack a box.
        n.device = *device;
        _drawn.append(device);
    }
    n.rect = QRect(x, top + out.height / 2 - _BOX_H / 2, _BOX_W, _BOX_H);
    // A root counts as master even without slaves; a box below the root becomes a relay once at
    // least one slave hangs from it.
    n.is_master = as_root || !kept.isEmpty();
    n.is_relay = !kept.isEmpty() && !as_root;
    n.is_root = as_root;
    n.ghost = !device;
    n.group_id = id;
    _nodes.append(n);
    // Slaves were appended during the recursion, so their indexes are lower than this one, and the
    // edges can be made only now that both ends are known.
    out.node = int(_nodes.size()) - 1;
    for (int s : slave_nodes)
        _edges.append({out.node, s});
    return out;
}

// Ghosts are passed over, which lets callers read the hit node's device without checking it.
int _NetworkTopologyWidget::_hit_test(const QPoint &point) const
{
    for (int i = 0; i < _nodes.size(); ++i) {
        if (_nodes[i].device && _nodes[i].rect.contains(point))
            return i;
    }
    return -1;
}

QString _NetworkTopologyWidget::_tooltip_text(const ScannedDevice &d)
{
    // The four values are substituted in a single call, so a percent sign followed by a digit in a
    // device's text is not taken for another placeholder.
    QString text = QStringLiteral("IP : %1\nS/N : %2\nID BACnet DOI (P117) : %3\nID BACnet régulateur maître (P118) : %4")
                       .arg(d.ip, d.sn, id_or_unknown(d.bn_slave), id_or_unknown(d.bn_master));
    const QString desc = d.desc.trimmed();
    if (!desc.isEmpty())
        text += QLatin1Char('\n') + desc;
    return text;
}

// ---------------------------------------------------------------- painting

void _NetworkTopologyWidget::paintEvent(QPaintEvent *event)
{
    // Screen painting takes the whole height as one band and relies on the exposed rectangle alone
    // to skip work.
    QPainter p(this);
    paint_to(p, 0, std::numeric_limits<int>::max(), event->rect());
}

void _NetworkTopologyWidget::paint_to(QPainter &p, int band_top, int band_bottom, const QRect &exposed) const
{
    // Texts are painted only in the band that holds their top: a clip hides
    // a neighbour's text on a page but still carries it in the file.
    const auto in_band = [&](const QRect &r) { return r.top() >= band_top && r.top() < band_bottom; };
    // On screen only what the scroll area shows: a whole building's boxes
    // would be laid out for nothing at each repaint. The margin takes the shadow.
    const auto shown = [&](const QRectF &r) { return exposed.isNull() || r.adjusted(-4, -4, 6, 6).intersects(exposed); };
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    if (_nodes.isEmpty()) {
        p.setFont(ui_font(11, QFont::Normal, true));
        p.setPen(QColor(C_SUBTLE));
        p.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter,
                   QStringLiteral("Aucun appareil détecté.\nLancez une recherche pour afficher l'architecture réseau BACnet."));
        return;
    }
    // Frames first, then edges, then boxes, each covering the ends of what lies beneath.
    for (const Group &g : _groups) {
        if (!shown(g.rect))
            continue;
        QPen pen(QColor(C_ECO_LIGHT), 1, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(QColor(QStringLiteral("#f4fafe")));
        p.drawRoundedRect(QRectF(g.rect), 10, 10);
        // A tall frame can cross several bands, so its outline is drawn in each, but its label
        // only in the band that holds its top.
        if (!in_band(g.rect))
            continue;
        p.setFont(ui_font(8, QFont::Bold));
        p.setPen(QColor(C_HG_DEEPER));
        p.drawText(QPoint(g.rect.left() + 10, g.rect.top() + 14),
                   g.master_id    ? QStringLiteral("Bus BACnet — maître #%1").arg(*g.master_id)
                   : g.duplicates ? QStringLiteral("⚠ ID BACnet en double — hors des bus ci-dessus")
                                  : QStringLiteral("Appareils sans topologie BACnet"));
    }
    for (const Edge &e : _edges) {
        const QRect m = _nodes[e.master].rect;
        const QRect s = _nodes[e.slave].rect;
        // The line leaves the middle of the master's right side, turns 28 pixels out and enters
        // the slave's left side. For a master at x 36 that is 246, then 274, then 326. All slaves
        // of one master share the turning point, so their vertical parts merge into one trunk.
        const double mx = m.x() + m.width();
        const double my = m.y() + m.height() / 2.0;
        const double tx = mx + 28;
        const double sy = s.y() + s.height() / 2.0;
        QPainterPath path(QPointF(mx, my));
        path.lineTo(tx, my);
        path.lineTo(tx, sy);
        path.lineTo(s.x(), sy);
        // A master with a single slave gives a straight line whose bounds have no height; the
        // margin added by shown keeps that rectangle from counting as empty.
        if (!shown(path.boundingRect()))
            continue;
        QPen pen(QColor(C_HG_DARK), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(C_HG_DEEPER));
        p.drawEllipse(QPointF(tx, sy), 3, 3);
    }
    for (int i = 0; i < _nodes.size(); ++i)
        if (in_band(_nodes[i].rect) && shown(_nodes[i].rect))
            _draw_node(p, i);
}

void _NetworkTopologyWidget::_draw_node(QPainter &p, int index) const
{
    const Node &n = _nodes[index];
    const QRectF box(n.rect);
    const bool hovered = index == _hover_idx;
    // An empty selection must match nothing, or it would highlight records that have no address.
    const bool selected = n.device && !_selected_ip.isEmpty() && n.device->ip == _selected_ip;

    QColor fill(Qt::white);
    QPen border;
    QColor band;
    QColor band_text(Qt::white);
    // Ghosts react to neither hover nor selection; for the other boxes selection wins over hover.
    if (n.ghost) {
        fill = QColor(QStringLiteral("#f8f9fa"));
        border = QPen(QColor(QStringLiteral("#adb5bd")), 1.5, Qt::DashLine);
        band = QColor(QStringLiteral("#ced4da"));
        band_text = QColor(QStringLiteral("#495057"));
    } else if (n.is_root || n.is_relay) {
        border = selected  ? QPen(QColor(C_HG_DEEPER), 2.4)
                 : hovered ? QPen(QColor(C_HG_DEEPER), 2.0)
                           : QPen(QColor(C_HG_DARK), 2.0);
        band = QColor(n.is_root ? C_HG_DEEPER : C_HG_DARK);
    } else {
        border = selected  ? QPen(QColor(C_HG_DARK), 2.0)
                 : hovered ? QPen(QColor(C_HG_DARK), 1.4)
                           : QPen(QColor(C_ECO_LIGHT), 1.4);
        band = QColor(n.duplicate ? C_WARN : C_HG_BLUE);
    }

    if (!n.ghost) {
        p.setPen(Qt::NoPen);
        // The shadow reaches 3 right and 4 down, within the margin paint_to allows around a box.
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawRoundedRect(box.translated(3, 4), 10, 10);
    }
    p.setPen(border);
    p.setBrush(fill);
    p.drawRoundedRect(box, 10, 10);

    // Band: rounded upper corners, straight lower edge.
    QPainterPath band_path;
    band_path.addRoundedRect(QRectF(box.x(), box.y(), box.width(), _HEADER_H), 10, 10);
    QPainterPath lower;
    // Squares off the lower 11 of the band's 22 pixels, enough to cover the lower corners' radius
    // of 10.
    lower.addRect(QRectF(box.x(), box.y() + _HEADER_H / 2.0, box.width(), _HEADER_H / 2.0));
    band_path = band_path.united(lower);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawPath(band_path);

    const bool master_type = n.is_root || n.is_relay || n.ghost;
    _draw_device_icon(p, QRect(n.rect.left() + 8, n.rect.top() + 3, 24, 16), band_text, master_type);

    const QString badge = _badge_text(n);
    p.setFont(_badge_font(badge));
    p.setPen(band_text);
    p.drawText(_badge_rect(n.rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, badge);

    // Must return here: a ghost has no device, and the lines below read it.
    if (n.ghost) {
        p.setFont(ui_font(9, QFont::Normal, true));
        p.setPen(QColor(QStringLiteral("#6c757d")));
        p.drawText(QRect(n.rect.left() + 8, n.rect.top() + _HEADER_H, n.rect.width() - 16,
                         n.rect.height() - _HEADER_H - 8),
                   Qt::AlignCenter, QStringLiteral("Contrôleur maître non détecté\nsur le réseau scanné"));
        return;
    }
    QString desc = n.device->desc.trimmed();
    if (desc.isEmpty())
        desc = QStringLiteral("—");
    const QFont desc_font = ui_font(10, QFont::Bold);
    p.setFont(desc_font);
    p.setPen(QColor(C_TEXT));
    // The point gives the baseline, not the top of the text. A long description is cut with an
    // ellipsis, whereas the address is shrunk instead.
    p.drawText(QPoint(n.rect.left() + 10, n.rect.top() + 39),
               QFontMetrics(desc_font).elidedText(desc, Qt::ElideRight, n.rect.width() - 20));
    const QString address = _address_text(*n.device);
    p.setFont(_address_font(address));
    p.setPen(QColor(C_HG_DEEPER));
    p.drawText(QPoint(n.rect.left() + 10, n.rect.top() + 54), address);
}

// The order of the tests matters: a ghost has no device to read, and records without both ids must
// be caught before the last line reads bn_slave.
QString _NetworkTopologyWidget::_badge_text(const Node &n)
{
    if (n.ghost)
        return QStringLiteral("MAÎTRE #%1  —  NON DÉTECTÉ").arg(n.group_id.value_or(0));
    if (n.duplicate)
        return QStringLiteral("⚠ ID BACnet %1 EN DOUBLE").arg(*n.device->bn_slave);
    // The first number is the master this relay answers to, the second its own id, which its
    // slaves name as their master.
    if (n.is_relay)
        return QStringLiteral("RELAIS  (esclave %1 / maître bus #%2)").arg(*n.device->bn_master).arg(*n.device->bn_slave);
    if (n.is_root)
        return QStringLiteral("MAÎTRE BACnet  (ID %1)").arg(n.group_id.value_or(0));
    if (!in_tree(*n.device))
        return QStringLiteral("APPAREIL (topologie inconnue)");
    return QStringLiteral("ESCLAVE BACnet (ID %1)").arg(*n.device->bn_slave);
}

// Starts 36 in, clear of the icon that ends at 32, and leaves 6 free at the right.
QRect _NetworkTopologyWidget::_badge_rect(const QRect &box)
{
    return QRect(box.left() + 36, box.top(), box.width() - 42, _HEADER_H);
}

QFont _NetworkTopologyWidget::_badge_font(const QString &badge)
{
    // Every box has the same size, so one at the origin serves for measuring and the font depends
    // on the text alone.
    return fitted_font(7, QFont::Bold, badge, _badge_rect(QRect(0, 0, _BOX_W, _BOX_H)).size());
}

QString _NetworkTopologyWidget::_address_text(const ScannedDevice &d)
{
    return d.ip + QStringLiteral("   S/N ") + d.sn;
}

int _NetworkTopologyWidget::_address_room(const QRect &box)
{
    return box.width() - 20;
}

QFont _NetworkTopologyWidget::_address_font(const QString &address)
{
    // A height of 1 rules out the two-line fit, so an address that is too long ends at the
    // smallest size on its single line.
    return fitted_font(9, QFont::DemiBold, address, QSize(_address_room(QRect(0, 0, _BOX_W, _BOX_H)), 1));
}

// Pen and brush are restored at the end. The two strokes above the body are drawn only for roots,
// relays and ghosts.
void _NetworkTopologyWidget::_draw_device_icon(QPainter &p, const QRect &area, const QColor &color, bool master_type)
{
    p.save();
    const QRectF body(area.left() + 1, area.top() + 3, 22, 11);
    p.setPen(QPen(color, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(body.left() + 3 + 4 * i, body.top() + 3, 2, 2));
    p.setPen(QPen(color, 1.0));
    for (int i = 0; i < 4; ++i) {
        const double x = body.left() + 3 + 4 * i;
        p.drawLine(QPointF(x, body.bottom()), QPointF(x, body.bottom() - 2));
    }
    if (master_type) {
        p.drawLine(QPointF(body.right() - 3, body.top()), QPointF(body.right() - 3, body.top() - 4));
        p.drawLine(QPointF(body.right() - 6, body.top()), QPointF(body.right() - 6, body.top() - 3));
    }
    p.restore();
}

// ---------------------------------------------------------------- mouse

void _NetworkTopologyWidget::mouseMoveEvent(QMouseEvent *event)
{
    const int hit = _hit_test(event->position().toPoint());
    // Repaints only when the pointer enters another box or leaves one, not at each move.
    if (hit != _hover_idx) {
        _hover_idx = hit;
        setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    if (hit >= 0) {
        // Device texts go out escaped: a tooltip would read tags as rich text.
        const QString html = QStringLiteral("<p style='white-space:pre'>%1</p>")
                                 .arg(_tooltip_text(*_nodes[hit].device).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        QToolTip::showText(event->globalPosition().toPoint(), html, this);
    } else {
        QToolTip::hideText();
    }
}

// No move event follows once the pointer is outside, so the highlight has to be dropped here.
void _NetworkTopologyWidget::leaveEvent(QEvent *)
{
    if (_hover_idx >= 0) {
        _hover_idx = -1;
        setCursor(Qt::ArrowCursor);
        update();
    }
    QToolTip::hideText();
}

void _NetworkTopologyWidget::mousePressEvent(QMouseEvent *event)
{
    const int hit = _hit_test(event->position().toPoint());
    if (hit < 0 || _nodes[hit].device->ip.isEmpty())
        return;
    const QString ip = _nodes[hit].device->ip;
    // Set before the signal, so a slot that hands the same address back to set_selected_ip returns
    // at once.
    _selected_ip = ip;
    update();
    Q_EMIT device_selected(ip);
}

// Qt delivers the first press of a double click to mousePressEvent, so device_selected has already
// gone out for this box.
void _NetworkTopologyWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int hit = _hit_test(event->position().toPoint());
    if (hit < 0 || _nodes[hit].device->ip.isEmpty())
        return;
    Q_EMIT device_clicked(_nodes[hit].device->ip);
}
