/*
 * Exercises the core object that owns the three links, the driver on top of them, the connection
 * settings and the measurement history. The slots build their own cores, change mode, timings or
 * target through the setters, then check which transport and values the core hands out. Shared
 * pointers to former links and drivers are kept across a reset or a TCP setup, both to prove
 * replacement and to show the old objects stay usable. One slot runs a real poll worker on a
 * second thread, and another opens a local server socket to test taking the TCP link back.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/app_constants.h"
#include "link/qt_workers.h"
#include "test_addresses.h"

#include <QTcpServer>

#include <atomic>
#include <thread>

class TestAppCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void new_core_defaults()
    {
        AppCore core;
        QCOMPARE(core._conn_mode, QStringLiteral("tcp"));
        QCOMPARE(core._serial_port, QStringLiteral("COM1"));
        QCOMPARE(core._ack_timeout, ACK_TIMEOUT);
        QCOMPARE(core._poll_interval_ms, TCP_POLL_INTERVAL_MS);
        QCOMPARE(core.target_port, 5000);
        QVERIFY(core.target_ip.isEmpty());
        QCOMPARE(core.ui_access_level, 0);
        QVERIFY(core._history.isEmpty());
        QVERIFY(core.tcp() && core.ser() && core.ble() && core.dvk());
        // The driver must sit on the core's own TCP link and not on a separate one. Both sides are
        // brought to the base class pointer so that QCOMPARE sees one type.
        QCOMPARE(core.dvk()->tcp.get(), static_cast<LinkTransport *>(core.tcp().get()));
        QCOMPARE(core.mode_transport().get(), static_cast<LinkTransport *>(core.tcp().get()));
        QVERIFY(!core.tcp()->is_connected());
        QVERIFY(!core.ser()->is_connected());
        QVERIFY(!core.ble()->is_connected());
        // These timeouts belong to the links themselves and differ per medium, while the core's
        // own _ack_timeout starts at the TCP value.
        QCOMPARE(core.tcp()->default_timeout(), ACK_TIMEOUT);
        QCOMPARE(core.ser()->default_timeout(), RS485_ACK_TIMEOUT);
        QCOMPARE(core.ble()->default_timeout(), BLE_ACK_TIMEOUT);
        QCOMPARE(core.active_groups, (std::set<int>{0, 1, 2, 3, 4, 5}));
        // Compares the pointer, so the core must refer to the global table and not to a copy.
        QCOMPARE(core.param_config, &PARAM_CONFIG);
        QVERIFY(!core._session_lock);
        QVERIFY(core._ble_address.isEmpty());
    }

    void reinit_keeps_only_the_level()
    {
        AppCore core;
        // The settings below are moved away from their defaults first, so one that reinit()
        // forgets to reset shows up afterwards.
        core.ui_access_level = 2;
        core.set_link_mode(LinkMode::Rs485);
        core.set_serial_port(QStringLiteral("/dev/ttyUSB0"));
        core.set_ack_timeout(RS485_ACK_TIMEOUT);
        core.set_poll_interval(RS485_POLL_INTERVAL_MS);
        core.set_target_ip(QStringLiteral("127.0.0.9"));
        core.set_target_port(5001);
        core.set_ble_address(QStringLiteral("AA:BB"));
        core._history[QStringLiteral("Tamb")].append(1.0, 21.5);
        // Holding these pointers keeps the old objects alive, so their addresses cannot be reused
        // and the inequality checks after reinit() really mean new objects.
        const auto former_tcp = core.tcp();
        const auto former_dvk = core.dvk();
        const auto former_ser = core.ser();
        const auto former_ble = core.ble();
        // Puts the driver on the serial link, so the later check proves that reinit() builds one
        // on the new TCP link again.
        core.set_dvk(std::make_shared<DvkDriver>(former_ser));

        core.reinit();

        QCOMPARE(core.ui_access_level, 2);
        QCOMPARE(core._conn_mode, QStringLiteral("tcp"));
        QCOMPARE(core._serial_port, QStringLiteral("COM1"));
        QCOMPARE(core._ack_timeout, ACK_TIMEOUT);
        QCOMPARE(core._poll_interval_ms, TCP_POLL_INTERVAL_MS);
        QVERIFY(core.target_ip.isEmpty());
        QCOMPARE(core.target_port, 5000);
        QVERIFY(core._ble_address.isEmpty());
        QVERIFY(core._history.isEmpty());
        QVERIFY(core.tcp() != former_tcp);
        QVERIFY(core.ser() != former_ser);
        QVERIFY(core.ble() != former_ble);
        QVERIFY(core.dvk() != former_dvk);
        QCOMPARE(core.dvk()->tcp.get(), static_cast<LinkTransport *>(core.tcp().get()));
        // Whoever still holds the former objects keeps them usable.
        QVERIFY(former_dvk->tcp);
        // The former link was not connected, so a request with a short timeout must come back
        // without a value.
        QVERIFY(!former_tcp->send_and_recv(QByteArray(8, 0), 0.01).has_value());
    }

    void cores_share_tables_not_links()
    {
        AppCore a, b;
        // Same pointer in both cores for the tables, but separate links, drivers and history: a
        // sample appended to one must not appear in the other.
        QCOMPARE(a.param_config, b.param_config);
        QCOMPARE(a.configs, b.configs);
        QVERIFY(a.tcp() != b.tcp());
        QVERIFY(a.dvk() != b.dvk());
        a._history[QStringLiteral("Tamb")].append(1, 2);
        QVERIFY(b._history.isEmpty());
    }

    void mode_transport_follows_mode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("which");
        QTest::newRow("tcp") << "tcp" << 0;
        QTest::newRow("rs485") << "rs485" << 1;
        QTest::newRow("ble") << "ble" << 2;
        QTest::newRow("unknown counts as tcp") << "xyz" << 0;
    }
    void mode_transport_follows_mode()
    {
        QFETCH(QString, mode);
        QFETCH(int, which);
        AppCore core;
        // The field is written directly because the setter takes the enum, which has no way to
        // express an unknown text.
        core._conn_mode = mode;
        // The casts give the branches of the conditional one common type, the base class pointer.
        LinkTransport *expected = which == 0   ? static_cast<LinkTransport *>(core.tcp().get())
                                  : which == 1 ? static_cast<LinkTransport *>(core.ser().get())
                                               : static_cast<LinkTransport *>(core.ble().get());
        QCOMPARE(core.mode_transport().get(), expected);
    }

    void reinit_while_a_worker_cycles()
    {
        // A logout re-initialises the core on this thread while the poll
        // thread may be starting a cycle; neither may see a half-built core.
        AppCore core;
        // Declaration order matters: the worker is destroyed first, then the thread, and the core
        // last, since the worker was given a pointer to it.
        QThread thread;
        PollWorker worker(&core);
        worker.moveToThread(&thread);
        thread.start();
        std::atomic<bool> stop{false};
        std::atomic<int> cycles{0};
        // A third thread feeds the worker. The blocking call waits until the cycle has run on the
        // worker's thread, so cycles do not pile up. It must not be made from the worker's own
        // thread, where it would deadlock, and it leaves this thread free to call reinit().
        std::thread pump([&] {
            while (!stop) {
                QMetaObject::invokeMethod(
                    &worker, [&] { worker.run_one_cycle(); ++cycles; }, Qt::BlockingQueuedConnection);
            }
        });
        for (int i = 0; i < 20; ++i)
            core.reinit();
        // Stop and join the pump before quitting the event loop. In the other order the pump could
        // wait forever on a call that no loop will run.
        stop = true;
        pump.join();
        thread.quit();
        QVERIFY(thread.wait(3000));
        // Without at least one completed cycle the resets would have met no competition and the
        // test would prove nothing.
        QVERIFY(cycles.load() > 0);
        QCOMPARE(core._conn_mode, QStringLiteral("tcp"));
    }

    void mode_timings_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("tout");
        QTest::addColumn<int>("interval");
        // The mode travels as an int column and the test casts it back to the enum.
        QTest::newRow("tcp") << int(LinkMode::Tcp) << "tcp" << ACK_TIMEOUT << TCP_POLL_INTERVAL_MS;
        QTest::newRow("rs485") << int(LinkMode::Rs485) << "rs485" << RS485_ACK_TIMEOUT << RS485_POLL_INTERVAL_MS;
        QTest::newRow("ble") << int(LinkMode::Ble) << "ble" << BLE_ACK_TIMEOUT << BLE_POLL_INTERVAL_MS;
    }

    void mode_timings()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(double, tout);
        QFETCH(int, interval);
        AppCore core;
        const auto m = LinkMode(mode);
        QCOMPARE(link_mode_text(m), text);
        QCOMPARE(link_mode_from_text(text), m);
        core.set_link_mode(m);
        QCOMPARE(core._conn_mode, text);
        QCOMPARE(core.link_mode(), m);
        core.set_mode_timings(m);
        QCOMPARE(core._ack_timeout, tout);
        QCOMPARE(core._poll_interval_ms, interval);
        QCOMPARE(core.poll_snapshot().timeout, tout);
        // The caller's own timings replace the mode's until the mode's are set again.
        core.set_ack_timeout(tout * 2);
        // For TCP the timeout goes from 0.1 to 0.2 and the interval from 800 to 400, so neither
        // can be mistaken for the mode's own value.
        core.set_poll_interval(interval / 2);
        QCOMPARE(core.poll_snapshot().timeout, tout * 2);
        QCOMPARE(core._poll_interval_ms, interval / 2);
        core.set_mode_timings(m);
        QCOMPARE(core.poll_snapshot().timeout, tout);
        QCOMPARE(core._poll_interval_ms, interval);
    }

    void setup_tcp_gives_a_new_link_and_client()
    {
        AppCore core;
        // Starting in BLE shows that setup_tcp() switches the mode itself, besides storing the
        // address and replacing link and driver.
        core.set_link_mode(LinkMode::Ble);
        const auto former_tcp = core.tcp();
        const auto former_dvk = core.dvk();
        const auto tcp = core.setup_tcp(QStringLiteral("127.0.0.1"));
        QVERIFY(tcp && tcp != former_tcp);
        QCOMPARE(core.tcp(), tcp);
        QVERIFY(core.dvk() && core.dvk() != former_dvk);
        QCOMPARE(core.link_mode(), LinkMode::Tcp);
        QCOMPARE(core.target_ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(core.mode_transport(), std::static_pointer_cast<LinkTransport>(tcp));
    }

    void only_a_tcp_link_is_lent()
    {
        AppCore core;
        core.set_link_mode(LinkMode::Rs485);
        // In another mode there is no TCP link in use to lend, so the call must report failure.
        QVERIFY(!core.lend_tcp());
        core.set_link_mode(LinkMode::Tcp);
        QVERIFY(core.lend_tcp());
        // No address to go back to.
        QVERIFY(!core.take_back_tcp());
    }

    void take_back_goes_to_the_port_set_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("someone there") << true;
        QTest::newRow("nobody there") << false;
    }
    void take_back_goes_to_the_port_set()
    {
        QFETCH(bool, listening);
        // A port of the test's own, never the default 5000.
        const QString ip = test_ip("31.1");
        QTcpServer server;
        // Port 0 lets the system choose a free port, so parallel runs do not collide.
        QVERIFY(server.listen(QHostAddress(ip), 0));
        // Read before the server may be closed, because a closed server reports port 0.
        const int port = server.serverPort();
        // If the chosen port were the default, a core that ignored set_target_port() would still
        // pass.
        QVERIFY(port != 5000);
        // Closing it leaves a port known to have just been free, where a connection attempt should
        // find no listener.
        if (!listening)
            server.close();
        AppCore core;
        core.set_target_ip(ip);
        core.set_target_port(port);
        QCOMPARE(core.target_port, port);
        QVERIFY(core.lend_tcp());
        // The result must match the real outcome both ways: true with a connected link when the
        // server listens, false with an unconnected one when it does not.
        QCOMPARE(core.take_back_tcp(), listening);
        QCOMPARE(core.tcp()->is_connected(), listening);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestAppCore)
#include "tst_app_core.moc"
