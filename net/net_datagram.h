#pragma once
// Datagram endpoints: UDP sockets bound to one local address that send each buffer the owner
// queues to the address written in it, and hand every received datagram, with its sender, to the
// owner's queues. They can also tell which destination the network reported unreachable, and
// read and change the IP time-to-live. AppleTalk endpoints can be opened but never bound.
//
// Buffers are the datagram form (NetDatagramBuffer). The owner's queues may be shared between
// roles but never null. Receiving takes no memory: with no free buffer the endpoint reports
// event 14 once and waits for the next idle pass to find buffers again.
#include <cstdint>

#include "net/net_transport.h"

// Selectors of NetEndpoint_SetOption.
enum : uint32_t {
    kNetOptionReportUnreachable = 0x6000,  // number bit 0: report undeliverable datagrams (event 11)
    kNetOptionTimeToLive = 0x16000,        // value: out pointer to read it; number: set it (at most 255)
    kNetOptionRegisteredName = 0x22000,    // AppleTalk; value: the name ("=:" puts the host name first)
};

NetEndpoint* NetEndpoint_OpenDatagram(uint16_t kind, void* ownerData, NetEndpointEventProc proc,
                                      LibQueue* sendReturn, LibQueue* freeReceive, LibQueue* received,
                                      LibQueue* expedited);  // null when memory runs out; events 0 and 1
// Binds to `local` (null, or host 0 and port 0: any address and a free port) and writes the bound
// address back into it. -7103 when the address cannot be had (a port in use), -7102 when no
// socket can be made, -7100 when an option or the notifier fails, -7109 when already bound.
// After an error the endpoint is unbound again (event 1).
LibStatus NetEndpoint_BindDatagram(NetEndpoint* endpoint, NetworkAddress* local);
// Queues the buffer and starts sending; it comes back through the send-return queue with event
// 10, sent or not. -7109 when not bound: the buffer stays the caller's.
LibStatus NetEndpoint_SendDatagram(NetEndpoint* endpoint, NetDatagramBuffer* buffer);
// Releases the socket; with `letQueuedOut` first waits until a send held back by a full socket
// has gone out. Buffers still waiting go back to the free-receive queue; event 1.
void NetEndpoint_UnbindDatagram(NetEndpoint* endpoint, bool letQueuedOut);
void NetEndpoint_CloseDatagram(NetEndpoint* endpoint);  // unbinds, event 3, frees
LibStatus NetEndpoint_SetOption(NetEndpoint* endpoint, void* value, uint32_t selector, uint32_t number);
LibStatus NetEndpoint_GetBoundAddress(NetEndpoint* endpoint, NetworkAddress* local);  // -7109, empty, when idle
// Once per report: true with the destination the network called unreachable; else false and empty.
bool NetEndpoint_TakeUnreachable(NetEndpoint* endpoint, NetworkAddress* destination);
// Datagrams dropped because they were longer than the buffer they arrived in.
uint32_t NetEndpoint_GetOversizeDrops(const NetEndpoint* endpoint);
