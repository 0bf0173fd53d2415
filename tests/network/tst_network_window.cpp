/*
 * The tests drive NetworkWindow through its own buttons, fields and row editors, then check the
 * table, the topology view, the status line, the signals and the exported files. Where traffic
 * matters, simulated controllers answer on test addresses and their memory and request counts are
 * read back; elsewhere _on_device_found is called directly with ready-made records. Modal dialogs
 * block the click that opens them, so a responder is armed before that click and its findings are
 * read afterwards. Replies that must come late are held by the simulator and released by the test,
 * so the order of events does not rest on timing.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "firmware/qt_batch_window.h"
#include "message_box_helper.h"
#include "network/qt_network.h"
#include "network/qt_network_topology.h"
#include "shell/qt_styles.h"
#include "support_row_editors.h"
#include "support_sim_lan.h"
#include "test_addresses.h"
#include "grab_folder.h"

#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

// Three controllers: a master and two slaves, one with an older regulation
// firmware, one whose BLE version is not read.
struct Lan3
{
    // The controllers belong to lan; the three pointers serve to read their memory or add faults
    // and must not be used once this object is gone.
    SimLan lan;
    SimController *master;
    SimController *old_slave;
    SimController *no_ble;
    // Each test passes its own subnet number, which keeps its addresses apart from those of the
    // other tests. The ids are 10, 12 and 11 for the addresses ending in 1, 2 and 3, so that
    // sorting by id differs from sorting by address.
    Lan3(int subnet)
    {
        const QString base = test_ip("%1.").arg(subnet);
        master = &lan.add(base + "1", 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        // Items 3 and 4 together make the regulation version: the low half of item 3 is 1, its
        // high half is 2 and item 4 is 10, which the window shows as 1.2.10. The older slave has 9
        // in item 4 and shows as 1.2.9.
        master->set_flash_item(3, 1u | (2u << 16));
        master->set_flash_item(4, 10);
        old_slave = &lan.add(base + "2", 0x00000002u, 12, 10, QStringLiteral("Bureau; étage 2"));
        old_slave->set_flash_item(3, 1u | (2u << 16));
        old_slave->set_flash_item(4, 9);
        no_ble = &lan.add(base + "3", 0x00000003u, 11, 10, QStringLiteral("Salle 3"));
        no_ble->set_flash_item(3, 1u | (2u << 16));
        no_ble->set_flash_item(4, 10);
        // With this one request left unanswered the controller is still listed, and its BLE
        // version reads "--".
        no_ble->add_fault(SimFault::silence(SimMatch{102, 4, 8}));
    }
};

// Clicks the search button and waits for the scan's end. The range must be one the window accepts,
// since the scan has to be running as soon as the click returns. A failed check leaves only this
// helper, so the calling test goes on and must check its own results.
void scan(NetworkWindow &w, const QString &start, const QString &mask)
{
    w._ip_edit->setText(start);
    w._mask_edit->setText(mask);
    QTest::mouseClick(w._btn_scan, Qt::LeftButton);
    QVERIFY(w.scan_running());
    QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 20000);
}

// A cell without an item gives an empty string, so the list has one entry per row and can be
// compared with the expected column as a whole.
QStringList column(const NetworkWindow &w, int col)
{
    QStringList out;
    for (int r = 0; r < w._table->rowCount(); ++r)
        out << (w._table->item(r, col) ? w._table->item(r, col)->text() : QString());
    return out;
}

// The text of a PDF as poppler extracts it; empty when it cannot be read.
QString pdf_text(const QString &path)
{
    QProcess p;
    // The final "-" makes pdftotext write to its standard output instead of a file. If the tool is
    // not installed the wait fails and the result is empty, so callers look for the report's
    // heading first, to tell that case from a missing controller.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of one page of a PDF.
QString pdf_page_text(const QString &path, int page)
{
    QProcess p;
    const QString n = QString::number(page);
    // The same number is given as first and last page, which limits the output to that page. Pages
    // count from 1.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"), n,
                                          QStringLiteral("-l"), n, path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A master, its slaves, and controllers outside any bus; serial numbers
// 00C0DE00, 00C0DE01, … and descriptions "Local 00", "Local 01", ….
void add_pdf_fleet(NetworkWindow &w, int count)
{
    // Index 0 is the master, with id 1, and the odd indexes are its slaves, with ids 2, 4, 6 and
    // so on; the even ones from 2 up have no ids. A count of 5 thus gives three controllers on the
    // bus and two outside it. Keep the count at 100 or below: serial 00C0DE100 would contain
    // 00C0DE10 and upset the searches by text.
    for (int i = 0; i < count; ++i) {
        ScannedDevice d;
        d.ip = QStringLiteral("127.92.0.%1").arg(i + 1);
        d.sn = QStringLiteral("00C0DE%1").arg(i, 2, 10, QLatin1Char('0'));
        d.desc = QStringLiteral("Local %1").arg(i, 2, 10, QLatin1Char('0'));
        if (i == 0 || i % 2 == 1) {
            d.bn_slave = quint16(i + 1);
            d.bn_master = 1;
        }
        w._on_device_found(d);
    }
}

int pdf_pages(const QByteArray &bytes)
{
    // The character after "/Page" matters: without it the page tree's "/Type /Pages" entry would
    // be counted as a page. The count relies on the page dictionaries being written uncompressed.
    return int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "));
}

}  // namespace

class TestNetworkWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void starts_idle()
    {
        NetworkWindow w(nullptr, 2);
        QCOMPARE(w.windowTitle(), QStringLiteral("ORVELA3 — Explorateur réseau"));
        QCOMPARE(w._status->text(), QStringLiteral("Prêt à lancer la recherche."));
        // Page 0 of the stack is the topology view and page 1 the list, so the window opens on the
        // drawing.
        QCOMPARE(w._stack->currentIndex(), 0);
        QVERIFY(!w._progress->isVisible());
        QVERIFY(!w._btn_monitor->isEnabled());
        QVERIFY(!w._btn_save->isEnabled());
        // The address and mask proposed at the start must already form a range that can be
        // searched, so that a first click on the search button works as is.
        QVERIFY(!NetworkWindow::_expand_from_mask(w._ip_edit->text(), w._mask_edit->text()).isEmpty());
    }

    // Each row gives one reason for refusing a scan and the title of the box that announces it.
    void refusals_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("control_open");
        QTest::addColumn<QString>("title");
        QTest::newRow("control window") << test_ip("9.1") << "24" << true << "Fenêtre de contrôle ouverte";
        // The address is one part short, so it cannot be read.
        QTest::newRow("invalid") << test_ip("9") << "24" << false << "Plage invalide";
        // A /32 mask covers a single address and leaves no host to probe.
        QTest::newRow("no host") << test_ip("9.1") << "32" << false << "Plage invalide";
        QTest::newRow("too wide") << test_ip("9.1") << "255.0.0.0" << false << "Plage trop étendue";
    }
    void refusals()
    {
        QFETCH(QString, start);
        QFETCH(QString, mask);
        QFETCH(bool, control_open);
        QMainWindow control;
        // The third argument is asked for the open control window. Returning a non-null pointer is
        // enough to block the scan; the window behind it is never shown here.
        NetworkWindow w(nullptr, 2, [&]() -> QMainWindow * { return control_open ? &control : nullptr; });
        w._ip_edit->setText(start);
        w._mask_edit->setText(mask);
        // Armed before the click, because the box is modal and the click returns only once the box
        // has been answered.
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QVERIFY(seen->found);
        QTEST(seen->title, "title");
        QVERIFY(!w.scan_running());
    }

    // An exception from the provider must not stop the search: it is taken as "no control window
    // open". No simulated controller runs, so the scan ends with a count of zero.
    void provider_error_counts_as_none()
    {
        NetworkWindow w(nullptr, 2, []() -> QMainWindow * { throw std::runtime_error("boom"); });
        scan(w, test_ip("8.1"), QStringLiteral("30"));
        QCOMPARE(w._status->text(), QStringLiteral("Recherche terminée — 0 contrôleur(s) ORVELA3 trouvé(s)."));
    }

    // A scan lists the controllers sorted by BACnet id, marks the older
    // firmware, filters, and feeds both views.
    void scan_lists_sorts_and_marks()
    {
        Lan3 lan(4);
        QVERIFY(lan.lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The mask is /29, so the range is worked out from the network and not from the typed
        // address: 4.5 belongs to 4.0, whose hosts are 4.1 to 4.6. All three controllers are found
        // although they lie below the starting address.
        scan(w, test_ip("4.5"), QStringLiteral("255.255.255.248"));

        // The order follows the ids 10, 11, 12, which puts address 4.3 before 4.2.
        QCOMPARE(column(w, NetworkWindow::COL_IP), (QStringList{test_ip("4.1"), test_ip("4.3"), test_ip("4.2")}));
        // Versions are compared number by number: 10 is higher than 9, where a comparison as text
        // would mark the 1.2.10 rows instead.
        QCOMPARE(column(w, NetworkWindow::COL_FW_R), (QStringList{"1.2.10", "1.2.10", "⚠ 1.2.9"}));
        // A version that was not read shows "--" and carries no warning mark.
        QCOMPARE(column(w, NetworkWindow::COL_FW_B), (QStringList{"1.3.8", "--", "1.3.8"}));
        QCOMPARE(w._table->item(2, NetworkWindow::COL_FW_R)->toolTip(),
                 QStringLiteral("Firmware régul. obsolète — version la plus haute du réseau : 1.2.10"));
        QCOMPARE(w._status->text(),
                 QStringLiteral("Recherche terminée — 3 contrôleur(s) ORVELA3 trouvé(s) — 1 à mettre à jour."));
        QVERIFY(!w._progress->isVisible());
        QCOMPARE(w._btn_scan->text(), QStringLiteral("🔍  Rechercher"));
        QVERIFY(w._btn_monitor->isEnabled() && w._btn_report->isEnabled() && w._ip_edit->isEnabled());
        QCOMPARE(w._topology->_nodes.size(), 3);

        // Master choice: every listed id, a separator, then "Autre…".
        auto *combo = row_editors::master_choice(w, 2);
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("(10) Chaufferie"));
        QCOMPARE(combo->itemText(combo->count() - 1), QStringLiteral("Autre…"));
        // Three ids, the separator and "Autre…" make five entries.
        QCOMPARE(combo->count(), 5);

        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        QCOMPARE(w._stack->currentIndex(), 1);
        // The typed text is in lower case and the serial is 00A1B2C3, so the match ignores case.
        // Only the master, in row 0, stays visible.
        QTest::keyClicks(w._filter_edit, QStringLiteral("00a1"));
        QCOMPARE(w._filter_count->text(), QStringLiteral("1/3"));
        QVERIFY(!w._table->isRowHidden(0) && w._table->isRowHidden(1));
        w._filter_edit->setText(QStringLiteral("d4:3d"));  // BLE MAC, not named by the placeholder
        QCOMPARE(w._filter_count->text(), QString());
        w._filter_edit->clear();
        QVERIFY(w.grab().save(grab_path(QStringLiteral("network_window_list.png"))));

        // Monitor without selection, then with one.
        QSignalSpy inspect(&w, &NetworkWindow::inspect_requested);
        // With no row selected the monitor button explains itself in a box and emits nothing; the
        // count of 1 after the second click confirms it.
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_monitor, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Sélection"));
        w._table->selectRow(1);
        // Selecting a row in the list also selects the controller's box in the other view, which
        // is not on screen at this point.
        QCOMPARE(w._topology->_selected_ip, test_ip("4.3"));
        QTest::mouseClick(w._btn_monitor, Qt::LeftButton);
        QCOMPARE(inspect.count(), 1);
        // Row 1 holds address 4.3 because of the sort by id.
        QCOMPARE(inspect[0][0].toString(), test_ip("4.3"));

        // A double click on a box asks for a control window too.
        QTest::mouseClick(w._btn_view_topo, Qt::LeftButton);
        // The box is read after the switch of view, and its centre is used so that the click does
        // not depend on the box's size.
        const QRect box = w._topology->_nodes.first().rect;
        QTest::mouseDClick(w._topology, Qt::LeftButton, {}, box.center());
        QCOMPARE(inspect.count(), 2);
        QVERIFY(w.grab().save(grab_path(QStringLiteral("network_window_topo.png"))));

        // A refresh with one controller switched off keeps the two others.
        lan.no_ble->stop_after(0, SimStopMode::Close);
        QTest::mouseClick(w._btn_refresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 20000);
        // A refresh drops a controller that no longer answers. The older firmware is still in the
        // list, so the status keeps its "1 à mettre à jour".
        QCOMPARE(w._table->rowCount(), 2);
        QCOMPARE(w._status->text(),
                 QStringLiteral("Recherche terminée — 2 contrôleur(s) ORVELA3 trouvé(s) — 1 à mettre à jour."));

        QTest::mouseClick(w._btn_clear, Qt::LeftButton);
        QCOMPARE(w._table->rowCount(), 0);
        QVERIFY(w._topology->_nodes.isEmpty());
        QVERIFY(!w._btn_report->isEnabled());
        // The responder is armed although no box is expected: it proves that an empty list is
        // reported in the status line alone, and it would keep an unexpected box from blocking the
        // test.
        seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_refresh, Qt::LeftButton);
        QVERIFY(!seen->found);
        QCOMPARE(w._status->text(), QStringLiteral("Aucun contrôleur à actualiser — lancez d'abord une recherche."));
    }

    // Id edits reach the controller's working memory at once and its flash
    // through the store; a failed store keeps its address pending.
    void id_edits_and_store()
    {
        Lan3 lan(5);
        QVERIFY(lan.lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        scan(w, test_ip("5.1"), QStringLiteral("29"));
        // Sorted by id the rows are 5.1, 5.3 and 5.2, so row 0 is the master and row 2 the slave
        // with the older firmware.
        QCOMPARE(w._table->rowCount(), 3);

        auto *spin = row_editors::slave_box(w, 0);
        QVERIFY(spin);
        QCOMPARE(spin->value(), 10);
        QTest::keyClick(spin, Qt::Key_Up);
        // The box is disabled inside the key handling itself, before the write has been answered,
        // which is why the second key below changes nothing and the value ends at 11 and not 12.
        QVERIFY(!spin->isEnabled());
        QTest::keyClick(spin, Qt::Key_Up);  // ignored while the write runs
        QTRY_VERIFY_WITH_TIMEOUT(spin->isEnabled(), 5000);
        // Three places must agree after the write: the controller's working memory, the window's
        // own record and the two pending sets. A new P117 needs both a store and a restart to take
        // hold, so the address goes into both sets.
        QCOMPARE(lan.master->parameter(117), std::optional<quint16>(11));
        QCOMPARE(w._devices[0].bn_slave, std::optional<quint16>(11));
        QVERIFY(w._pending_saves.contains(test_ip("5.1")) && w._pending_reboot_ips.contains(test_ip("5.1")));
        QVERIFY(w._btn_save->isEnabled() && !w._lbl_pending->isHidden() && !w._lbl_reboot->isHidden());

        // Master choice "Autre…" with a new id: written, pending, no restart needed.
        auto *combo = row_editors::master_choice(w, 2);
        QCOMPARE(w._devices[2].ip, test_ip("5.2"));
        // The input dialog opens from within setCurrentIndex, so its responder has to be in place
        // first. Any other dialog is turned down with false.
        auto typed = answer_modal([](QWidget *dlg) {
            auto *input = qobject_cast<QInputDialog *>(dlg);
            if (!input)
                return false;
            input->setIntValue(40);
            input->accept();
            return true;
        });
        // "Autre…" is found as the last entry, whatever the number of ids above it.
        combo->setCurrentIndex(combo->count() - 1);
        QVERIFY(typed->found);
        QTRY_VERIFY_WITH_TIMEOUT(combo->isEnabled(), 5000);
        QCOMPARE(lan.old_slave->parameter(118), std::optional<quint16>(40));
        // No listed controller has id 40, so the entry is labelled "Inconnu". It is placed at the
        // head of the list and becomes the current choice.
        QCOMPARE(combo->itemText(0), QStringLiteral("(40) Inconnu"));
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(w._pending_saves.contains(test_ip("5.2")) && !w._pending_reboot_ips.contains(test_ip("5.2")));

        // One controller stops answering before the store.
        lan.old_slave->stop_after(0, SimStopMode::Silence);
        // The 15 seconds leave room for the silent controller's time-out, since the box comes only
        // when the store has been tried on the pending controllers.
        auto seen = answer_message_box(QMessageBox::Ok, 15000);
        QTest::mouseClick(w._btn_save, Qt::LeftButton);
        QCOMPARE(w._btn_save->text(), QStringLiteral("⏳  Sauvegarde…"));
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 15000);
        QCOMPARE(seen->title, QStringLiteral("Sauvegarde"));
        // The controller was reached and then stayed silent, so the text cannot say whether the
        // store took place.
        QCOMPARE(seen->text, QStringLiteral("Certains contrôleurs n'ont pas répondu à la sauvegarde :\n\n") + test_ip("5.2")
                                 + QStringLiteral(" : pas de réponse (la sauvegarde a peut-être été faite)"));
        QCOMPARE(w._btn_save->text(), QStringLiteral("💾  Sauvegarder"));
        // The store is judged controller by controller: 5.1 has 11 in its flash and leaves the
        // pending set, while 5.2 stays there. The save button therefore remains enabled for
        // another try.
        QCOMPARE(lan.master->flash_parameter(117), std::optional<quint16>(11));
        QCOMPARE(w._pending_saves, QSet<QString>{test_ip("5.2")});
        // The restart mark of 5.1 goes once its store has succeeded, and with it the label.
        QVERIFY(w._pending_reboot_ips.isEmpty());
        QVERIFY(w._btn_save->isEnabled() && w._lbl_reboot->isHidden());

        // A write to a controller that is gone: the box goes back.
        lan.old_slave->stop_after(-1);
        auto *spin3 = row_editors::slave_box(w, 2);
        // The record is pointed at an address where no simulated controller was added, so the next
        // write fails at the connection and not at the reply.
        w._devices[2].ip = test_ip("5.7");
        w._rebuild_rows();
        // The editor is looked up again, because the pointer taken before the rebuild need not be
        // the one now in the row.
        spin3 = row_editors::slave_box(w, 2);
        seen = answer_message_box(QMessageBox::Ok, 10000);
        QTest::keyClick(spin3, Qt::Key_Up);
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 10000);
        QCOMPARE(seen->title, QStringLiteral("Modifier l'esclave BACnet"));
        QCOMPARE(seen->text, QStringLiteral("Échec : Connexion TCP impossible sur ") + test_ip("5.7") + QStringLiteral(":5000"));
        // The key had moved the box to 13; after the failure it must show 12 again, the id the
        // controller still has. The check is retried because the box's return may follow the
        // closing of the message.
        QTRY_COMPARE(spin3->value(), 12);

        // The master's choice fails the same way and goes back to the list's.
        auto *combo3 = row_editors::master_choice(w, 2);
        QVERIFY(combo3);
        QCOMPARE(combo3->currentText(), QStringLiteral("(40) Inconnu"));
        const int kept = combo3->currentIndex();
        seen = answer_message_box(QMessageBox::Ok, 10000);
        // findData gives -1 for an id that is not offered, so a result above 0 shows that 11 is
        // there and is not the first entry.
        QVERIFY(combo3->findData(11) > 0);
        combo3->setCurrentIndex(combo3->findData(11));
        QVERIFY(!combo3->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(seen->found, 10000);
        QCOMPARE(seen->title, QStringLiteral("Modifier le maître BACnet"));
        QCOMPARE(seen->text, QStringLiteral("Échec : Connexion TCP impossible sur ") + test_ip("5.7") + QStringLiteral(":5000"));
        QTRY_VERIFY(combo3->isEnabled());
        // After a failure the choice, the window's record and the pending set all stay as they
        // were: still 40, and no store asked for 5.7.
        QCOMPARE(combo3->currentIndex(), kept);
        QCOMPARE(w._devices[2].bn_master, std::optional<quint16>(40));
        QVERIFY(!w._pending_saves.contains(test_ip("5.7")));
    }

    // Clicks and keys on a P117 box while its write runs send nothing, to
    // this controller or through another editor of the row.
    void bn_slave_repeats_during_a_write_data()
    {
        // The two rows differ only in how the repeat is sent, by the mouse on the arrow or by the
        // keyboard.
        QTest::addColumn<bool>("keys");
        QTest::newRow("arrow clicks") << false;
        QTest::newRow("Up keys") << true;
    }
    void bn_slave_repeats_during_a_write()
    {
        QFETCH(bool, keys);
        SimLan lan;
        SimController &sim = lan.add(test_ip("13.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        // The write waits for the release below, not for a clock.
        w._dvk_timeout = 30.0;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        scan(w, test_ip("13.1"), QStringLiteral("30"));
        QCOMPARE(w._table->rowCount(), 1);
        auto *spin = row_editors::slave_box(w, 0);
        QVERIFY(spin);
        const SimMatch param_write{103, 2, std::nullopt};
        // The simulator keeps the reply to the first parameter write until release_held is called,
        // so the write stays under way for as long as the repeats need.
        sim.add_fault(SimFault::hold(param_write, 1));
        // Requests made during the scan are forgotten, so that the counts below start from zero.
        sim.clear_requests();
        // The column settles its width after the scan: the arrow is found
        // again before each click.
        const auto up = [spin] {
            // The arrow has no widget of its own: the style is asked for its rectangle, from an
            // option filled like the one the box paints with, and the click goes to its centre.
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.subControls = QStyle::SC_SpinBoxUp;
            opt.buttonSymbols = spin->buttonSymbols();
            opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
            return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, spin).center();
        };
        QTest::mouseClick(spin, Qt::LeftButton, {}, up());
        QVERIFY(!spin->isEnabled());
        // The repeats start only once the controller has received the write. Before that, a single
        // counted request would not show that they fell within it.
        QTRY_COMPARE_WITH_TIMEOUT(sim.count_requests(param_write), 1, 5000);
        // Each repeat comes while the controller keeps its reply (the box is
        // disabled until the write's completion).
        for (int i = 0; i < 3; ++i) {
            // The first repeat follows at once and the next two 40 ms apart, so both a quick and a
            // slower repeat are tried.
            if (i > 0)
                QTest::qWait(40);
            QVERIFY(!spin->isEnabled());
            // A disabled box gives up the keyboard focus, so the key goes to the widget that now
            // has it, as a user's would. That could be another editor of the same row, which is
            // why P118 is checked below as well.
            if (keys)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : spin, Qt::Key_Up);
            else
                QTest::mouseClick(spin, Qt::LeftButton, {}, up());
        }
        sim.release_held();
        QTRY_VERIFY_WITH_TIMEOUT(spin->isEnabled(), 5000);
        // Leaves time for a repeat that had merely been queued to reach the controller before the
        // requests are counted.
        QTest::qWait(600);
        QCOMPARE(sim.count_requests(param_write), 1);
        // One step from 10 gives 11. The three repeats added nothing, neither in the box nor in
        // the controller.
        QCOMPARE(sim.parameter(117), std::optional<quint16>(11));
        QCOMPARE(sim.parameter(118), std::optional<quint16>(10));
        QCOMPARE(spin->value(), 11);

        // After the completion the next click writes the next value.
        QTest::mouseClick(spin, Qt::LeftButton, {}, up());
        // The box shows the new value at once and the controller has it later, so the first check
        // is immediate and the one on P117 is retried.
        QCOMPARE(spin->value(), 12);
        QTRY_VERIFY_WITH_TIMEOUT(spin->isEnabled(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.parameter(117), std::optional<quint16>(12), 5000);
        QCOMPARE(sim.count_requests(param_write), 2);
    }

    void description_edit()
    {
        Lan3 lan(6);
        QVERIFY(lan.lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        scan(w, test_ip("6.1"), QStringLiteral("29"));
        QCOMPARE(w._devices[0].ip, test_ip("6.1"));
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);

        // Four characters are refused and the dialog comes back; blanks are trimmed.
        QString counter_text;
        // Three modal windows follow one another: the dialog, the box that refuses the short text,
        // and the dialog again. Each responder arms the next one before it clicks, because that
        // click may open the next window and not return until it closes. What the checks need is
        // copied into these variables, which outlive the handlers.
        QString short_text;
        std::shared_ptr<ModalSeen> box_watch, second;
        // The button is found by its label, so a change of that text in the dialog must be made
        // here too.
        auto click_valider = [](QWidget *dlg) {
            for (QPushButton *b : dlg->findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("✅ Valider"))
                    b->click();
            }
        };
        auto dialog = answer_modal([&](QWidget *dlg) {
            auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("desc_edit"));
            if (!edit)
                return false;
            edit->setText(QStringLiteral("Abcd"));
            counter_text = dlg->findChild<QLabel *>(QStringLiteral("desc_counter"))->text();
            // Armed before the dialog is validated, since the refusal comes up from that very
            // click.
            box_watch = answer_modal([&](QWidget *box) {
                auto *mb = qobject_cast<QMessageBox *>(box);
                if (!mb)
                    return false;
                short_text = mb->text();
                // Armed before the box is closed, so that it is waiting when the dialog comes
                // back.
                second = answer_modal([&](QWidget *dlg2) {
                    auto *edit2 = dlg2->findChild<QLineEdit *>(QStringLiteral("desc_edit"));
                    if (!edit2)
                        return false;
                    edit2->setText(QStringLiteral("  Local technique  "));
                    click_valider(dlg2);
                    return true;
                });
                mb->button(QMessageBox::Ok)->click();
                return true;
            });
            click_valider(dlg);
            return true;
        });
        // Counts the double clicks that reach the table, to show that the badge laid over the
        // hovered cell does not take them.
        QSignalSpy dbl(w._table, &QTableWidget::cellDoubleClicked);
        const QPoint cell = w._table->visualRect(w._table->model()->index(0, NetworkWindow::COL_DESC)).center();
        QTest::mouseMove(w._table->viewport(), cell);
        // The badge must be on screen before the click; otherwise the test would miss the case
        // where it lies under the pointer.
        QTRY_VERIFY(w._desc_badge->isVisible());
        // Press and release come first, as with a real mouse, where a double click is preceded by
        // a plain one.
        QTest::mousePress(w._table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseRelease(w._table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(w._table->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(dbl.count(), 1);
        // The double click returns only when the whole chain of dialogs is over, so the answers
        // can be read straight away.
        QVERIFY(dialog->answered);
        QCOMPARE(dialog->title, QStringLiteral("Modifier description — ") + test_ip("6.1"));
        QVERIFY(second && second->answered);
        // "Abcd" has 4 characters out of 22, which leaves 18.
        QCOMPARE(counter_text, QStringLiteral("4/22 caractères — 18 restants"));
        QCOMPARE(short_text, QStringLiteral("Description trop courte (4 caractères).\nMinimum : 5."));
        QTRY_COMPARE_WITH_TIMEOUT(w._devices[0].desc, QStringLiteral("Local technique"), 5000);
        // The trimmed text is exactly 15 characters long; the comparison stops there and leaves
        // aside what the controller keeps after it.
        QCOMPARE(lan.master->description(1).left(15), QByteArray("Local technique"));
        QCOMPARE(w._table->item(0, NetworkWindow::COL_DESC)->text(), QStringLiteral("Local technique"));
        // Unlike the ids, a description asks for no separate store, so the address is not added to
        // the pending set.
        QVERIFY(w._pending_saves.isEmpty());
    }

    // After a stop the final status stays, and controllers reported late
    // are appended at the end of the list.
    void stop_keeps_status_and_appends_late_records()
    {
        SimLan lan;
        // Both keep their serial number's reply until after the stop.
        SimController &a = lan.add(test_ip("10.5"), 0x55u, 5, 5);
        SimController &b = lan.add(test_ip("10.2"), 0x22u, 2, 5);
        a.add_fault(SimFault::hold(SimLan::SN_READ, 1));
        b.add_fault(SimFault::hold(SimLan::SN_READ, 1));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        // Far longer than the test needs, so that the held probes end by the release and not by
        // their own time-out.
        w._scan_timeout = 30.0;
        w._ip_edit->setText(test_ip("10.1"));
        // A /29 mask gives six hosts, 10.1 to 10.6. Two of them are held, so the progress can
        // reach 4 and then waits.
        w._mask_edit->setText(QStringLiteral("29"));
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QCOMPARE(w._btn_scan->text(), QStringLiteral("⏹  Arrêter"));
        QVERIFY(!w._ip_edit->isEnabled() && !w._btn_monitor->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w._progress->value() >= 4, 10000);
        // The same button starts and stops the scan. It is disabled after the stop, so a second
        // click cannot act on a scan that is already ending.
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QCOMPARE(w._status->text(), QStringLiteral("Annulation en cours…"));
        QVERIFY(!w._btn_scan->isEnabled());
        // No row exists yet because both controllers still owe the reply with their serial number;
        // the rows checked later can only come after the stop.
        QCOMPARE(w._table->rowCount(), 0);
        a.release_held();
        b.release_held();
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 15000);
        // The count is that of the rows listed, the late ones among them.
        const QString final_status = QStringLiteral("Recherche terminée — %1 contrôleur(s) ORVELA3 trouvé(s).")
                                         .arg(w._table->rowCount());
        QCOMPARE(w._status->text(), final_status);
        QVERIFY(w._btn_scan->isEnabled());
        QCOMPARE(w._btn_scan->text(), QStringLiteral("🔍  Rechercher"));
        // Both rows must arrive in the end, whether before or after the window counts the scan as
        // over, and the status line must not change when they do.
        QTRY_COMPARE_WITH_TIMEOUT(w._table->rowCount(), 2, 15000);
        QCOMPARE(w._status->text(), final_status);
        QVERIFY(!w._progress->isVisible());
    }

    // A stop answers at once: the window is never blocked on the scan, the
    // cancel shows while the probes under way end, and the final status
    // comes with the last of them.
    void stop_answers_at_once()
    {
        SimLan lan;
        SimController &a = lan.add(test_ip("11.5"), 0x55u, 5, 5);
        SimController &b = lan.add(test_ip("11.2"), 0x22u, 2, 5);
        a.add_fault(SimFault::hold(SimLan::SN_READ, 1));
        b.add_fault(SimFault::hold(SimLan::SN_READ, 1));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w._scan_timeout = 30.0;
        w._ip_edit->setText(test_ip("11.1"));
        w._mask_edit->setText(QStringLiteral("29"));
        // Notes the status line at the moment each row is inserted, which gives the order of the
        // two events without watching the clock.
        QStringList status_at_record;
        connect(w._table->model(), &QAbstractItemModel::rowsInserted, &w,
                [&] { status_at_record << w._status->text(); });
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w._progress->value() >= 4, 10000);

        // Turns of the window's event loop after the stop and before the
        // first late record; the controllers answer after the second. A
        // stop that waited for the probes under way would let none come.
        int turns_before_record = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, &w, [&] {
            // Counting ends with the first record, and the counter passes 2 only once, so the
            // replies are released a single time.
            if (status_at_record.isEmpty() && ++turns_before_record == 2) {
                a.release_held();
                b.release_held();
            }
        });
        QTest::mouseClick(w._btn_scan, Qt::LeftButton);
        // The ticker starts after the stop click has returned. Its turns therefore show that the
        // event loop is running while the two probes are still waiting.
        ticker.start();
        QCOMPARE(w._status->text(), QStringLiteral("Annulation en cours…"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.scan_running(), 20000);
        ticker.stop();
        QVERIFY2(turns_before_record > 0, "the stop waited for the probes under way");
        // One entry per controller, each with the cancel text: both rows went in before the final
        // status was written. The wrong order would show the final text in one of the entries.
        QCOMPARE(status_at_record, QStringList(2, QStringLiteral("Annulation en cours…")));
        QCOMPARE(w._table->rowCount(), 2);
        QCOMPARE(w._status->text(), QStringLiteral("Recherche terminée — 2 contrôleur(s) ORVELA3 trouvé(s)."));
        QVERIFY(w._btn_scan->isEnabled());
        QVERIFY(w._ip_edit->isEnabled());
    }

    // Columns fitted to their texts are fitted again when the filter shows
    // rows it hid as the scan ended: no address or serial number stays cut.
    void columns_refit_after_the_filter()
    {
        SimLan lan;
        lan.add(test_ip("12.1"), 0x00A1B2C3u, 10, 10, QStringLiteral("Chaufferie"));
        lan.add(test_ip("12.2"), 0x00D4E5F6u, 11, 10, QStringLiteral("Bureau"));
        QVERIFY(lan.ok());
        NetworkWindow w(nullptr, 2);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        // The word matches neither controller, so both rows are hidden when the scan ends and the
        // columns are fitted without their texts.
        QTest::keyClicks(w._filter_edit, QStringLiteral("personne"));
        scan(w, test_ip("12.1"), QStringLiteral("30"));
        // Hidden rows still count in the table, hence two rows beside a filter count of 0/2.
        QCOMPARE(w._table->rowCount(), 2);
        QCOMPARE(w._filter_count->text(), QStringLiteral("0/2"));
        w._filter_edit->clear();
        QVERIFY(!w._table->isRowHidden(0) && !w._table->isRowHidden(1));
        // These are the columns with addresses, serial numbers and dates, where a cut value could
        // be misread as a whole one.
        for (const int col : {int(NetworkWindow::COL_IP), int(NetworkWindow::COL_SN), int(NetworkWindow::COL_MAC_E),
                              int(NetworkWindow::COL_MAC_B), int(NetworkWindow::COL_DATE)}) {
            for (int row = 0; row < 2; ++row) {
                const QString text = w._table->item(row, col)->text();
                const int need = w._table->fontMetrics().horizontalAdvance(text);
                // The width must be more than the bare text needs, as the cell has margins too.
                // The check is retried because the new fit may come with a later turn of the event
                // loop.
                QTRY_VERIFY2(w._table->columnWidth(col) > need,
                             qPrintable(QStringLiteral("%1: %2 px for %3 px").arg(text).arg(w._table->columnWidth(col)).arg(need)));
            }
        }
    }

    // The obsolete-firmware tint shows on every row, alternate ones included,
    // under the program's style sheet.
    void obsolete_tint_on_every_row_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("first row") << 0;
        QTest::newRow("alternate row") << 1;
        QTest::newRow("third row") << 2;
    }
    void obsolete_tint_on_every_row()
    {
        QFETCH(int, row);
        // The style sheet belongs to the whole application. The guard puts the former one back
        // even when a check fails and leaves the function early, so that the other tests keep
        // their look.
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QSS());
        auto restore = qScopeGuard([&] { qApp->setStyleSheet(sheet); });
        NetworkWindow w(nullptr, 2);
        for (int i = 0; i < 4; ++i) {
            ScannedDevice d;
            d.ip = test_ip("14.%1").arg(i + 1);
            d.sn = QStringLiteral("0000000%1").arg(i + 1);
            // Only the tested row has older versions, 1.2.9 and 1.3.7, and the other three share
            // the highest ones, so exactly one row should be tinted.
            d.fw_regul = i == row ? QStringLiteral("1.2.9") : QStringLiteral("1.2.10");
            d.fw_ble = i == row ? QStringLiteral("1.3.7") : QStringLiteral("1.3.8");
            w._on_device_found(d);
        }
        // Called by hand because the records come without a scan.
        w._highlight_old_firmwares();
        w.show();
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QImage shot = w._table->viewport()->grab().toImage();
        for (const int col : {int(NetworkWindow::COL_FW_R), int(NetworkWindow::COL_FW_B)}) {
            const QRect cell = w._table->visualRect(w._table->model()->index(row, col));
            // The pixel lies 2 pixels inside the cell's corner, clear of its border and of the
            // text, so it shows the background. An alternate row's own colour, or one set by the
            // style sheet, would appear here if it covered the tint.
            QCOMPARE(QColor(shot.pixel(cell.left() + 2, cell.top() + 2)), QColor(QStringLiteral("#fff3cd")));
            // A row with current firmware is checked as well, row 1 when row 0 is the tinted one
            // and row 0 otherwise, so a tint spread over the whole table would fail.
            const QRect other = w._table->visualRect(w._table->model()->index(row == 0 ? 1 : 0, col));
            QVERIFY(QColor(shot.pixel(other.left() + 2, other.top() + 2)) != QColor(QStringLiteral("#fff3cd")));
        }
    }

    // A serial number or a BACnet id held by two listed controllers is
    // marked on both rows; the others stay plain.
    void duplicates_marked_in_the_list_data()
    {
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QList<int>>("ids");  // -1: not read
        QTest::addColumn<QList<bool>>("sn_marked");
        QTest::addColumn<QList<bool>>("id_marked");
        // The two serials differ only in case and must still count as the same one.
        QTest::newRow("one serial twice") << QStringList{"00A1B2C3", "00000002", "00a1b2c3"} << QList<int>{10, 11, 12}
                                          << QList<bool>{true, false, true} << QList<bool>{false, false, false};
        QTest::newRow("one id twice") << QStringList{"00000001", "00000002", "00000003"} << QList<int>{10, 11, 10}
                                      << QList<bool>{false, false, false} << QList<bool>{true, false, true};
        // "--" stands for a serial that was not read and -1 for an unread id. Two controllers
        // without a value do not share one, so nothing is marked.
        QTest::newRow("ids not read") << QStringList{"00000001", "--", "--"} << QList<int>{-1, -1, 7}
                                      << QList<bool>{false, false, false} << QList<bool>{false, false, false};
    }
    void duplicates_marked_in_the_list()
    {
        QFETCH(QStringList, serials);
        QFETCH(QList<int>, ids);
        QFETCH(QList<bool>, sn_marked);
        QFETCH(QList<bool>, id_marked);
        NetworkWindow w(nullptr, 2);
        for (int i = 0; i < serials.size(); ++i) {
            ScannedDevice d;
            d.ip = test_ip("15.%1").arg(i + 1);
            d.sn = serials[i];
            // A negative id leaves both ids of the record unset, as for a controller whose ids
            // were not read.
            if (ids[i] >= 0) {
                d.bn_slave = quint16(ids[i]);
                d.bn_master = 10;
            }
            // The second holder arrives after the first row was filled, so the mark has to be put
            // on the earlier row as well.
            w._on_device_found(d);
        }
        for (int row = 0; row < serials.size(); ++row) {
            const QTableWidgetItem *sn = w._table->item(row, NetworkWindow::COL_SN);
            // The mark is added in front and the serial keeps the case it was reported in.
            QCOMPARE(sn->text(), (sn_marked[row] ? QStringLiteral("⚠ ") : QString()) + serials[row]);
            QCOMPARE(sn->toolTip().isEmpty(), !sn_marked[row]);
            // Text, tooltip and background are checked against the same flag, so a plain row must
            // have none of the three.
            QCOMPARE(sn->background().color() == QColor(QLatin1String(NetworkWindow::_C_DUPLICATE_BG)), sn_marked[row]);
            auto *spin = row_editors::slave_box(w, row);
            QVERIFY(spin);
            // The id is marked on its editor, since the cell holds a spin box and not plain text.
            QCOMPARE(spin->toolTip().startsWith(QStringLiteral("ID BACnet (DOI) en double : 2 contrôleurs")),
                     id_marked[row]);
            QCOMPARE(spin->styleSheet().contains(QLatin1String(NetworkWindow::_C_DUPLICATE_BG)), id_marked[row]);
        }
    }

    // A master list left open closes when its row takes another controller
    // at the sort, so that a pick never goes to that one; a row that keeps
    // its controller keeps its list open, and every list offers a controller
    // found meanwhile.
    void open_master_list_follows_its_row_data()
    {
        // In one case two records are swapped before the rebuild, as a sort would do; in the other
        // the rows are rebuilt with the order unchanged.
        QTest::addColumn<bool>("moved");
        QTest::newRow("row takes another controller") << true;
        QTest::newRow("row keeps its controller") << false;
    }
    void open_master_list_follows_its_row()
    {
        QFETCH(bool, moved);
        NetworkWindow w(nullptr, 2);
        // Index i gives the address ending in i + 1 and the id 10 + i, all under master 10.
        const auto found = [&](int i) {
            ScannedDevice d;
            d.ip = test_ip("16.%1").arg(i + 1);
            d.sn = QStringLiteral("0000000%1").arg(i + 1);
            d.bn_slave = quint16(10 + i);
            d.bn_master = 10;
            w._on_device_found(d);
        };
        for (int i = 0; i < 3; ++i)
            found(i);
        w.show();
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *combo = row_editors::master_choice(w, 0);
        QVERIFY(combo);
        combo->showPopup();
        // The popup must be open before the rows change; without it the check that it closes would
        // pass for nothing.
        QTRY_VERIFY(QApplication::activePopupWidget());
        const QString first = w._devices[0].ip;
        if (moved)
            std::swap(w._devices[0], w._devices[1]);
        w._rebuild_rows();
        // The rebuild keeps the same combo box in row 0 and gives it a new address when the
        // controllers are swapped. An open list would then write to another controller than the
        // one it was opened for.
        QCOMPARE(combo->property("ip").toString(), w._devices[0].ip);
        QCOMPARE(combo->property("ip").toString() == first, !moved);
        QCOMPARE(QApplication::activePopupWidget() != nullptr, !moved);
        // A fourth controller, with id 13, arrives while the list may still be open.
        found(3);
        for (int row = 0; row < 4; ++row) {
            auto *choice = row_editors::master_choice(w, row);
            QVERIFY(choice);
            // Four ids, the separator and "Autre…" make six entries.
            QCOMPARE(choice->count(), 4 + 2);
            QVERIFY(choice->findData(13) >= 0);
            // Adding an entry must not shift the current choice, so it is checked by its id and
            // not by its index.
            QCOMPARE(choice->currentData().toInt(), 10);
        }
        combo->hidePopup();
    }

    void reports()
    {
        NetworkWindow w(nullptr, 2);
        QTemporaryDir dir;
        QStringList proposed;
        QString answer;
        // Replaces the file dialog: it notes the proposed name and returns answer, captured by
        // reference, so each step below sets answer before its click.
        w._ask_save_name = [&](const QString &, const QString &name, const QString &) {
            proposed << name;
            return answer;
        };
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_pdf, Qt::LeftButton);
        QCOMPARE(seen->text, QStringLiteral("Aucun appareil à exporter."));

        ScannedDevice a;
        a.ip = test_ip("7.1");
        a.sn = QStringLiteral("00A1B2C3");
        // The semicolon is the column separator and the quotes are the quoting character, so this
        // description tries both rules at once.
        a.desc = QStringLiteral("Bureau; \"nord\"");
        a.fw_regul = QStringLiteral("1.2.9");
        a.bn_slave = 10;
        a.bn_master = 10;
        ScannedDevice b;
        b.ip = test_ip("7.2");
        b.sn = QStringLiteral("00000002");
        b.fw_regul = QStringLiteral("1.2.10");
        w._on_device_found(a);
        w._on_device_found(b);
        w._highlight_old_firmwares();

        // The chosen name is kept as typed, ".txt" included, although the window proposes a
        // ".csv".
        answer = dir.filePath(QStringLiteral("rapport.txt"));
        seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_report, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Export rapport"));
        QCOMPARE(seen->text, QStringLiteral("Rapport écrit dans :\n%1").arg(answer));
        QVERIFY(proposed.last().startsWith(QStringLiteral("orvela3_report_")) && proposed.last().endsWith(".csv"));
        QFile csv(answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The whole file is compared byte for byte. A field with a semicolon or quotes is put in
        // quotes and its inner quotes are doubled; unread ids stay empty, other unread values are
        // "--", and lines end in CR LF. The older firmware is written without the warning sign it
        // has in the list.
        QCOMPARE(csv.readAll(),
                 (QStringLiteral("IP;S/N;Description;ID BACnet (DOI);ID BACnet régulateur maître;MAC ETH;MAC BLE;"
                                 "FW Regul;FW BLE;Derniere MaJ\r\n")
                  + test_ip("7.1") + QStringLiteral(";00A1B2C3;\"Bureau; \"\"nord\"\"\";10;10;--;--;1.2.9;--;--\r\n")
                  + test_ip("7.2") + QStringLiteral(";00000002;;;;--;--;1.2.10;--;--\r\n"))
                     .toUtf8());

        // Written while the list page is shown; ".pdf" appended.
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        // The name has no extension, and both the message and the file on disk must show the
        // ".pdf" that was added.
        answer = dir.filePath(QStringLiteral("architecture"));
        seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_pdf, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Export PDF"));
        QCOMPARE(seen->text, QStringLiteral("Architecture exportée :\n%1.pdf").arg(answer));
        QFile pdf(answer + QStringLiteral(".pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        QVERIFY(bytes.startsWith("%PDF"));
        QCOMPARE(pdf_pages(bytes), 1);

        // The folder does not exist, so the file cannot be created and the export has to report it
        // in a box.
        answer = dir.filePath(QStringLiteral("missing/folder/x.PDF"));
        seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_pdf, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Erreur export"));
        QVERIFY2(seen->text.startsWith(QStringLiteral("Impossible d'exporter le PDF :\n")), qPrintable(seen->text));

        answer = dir.filePath(QStringLiteral("missing/folder/rapport.csv"));
        seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_report, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Erreur export"));
        QVERIFY2(seen->text.startsWith(QStringLiteral("Impossible d'écrire le rapport :\n")), qPrintable(seen->text));
        // A failed report leaves no file behind and does not create the missing folder either.
        QVERIFY(!QFile::exists(answer));
    }

    // "Mise à jour" hands every listed controller to the batch window, in
    // list order, with "--" where the scan had nothing.
    void pdf_holds_every_controller_data()
    {
        // The expected page counts are part of the data: up to 9 controllers the drawing fits on
        // one page, and 40 of them need three.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("5") << 5 << 1;
        QTest::newRow("9") << 9 << 1;
        QTest::newRow("40") << 40 << 3;
    }

    void pdf_holds_every_controller()
    {
        QFETCH(int, count);
        NetworkWindow w(nullptr, 2);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("architecture.pdf"));
        w._ask_save_name = [&](const QString &, const QString &, const QString &) { return path; };
        add_pdf_fleet(w, count);
        QTest::mouseClick(w._btn_view_list, Qt::LeftButton);
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_pdf, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Export PDF"));
        QCOMPARE(seen->text, QStringLiteral("Architecture exportée :\n%1").arg(path));

        const QString text = pdf_text(path);
        // Checked before the controllers: an empty text would otherwise list every one of them as
        // missing when the cause is the tool.
        QVERIFY2(text.contains(QStringLiteral("Architecture réseau BACnet")), "pdftotext (poppler-utils) read nothing");
        QStringList missing;
        for (int i = 0; i < count; ++i) {
            // Both the serial and the description are looked for, and the missing ones are
            // gathered so that a failure names them all at once.
            for (const QString &want : {QStringLiteral("00C0DE%1").arg(i, 2, 10, QLatin1Char('0')),
                                        QStringLiteral("Local %1").arg(i, 2, 10, QLatin1Char('0'))})
                if (!text.contains(want))
                    missing << want;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // Fitted to one page until it would shrink below half its size on screen.
        QTEST(pdf_pages(pdf.readAll()), "pages");
    }

    // Over several pages each controller is on one page only: a page holds
    // no text of its neighbours' boxes, clipped or not.
    void pdf_pages_hold_their_own_controllers_data()
    {
        // Both counts are large enough to need more than one page, which the test requires.
        QTest::addColumn<int>("count");
        QTest::newRow("40") << 40;
        QTest::newRow("60") << 60;
    }
    void pdf_pages_hold_their_own_controllers()
    {
        QFETCH(int, count);
        NetworkWindow w(nullptr, 2);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("architecture.pdf"));
        w._ask_save_name = [&](const QString &, const QString &, const QString &) { return path; };
        add_pdf_fleet(w, count);
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::mouseClick(w._btn_pdf, Qt::LeftButton);
        QCOMPARE(seen->text, QStringLiteral("Architecture exportée :\n%1").arg(path));
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const int pages = pdf_pages(pdf.readAll());
        // On a single page each controller would be found once whatever the export did, so the
        // test insists on several.
        QVERIFY(pages > 1);
        QStringList texts;
        for (int page = 1; page <= pages; ++page)
            texts << pdf_page_text(path, page);
        QVERIFY2(texts[0].contains(QStringLiteral("Architecture réseau BACnet")), "pdftotext (poppler-utils) read nothing");
        QStringList wrong;
        for (int i = 0; i < count; ++i) {
            const QString sn = QStringLiteral("00C0DE%1").arg(i, 2, 10, QLatin1Char('0'));
            // A serial must be on exactly one page. None means that the box was lost at a page
            // break, and two that a neighbouring page also holds its text, even where it is
            // clipped from sight.
            const auto on = std::count_if(texts.cbegin(), texts.cend(), [&](const QString &t) { return t.contains(sn); });
            if (on != 1)
                wrong << QStringLiteral("%1 on %2 pages").arg(sn).arg(on);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }

    void update_opens_the_batch_window_on_the_list()
    {
        NetworkWindow w(nullptr, 2);
        ScannedDevice a;
        a.ip = test_ip("8.1");
        a.sn = QStringLiteral("00A1B2C3");
        a.desc = QStringLiteral("Chaufferie");
        a.fw_regul = QStringLiteral("1.2.9");
        a.crc_regul = QStringLiteral("CAFE0001");
        ScannedDevice b;
        // Only the address is set, so the target built from this record shows what stands in for
        // each missing value.
        b.ip = test_ip("8.2");
        w._on_device_found(a);
        w._on_device_found(b);

        QList<BatchTarget> seen_targets;
        int level_filter_parts = 0;
        // The batch window is modal, so it is examined and closed from the responder while the
        // click on the update button is still waiting. The targets are copied out, since the
        // window may be gone once the click returns.
        auto seen = answer_modal([&](QWidget *d) {
            auto *batch = qobject_cast<BatchFirmwareUpdateWindow *>(d);
            if (!batch)
                return false;
            seen_targets = batch->targets();
            // ";;" separates the entries of a Qt file filter, so a count of 0 means a single
            // entry.
            level_filter_parts = int(batch->file_filter().count(QStringLiteral(";;")));
            QTest::mouseClick(batch->close_button(), Qt::LeftButton);
            // Returning whether the window has gone makes answered depend on the close button
            // having worked.
            return !batch->isVisible();
        });
        QTest::mouseClick(w._btn_update, Qt::LeftButton);
        QVERIFY(seen->answered);
        QCOMPARE(seen->title, QStringLiteral("ORVELA3 — Mise à jour firmware réseau"));
        QCOMPARE(seen_targets.size(), 2);
        QCOMPARE(seen_targets[0].ip, a.ip);
        QCOMPARE(seen_targets[0].sn, a.sn);
        QCOMPARE(seen_targets[0].desc, a.desc);
        QCOMPARE(seen_targets[0].fw_regul, QStringLiteral("1.2.9"));
        QCOMPARE(seen_targets[0].crc_regul, QStringLiteral("CAFE0001"));
        QCOMPARE(seen_targets[1].ip, b.ip);
        QCOMPARE(seen_targets[1].sn, QStringLiteral("--"));
        // A missing description stays empty, while a missing serial, version or date becomes "--".
        QCOMPARE(seen_targets[1].desc, QString());
        QCOMPARE(seen_targets[1].fw_ble, QStringLiteral("--"));
        QCOMPARE(seen_targets[1].fw_date, QStringLiteral("--"));
        QCOMPARE(level_filter_parts, 0);  // the explorer's level: packages only
    }
};

ORVELA_TEST_MAIN(TestNetworkWindow)
#include "tst_network_window.moc"
