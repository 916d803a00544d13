// The endpoint record every type shares: its exclusion, its place in the library's lists, the idle
// walk over those lists, event reports and the hand-over of socket readiness from the notifier
// thread or the pump.
#include <algorithm>
#include <chrono>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "net/net_endpoint_private.h"
#include "platform/brief_watch.h"

namespace {

// One list per endpoint type (index = type), and the cursors of the idle walks under way, which
// an unlink moves past the endpoint it takes out. All under the global lock.
NetEndpoint* gLists[4] = {};
std::vector<NetEndpoint**>* gWalkCursors = nullptr;

void unlink(NetEndpoint* ep) {
    if (gWalkCursors)
        for (NetEndpoint** cursor : *gWalkCursors)
            if (*cursor == ep) *cursor = ep->next;
    for (NetEndpoint** link = &gLists[ep->type]; *link; link = &(*link)->next) {
        if (*link == ep) {
            *link = ep->next;
            break;
        }
    }
    ep->next = nullptr;
}

// Runs the idle step of every endpoint of one type, from the head of its list.
void walk(uint16_t type, bool pumpSockets) {
    NetEndpoint* cursor = nullptr;
    Lib_LockGlobal();
    if (!gWalkCursors) gWalkCursors = new std::vector<NetEndpoint**>;
    cursor = gLists[type];
    gWalkCursors->push_back(&cursor);
    Lib_UnlockGlobal();
    for (;;) {
        Lib_LockGlobal();
        NetEndpoint* const ep = cursor;
        if (ep) {
            cursor = ep->next;
            ep->hold();
        }
        Lib_UnlockGlobal();
        if (!ep) break;
        if (pumpSockets && !ep->closed.load()) ep->pump();
        if (!ep->closed.load()) ep->idleStep();
        ep->release();
    }
    Lib_LockGlobal();
    gWalkCursors->erase(std::find(gWalkCursors->begin(), gWalkCursors->end(), &cursor));
    Lib_UnlockGlobal();
}

}  // namespace

// ---- Exclusion

namespace {

// How long a waiter watches for its turn before it sleeps: a little more than the exclusion is
// usually held for one batch of datagrams.
constexpr auto kWatchForTurn = std::chrono::microseconds(50);

}  // namespace

bool NetExclusion::watchForTurn(uint64_t ticket) const {
    return platform::watchFor(kWatchForTurn, 1, [&] { return serving_.load() == ticket; });
}

void NetExclusion::enter() {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load() == me) {
        ++depth_;
        return;
    }
    std::unique_lock<std::mutex> hold(guard_);
    const uint64_t ticket = nextTicket_++;
    if (serving_.load() != ticket) {
        hold.unlock();
        // Whoever holds the exclusion may need the global lock to finish.
        const NetGlobalLockRelease released;
        if (!watchForTurn(ticket)) {
            hold.lock();
            turn_.wait(hold, [&] { return serving_.load() == ticket; });
            hold.unlock();
        }
    }
    owner_.store(me);
    depth_ = 1;
}

void NetExclusion::leave() {
    if (owner_.load() != std::this_thread::get_id()) return;
    if (--depth_ > 0) return;
    owner_.store(std::thread::id());
    {
        const std::lock_guard<std::mutex> hold(guard_);
        ++serving_;
    }
    turn_.notify_all();
}

NetGlobalLockRelease::NetGlobalLockRelease() {
    while (Lib_UnlockGlobal() == 0) ++depth_;
}

NetGlobalLockRelease::~NetGlobalLockRelease() {
    for (int i = 0; i < depth_; ++i) Lib_LockGlobal();
}

// ---- Endpoint

NetEndpoint::NetEndpoint(uint16_t type_, uint16_t kind_, void* ownerData_, NetEndpointEventProc ownerProc_,
                         LibQueue* sendReturn_, LibQueue* freeReceive_, LibQueue* received_, LibQueue* expedited_)
    : type(type_),
      kind(kind_),
      ownerProc(ownerProc_),
      ownerData(ownerData_),
      sendReturn(sendReturn_),
      freeReceive(freeReceive_),
      received(received_),
      expedited(expedited_) {
    // The section lives as long as the endpoint, so that an owner may hold it across a rebind.
    Lib_InitProviderCriticalSection(&section, this);
}

NetEndpoint::~NetEndpoint() { Lib_DisposeCriticalSection(&section); }

void NetEndpoint::idleStep() {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateIdle) report(kNetEventIdle);
    if (!hasSocket() || closed.load()) return;
    if (flag(kNetFlagWaitingForBuffers) && !Queue_IsEmpty(freeReceive)) {
        clearFlag(kNetFlagWaitingForBuffers);
        receiveLoop();
    }
    if (hasSocket() && flag(kNetFlagMemoryHeld)) {
        clearFlag(kNetFlagMemoryHeld);
        sendLoop();
    }
}

void NetEndpoint::report(uint32_t event) {
    Lib_LockGlobal();
    const NetEndpointEventProc proc = ownerProc;
    void* const data = ownerData;
    Lib_UnlockGlobal();
    NetEndpoint_Notify(proc, data, this, event);
}

bool NetEndpoint::startWatching(int fd, bool wantWrite) {
    platform::SocketNotifier* const notifier = net_internal::notifierIfRunning();
    if (!notifier) return true;  // the pump polls the socket instead
    watchId = notifier->watch(fd, this, wantWrite);
    if (watchId) lastWatchId = watchId;
    return watchId != 0;
}

void NetEndpoint::setWantWrite(bool on) {
    platform::SocketNotifier* const notifier = net_internal::notifierIfRunning();
    if (notifier && watchId) notifier->setWantWrite(watchId, on);
}

void NetEndpoint::reportAgain() {
    platform::SocketNotifier* const notifier = net_internal::notifierIfRunning();
    if (notifier && watchId) notifier->reportAgain(watchId);
}

void NetEndpoint::stopWatching() {
    const bool callerHolds = exclusion.heldByMe();
    uint64_t id;
    {
        const NetExclusionScope inside(exclusion);
        id = watchId;
        watchId = 0;
    }
    platform::SocketNotifier* const notifier = net_internal::notifierIfRunning();
    if (!id || !notifier) return;
    notifier->unwatch(id);
    // A call under way needs the exclusion to finish. When the caller holds it, that call is
    // either the caller's own or still waiting to enter, and it will find itself unwatched.
    if (callerHolds) return;
    const NetGlobalLockRelease released;
    notifier->waitUntilNotRunning(id);
}

void NetEndpoint::pump() {
    Lib_EnterDeferred(false);
    {
        const NetExclusionScope inside(exclusion);
        if (const uint32_t ready = pollReady()) handleReady(ready);
    }
    Lib_LeaveDeferred(false);
}

void NetEndpoint::onReady(uint64_t watch, uint32_t ready) {
    Lib_EnterDeferred(false);
    hold();
    {
        const NetExclusionScope inside(exclusion);
        if (watch == watchId && !closed.load()) handleReady(ready);
    }
    release();
    Lib_LeaveDeferred(false);
}

void NetEndpoint::release() {
    if (lifetime.fetch_sub(kLifetimeHold) == kLifetimeHold + kLifetimeClosed) delete this;
}

void NetEndpoint::open() {
    Lib_LockGlobal();
    next = gLists[type];
    gLists[type] = this;
    Lib_UnlockGlobal();
    report(kNetEventCreated);
    report(kNetEventReset);
}

void NetEndpoint::close() {
    hold();
    report(kNetEventFreed);
    Lib_LockGlobal();
    unlink(this);
    Lib_UnlockGlobal();
    // A notifier call picked up before the last unbind may not have started its work yet.
    if (platform::SocketNotifier* const notifier = net_internal::notifierIfRunning()) {
        const NetGlobalLockRelease released;
        notifier->waitUntilNotRunning(lastWatchId);
    }
    closed.store(true);
    // Marks it closed and gives up this call's hold in one step.
    if (lifetime.fetch_sub(kLifetimeHold - kLifetimeClosed) == kLifetimeHold) delete this;
}

bool NetEndpoint::enterNotifier() {
    exclusion.enter();
    return true;
}

void NetEndpoint::leaveNotifier() { exclusion.leave(); }

// ---- The idle walk

void NetEndpoint_IdleAll() {
    const bool pumpSockets = net_internal::notifierIfRunning() == nullptr;
    walk(kNetEndpointResolver, pumpSockets);
    walk(kNetEndpointDatagram, pumpSockets);
    walk(kNetEndpointStream, pumpSockets);
}
