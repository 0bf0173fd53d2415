#include "firmware/crc32.h"

#include <QtEndian>

#include <array>

namespace {

using Table = std::array<quint32, 256>;

// Eight tables, so that the loop takes eight bytes a round ("slicing by 8"):
// TABLES[0] is the usual byte table, TABLES[k] a byte followed by k zero bytes.
constexpr std::array<Table, 8> make_tables()
{
    std::array<Table, 8> t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][i] = c;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (quint32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr std::array<Table, 8> TABLES = make_tables();

}  // namespace

void Crc32::update(const char *data, qsizetype size)
{
    const auto &t = TABLES;
    quint32 c = m_state;
    for (; size >= 8; data += 8, size -= 8) {
        const quint32 lo = qFromLittleEndian<quint32>(data) ^ c;
        const quint32 hi = qFromLittleEndian<quint32>(data + 4);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24]
            ^ t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; size > 0; ++data, --size)
        c = t[0][(c ^ quint8(*data)) & 0xFFu] ^ (c >> 8);
    m_state = c;
}

quint32 crc32(const QByteArray &data)
{
    Crc32 c;
    c.update(data);
    return c.value();
}
