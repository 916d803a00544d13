// The peer session's reliable path: requests answered by responses between two sessions over
// the in-memory link, clean and with loss, duplication and reordering (resends on the manual
// clock). Items per second: requests answered.
#include <benchmark/benchmark.h>

#include "lib/core/lib_runtime.h"
#include "net/peer_link.h"

namespace {

void keepEveryone(NT_Session, void*, uint16_t, uint16_t, uint16_t, bool*, bool*) {}

void BM_RequestsAndResponses(benchmark::State& state) {
    LibManualClock clock;
    Lib_SetClockSource(&clock);
    Lib_Init();
    const uint32_t loss = uint32_t(state.range(0));
    peer_test::MemberGroup g(2, peer_test::LinkConditions{loss, loss ? 10u : 0u, loss ? 6u : 0u, 11});
    for (NT_SessionPrivate* s : g.sessions) s->toleranceProc = keepEveryone;
    NT_SessionPrivate* a = g.sessions[0];
    NT_SessionPrivate* b = g.sessions[1];
    uint8_t payload[200] = {};
    uint64_t answered = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        NT_Member* m = &a->members[1];
        while (m->lastSentRequestId - m->lastRecvResponseId < 16) NT_SendRequest(a, 1, payload, sizeof payload, kNT_ClassUser);
        g.link.pump();
        while (NetDatagramBuffer* r = peer_test::takeQueued(&b->incomingRequests))
            NT_SendResponse(b, 0, r, payload, 16, kNT_ClassUser);
        g.link.pump();
        while (NetDatagramBuffer* r = peer_test::takeQueued(&a->incomingResponses)) {
            NT_FreeBuffer(a, r);
            ++answered;
        }
        if (++round % 2 == 0) {
            clock.advanceMilliseconds(50);
            g.timerPass();
            NT_SessionIdleOne(a);
            NT_SessionIdleOne(b);
        }
    }
    state.SetItemsProcessed(int64_t(answered));
    Lib_SetClockSource(nullptr);
}
BENCHMARK(BM_RequestsAndResponses)->Arg(0)->Arg(20)->Arg(30);

}  // namespace

BENCHMARK_MAIN();
