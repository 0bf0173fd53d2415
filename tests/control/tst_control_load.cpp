/*
 * Checks what a tab's read brings back from a simulated controller and what the window then does
 * with it. Most tests need no window: Reader links a driver to the simulator over local TCP and
 * calls the control window's own fetch function with a tab key. The result is a map of texts or
 * values, or a map with an error entry. Between fetches the tests change the simulator's memory or
 * silence some of its replies. The last two tests open a whole window and follow a refresh to the
 * header, the tab and the model.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "control_window_access.h"
#include "control/qt_comm.h"
#include "control/qt_info.h"
#include "link/app_constants.h"
#include "link/data_model.h"
#include "params/qt_params_codec.h"

#include <QPushButton>
#include "message_box_helper.h"
#include "support_window_rig.h"

using namespace dvk_obj;

class TestControlLoad : public QObject
{
    Q_OBJECT

    // A bare link to a simulator, for the reads alone. Its reply time-out
    // outlasts a reply on a loaded machine: each silent read costs it once.
    struct Reader
    {
        static constexpr double TOUT = 1.0;
        // The order of the members matters: the server refers to sim, so sim is built first and
        // destroyed last.
        SimController sim;
        SimTcpServer server{sim};
        std::shared_ptr<TcpDriver> tcp = std::make_shared<TcpDriver>(TOUT);
        DeviceContext ctx;

        // Must succeed before fetch is called, because ctx has no driver until then. Returns false
        // if the server does not start or the connection fails.
        bool start()
        {
            if (!server.start() || !tcp->connect(QStringLiteral("127.0.0.1"), server.port()))
                return false;
            ctx.dvk = std::make_shared<DvkDriver>(tcp);
            ctx.tout = TOUT;
            ctx.param_config = &PARAM_CONFIG;
            return true;
        }
        // The fetch is called through the class, with ctx as its only link to the controller, so
        // no window has to exist.
        QVariantMap fetch(const char *key) { return ControlWindow::_fetch_tab_data(QString::fromLatin1(key), ctx); }
        void silence_flash(int conn) { sim.add_fault(SimFault::silence(sim_match(CMD_READ, FLASH, conn))); }
    };

private Q_SLOTS:
    void initTestCase() { use_test_settings(); }

    // The parameter values reach the model in the codec's order, not in a
    // map's alphabetical one.
    void parameter_values_keep_their_order()
    {
        Reader r;
        QVERIFY(r.start());
        const QVariantMap d = r.fetch("params");
        QVERIFY(!d.contains(tab_read::FETCH_ERROR));
        QStringList fetched;
        // The values travel as a list of name and value pairs inside the map, since a QVariantMap
        // would sort them by name.
        for (const auto &entry : d.value(tab_read::VALUES).value<DataUpdates>())
            fetched << entry.first;
        QStringList read;
        // A second read, straight through the codec, gives the reference order.
        for (const auto &entry : _read_params_from_device(*r.ctx.dvk, PARAM_CONFIG, r.ctx.tout).values)
            read << entry.first;
        // Guards against two empty or very short lists that would compare equal.
        QVERIFY(read.size() > 20);
        QCOMPARE(fetched, read);
        QStringList sorted = read;
        sorted.sort();
        QVERIFY(sorted != read);  // else the order would prove nothing

        // The least a tab host can be: it hands out the model and ignores the description and the
        // serial number.
        struct Host : TabHost
        {
            DataModel *m;
            explicit Host(DataModel *m) : m(m) {}
            DataModel *model() const override { return m; }
            void show_description(const QString &) override {}
            void show_serial(const QString &) override {}
        };
        DataModel model;
        Host host(&model);
        // The spy must be in place before apply, or it would miss the signals.
        QSignalSpy changed(&model, &DataModel::value_changed);
        const TabDescriptor &row = tab_table()[size_t(tab_index("PARAMÈTRES"))];
        // The null second argument leaves apply with only the host and the fetched map to work on.
        row.apply(host, nullptr, QStringLiteral("params"), d);
        QStringList seen;
        for (const QList<QVariant> &args : changed)
            seen << args.at(0).toString();
        // Equal lists also mean one signal per parameter, with none missing and none repeated.
        QCOMPARE(seen, read);
    }

    void info_texts()
    {
        Reader r;
        QVERIFY(r.start());
        // The serial number is shown as eight hex digits with its leading zeros: 0x00AB12CD gives
        // 00AB12CD.
        r.sim.set_flash_item(CONN_SN, 0x00AB12CDu);
        // Version 1.2 and revision 7 are separate items joined as 1.2.7; the checksum and the boot
        // version 3.0 complete the long text, and each part also has its own key.
        r.sim.set_flash_item(CONN_REGUL_VERS, pack_version(1, 2));
        r.sim.set_flash_item(CONN_REGUL_REV, 7);
        r.sim.set_flash_item(CONN_REGUL_BOOT_VERS, pack_version(3, 0));
        r.sim.set_flash_item(CONN_REGUL_CHECKSUM, 0xA1B2C3D4u);
        r.sim.set_flash_item(CONN_DATE_MAJ_FMW, pack_fw_date(26, 4, 29, 15, 10));
        const QVariantMap d = r.fetch("info");
        QCOMPARE(d.value("SN").toString(), QStringLiteral("00AB12CD"));
        QCOMPARE(d.value("DEV_DESC").toString(), QStringLiteral("ORVELA3 Salle 101"));
        QCOMPARE(d.value("FMW_REGUL").toString(), QStringLiteral("1.2.7 (0xA1B2C3D4) - boot 3.0"));
        QCOMPARE(d.value("FMW_REGUL_VER").toString(), QStringLiteral("1.2.7"));
        QCOMPARE(d.value("FMW_REGUL_CRC").toString(), QStringLiteral("0xA1B2C3D4"));
        QCOMPARE(d.value("FMW_REGUL_BOOT").toString(), QStringLiteral("3.0"));
        QCOMPARE(d.value("FMW_BLE").toString(), QStringLiteral("1.3.8 (0x1B2C3D4E) - boot 1.0"));
        QCOMPARE(d.value("FMW_DATE").toString(), QStringLiteral("29/04/26 15:10"));
        QVERIFY(!d.contains("__fetch_error__"));

        // One-digit day, hour and minute check the padding: day 5 at 9:03 must read 05/04/26
        // 09:03.
        r.sim.set_flash_item(CONN_DATE_MAJ_FMW, pack_fw_date(26, 4, 5, 9, 3));
        // A description of zero bytes only counts as none: its key is left out instead of holding
        // an empty text.
        r.sim.set_description(1, QByteArray(22, '\0'));
        // One silent item of the group removes all four of its texts, even the version, whose own
        // items still answer. The BLE texts stay.
        r.silence_flash(CONN_REGUL_CHECKSUM);
        const QVariantMap e = r.fetch("info");
        QCOMPARE(e.value("FMW_DATE").toString(), QStringLiteral("05/04/26 09:03"));
        QVERIFY(!e.contains("DEV_DESC"));
        for (const char *k : {"FMW_REGUL", "FMW_REGUL_VER", "FMW_REGUL_CRC", "FMW_REGUL_BOOT"})
            QVERIFY2(!e.contains(QLatin1String(k)), k);
        QVERIFY(e.contains("FMW_BLE_VER"));

        r.silence_flash(CONN_SN);
        r.sim.clear_requests();
        const QVariantMap f = r.fetch("info");
        // Comparing the whole map shows that no value comes along with the error.
        QCOMPARE(f, (QVariantMap{{"__fetch_error__", "no_response"}}));
        QCOMPARE(r.sim.request_count(), 1);  // nothing read after a silent first read
    }

    void comm_texts()
    {
        Reader r;
        QVERIFY(r.start());
        // The first octet sits in the highest byte, so these shifts give 192.168.1.10.
        r.sim.set_flash_item(CONN_IP_ADDR, (192u << 24) | (168u << 16) | (1u << 8) | 10u);
        // The low word holds the last four bytes, 33:44:55:66, and the low half of the high word
        // the first two, 11:22. The FFFF above them must not show.
        r.sim.set_flash_item(CONN_MAC_ADDR_L, 0x33445566u);
        r.sim.set_flash_item(CONN_MAC_ADDR_H, 0xFFFF1122u);
        // A BLE address of zero in both words reads as not configured.
        r.sim.set_flash_item(CONN_BLE_MAC_ADDR_L, 0);
        r.sim.set_flash_item(CONN_BLE_MAC_ADDR_H, 0);
        const QVariantMap d = r.fetch("comm");
        QCOMPARE(d.value("IP_current").toString(), QStringLiteral("192.168.1.10"));
        QCOMPARE(d.value("IP_mask").toString(), QStringLiteral("255.255.255.0"));
        QCOMPARE(d.value("IP_gateway").toString(), QStringLiteral("192.168.1.1"));
        QCOMPARE(d.value("MAC_ETH").toString(), QStringLiteral("11:22:33:44:55:66"));
        QCOMPARE(d.value("MAC_BLE").toString(), QStringLiteral("Non configurée"));
        QCOMPARE(d.value("BACNET_DESC").toString(), QStringLiteral("ORVELA3-BAC-101"));

        r.sim.set_flash_item(CONN_BLE_MAC_ADDR_L, 0x7E123456u);
        r.sim.set_flash_item(CONN_BLE_MAC_ADDR_H, 0x0000D43Du);
        QCOMPARE(r.fetch("comm").value("MAC_BLE").toString(), QStringLiteral("D4:3D:7E:12:34:56"));
        // A silent half of the BLE address gives the same text as a zero address, whereas the
        // Ethernet address is left out when one of its halves is silent.
        r.silence_flash(CONN_BLE_MAC_ADDR_H);
        r.silence_flash(CONN_GATEWAY_IP);
        r.silence_flash(CONN_MAC_ADDR_L);
        const QVariantMap e = r.fetch("comm");
        QCOMPARE(e.value("MAC_BLE").toString(), QStringLiteral("Non configurée"));
        QVERIFY(!e.contains("IP_gateway"));
        QVERIFY(!e.contains("MAC_ETH"));
        QVERIFY(e.contains("IP_mask"));

        // The IP address is to this tab what the serial number is to the info tab: without it the
        // whole read fails.
        r.silence_flash(CONN_IP_ADDR);
        QCOMPARE(r.fetch("comm"), (QVariantMap{{"__fetch_error__", "no_response"}}));
    }

    void event_reads()
    {
        Reader r;
        QVERIFY(r.start());
        const QVariantMap all = r.fetch("events");
        QCOMPARE(all.value("__events_mode__").toString(), QStringLiteral("all"));
        QCOMPARE(all.value("__events__").toList().size(), r.sim.events().size());
        // A record whose request went unanswered is asked for again: none is lost.
        r.sim.add_fault(SimFault::silence(sim_match(CMD_READ, EVENTS), 1));
        QCOMPARE(r.fetch("events").value("__events__").toList().size(), r.sim.events().size());
        r.sim.clear_faults();
        r.sim.clear_events();
        // An empty log is a valid answer: the mode is still given and no error is expected.
        const QVariantMap none = r.fetch("events_new");
        QCOMPARE(none.value("__events_mode__").toString(), QStringLiteral("new"));
        QVERIFY(none.value("__events__").toList().isEmpty());
        // Here the command on the event log is silenced instead of the record reads, and that
        // fails the whole fetch.
        r.sim.add_fault(SimFault::silence(sim_match(CMD_COMMAND, EVENTS)));
        QCOMPARE(r.fetch("events"), (QVariantMap{{"__fetch_error__", "no_response"}}));
    }

    void event_read_gives_up_on_a_silent_log()
    {
        Reader r;
        QVERIFY(r.start());
        // With at least thirty records to ask for, fewer than ten requests can only mean that the
        // read stopped early.
        for (int i = 0; i < 30; ++i)
            r.sim.add_event(SimEvent{});
        r.sim.add_fault(SimFault::silence(sim_match(CMD_READ, EVENTS)));
        r.sim.clear_requests();
        const QVariantMap d = r.fetch("events");
        QVERIFY(d.value("__events__").toList().isEmpty());
        QVERIFY(r.sim.request_count() < 10);
    }

    void info_refresh_updates_tab_badges_and_model()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        // Changed after the load, so the new texts can only come from the refresh.
        rig.sim.set_flash_item(CONN_SN, 0x0000BEEFu);
        rig.sim.set_description(1, QByteArrayLiteral("Bureau <b>2</b>"));
        rig.win->_tabs->setCurrentIndex(tab_index("INFO"));
        QTest::mouseClick(info_tab(*rig.win)->refresh_button(), Qt::LeftButton);
        QTRY_COMPARE(rig.win->_hdr_sn->text(), QStringLiteral("SN: 0000BEEF"));
        QCOMPARE(rig.win->_hdr_desc->text(), QStringLiteral("Bureau <b>2</b>"));
        // Plain text keeps the tags of the description visible; a label left to detect the format
        // would show bold text.
        QCOMPARE(rig.win->_hdr_desc->textFormat(), Qt::PlainText);
        QCOMPARE(rig.win->_model->get("SN"), QStringLiteral("0000BEEF"));
        QCOMPARE(info_tab(*rig.win)->value_labels().value("SN")->text(), QStringLiteral("0000BEEF"));
        // The refresh must leave polling running, though perhaps a little after the texts change.
        QTRY_VERIFY(rig.win->_poll_active());
    }

    void silent_refresh_warns_and_still_applies()
    {
        WindowRig rig;
        QVERIFY(rig.open_loaded());
        // The serial number comes first in the info read, so its silence fails the whole refresh.
        rig.sim.add_fault(SimFault::silence(sim_match(CMD_READ, FLASH, CONN_SN)));
        // The tab's date row follows the model even when the read is silent.
        info_tab(*rig.win)->update_field("DATETIME", "--");
        // Armed before F5, as the box has to be answered once it is up.
        auto seen = answer_message_box(QMessageBox::Ok);
        QTest::keyClick(rig.win.get(), Qt::Key_Tab);  // focus inside the window
        rig.win->_tabs->setCurrentIndex(tab_index("INFO"));
        QTest::keyClick(rig.win.get(), Qt::Key_F5);
        QTRY_VERIFY(seen->found);
        QCOMPARE(seen->title, QStringLiteral("Erreur"));
        QCOMPARE(seen->text, QStringLiteral("Impossible de lire infos device (pas de réponse du contrôleur)."));
        QTRY_COMPARE(info_tab(*rig.win)->value_labels().value("DATETIME")->text(), rig.win->_model->get("DATETIME"));
        // Without this, a model still holding the placeholder would match the row that was never
        // updated.
        QVERIFY(rig.win->_model->get("DATETIME") != QStringLiteral("--"));
        QTRY_VERIFY(rig.win->_poll_active());
        // Two texts are accepted because a refresh message may still be showing; the failure must
        // leave no other text behind.
        QTRY_VERIFY(rig.win->_sb_status->text().isEmpty() || rig.win->_sb_status->text() == QStringLiteral("Actualisation…"));
    }
};

ORVELA_TEST_MAIN(TestControlLoad)
#include "tst_control_load.moc"
