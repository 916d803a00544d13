// The system's name lookup for resolver endpoints.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "net/net_resolver.h"

namespace {

int systemHostsForName(const std::string& name, uint32_t* hosts, int max) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type is asked for because getaddrinfo otherwise lists an address once per socket
    // type, and the repeats would use up the max slots.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0) return 0;
    int count = 0;
    for (const addrinfo* a = answer; a && count < max; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in in;
        // The address is copied out instead of read through a cast pointer; s_addr is already in
        // network byte order and is stored unchanged.
        std::memcpy(&in, a->ai_addr, sizeof in);
        hosts[count++] = in.sin_addr.s_addr;
    }
    freeaddrinfo(answer);
    return count;
}

bool systemNameForHost(uint32_t host, std::string* name) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = host;
    char text[NI_MAXHOST];
    // NI_NAMEREQD makes a host without a name fail instead of yielding its dotted text.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, text, sizeof text, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return false;
    *name = text;
    return true;
}

}  // namespace

NetNameLookup NetEndpoint_GetSystemNameLookup() { return {systemHostsForName, systemNameForHost}; }
