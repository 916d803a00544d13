// The message framer: the owner of a stream endpoint that cuts its byte stream into whole
// messages, one buffer each, by a framing rule. Assembly runs under the library's global lock, so
// that assembly started from an idle pass and from the notifier thread never overlap.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/core/lib_runtime.h"
#include "net/net_stream_private.h"

namespace {

// Bit numbers within NetFramer::flags. The two held bits remember that the peer's release or the
// disconnect came while messages were still waiting for buffers; the idle pass reports them later.
constexpr uint32_t kWaitingForBuffers = 0;
constexpr uint32_t kHeldPeerReleased = 1;
constexpr uint32_t kHeldDisconnected = 2;

constexpr uint32_t kLengthPrefix = 4;

}  // namespace

// Index 0 is the normal stream and 1 the expedited one throughout. Bytes move from raw (or
// partial, which is older) into current and leave through a delivery queue. A buffer sits in one
// of these places at a time, and ends up either with the owner or back in freeQueue.
struct NetFramer {
    void* reserved = nullptr;  // the first argument of a framing procedure
    void* ownerData = nullptr;
    NetFramingRule rule;
    NetEndpointEventProc ownerProc = nullptr;
    uint32_t flags = 0;
    NetStreamBuffer* current[2] = {};  // the message being assembled: normal, expedited
    NetStreamBuffer* partial[2] = {};  // a chunk partly moved into the current message
    LibQueue raw[2] = {};              // chunks as the endpoint received them
    LibQueue* freeQueue = nullptr;
    LibQueue* delivery[2] = {};
    // deliver and takeFreeOrAsk call the owner while the lock is held, so an owner's callback may
    // lead back into assemble on the same thread. The flag makes such a nested call return at
    // once; it covers both streams.
    bool assembling = false;  // under the global lock
    bool malformed = false;   // a length prefix that no buffer can hold
};

bool NetFramer_IsWaiting(const NetFramer* framer) { return Lib_TestBit(&framer->flags, kWaitingForBuffers) != 0; }

namespace {

void toFree(NetFramer* f, NetStreamBuffer* b) {
    if (b) Queue_Enqueue(f->freeQueue, &b->header.link);
}

// The length the message in `b` needs, at most its capacity; 0 for a length no buffer holds.
uint32_t needed(NetFramer* f, const NetStreamBuffer* b, bool expedited) {
    const uint8_t* const data = NetBuffer_Data(const_cast<NetStreamBuffer*>(b));
    const uint32_t length = b->length;
    // Stays -1 while no end is found. The last lines turn that into the full capacity, so assembly
    // goes on filling the buffer and cuts the message there.
    int64_t need = -1;
    if (f->rule.proc) {
        need = f->rule.proc(f->reserved, f->ownerData, b, expedited);
    } else {
        switch (f->rule.code) {
            case kNetFrameLine:
                for (uint32_t i = 0; i < length && need < 0; ++i) {
                    // For "ab\r\ncd" the CR at index 2 has an LF behind it, so 4 bytes are needed;
                    // for "ab\r" it is 3.
                    if (data[i] == '\n') need = i + 1;
                    else if (data[i] == '\r') need = (i + 1 < length && data[i + 1] == '\n') ? i + 2 : i + 1;
                }
                break;
            case kNetFrameCrLf:
                for (uint32_t i = 0; i < length && need < 0; ++i) {
                    // A CR followed by another byte is ordinary data: "a\rb\r\n" passes over index
                    // 1 and ends at the CR at index 3, needing 5 bytes.
                    if (data[i] != '\r') continue;
                    if (i + 1 == length) need = i + 1;
                    else if (data[i + 1] == '\n') need = i + 2;
                }
                break;
            case kNetFrameZero:
                for (uint32_t i = 0; i < length && need < 0; ++i)
                    if (data[i] == 0) need = i + 1;
                break;
            case kNetFrameLength: {
                // Asking for the prefix alone makes the caller append more data and come back once
                // the length can be read.
                if (length < kLengthPrefix) {
                    need = kLengthPrefix;
                    break;
                }
                uint32_t declared;
                std::memcpy(&declared, data, sizeof declared);
                if (declared > b->capacity) return 0;
                // A declared length below 4, even 0, still takes the four prefix bytes, as the
                // length counts itself.
                need = std::max(declared, kLengthPrefix);
                break;
            }
            default: break;  // the buffer is the message
        }
    }
    if (need < 0 || need > int64_t(b->capacity)) return b->capacity;
    // This also keeps 0 free to mean a length that cannot be held, even if a framing procedure
    // answers 0, and makes each turn of the assembly loop use up data.
    return uint32_t(std::max<int64_t>(need, 1));  // every message takes at least one byte
}

void deliver(NetFramer* f, NetEndpoint* ep, int q, NetStreamBuffer* b) {
    Queue_Enqueue(f->delivery[q], &b->header.link);
    NetEndpoint_Notify(f->ownerProc, f->ownerData, ep, q ? kNetEventExpedited : kNetEventData);
}

NetStreamBuffer* nextChunk(NetFramer* f, int q) {
    // The partly used chunk came before everything in raw, so it has to go first to keep the bytes
    // in order.
    if (NetStreamBuffer* const b = f->partial[q]) {
        f->partial[q] = nullptr;
        return b;
    }
    return NetBuffer_AsStream(NetBuffer_Take(&f->raw[q]));
}

// Asks the owner only when the waiting bit was not yet set, then tries again, since the owner may
// have supplied buffers within the event. The bit stays set even when that second try succeeds;
// the idle pass or a reset clears it.
NetStreamBuffer* takeFreeOrAsk(NetFramer* f, NetEndpoint* ep) {
    if (NetBuffer* b = NetBuffer_Take(f->freeQueue)) return NetBuffer_AsStream(b);
    if (!Lib_AtomicSetBit(&f->flags, kWaitingForBuffers))
        NetEndpoint_Notify(f->ownerProc, f->ownerData, ep, kNetEventNeedBuffers);
    return NetBuffer_AsStream(NetBuffer_Take(f->freeQueue));
}

void dropAll(NetFramer* f) {
    for (int q = 0; q < 2; ++q) {
        toFree(f, f->current[q]);
        toFree(f, f->partial[q]);
        f->current[q] = f->partial[q] = nullptr;
        Queue_MoveAll(f->freeQueue, &f->raw[q]);
    }
}

// Cuts as many messages as the data and the free buffers allow. Each turn compares the bytes in
// current with what the rule needs: equal delivers, more splits, fewer appends the next chunk. An
// unfinished message stays in current for the next call; with flush, at the end of the stream, it
// is delivered as it is.
void assemble(NetFramer* f, NetEndpoint* ep, int q, bool flush) {
    Lib_LockGlobal();
    if (f->assembling || f->malformed) {
        Lib_UnlockGlobal();
        return;
    }
    f->assembling = true;
    for (;;) {
        NetStreamBuffer* cur = f->current[q];
        if (!cur) {
            if (!(cur = nextChunk(f, q))) break;
            f->current[q] = cur;
        }
        if (cur->length == 0) {
            toFree(f, cur);
            f->current[q] = nullptr;
            continue;
        }
        const uint32_t need = needed(f, cur, q == 1);
        if (need == 0) {
            // Stays set until the reset event, so later data is not assembled, and the break-off
            // below happens once per connection.
            f->malformed = true;
            dropAll(f);
            break;
        }
        uint8_t* const data = NetBuffer_Data(cur);
        if (need == cur->length) {
            f->current[q] = nullptr;
            deliver(f, ep, q, cur);
            continue;
        }
        // The buffer holds a whole message and the start of the next. With 10 bytes and a need of
        // 4, the 4 are copied to a free buffer and the other 6 move to the front of current.
        if (need < cur->length) {
            const uint32_t rest = cur->length - need;
            if (NetStreamBuffer* const whole = takeFreeOrAsk(f, ep)) {
                const uint32_t length = std::min(need, whole->capacity);
                std::memcpy(NetBuffer_Data(whole), data, length);
                whole->length = length;
                std::memmove(data, data + need, rest);
                cur->length = rest;
                deliver(f, ep, q, whole);
                continue;
            }
            // Without a free buffer the rest can go in front of the next chunk instead, which lets
            // the current buffer itself be delivered. With a rest of 6 and a next chunk of 20
            // bytes, that chunk grows to 26.
            NetStreamBuffer* const next = nextChunk(f, q);
            if (!next) break;  // until buffers come back
            if (rest + next->length > next->capacity) {
                // No room for the rest in front, so the chunk is put back where nextChunk finds it
                // first, with nothing moved.
                f->partial[q] = next;
                break;
            }
            uint8_t* const nextData = NetBuffer_Data(next);
            // The chunk's own bytes must move up before the rest is copied in, or they would be
            // overwritten.
            std::memmove(nextData + rest, nextData, next->length);
            std::memcpy(nextData, data + need, rest);
            next->length += rest;
            cur->length = need;
            f->current[q] = next;
            deliver(f, ep, q, cur);
            continue;
        }
        NetStreamBuffer* const next = nextChunk(f, q);
        if (!next) {
            // While the waiting bit is set the tail is kept, and the idle pass flushes it later if
            // an end event is held.
            if (flush && !NetFramer_IsWaiting(f)) {
                f->current[q] = nullptr;
                deliver(f, ep, q, cur);
            }
            break;
        }
        // Takes whatever fits, not just what the message lacks; the next turn splits off any
        // surplus. With 900 of 1024 bytes filled and a chunk of 300, 124 move and 176 stay in
        // partial.
        const uint32_t moved = std::min(next->length, cur->capacity - cur->length);
        uint8_t* const nextData = NetBuffer_Data(next);
        std::memcpy(data + cur->length, nextData, moved);
        cur->length += moved;
        std::memmove(nextData, nextData + moved, next->length - moved);
        next->length -= moved;
        if (next->length == 0) toFree(f, next);
        else f->partial[q] = next;
    }
    f->assembling = false;
    // Read under the lock, but acted on after it is released, so that breakOff runs outside this
    // function's hold on the lock.
    const bool breakOff = f->malformed;
    Lib_UnlockGlobal();
    if (breakOff) {
        if (StreamEndpoint* const stream = asStream(ep)) stream->breakOff();
    }
}

void assembleBoth(NetFramer* f, NetEndpoint* ep, bool flush) {
    assemble(f, ep, 0, flush);
    assemble(f, ep, 1, flush);
}

void passOn(NetFramer* f, NetEndpoint* ep, uint32_t event) { NetEndpoint_Notify(f->ownerProc, f->ownerData, ep, event); }

// The event procedure the endpoint calls in place of the owner's. Data events become assembly, end
// events wait until held messages are out, and the others are passed on.
void framerEvent(NetEndpoint* ep, void* data, uint32_t event) {
    NetFramer* const f = static_cast<NetFramer*>(data);
    switch (event) {
        case kNetEventReset:
            Lib_LockGlobal();
            // Unfinished data and held end events belong to the connection that is over; they must
            // not show up in the next one. The buffers are back in the free queue before the owner
            // hears of the reset.
            dropAll(f);
            f->flags = 0;
            f->malformed = false;
            Lib_UnlockGlobal();
            passOn(f, ep, event);
            return;
        case kNetEventIdle: {
            // The owner goes first, so buffers it returns in this event are already seen by the
            // check below.
            passOn(f, ep, event);
            if (NetFramer_IsWaiting(f) && !Queue_IsEmpty(f->freeQueue)) {
                // Cleared before assembling, so that running dry again sets the bit and asks the
                // owner anew.
                Lib_AtomicClearBit(&f->flags, kWaitingForBuffers);
                const bool held = Lib_TestBit(&f->flags, kHeldPeerReleased) || Lib_TestBit(&f->flags, kHeldDisconnected);
                assembleBoth(f, ep, held);
            }
            // Tested again because the assembly above may have run out of buffers; then the end
            // events stay held. The release is reported before the disconnect.
            if (!NetFramer_IsWaiting(f)) {
                if (Lib_AtomicClearBit(&f->flags, kHeldPeerReleased)) passOn(f, ep, kNetEventPeerReleased);
                if (Lib_AtomicClearBit(&f->flags, kHeldDisconnected)) passOn(f, ep, kNetEventDisconnected);
            }
            return;
        }
        case kNetEventFreed:
            // The endpoint's pointer is cleared and the owner told before the delete; nothing may
            // touch the framer afterwards.
            if (StreamEndpoint* const stream = asStream(ep)) stream->framer_ = nullptr;
            passOn(f, ep, event);
            delete f;
            return;
        case kNetEventData: assemble(f, ep, 0, false); return;
        case kNetEventExpedited: assemble(f, ep, 1, false); return;
        case kNetEventNeedBuffers:
            passOn(f, ep, event);
            // Starts waiting only if the owner did not refill the queue during the event.
            if (Queue_IsEmpty(f->freeQueue)) Lib_AtomicSetBit(&f->flags, kWaitingForBuffers);
            return;
        case kNetEventPeerReleased:
        case kNetEventDisconnected:
            // Reporting the end now would let it overtake messages still waiting for buffers.
            if (NetFramer_IsWaiting(f)) {
                Lib_AtomicSetBit(&f->flags, event == kNetEventPeerReleased ? kHeldPeerReleased : kHeldDisconnected);
                return;
            }
            assembleBoth(f, ep, true);
            passOn(f, ep, event);
            return;
        case kNetEventProviderClosed:
            assembleBoth(f, ep, true);
            passOn(f, ep, event);
            return;
        default: passOn(f, ep, event); return;
    }
}

}  // namespace

// Puts the framer between endpoint and owner: the endpoint gets the framer as owner data,
// framerEvent as its procedure and the raw queues for received data, while both share the free
// queue. Once opened, the framer is deleted by the freed event; only a failed allocation of the
// endpoint deletes it here.
NetEndpoint* NetEndpoint_OpenFramed(uint16_t kind, void* ownerData, NetEndpointEventProc proc,
                                    const NetFramingRule& rule, LibQueue* sendReturn, LibQueue* freeQueue,
                                    LibQueue* delivery, LibQueue* expeditedDelivery) {
    if (kind != kNetworkTcpIp) return nullptr;  // no ADSP here
    NetFramer* const f = new (std::nothrow) NetFramer;
    if (!f) return nullptr;
    f->ownerData = ownerData;
    f->rule = rule;
    f->ownerProc = proc;
    f->freeQueue = freeQueue;
    f->delivery[0] = delivery;
    f->delivery[1] = expeditedDelivery;
    StreamEndpoint* const ep = new (std::nothrow) StreamEndpoint(kNetEndpointStream, kind, f, framerEvent, sendReturn,
                                                                 freeQueue, &f->raw[0], &f->raw[1]);
    if (!ep) {
        delete f;
        return nullptr;
    }
    ep->framer_ = f;
    ep->open();
    return ep;
}
