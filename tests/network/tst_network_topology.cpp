/*
 * The tests hand _NetworkTopologyWidget made-up device lists through set_devices and read back
 * what it laid out: boxes in _nodes, frames in _groups, links in _edges. No controller or network
 * takes part, since dev builds the records and node_of finds the box drawn for an address.
 * Positions are compared as exact pixels, so a change of box size, column step or margin in the
 * widget shows up here. Two tests also show the widget, one to send it mouse events and one to
 * save a picture of it.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "network/qt_network_topology.h"
#include "grab_folder.h"

#include <algorithm>

namespace {

ScannedDevice dev(const QString &ip, std::optional<quint16> s, std::optional<quint16> m, const QString &desc = {})
{
    ScannedDevice d;
    d.ip = ip;
    d.sn = QStringLiteral("0000%1").arg(ip.section(QLatin1Char('.'), 3), 4, QLatin1Char('0'));
    d.desc = desc;
    d.bn_slave = s;
    d.bn_master = m;
    return d;
}

// Ghost boxes carry no device and are passed over, so they are reached through _nodes directly.
// The pointer goes into the widget's own list and must not be kept across another set_devices; it
// is null when the address has no box.
const _NetworkTopologyWidget::Node *node_of(const _NetworkTopologyWidget &w, const QString &ip)
{
    for (const auto &n : w._nodes) {
        if (n.device && n.device->ip == ip)
            return &n;
    }
    return nullptr;
}

}  // namespace

class TestNetworkTopology : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void empty_view()
    {
        _NetworkTopologyWidget w;
        w.set_devices({});
        QVERIFY(w._nodes.isEmpty());
        QVERIFY(w._groups.isEmpty());
        QCOMPARE(w.minimumSize(), QSize(600, 300));
    }

    // The slaves come in as 12 then 11 and are drawn as 11 above 12, so ids and not the order of
    // arrival set the rows.
    void master_with_two_slaves()
    {
        _NetworkTopologyWidget w;
        w.set_devices({dev("10.0.0.12", 12, 10), dev("10.0.0.10", 10, 10), dev("10.0.0.11", 11, 10)});
        QCOMPARE(w._groups.size(), 1);
        QCOMPARE(w._groups[0].master_id, std::optional<quint16>(10));
        // The frame leaves 12 pixels on either side: it starts at 36 - 12 = 24 and ends at 326 +
        // 210 + 12 = 548, which is 24 + 524.
        QCOMPARE(w._groups[0].rect, QRect(24, 6, 524, 182));
        const auto *m = node_of(w, "10.0.0.10");
        QVERIFY(m && m->is_root && m->is_master && !m->is_relay);
        // The master is centred on its slaves: their tops are at 24 and 115, whose middle, 69.5,
        // becomes 70.
        QCOMPARE(m->rect.topLeft(), QPoint(36, 70));
        QCOMPARE(node_of(w, "10.0.0.11")->rect.topLeft(), QPoint(326, 24));
        QCOMPARE(node_of(w, "10.0.0.12")->rect.topLeft(), QPoint(326, 115));
        QCOMPARE(w._edges.size(), 2);
        QCOMPARE(w.minimumSize(), QSize(600, 300));
        // Slaves are recorded before their master.
        QVERIFY(w._nodes.last().device->ip == QLatin1String("10.0.0.10"));
    }

    // Each level of the chain moves one column of 290 pixels to the right: 36, 326, 616. The
    // middle controller is both a slave of id 1 and the master of id 3, which is what makes it a
    // relay.
    void chain_of_three()
    {
        _NetworkTopologyWidget w;
        w.set_devices({dev("10.0.0.3", 3, 2), dev("10.0.0.2", 2, 1), dev("10.0.0.1", 1, 1)});
        const auto *a = node_of(w, "10.0.0.1");
        const auto *b = node_of(w, "10.0.0.2");
        const auto *c = node_of(w, "10.0.0.3");
        QVERIFY(a->is_root && !a->is_relay);
        QVERIFY(b->is_relay && b->is_master && !b->is_root);
        QVERIFY(!c->is_master && !c->is_relay);
        QCOMPARE(a->rect.x(), 36);
        QCOMPARE(b->rect.x(), 326);
        QCOMPARE(c->rect.x(), 616);
        QCOMPARE(w._groups.size(), 1);
        // The widget must be wide enough for the last column: its left edge, a box of 210, the
        // frame margin of 12 and 24 more outside the frame, 862 in all.
        QVERIFY(w.minimumWidth() >= 616 + 210 + 12 + 24);
    }

    // Both controllers name id 7, which is not in the list, so a third box stands in for it and
    // roots the group.
    void missing_master_is_a_ghost()
    {
        _NetworkTopologyWidget w;
        w.set_devices({dev("10.0.0.8", 8, 7), dev("10.0.0.9", 9, 7)});
        QCOMPARE(w._nodes.size(), 3);
        const auto &ghost = w._nodes.last();
        QVERIFY(ghost.ghost && !ghost.device && ghost.is_root);
        QCOMPARE(ghost.group_id, std::optional<quint16>(7));
        // A ghost has no address to report, so the hit test treats it as empty ground and neither
        // signal below may fire for it.
        QCOMPARE(w._hit_test(ghost.rect.center()), -1);

        QSignalSpy selected(&w, &_NetworkTopologyWidget::device_selected);
        QSignalSpy clicked(&w, &_NetworkTopologyWidget::device_clicked);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(&w, Qt::LeftButton, {}, ghost.rect.center());
        QTest::mouseDClick(&w, Qt::LeftButton, {}, ghost.rect.center());
        QCOMPARE(selected.count(), 0);
        QCOMPARE(clicked.count(), 0);

        const QRect slave = node_of(w, "10.0.0.9")->rect;
        QTest::mouseClick(&w, Qt::LeftButton, {}, slave.center());
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected[0][0].toString(), QStringLiteral("10.0.0.9"));
        QCOMPARE(w._selected_ip, QStringLiteral("10.0.0.9"));
        QTest::mouseDClick(&w, Qt::LeftButton, {}, slave.center());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked[0][0].toString(), QStringLiteral("10.0.0.9"));
    }

    // Neither controller names itself, so the bus has no natural root. Id 1 is put first although
    // it is listed second, and it stays a relay because it still has a master of its own. The
    // single edge shows that the link back from 2 to 1 is not drawn.
    void masters_naming_each_other()
    {
        _NetworkTopologyWidget w;
        w.set_devices({dev("10.0.0.2", 2, 1), dev("10.0.0.1", 1, 2)});
        QCOMPARE(w._groups.size(), 1);
        QCOMPARE(w._groups[0].master_id, std::optional<quint16>(1));
        const auto *one = node_of(w, "10.0.0.1");
        QVERIFY(one->is_relay && !one->is_root);
        QCOMPARE(one->rect.x(), 36);
        QCOMPARE(node_of(w, "10.0.0.2")->rect.x(), 326);
        QCOMPARE(w._edges.size(), 1);
    }

    void controllers_without_topology()
    {
        _NetworkTopologyWidget w;
        w.set_devices({dev("10.0.0.5", 5, std::nullopt), dev("10.0.0.6", std::nullopt, std::nullopt)});
        QCOMPARE(w._groups.size(), 1);
        QVERIFY(!w._groups[0].master_id);
        // Two boxes fill the first row; the frame holds the empty row opened below it.
        QCOMPARE(node_of(w, "10.0.0.5")->rect.topLeft(), QPoint(36, 46));
        QCOMPARE(node_of(w, "10.0.0.6")->rect.topLeft(), QPoint(270, 46));
        // The lower edge lies at 46 + 91 + 75 = 212, and 212 less the top at 28 gives the height
        // of 184.
        QCOMPARE(w._groups[0].rect, QRect(24, 28, 500, 46 + 91 + 75 - 28));
        QCOMPARE(_NetworkTopologyWidget::_tooltip_text(*node_of(w, "10.0.0.6")->device),
                 QStringLiteral("IP : 10.0.0.6\nS/N : 00000006\nID BACnet DOI (P117) : ?\n"
                                "ID BACnet régulateur maître (P118) : ?"));
    }

    // A BACnet id held twice: the first holder takes its place on the bus,
    // every other one is still drawn, apart and marked.
    void duplicate_ids_drawn_apart_data()
    {
        // The addresses in apart must follow the order of devices, because the test collects the
        // marked ones in that order and compares whole lists.
        QTest::addColumn<QList<ScannedDevice>>("devices");
        QTest::addColumn<QStringList>("apart");
        QTest::newRow("two masters") << QList<ScannedDevice>{dev("10.0.0.1", 4, 4, "A"), dev("10.0.0.2", 4, 4, "B")}
                                     << QStringList{"10.0.0.2"};
        // Slave id 11 appears under master 10 and again under master 20, so an id counts as held
        // twice even when the two holders sit on different buses.
        QTest::newRow("one slave id on two buses")
            << QList<ScannedDevice>{dev("10.0.0.10", 10, 10), dev("10.0.0.20", 20, 20), dev("10.0.0.11", 11, 10),
                                    dev("10.0.0.12", 11, 20)}
            << QStringList{"10.0.0.12"};
        QTest::newRow("a slave with its master's id")
            << QList<ScannedDevice>{dev("10.0.0.5", 5, 5), dev("10.0.0.6", 5, 7)} << QStringList{"10.0.0.6"};
        QTest::newRow("no duplicate") << QList<ScannedDevice>{dev("10.0.0.10", 10, 10), dev("10.0.0.11", 11, 10)}
                                      << QStringList{};
    }
    void duplicate_ids_drawn_apart()
    {
        QFETCH(QList<ScannedDevice>, devices);
        QFETCH(QStringList, apart);
        _NetworkTopologyWidget w;
        w.set_devices(devices);
        QStringList marked;
        for (const ScannedDevice &d : devices) {
            const auto *n = node_of(w, d.ip);
            QVERIFY2(n, qPrintable(d.ip));
            if (n->duplicate) {
                marked << d.ip;
                QCOMPARE(_NetworkTopologyWidget::_badge_text(*n),
                         QStringLiteral("⚠ ID BACnet %1 EN DOUBLE").arg(*d.bn_slave));
                QVERIFY(!n->is_master && !n->ghost);
            }
        }
        QCOMPARE(marked, apart);
        // All the controllers set apart share one frame, and no such frame exists when there is no
        // duplicate.
        const auto frames = std::count_if(w._groups.cbegin(), w._groups.cend(),
                                          [](const _NetworkTopologyWidget::Group &g) { return g.duplicates; });
        QCOMPARE(int(frames), apart.isEmpty() ? 0 : 1);
        // The first holder of the id keeps its place on the bus.
        QVERIFY(node_of(w, devices[0].ip)->is_root);
        // Nothing overlaps.
        for (int i = 0; i < w._nodes.size(); ++i)
            for (int j = i + 1; j < w._nodes.size(); ++j)
                QVERIFY(!w._nodes[i].rect.intersects(w._nodes[j].rect));
    }

    void selection_survives_a_new_layout_and_looks_right()
    {
        _NetworkTopologyWidget w;
        // The first description has outer blanks and markup: the tooltip must trim the blanks and
        // keep the tags as plain characters. The other records add absent masters, 20 and 3, and a
        // controller without an id of its own, so that the picture shows those cases too.
        w.set_devices({dev("10.0.0.10", 10, 10, " Chaufferie <b>nord</b> "), dev("10.0.0.11", 11, 10, "Bureau 2"),
                       dev("10.0.0.21", 21, 20), dev("10.0.0.30", 30, 10, "Salle 3"),
                       dev("10.0.0.40", std::nullopt, 3)});
        w.set_selected_ip(QStringLiteral("10.0.0.11"));
        // Laying out the same list again rebuilds the boxes, so the selection has to be held by
        // address and not by box.
        w.set_devices(w._devices);
        QCOMPARE(w._selected_ip, QStringLiteral("10.0.0.11"));
        QVERIFY(_NetworkTopologyWidget::_tooltip_text(*node_of(w, "10.0.0.10")->device)
                    .endsWith(QStringLiteral("\nChaufferie <b>nord</b>")));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.grab().save(grab_path(QStringLiteral("network_topology.png"))));
    }
};

ORVELA_TEST_MAIN(TestNetworkTopology)
#include "tst_network_topology.moc"
