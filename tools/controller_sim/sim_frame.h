#pragma once

#include "sim_protocol.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// DVK frame helpers of the simulated controller, independent of any byte stream.
// The CRC and framing are the simulator's own code, so that a fault in the
// client's shows.
namespace sim {

// CRC-16/CCITT-FALSE: polynomial 0x1021, register 0xFFFF, no reflection, no final XOR.
quint16 crc16(const QByteArray &bytes, qsizetype count);
inline quint16 crc16(const QByteArray &bytes) { return crc16(bytes, bytes.size()); }

// A whole frame: header, payload, CRC high byte first.
QByteArray build_frame(quint8 dest, quint8 src, quint8 command, quint8 object, quint8 connector,
                       const QByteArray &payload = {});
// Recomputes the trailing CRC of a frame in place (for frames edited after building).
void reseal(QByteArray &frame);

inline quint8 byte_at(const QByteArray &b, qsizetype i) { return static_cast<quint8>(b[i]); }
inline quint16 le16(const QByteArray &b, qsizetype i)
{
    return quint16(byte_at(b, i) | (quint16(byte_at(b, i + 1)) << 8));
}
inline quint32 le32(const QByteArray &b, qsizetype i)
{
    return quint32(le16(b, i)) | (quint32(le16(b, i + 2)) << 16);
}
void put_le16(QByteArray &b, quint16 v);
void put_le32(QByteArray &b, quint32 v);

// Cuts a byte stream into frames by their length byte. A length byte below the
// shortest frame cannot start a frame: that byte is dropped to find the next one.
class FrameReader
{
public:
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    std::optional<QByteArray> next();
    void clear() { m_buffer.clear(); }
    qsizetype pending() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

}  // namespace sim
