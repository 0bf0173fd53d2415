// Feeds arbitrary bytes to every read of the DVK client as the controller's
// replies. The rule: a reply is accepted only when it has the operation's
// exact length, the tool and controller ids, the length byte, the request's
// command, object and connector echoed, and a matching CRC. The harness keeps
// its own reading of that rule and traps on any disagreement.
#include "link/dvk_driver.h"
#include "link/dvk_frame.h"
#include "link/link_transport.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The CRC bit by bit, apart from the client's table.
quint16 crc_ccitt_false(const QByteArray &bytes, qsizetype n)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= quint16(quint8(bytes[i])) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

bool reply_valid(const std::optional<QByteArray> &reply, int len, int cmd, int obj, int conn)
{
    if (!reply || reply->size() != len || len < 8)
        return false;
    const QByteArray &r = *reply;
    const auto at = [&](int i) { return int(quint8(r[i])); };
    if (at(0) != 255 || at(1) != 42 || at(2) != len || at(3) != cmd || at(4) != obj || at(5) != conn)
        return false;
    return ((at(len - 2) << 8) | at(len - 1)) == crc_ccitt_false(r, len - 2);
}

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Hands out the fuzz input as one reply per exchange; the first byte of each
// chunk gives its length, so a reply can be short, exact or too long. Bit 7 of
// that byte set and the chunk at least 8 bytes long: the harness mends the
// header and the CRC for the request, so the payload checks are reached too.
class ChunkTransport : public LinkTransport
{
public:
    ChunkTransport(const uint8_t *data, size_t size) : LinkTransport(0.01), m_data(data), m_size(size) {}
    void disconnect() override {}
    bool is_connected() const override { return true; }
    std::optional<QByteArray> send_and_recv(const QByteArray &request, double) override
    {
        last_request = request;
        last_reply.reset();
        if (m_pos >= m_size)
            return std::nullopt;
        const size_t head = m_data[m_pos++];
        const size_t take = std::min<size_t>(head & 0x7F, m_size - m_pos);
        QByteArray reply(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(take));
        m_pos += take;
        if ((head & 0x80) && reply.size() >= 8 && request.size() >= 8) {
            reply[0] = char(255);
            reply[1] = char(42);
            reply[2] = char(reply.size());
            reply[3] = request[3];
            reply[4] = request[4];
            reply[5] = request[5];
            const quint16 crc = crc_ccitt_false(reply, reply.size() - 2);
            reply[reply.size() - 2] = char(crc >> 8);
            reply[reply.size() - 1] = char(crc & 0xFF);
        }
        last_reply = reply;
        return reply;
    }
    bool exhausted() const { return m_pos >= m_size; }

    QByteArray last_request;
    std::optional<QByteArray> last_reply;

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One operation's outcome against the rule: accepted exactly when the reply
// that came was valid for the request's command, object and connector.
template <typename R>
void check(const ChunkTransport &t, const std::optional<R> &result, int reply_len, int cmd, int obj, int conn)
{
    // The request itself: the client's own frame, addressed to the controller.
    require(t.last_request.size() >= 8 && quint8(t.last_request[0]) == 42 && quint8(t.last_request[1]) == 255
            && quint8(t.last_request[3]) == cmd && quint8(t.last_request[4]) == obj
            && quint8(t.last_request[5]) == conn);
    require(result.has_value() == reply_valid(t.last_reply, reply_len, cmd, obj, conn));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 4) {
        const QByteArray frame(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
        const int len = data[0], cmd = data[1], obj = data[2], conn = data[3];
        require(dvk::check_reply(frame, len, quint8(cmd), quint8(obj), quint8(conn))
                == reply_valid(frame, len, cmd, obj, conn));
    }

    auto transport = std::make_shared<ChunkTransport>(data, size);
    const DvkDriver dvk(transport);
    const ChunkTransport &t = *transport;
    const double to = 0.01;
    // Bounded: every call takes at least one byte while input remains.
    for (int round = 0; round < 64 && !transport->exhausted(); ++round) {
        const auto word = dvk.read_parameter(1, to);
        check(t, word, 10, 102, 2, 1);
        require(!word || *word == (quint8(t.last_reply->at(6)) | quint8(t.last_reply->at(7)) << 8));
        const auto flash = dvk.read_flash_parameter(2, to);
        check(t, flash, 12, 102, 4, 2);
        require(!flash || *flash == dvk::u32_at(*t.last_reply, 6));
        const auto group = dvk.read_group_parameter(0, to);
        check(t, group, 28, 102, 5, 0);
        for (int i = 0; group && i < 10; ++i)
            require((*group)[size_t(i)] == (quint8(t.last_reply->at(6 + 2 * i)) | quint8(t.last_reply->at(7 + 2 * i)) << 8));
        check(t, dvk.read_group_variable(1, to), 28, 102, 10, 1);
        check(t, dvk.write_main_parameters(3, to), 14, 101, 8, 0);
        check(t, dvk.read_date_time(to), 14, 102, 13, 0);
        check(t, dvk.read_parameter_factory_value(4, to), 12, 102, 14, 4);
        check(t, dvk.read_device_description(1, to), 30, 102, 24, 1);
        check(t, dvk.read_timetable(5, to), 14, 102, 11, 5);
        check(t, dvk.write_timetable(1, 0x7F, 0x0830, 1, to), 9, 101, 11, 1);
        check(t, dvk.write_events_command(1, to), 10, 101, 20, 1);
        check(t, dvk.read_events_data(to), 16, 102, 20, 0);
        check(t, dvk.read_calendar_exception_number(to), 10, 102, 21, 0);
        check(t, dvk.read_calendar_exception(1, to), 21, 102, 22, 1);
        check(t, dvk.write_calendar_exception(0, 0, 8, 1, 1, 1, 26, 0, 9, 1, 1, 1, 26, 1, 0, 0, to), 10, 101, 22, 0);
        check(t, dvk.write_parameter(7, 215, to), 8, 103, 2, 7);
        check(t, dvk.store_parameters(to), 8, 103, 6, 0);
        check(t, dvk.erase_calendar_exception(0, 3, to), 8, 103, 22, 0);
    }
    return 0;
}
