// The tracker's public calls over the client: start-up, the list of clients, opening and
// closing, status, and the procedures the peer session calls on a shared endpoint.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/peer_session.h"
#include "net/port_map.h"
#include "net/tracker.h"
#include "net/tracker_nat.h"
#include "net/tracker_private.h"
#include "net/tracker_wire.h"

namespace {

constexpr size_t kProbeAnswerLength = 19;  // "VESKER RESULT PROBE"

// Newest first. Changed on the main thread under the global lock; the peer session's hooks,
// which may run on the notifier thread, walk it and act on a client under the same lock, so a
// client being closed is out of reach before anything of it is freed.
std::vector<TrackerClient*>& clients() {
    static std::vector<TrackerClient*> list;
    return list;
}

// The endpoint the peer session re-bound last; the idle step of the client on it takes the mark.
std::atomic<NetEndpoint*> g_rebound{nullptr};

struct GlobalLock {
    GlobalLock() { Lib_LockGlobal(); }
    ~GlobalLock() { Lib_UnlockGlobal(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

TrackerClient* clientOnLocked(NetEndpoint* endpoint) {
    if (!endpoint) return nullptr;
    for (TrackerClient* c : clients())
        if (c->mode == kTrackerModeShared && c->endpoint == endpoint) return c;
    return nullptr;
}

void link(TrackerClient* c) {
    GlobalLock lock;
    clients().insert(clients().begin(), c);
}

bool isListed(TrackerClient* c) {
    const auto& list = clients();
    return std::find(list.begin(), list.end(), c) != list.end();
}

// ---- Hooks for the peer session

void hookAddressChanged(NetEndpoint* endpoint) { g_rebound.store(endpoint); }

bool hookSessionClosing(NetEndpoint* endpoint) {
    GlobalLock lock;
    return clientOnLocked(endpoint) != nullptr;
}

// Copies a claimed datagram into a buffer of the shared free queue for the client's next idle
// step; with no free buffer it is dropped.
void claim(TrackerClient* c, const void* data, uint32_t length, const NetworkAddress* source) {
    NetBuffer* b = NetBuffer_Take(c->sharedFree);
    if (!b) return;
    NetDatagramBuffer* d = NetBuffer_AsDatagram(b);
    d->length = std::min(length, d->capacity);
    std::memcpy(NetBuffer_Data(d), data, d->length);
    NetAddr_Copy(&d->address, source);
    Queue_Enqueue(&c->pending, &b->link);
}

bool hookFilterDatagram(NetEndpoint* endpoint, const void* data, uint32_t length, const NetworkAddress* source) {
    GlobalLock lock;
    TrackerClient* c = clientOnLocked(endpoint);
    if (!c) return false;
    const bool claimed =
        NetAddr_Equal(source, &c->server) ||
        (length >= kProbeAnswerLength && std::memcmp(data, "VESKER RESULT PROBE", kProbeAnswerLength) == 0) ||
        (c->portMap && PortMap_Claims(c->portMap, source));  // the router's answers
    if (claimed) claim(c, data, length, source);
    return claimed;
}

bool hookAddressUnreachable(const NetworkAddress* address) {
    GlobalLock lock;
    bool matched = false;
    for (TrackerClient* c : clients())
        if (NetAddr_Equal(address, &c->server)) {
            c->unreachableReports.fetch_add(1);
            matched = true;
        } else if (c->mode == kTrackerModeShared && c->portMap && PortMap_Claims(c->portMap, address)) {
            // The port mapper forgets that router address in the client's next idle step.
            c->unreachableRouter.push_back(*address);
            matched = true;
        }
    return matched;
}

// A re-bound shared endpoint: its further public addresses, and the HOST records again.
LibStatus afterRebind(TrackerClient* c) {
    NetEndpoint* expected = c->endpoint;
    if (!c->endpoint || !g_rebound.compare_exchange_strong(expected, nullptr)) return kLibErrNone;
    if (!NT_gSessionHooks.getRecentAddresses) return kLibErrNone;
    NT_gSessionHooks.getRecentAddresses(c->endpoint, c->aliases, kTrackerAliasSlots);
    return TrackerTx_ReinsertHosts(c);
}

}  // namespace

TrackerClient* TrackerPublic_ClientOn(NetEndpoint* endpoint) {
    GlobalLock lock;
    return clientOnLocked(endpoint);
}

LibStatus Vesker_Startup() {
    if (const LibStatus err = Lib_Init(); err != kLibErrNone) return err;
    Lib_AddIdleProc(Vesker_IdleAll);  // once; the runtime keeps each procedure once
    if (!NetEndpoint_IsNetworkStarted(kNetworkTcpIp))
        if (const LibStatus err = NetEndpoint_Startup(1); err != kLibErrNone) return err;
    // The peer session reads the slots under the global lock, on its notifier thread too.
    GlobalLock lock;
    if (NT_gTrackerHooks.filterDatagram != hookFilterDatagram)
        NT_gTrackerHooks = {hookAddressChanged, hookSessionClosing, hookFilterDatagram, TrackerNat_HelpRejoin,
                            hookAddressUnreachable};
    return kLibErrNone;
}

void Vesker_IdleAll() {
    // A step may close its own client or another: each is looked for again before its step.
    const std::vector<TrackerClient*> snapshot = clients();
    for (TrackerClient* c : snapshot)
        if (isListed(c)) Vesker_Idle(c);
    TrackerVersion_PollStandalone();
}

LibStatus Vesker_Idle(TrackerClient* c) {
    if (c->mode == kTrackerModeShared && c->portMap) {
        std::vector<NetworkAddress> routers;
        {
            GlobalLock lock;
            routers.swap(c->unreachableRouter);
        }
        for (const NetworkAddress& a : routers) PortMap_Unreachable(c->portMap, &a);
    }
    const LibStatus err = TrackerClient_Idle(c);
    if (err == kNetErrRefused || c->mode != kTrackerModeShared) return err;
    const LibStatus rebind = afterRebind(c);
    return err != kLibErrNone ? err : rebind;
}

bool Vesker_IsBusy(const TrackerClient* c) { return c && (c->busy || c->inCallback); }

LibStatus Vesker_Open(TrackerClient** out, void* userData, TrackerEventProc proc, const char* server, bool tcp,
                      const char* kind, const char* user, const char* password) {
    *out = nullptr;
    if (const LibStatus err = Vesker_Startup(); err != kLibErrNone) return err;
    TrackerClient* c = nullptr;
    const LibStatus err = TrackerClient_Open(tcp ? kTrackerModeStream : kTrackerModeDatagram, server, kind, user,
                                             password, proc, userData, &c);
    if (err != kLibErrNone) return err;
    link(c);
    *out = c;
    return kLibErrNone;
}

LibStatus Vesker_OpenShared(TrackerClient** out, void* userData, TrackerEventProc proc, NetEndpoint* endpoint,
                            const char* server, const char* kind, const char* user, const char* password) {
    *out = nullptr;
    if (const LibStatus err = Vesker_Startup(); err != kLibErrNone) return err;
    TrackerClient* c = nullptr;
    const LibStatus err = TrackerClient_OpenShared(endpoint, server, kind, user, password, proc, userData, &c);
    if (err != kLibErrNone) return err;
    link(c);
    *out = c;
    return kLibErrNone;
}

void Vesker_Close(TrackerClient* c, bool orderly) {
    if (!c) return;
    {
        // A filter call that found the client has left once the lock is ours.
        GlobalLock lock;
        auto& list = clients();
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
    }
    TrackerClient_Close(c, orderly);
}

uint32_t Vesker_GetStatus(TrackerClient* c, char* motd, char* motdUrl) {
    if (motd) Str_CopyN(motd, c->motd, kTrackerFieldSize);
    if (motdUrl) Str_CopyN(motdUrl, c->motdUrl, kTrackerFieldSize);
    switch (c->state) {
        case kTrackerOffline: return kTrackerStatusOffline;
        case kTrackerRefused: return kTrackerStatusFailed;
        case kTrackerOnline: return kTrackerStatusOnline;
        default: return kTrackerStatusConnecting;
    }
}

LibStatus Vesker_NewTransactionId(TrackerClient* c, uint32_t* id) {
    const uint32_t next = TrackerTx_NewId(c);
    if (id) *id = next;
    return kLibErrNone;
}

uint32_t Vesker_GetSearchProgress(TrackerClient* c, uint32_t id, int32_t* received, uint32_t* count, bool* notified) {
    if (received) *received = 0;
    if (count) *count = 0;
    if (notified) *notified = false;
    Lib_Idle();
    return TrackerTx_SearchProgress(c, id, received, count, notified);
}

HashPrivate* Vesker_GetSearchResult(TrackerClient* c, uint32_t id, uint32_t index) {
    return TrackerTx_SearchResult(c, id, index);
}
