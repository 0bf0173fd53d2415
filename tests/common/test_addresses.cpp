#include "test_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// The ports the product dials at fixed numbers on a controller's address.
constexpr int FIXED_PORTS[] = {5000, 5001};

// Second octets left out: the system's own loopback addresses (127.0.0.1,
// 127.0.1.1, 127.0.0.53) and the fixed blocks that older checkouts of this
// suite still use, which may run beside this one.
bool left_out(int n)
{
    return n <= 1 || n == 18 || n == 83 || n == 91 || n == 93 || n >= 255;
}

quint32 block_address(int n, int third, int fourth)
{
    return (127u << 24) | (quint32(n) << 16) | (quint32(third) << 8) | quint32(fourth);
}

// The claim on a block, seen by every process of the machine and dropped by
// the system when this one ends, however it ends.
bool hold_claim(int n)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int len = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "orvela3-tests-127.%d", n);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), size) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // kept open until exit
}

// Whether this process could listen on the address and port (and does not).
bool can_listen(quint32 address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // as the simulator does
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(quint16(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Whether any socket of the machine listens on an address of the block.
bool block_has_listener(int n)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A")  // LISTEN
            continue;
        // The address in the kernel's byte order, as hex digits.
        const quint32 raw = quint32(std::strtoul(local.substr(0, 8).c_str(), nullptr, 16));
        if ((ntohl(raw) >> 16) == ((127u << 8) | quint32(n)))
            return true;
    }
    return false;
}

bool block_free(int n)
{
    if (block_has_listener(n))
        return false;
    // A listener on every address (0.0.0.0 or [::]) takes the fixed ports of the block too.
    for (int port : FIXED_PORTS)
        if (!can_listen(block_address(n, 0, 1), port) || !can_listen(block_address(n, 255, 254), port))
            return false;
    return true;
}

int claim_block()
{
    const int first = int((unsigned(::getpid()) * 2654435761u ^ unsigned(std::time(nullptr))) % 255u);
    for (int i = 0; i < 255; ++i) {
        const int n = (first + i) % 255;
        if (!left_out(n) && hold_claim(n) && block_free(n))
            return n;
    }
    std::fprintf(stderr, "test addresses: no loopback block 127.N.0.0/16 is free; is something listening on "
                         "every address on port 5000 or 5001?\n");
    std::abort();
}

}  // namespace

QString test_ip(const QString &rest)
{
    static std::once_flag once;
    static int n = 0;
    std::call_once(once, [] { n = claim_block(); });
    return QStringLiteral("127.%1.").arg(n) + rest;
}
