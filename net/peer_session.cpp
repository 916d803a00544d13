// The peer session's public interface: the library's start and idle step, hosting, joining,
// rejoining and rehosting, closing, the public sends and receives, and the session hooks.
#include "net/peer_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/net_datagram.h"
#include "net/peer_admin_wire.h"
#include "net/peer_session_private.h"

// Runs peer sessions from hosting or joining to closing. Hosting and joining both make or reset a
// record, lay out its member table, open the timer, buffer pool and bound endpoint, and only then
// prime the 50 ms timer pass, which primes itself again until the session is stopped. Records hang
// in one list that the idle step, the hooks and shutdown walk. Receives take buffers from
// per-session queues, and a request taken must be answered before the next can be. Long waits
// release the session lock between looks, so that other threads can bring about the state waited
// for. NT_Startup must succeed before a session can be hosted or joined.
NT_SessionHooks NT_gSessionHooks = {};
NT_TrackerHooks NT_gTrackerHooks = {};

namespace {
char g_banText[256];  // under the global lock
}  // namespace

// Null is kept as an empty text, and a longer one is cut to the 256-byte buffer. joinWith blanks
// the text just before it sends its request, so a text noted during an earlier attempt does not
// last into the next one. That call comes with the session lock held: the global lock is taken
// inside it.
void NT_NoteBanText(const char* text) {
    Lib_LockGlobal();
    Str_CopyN(g_banText, text ? text : "", sizeof g_banText);
    Lib_UnlockGlobal();
}

// Copies under the global lock, so a text being noted at the same moment is not read half-written.
// With a null or zero-sized `out` nothing is written.
void NT_SessionGetBanText(char* out, uint32_t capacity) {
    if (!out || capacity == 0) return;
    Lib_LockGlobal();
    Str_CopyN(out, g_banText, capacity);
    Lib_UnlockGlobal();
}

namespace {

// Head of the list linked through `next`. makeRecord has new records added here, and closeSession
// without `keep` takes them out.
NT_SessionPrivate* g_sessions = nullptr;
bool g_started = false;
// Set while the idle step runs. An event handler reached from it may wait in waitReleased, which
// pumps the idle step again, and that nested call must return at once.
bool g_inIdle = false;

// Guards g_settings. The setter and the getter copy the whole struct under it, so a reader gets
// one complete set of settings and holds no reference into it.
std::mutex g_settingsLock;
NT_SessionSettings g_settings;

// Sent with its size less one, so 18 bytes go out without the terminating zero.
constexpr const char kLowTtlPing[] = "VESKER RESULT PING";

// Holds the session lock for a scope, so early returns release it too. It cannot be copied,
// because a second destructor would unlock once more than was locked.
class SessionLock {
public:
    explicit SessionLock(NT_SessionPrivate* s) : s_(s) { NT_SessionLock(s_); }
    ~SessionLock() { NT_SessionUnlock(s_); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

private:
    NT_SessionPrivate* s_;
};

// Both procedures must be the reuse markers. With just one of them, makeRecord treats the call as
// one for a new record.
bool reuse(NT_EventProc e, NT_ToleranceProc t) { return e == kNT_ReuseEventProc && t == kNT_ReuseToleranceProc; }

uint16_t defaultPort() { return NT_GetSessionSettings().defaultPort; }

// The port comes back in network byte order: callers hand it to NetAddr_MakeIP unchanged, while
// defaultPort() has to pass through htons first. It stays 0 when the address yields no port.
uint16_t portOf(const NetworkAddress* a) {
    uint16_t port = 0;
    NetAddr_GetIP(a, &port, nullptr);
    return port;
}

// An own address given as empty, or an IP port of 0, gets the default port.
LibStatus completeOwnAddress(NetworkAddress* a) {
    // An empty address becomes IP with host 0 and port 0, then runs through the steps below like
    // any other. With a default port of 5000, empty becomes host 0 port 5000, and a given host
    // with port 0 keeps its host and gets 5000.
    if (NetAddr_IsEmpty(a)) {
        if (!NetEndpoint_IsNetworkPresent(kNetworkTcpIp)) return kNetErrNotLoaded;
        NetAddr_MakeIP(a, 0, 0);
    }
    if (NetAddr_GetFamily(a) != kNetFamilyIP) return kNetErrNotLoaded;  // AppleTalk is never present here
    uint32_t host = 0;
    NetAddr_GetIP(a, nullptr, &host);
    if (portOf(a) == 0) NetAddr_MakeIP(a, htons(defaultPort()), host);
    return kLibErrNone;
}

// An empty queue gives null, which passes through as null. The cast relies on the queue element
// lying at the start of the buffer.
NetDatagramBuffer* asBuffer(LibQueueElement* e) {
    return e ? NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)) : nullptr;
}

// Each pass primes the next one, so the chain ends as soon as a pass does not. stopSession sets
// the stopped flag under this same lock: a pass has either finished by then or sees the flag and
// does nothing.
void timerProc(TimerTask* timer, void* userData) {
    auto* s = static_cast<NT_SessionPrivate*>(userData);
    NT_SessionLock(s);
    if (!Lib_TestBit(&s->flags, kNT_FlagStopped) && s->members) {
        NT_TimerPass(s, NT_SessionTime(s));
        // Tested again, so that a stop set during the pass does not leave a newly primed timer
        // behind.
        if (!Lib_TestBit(&s->flags, kNT_FlagStopped)) Lib_PrimeTimer(timer, 50);
    }
    NT_SessionUnlock(s);
}

// Clock, statistics, queues, tolerance, and for a new record its pool and bound endpoint.
LibStatus openTransport(NT_SessionPrivate* s, NetworkAddress* own) {
    // On failure, whatever was opened so far stays in the record, and the caller must close the
    // session to release it.
    if (const LibErr r = Lib_CreateTimer(&s->timer, s, timerProc); r != kLibErrNone) return r;
    // One millisecond back, so that time counted from this base starts at 1 and not at 0.
    s->clockBase = uint32_t(Lib_GetMilliseconds()) - 1;
    std::memset(&s->stats, 0, sizeof s->stats);
    // A reused record may still hold buffers from its previous session, and these must not be
    // handed out in the new one.
    NT_DrainQueue(s, &s->incomingPackets);
    NT_DrainQueue(s, &s->incomingRequests);
    NT_DrainQueue(s, &s->incomingResponses);
    NT_DrainQueue(s, &s->incomingRaw);
    NT_SessionSetTolerance(s, nullptr);
    s->poolGrowth = 0;
    if (!s->endpoint) {
        // The tolerance was set just above because the pool size comes from it. Values of 10 and 5
        // would ask for (10 + 5) * 3 = 45 buffers.
        const uint32_t* t = s->tolerance.value;
        if (const LibStatus r = NT_GrowPool(s, (t[kNT_TolPkt] + t[kNT_TolPktExtra]) * 3); r != kLibErrNone) return r;
        s->endpoint = NetEndpoint_OpenDatagram(kNetworkTcpIp, s, NT_SessionTransportProc, &s->sendReturn, &s->pool,
                                               &s->received, &s->received);
        if (!s->endpoint) return kLibErrNoMemory;
        s->section = NetEndpoint_GetCriticalSection(s->endpoint);
        if (!s->section) return kNT_ErrNoSection;
        NetEndpoint_SetOption(s->endpoint, nullptr, kNetOptionReportUnreachable, 1);
        LibStatus r = kNetErrBind;
        // Up to six ports are tried. Only kNetErrBind moves on to the next port; another error
        // ends the loop at once. The bind works on a copy, so a failed try cannot disturb the
        // address that the next port is counted from.
        for (int attempt = 0; attempt < 6; ++attempt) {
            NetworkAddress asked = *own;
            r = NetEndpoint_BindDatagram(s->endpoint, &asked);
            if (r == kLibErrNone) {
                *own = asked;
                break;
            }
            if (r != kNetErrBind) break;
            NetAddr_NextPort(own);
        }
        if (r != kLibErrNone) return r;
    } else {
        // A kept endpoint stays on the port it has: the bound address replaces whatever the caller
        // asked for.
        NetEndpoint_GetBoundAddress(s->endpoint, own);
    }
    Lib_AtomicClearBit(&s->flags, kNT_FlagStopped);
    {
        // A kept endpoint is receiving already, and the receiving thread reads these.
        SessionLock lock(s);
        NT_RefreshLocalAddresses(s);
    }
    uint32_t host = 0;
    NetAddr_GetIP(own, nullptr, &host);
    // Host 0 means bound to every local address, which is no use to a peer as a destination. The
    // primary host is put in its place and the bound port kept; without a primary address the 0
    // remains.
    if (host == 0) {
        NetworkAddress primary;
        if (NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary) == kLibErrNone) {
            uint32_t primaryHost = 0;
            NetAddr_GetIP(&primary, nullptr, &primaryHost);
            NetAddr_MakeIP(own, portOf(own), primaryHost);
        }
    }
    return kLibErrNone;
}

// Close's stop step; the record stays when `keep`.
void stopSession(NT_SessionPrivate* s, bool keep) {
    NT_SessionLock(s);
    // Set under the lock, so that no timer pass is halfway through when the flag changes.
    Lib_AtomicSetBit(&s->flags, kNT_FlagStopped);
    NT_SessionUnlock(s);
    Lib_DisposeTimer(&s->timer);  // with the session lock released: a running pass needs it
    // With `keep` the endpoint stays open and bound, and openTransport takes it up again.
    // Otherwise the pointers are cleared, which makes openTransport open a new one.
    if (!keep && s->endpoint) {
        NetEndpoint_UnbindDatagram(s->endpoint, true);
        NetEndpoint_CloseDatagram(s->endpoint);
        s->endpoint = nullptr;
        s->section = nullptr;
    }
}

// Waits with the session lock released, pumping the library's idle step, until `done` or until
// the elapsed-seconds clock has moved on by more than `seconds`.
template <typename Done>
void waitReleased(NT_SessionPrivate* s, uint32_t seconds, Done done) {
    // The clock counts whole seconds and must pass `seconds`: with 5 the wait ends when the
    // difference reads 6, so it lasts between about 5 and 6 seconds. Unsigned subtraction keeps
    // this right when the clock wraps.
    const uint32_t start = Lib_GetElapsedSeconds();
    for (;;) {
        NT_SessionLock(s);
        // Evaluated under the lock and at least once, even when there is no time to wait. The
        // outcome is not returned, so callers must look at the state again under the lock.
        const bool finished = done();
        NT_SessionUnlock(s);
        if (finished || Lib_GetElapsedSeconds() - start > seconds) return;
        Lib_Delay(10);
    }
}

// Must be entered without the session lock, since it waits and disposes of the timer. Without
// `keep` the record is freed at the end and `s` must not be used afterwards; with `keep` an
// emptied record remains for hostWith or joinWith to reuse.
LibStatus closeSession(NT_SessionPrivate* s, bool keep) {
    // Told before the endpoint is closed, while the pointer is still good. A kept endpoint goes on
    // living, so there is nothing to tell.
    if (!keep && NT_gTrackerHooks.sessionClosing && s->endpoint) NT_gTrackerHooks.sessionClosing(s->endpoint);
    NT_SessionLock(s);
    // Makes the idle step pass over this session, as the waits below pump that step.
    Lib_AtomicSetBit(&s->flags, kNT_FlagBusy);
    // Only a side that got into the session has anyone to take leave of.
    const bool others = s->members && (s->validMask & ~(1u << s->ownIndex)) != 0 && s->ownState &&
                        (*s->ownState == kNT_Ready || *s->ownState == kNT_Active);
    if (others && NT_OwnLeaving(s) == kLibErrNone) {
        NT_SessionUnlock(s);
        // A member change already under way gets a chance to finish before the leave goes out.
        waitReleased(s, 5, [s] { return !NT_MemberChangeRunning(s); });
        NT_SessionLock(s);
        // Goes to the valid members except this one: a valid mask of 1011 with own index 1 gives
        // 1001, members 0 and 3.
        NT_SendLeave(s, s->validMask & ~(1u << s->ownIndex), s->ownIndex);
        NT_SessionUnlock(s);
        // Over when nobody else is left or the own state has moved on from leaving. If it has not
        // after about three seconds, the leave is sent one more time and closing goes on without
        // an answer.
        waitReleased(s, 3, [s] { return s->memberCount < 2 || !s->ownState || *s->ownState != kNT_Leaving; });
        NT_SessionLock(s);
        if (s->ownState && *s->ownState == kNT_Leaving)
            NT_SendLeave(s, s->validMask & ~(1u << s->ownIndex), s->ownIndex);
    }
    // Delivered while the member table still exists; it is freed further down.
    NT_DeliverEvent(s, kNT_EventClosed, s->ownIndex);
    if (s->members) NT_SetOwnState(s, kNT_Inactive);
    NT_SessionUnlock(s);
    stopSession(s, keep);
    NT_SessionLock(s);
    NT_DrainQueue(s, &s->incomingPackets);
    NT_DrainQueue(s, &s->incomingRequests);
    NT_DrainQueue(s, &s->incomingResponses);
    NT_DrainQueue(s, &s->incomingRaw);
    // A request that was taken but not answered belongs to the record, not to a queue, so the
    // drains above miss it.
    if (s->currentRequest) {
        NT_FreeBuffer(s, s->currentRequest);
        s->currentRequest = nullptr;
    }
    NT_FreeMembers(s);
    NT_SessionUnlock(s);
    if (!keep) NT_SessionUnlinkAndFree(&g_sessions, s);
    return kLibErrNone;
}

// A reuse call needs a record in `*out` and resets it; any other call overwrites `*out` with a new
// one. `*created` lets joinWith decide whether a failure destroys the record or just closes it.
LibStatus makeRecord(NT_Session* out, NT_EventProc e, NT_ToleranceProc t, void* userData, bool* created) {
    *created = false;
    if (reuse(e, t)) {
        if (!*out) return kLibErrParam;
        NT_SessionResetForReuse(*out);
        return kLibErrNone;
    }
    *out = nullptr;
    *created = true;
    return NT_SessionCreate(&g_sessions, out, e, t, userData);
}

void copySettings(NT_SessionPrivate* s, const char* kind, const char* password) {
    Str_CopyN(s->kind, kind ? kind : "", sizeof s->kind);
    Str_CopyN(s->password, password ? password : "", sizeof s->password);
}

// A session flag set or cleared by one atomic step, without the global lock the library's bit
// operations take: the public receives change marks while the notifier holds that lock for a
// whole batch.
// Both answer whether the bit was set before.
bool setFlagBit(uint32_t* word, uint32_t bit) { return std::atomic_ref<uint32_t>(*word).fetch_or(1u << bit) & (1u << bit); }
bool clearFlagBit(uint32_t* word, uint32_t bit) { return std::atomic_ref<uint32_t>(*word).fetch_and(~(1u << bit)) & (1u << bit); }

// Takes the first buffer of an application queue with its sender; null when none.
NetDatagramBuffer* takeApplication(LibQueue* q) { return asBuffer(Queue_Dequeue(q)); }

// The buffer stays with the caller, who must free it or keep it. A buffer without info reports
// member 0.
void copyOut(NetDatagramBuffer* b, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length) {
    const NT_BufferInfo* info = NT_GetBufferInfo(b);
    if (member) *member = info ? info->member : 0;
    // Goes in as the room available and comes back as the number of bytes copied, which is what
    // `*length` reports.
    uint16_t n = capacity;
    NT_CopyPayload(b, buffer, &n);
    if (length) *length = n;
}

LibStatus hostWith(NT_Session* session, NT_EventProc e, NT_ToleranceProc t, void* userData, NetworkAddress* own,
                   uint16_t slots, const char* kind, const char* password) {
    // A session needs at least the host's own slot. This is checked before `*session` is touched.
    if (slots == 0 || slots > kNT_MaxMembers || !own) return kLibErrParam;
    bool created = false;
    if (const LibStatus r = makeRecord(session, e, t, userData, &created); r != kLibErrNone) return r;
    NT_SessionPrivate* s = *session;
    LibStatus r = NT_AllocateMembers(s, slots);
    // Worked on as a copy, so the caller's address changes only once hosting has succeeded.
    NetworkAddress address = *own;
    if (r == kLibErrNone) r = completeOwnAddress(&address);
    if (r == kLibErrNone) {
        copySettings(s, kind, password);
        // The host is alone at first: mask 1 stands for slot 0, own index 0, and it is active from
        // the start.
        NT_SetUpMembers(s, 1, slots, 0, 0, kNT_Active, nullptr);
        r = openTransport(s, &address);
    }
    if (r != kLibErrNone) {
        // With members or an endpoint there is something to close; before that, unlinking is
        // enough. Either way the record is gone, a reused one as well, and the caller's handle
        // becomes null.
        if (s->members || s->endpoint) closeSession(s, false);
        else NT_SessionUnlinkAndFree(&g_sessions, s);
        *session = nullptr;
        return r;
    }
    // The endpoint may be receiving by now, so the keys, the own address and the identity are
    // changed under the lock.
    NT_SessionLock(s);
    NT_MakeKeys(s, true);
    NetAddr_Copy(&s->members[0].address, &address);
    NetworkAddress primary;
    NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary);
    NT_MakeIdentity(s, &address, &primary);
    NT_SessionUnlock(s);
    *own = address;
    NT_DeliverEvent(s, kNT_EventHosted, 0);
    // Primed after the hosted event, so no timer pass runs before the owner has been told.
    Lib_PrimeTimer(&s->timer, 50);
    return kLibErrNone;
}

LibStatus joinWith(NT_Session* session, NT_EventProc e, NT_ToleranceProc t, void* userData, NetworkAddress* own,
                   NetworkAddress* peer, const char* kind, const char* password) {
    NetworkAddress target{};
    if (peer && !NetAddr_IsEmpty(peer)) target = *peer;
    else return kLibErrCancelled;  // no console prompt in this program
    if (NetAddr_GetFamily(&target) != kNetFamilyIP) return kNT_ErrNotMember;
    uint32_t peerHost = 0;
    NetAddr_GetIP(&target, nullptr, &peerHost);
    if (portOf(&target) == 0) NetAddr_MakeIP(&target, htons(defaultPort()), peerHost);
    // Host 0 as a target means this machine, so it is replaced by the primary address, with the
    // port kept.
    if (peerHost == 0) {
        NetworkAddress primary;
        if (NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary) == kLibErrNone) {
            NetAddr_GetIP(&primary, nullptr, &peerHost);
            NetAddr_MakeIP(&target, portOf(&target), peerHost);
        }
    }
    NetworkAddress address{};
    if (own && !NetAddr_IsEmpty(own)) address = *own;
    else NetAddr_MakeAny(&address, kNetworkTcpIp);

    bool created = false;
    if (const LibStatus r = makeRecord(session, e, t, userData, &created); r != kLibErrNone) return r;
    NT_SessionPrivate* s = *session;
    LibStatus r = NT_AllocateMembers(s, kNT_MaxMembers);
    if (r == kLibErrNone) r = completeOwnAddress(&address);
    if (r == kLibErrNone) {
        copySettings(s, kind, password);
        // The host sits in slot 0 and this side in slot 1, hence mask 3 (1 + 2) and own index 1.
        // The table is made for the largest number of members.
        NT_SetUpMembers(s, 3, kNT_MaxMembers, 1, 0, kNT_Joining, nullptr);
        r = openTransport(s, &address);
    }
    // A new record is destroyed and the handle set to null. A reused one is closed but kept,
    // because NT_SessionRejoin goes on to host with it. Must be called without the session lock.
    auto fail = [&](LibStatus result) {
        if (created) {
            closeSession(s, false);
            *session = nullptr;
        } else {
            closeSession(s, true);
        }
        return result;
    };
    if (r != kLibErrNone) return fail(r);
    NT_SessionLock(s);
    NT_MakeKeys(s, false);
    NT_InitMember(s, 0, &target, false);
    NT_InitMember(s, 1, &address, false);
    s->members[0].state = kNT_Active;
    s->members[1].state = kNT_Joining;
    if (own) *own = address;
    if (peer) *peer = target;
    // Keeps the idle step away from the half-joined session while the waits below pump it. Cleared
    // only after the joined event.
    Lib_AtomicSetBit(&s->flags, kNT_FlagBusy);
    // The waits below end on any value other than 0, so a result left from an earlier attempt
    // would end them at once.
    s->joinResult = 0;
    NT_NoteBanText("");
    NT_SessionUnlock(s);
    Lib_PrimeTimer(&s->timer, 50);

    NT_SessionLock(s);
    r = NT_SendJoinRequest(s);
    NT_SessionUnlock(s);
    if (r != kLibErrNone) return fail(r);
    const auto ownState = [s] { return s->ownState ? *s->ownState : uint16_t(kNT_Inactive); };
    // First half of the join: about four to five seconds for the own state to leave joining or for
    // a result to arrive.
    waitReleased(s, 4, [&] { return ownState() != kNT_Joining || s->joinResult != 0; });
    NT_SessionLock(s);
    // A result that was received outranks the state. Without one, still joining means that nobody
    // answered.
    r = s->joinResult != 0 ? s->joinResult : ownState() == kNT_Joining ? LibStatus(kNT_ErrNoAnswer) : kLibErrNone;
    if (r == kLibErrNone && ownState() == kNT_Ready) {
        // Two copies, so that one lost datagram alone does not keep the ready message from the
        // other side.
        NT_SendReady(s);
        NT_SendReady(s);
    }
    NT_SessionUnlock(s);
    if (r != kLibErrNone) return fail(r);
    waitReleased(s, 5, [&] { return ownState() != kNT_Ready || s->joinResult != 0; });
    NT_SessionLock(s);
    const uint16_t state = ownState();
    // Second half: still ready means the final answer did not come, while any other state but
    // active means the join came apart on the way.
    r = s->joinResult != 0 ? s->joinResult
        : state == kNT_Ready ? LibStatus(kNT_ErrNoAnswer)
        : state != kNT_Active ? LibStatus(kNT_ErrJoinBroken)
                              : kLibErrNone;
    NT_SessionUnlock(s);
    if (r != kLibErrNone) return fail(r);
    NT_SessionLock(s);
    // Those already in the session are reported before the own join. With active mask 1101 and own
    // index 2, the owner hears of members 0 and 3 and then of its own joining.
    for (uint16_t i = 0; i < s->slots; ++i)
        if (i != s->ownIndex && (s->activeMask & (1u << i))) NT_DeliverEvent(s, kNT_EventMemberJoined, i);
    NT_DeliverEvent(s, kNT_EventJoined, s->ownIndex);
    Lib_AtomicClearBit(&s->flags, kNT_FlagBusy);
    NT_SessionUnlock(s);
    return kLibErrNone;
}

NT_SessionPrivate* sessionFor(NetEndpoint* endpoint) {
    for (NT_SessionPrivate* s = g_sessions; s; s = s->next)
        if (s->endpoint == endpoint) return s;
    return nullptr;
}

LibStatus hookRecentAddresses(NetEndpoint* endpoint, NetworkAddress* out, uint32_t count) {
    // Cleared in full first, so entries beyond those known read as empty, also when there is no
    // session for the endpoint. That case still counts as success.
    for (uint32_t i = 0; i < count; ++i) NetAddr_Clear(&out[i]);
    NT_SessionPrivate* s = sessionFor(endpoint);
    if (!s || !s->members) return kLibErrNone;
    NT_GlobalLock lock;
    const NT_Member* own = &s->members[s->ownIndex];
    for (uint32_t i = 0; i < count && i < kNT_RecentAddresses; ++i) NetAddr_Copy(&out[i], &own->recentAddresses[i]);
    return kLibErrNone;
}

LibStatus hookLowTtlPing(NetEndpoint* endpoint, const NetworkAddress* address) {
    NT_SessionPrivate* s = sessionFor(endpoint);
    if (!s || !s->endpoint) return kLibErrState;
    // All three steps inside the endpoint's exclusion: no other datagram leaves with the low
    // time-to-live.
    SessionLock lock(s);
    uint32_t previous = 0;
    // The old value is fetched by the same call that sets the new one. With a time-to-live of 2
    // the datagram is dropped by the second router it meets.
    if (const LibStatus r = NetEndpoint_SetOption(s->endpoint, &previous, kNetOptionTimeToLive, 2); r != kLibErrNone)
        return r;
    const LibStatus r = NT_SendRaw(s, address, kLowTtlPing, sizeof kLowTtlPing - 1, kNT_ClassUser, false);
    // Put back whether or not the send worked, and the send's result is what the caller gets. An
    // old value read as 0 is replaced by 64; 128 would go back as 128.
    NetEndpoint_SetOption(s->endpoint, nullptr, kNetOptionTimeToLive, previous == 0 ? 64 : previous);
    return r;
}

LibStatus hookPingTwice(NetEndpoint* endpoint, const NetworkAddress* address) {
    NT_SessionPrivate* s = sessionFor(endpoint);
    if (!s) return kLibErrState;
    SessionLock lock(s);
    // The bit doubles as a guard: if it was already set, nothing is sent and the call counts as
    // done. NT_SessionRejoin uses the same bit around its second attempt.
    if (Lib_AtomicSetBit(&s->flags, kNT_FlagTraversal)) return kLibErrNone;
    LibStatus first = NT_SendRaw(s, address, kLowTtlPing, sizeof kLowTtlPing - 1, kNT_ClassUser, false);
    const LibStatus second = NT_SendRaw(s, address, kLowTtlPing, sizeof kLowTtlPing - 1, kNT_ClassUser, false);
    // The first error wins. The second ping is sent even if the first failed, and its result
    // counts only when the first succeeded.
    if (first == kLibErrNone) first = second;
    Lib_AtomicClearBit(&s->flags, kNT_FlagTraversal);
    return first;
}

}  // namespace

// ---- Settings and the library

void NT_SetSessionSettings(const NT_SessionSettings& settings) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_settings = settings;
}

NT_SessionSettings NT_GetSessionSettings() {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_settings;
}

// A repeated start succeeds without effect. A failed one leaves g_started false, so it can be
// tried again.
LibStatus NT_Startup() {
    if (g_started) return kLibErrNone;
    if (const LibStatus r = Lib_Init(); r != kLibErrNone) return r;
    if (!NetEndpoint_IsNetworkPresent(kNetworkTcpIp)) return kNetErrNotLoaded;
    if (!NetEndpoint_IsNetworkStarted(kNetworkTcpIp))
        if (const LibStatus r = NetEndpoint_Startup(1); r != kLibErrNone) return r;
    // Lets the library's delays drive the sessions, including those made in waitReleased.
    Lib_AddIdleProc(NT_SessionIdle);
    Lib_AddExitProc(NT_Shutdown);
    NT_gSessionHooks = {hookRecentAddresses, hookPingTwice, hookLowTtlPing};
    g_sessions = nullptr;
    g_started = true;
    return kLibErrNone;
}

bool NT_IsStarted() { return g_started; }

void NT_Shutdown() {
    if (!g_started) return;
    // Sessions are closed while the network is still up, because each may have to send its leave.
    // A close can wait several seconds for other members.
    while (g_sessions) {
        NT_SessionPrivate* s = g_sessions;
        closeSession(s, false);
        // The loop ends only when the list is empty, so a record still at its head after closing
        // is removed here.
        if (g_sessions == s) NT_SessionUnlinkAndFree(&g_sessions, s);
    }
    NetEndpoint_Shutdown();
    NT_gSessionHooks = {};
    g_started = false;
}

void NT_SessionIdle() {
    if (g_inIdle) return;
    g_inIdle = true;
    for (NT_SessionPrivate* s = g_sessions; s; s = s->next) {
        // A busy session is inside a join or a close, which runs its own waits, and a stopped one
        // has nothing left to drive.
        if (Lib_TestBit(&s->flags, kNT_FlagBusy) || Lib_TestBit(&s->flags, kNT_FlagStopped)) continue;
        SessionLock lock(s);
        NT_SessionIdleOne(s);
    }
    g_inIdle = false;
}

// ---- Sessions

LibStatus NT_SessionHost(NT_Session* session, NT_EventProc eventProc, NT_ToleranceProc toleranceProc, void* userData,
                         NetworkAddress* ownAddress, uint16_t slots, const char* kind, const char* password) {
    if (!session || !g_started) return !session ? kLibErrParam : kLibErrState;
    return hostWith(session, eventProc, toleranceProc, userData, ownAddress, slots, kind, password);
}

LibStatus NT_SessionJoin(NT_Session* session, NT_EventProc eventProc, NT_ToleranceProc toleranceProc, void* userData,
                         NetworkAddress* ownAddress, NetworkAddress* peerAddress, const char* kind,
                         const char* password) {
    if (!session || !g_started) return !session ? kLibErrParam : kLibErrState;
    return joinWith(session, eventProc, toleranceProc, userData, ownAddress, peerAddress, kind, password);
}

LibStatus NT_SessionRehost(NT_Session* session, uint16_t slots, const char* kind, const char* password) {
    if (!session || !*session) return kLibErrParam;
    NT_SessionPrivate* s = *session;
    NetworkAddress own{};
    // Read before closing, so that the new session is asked for on the same address. Without an
    // endpoint it stays empty, and hostWith fills in the default port.
    if (s->endpoint) NetEndpoint_GetBoundAddress(s->endpoint, &own);
    closeSession(s, true);
    return hostWith(session, kNT_ReuseEventProc, kNT_ReuseToleranceProc, nullptr, &own, slots, kind, password);
}

// Leaves the current session and joins the target on the same record. If the join fails, it hosts
// again with the old settings: the return value is then that of hosting, and the join's own error
// is found only in `*joinResult`.
LibStatus NT_SessionRejoin(NT_Session* session, const NetworkAddress* target, const char* kind, const char* password,
                           int32_t* joinResult) {
    if (joinResult) *joinResult = 0;
    if (!session || !*session || !target) return kLibErrParam;
    NT_SessionPrivate* s = *session;
    char savedKind[kNT_TextSize], savedPassword[kNT_TextSize];
    // Saved before closing, since joinWith overwrites the record's kind and password and the
    // fallback needs the old ones.
    Str_CopyN(savedKind, s->kind, sizeof savedKind);
    Str_CopyN(savedPassword, s->password, sizeof savedPassword);
    const uint16_t savedSlots = s->slots ? s->slots : uint16_t(kNT_MaxMembers);
    NetworkAddress own{};
    if (s->endpoint) NetEndpoint_GetBoundAddress(s->endpoint, &own);
    closeSession(s, true);

    // Asked only when the traversal bit is clear, which stops the nested call below from asking
    // for help again.
    const bool traversal = NT_gTrackerHooks.helpRejoin && !Lib_TestBit(&s->flags, kNT_FlagTraversal) &&
                           NT_gTrackerHooks.helpRejoin(s->endpoint, &own, target);
    if (traversal) {
        NetworkAddress local = own;
        // Hosts for the time being on the own address, with the new kind and no password, so that
        // a meeting address can reach this side.
        if (const LibStatus r =
                hostWith(session, kNT_ReuseEventProc, kNT_ReuseToleranceProc, nullptr, &local, savedSlots, kind, nullptr);
            r != kLibErrNone)
            return r;
        s = *session;
        NT_SessionLock(s);
        NetAddr_MakeBroadcast(&s->rendezvousNetwork, target);
        NetAddr_Clear(&s->rendezvousAddress);
        NT_SessionUnlock(s);
        // The address is filled in from elsewhere while the lock is released; about five seconds
        // are allowed for it.
        waitReleased(s, 5, [s] { return !NetAddr_IsEmpty(&s->rendezvousAddress); });
        NT_SessionLock(s);
        NetworkAddress meet = s->rendezvousAddress;
        NetAddr_Clear(&s->rendezvousNetwork);
        NT_SessionUnlock(s);
        if (NetAddr_IsEmpty(&meet)) return kLibErrNone;  // stays hosting
        // Sends the nested call down the direct path, so the recursion goes one level deep.
        Lib_AtomicSetBit(&s->flags, kNT_FlagTraversal);
        const LibStatus r = NT_SessionRejoin(session, &meet, kind, password, joinResult);
        // The handle is null if the nested call could not even host again, and then there is no
        // record to clear the bit in.
        if (*session) Lib_AtomicClearBit(&(*session)->flags, kNT_FlagTraversal);
        return r;
    }
    // Copies, because joinWith writes the completed addresses back. `own` has to survive for the
    // fallback, which starts from it afresh.
    NetworkAddress local = own, peer = *target;
    const LibStatus joined =
        joinWith(session, kNT_ReuseEventProc, kNT_ReuseToleranceProc, nullptr, &local, &peer, kind, password);
    if (joinResult) *joinResult = joined;
    if (joined == kLibErrNone) return kLibErrNone;
    local = own;
    return hostWith(session, kNT_ReuseEventProc, kNT_ReuseToleranceProc, nullptr, &local, savedSlots, savedKind,
                    savedPassword);
}

LibStatus NT_SessionClose(NT_Session session) {
    if (!session) return kLibErrParam;
    // Frees the record. The handle came by value, so the caller's variable still holds the old
    // pointer and must not be used again.
    return closeSession(session, false);
}

// ---- Sending and receiving

LibStatus NT_SessionSendPacket(NT_Session s, uint32_t mask, const void* bytes, uint32_t length) {
    SessionLock lock(s);
    return NT_SendPacket(s, mask, bytes, length, kNT_ClassUser);
}

// The datagram is made under the session lock and handed to the endpoint after it, so that the
// notifier can take received datagrams while the send call runs.
LibStatus NT_SessionSendRequest(NT_Session s, uint16_t member, const void* bytes, uint32_t length) {
    NT_Outgoing outgoing;
    LibStatus r;
    {
        SessionLock lock(s);
        r = NT_SendRequest(s, member, bytes, length, kNT_ClassUser, &outgoing);
    }
    if (r != kLibErrNone) return r;
    return NT_TransmitOutside(s, outgoing);
}

bool NT_SessionRecvRequest(NT_Session s, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length) {
    // No session lock: the queue has its own, the marks are atomic, and the current request is
    // the application thread's alone until it answers.
    if (Queue_IsEmpty(&s->incomingRequests)) return false;
    if (!Lib_TestBit(&s->flags, kNT_FlagOpen)) return false;
    // Taken by one step, so that two threads receiving at once cannot both take a request.
    if (setFlagBit(&s->flags, kNT_FlagRequestTaken)) return false;
    NetDatagramBuffer* b = takeApplication(&s->incomingRequests);
    if (!b) {
        // The queue was emptied between the first look and the take. Without giving the mark back,
        // no later request could be received.
        clearFlagBit(&s->flags, kNT_FlagRequestTaken);
        return false;
    }
    // Not freed here: the answer needs the request. NT_SessionSendResponse takes it from the
    // record, or closeSession frees it.
    s->currentRequest = b;
    s->currentRequestMember = NT_GetBufferInfo(b)->member;
    copyOut(b, member, buffer, capacity, length);
    return true;
}

LibStatus NT_SessionSendResponse(NT_Session s, const void* bytes, uint32_t length) {
    NT_Outgoing outgoing;
    LibStatus r;
    {
        SessionLock lock(s);
        NetDatagramBuffer* request = s->currentRequest;
        if (!request) return kLibErrState;
        // Tested before the request is let go, so after an answer that is too long the owner can
        // still send a shorter one.
        if (length > kNT_PayloadLimit) return kLibErrParam;
        // From here on closeSession no longer sees this buffer and will not free it.
        s->currentRequest = nullptr;
        r = NT_SendResponse(s, s->currentRequestMember, request, bytes, length, kNT_ClassUser, &outgoing);
        // Cleared even if the answer could not be built, as otherwise no further request could be
        // taken.
        clearFlagBit(&s->flags, kNT_FlagRequestTaken);
        clearFlagBit(&s->flags, kNT_FlagRequestEvent);
    }
    // Sent before the next request is reported, so that an owner answering from the event
    // procedure still sends its answers in order.
    if (r == kLibErrNone) r = NT_TransmitOutside(s, outgoing);
    // The first look spares the lock when nothing waits. It is repeated inside, since another
    // thread may have taken the request in between.
    if (!Queue_IsEmpty(&s->incomingRequests)) {
        SessionLock lock(s);
        if (!Queue_IsEmpty(&s->incomingRequests)) NT_DeliverEvent(s, kNT_EventRequest, 0);
    }
    return r;
}

namespace {

// The packet and response receives: the event mark cleared, then the first waiting one taken.
// No session lock (see the request receive): the notifier takes it for every datagram, and an
// owner that polls would otherwise take it from under each one.
bool receiveFrom(NT_Session s, LibQueue* queue, uint32_t eventFlag, uint16_t* member, void* buffer, uint16_t capacity,
                 uint16_t* length) {
    if (Queue_IsEmpty(queue) && !Lib_TestBit(&s->flags, eventFlag)) return false;
    // Cleared before the take: a datagram arriving after this sets the mark anew. In the other
    // order its mark could be wiped without the owner having been told.
    clearFlagBit(&s->flags, eventFlag);
    // A session that is not open loses the mark but keeps what is queued.
    if (!Lib_TestBit(&s->flags, kNT_FlagOpen)) return false;
    NetDatagramBuffer* b = takeApplication(queue);
    if (!b) return false;
    copyOut(b, member, buffer, capacity, length);
    NT_FreeBuffer(s, b);
    return true;
}

}  // namespace

bool NT_SessionRecvPacket(NT_Session s, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length) {
    return receiveFrom(s, &s->incomingPackets, kNT_FlagPacketEvent, member, buffer, capacity, length);
}

bool NT_SessionRecvResponse(NT_Session s, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length) {
    return receiveFrom(s, &s->incomingResponses, kNT_FlagResponseEvent, member, buffer, capacity, length);
}

LibStatus NT_SessionSendRaw(NT_Session s, const NetworkAddress* address, const void* bytes, uint32_t length) {
    SessionLock lock(s);
    return NT_SendRaw(s, address, bytes, length, kNT_ClassUser, true);
}

bool NT_SessionRecvRaw(NT_Session s, NetworkAddress* address, void* buffer, uint16_t capacity, uint16_t* length) {
    SessionLock lock(s);
    Lib_AtomicClearBit(&s->flags, kNT_FlagRawEvent);
    s->rawIdleCounter = 0;
    NetDatagramBuffer* b = takeApplication(&s->incomingRaw);
    if (!b) return false;
    const NT_BufferInfo* info = NT_GetBufferInfo(b);
    if (address) *address = b->address;
    // Only a datagram with a header and a known sender goes out as plain payload; the others are
    // given as they came off the wire.
    if (info && (info->state & kNT_BufferSenderKnown) && (info->state & kNT_BufferHeader)) {
        copyOut(b, nullptr, buffer, capacity, length);
    } else {
        if (info && (info->state & kNT_BufferHeader)) {
            // As it arrived: the seal, taken off on the way in, is still behind the payload.
            b->length = std::min<uint32_t>(b->length + kNT_SealSize, b->capacity);
            // Runs over the restored length, seal included. With a seal of 4 bytes, a payload of
            // 20 is scrambled and returned as 24.
            NT_Scramble(NetBuffer_Data(b), uint16_t(b->length), true);
        }
        // A datagram larger than the caller's buffer is cut, and `*length` tells the bytes copied,
        // not the full size.
        const uint16_t n = uint16_t(std::min<uint32_t>(capacity, b->length));
        std::memcpy(buffer, NetBuffer_Data(b), n);
        if (length) *length = n;
    }
    NT_FreeBuffer(s, b);
    return true;
}

NetEndpoint* NT_SessionGetEndpoint(NT_Session s) { return s ? s->endpoint : nullptr; }

// Waits up to a second for the members to acknowledge, so it must be called without the session
// lock. When nothing was sent there is nothing to wait for.
LibStatus NT_SessionSetLocked(NT_Session s, bool locked) {
    uint32_t stamp = 0, validAtStart = 0;
    bool sent = false;
    NT_SessionLock(s);
    const LibStatus r = NT_StartLock(s, locked, &stamp, &validAtStart, &sent);
    NT_SessionUnlock(s);
    if (r != kLibErrNone || !sent) return r;
    const uint32_t start = uint32_t(Lib_GetMilliseconds());
    bool timedOut = false;
    for (;;) {
        NT_SessionLock(s);
        // Members who have left no longer count: pending 0110 with valid 0011 leaves just 0010 to
        // wait for.
        const bool pending = (s->lockAcksPending & s->validMask) != 0;
        NT_SessionUnlock(s);
        if (!pending) break;
        if (uint32_t(Lib_GetMilliseconds()) - start >= 1000) {
            timedOut = true;
            break;
        }
        Lib_Delay(10);
    }
    SessionLock lock(s);
    // Those who joined during the wait have not been sent this change. Valid 1111, 0111 at the
    // start and own index 0 give 1000, so member 3 is sent it now.
    const uint32_t newcomers = s->validMask & ~validAtStart & ~(1u << s->ownIndex);
    // A different stamp means another lock change has come since, and the older one must not be
    // sent after it.
    if (newcomers && s->lockStamp == stamp) {
        uint8_t out[12];
        const uint32_t n = NT_BuildLock(out, stamp, locked);
        for (uint16_t i = 0; i < s->slots; ++i)
            if (newcomers & (1u << i)) NT_SendRequest(s, i, out, n, kNT_ClassAdmin);
    }
    // Also done after a timeout, so acknowledgements that never came are not left pending.
    s->lockAcksPending = 0;
    return timedOut ? kLibErrTimeout : kLibErrNone;
}

// The return value is the lock state, not success: false means an unlocked session.
bool NT_SessionGetInfo(NT_Session s, NT_SessionInfo* out) {
    std::memset(out, 0, sizeof *out);
    SessionLock lock(s);
    out->memberCount = s->memberCount;
    out->slots = s->slots;
    Str_CopyN(out->kind, s->kind, sizeof out->kind);
    Str_CopyN(out->password, s->password, sizeof out->password);
    // The 16 identity bytes as four groups of eight hex digits: 4 * 8 + 3 colons = 35 characters
    // and the terminator.
    std::snprintf(out->identity, sizeof out->identity, "%8.8X:%8.8X:%8.8X:%8.8X", NT_Get32(s->identity),
                  NT_Get32(s->identity + 4), NT_Get32(s->identity + 8), NT_Get32(s->identity + 12));
    out->locked = s->locked;
    return s->locked != 0;
}

// False both for an index out of range and for a slot that is not active. In the second case the
// addresses are filled in all the same.
bool NT_SessionGetMemberInfo(NT_Session s, uint16_t index, NT_MemberInfo* out) {
    std::memset(out, 0, sizeof *out);
    SessionLock lock(s);
    out->index = index;
    if (!s->members || index >= s->slots) return false;
    out->active = (s->activeMask >> index) & 1;
    out->self = index == s->ownIndex;
    // Taken inside the session lock. The stored addresses are read under the global lock here, as
    // in hookRecentAddresses.
    NT_GlobalLock global;
    const NT_Member* m = &s->members[index];
    NetAddr_Copy(&out->address, &m->address);
    NetAddr_ToText(&m->address, out->addressText);
    for (uint32_t i = 0; i < kNT_RecentAddresses; ++i) NetAddr_Copy(&out->recent[i], &m->recentAddresses[i]);
    return out->active != 0;
}
