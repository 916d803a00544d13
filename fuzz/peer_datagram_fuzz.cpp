// Reads arbitrary bytes as a received peer-session datagram: opens it, checks its seal, reads its
// header, copies its payload and rewrites it for a resend, as the session does with what the
// network brings.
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
        static const uint8_t key[kNT_KeySize] = {1, 2, 3};
        volatile uint32_t sink = NT_GetWord(b) + NT_GetFlags(b) + NT_GetId(b, 70000) +
                                 NT_GetLastRecvRequestId(b, 5) + NT_GetLastRecvResponseId(b, 1u << 31) +
                                 NT_SealValid(b, key, 0) + NT_SealValid(b, key, kNT_AnyDestination);
        (void)sink;
        NT_StripSeal(b);
        check(b->length + kNT_SealSize == size);
        uint8_t payload[kNT_PayloadLimit];
        uint16_t capacity = sizeof payload;
        NT_CopyPayload(b, payload, &capacity);
        check(capacity <= kNT_PayloadLimit && capacity + kNT_HeaderSize <= b->length);
        uint16_t small = 3;
        NT_CopyPayload(b, payload, &small);
        check(small <= 3);
        static NT_Noise noise;
        b->length = uint32_t(size);
        NT_Scramble(NetBuffer_Data(b), uint16_t(b->length), true);
        NT_RefreshAck(b, NT_Seal{key, 3}, 123456);
        NT_Renoise(b, &noise, NT_Seal{key, 3}, true);
        check(b->length <= kNT_DatagramLimit);
        // Sealed again, it opens under that key and no other destination.
        check(NT_OpenReceived(b) && NT_SealValid(b, key, 3) && !NT_SealValid(b, key, 4));
    }
    Queue_Enqueue(&pool, &b->header.link);
    return 0;
}
