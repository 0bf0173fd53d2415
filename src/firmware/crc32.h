#pragma once

#include <QByteArray>
#include <QtGlobal>

// IEEE 802.3 CRC-32 (reflected, initial value and final complement all ones),
// as in zip archives. Qt's qChecksum is a CRC-16.
class Crc32
{
public:
    void update(const char *data, qsizetype size);
    void update(const QByteArray &data) { update(data.constData(), data.size()); }
    quint32 value() const { return ~m_state; }

private:
    quint32 m_state = 0xFFFFFFFFu;
};

quint32 crc32(const QByteArray &data);
