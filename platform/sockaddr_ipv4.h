#pragma once
// Conversion between our IPv4 address record and the socket calls' own; inside platform/ only.
#include <netinet/in.h>

#include "platform/net_socket.h"

namespace platform {

inline sockaddr_in toSockaddr(const Ipv4Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.host;
    return sa;
}

inline Ipv4Address fromSockaddr(const sockaddr_in& sa) { return Ipv4Address{sa.sin_addr.s_addr, sa.sin_port}; }

}  // namespace platform
