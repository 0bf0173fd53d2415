#include <QtTest>

#include "control/qt_info.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/qt_workers.h"
#include "message_box_helper.h"
#include "sim_controller.h"
#include "sim_serial.h"
#include "sim_tcp_server.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

// A core linked to a simulated controller over TCP or a pseudo-terminal.
struct SimLink
{
    SimController sim;
    SimTcpServer tcp_server{sim};
    SimSerialServer serial_server{sim};
    AppCore core;

    bool start(const QString &mode)
    {
        core._conn_mode = mode;
        if (mode == QLatin1String("rs485")) {
            if (!serial_server.start())
                return false;
            core._serial_port = serial_server.port_name();
            core._ack_timeout = 0.3;
            if (!core.ser()->connect(core._serial_port))
                return false;
            core.set_dvk(std::make_shared<DvkDriver>(core.ser()));
            return true;
        }
        if (!tcp_server.start(QStringLiteral("127.0.0.1"), 0))
            return false;
        core.target_ip = QStringLiteral("127.0.0.1");
        return core.tcp()->connect(core.target_ip, tcp_server.port());
    }
    std::shared_ptr<LinkTransport> link() const { return core.mode_transport(); }
};

QString field(const InfoTab &tab, const char *key)
{
    QLabel *label = tab.value_labels().value(QString::fromLatin1(key));
    return label ? label->text() : QStringLiteral("<no label>");
}

} // namespace

class TestInfoTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rows_are_those_of_the_two_cards()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        QStringList keys = tab.value_labels().keys();
        keys.sort();
        QStringList expected{"SN",           "DEV_DESC",      "Tsys",           "UPTIME",
                             "DATETIME",     "FMW_REGUL_VER", "FMW_REGUL_CRC",  "FMW_REGUL_BOOT",
                             "FMW_BLE_VER",  "FMW_BLE_CRC",   "FMW_BLE_BOOT",   "FMW_DATE"};
        expected.sort();
        QCOMPARE(keys, expected);  // the combined FMW_REGUL / FMW_BLE texts are not shown
        for (QLabel *label : tab.value_labels()) {
            QCOMPARE(label->text(), QStringLiteral("--"));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(tab.tab_layout());
        QCOMPARE(tab.objectName(), QStringLiteral("tab_content"));
    }

    void poll_values_follow_before_any_info_read()
    {
        DataModel first;
        InfoTab tab(nullptr, &first);
        first.set(QStringLiteral("Tsys"), QStringLiteral("41.5 °C"));
        first.set(QStringLiteral("UPTIME"), QStringLiteral("1j 12h 24min"));
        first.set(QStringLiteral("DATETIME"), QStringLiteral("Vendredi 14/03/25 09:30:15"));
        first.set(QStringLiteral("FMW_REGUL"), QStringLiteral("1.2.7 (0x0000ABCD) - boot 3.0"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("41.5 °C"));
        QCOMPARE(field(tab, "UPTIME"), QStringLiteral("1j 12h 24min"));
        QCOMPARE(field(tab, "DATETIME"), QStringLiteral("Vendredi 14/03/25 09:30:15"));
        QCOMPARE(field(tab, "FMW_REGUL_VER"), QStringLiteral("--"));

        DataModel second;
        tab.set_model(&second);
        first.set(QStringLiteral("Tsys"), QStringLiteral("99.0 °C"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("41.5 °C"));
        second.set(QStringLiteral("Tsys"), QStringLiteral("40.0 °C"));
        QCOMPARE(field(tab, "Tsys"), QStringLiteral("40.0 °C"));
    }

    void update_field_fills_what_was_read()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        tab.update_field(QStringLiteral("FMW_REGUL_VER"), QStringLiteral("1.2.7"));
        tab.update_field(QStringLiteral("FMW_REGUL_CRC"), QStringLiteral("0x0000ABCD"));
        // A read that got the serial number but no firmware word leaves the rest as it was.
        tab.update_field(QStringLiteral("SN"), QStringLiteral("0012ABCD"));
        tab.update_field(QStringLiteral("DEV_DESC"), QStringLiteral("<i>Bureau</i> & co"));
        tab.update_field(QStringLiteral("FMW_BLE"), QStringLiteral("ignored"));
        QCOMPARE(field(tab, "FMW_REGUL_VER"), QStringLiteral("1.2.7"));
        QCOMPARE(field(tab, "FMW_REGUL_CRC"), QStringLiteral("0x0000ABCD"));
        QCOMPARE(field(tab, "SN"), QStringLiteral("0012ABCD"));
        QCOMPARE(field(tab, "DEV_DESC"), QStringLiteral("<i>Bureau</i> & co"));
        QCOMPARE(field(tab, "FMW_BLE_VER"), QStringLiteral("--"));

        for (QLabel *label : tab.value_labels())
            label->setText(QStringLiteral("--"));
        QCOMPARE(field(tab, "SN"), QStringLiteral("--"));
    }

    void refresh_button_asks_the_window()
    {
        DataModel model;
        InfoTab tab(nullptr, &model);
        tab.show();
        QSignalSpy refresh(&tab, &ControlTab::refresh_requested);
        QTest::mouseClick(tab.refresh_button(), Qt::LeftButton);
        QCOMPARE(refresh.size(), 1);
    }

    void restart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("restarts");
        QTest::addColumn<bool>("link_up_after");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString ok = QStringLiteral("Commande de redémarrage contrôleur envoyée.\nDéconnexion…");
        const QString none = QStringLiteral("Redémarrage contrôleur : pas de réponse.");
        QTest::newRow("tcp answered") << "tcp" << false << 1 << false << "Succès" << ok;
        QTest::newRow("tcp no reply") << "tcp" << true << 0 << true << "Erreur" << none;
        QTest::newRow("rs485 answered") << "rs485" << false << 1 << false << "Succès" << ok;
    }
    void restart()
    {
        QFETCH(QString, mode);
        QFETCH(bool, silent);
        QFETCH(int, restarts);
        QFETCH(bool, link_up_after);
        SimLink link;
        QVERIFY(link.start(mode));
        if (silent)
            link.sim.add_fault(SimFault::silence());
        DataModel model;
        InfoTab tab(&link.core, &model);
        tab.show();

        auto question = answer_message_box(QMessageBox::Yes);
        QTest::mouseClick(tab.restart_button(), Qt::LeftButton);
        QVERIFY(question->found);
        QCOMPARE(question->title, QStringLiteral("Confirmation"));
        QCOMPARE(question->text, QStringLiteral("Redémarrer le contrôleur ORVELA3 ?\n\nL'application sera déconnectée."));

        auto outcome = answer_message_box(QMessageBox::Ok);
        QTRY_VERIFY(outcome->found);
        QCOMPARE(outcome->icon, QMessageBox::Warning);
        QTEST(outcome->title, "title");
        QTEST(outcome->text, "text");
        QCOMPARE(link.sim.restart_count(1), restarts);
        QCOMPARE(link.sim.restart_count(2), 0);
        // The link of the current mode is closed at once after an answer.
        QCOMPARE(link.link()->is_connected(), link_up_after);
    }

    void restart_declined_or_stopped_by_the_window_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("guard_allows");
        QTest::addColumn<int>("guard_calls");
        QTest::addColumn<int>("restarts");
        QTest::newRow("declined") << false << true << 0 << 0;
        QTest::newRow("window cancels") << true << false << 1 << 0;
        QTest::newRow("window allows") << true << true << 1 << 1;
    }
    void restart_declined_or_stopped_by_the_window()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, guard_allows);
        QFETCH(int, restarts);
        SimLink link;
        QVERIFY(link.start(QStringLiteral("tcp")));
        DataModel model;
        InfoTab tab(&link.core, &model);
        tab.show();
        int guard_calls = 0;
        tab.set_restart_guard([&] {
            ++guard_calls;
            return guard_allows;
        });

        auto question = answer_message_box(confirm ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(tab.restart_button(), Qt::LeftButton);
        QVERIFY(question->found);
        QTEST(guard_calls, "guard_calls");
        if (restarts == 0) {
            QCOMPARE(link.sim.request_count(), 0);
            QVERIFY(link.core.tcp()->is_connected());
            return;
        }
        auto outcome = answer_message_box(QMessageBox::Ok);
        QTRY_VERIFY(outcome->found);
        QCOMPARE(link.sim.restart_count(1), restarts);
    }
};

QTEST_MAIN(TestInfoTab)
#include "tst_info_tab.moc"
