#pragma once

// The BACnet architecture of the scanned controllers: one horizontal tree per
// bus, masters at the left, their slaves in the next column.

#include "link/scanned_device.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <limits>
#include <optional>

class QPainter;

class _NetworkTopologyWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int _BOX_W = 210;
    static constexpr int _BOX_H = 63;
    static constexpr int _H_SPACE = 80;
    static constexpr int _V_SPACE = 28;
    static constexpr int _MARGIN = 24;
    static constexpr int _GROUP_GAP = 36;
    static constexpr int _HEADER_H = 22;

    struct Node
    {
        std::optional<ScannedDevice> device;  // none for a ghost
        QRect rect;
        bool is_master = false;
        bool is_relay = false;
        bool is_root = false;
        bool ghost = false;
        // A controller whose BACnet id another one listed before it holds:
        // drawn apart, since the bus can place only one of them.
        bool duplicate = false;
        std::optional<quint16> group_id;
    };
    struct Edge
    {
        int master = 0;  // indexes into _nodes
        int slave = 0;
    };
    struct Group
    {
        std::optional<quint16> master_id;  // none: controllers without topology, or duplicates
        QRect rect;
        bool duplicates = false;  // the controllers whose BACnet id is held twice
    };

    explicit _NetworkTopologyWidget(QWidget *parent = nullptr);

    void set_devices(const QList<ScannedDevice> &devices);
    void set_selected_ip(const QString &ip);

    // The whole drawing at the widget's size; the PDF export uses it too,
    // one band of rows per page: boxes and bus labels whose top lies outside
    // band_top .. band_bottom are left out.
    // `exposed`: the part to repaint on screen; null for a whole page.
    void paint_to(QPainter &p, int band_top = 0, int band_bottom = std::numeric_limits<int>::max(),
                  const QRect &exposed = {}) const;
    // Plain text of a node's tooltip.
    static QString _tooltip_text(const ScannedDevice &d);
    // First node with a record under the point, or -1.
    int _hit_test(const QPoint &point) const;

    // A box's painted texts: the badge in its band and, but on a ghost, the
    // address line; each with the room the box gives it and the font it is
    // painted in, smaller than the style's size when that would cut it.
    static QString _badge_text(const Node &n);
    static QRect _badge_rect(const QRect &box);
    static QFont _badge_font(const QString &badge);
    static QString _address_text(const ScannedDevice &d);
    static int _address_room(const QRect &box);
    static QFont _address_font(const QString &address);

    QList<ScannedDevice> _devices;
    QList<Node> _nodes;
    QList<Edge> _edges;
    QList<Group> _groups;
    int _hover_idx = -1;
    QString _selected_ip;

Q_SIGNALS:
    void device_selected(const QString &ip);
    void device_clicked(const QString &ip);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Placed
    {
        int height = 0;
        int right = 0;
        int node = -1;
    };
    void _compute_layout();
    // Boxes in rows below the trees, in a frame of their own; y moves below it.
    void _layout_rows(const QList<const ScannedDevice *> &devices, bool duplicates, int right_limit, int &y);
    Placed _layout_subtree(const ScannedDevice *device, quint16 id, int x, int top, bool as_root,
                           QList<quint16> &placed);
    void _draw_node(QPainter &p, int index) const;
    QList<const ScannedDevice *> _drawn;  // the records given a box, while laying out
    static void _draw_device_icon(QPainter &p, const QRect &area, const QColor &color, bool master_type);
};
