#include "folder_test_main.h"
#include <QtTest>

#include "network/qt_network.h"
#include "network/qt_network_topology.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <map>

namespace building {

// Enough controllers that their replies overlap and come in bursts.
constexpr int CONTROLLERS = 40;

// What is wrong with the list as it stands, empty when nothing: a controller
// listed twice, or a row whose cells show another record than its own.
QString list_fault(const NetworkWindow &w)
{
    QSet<QString> seen;
    if (w._table->rowCount() != w._devices.size())
        return QStringLiteral("%1 rows for %2 records").arg(w._table->rowCount()).arg(w._devices.size());
    for (int row = 0; row < w._devices.size(); ++row) {
        const ScannedDevice &d = w._devices[row];
        if (seen.contains(d.ip))
            return d.ip + QStringLiteral(" listed twice");
        seen.insert(d.ip);
        if (w._ip_to_row.value(d.ip, -1) != row)
            return d.ip + QStringLiteral(" mapped to another row");
        const QTableWidgetItem *ip = w._table->item(row, NetworkWindow::COL_IP);
        const QTableWidgetItem *sn = w._table->item(row, NetworkWindow::COL_SN);
        if (!ip || ip->text() != d.ip || !sn || !sn->text().endsWith(d.sn))
            return QStringLiteral("row %1 shows another controller than %2").arg(row).arg(d.ip);
        auto *spin = qobject_cast<QSpinBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_S));
        auto *combo = qobject_cast<QComboBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_M));
        if (!spin || !combo || spin->property("ip").toString() != d.ip || combo->property("ip").toString() != d.ip)
            return QStringLiteral("row %1: its editors write to another controller than %2").arg(row).arg(d.ip);
    }
    return {};
}

}  // namespace building

// A scan of a building's worth of controllers lists each of them once, in
// the order of their BACnet ids at the end, each row's editors on its own
// controller, whatever order the replies come in.
class TestNetworkBuilding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void every_controller_listed_once_data()
    {
        QTest::addColumn<bool>("reversed");  // BACnet ids against the addresses
        QTest::addColumn<bool>("refresh");   // then "Actualiser" over the list
        QTest::newRow("ids with the addresses") << false << false;
        QTest::newRow("ids against the addresses") << true << false;
        QTest::newRow("refresh of the list") << true << true;
    }
    void every_controller_listed_once()
    {
        QFETCH(bool, reversed);
        QFETCH(bool, refresh);
        using building::CONTROLLERS;
        SimLan lan;
        std::map<QString, quint16> ids;
        for (int i = 0; i < CONTROLLERS; ++i) {
            const QString ip = test_ip("40.%1").arg(i + 1);
            const quint16 id = quint16(reversed ? 500 - i : 100 + i);
            // Buses of ten, each master the lowest id of its bus.
            const quint16 master = quint16(reversed ? 500 - (i / 10 * 10 + 9) : 100 + i / 10 * 10);
            lan.add(ip, 0x00C00000u + quint32(i), id, master, QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0')));
            ids[ip] = id;
        }
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w._ip_edit->setText(test_ip("40.1"));
        w._mask_edit->setText(QStringLiteral("26"));
        if (refresh) {
            QTest::mouseClick(w._btn_scan, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
            QCOMPARE(w._table->rowCount(), CONTROLLERS);
        }

        // The list is checked at every turn of the event loop while it fills.
        QStringList faults;
        QStringList inserted;
        connect(w._table->model(), &QAbstractItemModel::rowsInserted, &w,
                [&](const QModelIndex &, int first, int last) {
                    for (int r = first; r <= last; ++r)
                        inserted << w._devices.value(r).ip;
                });
        QTimer check;
        check.setInterval(5);
        connect(&check, &QTimer::timeout, &w, [&] {
            const QString fault = building::list_fault(w);
            if (!fault.isEmpty() && faults.size() < 5)
                faults << fault;
        });
        check.start();
        QTest::mouseClick(refresh ? w._btn_refresh : w._btn_scan, Qt::LeftButton);
        QVERIFY(w.scan_running());
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
        check.stop();

        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY2(building::list_fault(w).isEmpty(), qPrintable(building::list_fault(w)));
        QCOMPARE(inserted.size(), CONTROLLERS);
        QCOMPARE(QSet<QString>(inserted.cbegin(), inserted.cend()).size(), CONTROLLERS);
        QCOMPARE(w._table->rowCount(), CONTROLLERS);
        QCOMPARE(w._status->text(),
                 QStringLiteral("Recherche terminée — %1 contrôleur(s) ORVELA3 trouvé(s).").arg(CONTROLLERS));
        // In the order of their ids, each row with its own id and master.
        for (int row = 0; row < CONTROLLERS; ++row) {
            const ScannedDevice &d = w._devices[row];
            QCOMPARE(d.bn_slave, std::optional<quint16>(ids[d.ip]));
            if (row > 0)
                QVERIFY(*w._devices[row - 1].bn_slave < *d.bn_slave);
            auto *spin = qobject_cast<QSpinBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_S));
            auto *combo = qobject_cast<QComboBox *>(w._table->cellWidget(row, NetworkWindow::COL_BN_M));
            QCOMPARE(spin->value(), int(*d.bn_slave));
            QCOMPARE(combo->currentData().toInt(), int(*d.bn_master));
            QCOMPARE(combo->currentText().left(5), QStringLiteral("(%1)").arg(*d.bn_master));
            // Every listed id is offered, then a separator and "Autre…".
            QCOMPARE(combo->count(), CONTROLLERS + 2);
            QCOMPARE(combo->itemText(combo->count() - 1), QStringLiteral("Autre…"));
        }
        // The architecture holds each controller once.
        QSet<QString> drawn;
        for (const _NetworkTopologyWidget::Node &n : w._topology->_nodes)
            if (n.device) {
                QVERIFY2(!drawn.contains(n.device->ip), qPrintable(n.device->ip));
                drawn.insert(n.device->ip);
            }
        QCOMPARE(drawn.size(), CONTROLLERS);
    }
};

ORVELA_TEST_MAIN(TestNetworkBuilding)
#include "tst_network_building.moc"
