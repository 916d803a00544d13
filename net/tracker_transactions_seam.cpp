// Stand-ins until the transactions provide these; weak, so the real ones take their place.
#include "net/tracker_nat.h"

__attribute__((weak)) LibStatus TrackerTransactions_ReinsertHosts(TrackerClient*) { return kLibErrNone; }
__attribute__((weak)) LibStatus TrackerTransactions_RequestJoin(TrackerClient*, bool, bool, const NetworkAddress*,
                                                                const NetworkAddress*) {
    return kLibErrNone;
}
__attribute__((weak)) void TrackerTransactions_ForEachResult(TrackerClient*, TrackerRecordVisitor, void*) {}
