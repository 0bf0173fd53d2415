#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// DVK frame: [dst][src][len][cmd][obj][conn][payload...][crc_hi][crc_lo].
// The CRC is CRC-16/CCITT-FALSE over every byte before it; payload words are
// little-endian, the CRC alone goes high byte first.
namespace dvk {

inline constexpr quint8 ID_BENCHKIT = 255;  // the tool
inline constexpr quint8 ID_ORVELA3 = 42;    // the controller

inline constexpr quint8 CMD_COMMAND = 101;  // command with an answer
inline constexpr quint8 CMD_READ = 102;
inline constexpr quint8 CMD_WRITE = 103;

// Object numbers: what a request addresses.
inline constexpr quint8 OBJ_PARAMETER = 2;
inline constexpr quint8 OBJ_PERIPHERAL = 3;
inline constexpr quint8 OBJ_FLASH = 4;
inline constexpr quint8 OBJ_GROUP_PARAMETER = 5;
inline constexpr quint8 OBJ_STORE = 6;
inline constexpr quint8 OBJ_RESTORE_FACTORY = 7;
inline constexpr quint8 OBJ_ROOM_UNIT = 8;
inline constexpr quint8 OBJ_VARIABLE = 9;
inline constexpr quint8 OBJ_GROUP_VARIABLE = 10;
inline constexpr quint8 OBJ_TIMETABLE = 11;
inline constexpr quint8 OBJ_TIMETABLE_ERASE = 12;
inline constexpr quint8 OBJ_DATE_TIME = 13;
inline constexpr quint8 OBJ_FACTORY_VALUE = 14;
inline constexpr quint8 OBJ_AUTHENTICATE = 16;
inline constexpr quint8 OBJ_EVENTS = 20;
inline constexpr quint8 OBJ_CALENDAR_COUNT = 21;
inline constexpr quint8 OBJ_CALENDAR = 22;
inline constexpr quint8 OBJ_RESET = 23;
inline constexpr quint8 OBJ_DESCRIPTION = 24;

inline constexpr int FRAME_MIN_LEN = 8;
inline constexpr int FRAME_MAX_LEN = 255;

// One CRC step: the byte goes into the high half of the register, then eight shifts.
quint16 _crc_ccitt_add_byte(quint16 crc, quint8 byte);
// Register starts at 0xFFFF; no reflection, no final XOR.
quint16 _compute_crc(QByteArrayView data);

// A whole frame with its length byte and CRC; empty when the payload would
// take the frame beyond 255 bytes.
QByteArray build_frame(quint8 dst, quint8 src, quint8 command, quint8 object, quint8 connector,
                       QByteArrayView payload = {});

// A request from the tool to the controller.
QByteArray build_request(quint8 command, quint8 object, quint8 connector, QByteArrayView payload = {});

// True only for a reply of exactly `expected_len` bytes, addressed to the tool by
// the controller, with the right length byte, the request's command, object and
// connector echoed, and a matching CRC. Anything else counts as no reply.
bool check_reply(const std::optional<QByteArray> &reply, int expected_len, quint8 command, quint8 object,
                 quint8 connector);

// Little-endian helpers over a frame's bytes.
inline quint8 byte_at(const QByteArray &frame, qsizetype i) { return static_cast<quint8>(frame[i]); }
inline quint16 u16_at(const QByteArray &frame, qsizetype i)
{
    return static_cast<quint16>(byte_at(frame, i) | (byte_at(frame, i + 1) << 8));
}
inline quint32 u32_at(const QByteArray &frame, qsizetype i)
{
    return static_cast<quint32>(byte_at(frame, i)) | (static_cast<quint32>(byte_at(frame, i + 1)) << 8)
           | (static_cast<quint32>(byte_at(frame, i + 2)) << 16) | (static_cast<quint32>(byte_at(frame, i + 3)) << 24);
}
inline void append_u16(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
inline void append_u32(QByteArray &out, quint32 v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace dvk
