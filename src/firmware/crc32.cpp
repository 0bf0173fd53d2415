#include "firmware/crc32.h"

#include <array>

namespace {

constexpr std::array<quint32, 256> make_table()
{
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<quint32, 256> TABLE = make_table();

}  // namespace

void Crc32::update(const char *data, qsizetype size)
{
    quint32 c = m_state;
    for (qsizetype i = 0; i < size; ++i)
        c = TABLE[(c ^ quint8(data[i])) & 0xFFu] ^ (c >> 8);
    m_state = c;
}

quint32 crc32(const QByteArray &data)
{
    Crc32 c;
    c.update(data);
    return c.value();
}
