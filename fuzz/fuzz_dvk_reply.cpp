// Feeds arbitrary bytes to every read of the DVK client as the controller's
// replies: each check must refuse what is not a well-formed reply, and nothing
// may read past a frame.
#include "link/dvk_driver.h"
#include "link/dvk_frame.h"
#include "link/link_transport.h"

#include <cstdint>
#include <cstddef>
#include <memory>

namespace {

// Hands out the fuzz input as one reply per exchange; the first byte of each
// chunk gives its length, so a reply can be short, exact or too long.
class ChunkTransport : public LinkTransport
{
public:
    ChunkTransport(const uint8_t *data, size_t size) : LinkTransport(0.01), m_data(data), m_size(size) {}
    void disconnect() override {}
    bool is_connected() const override { return true; }
    std::optional<QByteArray> send_and_recv(const QByteArray &, double) override
    {
        if (m_pos >= m_size)
            return std::nullopt;
        const size_t len = m_data[m_pos++];
        const size_t take = std::min(len, m_size - m_pos);
        QByteArray reply(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(take));
        m_pos += take;
        return reply;
    }
    bool exhausted() const { return m_pos >= m_size; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 4) {
        const QByteArray frame(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
        (void)dvk::check_reply(frame, data[0], data[1], data[2], data[3]);
    }

    auto transport = std::make_shared<ChunkTransport>(data, size);
    const DvkDriver dvk(transport);
    const double t = 0.01;
    // Bounded: every call takes at least one byte while input remains.
    for (int round = 0; round < 64 && !transport->exhausted(); ++round) {
        (void)dvk.read_parameter(1, t);
        (void)dvk.read_flash_parameter(2, t);
        (void)dvk.read_group_parameter(0, t);
        (void)dvk.read_group_variable(1, t);
        (void)dvk.write_main_parameters(3, t);
        (void)dvk.read_date_time(t);
        (void)dvk.read_parameter_factory_value(4, t);
        (void)dvk.read_device_description(0, t);
        (void)dvk.read_timetable(5, t);
        (void)dvk.write_timetable(1, 0x7F, 0x0830, 1, t);
        (void)dvk.write_events_command(1, t);
        (void)dvk.read_events_data(t);
        (void)dvk.read_calendar_exception_number(t);
        (void)dvk.read_calendar_exception(1, t);
        (void)dvk.write_calendar_exception(0, 0, 8, 1, 1, 1, 26, 0, 9, 1, 1, 1, 26, 1, 0, 0, t);
        (void)dvk.store_parameters(t);
    }
    return 0;
}
