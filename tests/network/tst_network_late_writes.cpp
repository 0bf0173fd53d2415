#include "folder_test_main.h"
#include <QtTest>

#include "message_box_helper.h"
#include "network/qt_network.h"
#include "support_row_editors.h"
#include "support_sim_lan.h"
#include "test_addresses.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

// Named: the folder's test files are built together.
namespace late_writes {

constexpr int CMD_READ = 102;
constexpr int CMD_WRITE = 103;
constexpr int OBJ_PARAMETER = 2;
constexpr int OBJ_DESCRIPTION = 24;
constexpr int OBJ_STORE = 6;

// Where the controller's late reply to the edit's write lands.
enum class Reply
{
    BeforeTimeout,     // within the reply time-out
    AfterTimeout,      // once the window gave up, before its next request
    AfterNextRequest,  // once the window's next request went out
    NotDone,           // the write never reached the controller
    NothingReadBack,   // held for good, and the read-back is not answered either
};

enum class Edit
{
    Slave,
    Master,
    Description,
};

void scan(NetworkWindow &w, const QString &start, const QString &mask)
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

}  // namespace late_writes

using late_writes::Edit;
using late_writes::Reply;
Q_DECLARE_METATYPE(late_writes::Reply)
Q_DECLARE_METATYPE(late_writes::Edit)

// A write of the explorer whose reply comes late, or not at all, is read
// back: the list shows what the controller holds and the window says so,
// and a store then puts in flash what the list shows.
class TestNetworkLateWrites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void late_reply_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<Reply>("reply");
        // Whether the controller ends up holding the new value, and what the
        // window says: no box, an information, or a warning with these words.
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("words");
        const int none = QMessageBox::NoIcon;
        const int info = QMessageBox::Information;
        const int warn = QMessageBox::Warning;
        const struct
        {
            Edit edit;
            const char *name;
        } edits[] = {{Edit::Slave, "P117"}, {Edit::Master, "P118"}, {Edit::Description, "description"}};
        for (const auto &e : edits) {
            QTest::addRow("%s, reply before the time-out", e.name)
                << e.edit << Reply::BeforeTimeout << true << true << none << QString();
            QTest::addRow("%s, reply after the time-out", e.name)
                << e.edit << Reply::AfterTimeout << true << true << info
                << QStringLiteral("a bien été écrite");
            QTest::addRow("%s, reply after the next request", e.name)
                << e.edit << Reply::AfterNextRequest << true << true << info
                << QStringLiteral("a bien été écrite");
            QTest::addRow("%s, write lost", e.name) << e.edit << Reply::NotDone << false << false << warn
                                                    << QStringLiteral("(écriture non prise en compte)");
            QTest::addRow("%s, nothing read back", e.name) << e.edit << Reply::NothingReadBack << true << false << warn
                                                           << QStringLiteral("a peut-être été faite");
        }
    }

    void late_reply()
    {
        using late_writes::CMD_READ;
        using late_writes::CMD_WRITE;
        using late_writes::OBJ_DESCRIPTION;
        using late_writes::OBJ_PARAMETER;
        QFETCH(Edit, edit);
        QFETCH(Reply, reply);
        QFETCH(bool, done);
        QFETCH(bool, listed);
        QFETCH(int, icon);
        QFETCH(QString, words);

        SimLan lan;
        SimController &sim = lan.add(test_ip("15.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        lan.add(test_ip("15.2"), 0x00A1B2C4u, 20, 20, QStringLiteral("Bureau"));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        // Within the time-out only when the row says so; otherwise the
        // window gives up at once and the test decides when the reply lands.
        w._dvk_timeout = reply == Reply::BeforeTimeout ? 30.0 : 0.3;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        late_writes::scan(w, test_ip("15.1"), QStringLiteral("30"));
        QCOMPARE(w._table->rowCount(), 2);
        QCOMPARE(w._devices[0].ip, test_ip("15.1"));
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);

        SimMatch write{CMD_WRITE, OBJ_PARAMETER, std::nullopt};
        SimMatch read{CMD_READ, OBJ_PARAMETER, edit == Edit::Slave ? 117 : 118};
        if (edit == Edit::Description) {
            write = SimMatch{CMD_WRITE, OBJ_DESCRIPTION, 1};
            read = SimMatch{CMD_READ, OBJ_DESCRIPTION, 1};
        }
        sim.add_fault(reply == Reply::NotDone ? SimFault::silence(write, 1) : SimFault::hold(write, 1));
        if (reply == Reply::NothingReadBack)
            sim.add_fault(SimFault::silence(read));
        if (reply == Reply::AfterTimeout)
            w._before_readback = [&sim](const QString &) { sim.release_held(); };
        sim.clear_requests();

        // What the list shows of the edited field, and what the cell shows.
        auto *spin = row_editors::slave_box(w, 0);
        auto *combo = row_editors::master_choice(w, 0);
        QVERIFY(spin && combo);
        const auto listed_value = [&]() -> QString {
            switch (edit) {
            case Edit::Slave:
                return QString::number(w._devices[0].bn_slave.value_or(0));
            case Edit::Master:
                return QString::number(w._devices[0].bn_master.value_or(0));
            case Edit::Description:
                return w._devices[0].desc;
            }
            return {};
        };
        const auto cell_value = [&]() -> QString {
            switch (edit) {
            case Edit::Slave:
                return QString::number(spin->value());
            case Edit::Master:
                return QString::number(combo->currentData().toInt());
            case Edit::Description:
                return w._table->item(0, NetworkWindow::COL_DESC)->text();
            }
            return {};
        };
        const auto held_value = [&]() -> QString {
            switch (edit) {
            case Edit::Slave:
                return QString::number(sim.parameter(117).value_or(0));
            case Edit::Master:
                return QString::number(sim.parameter(118).value_or(0));
            case Edit::Description:
                return QString::fromLatin1(sim.description(1)).remove(QChar(u'\0'));
            }
            return {};
        };
        const QString old_value = listed_value();
        const QString new_value = edit == Edit::Slave    ? QStringLiteral("11")
                                  : edit == Edit::Master ? QStringLiteral("20")
                                                         : QStringLiteral("Local technique");

        auto seen = answer_message_box(QMessageBox::Ok, 30000);
        switch (edit) {
        case Edit::Slave:
            QTest::keyClick(spin, Qt::Key_Up);
            break;
        case Edit::Master:
            QTest::keyClick(combo, Qt::Key_Down);
            break;
        case Edit::Description: {
            auto dialog = answer_modal([&](QWidget *dlg) {
                auto *field = dlg->findChild<QLineEdit *>(QStringLiteral("desc_edit"));
                if (!field)
                    return false;
                field->setText(new_value);
                for (QPushButton *b : dlg->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("✅ Valider"))
                        b->click();
                return true;
            });
            late_writes::double_click(w._table, w._table->visualRect(w._table->model()->index(0, NetworkWindow::COL_DESC)).center());
            QVERIFY(dialog->answered);
            break;
        }
        }
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_requests(write), 1, 10000);
        if (reply == Reply::BeforeTimeout)
            sim.release_held();
        if (reply == Reply::AfterNextRequest) {
            QTRY_VERIFY_WITH_TIMEOUT(sim.count_requests(read) >= 1, 10000);
            sim.release_held();
        }

        // The write has ended when the window said so, or, without a word,
        // when the list took the value.
        if (icon == QMessageBox::NoIcon) {
            QTRY_COMPARE_WITH_TIMEOUT(listed_value(), new_value, 10000);
            QTest::qWait(200);
            QVERIFY2(!seen->found, qPrintable(seen->text));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(seen->found, 30000);
            QCOMPARE(int(seen->icon), icon);
            QVERIFY2(seen->text.contains(words), qPrintable(seen->text));
            QVERIFY2(!seen->text.startsWith(QStringLiteral("Échec")) || !done, qPrintable(seen->text));
        }
        QTRY_VERIFY_WITH_TIMEOUT(spin->isEnabled() && combo->isEnabled(), 10000);

        QCOMPARE(held_value(), done ? new_value : old_value);
        QCOMPARE(listed_value(), listed ? new_value : old_value);
        QCOMPARE(cell_value(), listed_value());
        // An id the controller took is pending until stored; a description never is.
        const bool pending = listed && edit != Edit::Description;
        QCOMPARE(w._pending_saves.contains(test_ip("15.1")), pending);
        QCOMPARE(w._pending_reboot_ips.contains(test_ip("15.1")), pending && edit == Edit::Slave);
        if (!pending)
            return;

        // The store puts in flash what the list shows.
        QTest::mouseClick(w._btn_save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w._pending_saves.isEmpty(), 15000);
        const int param = edit == Edit::Slave ? 117 : 118;
        QCOMPARE(QString::number(sim.flash_parameter(param).value_or(0)), listed_value());
    }

    // The store to flash cannot be read back: a store without an answer in
    // time says it may have been done and stays pending, and the next one
    // clears it once answered.
    void late_store_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("reply before the time-out") << Reply::BeforeTimeout;
        QTest::newRow("reply after the time-out") << Reply::AfterTimeout;
        QTest::newRow("reply after the next request") << Reply::AfterNextRequest;
    }
    void late_store()
    {
        using late_writes::CMD_WRITE;
        using late_writes::OBJ_STORE;
        QFETCH(Reply, reply);
        SimLan lan;
        SimController &sim = lan.add(test_ip("16.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w._dvk_timeout = reply == Reply::BeforeTimeout ? 30.0 : 0.3;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        late_writes::scan(w, test_ip("16.1"), QStringLiteral("30"));
        QCOMPARE(w._table->rowCount(), 1);
        auto *spin = row_editors::slave_box(w, 0);
        QTest::keyClick(spin, Qt::Key_Up);
        QTRY_VERIFY_WITH_TIMEOUT(w._pending_saves.contains(test_ip("16.1")), 10000);

        const SimMatch store{CMD_WRITE, OBJ_STORE, std::nullopt};
        sim.add_fault(SimFault::hold(store, 1));
        sim.clear_requests();
        auto seen = answer_message_box(QMessageBox::Ok, 30000);
        QTest::mouseClick(w._btn_save, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_requests(store), 1, 10000);
        if (reply == Reply::BeforeTimeout) {
            sim.release_held();
            QTRY_VERIFY_WITH_TIMEOUT(w._pending_saves.isEmpty(), 10000);
            QTest::qWait(200);
            QVERIFY2(!seen->found, qPrintable(seen->text));
            QCOMPARE(sim.flash_parameter(117), std::optional<quint16>(11));
            return;
        }
        // No answer: it may have been stored, and it stays to store.
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 30000);
        QCOMPARE(seen->title, QStringLiteral("Sauvegarde"));
        QVERIFY2(seen->text.contains(test_ip("16.1") + QStringLiteral(" : pas de réponse (la sauvegarde a peut-être été faite)")),
                 qPrintable(seen->text));
        QVERIFY(w._pending_saves.contains(test_ip("16.1")));
        QCOMPARE(sim.flash_parameter(117), std::optional<quint16>(11));
        if (reply == Reply::AfterTimeout)
            sim.release_held();
        // The next store is answered: nothing stays pending.
        QTRY_VERIFY_WITH_TIMEOUT(w._btn_save->isEnabled(), 10000);
        QTest::mouseClick(w._btn_save, Qt::LeftButton);
        if (reply == Reply::AfterNextRequest) {
            QTRY_COMPARE_WITH_TIMEOUT(sim.count_requests(store), 2, 10000);
            sim.release_held();
        }
        QTRY_VERIFY_WITH_TIMEOUT(w._pending_saves.isEmpty(), 10000);
        QCOMPARE(sim.flash_parameter(117), std::optional<quint16>(11));
        QVERIFY(w._lbl_pending->isHidden());
    }
};

ORVELA_TEST_MAIN(TestNetworkLateWrites)
#include "tst_network_late_writes.moc"
