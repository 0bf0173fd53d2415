#include "folder_test_main.h"
#include <QtTest>

#include "network/qt_network.h"
#include "network/qt_network_topology.h"
#include "support_row_editors.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QScrollBar>
#include <QSpinBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace building {

// Enough controllers that their replies overlap and come in bursts.
constexpr int CONTROLLERS = 40;

// Counts the width asks of a plain text column.
class CountingCells : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++asked[index.row()];
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable std::map<int, int> asked;
};

// A small site with what the end of a scan marks: an old firmware, a serial
// number and a BACnet id twice.
// Returns the last controller, which a test can hold back.
SimController *add_marked_site(SimLan &lan, const QString &prefix, bool marks)
{
    SimController *last = nullptr;
    for (int i = 0; i < 10; ++i) {
        const quint32 sn = 0x00D00000u + quint32(marks && i == 7 ? 2 : i);
        const quint16 id = quint16(marks && i == 8 ? 203 : 200 + i);
        SimController &c = lan.add(prefix + QString::number(i + 1), sn, id, 200,
                                   QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0')));
        c.set_flash_item(3, 1u | (2u << 16));
        c.set_flash_item(4, quint32(marks && i == 5 ? 7 : 9));
        last = &c;
    }
    return last;
}

// Numbers each paint pass of a window, and notes the pass in which each
// watched widget painted: a widget painted at once, out of the window's
// own pass, comes in a pass of its own.
class PaintPasses : public QObject
{
public:
    PaintPasses(QWidget *window, const QList<QWidget *> &widgets)
    {
        window->installEventFilter(this);
        for (QWidget *w : widgets)
            w->installEventFilter(this);
    }
    std::map<QObject *, std::vector<int>> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            const int outer = m_pass;
            m_pass = ++m_passes;
            watched->event(event);
            m_pass = outer;
            return true;
        }
        if (event->type() == QEvent::Paint)
            painted[watched].push_back(m_pass);
        return false;
    }

private:
    int m_passes = 0;
    int m_pass = 0;
};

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
        QTest::addColumn<bool>("list");      // the list page shown, scrolled while it fills
        QTest::newRow("ids with the addresses") << false << false << false;
        QTest::newRow("ids against the addresses") << true << false << false;
        QTest::newRow("refresh of the list") << true << true << false;
        QTest::newRow("list shown, ids against the addresses") << true << false << true;
        QTest::newRow("list shown, refresh of the list") << true << true << true;
    }
    void every_controller_listed_once()
    {
        QFETCH(bool, reversed);
        QFETCH(bool, refresh);
        QFETCH(bool, list);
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
        if (list)
            QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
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
        QScrollBar *bar = w._table->verticalScrollBar();
        int turn = 0;
        int most_editors = 0;
        connect(&check, &QTimer::timeout, &w, [&] {
            const QString fault = row_editors::list_fault(w);
            if (!fault.isEmpty() && faults.size() < 5)
                faults << fault;
            most_editors = std::max(most_editors, row_editors::editors_made(w));
            // Up and down the list as it grows, as a user looking for a row.
            if (list)
                bar->setValue(++turn % 2 ? bar->maximum() : turn % 5 * bar->maximum() / 4);
        });
        check.start();
        QTest::mouseClick(refresh ? w._btn_refresh : w._btn_scan, Qt::LeftButton);
        QVERIFY(w.scan_running());
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
        check.stop();

        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY2(row_editors::list_fault(w).isEmpty(), qPrintable(row_editors::list_fault(w)));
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
            auto *spin = row_editors::slave_box(w, row);
            auto *combo = row_editors::master_choice(w, row);
            QVERIFY(spin && combo);
            QCOMPARE(spin->property("ip").toString(), d.ip);
            QCOMPARE(combo->property("ip").toString(), d.ip);
            QCOMPARE(spin->value(), int(*d.bn_slave));
            QCOMPARE(combo->currentData().toInt(), int(*d.bn_master));
            QCOMPARE(combo->currentText().left(5), QStringLiteral("(%1)").arg(*d.bn_master));
            // Every listed id is offered, then a separator and "Autre…".
            QCOMPARE(combo->count(), CONTROLLERS + 2);
            QCOMPARE(combo->itemText(combo->count() - 1), QStringLiteral("Autre…"));
            most_editors = std::max(most_editors, row_editors::editors_made(w));
        }
        // One row's editors per row the page can show, not per controller.
        QVERIFY2(most_editors <= row_editors::page_rows(w),
                 qPrintable(QStringLiteral("%1 boxes made for %2 rows on screen")
                                .arg(most_editors)
                                .arg(row_editors::page_rows(w))));
        // The architecture holds each controller once.
        QSet<QString> drawn;
        for (const _NetworkTopologyWidget::Node &n : w._topology->_nodes)
            if (n.device) {
                QVERIFY2(!drawn.contains(n.device->ip), qPrintable(n.device->ip));
                drawn.insert(n.device->ip);
            }
        QCOMPARE(drawn.size(), CONTROLLERS);
    }

    // The bar follows the scan to its end and is drawn with the status text
    // that tells the same count, in the window's paint, not at once on its own.
    void progress_paints_with_the_status()
    {
        SimLan lan;
        for (int i = 0; i < 6; ++i)
            lan.add(test_ip("42.%1").arg(i * 9 + 3), 0x00E00000u + quint32(i), quint16(300 + i), 300);
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w._ip_edit->setText(test_ip("42.1"));
        w._mask_edit->setText(QStringLiteral("26"));
        building::PaintPasses passes(&w, {w._progress, w._status});
        QList<int> values;
        connect(w._progress, &QProgressBar::valueChanged, &w, [&](int v) { values << v; });
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);

        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last(), 62);
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        const std::vector<int> &bar = passes.painted[w._progress];
        const std::vector<int> &status = passes.painted[w._status];
        QVERIFY(!bar.empty());
        for (int pass : bar)
            QVERIFY2(pass > 0 && std::find(status.cbegin(), status.cend(), pass) != status.cend(),
                     qPrintable(QStringLiteral("the bar painted in pass %1 without the status").arg(pass)));
    }

    // At the end the columns fit the rows listed, as a full fit would make
    // them, from the rows measured as they came: each once.
    void columns_fit_each_row_measured_once_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("after_marks");  // after a list with wider marked cells
        QTest::newRow("whole list") << QString() << false;
        QTest::newRow("behind a filter") << QStringLiteral("local 007") << false;
        QTest::newRow("after a marked list") << QString() << true;
    }
    void columns_fit_each_row_measured_once()
    {
        QFETCH(QString, filter);
        QFETCH(bool, after_marks);
        SimLan lan;
        SimController *marked_last = building::add_marked_site(lan, test_ip("41."), true);
        SimController *plain_last = building::add_marked_site(lan, test_ip("42."), false);
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        w._mask_edit->setText(QStringLiteral("28"));
        const auto scan = [&](const QString &from) {
            w._ip_edit->setText(from);
            QTest::mouseClick(w._btn_scan, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
        };
        if (after_marks)
            scan(test_ip("41.1"));
        w._filter_edit->setText(filter);
        auto *cells = new building::CountingCells(w._table);
        w._table->setItemDelegateForColumn(NetworkWindow::COL_IP, cells);
        // The last controller answers once the others are listed and fitted,
        // as a site's replies come in over a scan.
        SimController *last = after_marks ? plain_last : marked_last;
        last->add_fault(SimFault::hold(SimLan::SN_READ, 1));
        w._scan_timeout = 60.0;
        w._ip_edit->setText(test_ip(after_marks ? "42.1" : "41.1"));
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(int(cells->asked.size()), filter.isEmpty() ? 9 : 1, 30000);
        QVERIFY(w.scan_running());
        last->release_held();
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
        QCOMPARE(w._table->rowCount(), 10);
        int shown = 0;
        for (int r = 0; r < 10; ++r)
            shown += w._table->isRowHidden(r) ? 0 : 1;
        QCOMPARE(shown, filter.isEmpty() ? 10 : 1);
        for (const auto &[row, n] : cells->asked)
            QVERIFY2(n == 1, qPrintable(QStringLiteral("row %1 measured %2 times").arg(row).arg(n)));
        QCOMPARE(int(cells->asked.size()), shown);

        QHeaderView *header = w._table->horizontalHeader();
        for (int c = 0; c < NetworkWindow::COLUMN_COUNT; ++c) {
            if (c == NetworkWindow::COL_DESC || c == NetworkWindow::COL_BN_M)
                continue;
            const int fitted = header->sectionSize(c);
            w._table->resizeColumnToContents(c);
            QVERIFY2(header->sectionSize(c) == fitted, qPrintable(QStringLiteral("column %1: %2 px, fits in %3 px")
                                                                      .arg(c)
                                                                      .arg(fitted)
                                                                      .arg(header->sectionSize(c))));
        }
    }
};

ORVELA_TEST_MAIN(TestNetworkBuilding)
#include "tst_network_building.moc"
