// Arbitrary bytes as the controller's side of the firmware-update protocol
// (port 5001), sent over a loopback connection to the update client. The
// harness runs its own reading of the same stream beside the client and traps
// on any disagreement. The rule it checks:
// - framing: a frame is read as 5 bytes (magic B3 7E, code, little-endian
//   length) then length - 5 more (at least 2: firmware type ... ACK); a data
//   ACK needs 3 bytes before its ACK byte; a rejected frame leaves its unread
//   bytes in the stream;
// - acceptance: each command accepts only its own response code (a state
//   response with at least 3 payload bytes), a data chunk only an ACK 0 of its
//   own sequence number, an identification only code A1 with length 10;
// - late replies: this client does not end a command on a well-formed reply
//   of another code (or a data ACK of another chunk); it passes over it and
//   reads on within the same time-out, because a retried request's second
//   acknowledgement would otherwise stand for the next request's reply and
//   shift every reply after it by one;
// - closing: silence after a state read or write, a start or an end closes
//   the link unless a passed-over reply came (the controller did answer);
//   silence after an abort or an identification keeps it; a closed link
//   answers nothing.
//
// Input: byte 0 gives the number n (1 to 8) of operation bytes that follow;
// the rest is the stream. The operations are run in turn, at most 24.
#include "loopback_listener.h"

#include "firmware/tcp_update_driver.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Frame
{
    int code = 0, fw_type = 0, ack = 0, seq = -1;
    QByteArray payload;
};

// The harness's reading of the stream.
class StreamModel
{
public:
    explicit StreamModel(QByteArray bytes) : m_s(std::move(bytes)) {}
    bool connected = true;

    std::optional<QByteArray> read(int n)
    {
        if (m_pos + n > m_s.size()) {
            m_pos = m_s.size();
            return std::nullopt;
        }
        const QByteArray out = m_s.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    std::optional<Frame> frame(bool with_seq)
    {
        if (!connected)
            return std::nullopt;
        const auto head = read(5);
        if (!head || quint8(head->at(0)) != 0xB3 || quint8(head->at(1)) != 0x7E)
            return std::nullopt;
        const int length = quint8(head->at(3)) | quint8(head->at(4)) << 8;
        if (length - 5 < 2)
            return std::nullopt;
        const auto body = read(length - 5);
        if (!body)
            return std::nullopt;
        Frame f;
        f.code = quint8(head->at(2));
        f.fw_type = quint8(body->at(0));
        f.ack = quint8(body->back());
        const int before_ack = int(body->size()) - 1;
        if (with_seq && f.code == 0x91) {
            if (before_ack < 3)
                return std::nullopt;
            f.seq = quint8(body->at(1)) | quint8(body->at(2)) << 8;
            f.payload = body->mid(3, before_ack - 3);
        } else {
            f.payload = body->mid(1, before_ack - 1);
        }
        return f;
    }
    // A command with one response code; `closes`: silence closes the link.
    std::optional<Frame> command(int reply_code, bool closes)
    {
        if (!connected)
            return std::nullopt;
        auto f = frame(false);
        bool foreign = false;
        while (f && f->code != reply_code) {  // a late reply to an earlier request is passed over
            foreign = true;
            f = frame(false);
        }
        if (!f && closes && !foreign)  // silence closes; a controller that did answer keeps the link
            connected = false;
        return f;
    }

private:
    QByteArray m_s;
    qsizetype m_pos = 0;
};

// What the client sent is read and dropped, so its sends never block.
void drain(int fd)
{
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static quint16 port = 0;
    static const int server = fuzz_net::loopback_listener(port);
    if (server < 0 || size < 2)
        return 0;
    const size_t n_ops = 1 + data[0] % 8;
    if (size < 1 + n_ops)
        return 0;
    const uint8_t *ops = data + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + n_ops), qsizetype(size - 1 - n_ops));

    TcpUpdateDriver driver;
    require(driver.connect(QStringLiteral("127.0.0.1"), port, 2.0));
    const int peer = ::accept(server, nullptr, nullptr);
    require(peer >= 0);
    for (qsizetype sent = 0; sent < stream.size();) {
        const ssize_t k = ::send(peer, stream.constData() + sent, size_t(stream.size() - sent), MSG_NOSIGNAL);
        require(k > 0);
        sent += k;
    }
    ::shutdown(peer, SHUT_WR);  // the end of the stream; what the client sends is still taken

    StreamModel model(stream);
    const double t = 0.5;
    for (int i = 0; i < 24; ++i) {
        const int fw = (i & 1) ? FW_TYPE_APP_BLE : FW_TYPE_APP_REGUL;
        switch (ops[size_t(i) % n_ops] % 7) {
        case 0: {
            const auto got = driver.read_state(fw, t);
            auto want = model.command(0x81, true);
            if (want && want->payload.size() < 3)
                want.reset();
            require(got.has_value() == want.has_value());
            if (got)
                require(got->fw_type == want->fw_type && got->regul_state == quint8(want->payload[0])
                        && got->ble_state == quint8(want->payload[1]) && got->progress == quint8(want->payload[2])
                        && got->ack == want->ack);
            break;
        }
        case 1: {
            const auto got = driver.write_state(fw, STATE_GOING_BOOT, t);
            const auto want = model.command(0x82, true);
            require(got.has_value() == want.has_value() && (!got || *got == want->ack));
            break;
        }
        case 2: {
            const auto got = driver.update_start(fw, 2048, 0x12345678u, t);
            const auto want = model.command(0x90, true);
            require(got.has_value() == want.has_value() && (!got || *got == want->ack));
            break;
        }
        case 3: {
            const auto got = driver.update_end(fw, t);
            const auto want = model.command(0x92, true);
            require(got.has_value() == want.has_value() && (!got || *got == want->ack));
            break;
        }
        case 4: {
            const auto got = driver.update_abort(fw, t);
            const auto want = model.command(0x93, false);
            require(got.has_value() == want.has_value() && (!got || *got == want->ack));
            break;
        }
        case 5: {
            const auto got = driver.read_identification(t);
            std::optional<Identification> want;
            if (model.connected) {
                const auto head = model.read(5);
                if (head && quint8(head->at(0)) == 0xB3 && quint8(head->at(1)) == 0x7E && quint8(head->at(2)) == 0xA1
                    && (quint8(head->at(3)) | quint8(head->at(4)) << 8) == 10) {
                    if (const auto rest = model.read(5)) {
                        Identification id;
                        id.serial = quint32(quint8(rest->at(0))) | quint32(quint8(rest->at(1))) << 8
                                    | quint32(quint8(rest->at(2))) << 16 | quint32(quint8(rest->at(3))) << 24;
                        id.ack = quint8(rest->at(4));
                        want = id;
                    }
                }
            }
            require(got.has_value() == want.has_value()
                    && (!got || (got->serial == want->serial && got->ack == want->ack)));
            break;
        }
        case 6: {
            const QByteArray chunk(300, char(0x5A));
            const int tries = 1 + i % 3;
            const auto got = driver.update_data(fw, quint16(i), quint32(i) * 1024, chunk, t, tries);
            bool acked = false;
            for (int k = 0; k < tries && model.connected && !acked; ++k) {
                auto f = model.frame(true);
                // Within a try the client passes over every reply that is not
                // this chunk's acknowledgement (another chunk's, another
                // command's), so that a late reply never stands for this chunk.
                while (f && (f->code != 0x91 || f->seq != quint16(i)))
                    f = model.frame(true);
                acked = f && f->ack == 0;
            }
            if (!acked)
                model.connected = false;

            require(got.has_value() == acked && (!got || *got == ACK_OK));
            break;
        }
        }
        require(driver.is_connected() == model.connected);
        drain(peer);
    }
    driver.disconnect();
    ::close(peer);
    return 0;
}
