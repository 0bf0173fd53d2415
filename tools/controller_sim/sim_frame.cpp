/*
 * Builds, seals and cuts DVK frames, with the CRC computed here. build_frame() writes header and
 * payload, leaves two bytes for the CRC and has reseal() fill them in. FrameReader collects stream
 * bytes and hands out frames by length alone, so a frame with a wrong CRC still comes out.
 */
#include "sim_frame.h"

namespace sim {

quint16 crc16(const QByteArray &bytes, qsizetype count)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < count; ++i) {
        crc ^= quint16(byte_at(bytes, i)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

void put_le16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void put_le32(QByteArray &b, quint32 v)
{
    put_le16(b, quint16(v & 0xFFFF));
    put_le16(b, quint16(v >> 16));
}

QByteArray build_frame(quint8 dest, quint8 src, quint8 command, quint8 object, quint8 connector,
                       const QByteArray &payload)
{
    QByteArray f;
    f.reserve(FRAME_MIN + payload.size());
    f.append(char(dest));
    f.append(char(src));
    // One byte carries the length of the whole frame, so header, payload and CRC together must
    // stay within 255.
    f.append(char(quint8(FRAME_MIN + payload.size())));
    f.append(char(command));
    f.append(char(object));
    f.append(char(connector));
    f.append(payload);
    f.append(2, '\0');
    reseal(f);
    return f;
}

void reseal(QByteArray &frame)
{
    if (frame.size() < 2)
        return;
    const quint16 crc = crc16(frame, frame.size() - 2);
    frame[frame.size() - 2] = char(crc >> 8);
    frame[frame.size() - 1] = char(crc & 0xFF);
}

std::optional<QByteArray> FrameReader::next()
{
    while (m_buffer.size() >= 3) {
        const int len = byte_at(m_buffer, 2);
        if (len < FRAME_MIN) {
            m_buffer.remove(0, 1);
            continue;
        }
        // An unfinished frame stays in the buffer until append() brings the rest.
        if (m_buffer.size() < len)
            return std::nullopt;
        QByteArray frame = m_buffer.left(len);
        m_buffer.remove(0, len);
        return frame;
    }
    return std::nullopt;
}

}  // namespace sim
