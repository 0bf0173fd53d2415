/*
 * Checks the driver's frames byte by byte, with a fake transport that records the requests and
 * hands out replies queued beforehand. A test queues a reply, makes the call, then compares the
 * recorded request or the decoded result. Expected requests are written out as hexadecimal, while
 * most replies are built with the frame code the driver library provides. The tables hold the
 * calls themselves as functions that say whether a result came back, so operations with different
 * result types share one test body. The event text tables are checked directly, without a
 * transport.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/dvk_driver.h"
#include "link/dvk_frame.h"
#include "link/event_tables.h"
#include "support_fake_transport.h"

#include <functional>
#include <stdexcept>
#include "hex_bytes.h"

using Call = std::function<bool(const DvkDriver &)>;
// Test data travels through QVariant, so the function type has to be known to Qt's type system
// before it can be a table column. The macro must stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Call)

namespace {

// The operations test compares this with the time-out the transport was given, so a driver that
// put in a default of its own would be noticed.
constexpr double TIMEOUT = 0.37;

// Builds a reply, which has the two addresses the other way round from a request: FF 2A instead of
// 2A FF. Six bytes of head and two of CRC make 8 bytes without a payload; each payload byte adds
// one.
QByteArray dvk_reply(quint8 cmd, quint8 obj, quint8 conn, const QByteArray &payload = {})
{
    return dvk::build_frame(dvk::ID_BENCHKIT, dvk::ID_ORVELA3, cmd, obj, conn, payload);
}

// A request without its CRC.
QByteArray head(const QByteArray &frame) { return frame.left(frame.size() - 2); }

}  // namespace

// Fixture in which a test function or data row starts with an empty transport. The request counts
// checked by the tests rely on this, as they include everything sent since init().
class TestDvkDriver : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeTransport> t;
    // Built on the transport in t, which the test keeps a handle to for queueing replies and
    // looking at requests.
    std::unique_ptr<DvkDriver> d;

    // The single request sent since init(), without CRC, after checking its CRC.
    QByteArray only_request()
    {
        const auto reqs = t->requests();
        // Problems come back as text instead of failing here. The caller's QCOMPARE then prints,
        // for example, "requests: 0" beside the bytes it expected.
        if (reqs.size() != 1)
            return QByteArray("requests: ") + QByteArray::number(reqs.size());
        const QByteArray &r = reqs.first();
        // The CRC covers everything before it and is sent high byte first, unlike the payload
        // numbers, which go low byte first.
        const quint16 crc = dvk::_compute_crc(head(r));
        if (quint8(r[r.size() - 2]) != (crc >> 8) || quint8(r[r.size() - 1]) != (crc & 0xFF))
            return "bad crc";
        return head(r).toHex(' ');
    }

private Q_SLOTS:
    void init()
    {
        t = std::make_shared<FakeTransport>();
        d = std::make_unique<DvkDriver>(t);
    }

    void keeps_its_transport()
    {
        QCOMPARE(d->tcp.get(), t.get());
        // These two are the address bytes in the frames below: 255 is FF and 42 is 2A.
        QCOMPARE(DvkDriver::ID_BENCHKIT, 255);
        QCOMPARE(DvkDriver::ID_ORVELA3, 42);
        QCOMPARE(DvkDriver::DEVICE_DESC_LEN_MAX, 22);
        // The minimum is a constant for callers; writing does not enforce it, as
        // description_write() sends a text of two characters and an empty one.
        QCOMPARE(DvkDriver::DEVICE_DESC_LEN_MIN, 5);
    }

    // Every operation: its request bytes, its exact reply length, one exchange
    // per call with the caller's time-out, and nothing on any bad reply.
    void operations_data()
    {
        // A request reads as destination, source, total length, command, object, connector,
        // payload. For the first row the length 08 counts the six bytes of head and the two of
        // CRC, although the CRC is left out of the column.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("request");  // without CRC
        QTest::addColumn<int>("reply_len");
        const double T = TIMEOUT;
        // clang-format off
        QTest::newRow("read_parameter") << Call([T](const DvkDriver &c) { return c.read_parameter(7, T).has_value(); })
            << hex("2AFF0866 0207") << 10;
        // 0x1234 goes out low byte first as 34 12. The two payload bytes raise the length to 0A,
        // and the 8-byte reply is a bare acknowledgement.
        QTest::newRow("write_parameter") << Call([T](const DvkDriver &c) { return c.write_parameter(7, 0x1234, T).has_value(); })
            << hex("2AFF0A67 0207 3412") << 8;
        QTest::newRow("write_peripheral") << Call([T](const DvkDriver &c) { return c.write_peripheral(24, 0x0102, T).has_value(); })
            << hex("2AFF0A67 0318 0201") << 8;
        QTest::newRow("read_peripheral") << Call([T](const DvkDriver &c) { return c.read_peripheral(24, T).has_value(); })
            << hex("2AFF0866 0318") << 10;
        QTest::newRow("read_flash_parameter") << Call([T](const DvkDriver &c) { return c.read_flash_parameter(34, T).has_value(); })
            << hex("2AFF0866 0422") << 12;
        QTest::newRow("write_flash_parameter") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(34, 0x12345678, T).has_value(); })
            << hex("2AFF0C67 0422 78563412") << 8;
        // A group reply carries ten 16-bit values: 8 + 10 * 2 = 28 bytes.
        QTest::newRow("read_group_parameter") << Call([T](const DvkDriver &c) { return c.read_group_parameter(12, T).has_value(); })
            << hex("2AFF0866 050C") << 28;
        QTest::newRow("store_parameters") << Call([T](const DvkDriver &c) { return c.store_parameters(T).has_value(); })
            << hex("2AFF0867 0600") << 8;
        QTest::newRow("restore_parameters_factory_value") << Call([T](const DvkDriver &c) { return c.restore_parameters_factory_value(T).has_value(); })
            << hex("2AFF0867 0700") << 8;
        // Command 65 both writes and returns data, so the reply is longer than an acknowledgement:
        // 8 + 6 = 14 bytes. The button mask takes the first of two payload bytes and the second is
        // 00.
        QTest::newRow("write_main_parameters") << Call([T](const DvkDriver &c) { return c.write_main_parameters(0x80, T).has_value(); })
            << hex("2AFF0A65 0800 8000") << 14;
        QTest::newRow("write_variable") << Call([T](const DvkDriver &c) { return c.write_variable(40, 1, T).has_value(); })
            << hex("2AFF0A67 0928 0100") << 8;
        QTest::newRow("read_group_variable") << Call([T](const DvkDriver &c) { return c.read_group_variable(5, T).has_value(); })
            << hex("2AFF0866 0A05") << 28;
        QTest::newRow("read_date_time") << Call([T](const DvkDriver &c) { return c.read_date_time(T).has_value(); })
            << hex("2AFF0866 0D00") << 14;
        // Day and weekday share one byte, with the weekday in the top three bits: 5 * 32 + 14 =
        // 174 = AE. The year is sent as its distance from 2000, so 2025 becomes 19, which is 25.
        QTest::newRow("write_date_time") << Call([T](const DvkDriver &c) { return c.write_date_time(15, 30, 9, 14, 5, 3, 2025, T).has_value(); })
            << hex("2AFF0E67 0D00 0F1E09AE0319") << 8;
        QTest::newRow("read_parameter_factory_value") << Call([T](const DvkDriver &c) { return c.read_parameter_factory_value(120, T).has_value(); })
            << hex("2AFF0866 0E78") << 12;
        QTest::newRow("reset_controller") << Call([T](const DvkDriver &c) { return c.reset_controller(2, T).has_value(); })
            << hex("2AFF0867 1702") << 8;
        QTest::newRow("read_device_description") << Call([T](const DvkDriver &c) { return c.read_device_description(2, T).has_value(); })
            << hex("2AFF0866 1802") << 30;
        // The text field has a fixed width, so the 8 characters are followed by 14 NULs and the
        // frame is 1E = 30 bytes long whatever the text.
        QTest::newRow("write_device_description") << Call([T](const DvkDriver &c) { return c.write_device_description("Salle 12", 1, T).has_value(); })
            << hex("2AFF1E67 1801 53616C6C65203132 0000000000000000000000000000") << 8;
        QTest::newRow("read_timetable") << Call([T](const DvkDriver &c) { return c.read_timetable(10, T).has_value(); })
            << hex("2AFF0866 0B0A") << 14;
        // 27000 seconds is 0x6978 and goes out as 78 69 00 00, between the day mask and the mode.
        // The 9-byte reply has a single status byte as its payload.
        QTest::newRow("write_timetable") << Call([T](const DvkDriver &c) { return c.write_timetable(3, 0x1F, 27000, 3, T).has_value(); })
            << hex("2AFF0E65 0B03 1F7869000003") << 9;
        QTest::newRow("erase_timetable") << Call([T](const DvkDriver &c) { return c.erase_timetable(T).has_value(); })
            << hex("2AFF0867 0C00") << 8;
        // The command number travels in the connector byte, so the request has no payload. The
        // reply adds a 16-bit count.
        QTest::newRow("write_events_command") << Call([T](const DvkDriver &c) { return c.write_events_command(1, T).has_value(); })
            << hex("2AFF0865 1401") << 10;
        QTest::newRow("read_events_data") << Call([T](const DvkDriver &c) { return c.read_events_data(T).has_value(); })
            << hex("2AFF0866 1400") << 16;
        QTest::newRow("read_calendar_exception_number") << Call([T](const DvkDriver &c) { return c.read_calendar_exception_number(T).has_value(); })
            << hex("2AFF0866 1500") << 10;
        QTest::newRow("read_calendar_exception") << Call([T](const DvkDriver &c) { return c.read_calendar_exception(4, T).has_value(); })
            << hex("2AFF0866 1604") << 21;
        // Start and end take five bytes each, with day and weekday packed as in the clock: 3 * 32
        // + 24 = 120 = 78. In byte 12 the high digit is the repetition 1 and the low digit the
        // mode 2. The id 0x0107 ends the payload as 07 01.
        QTest::newRow("write_calendar_exception") << Call([T](const DvkDriver &c) {
                return c.write_calendar_exception(1, 0, 8, 24, 3, 12, 25, 30, 18, 26, 5, 12, 25, 2, 1, 0x0107, T).has_value(); })
            << hex("2AFF1565 1601 0008780C19 1E12BA0C19 12 0701") << 10;
        QTest::newRow("erase_calendar_exception") << Call([T](const DvkDriver &c) { return c.erase_calendar_exception(0, 0x0107, T).has_value(); })
            << hex("2AFF0A67 1600 0701") << 8;
        // clang-format on
    }
    // Runs one operation against a good reply and then against a series of bad ones. The good
    // reply has an all-zero payload, which shows that acceptance depends on the frame and not on
    // the values in it.
    void operations()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, request);
        QFETCH(int, reply_len);
        // Taking the echo bytes from the expected request keeps the table free of a separate
        // column for them.
        const quint8 cmd = quint8(request[3]), obj = quint8(request[4]), conn = quint8(request[5]);
        const QByteArray good = dvk_reply(cmd, obj, conn, QByteArray(reply_len - 8, '\0'));

        t->queue_reply(good);
        QVERIFY(call(*d));
        QCOMPARE(only_request(), request.toHex(' '));
        QCOMPARE(t->timeouts(), QList<double>{TIMEOUT});

        // The first three are a silence and two damaged frames. The last two have a correct CRC,
        // so the driver can refuse them only by comparing the length and the echoed object with
        // what this operation expects.
        const std::optional<QByteArray> bad[] = {
            std::nullopt,                                                            // silence
            good.left(good.size() - 1),                                              // cut short
            good + '\0',                                                             // trailing byte
            dvk_reply(cmd, obj, conn, QByteArray(reply_len - 7, '\0')),              // well-formed, one byte longer
            dvk_reply(cmd, quint8(obj + 1), conn, QByteArray(reply_len - 8, '\0')),  // another object's reply
        };
        for (const auto &b : bad) {
            t->queue_reply(b);
            QVERIFY(!call(*d));
        }
        // A payload one byte short exists only for replies that have a payload. For an 8-byte
        // acknowledgement the size would be -1, and the result would be the good reply again.
        if (reply_len > 8) {
            t->queue_reply(dvk_reply(cmd, obj, conn, QByteArray(reply_len - 9, '\0')));
            QVERIFY(!call(*d));
        }
        // One exchange per call: no retry after a bad reply.
        QCOMPARE(t->requests().size(), 1 + qsizetype(std::size(bad)) + (reply_len > 8 ? 1 : 0));
        // Together with the request count this shows that each call took exactly one reply, so
        // none was left over to answer the following call.
        QCOMPARE(t->pending_replies(), 0);
    }

    // Byte fields that cannot be framed: nothing is sent, std::invalid_argument.
    void refuses_unframable_arguments_data()
    {
        QTest::addColumn<Call>("call");
        const double T = TIMEOUT;
        // clang-format off
        QTest::newRow("connector 256") << Call([T](const DvkDriver &c) { return c.read_parameter(256, T).has_value(); });
        // The driver's arguments are int, so a negative number can reach it. Cut to a byte, -1
        // would address connector 255.
        QTest::newRow("connector -1") << Call([T](const DvkDriver &c) { return c.write_parameter(-1, 0, T).has_value(); });
        QTest::newRow("flash connector 300") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(300, 0, T).has_value(); });
        QTest::newRow("group connector 256") << Call([T](const DvkDriver &c) { return c.read_group_variable(256, T).has_value(); });
        QTest::newRow("description connector 256") << Call([T](const DvkDriver &c) { return c.write_device_description("abcde", 256, T).has_value(); });
        QTest::newRow("timetable slot 256") << Call([T](const DvkDriver &c) { return c.write_timetable(256, 1, 0, 1, T).has_value(); });
        QTest::newRow("events command -1") << Call([T](const DvkDriver &c) { return c.write_events_command(-1, T).has_value(); });
        // The mask is limited to one byte although two bytes are reserved for it in the request.
        QTest::newRow("button mask 256") << Call([T](const DvkDriver &c) { return c.write_main_parameters(256, T).has_value(); });
        QTest::newRow("button mask -1") << Call([T](const DvkDriver &c) { return c.write_main_parameters(-1, T).has_value(); });
        QTest::newRow("clock seconds 256") << Call([T](const DvkDriver &c) { return c.write_date_time(256, 0, 0, 1, 1, 1, 2025, T).has_value(); });
        QTest::newRow("clock minutes -1") << Call([T](const DvkDriver &c) { return c.write_date_time(0, -1, 0, 1, 1, 1, 2025, T).has_value(); });
        // The day has five bits of the shared byte, so 31 is the largest that fits. The weekday in
        // the next row has three bits, which makes 7 its limit.
        QTest::newRow("clock day 32") << Call([T](const DvkDriver &c) { return c.write_date_time(0, 0, 0, 32, 1, 1, 2025, T).has_value(); });
        QTest::newRow("clock weekday 8") << Call([T](const DvkDriver &c) { return c.write_date_time(0, 0, 0, 1, 8, 1, 2025, T).has_value(); });
        QTest::newRow("clock month 256") << Call([T](const DvkDriver &c) { return c.write_date_time(0, 0, 0, 1, 1, 256, 2025, T).has_value(); });
        // The year byte holds 0 to 255 counted from 2000, so 1999 would be -1 and 2256 would be
        // 256. Both neighbours just outside the range are tried.
        QTest::newRow("clock year 1999") << Call([T](const DvkDriver &c) { return c.write_date_time(0, 0, 0, 1, 1, 1, 1999, T).has_value(); });
        QTest::newRow("clock year 2256") << Call([T](const DvkDriver &c) { return c.write_date_time(0, 0, 0, 1, 1, 1, 2256, T).has_value(); });
        QTest::newRow("calendar start minute 256") << Call([T](const DvkDriver &c) {
            return c.write_calendar_exception(0, 256, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, 0, 0, T).has_value(); });
        QTest::newRow("calendar end year -1") << Call([T](const DvkDriver &c) {
            return c.write_calendar_exception(0, 0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, -1, 1, 0, 0, T).has_value(); });
        QTest::newRow("calendar start month 256") << Call([T](const DvkDriver &c) {
            return c.write_calendar_exception(0, 0, 0, 1, 1, 256, 25, 0, 0, 1, 1, 1, 25, 1, 0, 0, T).has_value(); });
        QTest::newRow("calendar end hour 300") << Call([T](const DvkDriver &c) {
            return c.write_calendar_exception(0, 0, 0, 1, 1, 1, 25, 0, 300, 1, 1, 1, 25, 1, 0, 0, T).has_value(); });
        // The kind of deletion is sent as the connector byte and has the same limit as a connector
        // number.
        QTest::newRow("erase kind 256") << Call([T](const DvkDriver &c) {
            return c.erase_calendar_exception(256, 0, T).has_value(); });
        // clang-format on
    }
    // The exception must come before anything is sent, so the transport has to show no request at
    // all. No reply is queued, since the call should never get as far as waiting for one.
    void refuses_unframable_arguments()
    {
        QFETCH(Call, call);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, call(*d));
        QCOMPARE(t->requests().size(), 0);
    }

    // A field is never cut down to fit: a value it cannot carry raises and sends nothing.
    void refuses_out_of_range_fields_data()
    {
        QTest::addColumn<Call>("call");
        const double T = TIMEOUT;
        using Fields = QList<int>;  // calendar: start 6, end 6, mode, repetition, id
        // Turns 15 numbers into a creation call, so that a row shows only the field that is out of
        // range. The list is captured by value because the call runs long after this function has
        // returned.
        const auto calendar = [T](Fields f) {
            return Call([T, f](const DvkDriver &c) {
                return c.write_calendar_exception(0, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                                                  f[11], f[12], f[13], f[14], T)
                    .has_value();
            });
        };
        // clang-format off
        QTest::newRow("parameter 70000") << Call([T](const DvkDriver &c) { return c.write_parameter(1, 70000, T).has_value(); });
        // The first value above the range. The driver accepts -32768 to 65535, so the same 16 bits
        // may be given as a signed or an unsigned number; the next row is the first value below.
        QTest::newRow("parameter 65536") << Call([T](const DvkDriver &c) { return c.write_parameter(1, 65536, T).has_value(); });
        QTest::newRow("parameter -32769") << Call([T](const DvkDriver &c) { return c.write_parameter(1, -32769, T).has_value(); });
        QTest::newRow("peripheral 65536") << Call([T](const DvkDriver &c) { return c.write_peripheral(7, 65536, T).has_value(); });
        QTest::newRow("variable -40000") << Call([T](const DvkDriver &c) { return c.write_variable(40, -40000, T).has_value(); });
        // Cut to 32 bits this would be sent as 1, a plausible value that nobody asked for. The LL
        // suffix keeps the literal whole on its way to the driver.
        QTest::newRow("flash 2^32+1") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, 0x100000001LL, T).has_value(); });
        QTest::newRow("flash -2^31-1") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, -0x80000001LL, T).has_value(); });
        // Only the low byte fits, and 0x17F would quietly become 0x7F, all seven days.
        QTest::newRow("timetable days 0x17F") << Call([T](const DvkDriver &c) { return c.write_timetable(3, 0x17F, 0, 1, T).has_value(); });
        QTest::newRow("timetable days -1") << Call([T](const DvkDriver &c) { return c.write_timetable(3, -1, 0, 1, T).has_value(); });
        QTest::newRow("timetable mode 0x102") << Call([T](const DvkDriver &c) { return c.write_timetable(3, 1, 0, 0x102, T).has_value(); });
        QTest::newRow("timetable time 2^32+5") << Call([T](const DvkDriver &c) { return c.write_timetable(3, 1, 0x100000005LL, 1, T).has_value(); });
        // 33 needs a sixth bit, which belongs to the weekday. Packed without a check, day 33 with
        // weekday 1 would give the byte 21 and be read as day 1.
        QTest::newRow("calendar start day 33") << calendar({0, 0, 33, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, 0, 0});
        QTest::newRow("calendar start day -1") << calendar({0, 0, -1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, 0, 0});
        // 9 shifted by five bits is 288, more than a byte. Its low eight bits are 32, which would
        // stand for weekday 1.
        QTest::newRow("calendar start weekday 9") << calendar({0, 0, 1, 9, 1, 25, 0, 0, 2, 2, 1, 25, 1, 0, 0});
        QTest::newRow("calendar end day 32") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 32, 1, 1, 25, 1, 0, 0});
        QTest::newRow("calendar end weekday 8") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 8, 1, 25, 1, 0, 0});
        QTest::newRow("calendar mode 6") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 6, 0, 0});
        // The largest mode used in a valid write is 3; this is the first value above it.
        QTest::newRow("calendar mode 4") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 4, 0, 0});
        QTest::newRow("calendar repetition 3") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, 3, 0});
        QTest::newRow("calendar repetition -1") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, -1, 0});
        // Without the check, the low 16 bits 0xFFFE would be sent and another entry might be
        // changed.
        QTest::newRow("calendar id 0x1FFFE") << calendar({0, 0, 1, 1, 1, 25, 0, 0, 1, 1, 1, 25, 1, 0, 0x1FFFE});
        QTest::newRow("erase id 70000") << Call([T](const DvkDriver &c) { return c.erase_calendar_exception(0, 70000, T).has_value(); });
        // clang-format on
    }
    void refuses_out_of_range_fields()
    {
        QFETCH(Call, call);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, call(*d));
        QCOMPARE(t->requests().size(), 0);
    }

    // Counterpart of the refusals above: the largest values that fit must pass. Day 31 and weekday
    // 7 fill their shared byte, 7 * 32 + 31 = 255, and 2255 gives the year byte 255. The driver
    // checks what a field can carry, not whether the time exists, so hour 255 is sent.
    void limits_of_clock_fields_are_accepted()
    {
        t->queue_reply(dvk_reply(103, 13, 0));
        QVERIFY(d->write_date_time(255, 255, 255, 31, 7, 255, 2255, TIMEOUT));
        QCOMPARE(only_request(), hex("2AFF0E670D00 FFFFFF FF FF FF").toHex(' '));
    }

    // The payload column is what lies between the connector and the CRC. The rows cover both ends
    // of the accepted ranges and show that signed and unsigned input meet in the same bytes.
    void values_out_in_twos_complement_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("payload");
        const double T = TIMEOUT;
        // clang-format off
        QTest::newRow("parameter -5") << Call([T](const DvkDriver &c) { return c.write_parameter(1, -5, T).has_value(); }) << hex("FBFF");
        // The lowest accepted value is 0x8000 in two's complement, sent low byte first as 00 80.
        QTest::newRow("parameter -32768") << Call([T](const DvkDriver &c) { return c.write_parameter(1, -32768, T).has_value(); }) << hex("0080");
        QTest::newRow("variable -1") << Call([T](const DvkDriver &c) { return c.write_variable(40, -1, T).has_value(); }) << hex("FFFF");
        QTest::newRow("peripheral 65535") << Call([T](const DvkDriver &c) { return c.write_peripheral(7, 65535, T).has_value(); }) << hex("FFFF");
        QTest::newRow("flash 0x12345678") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, 0x12345678, T).has_value(); }) << hex("78563412");
        // -2 is 0xFFFFFFFE in 32 bits, so only the first byte sent differs from FF.
        QTest::newRow("flash -2") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, -2, T).has_value(); }) << hex("FEFFFFFF");
        QTest::newRow("flash 0xFFFFFFFF") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, 0xFFFFFFFFLL, T).has_value(); }) << hex("FFFFFFFF");
        QTest::newRow("flash -2^31") << Call([T](const DvkDriver &c) { return c.write_flash_parameter(1, -0x80000000LL, T).has_value(); }) << hex("00000080");
        QTest::newRow("erase id 65535") << Call([T](const DvkDriver &c) { return c.erase_calendar_exception(0, 0xFFFF, T).has_value(); }) << hex("FFFF");
        QTest::newRow("erase id 0xABCD") << Call([T](const DvkDriver &c) { return c.erase_calendar_exception(0, 0xABCD, T).has_value(); }) << hex("CDAB");
        QTest::newRow("erase all") << Call([T](const DvkDriver &c) { return c.erase_calendar_exception(1, 0, T).has_value(); }) << hex("0000");
        // clang-format on
    }
    void values_out_in_twos_complement()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, payload);
        // The outcome of the call is ignored on purpose: no reply has been queued, and the test
        // looks only at what was sent.
        call(*d);
        const auto reqs = t->requests();
        QCOMPARE(reqs.size(), 1);
        // Skips the six bytes of head and leaves out the two of CRC, hence size - 8.
        QCOMPARE(reqs[0].mid(6, reqs[0].size() - 8).toHex(' '), payload.toHex(' '));
    }

    // A plain write returns the complete acknowledgement with its head and CRC, so a caller can
    // show or log the bytes exactly as they came.
    void plain_write_gives_the_ack_as_received()
    {
        const QByteArray ack = hex("FF2A08670201F9CE");
        t->queue_reply(ack);
        const auto r = d->write_parameter(1, 215, TIMEOUT);
        QVERIFY(r);
        QCOMPARE(*r, ack);
        // The CRC bytes D0 B9 are written out here, so this line checks the checksum against fixed
        // bytes instead of the library's own calculation. value(0) gives an empty array if nothing
        // was sent, and the comparison then fails cleanly.
        QCOMPARE(t->requests().value(0), hex("2AFF0A670201D700D0B9"));

        const QByteArray store_ack = dvk_reply(103, 6, 0);
        t->queue_reply(store_ack);
        QCOMPARE(d->store_parameters(TIMEOUT), std::optional<QByteArray>(store_ack));
    }

    // Numbers come back without a sign, whatever the parameter means: FB FF is 0xFFFB and gives
    // 65531, not -5. Giving the value a sign is left to the caller.
    void reads_are_unsigned()
    {
        t->queue_reply(dvk_reply(102, 2, 9, hex("FBFF")));
        QCOMPARE(d->read_parameter(9, TIMEOUT), std::optional<quint16>(65531));

        t->queue_reply(dvk_reply(102, 4, 30, hex("78563412")));
        QCOMPARE(d->read_flash_parameter(30, TIMEOUT), std::optional<quint32>(0x12345678));

        t->queue_reply(dvk_reply(102, 14, 5, hex("FEFFFFFF")));
        QCOMPARE(d->read_parameter_factory_value(5, TIMEOUT), std::optional<quint32>(0xFFFFFFFEu));

        t->queue_reply(dvk_reply(102, 21, 0, hex("3200")));
        QCOMPARE(d->read_calendar_exception_number(TIMEOUT), std::optional<quint16>(50));

        // The payload 02 01 gives 1 * 256 + 2 = 258. Reading it in the wrong byte order would give
        // 513.
        t->queue_reply(dvk_reply(101, 20, 2, hex("0201")));
        QCOMPARE(d->write_events_command(2, TIMEOUT), std::optional<quint16>(258));
    }

    void group_reads_keep_wire_order_data()
    {
        QTest::addColumn<bool>("variables");
        QTest::newRow("parameter group") << false;
        QTest::newRow("variable group") << true;
    }
    void group_reads_keep_wire_order()
    {
        QFETCH(bool, variables);
        // Both kinds of group have the same reply layout and differ in the object number alone, so
        // one test body serves the two.
        const quint8 obj = variables ? 10 : 5;
        // Ten different words make a swapped or shifted position visible. FF FF must stay 65535,
        // and 34 12 shows the low byte coming first.
        const QByteArray payload = hex("0100 0200 0300 0400 0500 0600 0700 0800 FFFF 3412");
        const auto read = [&] {
            return variables ? d->read_group_variable(3, TIMEOUT) : d->read_group_parameter(3, TIMEOUT);
        };
        t->queue_reply(dvk_reply(102, obj, 3, payload));
        const auto v = read();
        QVERIFY(v);
        const DvkDriver::GroupValues expected{1, 2, 3, 4, 5, 6, 7, 8, 65535, 0x1234};
        QCOMPARE(*v, expected);
        // The same reply cut to 27 bytes.
        t->queue_reply(dvk_reply(102, obj, 3, payload).left(27));
        QVERIFY(!read());
    }

    void date_time_text_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("text");
        // The bytes are seconds, minutes, hours, then the shared day byte, month and year. AE
        // splits into weekday 5 and day 14.
        QTest::newRow("friday example") << hex("0F1E09AE0319") << "Vendredi 14/03/25 09:30:15";
        // Weekday 0 has no name, but the separating blank stays in the text. Code that takes the
        // text apart must expect it.
        QTest::newRow("weekday 0 leads with a blank") << hex("0F1E090E0319") << " 14/03/25 09:30:15";
        QTest::newRow("monday") << hex("00000021010A") << "Lundi 01/01/10 00:00:00";
        QTest::newRow("sunday 31st") << hex("3B3B17FF0C63") << "Dimanche 31/12/99 23:59:59";
        // 7D is 125 and is printed as it stands, as three digits, without being added to 2000 or
        // cut to two.
        QTest::newRow("raw year byte") << hex("050403C2027D") << "Samedi 02/02/125 03:04:05";
        QTest::newRow("every byte 255") << hex("FFFFFFFFFFFF") << "Dimanche 31/255/255 255:255:255";
        // Padding to two digits is a minimum width: 9 becomes 09, while 100 keeps its three
        // digits.
        QTest::newRow("one digit pads, 100 does not") << hex("096409E10A64") << "Dimanche 01/10/100 09:100:09";
    }
    // Queues the six clock bytes as a reply and compares the whole text, so both the order of the
    // fields and the separators are fixed.
    void date_time_text()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, text);
        t->queue_reply(dvk_reply(102, 13, 0, payload));
        QCOMPARE(d->read_date_time(TIMEOUT), std::optional<QString>(text));
    }

    void room_unit_state_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("state");
        // 2B is 00101011 in binary. Bit 0 gives manual 1, bits 1 and 2 the speed 1, bit 3
        // ventilation 1, bit 4 heating 0. Bit 5 means unoccupied and is turned round, so the last
        // element, occupied, is 0.
        QTest::newRow("0x2B: manual, low, on, heating, unoccupied")
            << hex("0100 3408 2B 00") << QList<int>{1, 0x0834, 1, 1, 1, 0, 0};
        QTest::newRow("0x00: occupied") << hex("0000 0000 00 00") << QList<int>{0, 0, 0, 0, 0, 0, 1};
        // 16 is 00010110 in binary: bits 1 and 2 together make speed 3, and bit 4 selects cooling.
        // Bit 5 is clear, so the room counts as occupied.
        QTest::newRow("0x16: high speed, cooling") << hex("0000 0000 16 00") << QList<int>{0, 0, 0, 3, 0, 1, 1};
        // 9C FF is 0xFF9C, which is 65436 here and -100 as a signed number. In the state byte FF,
        // the two top bits have no element of their own and change nothing.
        QTest::newRow("negative setpoint stays unsigned")
            << hex("FFFF 9CFF FF 00") << QList<int>{65535, 65436, 1, 3, 1, 1, 0};
    }
    void room_unit_state()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, state);
        t->queue_reply(dvk_reply(101, 8, 0, payload));
        const auto r = d->write_main_parameters(0x01, TIMEOUT);
        QVERIFY(r);
        // Copied into a list because the expected states are QLists, which also lets a failure
        // print the elements.
        QCOMPARE(QList<int>(r->begin(), r->end()), state);
    }

    void description_read_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("eight letters then NULs") << QByteArray("Bureau A1").left(8) + QByteArray(14, '\0') << "Bureau A";
        // The length 5 has to be given, as a C string would end at the NUL. Only the NULs at the
        // end of the field are padding; one between characters belongs to the text.
        QTest::newRow("NUL inside stays")
            << QByteArray("AB\0CD", 5) + QByteArray(17, '\0') << QString::fromUtf8("AB\0CD", 5);
        QTest::newRow("latin-1 bytes") << hex("43E9E0FF") + QByteArray(18, '\0') << QString::fromUtf8("Céàÿ");
        // A text that fills all 22 bytes has no NUL after it, so the driver must stop at the end
        // of the field and not look for a terminator.
        QTest::newRow("full field") << QByteArray("ABCDEFGHIJKLMNOPQRSTUV") << "ABCDEFGHIJKLMNOPQRSTUV";
        // An empty description is still an answer: the optional holds an empty string, which is
        // different from no reply.
        QTest::newRow("only NULs") << QByteArray(22, '\0') << "";
    }
    void description_read()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, text);
        // Guards the table itself. A field of another size would be refused for its length, and
        // the failure would say nothing about the decoding.
        QCOMPARE(field.size(), 22);
        t->queue_reply(dvk_reply(102, 24, 1, field));
        QCOMPARE(d->read_device_description(1, TIMEOUT), std::optional<QString>(text));
    }

    void description_write_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("short text padded")
            << "Salle" << QByteArray("Salle") + QByteArray(17, '\0');
        // Text that is too long is cut without an error, unlike numbers that are out of range,
        // which raise.
        QTest::newRow("30 characters cut to 22")
            << "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234" << QByteArray("ABCDEFGHIJKLMNOPQRSTUV");
        QTest::newRow("euro sign") << QString::fromUtf8("5€") << QByteArray("5?") + QByteArray(20, '\0');
        QTest::newRow("latin-1 kept") << QString::fromUtf8("Cé ÿ") << hex("43E920FF") + QByteArray(18, '\0');
        // Qt stores this character as two UTF-16 units. Replacing unit by unit would give two
        // question marks; one is expected.
        QTest::newRow("emoji is one code point")
            << QString::fromUtf8("A😀B") << QByteArray("A?B") + QByteArray(19, '\0');
        // The cut counts characters, not UTF-16 units: one question mark and the 21 letters A to U
        // make 22. Counting units would lose the U.
        QTest::newRow("emoji counts once towards 22")
            << QString::fromUtf8("😀ABCDEFGHIJKLMNOPQRSTUVW") << QByteArray("?ABCDEFGHIJKLMNOPQRSTU");
        QTest::newRow("empty") << QString() << QByteArray(22, '\0');
    }
    // The frame has the same size for each row, 6 + 22 + 2 = 30 bytes, so a shorter text cannot
    // leave part of the old description in place by shortening the field.
    void description_write()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, field);
        t->queue_reply(dvk_reply(103, 24, 2));
        QVERIFY(d->write_device_description(text, 2, TIMEOUT));
        const auto reqs = t->requests();
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].size(), 30);
        QCOMPARE(reqs[0].mid(6, 22).toHex(' '), field.toHex(' '));
    }

    void timetable_read_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("slot");
        // The time is handed over as its four raw bytes, lowest first: 127 + 81 * 256 + 1 * 65536
        // = 86399 seconds, the last second of the day.
        QTest::newRow("23:59:59") << hex("7F 7F510100 03") << QList<int>{127, 127, 81, 1, 0, 3};
        // Shows that the fourth time byte lands in its own element, just before the mode, and is
        // not dropped because ordinary times leave it 0.
        QTest::newRow("top time byte") << hex("01 00000001 02") << QList<int>{1, 0, 0, 0, 1, 2};
        // A mode of 255 marks the slot as empty. The FF bytes of its time are passed on as they
        // are, so callers should look at the mode first.
        QTest::newRow("empty slot 255") << hex("00 FFFFFFFF FF") << QList<int>{0, 255, 255, 255, 255, 255};
    }
    void timetable_read()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, slot);
        t->queue_reply(dvk_reply(102, 11, 6, payload));
        const auto r = d->read_timetable(6, TIMEOUT);
        QVERIFY(r);
        QCOMPARE(QList<int>(r->begin(), r->end()), slot);
    }

    void timetable_write_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("mon-fri 07:30 comfort") << 0x1F << qint64(27000) << 3 << hex("1F 78690000 03");
        // The driver checks only the width of the fields, so a time far beyond one day is framed
        // too. Judging it is left to the controller's status byte.
        QTest::newRow("every field at its limit") << 0xFF << qint64(0xFFFFFFFFLL) << 0xFF << hex("FF FFFFFFFF FF");
        QTest::newRow("empty slot") << 0 << qint64(0) << 255 << hex("00 00000000 FF");
    }
    void timetable_write()
    {
        QFETCH(int, days);
        QFETCH(qint64, time);
        QFETCH(int, mode);
        QFETCH(QByteArray, payload);
        // The status is 4, not 0, to show that the driver passes the controller's answer on and
        // does not treat a nonzero status as a missing reply.
        t->queue_reply(dvk_reply(101, 11, 3, hex("04")));
        QCOMPARE(d->write_timetable(3, days, time, mode, TIMEOUT), std::optional<int>(4));
        const auto reqs = t->requests();
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].mid(6, 6).toHex(' '), payload.toHex(' '));
    }

    // The first six payload bytes are the date and time as in the clock. In the seventh, the top
    // three bits are the event type and the low five its code; the eighth is the detail.
    void event_read_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("date_time");
        QTest::addColumn<QString>("type_text");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("tag");
        // 48 is 010 01000 in binary: type 2, a warning, with code 8. The weekday bits in AE are
        // dropped, so the event text starts with the date.
        QTest::newRow("room sensor warning")
            << hex("0F1E09AE0319 48 00") << "14/03/25 09:30:15"
            << "Warning" << QString::fromUtf8("Défaut de mesure de la sonde d’ambiance.") << "WARNING";
        // E1 is type 7 with code 1. An unknown type keeps its number in the text, gets the general
        // description, and falls back to the tag INFO.
        QTest::newRow("unknown type 7")
            << hex("00000001010A E1 00") << "01/01/10 00:00:00"
            << "Unknown (7)" << QString::fromUtf8("Événement inconnu") << "INFO";
        QTest::newRow("day high bits dropped, year 125")
            << hex("050403AE0C7D 21 01") << "14/12/125 03:04:05"
            << "Information" << QString::fromUtf8("Sauvegarde des paramètres.") << "INFO";
        QTest::newRow("BLE error")
            << hex("000000010119 6B 00") << "01/01/25 00:00:00"
            << "Error" << QString::fromUtf8("Défaut de connexion avec le BLE.") << "ERROR";
        QTest::newRow("type 0")
            << hex("000000010119 01 00") << "01/01/25 00:00:00"
            << "None" << QString::fromUtf8("Événement inconnu") << "INFO";
        // Code 1 and type 1 are known from an earlier row, but there is no entry for detail 9. The
        // lookup needs all three to match and does not fall back to another detail.
        QTest::newRow("known code, unknown detail")
            << hex("000000010119 21 09") << "01/01/25 00:00:00"
            << "Information" << QString::fromUtf8("Événement inconnu") << "INFO";
        QTest::newRow("BACnet lost, no full stop")
            << hex("000000010119 50 00") << "01/01/25 00:00:00"
            << "Warning" << QString::fromUtf8("Perte de connexion avec le régulateur Bacnet maître") << "WARNING";
    }
    // Compares the four parts of the record one by one, so a failure names the part that was
    // decoded wrongly.
    void event_read()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, date_time);
        QFETCH(QString, type_text);
        QFETCH(QString, description);
        QFETCH(QString, tag);
        t->queue_reply(dvk_reply(102, 20, 0, payload));
        const auto ev = d->read_events_data(TIMEOUT);
        QVERIFY(ev);
        QCOMPARE(ev->date_time, date_time);
        QCOMPARE(ev->type_text, type_text);
        QCOMPARE(ev->description, description);
        QCOMPARE(ev->tag, tag);
    }

    void event_tables()
    {
        QCOMPARE(int(std::size(EVENT_DESCRIPTIONS)), 35);
        // Packs code, type and detail into one number, for example code 8, type 2, detail 0 as
        // 82000. Type stays below 10 and detail below 1000, so different entries cannot collide,
        // and a repeated entry leaves fewer than 35 keys.
        QSet<int> keys;
        for (const auto &e : EVENT_DESCRIPTIONS)
            keys.insert(e.code * 10000 + e.type * 1000 + e.detail);
        QCOMPARE(keys.size(), 35);
        QCOMPARE(event_description(COD_TAMB, TYP_INFO, 0), QString::fromUtf8("Fin de défaut de mesure de la sonde d’ambiance."));
        QCOMPARE(event_description(COD_BACNET, TYP_INFO, 0), QString::fromUtf8("Connecté au régulateur Bacnet maître"));
        QCOMPARE(event_description(COD_TCP, TYP_ERROR, 0), QString::fromUtf8("Défaut de connexion avec le réseau."));
        QCOMPARE(event_description(COD_AO, TYP_ERROR, 0), QString::fromUtf8("Défaut de sortie analogique."));
        QCOMPARE(event_description(COD_SUM, TYP_WARNING, 0), QString::fromUtf8("Synthèse défauts."));
        QCOMPARE(event_description(COD_FAN, TYP_INFO, 0), QString::fromUtf8("Déclenchement du mode de test du ventilateur."));
        // Code and type alone do not fix the text here: the detail 2 selects this one, while
        // detail 1 stands for saving the parameters.
        QCOMPARE(event_description(COD_PRM, TYP_INFO, 2), QString::fromUtf8("Réinitialisation des paramètres."));
        QCOMPARE(event_type_text(4), QStringLiteral("Unknown (4)"));
        QCOMPARE(event_level_tag(7), QStringLiteral("INFO"));
    }

    void calendar_read()
    {
        // 08:00 Wed 24/12/25 to 18:30 Fri 26/12/25, economy, repeated yearly, id 0x0107.
        t->queue_reply(dvk_reply(102, 22, 4, hex("0008780C19 1E12BA0C19 D2 0701")));
        const auto r = d->read_calendar_exception(4, TIMEOUT);
        QVERIFY(r);
        // The two packed day bytes come apart as 78 = weekday 3, day 24 and BA = weekday 5, day
        // 26. D2 is 11010010 in binary: mode 2 and repetition 1, with the two top bits dropped.
        // The id is 7 + 1 * 256 = 263.
        const QList<int> expected{0, 8, 24, 3, 12, 25, 30, 18, 26, 5, 12, 25, 2, 1, 0x0107};
        QCOMPARE(QList<int>(r->begin(), r->end()), expected);
    }

    void calendar_write_packing_data()
    {
        QTest::addColumn<QList<int>>("fields");  // start 6, end 6, mode, repetition, id
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("plain")
            << QList<int>{0, 8, 24, 3, 12, 25, 30, 18, 26, 5, 12, 25, 2, 1, 0x0107} << hex("0008780C19 1E12BA0C19 12 0701");
        // Start and end put their large values in different places, so a value spilling into its
        // neighbour would show. Day 31 with weekday 7 gives FF, but with weekday 0 it gives 1F.
        // Repetition 1 and mode 3 make 13.
        QTest::newRow("every field at its limit")
            << QList<int>{59, 23, 31, 7, 255, 0, 0, 0, 31, 0, 0, 255, 3, 1, 0xFFFF} << hex("3B17FFFF00 00001F00FF 13 FFFF");
        // Day 0 and month 0 are not real dates, yet they are sent: the driver refuses only what a
        // field cannot carry.
        QTest::newRow("fields at zero")
            << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << hex("0000000000 0000000000 00 0000");
    }
    void calendar_write_packing()
    {
        QFETCH(QList<int>, fields);
        QFETCH(QByteArray, payload);
        const auto &f = fields;
        // The reply holds id 9, which none of the rows sends. The returned number can therefore
        // only come from the controller.
        t->queue_reply(dvk_reply(101, 22, 0, hex("0900")));
        QCOMPARE(d->write_calendar_exception(0, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                                             f[11], f[12], f[13], f[14], TIMEOUT),
                 std::optional<quint16>(9));
        const auto reqs = t->requests();
        QCOMPARE(reqs.size(), 1);
        // The payload is 13 bytes: five for the start, five for the end, one for mode and
        // repetition, and two for the id.
        QCOMPARE(reqs[0].mid(6, 13).toHex(' '), payload.toHex(' '));
    }

    // A driver without a transport must return nothing instead of using the null pointer. One read
    // and one write stand for the two kinds of call.
    void no_transport_gives_nothing()
    {
        const DvkDriver lone(nullptr);
        QVERIFY(!lone.read_date_time(TIMEOUT));
        QVERIFY(!lone.store_parameters(TIMEOUT));
    }
};

// The moc file is included after this because the Q_OBJECT class is defined in a source file and
// not in a header; without it the class has no meta-object and the program does not link.
ORVELA_TEST_MAIN_NO_WIDGETS(TestDvkDriver)
#include "tst_dvk_driver.moc"
