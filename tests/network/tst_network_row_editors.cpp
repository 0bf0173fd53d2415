#include "folder_test_main.h"
#include <QtTest>

#include "network/qt_network.h"
#include "support_row_editors.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>

namespace row_editors_test {

constexpr int CONTROLLERS = 60;
constexpr int CMD_WRITE = 103;
constexpr int OBJ_PARAMETER = 2;

// A list longer than the page: ids 200 up in address order, buses of ten,
// and the 41st controller with the 8th's id (both rows marked).
struct LongList
{
    SimLan lan;
    QList<SimController *> sims;  // by address

    LongList()
    {
        for (int i = 0; i < CONTROLLERS; ++i) {
            const quint16 id = quint16(i == 40 ? 207 : 200 + i);
            sims << &lan.add(test_ip("50.%1").arg(i + 1), 0x00D00000u + quint32(i), id, quint16(200 + i / 10 * 10),
                             QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0')));
        }
    }

    SimController *of(const QString &ip) const
    {
        for (int i = 0; i < CONTROLLERS; ++i)
            if (ip == test_ip("50.%1").arg(i + 1))
                return sims[i];
        return nullptr;
    }

    // Id writes each controller received.
    QList<int> writes() const
    {
        QList<int> out;
        for (SimController *s : sims)
            out << s->count_requests(SimMatch{CMD_WRITE, OBJ_PARAMETER, std::nullopt});
        return out;
    }
};

void scan(NetworkWindow &w)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._ip_edit->setText(test_ip("50.1"));
    w._mask_edit->setText(QStringLiteral("26"));
    QTest::mouseClick(w._btn_scan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 60000);
    QCOMPARE(w._table->rowCount(), CONTROLLERS);
    QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
    QVERIFY(row_editors::on_screen(w, 0));
}

}  // namespace row_editors_test

using row_editors_test::CONTROLLERS;
using row_editors_test::LongList;

// Only the rows on screen hold id editors: an editor scrolled away serves
// a row scrolled in. Whatever the scrolling, the filter and the writes
// under way, each editor shows its row's record and writes to its row's
// controller.
class TestNetworkRowEditors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Down the list a row at a time and back a page at a time: every row on
    // screen shows its own record, duplicate marks included, on a page's
    // worth of editors.
    void editors_follow_the_rows_on_screen_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("shown");
        QTest::newRow("whole list") << QString() << CONTROLLERS;
        QTest::newRow("filtered") << QStringLiteral("local 0") << CONTROLLERS;
        QTest::newRow("one bus filtered") << QStringLiteral("local 04") << 10;
    }
    void editors_follow_the_rows_on_screen()
    {
        QFETCH(QString, filter);
        QFETCH(int, shown);
        LongList list;
        QVERIFY(list.lan.ok());
        NetworkWindow w(nullptr, 2);
        row_editors_test::scan(w);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClicks(w._filter_edit, filter);
        int visible = 0;
        for (int row = 0; row < CONTROLLERS; ++row)
            visible += w._table->isRowHidden(row) ? 0 : 1;
        QCOMPARE(visible, shown);
        // The table lays its rows out again at its next turn.
        QTRY_VERIFY2(row_editors::list_fault(w).isEmpty(), qPrintable(row_editors::list_fault(w)));

        QScrollBar *bar = w._table->verticalScrollBar();
        QList<int> positions;
        for (int v = bar->minimum(); v <= bar->maximum(); ++v)
            positions << v;
        for (int v = bar->maximum(); v >= bar->minimum(); v -= bar->pageStep())
            positions << v;
        int most = 0;
        for (int v : std::as_const(positions)) {
            bar->setValue(v);
            QVERIFY2(row_editors::list_fault(w).isEmpty(),
                     qPrintable(QStringLiteral("at %1: ").arg(v) + row_editors::list_fault(w)));
            most = std::max(most, row_editors::editors_made(w));
        }
        QVERIFY2(most <= row_editors::page_rows(w),
                 qPrintable(QStringLiteral("%1 boxes for %2 rows on screen").arg(most).arg(row_editors::page_rows(w))));
        // Both rows of the shared id are marked when they come on screen.
        if (filter.isEmpty()) {
            for (const QString &ip : {test_ip("50.8"), test_ip("50.41")}) {
                QSpinBox *box = row_editors::slave_box(w, w._ip_to_row.value(ip));
                QVERIFY(box);
                QCOMPARE(box->value(), 207);
                QVERIFY(box->toolTip().startsWith(QStringLiteral("ID BACnet (DOI) en double : 2 contrôleurs")));
            }
        }
    }

    // An id write under way while its row scrolls away and back: the row's
    // editor stays locked on the value sent, whichever box it is now, while
    // the rows that took its box meanwhile write to their own controllers.
    void write_under_way_while_scrolled_data()
    {
        QTest::addColumn<int>("param");
        QTest::newRow("P117 box") << 117;
        QTest::newRow("P118 choice") << 118;
    }
    void write_under_way_while_scrolled()
    {
        QFETCH(int, param);
        LongList list;
        QVERIFY(list.lan.ok());
        NetworkWindow w(nullptr, 2);
        // The write waits for the release below, not for a clock.
        w._dvk_timeout = 30.0;
        row_editors_test::scan(w);
        if (QTest::currentTestFailed())
            return;
        const QString first = w._devices[0].ip;
        SimController *held = list.of(first);
        QVERIFY(held);
        const SimMatch write{row_editors_test::CMD_WRITE, row_editors_test::OBJ_PARAMETER, std::nullopt};
        held->add_fault(SimFault::hold(write, 1));
        const auto editor_of = [&](int row) -> QWidget * {
            return param == 117 ? static_cast<QWidget *>(row_editors::slave_box(w, row))
                                : row_editors::master_choice(w, row);
        };
        // What the row's editor shows of the id written.
        const auto shown = [&](int row) {
            QWidget *e = editor_of(row);
            if (auto *spin = qobject_cast<QSpinBox *>(e))
                return spin->value();
            auto *combo = qobject_cast<QComboBox *>(e);
            return combo ? combo->currentData().toInt() : -1;
        };
        QWidget *editor = editor_of(0);
        QVERIFY(editor);
        QTest::keyClick(editor, param == 117 ? Qt::Key_Up : Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(held->count_requests(write), 1, 10000);
        QVERIFY(!editor->isEnabled());
        QCOMPARE(shown(0), 201);

        // The last row, reached while the write waits, writes to its own controller.
        const int last = CONTROLLERS - 1;
        QWidget *other = editor_of(last);
        QVERIFY(other);
        QVERIFY(!row_editors::on_screen(w, 0));
        QVERIFY(other->isEnabled());
        QVERIFY2(row_editors::list_fault(w).isEmpty(), qPrintable(row_editors::list_fault(w)));
        const QString last_ip = w._devices[last].ip;
        // One step on: the next id up, or the next entry of the list.
        const int next = param == 117 ? shown(last) + 1
                                      : static_cast<QComboBox *>(other)->itemData(
                                                                           static_cast<QComboBox *>(other)->currentIndex() + 1)
                                            .toInt();
        QTest::keyClick(other, param == 117 ? Qt::Key_Up : Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(list.of(last_ip)->parameter(param), std::optional<quint16>(quint16(next)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(editor_of(last)->isEnabled(), 10000);
        QCOMPARE(shown(last), next);

        // Back at the top: the first row's editor is still locked on 201.
        QWidget *again = editor_of(0);
        QVERIFY(again);
        QVERIFY(!again->isEnabled());
        QCOMPARE(shown(0), 201);
        QCOMPARE(held->count_requests(write), 1);

        held->release_held();
        QTRY_VERIFY_WITH_TIMEOUT(editor_of(0)->isEnabled(), 10000);
        QCOMPARE(shown(0), 201);
        QCOMPARE(held->parameter(param), std::optional<quint16>(201));
        const ScannedDevice &d = w._devices[w._ip_to_row.value(first)];
        QCOMPARE(param == 117 ? d.bn_slave : d.bn_master, std::optional<quint16>(201));
        // One write each, to the two controllers whose rows were edited.
        const QList<int> writes = list.writes();
        for (int i = 0; i < CONTROLLERS; ++i) {
            const QString ip = test_ip("50.%1").arg(i + 1);
            QCOMPARE(writes[i], ip == first || ip == last_ip ? 1 : 0);
        }
    }

    // Digits typed in a box and not yet committed stay in it when its row
    // scrolls away, and Enter sends them to that row's controller.
    void typed_digits_survive_a_scroll()
    {
        LongList list;
        QVERIFY(list.lan.ok());
        NetworkWindow w(nullptr, 2);
        row_editors_test::scan(w);
        if (QTest::currentTestFailed())
            return;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSpinBox *box = row_editors::slave_box(w, 2);
        QVERIFY(box);
        const QString ip = w._devices[2].ip;
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 3, box->height() / 2));
        QTRY_VERIFY(box->hasFocus());
        // The box's row is the current one, as for any cell widget.
        QCOMPARE(w._table->currentRow(), 2);
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("4242"));
        QCOMPARE(box->text(), QStringLiteral("4242"));

        QScrollBar *bar = w._table->verticalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY(!row_editors::on_screen(w, 2));
        QVERIFY2(row_editors::list_fault(w).isEmpty(), qPrintable(row_editors::list_fault(w)));
        QVERIFY(box->hasFocus());
        QCOMPARE(box->property("ip").toString(), ip);
        QCOMPARE(box->text(), QStringLiteral("4242"));
        QCOMPARE(list.writes(), QList<int>(CONTROLLERS, 0));

        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w._devices[w._ip_to_row.value(ip)].bn_slave, std::optional<quint16>(4242), 10000);
        QCOMPARE(list.of(ip)->parameter(117), std::optional<quint16>(4242));
        const QList<int> writes = list.writes();
        for (int i = 0; i < CONTROLLERS; ++i)
            QCOMPARE(writes[i], list.sims[i] == list.of(ip) ? 1 : 0);
    }
};

ORVELA_TEST_MAIN(TestNetworkRowEditors)
#include "tst_network_row_editors.moc"
