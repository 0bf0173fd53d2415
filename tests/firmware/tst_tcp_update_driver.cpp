// TcpUpdateDriver against the simulated controller's update side: the bytes of
// every request, what each command makes of silence and of odd replies, the
// chunk retries and the console lines.
#include "folder_test_main.h"
#include "sim_fwupdate.h"
#include "support_console_capture.h"

#include "firmware/crc32.h"
#include "firmware/tcp_update_driver.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "hex_bytes.h"

namespace {

// Tests of silence wait this time out in full, so it is kept short: five silent chunk tries cost
// about 1.25 s. It must still leave a loopback reply enough time, since some tests use it for
// calls that are answered.
constexpr double SILENT_S = 0.25;  // where no reply is expected

// A response frame as the controller builds it.
QByteArray response(quint8 code, quint8 type, const QByteArray &payload, quint8 ack)
{
    // Every frame opens with the same two magic bytes, followed by the code.
    QByteArray b = hex("b37e");
    b.append(char(code));
    // The length counts the whole frame: five bytes of magic, code and length, one of type, the
    // payload and one of acknowledgement. A payload of three bytes gives 10, sent low byte first
    // as 0a 00.
    const quint16 len = quint16(5 + 1 + payload.size() + 1);
    b.append(char(len & 0xFF));
    b.append(char(len >> 8));
    b.append(char(type));
    b.append(payload);
    b.append(char(ack));
    return b;
}

// A loopback peer that answers one state read with its reply in two pieces
// (the first five bytes, then the rest), each after its own pause: a slow
// controller trickling a frame out.
class TricklingPeer
{
public:
    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns; the kernel queues the connection until serve accepts it. If a step fails, the port
    // stays 0 and no thread exists, which the caller must check through port().
    TricklingPeer(int first_pause_ms, int second_pause_ms)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port asked for is 0 and the kernel picks a free one. getsockname then
        // tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // The pauses are captured by value because the constructor's arguments are gone by the
        // time the thread runs.
        m_thread.reset(QThread::create([this, first_pause_ms, second_pause_ms] { serve(first_pause_ms, second_pause_ms); }));
        m_thread->start();
    }
    // Waits for the thread before closing the listening socket, which serve may still be using.
    // The wait lasts until the client hangs up or a poll in serve times out, so a test should
    // disconnect its driver first.
    ~TricklingPeer()
    {
        if (m_thread)
            m_thread->wait();
        ::close(m_listen);
    }
    // The thread holds a pointer to this object, so the object can be neither copied nor moved.
    TricklingPeer(const TricklingPeer &) = delete;
    TricklingPeer &operator=(const TricklingPeer &) = delete;
    quint16 port() const { return m_port; }

private:
    // Waits up to five seconds, so that a client that never comes cannot hang the test run. A
    // time-out and an error both give false. A closed connection counts as readable, and the recv
    // that follows then returns 0.
    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 5000) > 0;
    }

    void serve(int first_pause_ms, int second_pause_ms)
    {
        if (!readable(m_listen))
            return;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        // A state read is six bytes long: magic, code, two bytes of length and the type. TCP may
        // deliver them in pieces, so the loop collects until all six are there.
        char request[6];
        int got = 0;
        while (got < 6 && readable(fd)) {
            const ssize_t n = ::recv(fd, request + got, size_t(6 - got), 0);
            // 0 means the client closed the connection, a negative value an error; either way no
            // reply is sent.
            if (n <= 0)
                break;
            got += int(n);
        }
        if (got == 6) {
            // Ten bytes in all, so the split falls in the middle: the first piece ends with the
            // length field. The payload starts with the controller state 2, which the test expects
            // to read back as STATE_BOOTLOADER.
            const QByteArray reply = response(0x81, 1, hex("020000"), 0);
            QThread::msleep(ulong(first_pause_ms));
            ::send(fd, reply.constData(), 5, MSG_NOSIGNAL);
            // The driver may give up and close during this pause. MSG_NOSIGNAL then turns the
            // second send into a plain error, where a SIGPIPE would end the whole test program.
            QThread::msleep(ulong(second_pause_ms));
            ::send(fd, reply.constData() + 5, size_t(reply.size() - 5), MSG_NOSIGNAL);
            // Keeps this end open, dropping whatever arrives, until the client hangs up or stays
            // quiet for five seconds. A close by the peer therefore cannot be what ends the
            // driver's connection.
            char sink[16];
            while (readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        }
        ::close(fd);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    // Stays null when the constructor could not listen, which is why the destructor tests it.
    std::unique_ptr<QThread> m_thread;
};

}  // namespace

using DriverCall = std::function<bool(TcpUpdateDriver &)>;  // true when the call gave something
// Lets a QtTest column hold a callable. Qt wants this declaration at global scope and before the
// type's first use in addColumn, so the alias stands outside the unnamed namespace.
Q_DECLARE_METATYPE(DriverCall)
using AckCall = std::function<std::optional<int>(TcpUpdateDriver &)>;  // the ACK code the call gave
Q_DECLARE_METATYPE(AckCall)
Q_DECLARE_METATYPE(SimFwFault)

class TestTcpUpdateDriver : public QObject
{
    Q_OBJECT

private:
    // The server works on a reference to the simulator and the driver talks to the server, so they
    // are created in this order and released in the reverse one.
    std::unique_ptr<SimFwController> sim;
    std::unique_ptr<SimFwServer> server;
    std::unique_ptr<TcpUpdateDriver> drv;

    bool connect_driver() { return drv->connect("127.0.0.1", server->port(), 2.0); }
    // With no request recorded it returns an empty array, so a comparison fails properly instead
    // of reading the last element of an empty list.
    QByteArray last_request() const { return sim->requests().isEmpty() ? QByteArray() : sim->requests().last().bytes; }

private Q_SLOTS:
    void init();
    void cleanup();

    void request_bytes_data();
    void request_bytes();
    void data_chunk_is_padded_and_carries_its_real_length();
    void end_check_compares_the_image_crc_data();
    void end_check_compares_the_image_crc();
    void replies_are_decoded();

    void failures_and_link_rules_data();
    void failures_and_link_rules();
    void state_reply_payload_length();
    void identification_needs_length_ten();
    void closed_driver_sends_and_prints_nothing();
    void connect_twice_starts_a_fresh_connection();
    void connect_failure_prints_the_reason();
    void reply_time_out_bounds_each_receive_data();
    void reply_time_out_bounds_each_receive();
    void each_exchange_waits_its_own_time_out();

    void chunk_retries_four_silent_tries_then_success();
    void chunk_retries_exhausted_close_the_link();
    void chunk_refusals_are_never_returned();
    void late_acknowledgement_does_not_shift_later_chunks();
    void late_reply_of_an_earlier_request_is_dropped_data();
    void late_reply_of_an_earlier_request_is_dropped();
};

// Runs before every test and every data row, so no fault, state or recorded request carries over
// from one to the next. The transition time of 0 spares the tests the wait for a simulated
// restart.
void TestTcpUpdateDriver::init()
{
    sim = std::make_unique<SimFwController>();
    sim->set_transition_ms(0);
    server = std::make_unique<SimFwServer>(*sim);
    // Port 0 lets the system choose a free port, which connect_driver then asks of the server.
    QVERIFY(server->start("127.0.0.1", 0));
    drv = std::make_unique<TcpUpdateDriver>();
}

// Also runs after a failed test. The driver goes first so that its connection is closed before the
// server, and the simulator goes last because the server refers to it.
void TestTcpUpdateDriver::cleanup()
{
    drv.reset();
    server.reset();
    sim.reset();
}

void TestTcpUpdateDriver::request_bytes_data()
{
    // Each row pairs a call with the complete frame it must send. The length field counts the
    // whole frame, low byte first: the state read has 06 00 for its six bytes.
    QTest::addColumn<DriverCall>("call");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("state read") << DriverCall([](TcpUpdateDriver &d) { return d.read_state(3).has_value(); })
                                << hex("b37e01060003");
    QTest::newRow("state write") << DriverCall([](TcpUpdateDriver &d) { return d.write_state(1, 1).has_value(); })
                                 << hex("b37e0207000101");
    // Fourteen bytes, hence 0e 00. The size 0x00012345 travels as 45 23 01 00 and the checksum
    // 0xCBF43926 as 26 39 f4 cb, both low byte first.
    QTest::newRow("update start")
        << DriverCall([](TcpUpdateDriver &d) { return d.update_start(3, 0x00012345, 0xCBF43926).has_value(); })
        << hex("b37e100e0003452301002639f4cb");
    QTest::newRow("update end") << DriverCall([](TcpUpdateDriver &d) { return d.update_end(1).has_value(); })
                                << hex("b37e12060001");
    QTest::newRow("update abort") << DriverCall([](TcpUpdateDriver &d) { return d.update_abort(3).has_value(); })
                                  << hex("b37e13060003");
    // The one request here without a type byte, so its length is 5.
    QTest::newRow("identification")
        << DriverCall([](TcpUpdateDriver &d) { return d.read_identification().has_value(); }) << hex("b37ea00500");
}

void TestTcpUpdateDriver::request_bytes()
{
    QFETCH(DriverCall, call);
    QFETCH(QByteArray, expected);
    QVERIFY(connect_driver());
    QVERIFY(call(*drv));
    // Exactly one request: a driver that sent something on connecting, or repeated the command,
    // would fail here even with the right bytes.
    QCOMPARE(sim->requests().size(), 1);
    QCOMPARE(last_request().toHex(), expected.toHex());
}

void TestTcpUpdateDriver::data_chunk_is_padded_and_carries_its_real_length()
{
    // The simulator accepts an upload only in this state; from the application state the start is
    // refused with ACK_ERR_STATE, as replies_are_decoded shows.
    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    // 1027 bytes make one full chunk and a second with only three real bytes. The checksum given
    // to the start can be 0, because this test never asks for the end check.
    const QByteArray image = QByteArray(1024, 'a') + QByteArray("xyz");
    QCOMPARE(drv->update_start(1, quint32(image.size()), 0), std::optional<int>(ACK_OK));
    QCOMPARE(drv->update_data(1, 0, 0, image.left(1024)), std::optional<int>(ACK_OK));
    QCOMPARE(drv->update_data(1, 1, 1024, image.mid(1024)), std::optional<int>(ACK_OK));

    const QList<SimFwRequest> reqs = sim->requests();
    QCOMPARE(reqs.size(), 3);
    const QByteArray last = reqs[2].bytes;
    // Every data frame has the same size, 14 bytes of header and 1024 of data, however few of them
    // are real.
    QCOMPARE(last.size(), 1038);
    // After the magic and code 11 come the length 0x040e (1038), type 1, sequence 1, offset 1024
    // and the real length 3, with each number low byte first.
    QCOMPARE(last.left(14).toHex(), hex("b37e110e0401010000040000"
                                        "0300")
                                        .toHex());
    QCOMPARE(last.mid(14, 3), QByteArray("xyz"));
    // The other 1021 bytes, 1024 less 3, are filled with 0xFF.
    QCOMPARE(last.mid(17), QByteArray(1021, char(0xFF)));
    QCOMPARE(reqs[1].bytes.size(), 1038);
    // The real length sits at offset 12 of the frame, right before the data; for a full chunk it
    // is 1024.
    QCOMPARE(qFromLittleEndian<quint16>(reqs[1].bytes.constData() + 12), quint16(1024));
}

void TestTcpUpdateDriver::end_check_compares_the_image_crc_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<int>("ack");

    // 0xCBF43926 is the standard CRC-32 check value of these nine digits, so the row does not
    // depend on the tool's own crc32.
    QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926) << ACK_OK;
    QTest::newRow("one bit off") << QByteArray("123456789") << quint32(0xCBF43927) << ACK_ERR_FLASH;
    // The expected checksum covers the 1027 real bytes only. If the padding of the second chunk
    // entered the controller's sum, this row would fail.
    QTest::newRow("two chunks") << (QByteArray(1024, 'a') + "xyz") << crc32(QByteArray(1024, 'a') + "xyz") << ACK_OK;
    QTest::newRow("two chunks, a byte changed")
        << (QByteArray(1024, 'a') + "xyz") << crc32(QByteArray(1024, 'a') + "xyy") << ACK_ERR_FLASH;
}

void TestTcpUpdateDriver::end_check_compares_the_image_crc()
{
    QFETCH(QByteArray, image);
    QFETCH(quint32, crc);
    QFETCH(int, ack);

    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    // The start is accepted whatever checksum it carries; a wrong one shows only in the answer to
    // update_end.
    QCOMPARE(drv->update_start(1, quint32(image.size()), crc), std::optional<int>(ACK_OK));
    // mid returns fewer bytes at the end of the image, so 1027 bytes go out as 1024 and then 3,
    // with sequence numbers 0 and 1.
    for (qsizetype offset = 0, i = 0; offset < image.size(); offset += 1024, ++i)
        QCOMPARE(drv->update_data(1, quint16(i), quint32(offset), image.mid(offset, 1024)), std::optional<int>(ACK_OK));
    QCOMPARE(drv->update_end(1), std::optional<int>(ack));
}

void TestTcpUpdateDriver::replies_are_decoded()
{
    // A serial with its top bit set shows that all four bytes are read as one unsigned number.
    sim->set_serial(0xDEADBEEF);
    QVERIFY(connect_driver());
    const auto ident = drv->read_identification();
    QVERIFY(ident);
    QCOMPARE(ident->serial, 0xDEADBEEFu);
    QCOMPARE(ident->ack, ACK_OK);

    const auto st = drv->read_state(1);
    QVERIFY(st);
    QCOMPARE(st->regul_state, STATE_APP);
    QCOMPARE(st->ble_state, BLE_UPD_IDLE);
    QCOMPARE(st->fw_type, 1);

    // A refusal comes back as its code: judging it is the caller's task.
    QCOMPARE(drv->update_start(1, 10, 0), std::optional<int>(ACK_ERR_STATE));
    QCOMPARE(drv->write_state(1, STATE_GOING_BOOT), std::optional<int>(ACK_OK));
    // The acknowledgement may arrive before the simulator has changed state, so the check is
    // repeated for a while instead of being made once.
    QTRY_COMPARE(sim->state(), int(simfw::BOOTLOADER));
}

void TestTcpUpdateDriver::failures_and_link_rules_data()
{
    QTest::addColumn<DriverCall>("call");
    QTest::addColumn<SimFwFault>("fault");
    QTest::addColumn<bool>("stays_open");
    QTest::addColumn<QString>("line");

    // Every call waits only SILENT_S, since most of these rows run into the time-out. update_data
    // is absent because it retries, which has its own tests below.
    const DriverCall rs = [](TcpUpdateDriver &d) { return d.read_state(1, SILENT_S).has_value(); };
    const DriverCall ws = [](TcpUpdateDriver &d) { return d.write_state(1, 1, SILENT_S).has_value(); };
    const DriverCall st = [](TcpUpdateDriver &d) { return d.update_start(1, 1, 0, SILENT_S).has_value(); };
    const DriverCall en = [](TcpUpdateDriver &d) { return d.update_end(1, SILENT_S).has_value(); };
    const DriverCall ab = [](TcpUpdateDriver &d) { return d.update_abort(1, SILENT_S).has_value(); };
    const DriverCall id = [](TcpUpdateDriver &d) { return d.read_identification(SILENT_S).has_value(); };

    // After silence the state read, state write, start and end commands print a line and close the
    // link. An abort prints its line but leaves the link open, and an identification does neither.
    QTest::newRow("state read silent") << rs << SimFwFault::silence(0x01) << false
                                       << "[TcpUpdate] read_state: pas de réponse → fermeture\n";
    QTest::newRow("state write silent") << ws << SimFwFault::silence(0x02) << false
                                        << "[TcpUpdate] write_state: pas de réponse → fermeture\n";
    QTest::newRow("start silent") << st << SimFwFault::silence(0x10) << false
                                  << "[TcpUpdate] update_start: pas de réponse → fermeture\n";
    QTest::newRow("end silent") << en << SimFwFault::silence(0x12) << false
                                << "[TcpUpdate] update_end: pas de réponse → fermeture\n";
    QTest::newRow("abort silent") << ab << SimFwFault::silence(0x13) << true << "[TcpUpdate] update_abort: pas de réponse\n";
    QTest::newRow("identification silent") << id << SimFwFault::silence(0xA0) << true << "";

    // A well-formed reply with the wrong code also makes the call fail, but it neither closes the
    // link nor prints anything.
    QTest::newRow("state read wrong code") << rs << SimFwFault::wrong_code(0x01) << true << "";
    QTest::newRow("start wrong code") << st << SimFwFault::wrong_code(0x10) << true << "";
    QTest::newRow("end wrong code") << en << SimFwFault::wrong_code(0x12) << true << "";
    QTest::newRow("abort wrong code") << ab << SimFwFault::wrong_code(0x13) << true << "";

    // A length below 7 is rejected by the exchange: the same as silence.
    QTest::newRow("state write short length") << ws << SimFwFault::short_frame(0x02) << false
                                              << "[TcpUpdate] write_state: pas de réponse → fermeture\n";
    QTest::newRow("abort short length") << ab << SimFwFault::short_frame(0x13) << true
                                        << "[TcpUpdate] update_abort: pas de réponse\n";
    // The second magic byte is 7f instead of 7e. The exchange rejects the frame, and the command
    // treats that just like silence, closing the link.
    QTest::newRow("bad magic") << rs << SimFwFault::raw(0x01, hex("b37f8109000100000000")) << false
                               << "[TcpUpdate] read_state: pas de réponse → fermeture\n";
}

void TestTcpUpdateDriver::failures_and_link_rules()
{
    QFETCH(DriverCall, call);
    QFETCH(SimFwFault, fault);
    QFETCH(bool, stays_open);
    QFETCH(QString, line);

    QVERIFY(connect_driver());
    sim->add_fault(fault);
    // Capturing starts after the connection is made, so the text compared below comes from the
    // call alone. An empty expected line therefore demands that nothing was printed.
    ConsoleCapture console;
    QVERIFY(!call(*drv));
    QCOMPARE(drv->is_connected(), stays_open);
    QCOMPARE(console.text(), line);
}

void TestTcpUpdateDriver::state_reply_payload_length()
{
    QVERIFY(connect_driver());
    // The payload has two bytes where a state reply needs three. The call gives nothing, yet the
    // link stays open. The last argument limits the fault to one request, so the next one can have
    // its own.
    sim->add_fault(SimFwFault::raw(0x01, response(0x81, 1, hex("0204"), 0), 1));
    QVERIFY(!drv->read_state(1, SILENT_S));
    QVERIFY(drv->is_connected());

    // A fourth payload byte, 99, is tolerated and ignored. The acknowledgement is taken from the
    // end of the frame, so it is 5 here and not the byte that follows the progress.
    sim->add_fault(SimFwFault::raw(0x01, response(0x81, 3, hex("00043299"), 5), 1));
    const auto st = drv->read_state(1, SILENT_S);
    QVERIFY(st);
    QCOMPARE(st->fw_type, 3);
    QCOMPARE(st->ble_state, BLE_UPD_DATA);
    QCOMPARE(st->progress, 0x32);
    QCOMPARE(st->ack, ACK_ERR_STATE);
}

void TestTcpUpdateDriver::identification_needs_length_ten()
{
    QVERIFY(connect_driver());
    // A well-formed frame of 11 bytes, one more than the header, four bytes of serial and the
    // acknowledgement add up to. Unlike a state reply, an identification with an extra byte is
    // refused.
    sim->add_fault(SimFwFault::raw(0xA0, hex("b37ea10b0001020304ff00"), 1));
    QVERIFY(!drv->read_identification(SILENT_S));
    QVERIFY(drv->is_connected());
}

void TestTcpUpdateDriver::closed_driver_sends_and_prints_nothing()
{
    QVERIFY(connect_driver());
    // One unanswered state read is used to close the link, as the rules above have it. The console
    // is captured only afterwards, so the closing line itself is not counted.
    sim->add_fault(SimFwFault::silence(0x01, 1));
    QVERIFY(!drv->read_state(1, SILENT_S));
    QVERIFY(!drv->is_connected());

    ConsoleCapture console;
    QVERIFY(!drv->read_state(1));
    QVERIFY(!drv->write_state(1, 1));
    QVERIFY(!drv->update_start(1, 1, 1));
    QVERIFY(!drv->update_data(1, 0, 0, "x"));
    QVERIFY(!drv->update_end(1));
    QVERIFY(!drv->update_abort(1));
    QVERIFY(!drv->read_identification());
    QCOMPARE(console.text(), QString());
    // The one request is the silent read from the start: the simulator records a request even when
    // it does not answer it, and none of the seven calls above added another.
    QCOMPARE(sim->requests().size(), 1);

    // Only connect opens the link again.
    QVERIFY(connect_driver());
    QVERIFY(drv->read_state(1));
}

void TestTcpUpdateDriver::connect_twice_starts_a_fresh_connection()
{
    QVERIFY(connect_driver());
    QVERIFY(drv->read_state(1));
    QVERIFY(connect_driver());
    QVERIFY(drv->read_state(1));
    // The second connect, made without a disconnect in between, must open a new connection and not
    // keep using the first.
    QCOMPARE(server->connections_accepted(), 2);
}

void TestTcpUpdateDriver::connect_failure_prints_the_reason()
{
    // The port is noted before the server goes away. Nothing listens there afterwards, so the
    // connection attempt fails.
    const quint16 port = server->port();
    server.reset();
    ConsoleCapture console;
    QVERIFY(!drv->connect("127.0.0.1", port, 1.0));
    QVERIFY(!drv->is_connected());
    // Only the start of the line is compared, because the reason after it depends on the system.
    QVERIFY2(console.text().startsWith("[TcpUpdate] Connect error: "), qPrintable(console.text()));
}

void TestTcpUpdateDriver::reply_time_out_bounds_each_receive_data()
{
    QTest::addColumn<double>("timeout");
    QTest::addColumn<int>("first_pause_ms");
    QTest::addColumn<int>("second_pause_ms");
    QTest::addColumn<bool>("answered");
    // Two pauses of 450 ms each stay below the limit of 0.8 s, but together they take 0.9 s. The
    // reply is accepted only if the limit applies to each receive and not to the whole frame.
    QTest::newRow("each piece in time, the whole frame beyond it") << 0.8 << 450 << 450 << true;
    // The first five bytes arrive at once and the rest after 0.9 s, three times the limit. Half a
    // frame counts as no reply, so the link is closed.
    QTest::newRow("the second piece too late") << 0.3 << 0 << 900 << false;
}

void TestTcpUpdateDriver::reply_time_out_bounds_each_receive()
{
    QFETCH(double, timeout);
    QFETCH(int, first_pause_ms);
    QFETCH(int, second_pause_ms);
    QFETCH(bool, answered);
    TricklingPeer peer(first_pause_ms, second_pause_ms);
    // Port 0 means the peer could not start listening, and a failure further down would then say
    // nothing about the driver.
    QVERIFY(peer.port() != 0);
    QVERIFY(drv->connect("127.0.0.1", peer.port(), 2.0));
    ConsoleCapture console;
    const auto st = drv->read_state(1, timeout);
    QCOMPARE(bool(st), answered);
    if (st)
        QCOMPARE(st->regul_state, STATE_BOOTLOADER);
    QCOMPARE(drv->is_connected(), answered);
    // Hangs up before the peer is destroyed at the end of this function. Its destructor waits for
    // the serving thread, which would otherwise sit out its five-second poll.
    drv->disconnect();
}

void TestTcpUpdateDriver::each_exchange_waits_its_own_time_out()
{
    QVERIFY(connect_driver());
    // A longer wait after a shorter one: the reply 0.5 s late is still taken.
    constexpr double LONGER_S = 20.0;
    // Puts the short limit in use first. If it stuck to the socket, the next read, answered only
    // after 0.5 s, would give up at 0.25 s.
    QVERIFY(drv->read_state(1, SILENT_S));
    sim->add_fault(SimFwFault::delay(0x01, 500, 1));
    QVERIFY(drv->read_state(1, LONGER_S));
    // A shorter wait after a longer one: silence gives up after it, far
    // before the longer would have ended.
    sim->add_fault(SimFwFault::silence(0x01, 1));
    ConsoleCapture console;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!drv->read_state(1, SILENT_S));
    // The bound of 10 s lies far from both limits, 0.25 s and 20 s, so a slow machine does not
    // fail the test while a leftover long limit still does.
    QVERIFY2(clock.elapsed() < LONGER_S * 1000 / 2, qPrintable(QString::number(clock.elapsed())));
}

void TestTcpUpdateDriver::chunk_retries_four_silent_tries_then_success()
{
    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    QCOMPARE(drv->update_start(1, 5, 0), std::optional<int>(ACK_OK));
    // Four tries go unanswered and the fifth gets its reply, the last chance within the default of
    // five tries.
    sim->add_fault(SimFwFault::silence(0x11, 4));
    ConsoleCapture console;
    QCOMPARE(drv->update_data(1, 0, 0, "hello", SILENT_S), std::optional<int>(ACK_OK));
    QCOMPARE(sim->count(0x11), 5);
    QString expected;
    // Only failed tries are announced, so the lines stop at 4/5 and the successful fifth try
    // prints nothing.
    for (int k = 1; k <= 4; ++k)
        expected += QStringLiteral("[TcpUpdate] Chunk 0: pas de réponse, retry %1/5\n").arg(k);
    QCOMPARE(console.text(), expected);
    QVERIFY(drv->is_connected());
}

void TestTcpUpdateDriver::chunk_retries_exhausted_close_the_link()
{
    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    QCOMPARE(drv->update_start(1, 5, 0), std::optional<int>(ACK_OK));
    // Without a count the silence lasts for all the tries.
    sim->add_fault(SimFwFault::silence(0x11));
    ConsoleCapture console;
    // The sequence number 7 is there to show in the printed lines that they name the chunk
    // actually sent.
    QVERIFY(!drv->update_data(1, 7, 0, "hello", SILENT_S));
    QCOMPARE(sim->count(0x11), 5);
    QVERIFY(!drv->is_connected());
    // Only the last two lines are compared; the previous test already covers the wording of the
    // earlier ones.
    QVERIFY(console.text().endsWith("[TcpUpdate] Chunk 7: pas de réponse, retry 5/5\n"
                                    "[TcpUpdate] Chunk 7: 5 retries épuisés → fermeture\n"));
}

void TestTcpUpdateDriver::chunk_refusals_are_never_returned()
{
    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    QCOMPARE(drv->update_start(1, 5, 0), std::optional<int>(ACK_OK));
    // The faults are used up in the order they were added: two refusals with a code the tool has a
    // text for, then three with 7, which it prints as a bare number.
    sim->add_fault(SimFwFault::refuse(0x11, ACK_ERR_FLASH, 2));
    sim->add_fault(SimFwFault::refuse(0x11, 7, 3));
    ConsoleCapture console;
    // The last argument is the number of tries, matching the five refusals. The call returns
    // nothing, unlike update_start, which hands a refusal code to its caller.
    QVERIFY(!drv->update_data(1, 0, 0, "hello", SILENT_S, 5));
    QVERIFY(!drv->is_connected());
    QCOMPARE(console.text(), QString("[TcpUpdate] Chunk 0: Erreur flash, retry 1/5\n"
                                     "[TcpUpdate] Chunk 0: Erreur flash, retry 2/5\n"
                                     "[TcpUpdate] Chunk 0: 7, retry 3/5\n"
                                     "[TcpUpdate] Chunk 0: 7, retry 4/5\n"
                                     "[TcpUpdate] Chunk 0: 7, retry 5/5\n"
                                     "[TcpUpdate] Chunk 0: 5 retries épuisés → fermeture\n"));
}

void TestTcpUpdateDriver::late_acknowledgement_does_not_shift_later_chunks()
{
    sim->set_state(simfw::BOOTLOADER);
    QByteArray image;
    // The pattern repeats every 256 bytes, so the three chunks hold the same data and differ only
    // in sequence number and offset.
    for (int i = 0; i < 3 * 1024; ++i)
        image.append(char(i * 7));
    QVERIFY(connect_driver());
    QCOMPARE(drv->update_start(1, quint32(image.size()), 0), std::optional<int>(ACK_OK));
    // The first acknowledgement arrives after the first try has given up.
    sim->add_fault(SimFwFault::delay(0x11, 600, 1));
    ConsoleCapture console;
    // Chunk 0 gives up after 0.4 s and is sent again, and the first try's reply comes at 0.6 s.
    // One request then has two replies, and the surplus one must not be taken as the answer to
    // chunk 1.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(drv->update_data(1, quint16(i), quint32(i * 1024), image.mid(i * 1024, 1024), 0.4),
                 std::optional<int>(ACK_OK));
    // The late reply and the retry's reply were both taken for chunk 0 only:
    // every later chunk was answered by its own acknowledgement.
    const QList<SimFwRequest> reqs = sim->requests();
    // Three chunks and one retry. Had a surplus reply shifted the others, the calls might still
    // have returned ACK_OK, so the console text is compared too.
    QCOMPARE(sim->count(0x11), 4);
    QCOMPARE(reqs.last().seq, 2);
    QCOMPARE(console.text(), QString("[TcpUpdate] Chunk 0: pas de réponse, retry 1/5\n"));
    // Nothing of chunk 2's answer is left behind for a later command.
    QCOMPARE(drv->update_abort(1), std::optional<int>(ACK_OK));
}

void TestTcpUpdateDriver::late_reply_of_an_earlier_request_is_dropped_data()
{
    QTest::addColumn<bool>("stale_abort");  // else a retried chunk's second acknowledgement
    QTest::addColumn<AckCall>("call");
    QTest::addColumn<int>("ack");

    // Reduces the state to its acknowledgement code, so that all five commands fit the same column
    // type.
    const AckCall rs = [](TcpUpdateDriver &d) {
        const auto st = d.read_state(1);
        return st ? std::optional<int>(st->ack) : std::nullopt;
    };
    const AckCall ws = [](TcpUpdateDriver &d) { return d.write_state(1, STATE_GOING_BOOT); };
    const AckCall st = [](TcpUpdateDriver &d) { return d.update_start(1, 2048, 0); };
    const AckCall en = [](TcpUpdateDriver &d) { return d.update_end(1); };
    const AckCall ab = [](TcpUpdateDriver &d) { return d.update_abort(1); };

    // The upload is open with one chunk of two: the end check's own answer is a size error.
    QTest::newRow("chunk ack, state read") << false << rs << ACK_OK;
    QTest::newRow("chunk ack, state write") << false << ws << ACK_OK;
    QTest::newRow("chunk ack, start") << false << st << ACK_OK;
    // The start announced 2048 bytes and only 1024 arrived. The answer differs from the stale
    // ACK_OK, so this row shows directly which of the two replies was read.
    QTest::newRow("chunk ack, end") << false << en << ACK_ERR_SIZE;
    QTest::newRow("chunk ack, abort") << false << ab << ACK_OK;
    // The abort closed the upload: the end check's own answer is a state error.
    QTest::newRow("abort ack, state read") << true << rs << ACK_OK;
    QTest::newRow("abort ack, state write") << true << ws << ACK_OK;
    QTest::newRow("abort ack, start") << true << st << ACK_OK;
    QTest::newRow("abort ack, end") << true << en << ACK_ERR_STATE;
}

void TestTcpUpdateDriver::late_reply_of_an_earlier_request_is_dropped()
{
    QFETCH(bool, stale_abort);
    QFETCH(AckCall, call);
    QFETCH(int, ack);

    sim->set_state(simfw::BOOTLOADER);
    QVERIFY(connect_driver());
    QCOMPARE(drv->update_start(1, 2048, 0), std::optional<int>(ACK_OK));
    // One reply comes after its request gave up and stays in the socket.
    ConsoleCapture console;
    QString printed;
    if (stale_abort) {
        // An abort leaves the link open when it times out, so its reply, 0.2 s after the call gave
        // up, can still reach the same connection.
        sim->add_fault(SimFwFault::delay(0x13, 600, 1));
        QVERIFY(!drv->update_abort(1, 0.4));
        printed = "[TcpUpdate] update_abort: pas de réponse\n";
    } else {
        sim->add_fault(SimFwFault::delay(0x11, 600, 1));
        // The first try times out and the second is acknowledged. The chunk was sent twice, so one
        // of its two acknowledgements is left for the next command to meet.
        QCOMPARE(drv->update_data(1, 0, 0, QByteArray(1024, 'x'), 0.4), std::optional<int>(ACK_OK));
        printed = "[TcpUpdate] Chunk 0: pas de réponse, retry 1/5\n";
    }
    // Checked here and again at the end, which shows that dropping the stale reply prints nothing.
    QCOMPARE(console.text(), printed);
    // Where the expected code is ACK_OK, the same as the stale one, this line alone could not tell
    // the two replies apart; the state read at the end would then meet the answer left over.
    QCOMPARE(call(*drv), std::optional<int>(ack));
    QVERIFY(drv->is_connected());
    // Nothing is left behind: the next command reads its own answer.
    QVERIFY(drv->read_state(1, SILENT_S));
    QCOMPARE(console.text(), printed);
}

ORVELA_TEST_MAIN_NO_WIDGETS(TestTcpUpdateDriver)
#include "tst_tcp_update_driver.moc"
