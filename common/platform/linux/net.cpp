/*
 * Gives a port the kernel picks on loopback, sockets that are not inherited across exec, and
 * socket addresses as numeric host text.
 */
#include "common/platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::platform {

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind choose a free port, and getsockname then reads back which one.
    addr.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    ::close(fd);
    // The socket is already closed here, so the port is free but not reserved; 0 means socket,
    // bind or getsockname failed.
    return port;
}

Socket open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

std::string numeric_address(const void* address, unsigned length) {
    char host[NI_MAXHOST] = {0};
    if (::getnameinfo(static_cast<const sockaddr*>(address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

}  // namespace qx::platform
