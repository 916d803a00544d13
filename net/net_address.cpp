/*
 * Builds, reads, compares and derives addresses held as a flat byte record. The makers write the
 * family word first, and the other functions choose a layout by that word after masking, so a
 * record without a known family falls through to an empty or false answer in most of them. Ports
 * and hosts are handled in two ways: raw, as stored, for copying and comparing, and assembled from
 * single bytes where the numeric value matters.
 */
#include "net/net_address.h"

#include <cstdio>
#include <cstring>

namespace {

// Byte positions inside `bytes`.
constexpr int kFamilyAt = 0;
// The same bytes hold the port of an IP address and the network of an AppleTalk one, so only the
// family tells which reading is right.
constexpr int kPortAt = 2;
constexpr int kHostAt = 4;
constexpr int kNetworkAt = 2;
constexpr int kNodeAt = 4;
constexpr int kSocketAt = 5;
constexpr int kDdpTypeAt = 6;

void putFamily(NetworkAddress* addr, uint16_t family) { std::memcpy(addr->bytes + kFamilyAt, &family, 2); }

// Good for copying and comparing, not for arithmetic: on a little-endian machine the stored bytes
// 00 50, port 80, come back as 20480.
uint16_t rawPort(const NetworkAddress* addr) {
    uint16_t port;
    std::memcpy(&port, addr->bytes + kPortAt, 2);
    return port;
}

uint32_t rawHost(const NetworkAddress* addr) {
    uint32_t host;
    std::memcpy(&host, addr->bytes + kHostAt, 4);
    return host;
}

// Assembled high byte first, so the result is the same on any machine: bytes 1F 90 give 8080.
uint16_t portNumber(const NetworkAddress* addr) { return uint16_t(addr->bytes[kPortAt] << 8 | addr->bytes[kPortAt + 1]); }

uint16_t networkNumber(const NetworkAddress* addr) {
    return uint16_t(addr->bytes[kNetworkAt] << 8 | addr->bytes[kNetworkAt + 1]);
}

// The classful broadcast host of an IP host, both as stored (first octet first in memory).
uint32_t broadcastHost(uint32_t host) {
    uint8_t octets[4];
    std::memcpy(octets, &host, 4);
    octets[3] = 255;
    if (octets[0] < 192) octets[2] = 255;
    std::memcpy(&host, octets, 4);
    return host;
}

}  // namespace

// Only the first 16 bytes are written and later ones keep what they held, so two equal addresses
// need not match over the whole record.
void NetAddr_MakeIP(NetworkAddress* addr, uint16_t port, uint32_t host) {
    addr->length = kNetAddressLengthIP;
    putFamily(addr, kNetFamilyIP);
    std::memcpy(addr->bytes + kPortAt, &port, 2);
    std::memcpy(addr->bytes + kHostAt, &host, 4);
    std::memset(addr->bytes + 8, 0, 8);
}

void NetAddr_MakeAppleTalk(NetworkAddress* addr, uint16_t network, uint8_t node, uint8_t socket, uint8_t ddpType) {
    addr->length = kNetAddressLengthAppleTalk;
    putFamily(addr, kNetFamilyAppleTalk);
    addr->bytes[kNetworkAt] = uint8_t(network >> 8);
    addr->bytes[kNetworkAt + 1] = uint8_t(network);
    addr->bytes[kNodeAt] = node;
    addr->bytes[kSocketAt] = socket;
    addr->bytes[kDdpTypeAt] = ddpType;
    addr->bytes[7] = 0;
}

void NetAddr_MakeAny(NetworkAddress* addr, uint16_t kind) {
    // Cleared first so that a kind matching neither test leaves an empty record.
    NetAddr_Clear(addr);
    if (kind == kNetworkTcpIp) NetAddr_MakeIP(addr, 0, 0);
    if (kind == kNetworkAppleTalk) NetAddr_MakeAppleTalk(addr, 0, 0, 0, 0);
}

void NetAddr_Copy(NetworkAddress* dst, const NetworkAddress* src) {
    if (dst == src) return;
    // Carried over as it stands, even above 256, since only the byte count below is capped. Code
    // that walks the bytes needs its own limit.
    const uint32_t length = src->length;
    dst->length = length;
    // The length word comes from peers and tables alike; the record never holds more.
    std::memmove(dst->bytes, src->bytes, length < kNetAddressBytes ? length : kNetAddressBytes);
}

void NetAddr_Clear(NetworkAddress* addr) { std::memset(addr, 0, sizeof *addr); }

uint16_t NetAddr_GetFamily(const NetworkAddress* addr) {
    uint16_t family;
    std::memcpy(&family, addr->bytes + kFamilyAt, 2);
    // Bits 4 to 7 are dropped before any comparison: a stored word of 0x0012 counts as 0x0002,
    // which is IP.
    return family & kNetFamilyMask;
}

bool NetAddr_IsEmpty(const NetworkAddress* addr) { return addr->length <= 1 || NetAddr_GetFamily(addr) == 0; }

bool NetAddr_IsAppleTalk(const NetworkAddress* addr) { return NetAddr_GetFamily(addr) == kNetFamilyAppleTalk; }

// The family is not checked. On an AppleTalk record these would be the network, node and socket
// bytes, so the caller must know the form beforehand.
void NetAddr_GetIP(const NetworkAddress* addr, uint16_t* port, uint32_t* host) {
    if (port) *port = rawPort(addr);
    if (host) *host = rawHost(addr);
}

void NetAddr_GetAppleTalk(const NetworkAddress* addr, uint16_t* network, uint8_t* node, uint8_t* socket,
                          uint8_t* ddpType) {
    if (network) *network = networkNumber(addr);
    if (node) *node = addr->bytes[kNodeAt];
    if (socket) *socket = addr->bytes[kSocketAt];
    if (ddpType) *ddpType = addr->bytes[kDdpTypeAt];
}

// The length word plays no part. Two records without a family are equal whatever else they hold,
// and an unknown family equals nothing, not even itself.
bool NetAddr_Equal(const NetworkAddress* a, const NetworkAddress* b) {
    const uint16_t family = NetAddr_GetFamily(a);
    if (family != NetAddr_GetFamily(b)) return false;
    switch (family) {
        case 0: return true;
        case kNetFamilyIP: return rawHost(a) == rawHost(b) && rawPort(a) == rawPort(b);
        case kNetFamilyAppleTalk:
            // The DDP type says what the datagram carries, not where it goes.
            return std::memcmp(a->bytes + kNetworkAt, b->bytes + kNetworkAt, 4) == 0;
        default: return false;
    }
}

char* NetAddr_ToText(const NetworkAddress* addr, char* text) {
    text[0] = 0;
    switch (NetAddr_GetFamily(addr)) {
        case kNetFamilyIP: {
            const uint8_t* h = addr->bytes + kHostAt;
            int n = std::snprintf(text, kNetAddressTextSize, "%u.%u.%u.%u", h[0], h[1], h[2], h[3]);
            if (const uint16_t port = portNumber(addr)) std::snprintf(text + n, kNetAddressTextSize - n, ":%u", port);
            break;
        }
        case kNetFamilyAppleTalk: {
            const uint16_t network = networkNumber(addr);
            int n = network ? std::snprintf(text, kNetAddressTextSize, "%04X", network)
                            : std::snprintf(text, kNetAddressTextSize, "0");
            n += std::snprintf(text + n, kNetAddressTextSize - n, ".%02X", addr->bytes[kNodeAt]);
            if (const uint8_t socket = addr->bytes[kSocketAt])
                std::snprintf(text + n, kNetAddressTextSize - n, ":%02X", socket);
            break;
        }
        default: break;
    }
    return text;
}

void NetAddr_MakeBroadcast(NetworkAddress* dst, const NetworkAddress* src) {
    // Everything needed from the source is read before the clear below, which would wipe it when
    // both pointers name the same record.
    const uint16_t family = NetAddr_GetFamily(src);
    const uint32_t host = rawHost(src);
    const uint16_t network = networkNumber(src);
    NetAddr_Clear(dst);
    if (family == kNetFamilyIP) NetAddr_MakeIP(dst, 0, broadcastHost(host));
    if (family == kNetFamilyAppleTalk) NetAddr_MakeAppleTalk(dst, network, 255, 0, 0);
}

bool NetAddr_IsBroadcastFor(const NetworkAddress* candidate, const NetworkAddress* addr) {
    const uint16_t family = NetAddr_GetFamily(candidate);
    if (family != NetAddr_GetFamily(addr)) return false;
    switch (family) {
        case 0: return true;
        // The port is ignored, but the candidate's host must be exactly the broadcast host derived
        // from the address.
        case kNetFamilyIP: return rawHost(candidate) == broadcastHost(rawHost(addr));
        // For AppleTalk a shared network number is enough; the candidate's node is not looked at.
        case kNetFamilyAppleTalk: return networkNumber(candidate) == networkNumber(addr);
        default: return false;
    }
}

void NetAddr_NextPort(NetworkAddress* addr) {
    switch (NetAddr_GetFamily(addr)) {
        case kNetFamilyIP: {
            uint16_t port = uint16_t(portNumber(addr) + 1);
            // The cast above wraps 65535 to 0, and this lifts it, like any result up to 1024, to
            // 1024. So 80 and 65535 both lead to 1024, and 1024 leads to 1025.
            if (port <= 1024) port = 1024;
            addr->bytes[kPortAt] = uint8_t(port >> 8);
            addr->bytes[kPortAt + 1] = uint8_t(port);
            break;
        }
        case kNetFamilyAppleTalk:
            // Socket 255 wraps to 0 and then moves on to 1, because 0 stands for no socket, as in
            // the text form.
            if (++addr->bytes[kSocketAt] == 0) addr->bytes[kSocketAt] = 1;
            break;
        default: break;
    }
}
