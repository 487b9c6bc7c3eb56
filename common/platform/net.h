#pragma once
// The few socket calls the program makes itself (everything else goes through libcurl): a free
// loopback port for a child's server, and the socket libcurl connects through once the address
// has been checked.
//
// Contract: a port from free_loopback_port was free a moment ago; the caller starts its server on
// it and tries again when another program took it in between. open_socket gives a socket that no
// program started later inherits, or -1. numeric_address writes an address as digits, never a
// name looked up.
//
// Linux uses BSD sockets with SOCK_CLOEXEC. Another system gives the same: Windows with Winsock
// (WSAStartup once, which libcurl's global init already did; WSASocket with
// WSA_FLAG_NO_HANDLE_INHERIT; a SOCKET is not an int, so a Windows build widens Socket to
// curl_socket_t); macOS sets FD_CLOEXEC with fcntl right after socket().
#include <string>

namespace qx::platform {

using Socket = int;

int free_loopback_port();
Socket open_socket(int family, int type, int protocol);
// The address (a struct sockaddr of `length` bytes) as numbers; empty when it cannot be read.
std::string numeric_address(const void* address, unsigned length);

}  // namespace qx::platform
