// Reads arbitrary bytes as a received peer-session datagram: opens it, reads its header, copies
// its payload and rewrites it for a resend, as the session does with what the network brings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/peer_datagram.h"

namespace {

// Stops the run, so that the fuzzer keeps the input, when a promise of the reader breaks.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kNT_DatagramLimit) return 0;  // never more than one pool buffer
    static LibQueue pool{};
    if (Queue_IsEmpty(&pool)) check(NetBuffer_AddToPool(&pool, kNetBufferDatagram, 1, kNT_DatagramLimit) == 0);
    NetDatagramBuffer* b = NetBuffer_AsDatagram(NetBuffer_Take(&pool));
    if (size) std::memcpy(NetBuffer_Data(b), data, size);
    b->length = uint32_t(size);
    const bool opened = NT_OpenReceived(b);
    if (!opened) {
        // A bare datagram comes back exactly as it arrived.
        check(b->length == size && (size == 0 || std::memcmp(NetBuffer_Data(b), data, size) == 0));
    } else {
        NT_DatagramHeader h;
        check(NT_ReadHeader(b, &h));
        volatile uint32_t sink = NT_GetWord(b) + NT_GetFlags(b) + NT_GetId(b, 70000) +
                                 NT_GetLastRecvRequestId(b, 5) + NT_GetLastRecvResponseId(b, 1u << 31);
        (void)sink;
        uint8_t payload[kNT_PayloadLimit];
        uint16_t capacity = sizeof payload;
        NT_CopyPayload(b, payload, &capacity);
        check(capacity <= kNT_PayloadLimit && capacity + kNT_HeaderSize <= b->length);
        uint16_t small = 3;
        NT_CopyPayload(b, payload, &small);
        check(small <= 3);
        static NT_Noise noise;
        NT_Scramble(NetBuffer_Data(b), uint16_t(b->length), true);
        NT_RefreshAck(b, 123456);
        NT_Renoise(b, &noise, true);
        check(b->length <= kNT_DatagramLimit);
    }
    Queue_Enqueue(&pool, &b->header.link);
    return 0;
}
