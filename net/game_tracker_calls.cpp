// The real tracker client behind the game network session's tracker calls.
#include "net/game_tracker_calls.h"

namespace {

// Until the shared-endpoint client is built: no client can be opened, so no other call is made.
LibStatus openShared(TrackerClient**, void*, TrackerEventProc, NetEndpoint*, const char*, const char*, const char*,
                     const char*) {
    return kLibErrUnsupported;
}
void close(TrackerClient*, bool) {}
int32_t getStatus(TrackerClient*, char*, char*) { return 0; }
LibStatus newTransactionId(TrackerClient*, uint32_t*) { return kLibErrUnsupported; }
LibStatus insert(TrackerClient*, uint32_t, uint32_t, HashPrivate*) { return kLibErrUnsupported; }
LibStatus search(TrackerClient*, uint32_t, uint32_t, uint32_t, HashPrivate*) { return kLibErrUnsupported; }
uint32_t getSearchProgress(TrackerClient*, uint32_t, int32_t*, uint32_t*, bool*) { return 0; }
HashPrivate* getSearchResult(TrackerClient*, uint32_t, uint32_t) { return nullptr; }
LibStatus cancel(TrackerClient*, uint32_t) { return kLibErrNotFound; }
LibStatus sendMessage(TrackerClient*, const NetworkAddress*, HashPrivate*) { return kLibErrUnsupported; }
HashPrivate* getMessage(TrackerClient*) { return nullptr; }
uint32_t getNatKind(TrackerClient*, bool, const NetworkAddress*, NetworkAddress*) { return 0; }
uint32_t getJoinAdvice(TrackerClient*, bool, const NetworkAddress*, const NetworkAddress*) { return 0; }
bool getResultAddress(TrackerClient*, uint32_t, HashPrivate*, NetworkAddress*, uint32_t*) { return false; }

const GameTrackerCalls kVesker = {openShared, close, getStatus, newTransactionId, insert, search,
                                  getSearchProgress, getSearchResult, cancel, sendMessage, getMessage,
                                  getNatKind, getJoinAdvice, getResultAddress};

}  // namespace

const GameTrackerCalls& GameTrackerCalls_Vesker() { return kVesker; }
