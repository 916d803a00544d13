// Takes arbitrary bytes as what a stream connection delivers, in chunks the input itself cuts,
// and runs them through a framed endpoint's message framer under the rule the first byte picks.
// Any access outside a buffer shows up under the sanitizers; the checks below stop when the
// messages handed on are not the bytes received, in order, or a message leaves its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/lib_queue.h"
#include "lib/core/lib_runtime.h"
#include "net/net_endpoint_private.h"
#include "net/net_stream.h"
#include "net/net_transport.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;

constexpr int32_t kRules[] = {kNetFrameFullBuffer, kNetFrameLine, kNetFrameCrLf, kNetFrameZero, kNetFrameLength};

void ignoreEvents(NetEndpoint*, void*, uint32_t) {}

struct Queues {
    LibQueue sendReturn{}, freeQueue{}, delivery{}, expedited{};
    ~Queues() {
        for (LibQueue* q : {&sendReturn, &freeQueue, &delivery, &expedited}) NetBuffer_FreeAll(q);
    }
};

// Takes every delivered message, appends its bytes and gives the buffer back, as the owner does.
void collect(Queues& q, LibQueue* from, std::string& out) {
    while (NetBuffer* b = NetBuffer_Take(from)) {
        NetStreamBuffer* s = NetBuffer_AsStream(b);
        check(s->length >= 1 && s->length <= s->capacity);
        out.append(reinterpret_cast<const char*>(NetBuffer_Data(s)), s->length);
        Queue_Enqueue(&q.freeQueue, &b->link);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Lib_Init() == kLibErrNone;
    check(ready);
    if (size < 3) return 0;
    NetFramingRule rule;
    rule.code = kRules[data[0] % 5];
    const uint32_t capacity = 8 + data[1] % 120;
    const uint32_t buffers = 1 + data[2] % 12;
    data += 3;
    size -= 3;

    Queues q;
    check(NetBuffer_AddToPool(&q.freeQueue, kNetBufferStream, buffers, capacity) == kLibErrNone);
    NetEndpoint* ep = NetEndpoint_OpenFramed(kNetworkTcpIp, nullptr, ignoreEvents, rule, &q.sendReturn, &q.freeQueue,
                                             &q.delivery, &q.expedited);
    check(ep != nullptr);

    // Each chunk: a length byte (1 … capacity, the top bit sends it expedited), then its bytes.
    std::string sent[2], got[2];
    size_t at = 0;
    while (at < size) {
        const bool urgent = data[at] & 0x80;
        const uint32_t want = 1 + (data[at] & 0x7F) % capacity;
        ++at;
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(want, size - at));
        if (length == 0) break;
        NetStreamBuffer* chunk = NetBuffer_AsStream(NetBuffer_Take(&q.freeQueue));
        if (!chunk) {
            // The owner gives buffers back, as it would on the next idle pass.
            collect(q, &q.delivery, got[0]);
            collect(q, &q.expedited, got[1]);
            ep->ownerProc(ep, ep->ownerData, kNetEventIdle);
            chunk = NetBuffer_AsStream(NetBuffer_Take(&q.freeQueue));
            if (!chunk) break;
        }
        std::memcpy(NetBuffer_Data(chunk), data + at, length);
        chunk->length = length;
        at += length;
        sent[urgent].append(reinterpret_cast<const char*>(NetBuffer_Data(chunk)), length);
        Queue_Enqueue(urgent ? ep->expedited : ep->received, &chunk->header.link);
        ep->ownerProc(ep, ep->ownerData, urgent ? kNetEventExpedited : kNetEventData);
    }
    ep->ownerProc(ep, ep->ownerData, kNetEventDisconnected);
    for (int pass = 0; pass < 4; ++pass) {
        collect(q, &q.delivery, got[0]);
        collect(q, &q.expedited, got[1]);
        ep->ownerProc(ep, ep->ownerData, kNetEventIdle);
    }
    // What was handed on is what came in, in order; a malformed length may break off the rest.
    for (int i = 0; i < 2; ++i) {
        check(got[i].size() <= sent[i].size());
        check(sent[i].compare(0, got[i].size(), got[i]) == 0);
    }
    NetEndpoint_CloseStream(ep);
    return 0;
}
