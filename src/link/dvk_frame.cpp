/*
 * Builds outgoing DVK frames and decides whether a reply can be accepted. build_request fixes the
 * two addresses and hands over to build_frame, which lays out header and payload, then seals them
 * with _compute_crc. check_reply runs the same CRC over a received frame, so a change to it
 * affects both directions. The only shared data is a constant table computed at compile time.
 */
#include "link/dvk_frame.h"

#include <QtGlobal>

#include <array>
#include <cstring>

namespace dvk {

quint16 _crc_ccitt_add_byte(quint16 crc, quint8 byte)
{
    crc ^= static_cast<quint16>(byte) << 8;
    for (int i = 0; i < 8; ++i) {
        if (crc & 0x8000)
            crc = static_cast<quint16>((crc << 1) ^ 0x1021);
        else
            crc = static_cast<quint16>(crc << 1);
    }
    return crc;
}

namespace {

// The register after eight steps from each possible high byte, so that a
// frame costs one look-up per byte instead of eight shifts.
constexpr std::array<quint16, 256> crc_table()
{
    std::array<quint16, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // For i = 1, seven shifts bring 0x0100 to 0x8000 and the eighth drops the top bit and
        // XORs, giving 0x1021.
        quint16 crc = static_cast<quint16>(i << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<quint16>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[size_t(i)] = crc;
    }
    return t;
}
constexpr std::array<quint16, 256> CRC_TABLE = crc_table();

}  // namespace

quint16 _compute_crc(QByteArrayView data)
{
    quint16 crc = 0xFFFF;
    const auto *p = reinterpret_cast<const quint8 *>(data.data());
    // Same result as _crc_ccitt_add_byte per byte: the old high byte XOR the data byte picks the
    // entry, always within 0..255, while the low byte moves up.
    for (qsizetype i = 0, n = data.size(); i < n; ++i)
        crc = static_cast<quint16>((crc << 8) ^ CRC_TABLE[(crc >> 8) ^ p[i]]);
    return crc;
}

QByteArray build_frame(quint8 dst, quint8 src, quint8 command, quint8 object, quint8 connector,
                       QByteArrayView payload)
{
    const qsizetype total = FRAME_MIN_LEN + payload.size();
    // The largest payload that passes is 247 bytes: 8 + 247 = 255.
    if (total > FRAME_MAX_LEN)
        return {};  // the length byte could not say it
    // Built in place and copied once: every exchange of every cycle makes one.
    char frame[FRAME_MAX_LEN];
    frame[0] = static_cast<char>(dst);
    frame[1] = static_cast<char>(src);
    frame[2] = static_cast<char>(total);
    frame[3] = static_cast<char>(command);
    frame[4] = static_cast<char>(object);
    frame[5] = static_cast<char>(connector);
    if (!payload.isEmpty())
        std::memcpy(frame + 6, payload.data(), size_t(payload.size()));
    // Header and payload must be in place by now, since the CRC covers all but its own two bytes.
    const quint16 crc = _compute_crc(QByteArrayView(frame, total - 2));
    frame[total - 2] = static_cast<char>(crc >> 8);
    frame[total - 1] = static_cast<char>(crc & 0xFF);
    return QByteArray(frame, total);
}

QByteArray build_request(quint8 command, quint8 object, quint8 connector, QByteArrayView payload)
{
    return build_frame(ID_ORVELA3, ID_BENCHKIT, command, object, connector, payload);
}

bool check_reply(const std::optional<QByteArray> &reply, int expected_len, quint8 command, quint8 object,
                 quint8 connector)
{
    if (!reply || reply->isEmpty())
        return false;
    const QByteArray &r = *reply;
    // The minimum of 8 keeps every index below inside the reply, even if a caller expects less.
    if (r.size() != expected_len || expected_len < FRAME_MIN_LEN)
        return false;
    if (byte_at(r, 0) != ID_BENCHKIT)
        return false;
    if (byte_at(r, 1) != ID_ORVELA3)
        return false;
    if (byte_at(r, 2) != expected_len)
        return false;
    if (byte_at(r, 3) != command)
        return false;
    if (byte_at(r, 4) != object)
        return false;
    if (byte_at(r, 5) != connector)
        return false;
    const qsizetype n = r.size();
    // High byte first, so u16_at would swap it.
    const quint16 received = static_cast<quint16>((byte_at(r, n - 2) << 8) | byte_at(r, n - 1));
    return received == _compute_crc(QByteArrayView(r).first(n - 2));
}

}  // namespace dvk
