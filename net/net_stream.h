#pragma once
// Stream endpoints: one TCP connection each, made by connecting or by accepting an offer on a
// listening endpoint. The owner's buffers are sent in order, received data arrives in the owner's
// buffers, and every step of the connection (offered, connected, the peer's orderly release,
// disconnected) is reported as an event. A message framer on top cuts the byte stream into whole
// messages by a framing rule, so that its owner receives one buffer per message.
//
// Buffers are the stream form (NetStreamBuffer). Receiving takes no memory: with no free buffer
// the endpoint reports event 14 once and waits for the next idle pass to find buffers again.
// AppleTalk stream endpoints cannot be opened here.
#include <cstdint>

#include "lib/core/lib_memory.h"
#include "net/net_transport.h"

NetEndpoint* NetEndpoint_OpenStream(uint16_t kind, void* ownerData, NetEndpointEventProc proc, LibQueue* sendReturn,
                                    LibQueue* freeReceive, LibQueue* received,
                                    LibQueue* expedited);  // null when it cannot be made; events 0 and 1
// Binds to `local` (null or unspecified: any address, a free port; the bound address is written
// back) and connects. Time-out 0 returns once the connect is under way (state 3; event 16 or 18
// follows); otherwise waits, pumping idle, until the state leaves 3: -7008 and unbound when the
// time runs out. -7103 bind, -7105 connect failed, -7110 refused at once, -7109 not idle.
LibStatus NetEndpoint_Connect(NetEndpoint* endpoint, NetworkAddress* local, const NetworkAddress* remote,
                              uint32_t timeoutMs);
// Binds to `local` as above and waits for connection offers (state 1; each offer: state 2, event
// 15). -7103 bind, -7100 listen refused, -7109 not idle.
LibStatus NetEndpoint_Listen(NetEndpoint* endpoint, NetworkAddress* local);
// Hands the offered connection to `accepting` (idle; may be the listener itself, which then stops
// listening) or, with null, refuses it abortively; the listener goes back to state 1.
// -7109 when nothing is offered or `accepting` is busy.
LibStatus NetEndpoint_Accept(NetEndpoint* listener, NetEndpoint* accepting);
// Queues the buffer and starts sending; it comes back through the send-return queue with event 10.
// -7109 in state 0 or 8 (and while connecting or listening): the buffer stays the caller's.
LibStatus NetEndpoint_SendStream(NetEndpoint* endpoint, NetStreamBuffer* buffer);
// Orderly release once everything queued has gone out (state 5). -7109 in states 0, 6 and 8.
LibStatus NetEndpoint_Disconnect(NetEndpoint* endpoint);
// Ends the connection (in order with the flag when connected, else abortively) and makes the
// endpoint ready for the next connect; queued buffers go back to the free-receive queue; event 1.
LibStatus NetEndpoint_UnbindStream(NetEndpoint* endpoint, bool orderly);
void NetEndpoint_CloseStream(NetEndpoint* endpoint);  // abortive unbind, event 3, frees
// Both addresses (outs optional); -7109 and empty addresses in states 0 and 8.
LibStatus NetEndpoint_GetStreamAddresses(NetEndpoint* endpoint, NetworkAddress* local, NetworkAddress* remote);

// ---- Message framing
// Returns the whole message's length, or -1 while the data so far does not complete it.
using NetFramingProc = int32_t (*)(void* reserved, void* ownerData, const NetStreamBuffer* data, bool expedited);

enum : int32_t {
    kNetFrameFullBuffer = 0,  // every message is one buffer's capacity (-4 means the same)
    kNetFrameLine = -1,       // ends at LF, CR, or CR LF (one end); a CR last so far ends it too
    kNetFrameCrLf = -2,       // ends at CR LF; a CR last so far ends it too
    kNetFrameZero = -3,       // ends at a zero byte
    kNetFrameFullBuffer2 = -4,
    kNetFrameLength = -5,     // a 32-bit length in this machine's byte order, counting itself, first
};

struct NetFramingRule {
    int32_t code = kNetFrameFullBuffer;  // used when proc is null
    NetFramingProc proc = nullptr;
};

// A stream endpoint whose owner is a framer: the owner gets whole messages in `delivery` (event
// 12) and `expeditedDelivery` (13). A message longer than a buffer is delivered cut at the
// capacity and its rest starts the next one; a length-prefixed message that says it is longer
// than a buffer breaks the connection off (event 18), as the stream cannot be followed past it.
NetEndpoint* NetEndpoint_OpenFramed(uint16_t kind, void* ownerData, NetEndpointEventProc proc,
                                    const NetFramingRule& rule, LibQueue* sendReturn, LibQueue* freeQueue,
                                    LibQueue* delivery, LibQueue* expeditedDelivery);

// Sends a block of memory. Datagram endpoint: one free buffer; a handle larger than the buffer is
// refused whole (-7004, the buffer back in the free queue), never sent cut.
// Stream endpoint: as many free buffers as the handle needs (none for an empty handle). -7004
// when the free-receive queue runs dry (after event 14); -7001 for other endpoint types.
LibStatus NetEndpoint_SendHandle(NetEndpoint* endpoint, const NetworkAddress* remote, MemHandle handle);
