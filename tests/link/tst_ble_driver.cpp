/*
 * Runs BleDriver against a simulated radio that carries two simulated controllers, so scans, links
 * and exchanges can be made to fail on demand. Apart from the last test, which uses the platform's
 * own Bluetooth, each test builds a new Bench and inherits no link or simulated failure from
 * another. A request goes from the test thread to the driver's loop thread, then through the radio
 * to a controller, and the reply returns as a notification. Expected replies are built from the
 * value the controller holds at that moment, so they must be computed after set_parameter and
 * before its next change.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/ble_driver.h"
#include "link/dvk_frame.h"
#include "sim_ble.h"
#include "sim_controller.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#if defined(Q_OS_WIN)
#include <io.h>
// The Windows C runtime spells these calls with a leading underscore; the macros let StdoutCapture
// use one spelling on both platforms.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// Bench puts a simulated controller behind CTRL_A and CTRL_B. OTHER is only a visible device: a
// scan can list it, but connecting to it must fail.
const QString CTRL_A = QStringLiteral("AA:BB:CC:00:00:01");
const QString CTRL_B = QStringLiteral("AA:BB:CC:00:00:02");
const QString OTHER = QStringLiteral("11:22:33:44:55:66");

// The k-th parameter the controller knows.
quint8 parameter(int k)
{
    // Filled once, on the first call, by asking a throwaway controller about all 256 byte values,
    // so the list is in ascending order and the tests hard-code no parameter number.
    static const QList<quint8> known = [] {
        SimController c;
        QList<quint8> out;
        for (int n = 0; n < 256; ++n) {
            if (c.has_parameter(n))
                out.append(quint8(n));
        }
        return out;
    }();
    // k counts from zero and must be inside the list. The tests go up to k = 8, so the simulated
    // controller has to know at least nine parameters.
    return known.at(k);
}

// A read of the k-th parameter, and the reply the controller gives to it.
QByteArray ble_request(int k)
{
    // The command, the 2 and the parameter must stay the same here, in expected() and in the
    // SimMatch of the late reply test; otherwise the tests would compare or hold back the reply to
    // a different request.
    return dvk::build_request(dvk::CMD_READ, 2, parameter(k));
}

// The frame holds the controller's value at the time of the call. A test that changes a parameter
// between two reads therefore gets two different frames for identical requests.
QByteArray expected(const SimController &controller, int k)
{
    QByteArray word;
    dvk::append_u16(word, controller.parameter(parameter(k)).value());
    return dvk::build_frame(dvk::ID_BENCHKIT, dvk::ID_ORVELA3, dvk::CMD_READ, 2, parameter(k), word);
}

// Everything the driver prints to the console while it lives.
class StdoutCapture
{
public:
    // Redirects the descriptor under stdout rather than the stream, so text is caught whichever C
    // or C++ call printed it.
    StdoutCapture()
    {
        // Text buffered before the capture must reach the real console first, or it would end up
        // in the file and be taken for driver output.
        std::fflush(stdout);
        m_saved = dup(fileno(stdout));
        m_file = std::tmpfile();
        dup2(fileno(m_file), fileno(stdout));
    }
    // The order matters: the text is read while the file is still open, the real stdout is put
    // back, and only then is the text printed again, so that it reaches the console and not the
    // file.
    ~StdoutCapture()
    {
        const QByteArray seen = text().toUtf8();
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        std::fclose(m_file);
        // Whatever the test framework printed meanwhile is not lost.
        std::fwrite(seen.constData(), 1, size_t(seen.size()), stdout);
        std::fflush(stdout);
    }
    // Can be called several times during one capture, and returns everything since the start each
    // time.
    QString text() const
    {
        // Pending output is still in the stream's buffer, not in the file, until it is flushed.
        std::fflush(stdout);
        std::rewind(m_file);
        QByteArray all;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            all.append(buf, qsizetype(n));
        // stdout's descriptor is a duplicate of this file's, so the two share one position.
        // Leaving it at the end makes the next print append instead of overwriting captured text.
        std::fseek(m_file, 0, SEEK_END);
        return QString::fromUtf8(all);
    }

private:
    // Duplicate of the real stdout descriptor, owned here and closed once stdout has been
    // restored.
    int m_saved = -1;
    // Temporary file owned by the capture; the C library deletes it when it is closed.
    std::FILE *m_file = nullptr;
};

// Two controllers and an unrelated device; the driver bound to them.
struct Bench
{
    // The limit bounds the driver's own operations. Tests that need one to expire pass 300 or 500
    // ms to avoid waiting for the default.
    explicit Bench(std::chrono::milliseconds limit = BleDriver::OPERATION_LIMIT)
    {
        // The scan test expects devices in this order of registration, with the unrelated one
        // between the two controllers.
        radio.add_controller(QStringLiteral("ORVELA3-1234"), CTRL_A, -48, a);
        radio.add_device({QStringLiteral("Casque audio"), OTHER, -70, {}});
        radio.add_controller(QStringLiteral("ORVELA3-5678"), CTRL_B, -81, b);
        driver = std::make_unique<BleDriver>(1.2, radio.factory(), limit);
    }

    // The timeout is in seconds, and an empty optional means that no reply was obtained.
    std::optional<QByteArray> exchange(int k, double timeout = 2.0)
    {
        return driver->send_and_recv(ble_request(k), timeout);
    }

    // The radio works on these very objects: a parameter or fault set on a or b later shows in the
    // next exchange. Members are destroyed in reverse order, so the driver goes first, while its
    // radio and the controllers still exist.
    SimController a;
    SimController b;
    SimBleRadio radio;
    // Held by pointer so that a test can destroy or replace the driver while the radio stays.
    std::unique_ptr<BleDriver> driver;
};

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs before its namesake and
// fills the table, whose column names must match the QFETCH variables.
class TestBleDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scan_keeps_prefixed_devices_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("addresses");
        // Lists are compared element by element, so names and addresses must be in the order in
        // which Bench registers the devices.
        QTest::newRow("controllers only") << "ORVELA3-" << QStringList{"ORVELA3-1234", "ORVELA3-5678"}
                                          << QStringList{CTRL_A, CTRL_B};
        QTest::newRow("prefix is case-sensitive") << "orvela3-" << QStringList{} << QStringList{};
        QTest::newRow("empty prefix keeps all") << "" << QStringList{"ORVELA3-1234", "Casque audio", "ORVELA3-5678"}
                                                << QStringList{CTRL_A, OTHER, CTRL_B};
    }
    void scan_keeps_prefixed_devices()
    {
        QFETCH(QString, prefix);
        QFETCH(QStringList, names);
        QFETCH(QStringList, addresses);
        Bench bench;
        const QList<BleScanRecord> found = bench.driver->scan(prefix, 0.05);
        QStringList got_names, got_addresses;
        for (const BleScanRecord &r : found) {
            got_names << r.name;
            got_addresses << r.address;
        }
        QCOMPARE(got_names, names);
        QCOMPARE(got_addresses, addresses);
        // When anything is found, controller A comes first, being registered first, and -48 is the
        // signal level Bench gave it.
        if (!found.isEmpty())
            QCOMPARE(found.first().rssi, -48);
        // scan was called from the test thread, so finding only the loop's name here proves that
        // the radio is used from the driver's own thread.
        QCOMPARE(bench.radio.caller_threads(), QStringList{"BleDriverLoop"});
    }

    void scan_failure_raises_data()
    {
        QTest::addColumn<QString>("platform_error");
        QTest::addColumn<double>("scan_time");
        QTest::addColumn<QString>("message");
        QTest::newRow("platform error") << "Bluetooth désactivé" << 0.05 << "Bluetooth désactivé";
        // The scan asks for 30 s but the Bench limit is 300 ms, so the limit ends it, and the
        // message quotes the limit rather than the scan time.
        QTest::newRow("limit reached") << "" << 30.0 << "délai de 300 ms dépassé";
    }
    void scan_failure_raises()
    {
        QFETCH(QString, platform_error);
        QFETCH(double, scan_time);
        QFETCH(QString, message);
        Bench bench(300ms);
        if (!platform_error.isEmpty())
            bench.radio.set_scan_error(platform_error);
        try {
            bench.driver->scan(QStringLiteral("ORVELA3-"), scan_time);
            QFAIL("scan did not raise");
        } catch (const BleError &e) {
            QCOMPARE(e.message(), message);
        }
        // The loop is still usable afterwards.
        bench.radio.set_scan_error(std::nullopt);
        // Both controllers match the prefix and the headset does not, hence 2. In the second row
        // this also shows that the abandoned 30 s scan does not block the next one.
        QCOMPARE(bench.driver->scan(QStringLiteral("ORVELA3-"), 0.05).size(), 2);
    }

    void connect_and_exchange()
    {
        Bench bench;
        QVERIFY(!bench.driver->is_connected());
        QVERIFY(bench.driver->connect(CTRL_B));
        QVERIFY(bench.driver->is_connected());
        QCOMPARE(bench.driver->address(), CTRL_B);
        QCOMPARE(bench.radio.link_count(), 1);
        // Replies arrive as notifications, so a link without its subscription could send but never
        // receive.
        QCOMPARE(bench.radio.subscribed_count(), 1);

        const QByteArray req = ble_request(7);
        QCOMPARE(bench.driver->send_and_recv(req, 2.0), std::optional<QByteArray>(expected(bench.b, 7)));
        // The radio sees exactly the bytes passed in, in a single write: the driver adds no
        // framing of its own.
        QCOMPARE(bench.radio.writes(), QList<QByteArray>{req});

        // flush has nothing to empty and changes nothing.
        bench.driver->flush();
        QVERIFY(bench.driver->is_connected());
        QCOMPARE(bench.driver->address(), CTRL_B);
        QCOMPARE(bench.radio.writes().size(), 1);
        QCOMPARE(bench.exchange(8), std::optional<QByteArray>(expected(bench.b, 8)));

        // Connecting again closes the first link before opening the next.
        QVERIFY(bench.driver->connect(CTRL_A));
        // Still 1: a count of 2 would mean that the link to B had been left open.
        QCOMPARE(bench.radio.link_count(), 1);
        QCOMPARE(bench.driver->address(), CTRL_A);
        QCOMPARE(bench.radio.caller_threads(), QStringList{"BleDriverLoop"});
    }

    void exchange_without_link_sends_nothing()
    {
        Bench bench;
        QCOMPARE(bench.driver->send_and_recv(ble_request(1), 2.0), std::nullopt);
        QVERIFY(bench.driver->connect(CTRL_A));
        bench.driver->disconnect();
        bench.driver->disconnect();  // harmless the second time
        QVERIFY(!bench.driver->is_connected());
        QVERIFY(bench.driver->address().isEmpty());
        QCOMPARE(bench.radio.link_count(), 0);
        QCOMPARE(bench.radio.subscribed_count(), 0);
        QCOMPARE(bench.driver->send_and_recv(ble_request(1), 2.0), std::nullopt);
        // No write at all shows that both empty results came from the missing link and not from a
        // reply that failed to arrive.
        QVERIFY(bench.radio.writes().isEmpty());
    }

    void failed_disconnect_still_drops_client()
    {
        // Declared before Bench, and so destroyed after it: whatever the driver prints while it is
        // being destroyed is still captured.
        StdoutCapture out;
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        bench.radio.set_disconnect_error(QStringLiteral("refus"));
        bench.driver->disconnect();
        QVERIFY(!bench.driver->is_connected());
        QVERIFY(bench.driver->address().isEmpty());
        QCOMPARE(bench.radio.link_count(), 0);
        // An exact comparison, so the failure gives this one line and no additional notice of a
        // lost connection.
        QCOMPARE(out.text(), QStringLiteral("Erreur deconnexion BLE : refus\n"));
    }

    void silence_leaves_link_up()
    {
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        // This fault is used up by one request. The first read times out after 50 ms, and the
        // second is answered over the same link, because silence alone does not count as a lost
        // link.
        bench.a.add_fault(SimFault::silence({}, 1));
        QCOMPARE(bench.exchange(1, 0.05), std::nullopt);
        QVERIFY(bench.driver->is_connected());
        QCOMPARE(bench.exchange(2), std::optional<QByteArray>(expected(bench.a, 2)));
    }

    // Only the notification that answers this request is taken, and only the first one.
    void stale_and_partial_notifications()
    {
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));

        bench.radio.notify_all(QByteArray("unsolicited"));
        // Waits until the stray notification has been sent, so that it precedes the request and
        // has to be discarded.
        QTRY_COMPARE(bench.radio.notifications_sent(), 1);
        QCOMPARE(bench.exchange(1), std::optional<QByteArray>(expected(bench.a, 1)));

        // A reply that comes after its exchange gave up is not the next one's.
        bench.a.add_fault(SimFault::delay(300, {}, 1));
        // The reply is delayed by 300 ms and the exchange waits only 50 ms, so it gives up first.
        QCOMPARE(bench.exchange(2, 0.05), std::nullopt);
        // One unsolicited notification, the reply to read 1 and now the late reply to read 2 make
        // 3.
        QTRY_COMPARE(bench.radio.notifications_sent(), 3);
        QCOMPARE(bench.exchange(3), std::optional<QByteArray>(expected(bench.a, 3)));

        // One notification is one reply: the first part of a split reply is all it gets.
        bench.a.add_fault(SimFault::split(5, 100, {}, 1));
        QCOMPARE(bench.exchange(4), std::optional<QByteArray>(expected(bench.a, 4).left(5)));
        // Read 3 brought the count to 4 and the two parts of the split reply bring it to 6.
        // Waiting for the second part makes sure it is already there when read 5 starts, where it
        // must not be returned.
        QTRY_COMPARE(bench.radio.notifications_sent(), 6);
        QCOMPARE(bench.exchange(5), std::optional<QByteArray>(expected(bench.a, 5)));
        QVERIFY(bench.driver->is_connected());
    }

    // A peripheral that sends every reply twice, the second copy late: the copy
    // is already waiting on the loop when the next request goes out, and must
    // not pass for its reply (the requests are alike, as the poll cycle's date reads are).
    void doubled_late_reply_is_not_the_next_one()
    {
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        std::optional<QByteArray> previous;
        for (int round = 0; round < 4; ++round) {
            // The value runs from 100 to 103, so consecutive replies differ only in their data. In
            // round 1 the late copy carries 100 and the right answer 101.
            bench.a.set_parameter(parameter(1), quint16(100 + round));
            bench.a.add_fault(SimFault::delay(40, {}, 1));  // the real reply takes a moment
            const QByteArray mine = expected(bench.a, 1);
            if (previous) {
                bench.radio.stall_backends(150);    // the loop is busy...
                bench.radio.notify_all(*previous);  // ...while the late copy comes in
            }
            QCOMPARE(bench.exchange(1), std::optional<QByteArray>(mine));
            // Round 0 has no earlier reply to repeat, so the stale copy is tested in rounds 1 to
            // 3.
            previous = mine;
        }
        QVERIFY(bench.driver->is_connected());
    }

    void late_reply_never_taken_for_the_next_data()
    {
        QTest::addColumn<int>("lands");  // when the reply to the first read comes
        QTest::addColumn<bool>("first_answered");
        // The table carries these values as int and the test function declares the same enum
        // again, so the two lists must keep the same order.
        enum
        {
            in_time,
            before_next,
            after_next,
            never
        };
        QTest::newRow("before the time-out") << int(in_time) << true;
        QTest::newRow("after the time-out, before the next request") << int(before_next) << false;
        QTest::newRow("after the next request went out") << int(after_next) << false;
        QTest::newRow("never") << int(never) << false;
    }
    // Three reads alike: only the order tells their replies apart.
    void late_reply_never_taken_for_the_next()
    {
        QFETCH(int, lands);
        QFETCH(bool, first_answered);
        enum
        {
            in_time,
            before_next,
            after_next,
            never
        };
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        const quint8 p = parameter(1);
        // Limits the faults and the request count to this one read.
        const SimMatch read{dvk::CMD_READ, 2, p};

        // The controller does the read at once and answers when told to.
        bench.a.set_parameter(p, 101);
        const QByteArray first = expected(bench.a, 1);
        // With hold, the reply already carries 101 but stays in the controller until release_held;
        // with silence it is never sent.
        bench.a.add_fault(lands == never ? SimFault::silence(read, 1) : SimFault::hold(read, 1));
        QList<QByteArray> got;
        if (lands == in_time) {
            std::optional<QByteArray> reply;
            // exchange blocks until its reply comes, so it runs in its own thread while this one
            // waits for the request to reach the controller and then releases the reply. reply is
            // read only after the join.
            std::thread waiting([&] { reply = bench.exchange(1, 10.0); });
            QTRY_COMPARE(bench.a.count_requests(read), 1);
            bench.a.release_held();
            waiting.join();
            got << reply.value_or(QByteArray());
        } else {
            // Its time-out is also how long the next exchange listens behind its
            // reply: far longer than the controller takes with that one.
            got << bench.exchange(1, lands == after_next ? 1.0 : 0.5).value_or(QByteArray());
        }
        // Here the first exchange has already timed out. Waiting for the notification puts the
        // late reply ahead of the second request.
        if (lands == before_next) {
            bench.a.release_held();
            QTRY_COMPARE(bench.radio.notifications_sent(), 1);
        }

        bench.a.set_parameter(p, 102);
        const QByteArray second = expected(bench.a, 1);
        if (lands == after_next) {
            bench.a.add_fault(SimFault::delay(200, read, 1));  // a moment after the late one
            std::optional<QByteArray> reply;
            std::thread next([&] { reply = bench.exchange(1, 10.0); });
            // The second write proves that the new request is out before the old reply is
            // released. The old reply carries 101 and arrives at once, while the right one carries
            // 102 and follows about 200 ms later.
            QTRY_COMPARE(bench.radio.writes().size(), 2);
            // The late reply first, then this request's.
            bench.a.release_held();
            next.join();
            got << reply.value_or(QByteArray());
        } else {
            got << bench.exchange(1, 10.0).value_or(QByteArray());
        }
        // A third read shows whether replies have slipped by one: if the second had returned 101,
        // the leftover 102 would turn up here instead of 103.
        bench.a.set_parameter(p, 103);
        const QByteArray third = expected(bench.a, 1);
        got << bench.exchange(1, 10.0).value_or(QByteArray());

        // A missing reply is recorded as an empty array. A first reply in time gives 101, 102,
        // 103; in the other rows the first place is empty and the rest is unchanged.
        QCOMPARE(got, (QList<QByteArray>{first_answered ? first : QByteArray(), second, third}));
        QCOMPARE(bench.radio.writes().size(), 3);  // nothing but the three requests
        QCOMPARE(bench.a.count_requests(read), 3);
        QVERIFY(bench.driver->is_connected());
    }

    void refused_write_marks_link_down()
    {
        StdoutCapture out;
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        bench.radio.set_write_error(QStringLiteral("écriture refusée"));
        // Unlike a time-out, a failed write also takes the link down, so the caller has to connect
        // again.
        QCOMPARE(bench.driver->send_and_recv(ble_request(1), 2.0), std::nullopt);
        QVERIFY(!bench.driver->is_connected());
        QVERIFY(out.text().contains(QStringLiteral("Erreur BLE send_and_recv : écriture refusée\n")));
    }

    void waiting_exchange_woken_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<bool>("notice");
        // The notice is expected when the link is lost from outside, not when the program itself
        // asks to disconnect.
        QTest::newRow("device out of range") << 0 << true;
        QTest::newRow("controller closes the link") << 1 << true;
        QTest::newRow("disconnect from another thread") << 2 << false;
    }
    void waiting_exchange_woken()
    {
        QFETCH(int, cause);
        QFETCH(bool, notice);
        StdoutCapture out;
        Bench bench;
        QVERIFY(bench.driver->connect(CTRL_A));
        // Cause 1 makes the controller close the link on receiving the request. The other causes
        // need a silent controller, so that the exchange is still waiting when the link goes.
        bench.a.add_fault(cause == 1 ? SimFault::close() : SimFault::silence());
        // Polled here while the other thread sets it, hence atomic. reply is a plain variable and
        // may be read only after the join.
        std::atomic<bool> done{false};
        // Starts with a value, so the later comparison with nullopt proves that the exchange
        // itself returned nothing.
        std::optional<QByteArray> reply = QByteArray("unset");
        std::thread exchange([&] {
            reply = bench.exchange(1, 60.0);
            done = true;
        });
        // The link may be cut only after the request is written; earlier, the exchange could fail
        // for want of a link and never be woken from a wait.
        QTRY_COMPARE(bench.radio.writes().size(), 1);
        if (cause == 0)
            bench.radio.lose_links();
        else if (cause == 2)
            bench.driver->disconnect();
        // Far sooner than the exchange's own time-out.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        exchange.join();
        QCOMPARE(reply, std::nullopt);
        QVERIFY(!bench.driver->is_connected());
        QCOMPARE(out.text().contains(QStringLiteral("BLE : connexion perdue\n")), notice);
        // The next connection works as before.
        bench.a.clear_faults();
        QVERIFY(bench.driver->connect(CTRL_A));
        QCOMPARE(bench.exchange(2), std::optional<QByteArray>(expected(bench.a, 2)));
    }

    void connect_failure_answers_false_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("fault");
        // Fault 0 injects nothing: the address alone makes the connection fail.
        QTest::newRow("unknown address") << "00:00:00:00:00:00" << 0;
        QTest::newRow("device refuses") << OTHER << 0;
        QTest::newRow("service missing") << CTRL_A << 1;
        QTest::newRow("subscription refused") << CTRL_A << 2;
        QTest::newRow("out of range, limit reached") << CTRL_A << 3;
    }
    void connect_failure_answers_false()
    {
        QFETCH(QString, address);
        QFETCH(int, fault);
        StdoutCapture out;
        Bench bench(500ms);
        bench.radio.set_missing_service(fault == 1);
        bench.radio.set_refuse_subscribe(fault == 2);
        // A delay of -1 leaves the attempt pending, so only the 500 ms limit can end it.
        bench.radio.set_connect_delay_ms(fault == 3 ? -1 : 0);
        QVERIFY(!bench.driver->connect(address));
        QVERIFY(!bench.driver->is_connected());
        QVERIFY(bench.driver->address().isEmpty());
        QTRY_COMPARE(bench.radio.link_count(), 0);
        QCOMPARE(bench.driver->send_and_recv(ble_request(1), 0.05), std::nullopt);
        QVERIFY(out.text().startsWith(QStringLiteral("Erreur connexion BLE : ")));
        // Exactly one line: the exchange attempted without a link adds no message of its own.
        QCOMPARE(out.text().count(QLatin1Char('\n')), 1);
    }

    // A connection that comes up after its caller gave up must not leave the link up.
    void late_connect_completion_stays_down_data()
    {
        QTest::addColumn<bool>("platform_completes_anyway");
        QTest::newRow("attempt cancelled on expiry") << false;
        QTest::newRow("platform completes it anyway") << true;
    }
    void late_connect_completion_stays_down()
    {
        QFETCH(bool, platform_completes_anyway);
        Bench bench(500ms);
        // The attempt would complete after 1000 ms, but connect gives up at the 500 ms limit.
        bench.radio.set_connect_delay_ms(1000);
        bench.radio.set_complete_after_drop(platform_completes_anyway);
        QVERIFY(!bench.driver->connect(CTRL_A));
        // Wait for the moment the peripheral would have come up.
        QTRY_COMPARE(bench.radio.dropped_attempts(), 1);
        // In the second row the link really does come up after connect has answered false, so the
        // next check also proves that the driver closes it again.
        QCOMPARE(bench.radio.connects_completed(), platform_completes_anyway ? 1 : 0);
        QTRY_COMPARE(bench.radio.link_count(), 0);
        QVERIFY(!bench.driver->is_connected());
        QCOMPARE(bench.driver->send_and_recv(ble_request(1), 0.05), std::nullopt);
        QVERIFY(bench.radio.writes().isEmpty());

        bench.radio.set_connect_delay_ms(0);
        bench.radio.set_complete_after_drop(false);
        QVERIFY(bench.driver->connect(CTRL_A));
        QCOMPARE(bench.radio.link_count(), 1);
        QCOMPARE(bench.exchange(2), std::optional<QByteArray>(expected(bench.a, 2)));
    }

    void shutdown_ends_loop_thread()
    {
        StdoutCapture out;
        auto bench = std::make_unique<Bench>();
        // A QPointer turns null when its object is deleted, so it can tell that the thread object
        // is gone without touching freed memory.
        QPointer<QThread> loop = bench->driver->loop_thread();
        QVERIFY(loop);
        QCOMPARE(loop->objectName(), QStringLiteral("BleDriverLoop"));
        QVERIFY(loop->isRunning());
        QVERIFY(bench->driver->connect(CTRL_A));

        bench->driver->shutdown();
        QVERIFY(loop.isNull());  // finished within the limit, then released
        QCOMPARE(bench->radio.link_count(), 0);
        QVERIFY(!bench->driver->is_connected());
        QCOMPARE(bench->driver->send_and_recv(ble_request(1), 0.05), std::nullopt);
        QVERIFY(!bench->driver->connect(CTRL_A));
        // After shutdown, scan reports by exception, while connect answers false and an exchange
        // returns nothing.
        QVERIFY_THROWS_EXCEPTION(BleError, bench->driver->scan());
        bench->driver->shutdown();  // harmless the second time
        QVERIFY(out.text().contains(QStringLiteral("Erreur connexion BLE : ")));

        // A new transport on the same radio works.
        bench->driver = std::make_unique<BleDriver>(1.2, bench->radio.factory());
        QVERIFY(bench->driver->connect(CTRL_A));
        QCOMPARE(bench->exchange(2), std::optional<QByteArray>(expected(bench->a, 2)));

        // Destroying a connected transport shuts it down too.
        loop = bench->driver->loop_thread();
        bench->driver.reset();
        QVERIFY(loop.isNull());
        // The radio outlives the driver here, so it can still be asked whether the link was
        // closed.
        QCOMPARE(bench->radio.link_count(), 0);
    }

    // No adapter here: the platform scan fails within the limit instead of hanging.
    void platform_scan_never_hangs()
    {
        // No radio factory is passed, so this driver uses the platform's Bluetooth. Either outcome
        // of the scan is accepted, a list or a BleError with a message, as long as the call
        // returns.
        BleDriver driver(1.2);
        try {
            const QList<BleScanRecord> found = driver.scan(QStringLiteral("ORVELA3-"), 1.0);
            qInfo("platform scan found %d controllers", int(found.size()));
        } catch (const BleError &e) {
            QVERIFY(!e.message().isEmpty());
            qInfo("platform scan failed as expected: %s", qPrintable(e.message()));
        }
        QVERIFY(!driver.connect(CTRL_A));
        QVERIFY(!driver.is_connected());
        QPointer<QThread> loop = driver.loop_thread();
        driver.shutdown();
        QVERIFY(loop.isNull());
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in a .cpp file, and
// it must come after that class.
ORVELA_TEST_MAIN_NO_WIDGETS(TestBleDriver)
#include "tst_ble_driver.moc"
