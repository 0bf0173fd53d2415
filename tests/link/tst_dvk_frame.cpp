/*
 * Checks the byte layout, CRC and reply validation of the dvk frame code against fixed byte
 * strings, with no device attached. Qt Test calls each slot ending in _data first to fill a table,
 * then runs the slot of the same name once per row. The expected bytes are literals, so an encoder
 * and a checker that shared one mistake would still fail. DATE_REPLY is the good reply from which
 * most of the rejected ones are derived.
 */
#include "folder_test_main.h"
#include <QtTest>

#include "link/dvk_frame.h"

namespace {

// The controller's answer to "read date and time": Friday 14/03/25 09:30:15.
const QByteArray DATE_REPLY = QByteArray::fromHex("FF2A0E660D000F1E09AE03195121");

// A copy of `frame` with byte `i` set to `v` and the CRC made right again, so that
// only the field under test is wrong.
QByteArray with_byte(const QByteArray &frame, int i, quint8 v)
{
    // Drops the two old CRC bytes, so `i` must lie below size - 2. The new CRC goes on high byte
    // first and the frame keeps its length.
    QByteArray f = frame.left(frame.size() - 2);
    f[i] = static_cast<char>(v);
    const quint16 crc = dvk::_compute_crc(f);
    f.append(static_cast<char>(crc >> 8));
    f.append(static_cast<char>(crc & 0xFF));
    return f;
}

}  // namespace

class TestDvkFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // With no input the CRC stays at its start value.
        QTest::newRow("no bytes") << QByteArray() << 0xFFFF;
        QTest::newRow("check value 1..9") << QByteArray("123456789") << 0x29B1;
        QTest::newRow("single A") << QByteArray("A") << 0xB915;
        QTest::newRow("date request head") << QByteArray::fromHex("2AFF08660D00") << 0x3DE1;
        // The result 0x5121 is the 51 21 that ends DATE_REPLY, which ties the constant to the CRC
        // routine.
        QTest::newRow("date reply head") << QByteArray::fromHex("FF2A0E660D000F1E09AE0319") << 0x5121;
        QTest::newRow("write request head") << QByteArray::fromHex("2AFF0A670201D700") << 0xD0B9;
        QTest::newRow("write ack head") << QByteArray::fromHex("FF2A08670201") << 0xF9CE;
    }
    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(dvk::_compute_crc(data)), crc);
        // Feeding one byte at a time from the same start value must give the same result as the
        // whole-array call. The cast passes FF as 255 even where char is signed.
        quint16 stepped = 0xFFFF;
        for (char c : data)
            stepped = dvk::_crc_ccitt_add_byte(stepped, static_cast<quint8>(c));
        QCOMPARE(int(stepped), crc);
    }

    void build_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        // The length byte counts the whole frame: 6 header bytes, the payload and 2 CRC bytes, so
        // 8 with no payload.
        QTest::newRow("read date request")
            << dvk::build_request(dvk::CMD_READ, 13, 0) << QByteArray::fromHex("2AFF08660D003DE1");
        // 215 is 0x00D7 and travels low byte first as D7 00, unlike the CRC. Two payload bytes
        // raise the length to 0A.
        QTest::newRow("write 215 to parameter 1")
            << dvk::build_request(dvk::CMD_WRITE, 2, 1, QByteArray::fromHex("D700"))
            << QByteArray::fromHex("2AFF0A670201D700D0B9");
        // Destination comes before source, so a reply starts FF 2A where a request starts 2A FF.
        QTest::newRow("date reply")
            << dvk::build_frame(dvk::ID_BENCHKIT, dvk::ID_ORVELA3, dvk::CMD_READ, 13, 0,
                                QByteArray::fromHex("0F1E09AE0319"))
            << DATE_REPLY;
        QTest::newRow("write ack")
            << dvk::build_frame(dvk::ID_BENCHKIT, dvk::ID_ORVELA3, dvk::CMD_WRITE, 2, 1)
            << QByteArray::fromHex("FF2A08670201F9CE");
        // 247 payload bytes make the longest frame; one more cannot be said by the length byte.
        const QByteArray longest = dvk::build_request(dvk::CMD_WRITE, 1, 2, QByteArray(247, 'x'));
        // 247 + 8 = 255, the FF in third place. Only these three bytes are compared.
        QTest::newRow("longest frame") << longest.left(3) << QByteArray::fromHex("2AFFFF");
        // 248 + 8 = 256 would wrap to 0 in one byte, so the builder must return an empty array
        // instead.
        QTest::newRow("one byte too long") << dvk::build_request(dvk::CMD_WRITE, 1, 2, QByteArray(248, 'x')) << QByteArray();
        QTest::newRow("far too long") << dvk::build_request(dvk::CMD_WRITE, 1, 2, QByteArray(5000, 'x')) << QByteArray();
    }
    void build()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        // Hex text makes a mismatch readable in the test log.
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    void check_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("object");
        QTest::addColumn<int>("connector");
        QTest::addColumn<bool>("accepted");

        using R = std::optional<QByteArray>;
        const QByteArray ack = QByteArray::fromHex("FF2A08670201F9CE");
        QTest::newRow("date reply") << R(DATE_REPLY) << 14 << 102 << 13 << 0 << true;
        QTest::newRow("write ack") << R(ack) << 8 << 103 << 2 << 1 << true;

        // 1: something received
        QTest::newRow("1 silence") << R() << 14 << 102 << 13 << 0 << false;
        // Unlike the row above, the optional holds a value here, but one of zero bytes.
        QTest::newRow("1 empty") << R(QByteArray()) << 14 << 102 << 13 << 0 << false;
        // 2: exact length
        QTest::newRow("2 one byte short") << R(DATE_REPLY.left(13)) << 14 << 102 << 13 << 0 << false;
        // The first 14 bytes are still a valid reply; a trailing byte must not be ignored.
        QTest::newRow("2 extra byte appended") << R(DATE_REPLY + '\0') << 14 << 102 << 13 << 0 << false;
        // Its length byte says 15, 15 bytes arrive and the CRC is right, so only the caller's
        // expected 14 can reject it.
        QTest::newRow("2 consistent longer frame")
            << R(dvk::build_frame(255, 42, 102, 13, 0, QByteArray::fromHex("0F1E09AE031900"))) << 14 << 102 << 13
            << 0 << false;
        // 3-8: header fields, each wrong alone with a right CRC
        QTest::newRow("3 destination 42") << R(with_byte(DATE_REPLY, 0, 42)) << 14 << 102 << 13 << 0 << false;
        QTest::newRow("4 source 43") << R(with_byte(DATE_REPLY, 1, 43)) << 14 << 102 << 13 << 0 << false;
        // Works on a copy because replace() edits in place. The CRC still belongs to source 42, so
        // two checks fail at once.
        QTest::newRow("4 source 43 stale crc") << R(QByteArray(DATE_REPLY).replace(1, 1, "\x2B")) << 14 << 102
                                               << 13 << 0 << false;
        // 14 bytes do arrive, so the length byte has to be compared as well as the array size.
        QTest::newRow("5 length byte 15") << R(with_byte(DATE_REPLY, 2, 15)) << 14 << 102 << 13 << 0 << false;
        QTest::newRow("6 other command") << R(with_byte(DATE_REPLY, 3, 103)) << 14 << 102 << 13 << 0 << false;
        // A well-formed answer about object 2 must not pass as the answer about object 13.
        QTest::newRow("7 late reply, other object") << R(with_byte(DATE_REPLY, 4, 2)) << 14 << 102 << 13 << 0
                                                    << false;
        QTest::newRow("8 connector 1") << R(with_byte(DATE_REPLY, 5, 1)) << 14 << 102 << 13 << 0 << false;
        // 9: CRC
        QByteArray swapped = DATE_REPLY;
        // Turns 51 21 into 21 51, which a low-byte-first reading would accept.
        std::swap(swapped[12], swapped[13]);
        QTest::newRow("9 crc bytes swapped") << R(swapped) << 14 << 102 << 13 << 0 << false;
        QByteArray flipped = DATE_REPLY;
        // Byte 8 goes from 09 to 08 while the header stays right, so only the CRC shows the
        // damage.
        flipped[8] = static_cast<char>(static_cast<quint8>(flipped[8]) ^ 0x01);
        QTest::newRow("9 payload bit flipped") << R(flipped) << 14 << 102 << 13 << 0 << false;
        QByteArray ack_bad = ack;
        // CE becomes CF and the high byte F9 stays, so comparing half of the CRC is not enough.
        ack_bad[7] = static_cast<char>(0xCF);
        QTest::newRow("9 ack crc low byte") << R(ack_bad) << 8 << 103 << 2 << 1 << false;
    }
    void check()
    {
        QFETCH(std::optional<QByteArray>, reply);
        QFETCH(int, length);
        QFETCH(int, command);
        QFETCH(int, object);
        QFETCH(int, connector);
        QFETCH(bool, accepted);
        QCOMPARE(dvk::check_reply(reply, length, quint8(command), quint8(object), quint8(connector)), accepted);
    }

    void little_endian_helpers()
    {
        QByteArray out;
        dvk::append_u16(out, 0xFFFB);
        dvk::append_u32(out, 0x12345678);
        QCOMPARE(out.toHex(), QByteArray("fbff78563412"));
        // A signed 16-bit result would arrive here as -5 instead of 65531.
        QCOMPARE(int(dvk::u16_at(out, 0)), 0xFFFB);
        // Offset 2 skips the two bytes written by append_u16.
        QCOMPARE(dvk::u32_at(out, 2), quint32(0x12345678));
        QCOMPARE(dvk::u32_at(QByteArray::fromHex("FFFFFFFF"), 0), quint32(0xFFFFFFFF));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below, after the full
// class definition.
ORVELA_TEST_MAIN_NO_WIDGETS(TestDvkFrame)
#include "tst_dvk_frame.moc"
