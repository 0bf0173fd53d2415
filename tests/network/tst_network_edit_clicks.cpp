#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "network/qt_network.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

constexpr int CMD_WRITE = 103;
constexpr int OBJ_DESCRIPTION = 24;

void scan_and_wait(NetworkWindow &w, const QString &start, const QString &mask)
{
    w._ip_edit->setText(start);
    w._mask_edit->setText(mask);
    QTest::mouseClick(w._btn_scan, Qt::LeftButton);
    QVERIFY(w.scan_running());
    QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 20000);
}

void double_click(QTableWidget *t, const QPoint &at)
{
    // A double-click only counts on the cell that took the press before it.
    QTest::mousePress(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
}

// Answers the next description dialog with `text` and "✅ Valider".
std::shared_ptr<ModalSeen> edit_to(const QString &text)
{
    return answer_modal([text](QWidget *dlg) {
        auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("desc_edit"));
        if (!edit)
            return false;
        edit->setText(text);
        for (QPushButton *b : dlg->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("✅ Valider"))
                b->click();
        return true;
    });
}

}  // namespace

// The description cell of the explorer has one write under way at most:
// double-clicks on it while the write runs open nothing.
class TestNetworkEditClicks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Three double-clicks on a controller that keeps its reply to the write
    // until they are done: one dialog, one write; once it has ended the cell
    // takes a new edit.
    void description_while_its_write_runs()
    {
        SimLan lan;
        SimController &sim = lan.add(test_ip("14.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        // The write waits for the release below, not for a clock.
        w._dvk_timeout = 30.0;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        scan_and_wait(w, test_ip("14.1"), QStringLiteral("30"));
        QCOMPARE(w._table->rowCount(), 1);
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        const SimMatch desc_write{CMD_WRITE, OBJ_DESCRIPTION, 1};
        sim.add_fault(SimFault::hold(desc_write, 1));
        sim.clear_requests();
        const QPoint cell = w._table->visualRect(w._table->model()->index(0, NetworkWindow::COL_DESC)).center();

        auto first = edit_to(QStringLiteral("Local technique"));
        double_click(w._table, cell);
        QVERIFY(first->answered);
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_requests(desc_write), 1, 5000);
        for (int i = 0; i < 2; ++i) {
            QTest::qWait(60);
            auto again = edit_to(QStringLiteral("Autre texte %1").arg(i));
            double_click(w._table, cell);
            QVERIFY2(!again->found, "a second description dialog opened while the write ran");
        }
        // Still under way when the clicks came: the record changes only at its completion.
        QCOMPARE(w._devices[0].desc, QStringLiteral("Chaufferie"));
        sim.release_held();
        QTRY_COMPARE_WITH_TIMEOUT(w._devices[0].desc, QStringLiteral("Local technique"), 5000);
        QCOMPARE(sim.count_requests(desc_write), 1);
        QCOMPARE(sim.description(1).left(15), QByteArray("Local technique"));

        auto later = edit_to(QStringLiteral("Salle des pompes"));
        double_click(w._table, cell);
        QVERIFY(later->answered);
        QTRY_COMPARE_WITH_TIMEOUT(w._devices[0].desc, QStringLiteral("Salle des pompes"), 5000);
        QCOMPARE(sim.count_requests(desc_write), 2);
        QCOMPARE(w._table->item(0, NetworkWindow::COL_DESC)->text(), QStringLiteral("Salle des pompes"));
    }
};

ORVELA_TEST_MAIN(TestNetworkEditClicks)
#include "tst_network_edit_clicks.moc"
