// Buffer pools: blocks of the three buffer forms kept in the owner's queues.
#include <cstring>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "lib/core/lib_runtime.h"
#include "net/net_transport.h"

namespace {

// Header and payload share one block, except for the resolver form, whose size is fixed and
// ignores the capacity. Zero marks an unknown form, for which the pool function adds nothing.
size_t blockSize(uint32_t form, uint32_t capacity) {
    switch (form) {
        case kNetBufferResolver: return kNetResolverRequestSize;
        case kNetBufferDatagram: return sizeof(NetDatagramBuffer) + size_t(capacity);
        case kNetBufferStream: return sizeof(NetStreamBuffer) + size_t(capacity);
        default: return 0;
    }
}

}  // namespace

LibStatus NetBuffer_AddToPool(LibQueue* queue, uint32_t form, uint32_t count, uint32_t capacity) {
    const size_t size = blockSize(form, capacity);
    if (size == 0) return kLibErrNone;
    for (uint32_t i = 0; i < count; ++i) {
        void* const block = Mem_NewPtr(size);
        // Blocks queued before the failure stay in the pool: if the third of eight allocations
        // fails, the queue has gained two.
        if (!block) return kLibErrNoMemory;
        NetBuffer* const b = static_cast<NetBuffer*>(block);
        // Only the common header is zeroed. The payload stays uninitialized, and each branch below
        // must set the fields of its own form.
        std::memset(b, 0, sizeof *b);
        if (form == kNetBufferResolver) {
            NetResolverRequest* const r = NetBuffer_AsResolver(b);
            NetAddr_Clear(&r->result);
            r->hostText[0] = 0;
        } else if (form == kNetBufferDatagram) {
            NetDatagramBuffer* const d = NetBuffer_AsDatagram(b);
            NetAddr_Clear(&d->address);
            d->capacity = capacity;
            d->length = 0;
        } else {
            NetStreamBuffer* const s = NetBuffer_AsStream(b);
            s->capacity = capacity;
            s->length = 0;
        }
        Queue_Enqueue(queue, &b->link);
    }
    return kLibErrNone;
}

// The cast holds only while the link is the first member of the buffer.
NetBuffer* NetBuffer_Take(LibQueue* queue) { return reinterpret_cast<NetBuffer*>(Queue_Dequeue(queue)); }

NetBuffer* NetBuffer_WaitFor(LibQueue* queue, uint32_t seconds) {
    NetBuffer* b = NetBuffer_Take(queue);
    if (b || seconds == 0) return b;
    // Widened before multiplying, as 5000000 seconds would overflow 32 bits in milliseconds.
    const uint64_t deadline = Lib_GetMilliseconds() + uint64_t(seconds) * 1000;
    // Notifier work comes on its own thread here, so each turn may sleep instead of spinning.
    while (!(b = NetBuffer_Take(queue))) {
        // Checked only after a failed take, so a buffer that arrives during the last sleep is
        // still returned.
        if (Lib_GetMilliseconds() >= deadline) return nullptr;
        Lib_WaitBriefly();
    }
    return b;
}

void NetBuffer_FreeAll(LibQueue* queue) { Queue_FreeAll(queue); }
