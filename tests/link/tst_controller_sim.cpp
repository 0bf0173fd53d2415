// The simulated controller on raw frames: its replies, its state, its faults,
// and its TCP front end.
#include "folder_test_main.h"
#include "sim_controller.h"
#include "sim_frame.h"
#include "sim_state.h"
#include "sim_tcp_server.h"

#include "link/app_configs.h"

#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <memory>

#include "sim_fault_metatype.h"
#include "hex_bytes.h"

namespace {

// Builds a client's frame: destination 42, source 255, a length byte that counts the whole frame,
// command, object, connector, payload and CRC. request(102, 13, 0) gives 2A FF 08 66 0D 00 3D E1.
// The int arguments are cut to one byte, so 256 would go out as 0.
QByteArray request(int cmd, int obj, int conn, const QByteArray &payload = {})
{
    return sim::build_frame(42, 255, quint8(cmd), quint8(obj), quint8(conn), payload);
}

// Payload words go low byte first: 215 becomes D7 00. A negative value is sent as its two's
// complement.
QByteArray le16(int v)
{
    QByteArray b;
    sim::put_le16(b, quint16(v));
    return b;
}

// Unlike payload words, the CRC travels high byte first. The length test comes first in the &&
// chain, so a short reply is turned down before its last two bytes are read.
bool crc_ok(const QByteArray &f)
{
    const qsizetype n = f.size();
    return n >= 8 && sim::crc16(f, n - 2) == quint16((sim::byte_at(f, n - 2) << 8) | sim::byte_at(f, n - 1));
}

// The reply's payload after checking its frame around it.
QByteArray payload_of(const std::optional<SimReply> &r, const QByteArray &req)
{
    // Silence gives an empty payload, and so does a reply whose frame is wrong. Callers therefore
    // compare a size or content, or use the emptiness itself as the sign of silence.
    if (!r)
        return {};
    const QByteArray &f = r->bytes;
    // A reply swaps the addresses of the request (to 255, from 42) and repeats its command, object
    // and connector in bytes 3 to 5. The size test stands first because the later ones index into
    // the header.
    if (f.size() < 8 || !crc_ok(f) || sim::byte_at(f, 0) != 255 || sim::byte_at(f, 1) != 42
        || sim::byte_at(f, 2) != f.size() || f.mid(3, 3) != req.mid(3, 3))
        return {};
    // Six header bytes and two CRC bytes surround the payload, so a 14-byte reply leaves 6.
    return f.mid(6, f.size() - 8);
}

// A fixed moment whose wire form is 0F 1E 09 AE 03 19: second, minute, hour, day with weekday,
// month, year. AE is day 14 plus weekday 5 shifted left by five bits.
QDateTime friday_14_march() { return QDateTime(QDate(2025, 3, 14), QTime(9, 30, 15), Qt::UTC); }

// Reads until `n` bytes came or the socket stays quiet for a second.
QByteArray read_bytes(QTcpSocket &s, qsizetype n)
{
    QByteArray got;
    // Bytes already buffered are tested before waiting, since waitForReadyRead answers only to new
    // data. The read is capped at what is still wanted, so bytes of a following reply stay in the
    // socket for the next call. A short result means the wait ran out or the link ended.
    while (got.size() < n && (s.bytesAvailable() > 0 || s.waitForReadyRead(1000)))
        got += s.read(n - got.size());
    return got;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Tests that need a controller build a fresh one, so parameters, faults and the
// log do not carry over between tests or rows.
class TestControllerSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crc_vectors();
    void frame_reader_cuts_stream();

    void example_frames_byte_for_byte();
    void silence_data();
    void silence();
    void reply_shapes_data();
    void reply_shapes();

    void initial_parameters_within_range();
    void parameters_store_factory_restart();
    void clock_write_then_read();
    void clock_write_invalid_is_silent();
    void room_unit_presses();
    void outputs_and_variables();
    void descriptions_round_trip();
    void flash_items();
    void timetable_status_data();
    void timetable_status();
    void timetable_erase();
    void calendar_create_replace_erase();
    void store_keeps_program_and_calendar();
    void events_all_new_clear();

    void faults_data();
    void faults();
    void fault_times_and_match();
    void stop_after_modes();
    void request_log();
    void request_log_keeps_the_latest();

    void tcp_serves_clients();
    void tcp_reply_split_and_pipelined();
    void tcp_close_fault_and_stop();
    void tcp_hold_until_released();
    void tcp_addresses();
    void tcp_connection_limit();
};

void TestControllerSim::crc_vectors()
{
    // The usual check string for CRC-16 with polynomial 0x1021 and start value 0xFFFF. The empty
    // input below returns that start value untouched, and the third vector is a date request
    // without its own CRC bytes.
    QCOMPARE(sim::crc16(QByteArray("123456789")), quint16(0x29B1));
    QCOMPARE(sim::crc16(QByteArray()), quint16(0xFFFF));
    QCOMPARE(sim::crc16(hex("2AFF08660D00")), quint16(0x3DE1));
}

void TestControllerSim::frame_reader_cuts_stream()
{
    sim::FrameReader r;
    const QByteArray a = request(102, 13, 0);
    const QByteArray b = request(103, 2, 1, le16(215));
    // frames go by their length byte, one after another, whatever their content
    QByteArray junk = a;
    // Byte 6 is the high CRC byte, so this frame has a bad CRC. The reader must still cut it out
    // whole, because checking the CRC is left to the controller.
    junk[6] = char(0x55);
    // The four bytes of b include its length byte, 10, so the reader knows that six are missing
    // and must hold the piece back until they come.
    r.append(junk + a + b.left(4));
    QCOMPARE(r.next(), std::optional<QByteArray>(junk));
    QCOMPARE(r.next(), std::optional<QByteArray>(a));
    QCOMPARE(r.next(), std::nullopt);
    r.append(b.mid(4));
    QCOMPARE(r.next(), std::optional<QByteArray>(b));
    QCOMPARE(r.pending(), 0);
    // a length byte below the shortest frame cannot start one: that byte goes
    r.append(hex("2AFF05"));
    // Length 5 is below the minimum of 8, so 2A is dropped. FF 05 remains, too short to hold a
    // length byte of its own, hence two bytes pending.
    QCOMPARE(r.next(), std::nullopt);
    QCOMPARE(r.pending(), 2);
}

void TestControllerSim::example_frames_byte_for_byte()
{
    SimController c;
    // The second argument stops the clock. With a running one, the seconds in the expected reply
    // could not be fixed.
    c.set_clock(friday_14_march(), false);
    const QByteArray date_req = hex("2AFF08660D003DE1");
    // Ties the request() helper to a frame written out by hand, so the tests that use the helper
    // rest on known bytes.
    QCOMPARE(request(102, 13, 0), date_req);
    const auto date = c.process(date_req);
    QVERIFY(date);
    QCOMPARE(date->bytes.toHex(' '), hex("FF2A0E660D000F1E09AE03195121").toHex(' '));
    // Without a fault the reply carries no delay, and -1 stands for no split.
    QCOMPARE(date->delay_ms, 0);
    QCOMPARE(date->split_at, -1);

    const QByteArray write_req = hex("2AFF0A670201D700D0B9");
    QCOMPARE(request(103, 2, 1, le16(215)), write_req);
    const auto ack = c.process(write_req);
    QVERIFY(ack);
    // A write is acknowledged by its echoed header alone: 8 bytes, no payload.
    QCOMPARE(ack->bytes.toHex(' '), hex("FF2A08670201F9CE").toHex(' '));
    QCOMPARE(c.parameter(1), std::optional<quint16>(215));
    QCOMPARE(c.flash_parameter(1), std::optional<quint16>(210));  // working memory only
}

void TestControllerSim::silence_data()
{
    QTest::addColumn<QByteArray>("frame");
    QByteArray bad_crc = request(102, 13, 0);
    // Flips the lowest bit of the last CRC byte, E1 to E0, the smallest damage the check must
    // notice.
    bad_crc[7] = char(sim::byte_at(bad_crc, 7) ^ 1);
    QByteArray swapped_crc = request(102, 13, 0);
    std::swap(swapped_crc[6], swapped_crc[7]);
    QByteArray long_len = request(102, 13, 0);
    // The length claims 9 bytes while the frame has 8. It is sealed again after the change, so
    // that the length is what makes it fail and not a stale CRC.
    long_len[2] = 9;
    sim::reseal(long_len);
    QTest::newRow("bad crc") << bad_crc;
    QTest::newRow("crc bytes swapped") << swapped_crc;
    QTest::newRow("dest 43") << sim::build_frame(43, 255, 102, 13, 0);
    QTest::newRow("src 254") << sim::build_frame(42, 254, 102, 13, 0);
    QTest::newRow("reply-shaped frame") << sim::build_frame(255, 42, 102, 13, 0);
    QTest::newRow("length byte wrong") << long_len;
    QTest::newRow("too short") << hex("2AFF0766");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("unknown command") << request(104, 13, 0);
    QTest::newRow("unknown object") << request(102, 99, 0);
    QTest::newRow("read with payload") << request(102, 13, 0, hex("00"));
    // Connector 8 has no parameter row. The other limits in this table sit just past a value that
    // reply_shapes_data shows answered: parameter group 12 against 13, variable group 5 against 6.
    QTest::newRow("parameter without row") << request(102, 2, 8);
    QTest::newRow("parameter write short") << request(103, 2, 1, hex("05"));
    QTest::newRow("group 13") << request(102, 5, 13);
    QTest::newRow("variable group 6") << request(102, 10, 6);
    QTest::newRow("flash unknown item") << request(102, 4, 1);
    QTest::newRow("date connector 1") << request(102, 13, 1);
    QTest::newRow("timetable slot 0") << request(102, 11, 0);
    QTest::newRow("no event pending") << request(102, 20, 0);
    // Calendar indexes start at 0 and the initial calendar holds three exceptions, so 2 is the
    // last one readable.
    QTest::newRow("calendar index past count") << request(102, 22, 3);
    // Eleven bytes stand in for the exception's body and the last word is the id to replace.
    // Nothing in the initial calendar has id 77.
    QTest::newRow("calendar replace unknown id") << request(101, 22, 1, QByteArray(11, '\1') + le16(77));
    QTest::newRow("reset target 3") << request(103, 23, 3);
    QTest::newRow("description connector 3") << request(102, 24, 3);
    // A description is 22 bytes long, so 21 are refused rather than padded.
    QTest::newRow("description write short") << request(103, 24, 1, QByteArray(21, 'a'));
}

void TestControllerSim::silence()
{
    QFETCH(QByteArray, frame);
    SimController c;
    QCOMPARE(c.process(frame).has_value(), false);
    // Unanswered frames, even empty or badly addressed ones, are still logged and counted. Tests
    // can thus tell a request that was ignored from one that did not arrive.
    QCOMPARE(c.request_count(), 1);
    QCOMPARE(c.requests().first().answered, false);
    // The short write in the table aims at parameter 1, which must keep its initial 210.
    QCOMPARE(c.parameter(1), std::optional<quint16>(210));
}

void TestControllerSim::reply_shapes_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("reply_len");
    // Expected lengths include the 8 bytes around the payload: 8 is a bare acknowledgement, 10
    // carries one word, 12 a 32-bit value and 28 a group of ten words.
    QTest::newRow("read parameter") << request(102, 2, 117) << 10;
    QTest::newRow("write parameter") << request(103, 2, 117, le16(5)) << 8;
    QTest::newRow("write peripheral DO") << request(103, 3, 2, le16(1)) << 8;
    QTest::newRow("write peripheral AO") << request(103, 3, 7, le16(5700)) << 8;
    QTest::newRow("write peripheral radio test") << request(103, 3, 24, le16(0x8000 | 37)) << 8;
    QTest::newRow("read peripheral") << request(102, 3, 4) << 10;
    QTest::newRow("read flash") << request(102, 4, 34) << 12;
    QTest::newRow("write flash") << request(103, 4, 33, hex("78563412")) << 8;
    QTest::newRow("read parameter group") << request(102, 5, 12) << 28;
    QTest::newRow("store") << request(103, 6, 0) << 8;
    QTest::newRow("factory restore") << request(103, 7, 0) << 8;
    QTest::newRow("room unit") << request(101, 8, 0, le16(0)) << 14;
    QTest::newRow("write variable") << request(103, 9, 40, le16(0)) << 8;
    QTest::newRow("read variable") << request(102, 9, 40) << 10;
    QTest::newRow("read variable group") << request(102, 10, 5) << 28;
    QTest::newRow("read date") << request(102, 13, 0) << 14;
    QTest::newRow("write date") << request(103, 13, 0, hex("0F1E09AE0319")) << 8;
    QTest::newRow("factory value") << request(102, 14, 1) << 12;
    QTest::newRow("authenticate") << request(103, 16, 1, QByteArray(24, 'x')) << 8;
    QTest::newRow("reset BLE") << request(103, 23, 2) << 8;
    QTest::newRow("read description") << request(102, 24, 2) << 30;
    QTest::newRow("write description") << request(103, 24, 1, QByteArray(22, 'd')) << 8;
    QTest::newRow("read timetable") << request(102, 11, 10) << 14;
    // A timetable write comes back with one status byte, hence 9. timetable_status goes through
    // the codes.
    QTest::newRow("write timetable") << request(101, 11, 5, hex("7F") + hex("00480100") + hex("01")) << 9;
    QTest::newRow("erase timetable") << request(103, 12, 0) << 8;
    QTest::newRow("events all") << request(101, 20, 1) << 10;
    QTest::newRow("events clear") << request(101, 20, 0) << 10;
    QTest::newRow("calendar count") << request(102, 21, 0) << 10;
    // 13 payload bytes: the 11-byte body of the exception and its id as a word.
    QTest::newRow("calendar read") << request(102, 22, 2) << 21;
    QTest::newRow("calendar create") << request(101, 22, 0, hex("00000103011a3b17010301b300")) << 10;
    QTest::newRow("calendar erase one") << request(103, 22, 0, le16(2)) << 8;
    QTest::newRow("calendar erase all") << request(103, 22, 1, le16(0)) << 8;
}

void TestControllerSim::reply_shapes()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, reply_len);
    SimController c;
    const auto r = c.process(frame);
    // QVERIFY leaves the function on failure, so the dereferences below are reached only with a
    // reply.
    QVERIFY(r);
    QCOMPARE(r->bytes.size(), reply_len);
    QCOMPARE(payload_of(r, frame).size(), reply_len - 8);  // ids, length, echoes, CRC
    QVERIFY(c.requests().first().answered);
}

void TestControllerSim::initial_parameters_within_range()
{
    SimController c;
    int rows = 0;
    // The table is the application's own parameter description. Checking the simulator against it
    // keeps the two from drifting apart.
    for (const ParamRow &row : param_config_table()) {
        ++rows;
        const auto raw = c.parameter(row.conn);
        QVERIFY2(raw, qPrintable(row.code));
        // Working memory, flash and factory values start out equal, which the store and restart
        // tests rely on.
        QCOMPARE(c.flash_parameter(row.conn), raw);
        QCOMPARE(c.factory_parameter(row.conn), raw);
        if (row.type == "map") {
            // A choice parameter has no range; its raw word must be one of the listed entries.
            const bool known = std::any_of(row.map.begin(), row.map.end(), [&](const ChoiceEntry &e) { return e.raw == *raw; });
            QVERIFY2(known, qPrintable(row.code));
        } else if (row.type == "raw") {
            // Words are signed except for these two parameters. Read as signed, a word above 32767
            // would turn negative and fall below its minimum.
            const int v = (row.code == "P117" || row.code == "P118") ? int(*raw) : int(qint16(*raw));
            // Limits are given in display units and scaled to raw ones: a limit of 3.0 at scale
            // 100 would become 300. Rounding keeps a product such as 299.9999 from being cut to
            // 299. Rows of this type must have both limits set.
            QVERIFY2(v >= std::lround(*row.min * row.scale) && v <= std::lround(*row.max * row.scale), qPrintable(row.code));
        }
    }
    // A fixed count also catches an empty table, for which the loop above would pass without
    // checking anything.
    QCOMPARE(rows, 85);
    QVERIFY(!c.has_parameter(8));
    // P103 is negative: its word goes out in two's complement
    QCOMPARE(c.parameter(103), std::optional<quint16>(quint16(-50)));
    // group 0 holds P01..P07 at positions 1..7
    const QByteArray g0 = request(102, 5, 0);
    const QByteArray p = payload_of(c.process(g0), g0);
    QCOMPARE(p.size(), 20);
    // The word for position k sits at byte 2k, so P01 is at byte 2 and P07 at byte 14. Positions
    // without a parameter, here 0 and 8, read as zero.
    QCOMPARE(sim::le16(p, 0), quint16(0));
    QCOMPARE(sim::le16(p, 2), quint16(210));
    QCOMPARE(sim::le16(p, 14), quint16(250));
    QCOMPARE(sim::le16(p, 16), quint16(0));
}

void TestControllerSim::parameters_store_factory_restart()
{
    SimController c;
    // Parameter 5 starts at 80. The write reaches working memory only, and flash follows with the
    // store command.
    QVERIFY(c.process(request(103, 2, 5, le16(95))));
    QCOMPARE(c.flash_parameter(5), std::optional<quint16>(80));
    QVERIFY(c.process(request(103, 6, 0)));
    QCOMPARE(c.flash_parameter(5), std::optional<quint16>(95));

    // A third value, 70, makes the restart visible: 95 can then only have come from flash, not
    // from working memory or the factory value.
    QVERIFY(c.process(request(103, 2, 5, le16(70))));
    QVERIFY(c.process(request(103, 23, 1)));  // restart comes back with flash
    QCOMPARE(c.parameter(5), std::optional<quint16>(95));
    QCOMPARE(c.restart_count(1), 1);

    QVERIFY(c.process(request(103, 7, 0)));  // factory values into working memory
    QCOMPARE(c.parameter(5), std::optional<quint16>(80));
    // Restoring factory values leaves flash alone, so without a store the next restart would bring
    // 95 back.
    QCOMPARE(c.flash_parameter(5), std::optional<quint16>(95));

    const QByteArray f = request(102, 14, 103);
    const QByteArray p = payload_of(c.process(f), f);
    QCOMPARE(p.size(), 4);
    // The 16-bit word is widened with zeros and not with its sign: -50 arrives as 0x0000FFCE.
    QCOMPARE(sim::le32(p, 0), quint32(quint16(-50)));
}

void TestControllerSim::clock_write_then_read()
{
    SimController c;
    // 31/12/2024 23:59:58 (Tuesday), weekday bits given wrong: the controller keeps its own
    QVERIFY(c.process(request(103, 13, 0, hex("3A3B171F0C18"))));
    const QDateTime t = c.clock();
    QCOMPARE(t.date(), QDate(2024, 12, 31));
    // At or after the written second, as the clock may have moved on since the write.
    QVERIFY(t.time() >= QTime(23, 59, 58));
    // Stopped at the same moment, so that the reply can be compared byte for byte.
    c.set_clock(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::UTC), false);
    const QByteArray rd = request(102, 13, 0);
    const QByteArray p = payload_of(c.process(rd), rd);
    QCOMPARE(p.toHex(' '), hex("3A3B17 5F 0C18").toHex(' '));  // day 31 | weekday 2 << 5
    // the running clock moves on by itself
    c.set_clock(QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0), Qt::UTC), true);
    // QTRY_VERIFY polls for some seconds, so the test needs no fixed sleep to see the clock move.
    QTRY_VERIFY(c.clock() > QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0), Qt::UTC));
}

void TestControllerSim::clock_write_invalid_is_silent()
{
    SimController c;
    c.set_clock(friday_14_march(), false);
    // Each field is within its own range here; only the combination of day and month does not
    // exist. The whole date must be checked, not just its bytes.
    QVERIFY(!c.process(request(103, 13, 0, hex("000000 1E 02 19"))));  // 30 February
    QVERIFY(!c.process(request(103, 13, 0, hex("3C0000 0E 03 19"))));  // second 60
    // The clock is stopped, so equality shows that no part of a refused write was taken over.
    QCOMPARE(c.clock(), friday_14_march());
}

void TestControllerSim::room_unit_presses()
{
    SimController c;  // P14 = 2: plus and minus move the offset, by P11 = 0.5 °C, within P10 = 3.0 °C
    // Sends one room unit request in which a set bit is a pressed button, and returns the 6-byte
    // reply. The word at byte 2 is the offset or setpoint, the byte at 4 the state flags.
    const auto press = [&c](int mask) {
        const QByteArray f = request(101, 8, 0, le16(mask));
        return payload_of(c.process(f), f);
    };
    QByteArray p = press(1 << 0);
    QCOMPARE(p.size(), 6);
    // The offset counts in hundredths of a degree: one plus press of 0.5 °C gives 50.
    QCOMPARE(qint16(sim::le16(p, 2)), qint16(50));
    // Ten minus presses from +50 would reach -450; the limit of 3.0 °C holds the offset at -300.
    for (int i = 0; i < 10; ++i)
        p = press(1 << 1);
    QCOMPARE(qint16(sim::le16(p, 2)), qint16(-300));
    QCOMPARE(c.variable(31), std::optional<quint16>(quint16(-300)));

    // initial: fan auto, medium, ventilation on, heating, occupied
    QCOMPARE(sim::byte_at(p, 4), quint8(0b0'0'1'10'0));
    p = press(1 << 2);  // presence toggles: bit 5 set means unoccupied
    QCOMPARE(sim::byte_at(p, 4) & 0x20, 0x20);
    p = press(1 << 6);  // high speed, manual
    // Speed 3 in bits 1 and 2 together with the manual bit gives 0b111.
    QCOMPARE(sim::byte_at(p, 4) & 0x07, 0b111);
    p = press(1 << 3);  // back to auto
    QCOMPARE(sim::byte_at(p, 4) & 0x01, 0);
    p = press(1 << 7);  // off
    // The mask covers the two speed bits and the ventilation bit, all of which go to zero when
    // switched off.
    QCOMPARE(sim::byte_at(p, 4) & 0x0E, 0);
    QCOMPARE(c.variable(50), std::optional<quint16>(0));

    // P14 = 4: the buttons move the setpoint itself
    QVERIFY(c.set_parameter(14, 4));
    p = press(1 << 0);
    // 21.00 °C plus one step of 0.50 °C, in hundredths.
    QCOMPARE(qint16(sim::le16(p, 2)), qint16(2150));
}

void TestControllerSim::outputs_and_variables()
{
    SimController c;
    // Variable 40 is 1 while the controller regulates. Forcing an output clears it, and the write
    // of 1 further down starts regulation again.
    QCOMPARE(c.variable(40), std::optional<quint16>(1));
    // DO2 sits at group 0 position 7; forcing it stops the regulation
    QVERIFY(c.process(request(103, 3, 2, le16(1))));
    QCOMPARE(c.variable_group(0)->at(7), quint16(1));
    QCOMPARE(c.variable(40), std::optional<quint16>(0));
    QVERIFY(c.process(request(103, 3, 9, le16(5700))));
    // An analogue output keeps its raw value, readable both as a peripheral and at its place in a
    // variable group.
    QCOMPARE(c.variable_group(1)->at(2), quint16(5700));
    QCOMPARE(c.peripheral(9), std::optional<quint16>(5700));
    QVERIFY(c.process(request(103, 9, 40, le16(1))));
    QCOMPARE(c.variable(40), std::optional<quint16>(1));
    // running time halves of group 4 follow the uptime
    const QByteArray g4 = request(102, 10, 4);
    const QByteArray p = payload_of(c.process(g4), g4);
    // Position 8 holds the low half and position 9 the high half. The high word is widened before
    // the shift, since it would otherwise be shifted as a signed int and could overflow.
    const quint32 up = sim::le16(p, 16) | (quint32(sim::le16(p, 18)) << 16);
    // The uptime starts at 3 days and 12345 seconds, 271545 in all, and grows, so only a lower
    // bound can be tested. The value exceeds 16 bits, so both halves take part.
    QVERIFY(up >= 3 * 86400 + 12345);
}

void TestControllerSim::descriptions_round_trip()
{
    SimController c;
    // Descriptions have a fixed 22 bytes: eight characters and fourteen zeros. The zeros are added
    // by count, as a plain string literal would end at the first one. They must come back too.
    QByteArray text = QByteArray("Bureau 2") + QByteArray(14, '\0');
    QVERIFY(c.process(request(103, 24, 1, text)));
    const QByteArray rd = request(102, 24, 1);
    QCOMPARE(payload_of(c.process(rd), rd), text);
    QCOMPARE(c.description(2).left(15), QByteArray("ORVELA3-BAC-101"));
}

void TestControllerSim::flash_items()
{
    SimController c;
    const QList<int> conns = {3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 33, 34, 36, 37};
    for (int conn : conns)
        QVERIFY2(c.flash_item(conn), qPrintable(QString::number(conn)));
    // The first octet is in the highest byte: C0, A8, 01, 2A read as 192, 168, 1, 42.
    QCOMPARE(*c.flash_item(13), quint32(0xC0A8012A));  // 192.168.1.42
    const quint32 date = *c.flash_item(34);
    // The date is packed into one value: year from bit 20, month in bits 16 to 19, day in bits 11
    // to 15. Here that is 15/03/25.
    QCOMPARE(date >> 20, quint32(25));
    QCOMPARE((date >> 16) & 15, quint32(3));
    QCOMPARE((date >> 11) & 31, quint32(15));
    QVERIFY(c.process(request(103, 4, 33, hex("78563412"))));
    // 32-bit values also go low byte first, so 78 56 34 12 is 0x12345678.
    QCOMPARE(c.flash_item(33), std::optional<quint32>(0x12345678));
}

void TestControllerSim::timetable_status_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("status");
    // initial program: 07:00, 09:00, 19:00, 22:00 in slots 1-4
    QTest::newRow("append later") << 5 << 0x1F << 23 * 3600 << 1 << 0;
    // Order is not strict: a slot may repeat the time of the one before it.
    QTest::newRow("append equal time") << 5 << 0x01 << 22 * 3600 << 1 << 0;
    // Status 1 stands for a break in the order, either a time out of sequence or a gap. 06:00 in
    // slot 5 would follow 22:00 in slot 4.
    QTest::newRow("append earlier") << 5 << 0x1F << 6 * 3600 << 1 << 1;
    // Slot 5 is still empty, so filling slot 6 would leave a hole in the program.
    QTest::newRow("gap") << 6 << 0x1F << 23 * 3600 << 1 << 1;
    QTest::newRow("replace in order") << 2 << 0x60 << 8 * 3600 << 2 << 0;
    // A replacement is held against its neighbours too: 20:00 in slot 2 would pass the 19:00 of
    // slot 3, while 08:00 in the row above fits between 07:00 and 19:00.
    QTest::newRow("replace past next") << 2 << 0x60 << 20 * 3600 << 2 << 1;
    QTest::newRow("slot 11") << 11 << 0x1F << 23 * 3600 << 1 << 2;
    // Times are seconds of the day, so 86399 is the last one allowed.
    QTest::newRow("time 86400") << 5 << 0x1F << 86400 << 1 << 3;
    QTest::newRow("no days") << 5 << 0 << 23 * 3600 << 1 << 4;
    // Days use bits 0 to 6. Bit 7 is no day, and an empty mask is refused with the same status.
    QTest::newRow("day bit 7") << 5 << 0x80 << 23 * 3600 << 1 << 4;
    QTest::newRow("mode 0") << 5 << 0x1F << 23 * 3600 << 0 << 5;
    // 255 is the mode an erased slot reads back with, so it cannot be written as a real one.
    QTest::newRow("mode 255") << 5 << 0x1F << 23 * 3600 << 255 << 5;
}

void TestControllerSim::timetable_status()
{
    QFETCH(int, slot);
    QFETCH(int, days);
    QFETCH(int, time);
    QFETCH(int, mode);
    QFETCH(int, status);
    SimController c;
    QByteArray pl;
    // Payload order is days, then the time as four bytes low byte first, then mode: 6 bytes.
    pl.append(char(days));
    sim::put_le32(pl, quint32(time));
    pl.append(char(mode));
    const QByteArray f = request(101, 11, slot, pl);
    // A refused timetable write is still answered, with its reason as the status. This differs
    // from most other bad requests, which meet silence.
    QCOMPARE(payload_of(c.process(f), f), QByteArray(1, char(status)));
    const auto table = c.timetable();
    if (status == 0) {
        // Slots count from 1 on the wire and from 0 in the table.
        QCOMPARE(int(table[size_t(slot - 1)].time), time);
        QCOMPARE(int(table[size_t(slot - 1)].mode), mode);
    } else if (slot <= 10) {
        // A refused write must leave the slot's time as it was. Slot 11 is kept out of this branch
        // because the table has no entry for it.
        QCOMPARE(table[size_t(slot - 1)].time, sim_timetable_default()[size_t(slot - 1)].time);
    }
}

void TestControllerSim::timetable_erase()
{
    SimController c;
    QVERIFY(c.process(request(103, 12, 0)));
    // Erased slots still answer a read: no days, and mode 255 as the mark of an empty slot.
    for (int s = 1; s <= 10; ++s) {
        const QByteArray f = request(102, 11, s);
        const QByteArray p = payload_of(c.process(f), f);
        QCOMPARE(p.size(), 6);
        QCOMPARE(sim::byte_at(p, 0), quint8(0));
        QCOMPARE(sim::byte_at(p, 5), quint8(255));
    }
    // erased: slot 1 takes any time again
    const QByteArray w = request(101, 11, 1, hex("1F") + hex("00000000") + hex("03"));
    QCOMPARE(payload_of(c.process(w), w), QByteArray(1, '\0'));
}

void TestControllerSim::calendar_create_replace_erase()
{
    SimController c;
    // Asks for the count with a request, as a client would, so the checks cover the reply and not
    // just the stored list.
    const auto count = [&c] {
        const QByteArray f = request(102, 21, 0);
        return sim::le16(payload_of(c.process(f), f), 0);
    };
    QCOMPARE(count(), quint16(3));
    // 24/12/26 (Thursday) to 26/12/26 23:59, comfort, yearly
    const QByteArray body = hex("0000") + QByteArray(1, char(24 | 4 << 5)) + hex("0C1A") + hex("3B17")
                            + QByteArray(1, char(26 | 6 << 5)) + hex("0C1A") + QByteArray(1, char(3 | 1 << 4));
    // Connector 0 creates and the trailing id is sent as 0; the controller picks the id and
    // returns it.
    const QByteArray create = request(101, 22, 0, body + le16(0));
    const quint16 id = sim::le16(payload_of(c.process(create), create), 0);
    QCOMPARE(id, quint16(4));
    QCOMPARE(count(), quint16(4));
    // A new exception goes to the end, so the fourth is at index 3 and reads back with id 4 filled
    // in.
    const QByteArray rd = request(102, 22, 3);
    QCOMPARE(payload_of(c.process(rd), rd), body + le16(4));

    // replace keeps the id and the place
    QByteArray body2 = body;
    // Byte 10 is the mode byte. Writing 2 also clears the yearly bit.
    body2[10] = char(2);
    const QByteArray replace = request(101, 22, 1, body2 + le16(2));
    QCOMPARE(sim::le16(payload_of(c.process(replace), replace), 0), quint16(2));
    QCOMPARE(c.calendar().at(1).mode, quint8(2));
    QCOMPARE(c.calendar().at(1).id, quint16(2));

    // With connector 0 the word names the id to erase, not an index. The exception with id 3 then
    // moves up to index 1. Connector 1 further down erases them all.
    QVERIFY(c.process(request(103, 22, 0, le16(2))));
    QCOMPARE(count(), quint16(3));
    QCOMPARE(c.calendar().at(1).id, quint16(3));
    QVERIFY(c.process(request(103, 22, 1, le16(0))));
    QCOMPARE(count(), quint16(0));
    // ids are never handed out twice
    const quint16 next = sim::le16(payload_of(c.process(create), create), 0);
    QCOMPARE(next, quint16(5));

    // at 50 exceptions a creation is not answered
    QList<SimCalendarException> full;
    // Filled directly rather than by 50 requests. The ids start at 100, and it is the number of
    // entries that stops the creation.
    for (int i = 0; i < SimController::CALENDAR_MAX; ++i) {
        SimCalendarException e;
        e.id = quint16(100 + i);
        full << e;
    }
    c.set_calendar(full);
    QVERIFY(!c.process(create));
}

void TestControllerSim::store_keeps_program_and_calendar()
{
    SimController c;
    // Makes sure that slot 1 is in use at the start; otherwise the check that flash survived the
    // erase would prove nothing.
    QVERIFY(c.timetable()[0].days != 0);
    QCOMPARE(c.flash_calendar().size(), c.calendar().size());
    QVERIFY(c.process(request(103, 12, 0)));           // timetable erased
    QVERIFY(c.process(request(103, 22, 1, le16(0))));  // calendar erased
    // working memory only, until a store
    QVERIFY(c.flash_timetable()[0].days != 0);
    QCOMPARE(c.flash_calendar().size(), 3);

    // 20 1C 00 00 is 0x1C20, or 7200 seconds. The single store below must carry both this slot and
    // the emptied calendar to flash.
    const QByteArray w = request(101, 11, 1, hex("1F") + hex("201C0000") + hex("02"));  // Mon-Fri 02:00 eco
    QCOMPARE(payload_of(c.process(w), w), QByteArray(1, '\0'));
    QVERIFY(c.process(request(103, 6, 0)));
    const auto flash = c.flash_timetable();
    QCOMPARE(flash[0].days, quint8(0x1F));
    QCOMPARE(flash[0].time, quint32(7200));
    QCOMPARE(flash[0].mode, quint8(2));
    for (size_t s = 1; s < flash.size(); ++s)
        QCOMPARE(flash[s].mode, quint8(255));
    QVERIFY(c.flash_calendar().isEmpty());
}

void TestControllerSim::events_all_new_clear()
{
    SimController c;  // four events, the last two not yet read
    // Connector 0 clears the events, 1 queues all of them for reading and 2 only the new ones. The
    // reply is the number queued.
    const auto command = [&c](int conn) {
        const QByteArray f = request(101, 20, conn);
        return sim::le16(payload_of(c.process(f), f), 0);
    };
    // Fetches the next queued event. When the queue has run out the controller is silent, which
    // shows as an empty payload.
    const auto next = [&c] {
        const QByteArray f = request(102, 20, 0);
        return payload_of(c.process(f), f);
    };
    QCOMPARE(command(2), quint16(2));
    QByteArray e = next();
    QCOMPARE(e.size(), 8);
    // The seventh byte holds the code in its low five bits and the type above them: 0x21 is 1 + 1
    // * 32.
    QCOMPARE(e.toHex(' '), hex("051E09 0E 0319 21 01").toHex(' '));  // 14/03/25 09:30:05, code 1 type 1, detail 1
    e = next();
    QCOMPARE(sim::byte_at(e, 6), quint8(12 | 3 << 5));
    QVERIFY(next().isEmpty());
    QCOMPARE(command(2), quint16(0));  // delivered events are no longer new

    c.add_event(SimEvent{1, 2, 3, 4, 5, 25, 11, 3, 0, true});
    // Events already delivered are counted again here: the four initial ones and the one just
    // added.
    QCOMPARE(command(1), quint16(5));
    QCOMPARE(sim::byte_at(next(), 6), quint8(8 | 2 << 5));  // oldest first
    QCOMPARE(command(0), quint16(0));
    // Clearing also drops the four events that were still queued from the command before.
    QVERIFY(next().isEmpty());
    QCOMPARE(command(1), quint16(0));
    QVERIFY(c.events().isEmpty());
}

void TestControllerSim::faults_data()
{
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("crc_valid");
    QTest::addColumn<bool>("echo_valid");
    QTest::addColumn<bool>("state_changed");
    // Silence and close drop the request before it is carried out. The other faults touch only the
    // reply, so the write has taken effect even where the client cannot trust the answer.
    QTest::newRow("silence") << SimFault::silence() << false << false << false << false;
    QTest::newRow("close") << SimFault::close() << false << false << false << false;
    QTest::newRow("bad crc") << SimFault::bad_crc() << true << false << true << true;
    QTest::newRow("wrong echo") << SimFault::wrong_echo() << true << true << false << true;
    // The connector is echoed as 5 although the request below names 1.
    QTest::newRow("wrong connector echo") << SimFault::wrong_echo({}, -1, 5) << true << true << false << true;
    QTest::newRow("delay") << SimFault::delay(300) << true << true << true << true;
    QTest::newRow("split") << SimFault::split(3, 40) << true << true << true << true;
    QTest::newRow("hold") << SimFault::hold() << true << true << true << true;
}

void TestControllerSim::faults()
{
    QFETCH(SimFault, fault);
    QFETCH(bool, answered);
    QFETCH(bool, crc_valid);
    QFETCH(bool, echo_valid);
    QFETCH(bool, state_changed);
    SimController c;
    c.add_fault(fault);
    const QByteArray f = request(103, 2, 1, le16(215));
    const auto r = c.process(f);
    // A close is no answer to the client, yet process() must still return something to tell the
    // front end to drop the link: an empty reply with close_after set.
    if (fault.kind == SimFaultKind::Close) {
        QVERIFY(r);
        QVERIFY(r->close_after);
        QVERIFY(r->bytes.isEmpty());
    } else {
        QCOMPARE(r.has_value(), answered);
    }
    if (answered) {
        QCOMPARE(r->bytes.size(), 8);
        QCOMPARE(crc_ok(r->bytes), crc_valid);
        QCOMPARE(r->bytes.mid(3, 3) == f.mid(3, 3), echo_valid);
        QCOMPARE(r->delay_ms, fault.kind == SimFaultKind::Delay ? 300 : 0);
        QCOMPARE(r->split_at, fault.kind == SimFaultKind::Split ? 3 : -1);
        QCOMPARE(r->split_gap_ms, fault.kind == SimFaultKind::Split ? 40 : 0);
        // Only a held reply carries a release flag. It starts false, and release_held() sets it
        // for whoever is waiting to send.
        QCOMPARE(r->release != nullptr, fault.kind == SimFaultKind::Hold);
        if (r->release) {
            QVERIFY(!r->release->load());
            c.release_held();
            QVERIFY(r->release->load());
        }
    }
    QCOMPARE(c.parameter(1) == std::optional<quint16>(215), state_changed);
    c.clear_faults();
    // With the faults cleared the same frame gets a good reply, so nothing of the fault stays
    // behind.
    QVERIFY(crc_ok(c.process(f)->bytes));
}

void TestControllerSim::fault_times_and_match()
{
    SimController c;
    // Fields left unset in a match fit any request; this one needs object 10 and connector 2
    // together.
    SimMatch groups;
    groups.object = 10;
    groups.connector = 2;
    c.add_fault(SimFault::silence(groups, 2));
    const QByteArray g2 = request(102, 10, 2), g3 = request(102, 10, 3);
    QVERIFY(!c.process(g2));
    // A request that does not match passes through and uses up none of the two silences.
    QVERIFY(c.process(g3));
    QVERIFY(!c.process(g2));
    QVERIFY(c.process(g2));  // used up
    SimMatch commands;
    commands.command = 101;
    // No count is given, so this fault stays on: both requests below get a bad CRC, while command
    // 102 is left alone.
    c.add_fault(SimFault::bad_crc(commands));
    QVERIFY(!crc_ok(c.process(request(101, 20, 1))->bytes));
    QVERIFY(!crc_ok(c.process(request(101, 20, 1))->bytes));
    QVERIFY(crc_ok(c.process(g2)->bytes));
}

void TestControllerSim::stop_after_modes()
{
    SimController c;
    const QByteArray f = request(102, 13, 0);
    QVERIFY(!c.process(request(102, 99, 0)));  // unanswered requests do not count
    // The count starts at this call and falls with answered requests only. The unknown object in
    // between gets silence anyway and uses up none of the two.
    c.stop_after(2);
    QVERIFY(c.process(f));
    QVERIFY(!c.process(request(102, 99, 0)));
    QVERIFY(c.process(f));
    QVERIFY(!c.process(f));
    QVERIFY(!c.process(f));
    // Zero stops at once, and in this mode each request is met by closing the link instead of by
    // silence.
    c.stop_after(0, SimStopMode::Close);
    const auto r = c.process(f);
    QVERIFY(r && r->close_after && r->bytes.isEmpty());
    // -1 lifts the stop, and normal replies return.
    c.stop_after(-1);
    QVERIFY(c.process(f) && !c.process(f)->close_after);
}

void TestControllerSim::request_log()
{
    SimController c;
    const QByteArray bad = sim::build_frame(43, 255, 102, 13, 0);
    c.process(request(103, 2, 1, le16(3)));
    c.process(bad);
    c.process(request(102, 13, 0));
    const QList<SimRequest> log = c.requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].payload, le16(3));
    QCOMPARE(log[0].object, 2);
    QVERIFY(log[0].valid && log[0].answered);
    QCOMPARE(log[1].bytes, bad);
    // A frame for another address is logged with its raw bytes but marked as not valid.
    QVERIFY(!log[1].valid);
    QVERIFY(log[0].at_ms <= log[2].at_ms && log[2].at_ms > 0);
    SimMatch date;
    date.object = 13;
    QCOMPARE(c.count_requests(date), 1);  // the foreign frame is not counted
    c.clear_requests();
    QCOMPARE(c.request_count(), 0);
}

void TestControllerSim::request_log_keeps_the_latest()
{
    SimController c;
    // 905 requests more than the log holds, so the oldest 905 must have been dropped.
    const int total = SimController::REQUEST_LOG_MAX + 905;
    for (int i = 0; i < total; ++i)
        c.process(request(102, 2, i % 200));
    // The counter covers everything received since the last clear, not just what the log still
    // keeps.
    QCOMPARE(c.request_count(), total);
    const QList<SimRequest> log = c.requests();
    QCOMPARE(log.size(), SimController::REQUEST_LOG_MAX);
    // The oldest entry kept is request 905, whose connector is 905 % 200 = 105.
    QCOMPARE(log.first().connector, 905 % 200);
    QCOMPARE(log.last().connector, (total - 1) % 200);
    SimMatch one;
    one.connector = 7;
    // Unlike request_count(), a matched count looks only at the entries still in the log.
    QCOMPARE(c.count_requests(one), int(std::count_if(log.cbegin(), log.cend(), [](const SimRequest &r) { return r.connector == 7; })));
    c.clear_requests();
    QCOMPARE(c.request_count(), 0);
    QVERIFY(c.requests().isEmpty());
    c.process(request(102, 13, 0));
    QCOMPARE(c.request_count(), 1);
}

void TestControllerSim::tcp_serves_clients()
{
    SimController c;
    c.set_clock(friday_14_march(), false);
    SimTcpServer server(c);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. port() tells which
    // one it was.
    QVERIFY(server.start("127.0.0.1", 0));
    QVERIFY(server.port() != 0);
    QVERIFY(!server.start("127.0.0.1", 0));  // already running

    QTcpSocket a, b;
    a.connectToHost("127.0.0.1", server.port());
    b.connectToHost("127.0.0.1", server.port());
    // These waits block the test's thread without an event loop. They can succeed because the
    // server does its work on a thread of its own.
    QVERIFY(a.waitForConnected(2000));
    QVERIFY(b.waitForConnected(2000));
    const QByteArray date = hex("2AFF08660D003DE1");
    a.write(date);
    b.write(request(103, 2, 1, le16(215)));
    QVERIFY(a.waitForBytesWritten(1000) && b.waitForBytesWritten(1000));
    QCOMPARE(read_bytes(a, 14), hex("FF2A0E660D000F1E09AE03195121"));
    QCOMPARE(read_bytes(b, 8), hex("FF2A08670201F9CE"));
    // The server counts connections on its own thread, so the test polls for the number.
    QTRY_COMPARE(server.connections_open(), 2);
    QCOMPARE(server.connections_accepted(), 2);

    // silence: nothing comes back, and the link stays up for the next request
    c.add_fault(SimFault::silence({}, 1));
    a.write(date);
    // 200 ms without data is taken as silence. The next request must then be answered on the same
    // socket.
    QVERIFY(!a.waitForReadyRead(200));
    a.write(date);
    QCOMPARE(read_bytes(a, 14).size(), 14);

    a.disconnectFromHost();
    QTRY_COMPARE(server.connections_open(), 1);
    server.stop();
    // The state is tested first because waitForDisconnected fails on a socket that is already
    // disconnected.
    QVERIFY(b.state() == QAbstractSocket::UnconnectedState || b.waitForDisconnected(2000));
}

void TestControllerSim::tcp_reply_split_and_pipelined()
{
    SimController c;
    SimTcpServer server(c);
    QVERIFY(server.start());
    QTcpSocket s;
    s.connectToHost("127.0.0.1", server.port());
    QVERIFY(s.waitForConnected(2000));

    // two requests in one write, one of them cut across two writes
    const QByteArray r1 = request(102, 2, 1), r2 = request(102, 2, 2);
    s.write(r1 + r2.left(3));
    QVERIFY(s.waitForBytesWritten(1000));
    // The first reply must not wait for the rest of the second request.
    QCOMPARE(read_bytes(s, 10).size(), 10);
    s.write(r2.mid(3));
    const QByteArray second = read_bytes(s, 10);
    // Parameter 2 is 240 and parameter 1 is 210, so this is the reply to the request that was cut
    // in two.
    QCOMPARE(sim::le16(second, 6), quint16(240));

    // a split reply arrives as two pieces
    c.add_fault(SimFault::split(4, 150, {}, 1));
    s.write(r1);
    QVERIFY(s.waitForReadyRead(2000));
    // Read at once, well within the 150 ms gap, so only the first four bytes can be there. The
    // other six of the 10-byte reply follow.
    QCOMPARE(s.readAll().size(), 4);
    QCOMPARE(read_bytes(s, 6).size(), 6);

    // a delayed reply comes late but whole
    c.add_fault(SimFault::delay(150, {}, 1));
    s.write(r1);
    // The delay is shorter than the one second that read_bytes allows for quiet.
    QCOMPARE(read_bytes(s, 10).size(), 10);
}

void TestControllerSim::tcp_close_fault_and_stop()
{
    SimController c;
    // Held by pointer so that the test can destroy the server while the client socket is still
    // open. The controller is declared first and so outlives it, which matters because the server
    // works on it by reference.
    auto server = std::make_unique<SimTcpServer>(c);
    QVERIFY(server->start("127.0.0.1", 0));
    QTcpSocket s;
    s.connectToHost("127.0.0.1", server->port());
    QVERIFY(s.waitForConnected(2000));
    c.add_fault(SimFault::close({}, 1));
    s.write(request(102, 13, 0));
    QVERIFY(s.waitForDisconnected(2000));
    QTRY_COMPARE(server->connections_open(), 0);

    // the server keeps listening; stop() ends a long delay at once
    QTcpSocket s2;
    s2.connectToHost("127.0.0.1", server->port());
    QVERIFY(s2.waitForConnected(2000));
    // longer than the test's own time-out: a stop that waited for it would fail the run
    c.add_fault(SimFault::delay(3600 * 1000));
    s2.write(request(102, 13, 0));
    QVERIFY(s2.waitForBytesWritten(1000));
    // Waits until the controller has taken the request, so that the stop falls into the delay and
    // not before it. The count is 2 because the request met by the close was logged too.
    QTRY_COMPARE(c.request_count(), 2);
    server.reset();  // destructor stops and joins
    // The delayed reply is dropped, not sent early.
    QCOMPARE(s2.bytesAvailable(), 0);
    QVERIFY(s2.state() == QAbstractSocket::UnconnectedState || s2.waitForDisconnected(2000));
}

// A held reply goes out when the test releases it, not before; a stop ends the hold.
void TestControllerSim::tcp_hold_until_released()
{
    SimController c;
    auto server = std::make_unique<SimTcpServer>(c);
    QVERIFY(server->start("127.0.0.1", 0));
    QTcpSocket s;
    s.connectToHost("127.0.0.1", server->port());
    QVERIFY(s.waitForConnected(2000));
    c.add_fault(SimFault::hold({}, 1));
    s.write(request(102, 21, 0));
    // Once the request is counted, the quiet that follows is due to the hold and not to a frame
    // still on its way.
    QTRY_COMPARE(c.request_count(), 1);
    QVERIFY(!s.waitForReadyRead(200));
    c.release_held();
    QCOMPARE(read_bytes(s, 10).size(), 10);
    s.write(request(102, 21, 0));  // the hold was used up
    QCOMPARE(read_bytes(s, 10).size(), 10);

    // a release lets go only what is held by then: a later hold waits again
    c.add_fault(SimFault::hold({}, 1));
    s.write(request(102, 21, 0));
    // The third request must have reached the controller before the server goes, so that the stop
    // really meets a held reply.
    QTRY_COMPARE(c.request_count(), 3);
    QVERIFY(!s.waitForReadyRead(200));
    server.reset();  // destructor stops and joins
    QCOMPARE(s.bytesAvailable(), 0);
}

void TestControllerSim::tcp_addresses()
{
    SimController c;
    SimTcpServer server(c);
    QVERIFY(!server.start("192.168.1.42", 0));
    QVERIFY(!server.start("0.0.0.0", 0));
    QVERIFY(!server.start("::1", 0));
    QVERIFY(!server.start("not an address", 0));
    QVERIFY(server.start("127.0.0.53", 0));  // a private loopback address
    QCOMPARE(server.host(), QString("127.0.0.53"));
    QTcpSocket s;
    s.connectToHost("127.0.0.53", server.port());
    QVERIFY(s.waitForConnected(2000));
    s.write(request(102, 21, 0));
    QCOMPARE(read_bytes(s, 10).size(), 10);
    server.stop();
    server.stop();                           // harmless twice
    QVERIFY(server.start("127.0.0.53", 0));  // and it starts again
}

// A controller serves only a few clients at once; one more is closed at once,
// and a freed place serves the next.
void TestControllerSim::tcp_connection_limit()
{
    SimController c;
    SimTcpServer server(c);
    // Set before the start, so that it holds from the first connection on.
    server.set_max_connections(2);
    QVERIFY(server.start("127.0.0.1", 0));
    std::vector<std::unique_ptr<QTcpSocket>> served;
    for (int i = 0; i < 2; ++i) {
        served.push_back(std::make_unique<QTcpSocket>());
        served.back()->connectToHost("127.0.0.1", server.port());
        QVERIFY(served.back()->waitForConnected(2000));
    }
    // Both places must be counted as taken before the extra client comes, or it might not be the
    // one refused.
    QTRY_COMPARE(server.connections_open(), 2);

    QTcpSocket extra;
    extra.connectToHost("127.0.0.1", server.port());
    QVERIFY(extra.waitForConnected(2000));  // the kernel completes the handshake first
    QVERIFY(extra.state() == QAbstractSocket::UnconnectedState || extra.waitForDisconnected(3000));
    QCOMPARE(server.connections_refused(), 1);
    QCOMPARE(server.connections_open(), 2);

    served[0]->write(request(102, 13, 0));
    QCOMPARE(read_bytes(*served[0], 14).size(), 14);  // the served ones go on
    served[0]->disconnectFromHost();
    // The place is free only once the server has noticed the disconnect. Connecting earlier could
    // get the next client refused.
    QTRY_COMPARE(server.connections_open(), 1);
    QTcpSocket next;
    next.connectToHost("127.0.0.1", server.port());
    QVERIFY(next.waitForConnected(2000));
    next.write(request(102, 13, 0));
    QCOMPARE(read_bytes(next, 14).size(), 14);
    // Still 1: the client that took the freed place was not counted as refused.
    QCOMPARE(server.connections_refused(), 1);
}

// The moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header.
ORVELA_TEST_MAIN_NO_WIDGETS(TestControllerSim)
#include "tst_controller_sim.moc"
