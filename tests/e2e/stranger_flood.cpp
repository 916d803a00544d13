/*
 * Sends session datagrams from an ordinary UDP socket, so the source port is its own and not a
 * member's. The constructor binds the socket, and send() builds each datagram from next_, then
 * sends the same bytes to every port given. Because next_ persists, a later call continues the
 * sequence.
 */
#include "stranger_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/peer_datagram.h"

StrangerFlood::StrangerFlood() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ < 0) return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(socket_);
        // Back to -1, so that ok() is false, send() returns 0 and the destructor does not close
        // the descriptor again.
        socket_ = -1;
    }
}

StrangerFlood::~StrangerFlood() {
    if (socket_ >= 0) ::close(socket_);
}

uint32_t StrangerFlood::send(const std::vector<uint16_t>& ports, uint32_t count) {
    if (socket_ < 0) return 0;
    constexpr uint16_t kinds[] = {kNT_Pkt, kNT_Req, kNT_Resp};
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i, ++next_) {
        uint8_t bytes[kNT_HeaderSize + 4] = {};
        const uint16_t length = sizeof bytes;
        const uint16_t kind = kinds[next_ % 3];
        // Three datagrams, one of each kind, claim index 0 and the next three index 1. With next_
        // at 4, the kind is kNT_Req, the index 1 and the id 6.
        const uint16_t claimed = (next_ / 3) % 2;
        NT_Put16(bytes + kNT_OffsetLength, length);
        NT_Put32(bytes + kNT_OffsetWord, kind == kNT_Pkt ? 0x3u : next_);
        NT_Put16(bytes + kNT_OffsetFlags, NT_MakeFlags(kind, kNT_ClassUser, claimed, true));
        NT_Put16(bytes + kNT_OffsetId, uint16_t(2 + next_ % 20));
        NT_Put32(bytes + kNT_HeaderSize, next_);
        // The CRC field is still zero from the initialiser, and the CRC must be stored before
        // scrambling.
        const uint16_t crc = NT_Crc16(bytes, length);
        NT_Put16(bytes + kNT_OffsetCrc, crc == 0 ? 0xFFFF : crc);
        NT_Scramble(bytes, length, true);
        for (const uint16_t port : ports) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            if (::sendto(socket_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == length) ++sent;
        }
    }
    return sent;
}
