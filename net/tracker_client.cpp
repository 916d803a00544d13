#include "net/tracker_client.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "lib/core/lib_string.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/net_stream.h"
#include "net/port_map.h"
#include "net/tracker_settings.h"

namespace {

constexpr uint32_t kBufferSize = 2048;
constexpr uint32_t kFirstBuffers = 20;
constexpr uint32_t kMoreBuffers = 5;
constexpr uint32_t kFirstStreamBuffers = 12;
constexpr uint32_t kMoreStreamBuffers = 3;
constexpr size_t kFieldSize = 256;
constexpr const char* kProbeAnswerStart = "VESKER RESULT PROBE";

}  // namespace

struct TrackerClient {
    int32_t state = kTrackerHelloDue;
    uint32_t mode = kTrackerModeDatagram;
    NetEndpoint* endpoint = nullptr;
    NetworkAddress server{};
    NetworkAddress probe{};
    NetworkAddress publicAddress{};
    NetworkAddress probeFrom{}, probeSeen{};
    LibQueue freeQueue{};
    LibQueue pending{};
    TrackerEventProc proc = nullptr;
    void* user = nullptr;
    bool inCallback = false;
    bool busy = false;
    std::string kind, userName, password;
    uint32_t lastReceive = 0, lastSend = 0, lastAttempt = 0;
    uint32_t loginTicks = 0;
    bool loginResent = false;
    uint32_t unreachable = 0;
    char instance[kFieldSize] = {};
    char motd[kFieldSize] = {};
    char motdUrl[kFieldSize] = {};
    int64_t timeOffset = 0;
    uint32_t hostId = 0;
    const char* lastReason = "";
    TrackerZStream deflater{}, inflater{};
    std::atomic<bool> streamClosed{false};
    PortMapper* portMap = nullptr;  // router discovery and port mappings
};

namespace {

uint32_t now() { return Lib_GetElapsedSeconds(); }

void report(TrackerClient* c, uint32_t id, uint32_t event) {
    if (!c->proc) return;
    c->inCallback = true;
    c->proc(c, c->user, id, event);
    c->inCallback = false;
}

bool isStream(const TrackerClient* c) { return c->mode == kTrackerModeStream; }

void portMapEvent(TrackerClient* c, uint32_t id) { report(c, id, kPortMapEvent); }

void unbind(TrackerClient* c) {
    if (!c->endpoint) return;
    if (isStream(c)) NetEndpoint_UnbindStream(c->endpoint, false);
    else NetEndpoint_UnbindDatagram(c->endpoint, false);
}

TrackerZStream* deflaterOf(TrackerClient* c) { return isStream(c) ? &c->deflater : nullptr; }

void disconnect(TrackerClient* c, const char* reason) {
    c->lastReason = reason;
    std::fprintf(stderr, "tracker: %s\n", reason);
    unbind(c);
    c->state = kTrackerOffline;
    c->lastAttempt = now();
    NetAddr_Clear(&c->probe);
    NetAddr_Clear(&c->publicAddress);
    c->unreachable = 0;
    report(c, 0, kTrackerEventOffline);
}

// Sends encoded bytes to the server; a failure disconnects.
LibStatus sendEncoded(TrackerClient* c, LibStatus encoded, MemHandle bytes) {
    LibStatus err = encoded;
    if (err == kLibErrNone) err = NetEndpoint_SendHandle(c->endpoint, isStream(c) ? nullptr : &c->server, bytes);
    if (bytes) Mem_DisposeHandle(bytes);
    if (err != kLibErrNone) disconnect(c, "Cannot send to server");
    return err;
}

LibStatus sendTable(TrackerClient* c, HashPrivate* t) {
    if (!t) return kLibErrNoMemory;
    MemHandle out = nullptr;
    const LibStatus err = TrackerWire_EncodeTable(c->mode, deflaterOf(c), t, c->timeOffset, &out);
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
    if (*err == kLibErrNone) NetEndpoint_SetOption(c->endpoint, nullptr, kNetOptionReportUnreachable, 1);
    return *err == kLibErrNone;
}

int32_t frameOf(void*, void*, const NetStreamBuffer* data, bool) {
    return TrackerWire_FrameLength(NetBuffer_Data(const_cast<NetStreamBuffer*>(data)), data->length,
                                   data->capacity);
}

void streamEvent(NetEndpoint*, void* owner, uint32_t event) {
    if (event == kNetEventPeerReleased || event == kNetEventDisconnected || event == kNetEventProviderClosed)
        static_cast<TrackerClient*>(owner)->streamClosed.store(true);
}

// A new connection: new compression streams both ways, a new endpoint, a connect without waiting.
LibStatus openStream(TrackerClient* c) {
    TrackerZ_Reset(&c->deflater);
    TrackerZ_Reset(&c->inflater);
    if (c->endpoint) NetEndpoint_CloseStream(c->endpoint);
    NetFramingRule rule;
    rule.proc = frameOf;
    c->endpoint = NetEndpoint_OpenFramed(kNetworkTcpIp, c, streamEvent, rule, &c->freeQueue, &c->freeQueue,
                                         &c->pending, &c->pending);
    if (!c->endpoint) return kLibErrNoMemory;
    c->streamClosed.store(false);
    return NetEndpoint_Connect(c->endpoint, nullptr, &c->server, 0);
}

void copyField(HashPrivate* m, const char* key, char* out) {
    const char* v = Hash_GetValue(m, key, nullptr);
    Str_CopyN(out, v ? v : "", kFieldSize);
}

void loginAnswer(TrackerClient* c, HashPrivate* m) {
    const char* result = TrackerWire_GetResult(m);
    if (result && *result) {
        c->lastReason = "Connection request refused";
        unbind(c);
        c->state = kTrackerRefused;
        c->lastAttempt = 0;
        c->unreachable = 0;
        report(c, 0, kTrackerEventOffline);
        return;
    }
    copyField(m, "$INSTANCE", c->instance);
    copyField(m, "$MOTD", c->motd);
    copyField(m, "$MOTD$URL", c->motdUrl);
    // Address texts from the network are read as numbers only: never a lookup.
    if (const char* p = Hash_GetValue(m, "$PROBE", nullptr); p && *p) NetAddr_FromNumericText(p, &c->probe);
    if (const char* a = Hash_GetValue(m, "$ADDRESS", nullptr); a && *a) NetAddr_FromNumericText(a, &c->publicAddress);
    if (const char* t = Hash_GetValue(m, "$TIME", nullptr)) {
        const long long server = std::strtoll(t, nullptr, 10);
        if (server != 0) c->timeOffset = int64_t(Lib_GetLocalSeconds()) - int64_t(server);
    }
    if (const char* h = Hash_GetValue(m, "$HOSTID", nullptr)) c->hostId = uint32_t(std::strtoul(h, nullptr, 10));
    c->state = kTrackerOnline;
    c->unreachable = 0;
    report(c, 0, kTrackerEventOnline);
}

void answer(TrackerClient* c, HashPrivate* m, const char* result) {
    sendTable(c, TrackerWire_BuildAnswer(c->mode, m, result));
}

// A relayed INVITE or MATCH: its addresses must be numeric.
const char* joinCheck(HashPrivate* m, bool invite) {
    NetworkAddress a;
    const char* sender = Hash_GetValue(m, "$SENDER", nullptr);
    if (!sender || NetAddr_FromNumericText(sender, &a) != kLibErrNone)
        return invite ? kTrackerBadInviteSender : kTrackerBadMatchSender;
    const char* target = Hash_GetValue(m, "$TARGET", nullptr);
    if (!target || NetAddr_FromNumericText(target, &a) != kLibErrNone)
        return invite ? kTrackerBadInviteTarget : kTrackerBadMatchTarget;
    return nullptr;
}


void dispatchOne(void* user, HashPrivate* m) {
    TrackerClient* const c = static_cast<TrackerClient*>(user);
    if (c->state == kTrackerRefused || c->state == kTrackerOffline) return;
    TrackerWire_RemoveKeyword(m);
    switch (TrackerWire_GetVerb(m)) {
        case kTrackerVerbPing:
            answer(c, m, nullptr);
            c->lastSend = now();
            return;
        case kTrackerVerbNotify:
        case kTrackerVerbMessage:
            answer(c, m, nullptr);
            return;
        case kTrackerVerbInvite:
        case kTrackerVerbMatch:
            answer(c, m, joinCheck(m, TrackerWire_GetVerb(m) == kTrackerVerbInvite));
            return;
        case kTrackerVerbResult:
            break;
        default:
            answer(c, m, nullptr);  // refused as unexpected
            return;
    }
    const char* result = TrackerWire_GetResult(m);
    const TrackerVerb answered = TrackerWire_GetAnsweredVerb(m);
    if (answered == kTrackerVerbHello) {
        if (c->state == kTrackerHelloSent) loginAnswer(c, m);
        return;
    }
    if (answered == kTrackerVerbPing) {
        if (result && *result) {
            disconnect(c, "Server indicates connection lost");
            return;
        }
        const char* inst = Hash_GetValue(m, "$INSTANCE", nullptr);
        if (inst && *inst && c->instance[0] && std::strcmp(inst, c->instance) != 0) {
            disconnect(c, "Server has been restarted");
            c->lastAttempt = 1;
            c->lastReceive = 1;
        }
        return;
    }
    // No transaction matches yet: a failed answer means the server no longer knows this client.
    if (result && *result && answered != kTrackerVerbProbe) disconnect(c, "Server indicates connection lost");
}

// From a stranger only a plain "RESULT PROBE" answer is taken, and only its first line: whatever
// follows it could otherwise disconnect the client or forge answers.
void strangerDatagram(TrackerClient* c, const uint8_t* bytes, size_t length, const NetworkAddress* from) {
    const size_t start = std::strlen(kProbeAnswerStart);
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
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), [](void* u, HashPrivate* m) {
        Probe* p = static_cast<Probe*>(u);
        TrackerWire_RemoveKeyword(m);
        const char* result = TrackerWire_GetResult(m);
        if (TrackerWire_GetVerb(m) != kTrackerVerbResult || TrackerWire_GetAnsweredVerb(m) != kTrackerVerbProbe ||
            !result || *result)
            return;
        const char* seen = Hash_GetValue(m, "$ADDRESS", nullptr);
        NetworkAddress address;
        if (!seen || NetAddr_FromNumericText(seen, &address) != kLibErrNone) return;
        NetAddr_Copy(&p->c->probeFrom, p->from);
        NetAddr_Copy(&p->c->probeSeen, &address);
        p->c->lastReceive = now();
        p->c->unreachable = 0;
    }, &probe);
    Mem_DisposeHandle(text);
}

void receiveStream(TrackerClient* c, NetStreamBuffer* b) {
    c->lastReceive = now();
    c->unreachable = 0;
    MemHandle text = nullptr;
    if (TrackerWire_Decode(c->mode, &c->inflater, NetBuffer_Data(b), b->length, &text) != kLibErrNone) {
        // The inflate stream has lost its place: nothing more could be read on this connection.
        if (c->inflater.tag == kTrackerZFailed) disconnect(c, "Connection unexpectedly closed");
        return;
    }
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), dispatchOne, c);
    Mem_DisposeHandle(text);
}

void receive(TrackerClient* c, NetDatagramBuffer* b) {
    if (PortMap_Route(c->portMap, b)) return;  // the router's answers
    const uint8_t* bytes = NetBuffer_Data(b);
    const size_t length = b->length;
    if (!NetAddr_Equal(&b->address, &c->server)) {
        strangerDatagram(c, bytes, length, &b->address);
        return;
    }
    c->lastReceive = now();
    c->unreachable = 0;
    MemHandle text = nullptr;
    if (TrackerWire_Decode(c->mode, nullptr, bytes, length, &text) != kLibErrNone) return;  // dropped
    TrackerWire_SplitMessages(*text, Mem_GetHandleSize(text), dispatchOne, c);
    Mem_DisposeHandle(text);
}

}  // namespace

uint32_t TrackerClient_RetryWait(uint32_t silent) {
    if (silent <= 14) return 10;
    if (silent <= 59) return 30;
    if (silent <= 599) return 60;
    if (silent <= 1799) return 180;
    if (silent <= 3599) return 360;
    if (silent <= 86399) return 900;
    return 3600;
}

LibStatus TrackerClient_Open(uint32_t mode, const char* server, const char* kind, const char* user,
                             const char* password, TrackerEventProc proc, void* userData, TrackerClient** out) {
    *out = nullptr;
    if (mode != kTrackerModeDatagram && mode != kTrackerModeStream) return kLibErrUnsupported;
    NetworkAddress address;
    const std::string serverText = server && *server ? server : TrackerSettings{}.server;
    if (const LibStatus err = NetAddr_FromText(kNetworkTcpIp, serverText.c_str(), &address)) return err;
    TrackerClient* c = new (std::nothrow) TrackerClient;
    if (!c) return kLibErrNoMemory;
    NetAddr_Copy(&c->server, &address);
    c->mode = mode;
    c->proc = proc;
    c->user = userData;
    c->kind = std::string(kind ? kind : "").substr(0, 255);
    c->userName = std::string(user ? user : "").substr(0, 255);
    c->password = std::string(password ? password : "").substr(0, 255);
    const bool stream = mode == kTrackerModeStream;
    LibStatus err = stream ? NetBuffer_AddToPool(&c->freeQueue, kNetBufferStream, kFirstStreamBuffers,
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
    if (err == kLibErrNone) {
        PortMapHost host;
        host.client = c;
        host.trackerMode = mode;
        host.endpoint = stream ? nullptr : c->endpoint;
        host.event = portMapEvent;
        c->portMap = PortMap_Create(host);
        if (!c->portMap) err = kLibErrNoMemory;
    }
    if (err != kLibErrNone) {
        TrackerClient_Close(c);
        return err;
    }
    c->state = stream ? kTrackerConnecting : kTrackerHelloDue;
    c->lastAttempt = now();
    c->lastReceive = c->lastAttempt;  // the silence counts from the client's start
    c->loginTicks = Lib_GetTicks();
    *out = c;
    return kLibErrNone;
}

void TrackerClient_Close(TrackerClient* c) {
    if (!c) return;
    PortMap_Dispose(c->portMap);
    if (c->endpoint && isStream(c)) NetEndpoint_CloseStream(c->endpoint);
    else if (c->endpoint) NetEndpoint_CloseDatagram(c->endpoint);
    TrackerZ_Reset(&c->deflater);
    TrackerZ_Reset(&c->inflater);
    NetBuffer_FreeAll(&c->pending);
    NetBuffer_FreeAll(&c->freeQueue);
    delete c;
}

LibStatus TrackerClient_Idle(TrackerClient* c) {
    if (c->state == kTrackerRefused) {
        NetBuffer_FreeAll(&c->pending);
        return kNetErrRefused;
    }
    if (Queue_Count(&c->freeQueue) <= 2) {
        const LibStatus err = isStream(c) ? NetBuffer_AddToPool(&c->freeQueue, kNetBufferStream, kMoreStreamBuffers,
                                                                uint32_t(kTrackerStreamCapacity))
                                          : NetBuffer_AddToPool(&c->freeQueue, kNetBufferDatagram, kMoreBuffers, kBufferSize);
        if (err) return err;
    }
    if (c->busy || c->inCallback) return kLibErrNone;
    c->busy = true;
    LibStatus result = kLibErrNone;
    while (NetBuffer* b = NetBuffer_Take(&c->pending)) {
        if (c->state != kTrackerRefused && c->state != kTrackerOffline) {
            if (isStream(c)) receiveStream(c, NetBuffer_AsStream(b));
            else receive(c, NetBuffer_AsDatagram(b));
        }
        Queue_Enqueue(&c->freeQueue, &b->link);
    }
    if (c->streamClosed.exchange(false) && c->state != kTrackerOffline && c->state != kTrackerRefused)
        disconnect(c, "Connection unexpectedly closed");
    NetworkAddress dead;
    while (!isStream(c) && c->state != kTrackerRefused && c->state != kTrackerOffline &&
           NetEndpoint_TakeUnreachable(c->endpoint, &dead)) {
        if (NetAddr_Equal(&dead, &c->server)) ++c->unreachable;
        else PortMap_Unreachable(c->portMap, &dead);
    }
    PortMap_Idle(c->portMap);
    const uint32_t t = now();
    const uint32_t ticksSinceLogin = Lib_GetTicks() - c->loginTicks;
    switch (c->state) {
        case kTrackerOffline:
            if (t - c->lastAttempt > TrackerClient_RetryWait(t - c->lastReceive)) {
                c->lastAttempt = t;
                c->loginTicks = Lib_GetTicks();
                if (isStream(c)) {
                    result = openStream(c);
                    if (result == kLibErrNone) c->state = kTrackerConnecting;
                } else if (bindEndpoint(c, &result)) {
                    c->state = kTrackerHelloDue;
                }
            }
            break;
        case kTrackerConnecting: {
            const uint16_t ep = NetEndpoint_GetState(c->endpoint);
            if (ep == kNetStateBound) {
                c->state = kTrackerHelloDue;
            } else if (ticksSinceLogin > 10 * 60 || ep != kNetStateConnecting) {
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
            if (result == kLibErrNone) {
                c->state = kTrackerHelloSent;
                c->lastSend = t;
                c->loginTicks = Lib_GetTicks();
            }
            break;
        case kTrackerHelloSent:
            if ((c->unreachable > 0 && ticksSinceLogin > 3 * 60) || ticksSinceLogin > 10 * 60) {
                disconnect(c, "No response to connection request");
            } else if (ticksSinceLogin > 5 * 60 && !c->loginResent && !isStream(c)) {
                c->loginResent = true;
                result = sendHello(c);
            }
            break;
        case kTrackerOnline:
            if ((c->unreachable >= 2 && t - c->lastReceive > 3) || t - c->lastReceive > 130) {
                disconnect(c, "Lost connection to server");
            } else if (t - c->lastReceive > 30 && t - c->lastSend > 30) {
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
    if (const LibStatus err = PortMap_StepMappings(c->portMap, c->state == kTrackerOnline); err && result == kLibErrNone)
        result = err;
    c->busy = false;
    return result;
}

int32_t TrackerClient_GetState(const TrackerClient* c) { return c->state; }
uint32_t TrackerClient_GetHostId(const TrackerClient* c) { return c->hostId; }
int64_t TrackerClient_GetTimeOffset(const TrackerClient* c) { return c->timeOffset; }
const char* TrackerClient_GetLastReason(const TrackerClient* c) { return c->lastReason; }

void TrackerClient_GetProbeResult(const TrackerClient* c, NetworkAddress* from, NetworkAddress* seen) {
    NetAddr_Copy(from, &c->probeFrom);
    NetAddr_Copy(seen, &c->probeSeen);
}

PortMapper* TrackerClient_GetPortMapper(TrackerClient* c) { return c->portMap; }
