#pragma once
// The transport library: endpoints of three types (resolver, datagram, stream) that exchange data
// through their owner's queues of buffers and report everything to the owner as numbered events;
// starting and stopping the network kinds; the idle pass that drives every endpoint; and what the
// machine knows of its network (availability, local addresses, gateway, host name).
//
// Endpoint work runs in two places: on the notifier thread (one for the process, fed by epoll)
// and in API calls and idle passes. Both run inside the endpoint's exclusion, a recursive lock
// that is also what its critical section enters; notifier work runs in deferred context. A
// datagram send called by a thread that holds nothing else of the endpoint makes its socket call
// outside the exclusion, the sending flag keeping the order; the send queue is only touched
// inside. Lock order: an endpoint's exclusion first, the library's global lock inside it. Entering an
// exclusion while holding the global lock is allowed: the wait for a busy exclusion gives the
// global lock up and takes it back afterwards. Never close an endpoint while holding its section.
//
// Owner procedures may be called on the notifier thread, inside the exclusion: they may queue
// work, set flags, move buffers between queues and send, but must not close the endpoint nor
// wait for the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "net/net_address.h"

namespace platform {
class DatagramSockets;
}

// Transport results, family -71xx of the library's codes.
enum : LibStatus {
    kNetErrPlatform = -7100,    // a call on an open socket failed (option, notifier)
    kNetErrNotLoaded = kLibErrNetNotLoaded,  // -7101: the network kind cannot be started or used
    kNetErrOpen = -7102,        // the socket (or name service) cannot be opened
    kNetErrBind = -7103,        // the local address cannot be bound (a port in use, among others)
    kNetErrName = -7104,        // the AppleTalk name could not be registered
    kNetErrConnect = -7105,     // connecting or accepting failed
    kNetErrNoAddress = -7108,   // nothing found, no local address, or no host name
    kNetErrState = -7109,       // not bound, not connected, or closed by the system
    kNetErrRefused = -7110,     // the peer refused
};

enum : uint16_t { kNetEndpointResolver = 1, kNetEndpointDatagram = 2, kNetEndpointStream = 3 };

enum NetEndpointState : uint16_t {
    kNetStateIdle = 0,          // not bound, or closed by the system
    kNetStateListening = 1,
    kNetStateOffered = 2,       // a connection is offered to a listening stream
    kNetStateConnecting = 3,
    kNetStateBound = 4,         // bound (resolver, datagram) or connected (stream)
    kNetStateReleasing = 5,     // the local side sent its orderly release and still receives
    kNetStatePeerReleased = 6,  // the peer sent its orderly release; the local side may still send
    kNetStateClosing = 7,       // inside an unbind
    kNetStateDisconnected = 8,
};

enum NetEndpointEvent : uint32_t {
    kNetEventCreated = 0,
    kNetEventReset = 1,             // after creation and after every unbind
    kNetEventIdle = 2,              // every idle pass while the state is not 0
    kNetEventFreed = 3,             // about to be freed
    kNetEventResolved = 8,          // a resolver result is in the received queue
    kNetEventRequestDone = 9,
    kNetEventSent = 10,             // a buffer is back in the send-return queue
    kNetEventUnreachable = 11,      // a datagram was reported undeliverable
    kNetEventData = 12,             // a buffer is in the received queue
    kNetEventExpedited = 13,        // a buffer is in the expedited queue
    kNetEventNeedBuffers = 14,      // the free-receive queue is empty: add buffers now
    kNetEventOffered = 15,
    kNetEventConnected = 16,
    kNetEventPeerReleased = 17,
    kNetEventDisconnected = 18,
    kNetEventProviderClosed = 19,   // the system closed the socket under the endpoint; state 0
};

struct NetEndpoint;  // opaque
using NetEndpointEventProc = void (*)(NetEndpoint* endpoint, void* ownerData, uint32_t event);

// In place of a procedure: event n sets bit (n mod 32) of the uint32_t the owner data points to.
inline const NetEndpointEventProc kNetEventSetsBits = reinterpret_cast<NetEndpointEventProc>(intptr_t(-1));

// Reports one event: nothing for a null procedure, a bit for kNetEventSetsBits, else a call.
void NetEndpoint_Notify(NetEndpointEventProc proc, void* ownerData, NetEndpoint* endpoint, uint32_t event);

// ---- Buffers: blocks from Mem_NewPtr, in at most one queue at a time; whoever takes one off a
// queue owns it until it puts it into another queue or frees it.
enum : uint32_t { kNetBufferResolver = 1, kNetBufferDatagram = 2, kNetBufferStream = 3 };

struct NetBuffer {
    LibQueueElement link;  // zero when made
    void* userWord;        // null when made; the owner's
};

struct NetResolverRequest {
    NetBuffer header;
    NetworkAddress result;
    char hostText[256];  // C string
};
constexpr size_t kNetResolverRequestSize = sizeof(NetResolverRequest) < 536 ? 536 : sizeof(NetResolverRequest);

struct NetDatagramBuffer {
    NetBuffer header;
    NetworkAddress address;  // the destination when sending, the sender when received
    uint32_t capacity;       // data bytes the block holds, fixed when made
    uint32_t length;         // data bytes in use
};

struct NetStreamBuffer {
    NetBuffer header;
    uint32_t capacity;
    uint32_t length;
};

// Data follows the record in the same block: a block of sizeof(record) + capacity bytes.
inline uint8_t* NetBuffer_Data(NetDatagramBuffer* b) { return reinterpret_cast<uint8_t*>(b + 1); }
inline uint8_t* NetBuffer_Data(NetStreamBuffer* b) { return reinterpret_cast<uint8_t*>(b + 1); }
inline NetDatagramBuffer* NetBuffer_AsDatagram(NetBuffer* b) { return reinterpret_cast<NetDatagramBuffer*>(b); }
inline NetStreamBuffer* NetBuffer_AsStream(NetBuffer* b) { return reinterpret_cast<NetStreamBuffer*>(b); }
inline NetResolverRequest* NetBuffer_AsResolver(NetBuffer* b) { return reinterpret_cast<NetResolverRequest*>(b); }

LibStatus NetBuffer_AddToPool(LibQueue* queue, uint32_t form, uint32_t count, uint32_t capacity);  // -7004 midway
NetBuffer* NetBuffer_Take(LibQueue* queue);                     // the first buffer, or null
NetBuffer* NetBuffer_WaitFor(LibQueue* queue, uint32_t seconds);  // pumping idle; null on time-out
void NetBuffer_FreeAll(LibQueue* queue);

// ---- Settings: what tests point at loopback and what the machine would otherwise be asked.
struct NetTransportSettings {
    // Endpoint work on the notifier thread; false: NetEndpoint_Idle polls every endpoint instead
    // (deterministic, for tests). Takes effect at the next start-up of TCP/IP.
    bool notifierThread = true;
    // The default gateway: empty asks the kernel's routing table, "none" means there is none,
    // else a dotted IPv4 address.
    std::string gateway;
    // The local address toward the gateway: empty asks the kernel, else a dotted IPv4 address.
    std::string gatewayLocalAddress;
    // The host the kernel is asked the way to when no gateway is set (the way to the Internet).
    std::string routeProbeHost = "128.0.0.1";
    // This machine's interface addresses (dotted IPv4); unset: the system's interfaces.
    std::optional<std::vector<std::string>> localAddresses;
    // Whether a loopback interface alone makes TCP/IP available.
    bool loopbackCountsAsNetwork = false;
    // The socket calls of datagram endpoints bound from now on; null: the system's.
    platform::DatagramSockets* datagramSockets = nullptr;
};
void NetEndpoint_SetSettings(const NetTransportSettings& settings);  // main thread
NetTransportSettings NetEndpoint_GetSettings();

// ---- Starting and stopping
LibStatus NetEndpoint_Startup(uint32_t kindMask);  // bit 0 TCP/IP, bit 1 AppleTalk; -7101 unless all start
void NetEndpoint_Shutdown();                       // exit procedure: stops every started kind
void NetEndpoint_Idle();                           // idle procedure: NetEndpoint_IdleAll while TCP/IP runs
void NetEndpoint_IdleAll();                        // every endpoint's idle step: resolvers, datagrams, streams

// ---- Availability (AppleTalk is never present here)
bool NetEndpoint_IsNetworkStarted(uint16_t kind);
bool NetEndpoint_IsNetworkPresent(uint16_t kind);
bool NetEndpoint_IsNetworkAvailable(uint16_t kind);  // started, or present with an interface configured

// ---- The machine
// Clears the first `size` entries, fills as many as fit and returns how many there are (may
// exceed size): the default interface's address, every other interface address once, 127.0.0.1.
uint32_t NetEndpoint_GetLocalAddresses(uint16_t kind, NetworkAddress* addresses, uint32_t size);
LibStatus NetEndpoint_GetPrimaryAddress(uint16_t kind, NetworkAddress* address);  // -7108 when none
// The default gateway and the local address toward it (outs optional); -7003 for an AppleTalk
// reference, 0 with empty outs while TCP/IP is not started, -7005 when there is none.
LibStatus NetEndpoint_GetGateway(const NetworkAddress* reference, NetworkAddress* gateway, NetworkAddress* local);
LibStatus NetEndpoint_GetHostName(char* text);  // 256 bytes; -7108 when it cannot be read
LibStatus NetEndpoint_GetNetworkInfo(uint16_t kind, void* out, uint32_t selector, uint32_t argument);

// ---- Any endpoint
uint16_t NetEndpoint_GetType(const NetEndpoint* endpoint);
uint16_t NetEndpoint_GetNetworkKind(const NetEndpoint* endpoint);
uint16_t NetEndpoint_GetState(const NetEndpoint* endpoint);
CriticalSection* NetEndpoint_GetCriticalSection(NetEndpoint* endpoint);  // enters the endpoint's exclusion
void NetEndpoint_GetOwner(const NetEndpoint* endpoint, NetEndpointEventProc* proc, void** data);
void NetEndpoint_GetQueues(const NetEndpoint* endpoint, LibQueue** sendReturn, LibQueue** freeReceive,
                           LibQueue** received, LibQueue** expedited);
