// The real tracker client behind the game network session's tracker calls.
#include "net/game_tracker_calls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/tracker.h"
#include "net/tracker_private.h"

namespace {

// The clients opened here, stepped from the library's idle pump.
std::vector<TrackerClient*>& openClients() {
    // Built on the first call, so the list exists whenever an open, a close or an idle step first
    // asks for it.
    static std::vector<TrackerClient*> clients;
    return clients;
}

// Walks a copy, because stepping a client can run its event procedure, and that may open or close
// clients and so change the live list. Each pointer is looked up in the live list just before its
// step: if A's step closes B, B is skipped.
void idleAll() {
    const std::vector<TrackerClient*> clients = openClients();
    for (TrackerClient* c : clients)
        if (std::find(openClients().begin(), openClients().end(), c) != openClients().end()) TrackerClient_Idle(c);
}

LibStatus openShared(TrackerClient** out, void* user, TrackerEventProc proc, NetEndpoint*, const char* server,
                     const char* kind, const char* userName, const char* password) {
    Lib_AddIdleProc(idleAll);
    const LibStatus err = TrackerClient_Open(kTrackerModeDatagram, server, kind, userName, password, proc, user, out);
    // A failed open adds nothing, so the list holds just clients that still need stepping and
    // closing.
    if (err == kLibErrNone && *out) openClients().push_back(*out);
    return err;
}

// The client leaves the list before it is closed, so idleAll cannot reach a pointer whose client
// is gone.
void close(TrackerClient* client, bool) {
    auto& clients = openClients();
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    TrackerClient_Close(client);
}

// Either buffer may be null; one that is given must hold kTrackerFieldSize bytes, since the whole
// field is copied whatever the text's length.
int32_t getStatus(TrackerClient* client, char* motd, char* motdUrl) {
    if (motd) std::memcpy(motd, client->motd, kTrackerFieldSize);
    if (motdUrl) std::memcpy(motdUrl, client->motdUrl, kTrackerFieldSize);
    switch (TrackerClient_GetState(client)) {
        case kTrackerOffline: return 0;
        case kTrackerRefused: return 1;
        case kTrackerOnline: return 3;
        // Any state other than offline, refused and online counts as 2.
        default: return 2;
    }
}

LibStatus newTransactionId(TrackerClient* client, uint32_t* id) {
    *id = TrackerTx_NewId(client);
    return kLibErrNone;
}

uint32_t getSearchProgress(TrackerClient* client, uint32_t id, int32_t* received, uint32_t* count, bool* notified) {
    int32_t r = 0;
    uint32_t c = 0;
    bool n = false;
    // Pumps first, so the progress read next includes what this step brought in; event procedures
    // may therefore run inside this call.
    Lib_Idle();
    const uint32_t changes = TrackerTx_SearchProgress(client, id, &r, &c, &n);
    if (received) *received = r;
    if (count) *count = c;
    if (notified) *notified = n;
    return changes;
}

uint32_t getNatKind(TrackerClient*, bool, const NetworkAddress*, NetworkAddress*) { return 0; }
uint32_t getJoinAdvice(TrackerClient*, bool, const NetworkAddress*, const NetworkAddress*) { return 0; }

// "$ADDRESS" of a received record.
bool getResultAddress(TrackerClient*, uint32_t, HashPrivate* record, NetworkAddress* address, uint32_t* kind) {
    // Cleared up front, so a false return leaves an empty address, not a stale one; kind is 1
    // either way.
    if (address) NetAddr_Clear(address);
    if (kind) *kind = 1;
    const char* text = record ? Hash_GetValue(record, "$ADDRESS", nullptr) : nullptr;
    NetworkAddress found;
    if (!text || NetAddr_FromNumericText(text, &found) != kLibErrNone) return false;
    if (address) *address = found;
    return true;
}

// Filled by position: the order must match the members of GameTrackerCalls.
const GameTrackerCalls kVesker = {openShared,         close,         getStatus,  newTransactionId, Vesker_Insert,
                                  Vesker_Search,      getSearchProgress, TrackerTx_SearchResult, Vesker_Cancel,
                                  Vesker_SendMessage, Vesker_GetMessage, getNatKind, getJoinAdvice, getResultAddress};

}  // namespace

const GameTrackerCalls& GameTrackerCalls_Vesker() { return kVesker; }
