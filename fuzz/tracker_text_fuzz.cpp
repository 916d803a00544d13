// Reads arbitrary bytes as what the tracker server sends: a datagram, and a piece of a TCP
// connection's inflate stream that lives across inputs (as a connection's does until it fails).
// Every message found is read through the verb and tag readers and answered as the client would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net/tracker_wire.h"

namespace {

// Stops the run, so that the fuzzer keeps the input, when a promise of the reader breaks.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

namespace {

void readMessage(void*, HashPrivate* m) {
    uint32_t id = 0;
    volatile uint32_t sink = TrackerWire_GetTagId(m, &id) ? id : 0;
    const bool keyword = TrackerWire_RemoveKeyword(m);
    sink = sink + TrackerWire_GetVerb(m) + TrackerWire_GetAnsweredVerb(m) + keyword;
    if (const char* r = TrackerWire_GetResult(m)) sink = sink + uint32_t(std::strlen(r));
    (void)sink;
    for (uint32_t mode : {kTrackerModeDatagram, kTrackerModeStream}) {
        if (HashPrivate* a = TrackerWire_BuildAnswer(mode, m, nullptr)) Hash_Dispose(a);
        if (HashPrivate* a = TrackerWire_BuildAnswer(mode, m, kTrackerBadInviteSender)) Hash_Dispose(a);
    }
    for (int64_t delta : {int64_t(3600), int64_t(-7230), INT64_MAX}) {
        if (HashPrivate* c = TrackerWire_CopyShiftingTimes(m, delta)) Hash_Dispose(c);
    }
}

void readText(MemHandle text) {
    const size_t n = Mem_GetHandleSize(text);
    check(n <= kTrackerTextLimit);
    TrackerWire_SplitMessages(*text, n, readMessage, nullptr);
    Mem_DisposeHandle(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    MemHandle out = nullptr;
    if (TrackerWire_Decode(kTrackerModeDatagram, nullptr, data, size, &out) == 0) readText(out);
    else check(out == nullptr);

    static TrackerZStream inflater{};
    out = nullptr;
    if (TrackerWire_Decode(kTrackerModeStream, &inflater, data, size, &out) == 0) readText(out);
    else check(out == nullptr);
    if (inflater.tag == kTrackerZFailed) TrackerZ_Reset(&inflater);  // a new connection

    const int32_t frame = TrackerWire_FrameLength(data, size, kTrackerStreamCapacity);
    check(frame == -1 || (frame >= 2 && frame <= int32_t(kTrackerStreamCapacity)));
    return 0;
}
