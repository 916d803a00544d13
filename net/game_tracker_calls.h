/*
 * A table of function pointers through which a caller reaches a tracker client without naming the
 * functions behind it. openShared hands a client back through its first argument, and the other
 * entries take that client first. Inserts, searches, search progress, results and cancelling are
 * told apart by a transaction id, the kind of value newTransactionId writes out.
 */
#pragma once
// The tracker client calls the game's network session makes, gathered in one record so that the
// session's tests can stand a recording tracker in for the real client.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/tracker_client.h"

// The entries are plain pointers with no room for state, so a substitute must keep its own
// elsewhere. No member has a default: one left out of a braced initializer is null and must not be
// called. Positional initializers depend on the order here.
struct GameTrackerCalls {
    LibStatus (*openShared)(TrackerClient** out, void* user, TrackerEventProc proc, NetEndpoint* endpoint,
                            const char* server, const char* kind, const char* userName, const char* password);
    void (*close)(TrackerClient* client, bool orderly);
    int32_t (*getStatus)(TrackerClient* client, char* motd, char* motdUrl);  // 3 online
    LibStatus (*newTransactionId)(TrackerClient* client, uint32_t* id);
    LibStatus (*insert)(TrackerClient* client, uint32_t id, uint32_t recordKind, HashPrivate* record);
    LibStatus (*search)(TrackerClient* client, uint32_t id, uint32_t recordKind, uint32_t flags, HashPrivate* query);
    uint32_t (*getSearchProgress)(TrackerClient* client, uint32_t id, int32_t* received, uint32_t* count,
                                  bool* notified);
    HashPrivate* (*getSearchResult)(TrackerClient* client, uint32_t id, uint32_t index);
    LibStatus (*cancel)(TrackerClient* client, uint32_t id);
    LibStatus (*sendMessage)(TrackerClient* client, const NetworkAddress* target, HashPrivate* record);
    HashPrivate* (*getMessage)(TrackerClient* client);
    uint32_t (*getNatKind)(TrackerClient* client, bool tcp, const NetworkAddress* local, NetworkAddress* publicAddress);
    uint32_t (*getJoinAdvice)(TrackerClient* client, bool tcp, const NetworkAddress* local,
                              const NetworkAddress* target);
    bool (*getResultAddress)(TrackerClient* client, uint32_t reserved, HashPrivate* record, NetworkAddress* address,
                             uint32_t* kind);
};

// The real tracker client's calls.
const GameTrackerCalls& GameTrackerCalls_Vesker();
