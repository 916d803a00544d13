#pragma once
// NetworkAddress: the one record every part of networking uses to name a transport address, an
// IPv4 host and port or an AppleTalk network, node and socket. Copied by value, passed by pointer.
// Ports and hosts are kept in network byte order wherever they are stored; the family word is in
// the machine's own order. Nothing here allocates or fails.
#include <cstdint>

// The network kind of endpoints and machine queries; as a bit in kind masks, 1 << kind.
enum NetworkKind : uint16_t {
    kNetworkTcpIp = 0,
    kNetworkAppleTalk = 1,
};

constexpr uint32_t kNetAddressBytes = 256;
constexpr uint32_t kNetAddressLengthIP = 16;
constexpr uint32_t kNetAddressLengthAppleTalk = 8;
constexpr uint16_t kNetFamilyIP = 0x0002;
constexpr uint16_t kNetFamilyAppleTalk = 0x0100;
constexpr uint16_t kNetFamilyMask = 0xFF0F;  // the family is always judged through this mask
constexpr uint32_t kNetAddressTextSize = 256;

struct NetworkAddress {
    uint32_t length;                // meaningful bytes in `bytes`: 16 IP, 8 AppleTalk, 0 none
    uint8_t bytes[kNetAddressBytes];  // IP: family, port, host, 8 zero; AppleTalk: family, network, node, socket, DDP type, 0
};

// --- Making
void NetAddr_MakeIP(NetworkAddress* addr, uint16_t port, uint32_t host);  // both in network byte order
void NetAddr_MakeAppleTalk(NetworkAddress* addr, uint16_t network, uint8_t node, uint8_t socket, uint8_t ddpType);
void NetAddr_MakeAny(NetworkAddress* addr, uint16_t kind);  // 0.0.0.0:0 or the zero AppleTalk form; else empty
void NetAddr_Copy(NetworkAddress* dst, const NetworkAddress* src);  // length word and at most 256 bytes
void NetAddr_Clear(NetworkAddress* addr);                            // length 0, every byte 0

// --- Reading
uint16_t NetAddr_GetFamily(const NetworkAddress* addr);  // the family word ANDed with 0xFF0F
bool NetAddr_IsEmpty(const NetworkAddress* addr);        // length 0 or 1, or no family
bool NetAddr_IsAppleTalk(const NetworkAddress* addr);
void NetAddr_GetIP(const NetworkAddress* addr, uint16_t* port, uint32_t* host);  // as stored; outs optional
void NetAddr_GetAppleTalk(const NetworkAddress* addr, uint16_t* network, uint8_t* node, uint8_t* socket,
                          uint8_t* ddpType);  // outs optional
bool NetAddr_Equal(const NetworkAddress* a, const NetworkAddress* b);  // by family and the form's fields
char* NetAddr_ToText(const NetworkAddress* addr, char* text);          // text holds 256 bytes; returns it

// --- Deriving
void NetAddr_MakeBroadcast(NetworkAddress* dst, const NetworkAddress* src);  // classful; dst may be src
bool NetAddr_IsBroadcastFor(const NetworkAddress* candidate, const NetworkAddress* addr);
void NetAddr_NextPort(NetworkAddress* addr);  // the next port above 1024, or the next AppleTalk socket
