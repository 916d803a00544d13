// Router discovery: NAT-PMP and UPnP side by side, the first to answer wins.
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/net_datagram.h"
#include "net/net_http.h"
#include "net/net_resolver.h"
#include "net/net_stream.h"
#include "net/net_xml.h"
#include "net/port_map_private.h"
#include "net/tracker_wire.h"

namespace {

// Guards gSettings. Readers take a copy, so no reference to the strings outlives the lock.
std::mutex gSettingsGuard;
PortMapSettings gSettings;

constexpr uint32_t kDatagramBuffers = 4;
constexpr uint32_t kDatagramCapacity = 2048;
constexpr uint32_t kStreamBuffers = 6;
constexpr uint32_t kStreamCapacity = 4096;
constexpr uint32_t kStepTicks = 60;

const char* const kSearchFormat =
    "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:%s\r\nMan:\"ssdp:discover\"\r\nMX:%i\r\n\r\n\r\n";
const char* const kDescriptionFormat =
    "GET %s HTTP/1.1\r\nHOST: %s\r\nACCEPT-LANGUAGE: en\r\nConnection: close\r\n\r\n\r\n";
const char* const kExternalAddressFormat =
    "<s:Envelope\r\n"
    " xmlns:s=\"%s\"\r\n"
    " s:encodingStyle=\"%s\">\r\n"
    "<s:Body>\r\n"
    "<u:GetExternalIPAddress xmlns:u=\"%s\">\r\n"
    "</u:GetExternalIPAddress>\r\n"
    "</s:Body>\r\n"
    "</s:Envelope> \r\n";

// Returns a value whose bytes in memory are in network order on either kind of machine: 1900
// (0x076C) is stored as 07 6C.
uint16_t networkPort(uint16_t number) {
    const uint8_t bytes[2] = {uint8_t(number >> 8), uint8_t(number)};
    uint16_t p;
    std::memcpy(&p, bytes, 2);
    return p;
}

uint32_t hostOf(const NetworkAddress* a) {
    uint32_t host = 0;
    NetAddr_GetIP(a, nullptr, &host);
    return host;
}

// Pieces joined and cut to a text field of the block.
void joinInto(char* out, std::initializer_list<const char*> pieces) {
    std::string s;
    for (const char* p : pieces) s += p;
    // The cut is fixed at kPortMapTextSize whatever the destination, so out must be at least that
    // large.
    Str_CopyN(out, s.c_str(), kPortMapTextSize);
}

// Copies the router addresses to the fields that PortMap_Claims reads under the same lock. Code
// that changes gateway or device has to reach this call before the change shows there. After
// closing, both copies are emptied and nothing is claimed any more.
void publishClaims(PortMapper* pm) {
    const std::lock_guard<std::mutex> hold(pm->claimsGuard);
    if (pm->closed) {
        NetAddr_Clear(&pm->claimGateway);
        NetAddr_Clear(&pm->claimDevice);
    } else {
        NetAddr_Copy(&pm->claimGateway, &pm->gateway);
        NetAddr_Copy(&pm->claimDevice, &pm->device);
    }
}

bool ownsDatagramEndpoint(const PortMapper* pm) { return pm->endpoint && !pm->endpointIsStream; }

// The endpoint is closed before its queues are freed, because it was opened on those queues and
// uses them until then. They are initialised again so that a later open starts with empty ones.
void closeOwnEndpoint(PortMapper* pm) {
    if (pm->endpoint) {
        if (pm->endpointIsStream) NetEndpoint_CloseStream(pm->endpoint);
        else NetEndpoint_CloseDatagram(pm->endpoint);
    }
    pm->endpoint = nullptr;
    pm->endpointIsStream = false;
    NetBuffer_FreeAll(&pm->received);
    NetBuffer_FreeAll(&pm->freeQueue);
    Queue_Init(&pm->received);
    Queue_Init(&pm->freeQueue);
}

// The finished state: the own endpoint goes unless NAT-PMP mappings will need it.
void finishedAction(PortMapper* pm) {
    if (pm->endpoint && pm->kind != kPortMapNatPmp) closeOwnEndpoint(pm);
}

// The kind is reset before finishedAction, which would otherwise keep the endpoint for a mapper
// marked as NAT-PMP. Safe to reach twice: a dropped reply and a closed endpoint are both null
// afterwards.
void finishWithoutRouter(PortMapper* pm) {
    pm->state = kPortMapFinished;
    pm->kind = kPortMapNone;
    PortMap_DropReply(&pm->reply);
    finishedAction(pm);
}

// Null for a missing or an empty element, so a failed lookup can be passed in directly and callers
// test only the result.
const char* textOf(const XmlNode* element) {
    if (!element || !element->firstChild) return nullptr;
    return element->firstChild->text;
}

// The WAN IP connection service: the first one in document order that lies inside a device
// element, which is the first a walk of the devices in document order, each with its services
// (nested ones included), would meet. One pass over the tree.
XmlNode* findConnectionService(XmlNode* document) {
    struct Frame {
        XmlNode* node;
        uint32_t devices;  // device elements around node
    };
    // An explicit stack keeps deep nesting in a document from the network off the call stack.
    std::vector<Frame> stack;
    if (document->firstChild) stack.push_back({document->firstChild, 0});
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        // The sibling is pushed before the child, so the child is popped first and the walk stays
        // in document order. The sibling keeps the same device count; only children of a device
        // element get one more.
        if (f.node->next) stack.push_back({f.node->next, f.devices});
        if (f.devices > 0 && Xml_NameIs(f.node, "service")) {
            const char* type = textOf(Xml_FindPath(f.node, nullptr, "serviceType"));
            if (type && std::strcmp(type, kPortMapIpService) == 0) return f.node;
        }
        if (f.node->firstChild)
            stack.push_back({f.node->firstChild, f.devices + (Xml_NameIs(f.node, "device") ? 1u : 0u)});
    }
    return nullptr;
}

// Null is returned exactly when err is set. A returned document belongs to the caller, who ends it
// with Xml_Free.
XmlNode* parseBody(const char* body, LibStatus* err) {
    XmlParser parser;
    *err = Xml_Parse(&parser, body);
    if (*err != kLibErrNone) return nullptr;
    XmlNode* const doc = Xml_Finish(&parser);
    if (!doc) *err = kLibErrGeneral;
    return doc;
}

bool statusFailed(const PortMapReply& reply) { return Http_GetStatusCode(*reply.bytes) > 399; }

// The description: base URL, model name, the connection service and its control URL, which
// must name the description's own host.
LibStatus readDescription(PortMapper* pm, const char* body) {
    if (statusFailed(pm->reply)) return kLibErrGeneral;
    LibStatus err = kLibErrNone;
    XmlNode* const doc = parseBody(body, &err);
    if (!doc) return err;
    char base[kPortMapTextSize];
    // Nodes without a name are skipped to reach the root element.
    XmlNode* top = doc->firstChild;
    while (top && !top->name) top = top->next;
    const char* urlBase = top ? textOf(Xml_FindPath(top, nullptr, "URLBase")) : nullptr;
    // Without a URLBase, a relative control URL is resolved against the address the description
    // came from. descriptionHost already holds "host:port".
    if (urlBase && *urlBase) Str_CopyN(base, urlBase, sizeof base);
    else joinInto(base, {"http://", pm->descriptionHost, pm->descriptionPath});
    const char* model = textOf(Xml_FindDescendant(doc, nullptr, "modelName"));
    Str_CopyN(pm->model, model ? model : kPortMapUnknownModel, sizeof pm->model);

    // Failure is the starting value, so a missing service, a missing control URL or one that
    // cannot be split all end as an error.
    err = kLibErrGeneral;
    if (XmlNode* const service = findConnectionService(doc)) {
        // The control URL belongs to this service, whichever type the search reply named.
        Str_CopyN(pm->serviceType, kPortMapIpService, sizeof pm->serviceType);
        const char* control = textOf(Xml_FindPath(service, nullptr, "controlURL"));
        char host[kHttpPieceSize], port[kHttpPieceSize], path[kHttpPieceSize];
        if (control && *control && Http_SplitUrl(control, base, host, port, path)) {
            joinInto(pm->controlHost, {host, ":", port});
            Str_CopyN(pm->controlPath, path, sizeof pm->controlPath);
            NetworkAddress address;
            err = NetAddr_FromNumericText(pm->controlHost, &address);
            // Only the host is compared; the control port may differ from the description's.
            if (err == kLibErrNone && hostOf(&address) != hostOf(&pm->device)) err = kLibErrGeneral;
            // From here device carries the control port, which is where the next connect goes.
            if (err == kLibErrNone) NetAddr_Copy(&pm->device, &address);
        }
    }
    Xml_Free(doc);
    return err;
}

LibStatus readExternalAddress(PortMapper* pm, const char* body) {
    if (statusFailed(pm->reply)) return kLibErrGeneral;
    LibStatus err = kLibErrNone;
    XmlNode* const doc = parseBody(body, &err);
    if (!doc) return err;
    const char* text = textOf(Xml_FindDescendant(doc, nullptr, "NewExternalIPAddress"));
    // A router without an outside connection may report 0.0.0.0. It is treated like a missing
    // element: external is left alone and the check at the end decides.
    if (text && *text && std::strcmp(text, "0.0.0.0") != 0) {
        err = NetAddr_FromNumericText(text, &pm->external);
        // The address is rebuilt with port 0, since the reply describes a host and not an
        // endpoint.
        if (err == kLibErrNone) NetAddr_MakeIP(&pm->external, 0, hostOf(&pm->external));
    }
    Xml_Free(doc);
    if (err == kLibErrNone && (NetAddr_IsEmpty(&pm->external) || hostOf(&pm->external) == 0)) err = kLibErrGeneral;
    return err;
}

// Takes over the handle and disposes of it whether or not the send works. Null counts as out of
// memory, so the result of a formatting call can be passed straight in.
LibStatus sendOnStream(PortMapper* pm, MemHandle bytes) {
    if (!bytes) return kLibErrNoMemory;
    const LibStatus err = NetEndpoint_SendHandle(pm->endpoint, nullptr, bytes);
    Mem_DisposeHandle(bytes);
    return err;
}

// Drops an earlier reply and restarts the clock, so the wait for the answer gets its own full time
// limit, apart from the time spent connecting.
LibStatus startReply(PortMapReply* reply) {
    PortMap_DropReply(reply);
    reply->bytes = Mem_NewHandle(0);
    reply->phaseStartMs = PortMap_NowMs();
    return reply->bytes ? kLibErrNone : kLibErrNoMemory;
}

LibStatus sendExternalAddressRequest(PortMapper* pm) {
    // The body is built first because the head states its size in CONTENT-LENGTH. The two are then
    // joined into one handle and sent together.
    MemHandle body = Vesker_FormatHandle(kExternalAddressFormat, kSoapEnvelopeNs, kSoapEncodingNs, pm->serviceType);
    if (!body) return kLibErrNoMemory;
    MemHandle whole = Vesker_FormatHandle(kPortMapPostFormat, pm->controlPath, pm->controlHost,
                                          int(Mem_GetHandleSize(body)), pm->serviceType, "GetExternalIPAddress");
    if (!whole) {
        Mem_DisposeHandle(body);
        return kLibErrNoMemory;
    }
    const LibStatus err = Mem_AppendHandle(whole, body);
    Mem_DisposeHandle(body);
    if (err != kLibErrNone) {
        Mem_DisposeHandle(whole);
        return err;
    }
    return sendOnStream(pm, whole);
}

// On an error after the open, the endpoint stays in pm. PortMap_Step then calls
// finishWithoutRouter, which closes it.
LibStatus openOwnDatagramEndpoint(PortMapper* pm) {
    Queue_Init(&pm->received);
    Queue_Init(&pm->freeQueue);
    pm->endpoint = NetEndpoint_OpenDatagram(kNetworkTcpIp, pm->host.client, nullptr, &pm->freeQueue, &pm->freeQueue,
                                            &pm->received, &pm->received);
    if (!pm->endpoint) return kLibErrNoMemory;
    pm->endpointIsStream = false;
    LibStatus err = NetBuffer_AddToPool(&pm->freeQueue, kNetBufferDatagram, kDatagramBuffers, kDatagramCapacity);
    NetworkAddress any;
    NetAddr_MakeAny(&any, kNetworkTcpIp);
    if (err == kLibErrNone) err = NetEndpoint_BindDatagram(pm->endpoint, &any);
    // Lets drainOwnEndpoint learn which router address cannot be reached, so it can be given up
    // before the attempts run out.
    if (err == kLibErrNone) err = NetEndpoint_SetOption(pm->endpoint, nullptr, kNetOptionReportUnreachable, 1);
    return err;
}

LibStatus sendRequests(PortMapper* pm) {
    if (!NetAddr_IsEmpty(&pm->gateway)) {
        // Version 0 and opcode 0: the NAT-PMP request for the public address.
        static const char kPublicAddressRequest[2] = {0, 0};
        const LibStatus err =
            PortMap_SendDatagram(pm, Mem_NewHandleFromBytes(kPublicAddressRequest, 2), &pm->gateway);
        if (err != kLibErrNone) return err;
    }
    if (pm->attempts <= 1 && !NetAddr_IsEmpty(&pm->device)) {
        // A search names one service type, so each type gets its own datagram.
        for (const char* type : {kPortMapIpService, kPortMapPppService}) {
            const LibStatus err = PortMap_SendDatagram(pm, Vesker_FormatHandle(kSearchFormat, type, 2), &pm->device);
            if (err != kLibErrNone) return err;
        }
    }
    return kLibErrNone;
}

LibStatus start(PortMapper* pm) {
    pm->attempts = 0;
    NetworkAddress gateway;
    if (const LibStatus err = NetEndpoint_GetGateway(nullptr, &gateway, &pm->local)) return err;
    // One copy serves the whole start, so a change made meanwhile cannot mix old and new settings.
    const PortMapSettings settings = PortMap_GetSettings();
    NetAddr_Clear(&pm->gateway);
    // No gateway known (TCP/IP not started): nothing to ask, rather than this machine's own port.
    if (!NetAddr_IsEmpty(&gateway) && hostOf(&gateway) != 0)
        NetAddr_MakeIP(&pm->gateway, networkPort(settings.natPmpPort), hostOf(&gateway));
    NetAddr_Clear(&pm->device);
    // The target has to be a numeric address. If it cannot be read, device stays empty and the
    // UPnP search is left out.
    if (!settings.ssdpTarget.empty() && NetAddr_FromNumericText(settings.ssdpTarget.c_str(), &pm->device) != kLibErrNone)
        NetAddr_Clear(&pm->device);
    if (pm->host.trackerMode == 3) return openOwnDatagramEndpoint(pm);
    return kLibErrNone;
}

// Each unforced step counts as an attempt. With attempts at 0 and 1 the requests go out; the third
// step raises the count to 3 and ends the search. It also ends as soon as neither address is left,
// for instance after both were reported unreachable. A forced step neither sends nor counts.
LibStatus search(PortMapper* pm, int32_t forcedState) {
    if (forcedState == 0 && pm->attempts <= 1) {
        if (const LibStatus err = sendRequests(pm)) return err;
    }
    pm->state = kPortMapSearching;
    if (forcedState == 0) ++pm->attempts;
    if (pm->attempts > 2 || (NetAddr_IsEmpty(&pm->gateway) && NetAddr_IsEmpty(&pm->device))) {
        NetAddr_Clear(&pm->gateway);
        NetAddr_Clear(&pm->device);
        finishWithoutRouter(pm);
    }
    return kLibErrNone;
}

LibStatus openStream(PortMapper* pm) {
    // Also closes the datagram endpoint used for the search, since pm holds only one endpoint at a
    // time.
    closeOwnEndpoint(pm);
    pm->endpoint = NetEndpoint_OpenStream(kNetworkTcpIp, nullptr, nullptr, &pm->freeQueue, &pm->freeQueue,
                                          &pm->received, &pm->received);
    if (!pm->endpoint) return kLibErrNoMemory;
    pm->endpointIsStream = true;
    if (const LibStatus err = NetBuffer_AddToPool(&pm->freeQueue, kNetBufferStream, kStreamBuffers, kStreamCapacity))
        return err;
    return kLibErrNone;
}

// Starts the connection and returns; the state passed as next waits for it through
// PortMap_AwaitConnect. The state moves on only if the connect could be started.
LibStatus connect(PortMapper* pm, int32_t next) {
    const LibStatus err = NetEndpoint_Connect(pm->endpoint, nullptr, &pm->device, 0);
    if (err != kLibErrNone) return err;
    pm->reply.phaseStartMs = PortMap_NowMs();
    pm->state = next;
    return kLibErrNone;
}

// Does one piece of work without blocking. A state that is still waiting returns 0 and leaves
// pm->state alone, so the next step asks again. A successful UPnP run goes from the search through
// connect, request and reply for the description, then the same three for the external address.
LibStatus runState(PortMapper* pm, int32_t forcedState) {
    const char* body = nullptr;
    LibStatus err = kLibErrNone;
    switch (pm->state) {
        case kPortMapStart:
            if ((err = start(pm))) return err;
            // The first requests go out in the same step that prepared them.
            [[fallthrough]];
        case kPortMapSearching:
            return search(pm, forcedState);
        case kPortMapFinished:
            finishedAction(pm);
            return kLibErrNone;
        case kPortMapDescriptionConnect:
            if ((err = openStream(pm))) return err;
            return connect(pm, kPortMapDescriptionRequest);
        case kPortMapDescriptionRequest:
            if ((err = PortMap_AwaitConnect(pm->endpoint, pm->reply.phaseStartMs))) return err == kPortMapWaiting ? 0 : err;
            if ((err = sendOnStream(pm, Vesker_FormatHandle(kDescriptionFormat, pm->descriptionPath, pm->descriptionHost))))
                return err;
            if ((err = startReply(&pm->reply))) return err;
            pm->state = kPortMapDescriptionReply;
            return kLibErrNone;
        case kPortMapDescriptionReply:
            err = PortMap_CollectReply(pm, pm->endpoint, &pm->received, &pm->reply, &body);
            if (err) return err == kPortMapWaiting ? 0 : err;
            err = readDescription(pm, body);
            // body points into the reply, so it may be dropped only after readDescription has
            // copied what it needs.
            PortMap_DropReply(&pm->reply);
            if (err) return err;
            pm->state = kPortMapControlConnect;
            [[fallthrough]];
        case kPortMapControlConnect:
            // The stream endpoint of the description is used again; PortMap_CollectReply unbound
            // it when that reply was complete.
            return connect(pm, kPortMapControlRequest);
        case kPortMapControlRequest:
            if ((err = PortMap_AwaitConnect(pm->endpoint, pm->reply.phaseStartMs))) return err == kPortMapWaiting ? 0 : err;
            if ((err = sendExternalAddressRequest(pm))) return err;
            if ((err = startReply(&pm->reply))) return err;
            pm->state = kPortMapControlReply;
            return kLibErrNone;
        case kPortMapControlReply:
            err = PortMap_CollectReply(pm, pm->endpoint, &pm->received, &pm->reply, &body);
            if (err) return err == kPortMapWaiting ? 0 : err;
            err = readExternalAddress(pm, body);
            PortMap_DropReply(&pm->reply);
            if (err) return err;
            // The stream endpoint stays: its buffers serve the mappings.
            pm->state = kPortMapFinished;
            pm->kind = kPortMapUpnp;
            return kLibErrNone;
        default:
            return kLibErrState;
    }
}

// Hands over what arrived on the own datagram endpoint, then its undeliverable reports.
LibStatus drainOwnEndpoint(PortMapper* pm) {
    LibStatus result = kLibErrNone;
    NetEndpoint* const ep = pm->endpoint;
    // publicAddressReply calls PortMap_Step from inside this loop. The flag keeps that inner step
    // from draining the same queue again.
    pm->draining = true;
    while (pm->endpoint == ep) {
        NetBuffer* const b = NetBuffer_Take(&pm->received);
        if (!b) break;
        NetDatagramBuffer* const d = NetBuffer_AsDatagram(b);
        LibStatus err = kLibErrNone;
        // Datagrams from other senders are not looked at; their buffers just return to the pool.
        if (NetAddr_Equal(&d->address, &pm->gateway)) err = PortMap_HandleDatagram(pm, d, true);
        else if (NetAddr_Equal(&d->address, &pm->device)) err = PortMap_HandleDatagram(pm, d, false);
        if (err != kLibErrNone) result = err;
        // A handler that finished discovery may have closed the endpoint and freed its queues.
        if (pm->endpoint == ep) Queue_Enqueue(&pm->freeQueue, &b->link);
        else Mem_DisposePtr(b);
    }
    NetworkAddress dead;
    // Clearing an address here lets the search that follows in the same step see that nobody is
    // left to ask.
    while (pm->endpoint == ep && NetEndpoint_TakeUnreachable(ep, &dead)) {
        if (NetAddr_Equal(&dead, &pm->gateway)) NetAddr_Clear(&pm->gateway);
        else if (NetAddr_Equal(&dead, &pm->device)) NetAddr_Clear(&pm->device);
    }
    pm->draining = false;
    return result;
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

LibStatus publicAddressReply(PortMapper* pm, const uint8_t* bytes, uint32_t length) {
    NetAddr_Clear(&pm->device);  // UPnP stops as soon as the gateway speaks
    // A reply is 12 bytes with opcode 128, the request's opcode plus 128: a result code at byte 2,
    // the address at byte 8. Others are ignored and the search goes on.
    if (length != 12 || bytes[1] != 128) return kLibErrNone;
    if (be16(bytes + 2) != 0) {
        // The gateway answered but refused, so discovery ends with no router.
        NetAddr_Clear(&pm->gateway);
        pm->kind = kPortMapNone;
    } else {
        uint32_t host;
        // The four bytes are copied as they arrived, in network order, not turned into a number.
        std::memcpy(&host, bytes + 8, 4);
        NetAddr_MakeIP(&pm->external, 0, host);
        Str_CopyN(pm->model, kPortMapNatPmpModel, sizeof pm->model);
        pm->kind = kPortMapNatPmp;
    }
    // The forced step runs finishedAction, which keeps the datagram endpoint for NAT-PMP and
    // closes it after a refusal.
    return PortMap_Step(pm, kPortMapFinished);
}

LibStatus searchReply(PortMapper* pm, const uint8_t* bytes, uint32_t length) {
    NetAddr_Clear(&pm->gateway);  // NAT-PMP stops
    // The copy adds the terminating zero that a datagram lacks and the header lookup needs.
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    char st[kHttpPieceSize];
    if (!Http_GetHeader(text.c_str(), "ST", st)) return kLibErrNone;
    const bool root = std::strcmp(st, "upnp:rootdevice") == 0;
    if (!root && std::strcmp(st, kPortMapIpService) != 0 && std::strcmp(st, kPortMapPppService) != 0) return kLibErrNone;
    // An answer for the root device names no service, so the IP connection type is assumed.
    Str_CopyN(pm->serviceType, root ? kPortMapIpService : st, sizeof pm->serviceType);
    char location[kHttpPieceSize];
    if (!Http_GetHeader(text.c_str(), "Location", location)) return kLibErrNone;
    char host[kHttpPieceSize], port[kHttpPieceSize], path[kHttpPieceSize];
    if (!Http_SplitUrl(location, nullptr, host, port, path)) return kLibErrNone;
    joinInto(pm->descriptionHost, {host, ":", port});
    Str_CopyN(pm->descriptionPath, path, sizeof pm->descriptionPath);
    // A host from the network is read as a number: never a lookup.
    if (const LibStatus err = NetAddr_FromNumericText(pm->descriptionHost, &pm->device)) {
        finishWithoutRouter(pm);
        return err;
    }
    // Only the state changes here; the connection is opened by the next run of runState. Further
    // search replies are then ignored, because PortMap_HandleDatagram passes them on only in the
    // start and searching states.
    pm->state = kPortMapDescriptionConnect;
    return kLibErrNone;
}

}  // namespace

const char* const kPortMapPostFormat =
    "POST %s HTTP/1.1\r\nHOST: %s\r\nCONTENT-LENGTH: %i\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
    "SOAPACTION: \"%s#%s\"\r\nConnection: close\r\n\r\n";

void PortMap_SetSettings(const PortMapSettings& settings) {
    const std::lock_guard<std::mutex> hold(gSettingsGuard);
    gSettings = settings;
}

PortMapSettings PortMap_GetSettings() {
    const std::lock_guard<std::mutex> hold(gSettingsGuard);
    return gSettings;
}

uint64_t PortMap_NowMs() { return Lib_GetMilliseconds(); }

void PortMap_DropReply(PortMapReply* reply) {
    if (reply->bytes) Mem_DisposeHandle(reply->bytes);
    reply->bytes = nullptr;
}

// Works character by character on the source, so the ampersands it inserts are not escaped again:
// a<b becomes a&lt;b.
void PortMap_EscapeXml(const char* text, char* out, size_t size) {
    std::string s;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '"': s += "&quot;"; break;
            case '\'': s += "&apos;"; break;
            default: s += *p;
        }
    }
    Str_CopyN(out, s.c_str(), size);
}

// Takes over the handle in every case. The mapper's own datagram endpoint is preferred; otherwise
// the host's is used, and with neither the call fails with kNetErrState.
LibStatus PortMap_SendDatagram(PortMapper* pm, MemHandle bytes, const NetworkAddress* to) {
    if (!bytes) return kLibErrNoMemory;
    NetEndpoint* const ep = ownsDatagramEndpoint(pm) ? pm->endpoint : pm->host.endpoint;
    const LibStatus err = ep ? NetEndpoint_SendHandle(ep, to, bytes) : kNetErrState;
    Mem_DisposeHandle(bytes);
    return err;
}

// Three outcomes: connected, still waiting within the time limit, or an error. A state that is
// neither bound nor connecting means the attempt failed.
LibStatus PortMap_AwaitConnect(NetEndpoint* endpoint, uint64_t phaseStartMs) {
    const uint16_t state = NetEndpoint_GetState(endpoint);
    if (state == kNetStateBound) return kLibErrNone;
    if (state != kNetStateConnecting) return kNetErrConnect;
    return PortMap_NowMs() - phaseStartMs > kPortMapPhaseMs ? kLibErrTimeout : kPortMapWaiting;
}

// Gathers stream data over several calls until the reply is whole. On success body points behind
// the HTTP head, inside the locked handle, and is valid until PortMap_DropReply.
LibStatus PortMap_CollectReply(PortMapper* pm, NetEndpoint* endpoint, LibQueue* received, PortMapReply* reply,
                               const char** body) {
    if (!reply->bytes) return kLibErrState;
    // The state is read first: whatever arrived before the device closed is in the queue then.
    const bool closed = NetEndpoint_GetState(endpoint) != kNetStateBound;
    LibStatus err = kLibErrNone;
    // The loop goes on after an error so that each buffer still returns to the free queue. The cap
    // covers head and body together.
    while (NetBuffer* b = NetBuffer_Take(received)) {
        NetStreamBuffer* const s = NetBuffer_AsStream(b);
        if (err == kLibErrNone) {
            if (Mem_GetHandleSize(reply->bytes) + s->length > kPortMapReplyCap) err = kLibErrGeneral;
            else err = Mem_AppendBytes(reply->bytes, NetBuffer_Data(s), s->length);
        }
        Queue_Enqueue(&pm->freeQueue, &b->link);
    }
    if (err != kLibErrNone) return err;
    size_t size = Mem_GetHandleSize(reply->bytes);
    const std::string_view text(*reply->bytes, size);
    const size_t headEnd = text.find("\r\n\r\n");
    // A close ends the reply, with or without a Content-Length.
    bool complete = closed;
    if (headEnd != std::string_view::npos) {
        const std::string head(text.substr(0, headEnd + 4));
        char length[kHttpPieceSize];
        // The digit test keeps out signs, which strtoull would accept: "-1" would become a huge
        // number.
        if (Http_GetHeader(head.c_str(), "Content-Length", length) && length[0] >= '0' && length[0] <= '9') {
            const unsigned long long wanted = std::strtoull(length, nullptr, 10);
            // Example: a 100-byte head, Content-Length 50 and 160 bytes received give a size of
            // 150; the rest is cut off. Testing the cap first also keeps the later conversion to
            // size_t exact.
            if (wanted <= kPortMapReplyCap && size - (headEnd + 4) >= wanted) {
                size = headEnd + 4 + size_t(wanted);
                complete = true;
            }
        }
    }
    if (!complete) return PortMap_NowMs() - reply->phaseStartMs > kPortMapPhaseMs ? kLibErrTimeout : kPortMapWaiting;
    // Unbinding lets the same endpoint connect again for the next request.
    NetEndpoint_UnbindStream(endpoint, true);
    if ((err = Mem_SetHandleSize(reply->bytes, size))) return err;
    // One zero byte ends the text, since the parsers read it as a C string.
    if ((err = Mem_AppendBytes(reply->bytes, "", 1))) return err;
    // Locked so that the pointer handed out through body does not move.
    Mem_LockHandle(reply->bytes, true);
    const char* const start = *reply->bytes;
    const char* const end = std::strstr(start, "\r\n\r\n");
    *body = end ? end + 4 : start;
    return kLibErrNone;
}

PortMapper* PortMap_Create(const PortMapHost& host) {
    PortMapper* const pm = new (std::nothrow) PortMapper;
    if (!pm) return nullptr;
    pm->host = host;
    pm->lease = kPortMapLease;
    return pm;
}

// Closes without an orderly release; a caller who wants one calls PortMap_Close first, and the
// close here then does nothing.
void PortMap_Dispose(PortMapper* pm) {
    if (!pm) return;
    PortMap_Close(pm, false);
    delete pm;
}

void PortMap_Idle(PortMapper* pm) {
    if (pm->closed) return;
    // A finished mapper with its own datagram endpoint still needs steps, because mapping replies
    // arrive there and are read by the drain in PortMap_Step.
    if (pm->state == kPortMapFinished && !ownsDatagramEndpoint(pm)) return;
    const uint32_t now = Lib_GetTicks();
    // The unsigned difference stays right when the tick count wraps: 10 minus 0xFFFFFFF0 gives 26.
    if (pm->lastStep != 0 && now - pm->lastStep <= kStepTicks) return;
    PortMap_Step(pm, 0);
    // 0 means "never stepped", so a tick count of 0 is stored as 1.
    pm->lastStep = now ? now : 1;
}

LibStatus PortMap_Step(PortMapper* pm, int32_t forcedState) {
    if (pm->closed) return kLibErrNone;
    LibStatus result = kLibErrNone;
    // Arrived datagrams are handled before the state runs, so a search reply can start the
    // description in this same step. A forced state is set afterwards and overrides what the drain
    // left.
    if (ownsDatagramEndpoint(pm) && !pm->draining) result = drainOwnEndpoint(pm);
    if (forcedState != 0) pm->state = forcedState;
    if (const LibStatus err = runState(pm, forcedState)) result = err;
    // A failure ends discovery without a router; a router once found stays found.
    if (result != kLibErrNone && pm->kind != kPortMapUpnp && pm->kind != kPortMapNatPmp) finishWithoutRouter(pm);
    publishClaims(pm);
    return result;
}

LibStatus PortMap_HandleDatagram(PortMapper* pm, NetDatagramBuffer* buffer, bool fromGateway) {
    if (pm->closed) return kLibErrNone;
    const uint8_t* const bytes = NetBuffer_Data(buffer);
    // The stored length may exceed the buffer, so reading is limited to the capacity.
    const uint32_t length = buffer->length < buffer->capacity ? buffer->length : buffer->capacity;
    LibStatus result = kLibErrNone;
    if (pm->state == kPortMapStart || pm->state == kPortMapSearching)
        result = fromGateway ? publicAddressReply(pm, bytes, length) : searchReply(pm, bytes, length);
    else if (pm->state == kPortMapFinished && fromGateway) PortMap_HandleMappingReply(pm, bytes, length);
    publishClaims(pm);
    return result;
}

// Reads only the published copies under their lock, not the live addresses. Empty copies are ruled
// out first, so an empty sender cannot match a router that is not there.
bool PortMap_Claims(PortMapper* pm, const NetworkAddress* from) {
    const std::lock_guard<std::mutex> hold(pm->claimsGuard);
    return (!NetAddr_IsEmpty(&pm->claimGateway) && NetAddr_Equal(from, &pm->claimGateway)) ||
           (!NetAddr_IsEmpty(&pm->claimDevice) && NetAddr_Equal(from, &pm->claimDevice));
}

namespace {

// Unlike PortMap_Claims this reads the live addresses without a lock, so it belongs with the calls
// that change them.
bool fromRouter(const PortMapper* pm, const NetworkAddress* from) {
    return !pm->closed && ((!NetAddr_IsEmpty(&pm->gateway) && NetAddr_Equal(from, &pm->gateway)) ||
                           (!NetAddr_IsEmpty(&pm->device) && NetAddr_Equal(from, &pm->device)));
}

}  // namespace

// True means the datagram came from the router and has been handled; the buffer remains the
// caller's. With an own datagram endpoint the answers arrive there, so nothing is taken from the
// host's traffic.
bool PortMap_Route(PortMapper* pm, NetDatagramBuffer* buffer) {
    if (ownsDatagramEndpoint(pm) || !fromRouter(pm, &buffer->address)) return false;
    PortMap_HandleDatagram(pm, buffer, NetAddr_Equal(&buffer->address, &pm->gateway));
    return true;
}

// The counterpart of the report loop in drainOwnEndpoint for requests sent through the host's
// endpoint. Only the address is cleared; the next search step notices when none is left.
void PortMap_Unreachable(PortMapper* pm, const NetworkAddress* destination) {
    if (ownsDatagramEndpoint(pm) || NetAddr_IsEmpty(destination)) return;
    if (NetAddr_Equal(destination, &pm->gateway)) NetAddr_Clear(&pm->gateway);
    else if (NetAddr_Equal(destination, &pm->device)) NetAddr_Clear(&pm->device);
    publishClaims(pm);
}

PortMapKind PortMap_GetRouter(PortMapper* pm, char* model, NetworkAddress* router, NetworkAddress* external) {
    Lib_Idle();
    if (model) Str_CopyN(model, pm->model, kPortMapTextSize);
    if (router) {
        // For UPnP device holds the control address by now, not the address the search was sent
        // to.
        if (pm->kind == kPortMapUpnp) NetAddr_Copy(router, &pm->device);
        else if (pm->kind == kPortMapNatPmp) NetAddr_Copy(router, &pm->gateway);
        else NetAddr_Clear(router);
    }
    if (external) NetAddr_Copy(external, &pm->external);
    return PortMapKind(pm->kind);
}

void PortMap_Close(PortMapper* pm, bool orderly) {
    if (!pm || pm->closed) return;
    // Mappings are released while closed is still false and the endpoint still exists, since steps
    // and datagram handling do nothing once closed is set. Publishing after the flag withdraws the
    // claims before the endpoint goes.
    PortMap_ReleaseAll(pm, orderly);
    pm->closed = true;
    publishClaims(pm);
    closeOwnEndpoint(pm);
    PortMap_DropReply(&pm->reply);
}
