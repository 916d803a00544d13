/*
 * Runs the login and the message exchange of a tracker client over a TCP stream, a datagram
 * endpoint of its own or a borrowed one. An open call only builds the client; after that the idle
 * step moves everything on: it drains the received buffers, decodes and dispatches their messages,
 * then acts on the login state. Messages either change that state, go to the transaction code or
 * refresh the silence clock. A lost connection leads to offline, from where the idle step tries
 * again after a wait that grows with the silence, while a refused login stays refused until the
 * client is closed.
 */
#include "net/tracker_client.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_format.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "lib/core/lib_string.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/net_stream.h"
#include "net/port_map.h"
#include "net/tracker_nat.h"
#include "net/tracker_private.h"
#include "net/tracker_settings.h"

namespace {

constexpr uint32_t kBufferSize = 2048;
// A pool starts with 20 datagram or 12 stream buffers; the idle step adds 5 or 3 more whenever no
// more than two are free.
constexpr uint32_t kFirstBuffers = 20;
constexpr uint32_t kMoreBuffers = 5;
constexpr uint32_t kFirstStreamBuffers = 12;
constexpr uint32_t kMoreStreamBuffers = 3;
constexpr const char* kProbeAnswerStart = "VESKER RESULT PROBE";
constexpr uint32_t kNameLookupTicks = 10 * 60;  // as long as a blocking lookup would wait

TrackerSettings gSettings;
// Guards gSettings. Writer and readers copy the whole record under it, so nobody sees a
// half-changed one.
std::mutex gSettingsLock;

uint32_t now() { return Lib_GetElapsedSeconds(); }

// Reports can nest, because the owner's procedure may call something that reports again. Restoring
// the previous flag, not false, keeps inCallback set until the outermost call returns, and while
// it is set the idle step does not run.
void report(TrackerClient* c, uint32_t id, uint32_t event) {
    if (!c->proc) return;
    const bool outer = c->inCallback;
    c->inCallback = true;
    c->proc(c, c->user, id, event);
    c->inCallback = outer;
}

bool isStream(const TrackerClient* c) { return c->mode == kTrackerModeStream; }
bool isShared(const TrackerClient* c) { return c->mode == kTrackerModeShared; }
// A received buffer has to go back to the queue it was taken from; for a shared client that is the
// peer session's queue, not its own.
LibQueue* freeOf(TrackerClient* c) { return isShared(c) ? c->sharedFree : &c->freeQueue; }

void portMapEvent(TrackerClient* c, uint32_t id) { report(c, id, kTrackerEventPortMap); }

// An id the port mapper cannot take: one of the client's own transactions has it.
bool otherTransaction(TrackerClient* c, uint32_t id) {
    for (const TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->id == id) return true;
    return false;
}

// Unbinds without closing. A datagram endpoint is bound again at the next attempt, while a stream
// endpoint is closed and replaced by openStream.
void unbind(TrackerClient* c) {
    if (!c->endpoint || isShared(c)) return;  // a shared endpoint stays the peer session's
    if (isStream(c)) NetEndpoint_UnbindStream(c->endpoint, false);
    else NetEndpoint_UnbindDatagram(c->endpoint, false);
}

// Datagram modes get null, so no compression state is carried from one datagram to the next.
TrackerZStream* deflaterOf(TrackerClient* c) { return isStream(c) ? &c->deflater : nullptr; }

NetResolverRequest* requestIn(unsigned char* block) { return reinterpret_cast<NetResolverRequest*>(block); }

// Drops the lookups of the last login; a lookup still running finds its answer unwanted.
void endNameLookups(TrackerClient* c) {
    TrackerNameLookups& n = c->names;
    if (n.resolver) NetEndpoint_CloseResolver(n.resolver);  // unanswered requests go to `spare`
    n.resolver = nullptr;
    // The requests are blocks inside the client's own record, so they are only unlinked, not
    // freed. Both queues must be empty before readAddressText may clear and reuse the blocks for
    // the next login.
    while (NetBuffer_Take(&n.results)) {}
    while (NetBuffer_Take(&n.spare)) {}
    n.outstanding = 0;
}

// An address text of the login answer: dotted numbers at once, a name through the resolver.
void readAddressText(TrackerClient* c, const char* text, NetworkAddress* into, unsigned char* block) {
    if (NetAddr_FromNumericText(text, into) == kLibErrNone) return;
    TrackerNameLookups& n = c->names;
    if (!n.resolver) {
        n.resolver = NetEndpoint_OpenResolver(kNetworkTcpIp, nullptr, nullptr, &n.results, &n.spare);
        // Without a resolver the login still succeeds; the address of this text is simply left
        // unknown.
        if (!n.resolver || NetEndpoint_BindResolver(n.resolver) != kLibErrNone) {
            endNameLookups(c);
            return;
        }
        // Taken once, when the resolver opens, so the probe and address lookups of one login share
        // a single time limit.
        n.startTicks = Lib_GetTicks();
    }
    // The block must not be in a queue or with the resolver when it is cleared; loginAnswer sees
    // to that by ending the old lookups first.
    std::memset(block, 0, kNetResolverRequestSize);
    NetResolverRequest* const r = requestIn(block);
    NetAddr_Clear(&r->result);
    Str_CopyN(r->hostText, text, sizeof r->hostText);
    // Only accepted requests are counted, since stepNameLookups closes the resolver when the count
    // is back at zero.
    if (NetEndpoint_Resolve(n.resolver, r) == kLibErrNone) ++n.outstanding;
}

// Keeps the reason by pointer, so callers must pass text that outlives the client, such as a
// literal. The state is offline before the transactions and the owner are told, so whatever they
// call back into already sees an offline client.
void disconnect(TrackerClient* c, const char* reason) {
    c->lastReason = reason;
    std::fprintf(stderr, "tracker: %s\n", reason);
    unbind(c);
    c->state = kTrackerOffline;
    // The retry wait starts here. lastReceive is left alone, because the length of that wait
    // depends on how long the server has been silent.
    c->lastAttempt = now();
    c->natKind = 0;
    endNameLookups(c);
    NetAddr_Clear(&c->probe);
    NetAddr_Clear(&c->publicAddress);
    // A close event raised up to this point, perhaps by the unbind itself, belongs to the
    // connection just given up.
    c->streamClosed.store(false);
    c->unreachable = 0;
    TrackerTx_OnDisconnect(c);
    report(c, 0, kTrackerEventOffline);
}

// Sends encoded bytes to the server; a failure disconnects.
LibStatus sendEncoded(TrackerClient* c, LibStatus encoded, MemHandle bytes) {
    // Owns `bytes` and disposes them on every path. An encoding error is treated like a failed
    // send, so it disconnects too.
    LibStatus err = encoded;
    if (err == kLibErrNone) err = NetEndpoint_SendHandle(c->endpoint, isStream(c) ? nullptr : &c->server, bytes);
    if (bytes) Mem_DisposeHandle(bytes);
    if (err != kLibErrNone) disconnect(c, "Cannot send to server");
    return err;
}

LibStatus sendTable(TrackerClient* c, HashPrivate* t) {
    // A null table means the builder could not make one. That gives an error but no disconnect, so
    // the caller's state survives and the step can be tried again.
    if (!t) return kLibErrNoMemory;
    MemHandle out = nullptr;
    const LibStatus err = TrackerWire_EncodeTable(c->mode, deflaterOf(c), t, c->timeOffset, &out);
    // The table is consumed whether or not it could be encoded; callers must not touch it
    // afterwards.
    Hash_Dispose(t);
    return sendEncoded(c, err, out);
}

LibStatus sendHello(TrackerClient* c) {
    return sendTable(c, TrackerWire_BuildLogin(c->mode, c->kind.c_str(), c->userName.c_str(), c->password.c_str()));
}

bool bindEndpoint(TrackerClient* c, LibStatus* err) {
    NetworkAddress any;
    NetAddr_MakeAny(&any, kNetworkTcpIp);
    *err = NetEndpoint_BindDatagram(c->endpoint, &any);
    // Asked for at every bind, as the idle step's count of unreachable reports depends on it to
    // notice a dead server early.
    if (*err == kLibErrNone) NetEndpoint_SetOption(c->endpoint, nullptr, kNetOptionReportUnreachable, 1);
    return *err == kLibErrNone;
}

// Tells the framed endpoint how long the next message is. receiveStream decodes one buffer at a
// time and relies on each holding a whole frame.
int32_t frameOf(void*, void*, const NetStreamBuffer* data, bool) {
    return TrackerWire_FrameLength(NetBuffer_Data(const_cast<NetStreamBuffer*>(data)), data->length,
                                   data->capacity);
}

// Only sets an atomic flag, since the event can arrive outside the idle step. The idle step acts
// on it after draining the queue, so data that came in before the close is still read.
void streamEvent(NetEndpoint*, void* owner, uint32_t event) {
    if (event == kNetEventPeerReleased || event == kNetEventDisconnected || event == kNetEventProviderClosed)
        static_cast<TrackerClient*>(owner)->streamClosed.store(true);
}

// A new connection: new compression streams both ways, a new endpoint, a connect without waiting.
LibStatus openStream(TrackerClient* c) {
    // Both compression states belong to one connection; anything left from the last one would
    // garble the first message of the new one.
    TrackerZ_Reset(&c->deflater);
    TrackerZ_Reset(&c->inflater);
    if (c->endpoint) NetEndpoint_CloseStream(c->endpoint);
    NetFramingRule rule;
    rule.proc = frameOf;
    c->endpoint = NetEndpoint_OpenFramed(kNetworkTcpIp, c, streamEvent, rule, &c->freeQueue, &c->freeQueue,
                                         &c->pending, &c->pending);
    if (!c->endpoint) return kLibErrNoMemory;
    // Cleared after the old endpoint is closed and before the new one connects: a late event of
    // the old is forgotten, while one raised by the connect below is kept.
    c->streamClosed.store(false);
    return NetEndpoint_Connect(c->endpoint, nullptr, &c->server, 0);
}

// A missing key gives an empty text, so a message of the day from an earlier login does not
// linger. `out` must hold kTrackerFieldSize bytes.
void copyField(HashPrivate* m, const char* key, char* out) {
    const char* v = Hash_GetValue(m, key, nullptr);
    Str_CopyN(out, v ? v : "", kTrackerFieldSize);
}

// The login answer's numbers: false when one is there and is no number or does not fit its field
// (a host id of 30 digits is no host id, and the next requests would carry a wrong one).
// `*hostId` stays as it is without "$HOSTID".
bool loginNumbers(HashPrivate* m, uint32_t* hostId, int64_t* serverTime) {
    uint64_t v = 0;
    *serverTime = 0;
    const char* h = Hash_GetValue(m, "$HOSTID", nullptr);
    // A present but empty "$HOSTID" sets the id to 0, unlike a missing one, which keeps the old
    // id.
    if (h && *h) {
        if (!TrackerWire_ParseDecimal(h, UINT32_MAX, &v)) return false;
        *hostId = uint32_t(v);
    } else if (h) {
        *hostId = 0;
    }
    const char* t = Hash_GetValue(m, "$TIME", nullptr);
    if (t && *t) {
        // The parser works unsigned; with a limit above INT64_MAX the cast below could turn the
        // time negative. A missing or empty "$TIME" leaves 0, which loginAnswer reads as no time
        // given.
        if (!TrackerWire_ParseDecimal(t, uint64_t(INT64_MAX), &v)) return false;
        *serverTime = int64_t(v);
    }
    return true;
}

void loginAnswer(TrackerClient* c, HashPrivate* m) {
    const char* result = TrackerWire_GetResult(m);
    // Parsed into locals first, so a malformed or refused answer leaves the client's own host id
    // and time offset untouched.
    uint32_t hostId = c->hostId;
    int64_t serverTime = 0;
    // A malformed answer is dropped: the login goes on waiting, resends HELLO and gives up in time.
    if (!(result && *result) && !loginNumbers(m, &hostId, &serverTime)) return;
    if (result && *result) {
        c->lastReason = "Connection request refused";
        unbind(c);
        // Refusal is final: from here on received messages are ignored and the idle step returns
        // an error without retrying. That is why the transactions are freed and not kept for a
        // later login.
        c->state = kTrackerRefused;
        c->lastAttempt = 0;
        c->unreachable = 0;
        TrackerTx_FreeAll(c);
        report(c, 0, kTrackerEventOffline);
        return;
    }
    copyField(m, "$INSTANCE", c->instance);
    copyField(m, "$MOTD", c->motd);
    copyField(m, "$MOTD$URL", c->motdUrl);
    // Address texts: numbers at once; names are looked up without waiting, and the probes go
    // out once the probe server's name has an address.
    endNameLookups(c);
    if (const char* p = Hash_GetValue(m, "$PROBE", nullptr); p && *p) readAddressText(c, p, &c->probe, c->names.probe);
    if (const char* a = Hash_GetValue(m, "$ADDRESS", nullptr); a && *a)
        readAddressText(c, a, &c->publicAddress, c->names.address);
    // Local time minus server time: local 1000 and server 940 give an offset of 60. Without a
    // server time the offset of the last login stays.
    if (serverTime != 0) c->timeOffset = int64_t(Lib_GetLocalSeconds()) - serverTime;
    c->hostId = hostId;
    // Gets the address text itself, because publicAddress may still be waiting for its lookup.
    TrackerNat_Classify(c, &c->server, Hash_GetValue(m, "$ADDRESS", nullptr));
    c->state = kTrackerOnline;
    c->unreachable = 0;
    report(c, 0, kTrackerEventOnline);
    // The state is tested again because the owner's procedure ran just above and may have caused a
    // disconnect.
    if (isShared(c) && c->state == kTrackerOnline) TrackerNat_SendProbes(c);
}

// Answers of the login's name lookups, taken in the idle step.
void stepNameLookups(TrackerClient* c) {
    TrackerNameLookups& n = c->names;
    if (!n.resolver) return;
    while (NetBuffer* b = NetBuffer_Take(&n.results)) {
        --n.outstanding;
        const NetResolverRequest* r = NetBuffer_AsResolver(b);
        if (NetAddr_IsEmpty(&r->result)) continue;  // the name has no address: nothing to probe
        // The request's place in memory tells which lookup was answered: it is one of the client's
        // two blocks.
        if (r == requestIn(n.probe)) {
            NetAddr_Copy(&c->probe, &r->result);
            if (isShared(c) && c->state == kTrackerOnline) TrackerNat_SendProbes(c);
        } else if (r == requestIn(n.address) && NetAddr_IsEmpty(&c->publicAddress)) {
            // Reached only while the public address is still empty, so an address learnt in the
            // meantime is not overwritten.
            NetAddr_Copy(&c->publicAddress, &r->result);
        }
    }
    // Ends when all answers are in or after 600 ticks; the unsigned subtraction stays right when
    // the tick counter wraps. If a disconnect inside the loop has already ended the lookups, this
    // second call finds nothing to do.
    if (n.outstanding <= 0 || Lib_GetTicks() - n.startTicks > kNameLookupTicks) endNameLookups(c);
}

// The server was heard: only a message of its protocol says so. Datagrams it sends that do not
// decode, or decode into anything else, would otherwise keep a dead login alive for ever.
void heard(TrackerClient* c) {
    c->lastReceive = now();
    // Unreachable reports count only since the last sign of life, so a few scattered ones do not
    // add up to a lost server.
    c->unreachable = 0;
}

bool isProtocolMessage(HashPrivate* m, TrackerVerb verb) {
    switch (verb) {
        case kTrackerVerbPing:
        case kTrackerVerbNotify:
        case kTrackerVerbMessage:
        case kTrackerVerbInvite:
        case kTrackerVerbMatch:
            return true;
        // A result counts only when it names a verb the client knows; an unreadable one does not
        // prove that the server still speaks to this client.
        case kTrackerVerbResult: {
            const TrackerVerb answered = TrackerWire_GetAnsweredVerb(m);
            return answered != kTrackerVerbOther && answered != kTrackerVerbNone;
        }
        default:
            return false;
    }
}

void dispatchOne(void* user, HashPrivate* m) {
    TrackerClient* const c = static_cast<TrackerClient*>(user);
    // Tested for every message, as an earlier one in the same buffer may have refused or
    // disconnected the client.
    if (c->state == kTrackerRefused || c->state == kTrackerOffline) return;
    TrackerWire_RemoveKeyword(m);
    const TrackerVerb verb = TrackerWire_GetVerb(m);
    if (isProtocolMessage(m, verb)) heard(c);
    switch (verb) {
        case kTrackerVerbPing:
            TrackerClient_SendTable(c, TrackerWire_BuildAnswer(c->mode, m, nullptr));
            // The answer counts as traffic, which puts off the client's own PING.
            c->lastSend = now();
            return;
        case kTrackerVerbNotify:
        case kTrackerVerbMessage:
        case kTrackerVerbInvite:
        case kTrackerVerbMatch:
            TrackerTx_HandleRequest(c, m, verb);
            return;
        case kTrackerVerbResult:
            break;
        default:
            TrackerClient_SendTable(c, TrackerWire_BuildAnswer(c->mode, m, nullptr));  // refused as unexpected
            return;
    }
    const char* result = TrackerWire_GetResult(m);
    const bool failed = result && *result;
    const TrackerVerb answered = TrackerWire_GetAnsweredVerb(m);
    // The login answer, refused or not, is only taken while it is awaited.
    if (answered == kTrackerVerbHello && c->state == kTrackerHelloSent) {
        loginAnswer(c, m);
        return;
    }
    if (answered == kTrackerVerbProbe) return;  // only strangers' probe answers are read
    if (answered == kTrackerVerbPing && !failed) {
        const char* inst = Hash_GetValue(m, "$INSTANCE", nullptr);
        // Another instance name means another run of the server, which cannot know this login. The
        // comparison needs a name from the login answer; without one it is skipped.
        if (inst && *inst && c->instance[0] && std::strcmp(inst, c->instance) != 0) {
            disconnect(c, "Server has been restarted");
            // Makes the retry due almost at once. At second 5000 both differences are 4999, the
            // wait for that silence is 900, and so the offline case later in the same idle step
            // already starts the new login.
            c->lastAttempt = 1;
            c->lastReceive = 1;
        }
        return;
    }
    switch (answered) {
        case kTrackerVerbInsert:
        case kTrackerVerbSearch:
        case kTrackerVerbLookup:
        case kTrackerVerbVersion:
        case kTrackerVerbMessage:
        case kTrackerVerbInvite:
        case kTrackerVerbMatch:
            // True means a transaction took the answer. Otherwise it goes on to the check below,
            // where a failed one counts as a lost login.
            if (TrackerTx_HandleAnswer(c, m, answered)) return;
            break;
        default:
            break;
    }
    // A failed answer that names nothing of this client: the server no longer knows it.
    if (failed && TrackerWire_IsDatagramMode(c->mode)) disconnect(c, "Server indicates connection lost");
}

// From a stranger only a plain "RESULT PROBE" answer is taken, and only its first line: whatever
// follows it could otherwise disconnect the client or forge answers.
void strangerDatagram(TrackerClient* c, const uint8_t* bytes, size_t length, const NetworkAddress* from) {
    const size_t start = std::strlen(kProbeAnswerStart);
    // The length is tested first, so the comparison does not read past a short datagram.
    if (length < start || std::memcmp(bytes, kProbeAnswerStart, start) != 0) return;
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            length = i;
            break;
        }
    MemHandle text = nullptr;
    if (TrackerWire_Decode(c->mode, nullptr, bytes, length, &text) != kLibErrNone) return;
    struct Probe {
        TrackerClient* c;
        const NetworkAddress* from;
    } probe{c, from};
    // The callback takes a single user pointer, so client and sender travel together in the small
    // local struct, which outlives this synchronous split.
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), [](void* u, HashPrivate* m) {
        Probe* p = static_cast<Probe*>(u);
        TrackerWire_RemoveKeyword(m);
        const char* result = TrackerWire_GetResult(m);
        if (TrackerWire_GetVerb(m) != kTrackerVerbResult || TrackerWire_GetAnsweredVerb(m) != kTrackerVerbProbe ||
            !result || *result)
            return;
        const char* seen = Hash_GetValue(m, "$ADDRESS", nullptr);
        NetworkAddress address;
        // Only dotted numbers are accepted: a stranger must not be able to start a name lookup.
        if (!seen || NetAddr_FromNumericText(seen, &address) != kLibErrNone) return;
        NetAddr_Copy(&p->c->probeFrom, p->from);
        NetAddr_Copy(&p->c->probeSeen, &address);
        TrackerNat_Classify(p->c, p->from, seen);
        heard(p->c);
    }, &probe);
    Mem_DisposeHandle(text);
}

void receiveStream(TrackerClient* c, NetStreamBuffer* b) {
    MemHandle text = nullptr;
    // Each frame is inflated with the state the earlier ones left. A failure that breaks that
    // state ends the connection, while any other failure drops just this frame.
    if (TrackerWire_Decode(c->mode, &c->inflater, NetBuffer_Data(b), b->length, &text) != kLibErrNone) {
        // The inflate stream has lost its place: nothing more could be read on this connection.
        if (c->inflater.tag == kTrackerZFailed) disconnect(c, "Connection unexpectedly closed");
        return;
    }
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), dispatchOne, c);
    Mem_DisposeHandle(text);
}

void receive(TrackerClient* c, NetDatagramBuffer* b) {
    // Must come before the sender is compared: the router's address is not the server's, and its
    // answers would be handled as a stranger's.
    if (PortMap_Route(c->portMap, b)) return;  // the router's answers
    const uint8_t* bytes = NetBuffer_Data(b);
    const size_t length = b->length;
    // The whole address has to match, so another port on the server's host is a stranger too; that
    // is how probe answers reach strangerDatagram.
    if (!NetAddr_Equal(&b->address, &c->server)) {
        strangerDatagram(c, bytes, length, &b->address);
        return;
    }
    MemHandle text = nullptr;
    if (TrackerWire_Decode(c->mode, nullptr, bytes, length, &text) != kLibErrNone) return;  // dropped
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), dispatchOne, c);
    Mem_DisposeHandle(text);
}

}  // namespace

void TrackerSettings_Set(const TrackerSettings& settings) {
    const std::lock_guard<std::mutex> hold(gSettingsLock);
    gSettings = settings;
}

TrackerSettings TrackerSettings_Get() {
    const std::lock_guard<std::mutex> hold(gSettingsLock);
    return gSettings;
}

uint32_t TrackerClient_Now() { return now(); }
void TrackerClient_Report(TrackerClient* c, uint32_t id, uint32_t event) { report(c, id, event); }
void TrackerClient_Disconnect(TrackerClient* c, const char* reason) { disconnect(c, reason); }
LibStatus TrackerClient_SendTable(TrackerClient* c, HashPrivate* t) { return sendTable(c, t); }

LibStatus TrackerClient_SendFormat(TrackerClient* c, const char* format, ...) {
    // Longer text is cut to this size by the bounded format call.
    std::string text(kTrackerFormatSize, '\0');
    va_list args;
    va_start(args, format);
    Str_FormatV(text.data(), ptrdiff_t(text.size()), format, args);
    va_end(args);
    MemHandle out = nullptr;
    // The finished text goes in as an argument of "%s", so percent signs in the inserted values
    // are not read as a format again.
    const LibStatus err = TrackerWire_EncodeFormat(c->mode, deflaterOf(c), &out, "%s", text.c_str());
    return sendEncoded(c, err, out);
}

// Takes the seconds since the server was last heard and gives the seconds to leave between
// attempts: 45 gives 30, 700 gives 180, more than a day gives 3600. Callers compare with greater
// than, so a wait of 30 ends at second 31.
uint32_t TrackerClient_RetryWait(uint32_t silent) {
    if (silent <= 14) return 10;
    if (silent <= 59) return 30;
    if (silent <= 599) return 60;
    if (silent <= 1799) return 180;
    if (silent <= 3599) return 360;
    if (silent <= 86399) return 900;
    return 3600;
}

namespace {

// The record of a new client in `mode`, its server looked up; null with the error.
TrackerClient* newClient(uint32_t mode, const char* server, const char* kind, const char* user, const char* password,
                         TrackerEventProc proc, void* userData, LibStatus* err) {
    NetworkAddress address;
    const std::string serverText = server && *server ? server : TrackerSettings_Get().server;
    // A server that cannot be resolved fails the open before anything has been allocated.
    if ((*err = NetAddr_FromText(kNetworkTcpIp, serverText.c_str(), &address)) != kLibErrNone) return nullptr;
    TrackerClient* c = new (std::nothrow) TrackerClient;
    if (!c) {
        *err = kLibErrNoMemory;
        return nullptr;
    }
    NetAddr_Copy(&c->server, &address);
    c->mode = mode;
    c->proc = proc;
    c->user = userData;
    c->kind = std::string(kind ? kind : "").substr(0, 255);
    c->userName = std::string(user ? user : "").substr(0, 255);
    c->password = std::string(password ? password : "").substr(0, 255);
    // May be null when memory is short; both open functions test it before they go on.
    c->emptyRecord = Hash_New(kHashExtended);
    return c;
}

// Router discovery and port mappings, sending through the client's datagram endpoint (modes 1, 2).
bool attachPortMapper(TrackerClient* c) {
    PortMapHost host;
    host.client = c;
    host.trackerMode = c->mode;
    // Copied into the mapper, so the client's endpoint must be set before this is called. A stream
    // client passes null, as router requests are datagrams and cannot go through its connection.
    host.endpoint = isStream(c) ? nullptr : c->endpoint;
    host.event = portMapEvent;
    host.otherTransaction = otherTransaction;
    c->portMap = PortMap_Create(host);
    return c->portMap != nullptr;
}

// Seconds drive the retry wait and the silence limits, ticks the shorter limits of the login
// itself.
void startLogin(TrackerClient* c) {
    c->lastAttempt = now();
    c->lastReceive = c->lastAttempt;  // the silence counts from the client's start
    c->loginTicks = Lib_GetTicks();
}

}  // namespace

LibStatus TrackerClient_OpenShared(NetEndpoint* endpoint, const char* server, const char* kind, const char* user,
                                   const char* password, TrackerEventProc proc, void* userData, TrackerClient** out) {
    *out = nullptr;
    LibQueue* freeReceive = nullptr;
    if (endpoint) NetEndpoint_GetQueues(endpoint, nullptr, &freeReceive, nullptr, nullptr);
    // The free-receive queue is required because every datagram the client takes has to be
    // returned to it.
    if (!endpoint || NetEndpoint_GetType(endpoint) != kNetEndpointDatagram || !freeReceive) return kLibErrParam;
    LibStatus err = kLibErrNone;
    TrackerClient* c = newClient(kTrackerModeShared, server, kind, user, password, proc, userData, &err);
    if (!c) return err;
    c->endpoint = endpoint;
    c->sharedFree = freeReceive;
    if (!c->emptyRecord || !attachPortMapper(c)) {
        TrackerClient_Close(c);
        return kLibErrNoMemory;
    }
    // No HELLO is sent here; the first idle step does it, so a failed send shows up as an offline
    // event and not as an error of the open.
    c->state = kTrackerHelloDue;
    startLogin(c);
    *out = c;
    return kLibErrNone;
}

LibStatus TrackerClient_Open(uint32_t mode, const char* server, const char* kind, const char* user,
                             const char* password, TrackerEventProc proc, void* userData, TrackerClient** out) {
    *out = nullptr;
    // Shared mode is turned down here, since it needs an endpoint to borrow and has its own open
    // call.
    if (mode != kTrackerModeDatagram && mode != kTrackerModeStream) return kLibErrUnsupported;
    LibStatus err = kLibErrNone;
    TrackerClient* c = newClient(mode, server, kind, user, password, proc, userData, &err);
    if (!c) return err;
    const bool stream = mode == kTrackerModeStream;
    // The pool is filled before the endpoint opens, because the endpoint draws its receive buffers
    // from it. Each later step runs only while err is clear, so one clean-up below serves every
    // failure.
    err = !c->emptyRecord ? kLibErrNoMemory
                    : stream ? NetBuffer_AddToPool(&c->freeQueue, kNetBufferStream, kFirstStreamBuffers,
                                                 uint32_t(kTrackerStreamCapacity))
                           : NetBuffer_AddToPool(&c->freeQueue, kNetBufferDatagram, kFirstBuffers, kBufferSize);
    if (err == kLibErrNone && stream) {
        err = openStream(c);
    } else if (err == kLibErrNone) {
        c->endpoint = NetEndpoint_OpenDatagram(kNetworkTcpIp, nullptr, nullptr, &c->freeQueue, &c->freeQueue,
                                               &c->pending, &c->pending);
        if (!c->endpoint) err = kLibErrNoMemory;
    }
    if (err == kLibErrNone && !stream) bindEndpoint(c, &err);
    if (err == kLibErrNone && !attachPortMapper(c)) err = kLibErrNoMemory;
    if (err != kLibErrNone) {
        TrackerClient_Close(c);
        return err;
    }
    // A stream has to finish connecting before it can say HELLO; a datagram endpoint is ready as
    // soon as it is bound.
    c->state = stream ? kTrackerConnecting : kTrackerHelloDue;
    startLogin(c);
    *out = c;
    return kLibErrNone;
}

void TrackerClient_Close(TrackerClient* c, bool orderly) {
    if (!c) return;
    // Decided before anything is torn down. An endpoint that is not bound cannot carry the
    // goodbye.
    const bool goodbye = orderly && c->endpoint && NetEndpoint_GetState(c->endpoint) == kNetStateBound;
    TrackerTx_FreeAll(c);
    endNameLookups(c);
    PortMap_Close(c->portMap, orderly);  // deletions go out while the endpoint is open
    if (goodbye) {
        MemHandle out = nullptr;
        const LibStatus err =
            TrackerWire_EncodeFormat(c->mode, deflaterOf(c), &out, kTrackerGoodbyeFormat, (unsigned long)c->hostId);
        // Sent directly and not through sendEncoded, whose failure path would disconnect and
        // report an event to the owner of a client that is being closed.
        const bool sent = err == kLibErrNone && NetEndpoint_SendHandle(c->endpoint, isStream(c) ? nullptr : &c->server,
                                                                      out) == kLibErrNone;
        if (out) Mem_DisposeHandle(out);
        if (sent && isStream(c)) NetEndpoint_Disconnect(c->endpoint);
    }
    if (c->endpoint && isStream(c)) {
        NetEndpoint_UnbindStream(c->endpoint, orderly);
        NetEndpoint_CloseStream(c->endpoint);
    } else if (c->endpoint && !isShared(c)) {
        NetEndpoint_UnbindDatagram(c->endpoint, orderly);
        NetEndpoint_CloseDatagram(c->endpoint);
    }
    c->endpoint = nullptr;
    PortMap_Dispose(c->portMap);
    TrackerZ_Reset(&c->deflater);
    TrackerZ_Reset(&c->inflater);
    if (isShared(c)) Queue_MoveAll(c->sharedFree, &c->pending);  // the shared queue keeps its buffers
    // An endpoint of the client's own is closed by now and can no longer put buffers into these
    // queues.
    NetBuffer_FreeAll(&c->pending);
    NetBuffer_FreeAll(&c->freeQueue);
    Hash_Dispose(c->emptyRecord);
    delete c;
}

LibStatus TrackerClient_Idle(TrackerClient* c) {
    if (c->state == kTrackerRefused) {
        // Even a refused client must go on returning shared buffers, or the peer session would run
        // out of them.
        if (isShared(c)) Queue_MoveAll(c->sharedFree, &c->pending);
        else NetBuffer_FreeAll(&c->pending);
        return kNetErrRefused;
    }
    // Runs before the re-entry test, so the pool is topped up even when the step itself is
    // skipped.
    if (!isShared(c) && Queue_Count(&c->freeQueue) <= 2) {
        const LibStatus err = isStream(c) ? NetBuffer_AddToPool(&c->freeQueue, kNetBufferStream, kMoreStreamBuffers,
                                                                uint32_t(kTrackerStreamCapacity))
                                          : NetBuffer_AddToPool(&c->freeQueue, kNetBufferDatagram, kMoreBuffers, kBufferSize);
        if (err) return err;
    }
    if (c->busy || c->inCallback) return kLibErrNone;
    // Everything below must reach the reset at the end: an early return would leave the client
    // busy and stop its idle steps for good.
    c->busy = true;
    LibStatus result = kLibErrNone;
    while (NetBuffer* b = NetBuffer_Take(&c->pending)) {
        if (c->state != kTrackerRefused && c->state != kTrackerOffline) {
            if (isStream(c)) receiveStream(c, NetBuffer_AsStream(b));
            else receive(c, NetBuffer_AsDatagram(b));
        }
        // The buffer goes back even when its content was ignored because the client is offline or
        // refused.
        Queue_Enqueue(freeOf(c), &b->link);
    }
    if (c->streamClosed.exchange(false) && c->state != kTrackerOffline && c->state != kTrackerRefused)
        disconnect(c, "Connection unexpectedly closed");
    // Fetched and cleared in one operation, so a report added meanwhile is counted next time.
    // Reports that arrive while offline are dropped, since they concern the last login.
    const uint32_t reported = c->unreachableReports.exchange(0);  // from the peer session, shared endpoint
    if (c->state != kTrackerRefused && c->state != kTrackerOffline) c->unreachable += reported;
    NetworkAddress dead;
    // On a shared endpoint the peer session takes the reports and hands them on (addressUnreachable).
    while (!isStream(c) && !isShared(c) && c->state != kTrackerRefused && c->state != kTrackerOffline &&
           NetEndpoint_TakeUnreachable(c->endpoint, &dead)) {
        if (NetAddr_Equal(&dead, &c->server)) ++c->unreachable;
        else PortMap_Unreachable(c->portMap, &dead);
    }
    PortMap_Idle(c->portMap);
    stepNameLookups(c);
    // Read after the buffers were handled: heard() may just have set lastReceive, and with an
    // older time the unsigned difference would wrap to an enormous silence.
    const uint32_t t = now();
    const uint32_t ticksSinceLogin = Lib_GetTicks() - c->loginTicks;
    switch (c->state) {
        case kTrackerOffline:
            if (t - c->lastAttempt > TrackerClient_RetryWait(t - c->lastReceive)) {
                // Set before the attempt, so one that fails at once also waits its turn.
                c->lastAttempt = t;
                c->loginTicks = Lib_GetTicks();
                if (isStream(c)) {
                    // When this fails the state stays offline, and the next try comes after the
                    // retry wait.
                    result = openStream(c);
                    if (result == kLibErrNone) c->state = kTrackerConnecting;
                } else if (isShared(c) || bindEndpoint(c, &result)) {
                    c->state = kTrackerHelloDue;
                }
            }
            break;
        case kTrackerConnecting: {
            const uint16_t ep = NetEndpoint_GetState(c->endpoint);
            if (ep == kNetStateBound) {
                c->state = kTrackerHelloDue;
            } else if (ticksSinceLogin > 10 * 60 || ep != kNetStateConnecting) {
                // `ep` was read once, so the test and the reason agree: still connecting means the
                // 600 ticks ran out, any other state means the connection was turned down.
                disconnect(c, ep == kNetStateConnecting ? "Connection request timed out" : "Connection request refused");
                break;
            } else {
                break;
            }
        }
            [[fallthrough]];
        case kTrackerHelloDue:
            c->loginResent = false;  // every new HELLO may be resent once
            result = sendHello(c);
            // A failed send has already disconnected and must not be overwritten with HelloSent.
            // When only the table could not be built, the state stays HelloDue and the next step
            // tries again.
            if (result == kLibErrNone) {
                c->state = kTrackerHelloSent;
                c->lastSend = t;
                // Restarted so that time spent connecting is not taken from the server's time to
                // answer.
                c->loginTicks = Lib_GetTicks();
            }
            break;
        case kTrackerHelloSent:
            // A single unreachable report shortens the wait from 600 ticks to 180.
            if ((c->unreachable > 0 && ticksSinceLogin > 3 * 60) || ticksSinceLogin > 10 * 60) {
                disconnect(c, "No response to connection request");
            } else if (ticksSinceLogin > 5 * 60 && !c->loginResent && !isStream(c)) {
                // Datagrams can get lost, so HELLO goes out once more after 300 ticks; a stream
                // needs no repeat. loginTicks is not restarted, so the limit of 600 still counts
                // from the first HELLO.
                c->loginResent = true;
                result = sendHello(c);
            }
            break;
        case kTrackerOnline:
            // Two unreachable reports end the login after more than 3 seconds of silence,
            // otherwise it takes more than 130.
            if ((c->unreachable >= 2 && t - c->lastReceive > 3) || t - c->lastReceive > 130) {
                disconnect(c, "Lost connection to server");
            } else if (t - c->lastReceive > 30 && t - c->lastSend > 30) {
                // Pings only when both directions have been quiet for over 30 seconds. With no
                // answer and no other traffic that gives pings near seconds 31, 62, 93 and 124,
                // and the login is lost at 131.
                MemHandle out = nullptr;
                const LibStatus err =
                    TrackerWire_EncodeFormat(c->mode, deflaterOf(c), &out, kTrackerPingFormat, (unsigned long)c->hostId);
                result = sendEncoded(c, err, out);
                if (result == kLibErrNone) c->lastSend = t;
            }
            break;
        default:
            break;
    }
    // Tested after the switch, because a failed ping or a long silence may just have taken the
    // client offline.
    if (c->state == kTrackerOnline)
        if (const LibStatus err = TrackerTx_StepAll(c)) result = err;
    // Mappings are stepped while offline as well, with the flag telling them so. Their error is
    // returned only when the login and the transactions had none.
    if (const LibStatus err = PortMap_StepMappings(c->portMap, c->state == kTrackerOnline); err && result == kLibErrNone)
        result = err;
    c->busy = false;
    return result;
}

int32_t TrackerClient_GetState(const TrackerClient* c) { return c->state; }
uint32_t TrackerClient_GetHostId(const TrackerClient* c) { return c->hostId; }
int64_t TrackerClient_GetTimeOffset(const TrackerClient* c) { return c->timeOffset; }
const char* TrackerClient_GetLastReason(const TrackerClient* c) { return c->lastReason; }

// Hands out copies of what strangerDatagram stored last: who sent the probe answer and the address
// it reported.
void TrackerClient_GetProbeResult(const TrackerClient* c, NetworkAddress* from, NetworkAddress* seen) {
    NetAddr_Copy(from, &c->probeFrom);
    NetAddr_Copy(seen, &c->probeSeen);
}

// The mapper stays the client's and is gone after TrackerClient_Close.
PortMapper* TrackerClient_GetPortMapper(TrackerClient* c) { return c->portMap; }
