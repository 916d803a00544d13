// Port mappings on the router discovery found: NAT-PMP datagrams or UPnP SOAP requests, each
// mapping renewed while the client lives and deleted when released.
#include <cstring>
#include <new>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/net_http.h"
#include "net/net_stream.h"
#include "net/port_map_private.h"
#include "net/tracker_wire.h"

namespace {

// Seconds from sending one NAT-PMP request to renewing it: a request sent at 1000 is repeated in
// the first step at or after 1120.
constexpr uint32_t kNatPmpRenewal = 120;
// Compared with <=, so a mapping that failed at second 1000 still waits at 1119 and is tried again
// from 1120 on.
constexpr uint32_t kRetryWait = 119;
constexpr uint32_t kFirstRequests = 4;
// Upper bound on how long an orderly close blocks its caller. With slices of 50 ms this gives at
// most about 50 rounds over the closing list.
constexpr uint64_t kClosingWaitMs = 2500;
constexpr uint32_t kClosingSliceMs = 50;

// Leaves Envelope and Body open; the add and delete formats below close both, so this start must
// be followed by exactly one of them.
const char* const kEnvelopeStart =
    "<?xml version=\"1.0\"?>\r\n"
    "<SOAP-ENV:Envelope\r\n"
    " xmlns:SOAP-ENV=\"%s\"\r\n"
    " SOAP-ENV:encodingStyle=\"%s\">\r\n"
    "<SOAP-ENV:Body>\r\n";
// The arguments must follow this order and these types: the lease is printed with %ld, which is
// why sendAdd casts it to long.
const char* const kAddFormat =
    "<u:AddPortMapping xmlns:u=\"%s\">\r\n"
    "<NewRemoteHost>%s</NewRemoteHost>\r\n"
    "<NewExternalPort>%u</NewExternalPort>\r\n"
    "<NewProtocol>%s</NewProtocol>\r\n"
    "<NewInternalPort>%u</NewInternalPort>\r\n"
    "<NewInternalClient>%s</NewInternalClient>\r\n"
    "<NewEnabled>%i</NewEnabled>\r\n"
    "<NewPortMappingDescription>%s</NewPortMappingDescription>\r\n"
    "<NewLeaseDuration>%ld</NewLeaseDuration>\r\n"
    "</u:AddPortMapping>\r\n"
    "</SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>\r\n";
const char* const kDeleteFormat =
    "<u:DeletePortMapping xmlns:u=\"%s\">\r\n"
    "<NewRemoteHost>%s</NewRemoteHost>\r\n"
    "<NewExternalPort>%u</NewExternalPort>\r\n"
    "<NewProtocol>%s</NewProtocol>\r\n"
    "</u:DeletePortMapping>\r\n"
    "</SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>\r\n";

uint32_t now() { return Lib_GetElapsedSeconds(); }
bool isUpnp(const PortMapper* pm) { return pm->kind == kPortMapUpnp; }
// Ports travel in network byte order: the bytes 0x14 0xE7 give 20 * 256 + 231 = 5351.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// A requested port of 0 means "same number as inside" for UPnP: internal 6881 with requested 0
// asks for external 6881. NAT-PMP requests send the 0 itself and take the port from the router's
// reply.
uint16_t externalOf(const PortMapping* m) { return m->requestedPort ? m->requestedPort : m->internalPort; }
const char* protocolOf(const PortMapping* m) { return m->tcp ? "TCP" : "UDP"; }

// The client's procedure may release mappings or request new ones, so callers raise the event as
// their last act and do not touch m afterwards.
void raise(PortMapper* pm, PortMapping* m) {
    if (pm->host.event) pm->host.event(pm->host.client, m->id);
}

// Takes m out of the list; false when it was not in it.
bool unlink(PortMapping** list, PortMapping* m) {
    for (PortMapping** at = list; *at; at = &(*at)->next) {
        if (*at == m) {
            *at = m->next;
            // Cleared so that m can go into another list without dragging the rest of its old one
            // along.
            m->next = nullptr;
            return true;
        }
    }
    return false;
}

// Compares addresses and does not read through m, so it can be asked about a mapping that has been
// freed in the meantime.
bool contains(const PortMapping* list, const PortMapping* m) {
    for (; list; list = list->next)
        if (list == m) return true;
    return false;
}

PortMapping* find(PortMapping* list, uint32_t id) {
    for (; list; list = list->next)
        if (list->id == id) return list;
    return nullptr;
}

// Returns a mapping to having no connection and no half-read reply. The stream is closed before
// its queue is emptied, because the endpoint was opened on that same queue; the buffers go back to
// the mapper's shared free queue. Calling it twice is harmless, since the endpoint is nulled.
void cleanUp(PortMapper* pm, PortMapping* m) {
    if (m->endpoint) NetEndpoint_CloseStream(m->endpoint);
    m->endpoint = nullptr;
    while (NetBuffer* b = NetBuffer_Take(&m->received)) Queue_Enqueue(&pm->freeQueue, &b->link);
    Queue_Init(&m->received);
    PortMap_DropReply(&m->reply);
}

// Builds the 12-byte NAT-PMP request: version 0, opcode 1 for UDP or 2 for TCP, two reserved
// bytes, internal port, external port and lifetime, all big-endian. Internal port 6881 becomes
// 0x1A 0xE1. A lifetime of 0 asks the router to delete the mapping.
LibStatus sendNatPmp(PortMapper* pm, PortMapping* m, bool adding) {
    const uint16_t port = adding ? m->requestedPort : m->mappedPort;
    const uint32_t lifetime = adding ? kPortMapLease : 0;
    const uint8_t request[12] = {0,
                                 uint8_t(m->tcp ? 2 : 1),
                                 0,
                                 0,
                                 uint8_t(m->internalPort >> 8),
                                 uint8_t(m->internalPort),
                                 uint8_t(port >> 8),
                                 uint8_t(port),
                                 uint8_t(lifetime >> 24),
                                 uint8_t(lifetime >> 16),
                                 uint8_t(lifetime >> 8),
                                 uint8_t(lifetime)};
    return PortMap_SendDatagram(pm, Mem_NewHandleFromBytes(request, sizeof request), &pm->gateway);
}

// Starts the connection for one SOAP request. The state moves to next after the connect call was
// accepted; later steps wait for the connection, timed from phaseStartMs.
LibStatus connectUpnp(PortMapper* pm, PortMapping* m, int32_t next) {
    if (!m->endpoint) return kLibErrState;
    if (const LibStatus err = NetEndpoint_Connect(m->endpoint, nullptr, &pm->device, 0)) return err;
    m->reply.phaseStartMs = PortMap_NowMs();
    m->state = next;
    return kLibErrNone;
}

// Asks for the mapping, first time or renewal. UPnP just begins connecting and goes on over
// several steps. NAT-PMP sends one datagram: a renewal counts as mapped at once without waiting
// for the reply, while a first request stays in its state and is repeated until answered.
LibStatus sendAction(PortMapper* pm, PortMapping* m) {
    if (isUpnp(pm)) return connectUpnp(pm, m, kMappingAddRequest);
    if (const LibStatus err = sendNatPmp(pm, m, true)) return err;
    if (m->state == kMappingSend) {
        m->state = kMappingMapped;
    } else if (++m->attempts >= kFirstRequests) {
        // Set right after the fourth send, yet a reply that arrives later still settles the
        // mapping, as PortMap_HandleMappingReply accepts one in this state.
        m->state = kMappingFailed;  // four unanswered requests: a failure, retried later
    }
    m->time = now();
    return kLibErrNone;
}

// Header and body as one piece, then an empty reply to collect into.
LibStatus sendSoap(PortMapper* pm, PortMapping* m, const char* action, MemHandle tail) {
    if (!tail) return kLibErrNoMemory;
    MemHandle body = Vesker_FormatHandle(kEnvelopeStart, kSoapEnvelopeNs, kSoapEncodingNs);
    LibStatus err = body ? Mem_AppendHandle(body, tail) : kLibErrNoMemory;
    Mem_DisposeHandle(tail);
    MemHandle whole = nullptr;
    if (err == kLibErrNone) {
        // The body has to be complete by now, because its size is written into the header.
        whole = Vesker_FormatHandle(kPortMapPostFormat, pm->controlPath, pm->controlHost, int(Mem_GetHandleSize(body)),
                                    pm->serviceType, action);
        err = whole ? Mem_AppendHandle(whole, body) : kLibErrNoMemory;
    }
    if (body) Mem_DisposeHandle(body);
    if (err == kLibErrNone) err = NetEndpoint_SendHandle(m->endpoint, nullptr, whole);
    if (whole) Mem_DisposeHandle(whole);
    if (err != kLibErrNone) return err;
    PortMap_DropReply(&m->reply);
    m->reply.bytes = Mem_NewHandle(0);
    // Restarts the clock, so the wait for the reply does not count the time spent connecting.
    m->reply.phaseStartMs = PortMap_NowMs();
    return m->reply.bytes ? kLibErrNone : kLibErrNoMemory;
}

LibStatus sendAdd(PortMapper* pm, PortMapping* m) {
    char local[kNetAddressTextSize];
    NetAddr_ToText(&pm->local, local);
    // Six bytes for each character leave room for a text made up entirely of the longest
    // predefined XML entities, such as &quot;.
    char description[kPortMapTextSize * 6];
    PortMap_EscapeXml(m->description, description, sizeof description);
    return sendSoap(pm, m, "AddPortMapping",
                    Vesker_FormatHandle(kAddFormat, pm->serviceType, "", unsigned(externalOf(m)), protocolOf(m),
                                        unsigned(m->internalPort), local, 1, description, long(pm->lease)));
}

// The router finds the entry by remote host, external port and protocol, so these must match what
// sendAdd sent; mappedPort holds the port recorded when the add succeeded.
LibStatus sendDelete(PortMapper* pm, PortMapping* m) {
    return sendSoap(pm, m, "DeletePortMapping",
                    Vesker_FormatHandle(kDeleteFormat, pm->serviceType, "", unsigned(m->mappedPort), protocolOf(m)));
}

LibStatus addReply(PortMapper* pm, PortMapping* m) {
    const char* body = nullptr;
    LibStatus err = PortMap_CollectReply(pm, m->endpoint, &m->received, &m->reply, &body);
    // An incomplete reply is no error: the state stays as it is and the next step collects
    // further.
    if (err) return err == kPortMapWaiting ? kLibErrNone : err;
    const char* const text = *m->reply.bytes;
    // Some routers refuse a limited lease with this error. It is tested before the status code,
    // which would turn it into a plain failure. The lease becomes 0 for the whole mapper, so later
    // adds ask for permanent mappings too, and the test on lease keeps a second such answer from
    // looping.
    if (pm->lease != 0 && std::strstr(text, "OnlyPermanentLeasesSupported")) {
        PortMap_DropReply(&m->reply);
        pm->lease = 0;
        m->state = kMappingFirstRequests;
        return sendAction(pm, m);
    }
    // Success needs all three: a status below 400, no UPnPError in the body, and the response
    // element itself.
    if (Http_GetStatusCode(text) > 399 || std::strstr(body, "UPnPError") || !std::strstr(body, "AddPortMappingResponse"))
        return kLibErrGeneral;
    PortMap_DropReply(&m->reply);
    m->time = now();
    // The port is the one asked for, not one read from the reply. Renewals over UPnP pass here as
    // well and raise the event again.
    m->mappedPort = externalOf(m);
    m->state = kMappingMapped;
    raise(pm, m);
    return kLibErrNone;
}

LibStatus deleteReply(PortMapper* pm, PortMapping* m) {
    const char* body = nullptr;
    LibStatus err = PortMap_CollectReply(pm, m->endpoint, &m->received, &m->reply, &body);
    if (err) return err == kPortMapWaiting ? kLibErrNone : err;
    err = Http_GetStatusCode(*m->reply.bytes) >= 400 || std::strstr(body, "UPnPError") ? kLibErrGeneral : kLibErrNone;
    PortMap_DropReply(&m->reply);
    // Any complete answer ends the mapping, even a refusal; stepList frees it after the pass.
    m->remove = true;
    return err;
}

// Does one step without blocking. Errors are returned as they are; PortMap_StepMapping turns them
// into the failed state.
LibStatus stepState(PortMapper* pm, PortMapping* m) {
    const uint32_t t = now();
    LibStatus err = kLibErrNone;
    switch (m->state) {
        case kMappingNew:
            if (isUpnp(pm)) {
                cleanUp(pm, m);
                m->endpoint = NetEndpoint_OpenStream(kNetworkTcpIp, nullptr, nullptr, &pm->freeQueue, &pm->freeQueue,
                                                     &m->received, &m->received);
                if (!m->endpoint) return kLibErrNoMemory;
            }
            m->state = kMappingFirstRequests;
            // Zero makes the two-second wait below count as over, so the first request goes out in
            // this same step.
            m->time = 0;
            m->attempts = 0;
            [[fallthrough]];
        case kMappingFirstRequests:
            // Keeps requests at least two seconds apart: after one at second 500, 501 still waits
            // and 502 sends.
            if (t - m->time <= 1) return kLibErrNone;
            return sendAction(pm, m);
        case kMappingSend:
            return sendAction(pm, m);
        case kMappingMapped:
            // A lease of 0 is permanent, so there is nothing to renew.
            if (pm->lease == 0) return kLibErrNone;
            if (t - m->time < (isUpnp(pm) ? pm->lease : kNatPmpRenewal)) return kLibErrNone;
            m->state = kMappingSend;
            return sendAction(pm, m);
        case kMappingFailed:
            if (t - m->time <= kRetryWait) return kLibErrNone;
            if (isUpnp(pm)) {
                // The failure closed the stream, so UPnP has to start where a new one is opened.
                m->state = kMappingNew;
            } else if (m->mappedPort == 0) {
                m->state = kMappingFirstRequests;  // never answered: the first requests again
                m->time = 0;
                m->attempts = 0;
            } else {
                m->state = kMappingSend;
            }
            // Goes one level deep, since each branch above has left the failed state.
            return stepState(pm, m);
        case kMappingRelease:
            if (m->mappedPort == 0) return kLibErrNone;
            // One datagram and no wait for an answer; the caller can free the mapping straight
            // away.
            if (!isUpnp(pm)) return sendNatPmp(pm, m, false);
            return connectUpnp(pm, m, kMappingDeleteRequest);
        case kMappingAddRequest:
        case kMappingDeleteRequest:
            // Adding and deleting share this wait for the connection. The state advances once the
            // request has been sent, so a reply state implies a request under way.
            err = PortMap_AwaitConnect(m->endpoint, m->reply.phaseStartMs);
            if (err) return err == kPortMapWaiting ? kLibErrNone : err;
            if (m->state == kMappingAddRequest) {
                if ((err = sendAdd(pm, m))) return err;
                m->state = kMappingAddReply;
            } else {
                if ((err = sendDelete(pm, m))) return err;
                m->state = kMappingDeleteReply;
            }
            return kLibErrNone;
        case kMappingAddReply:
            return addReply(pm, m);
        case kMappingDeleteReply:
            return deleteReply(pm, m);
        default:
            return kLibErrState;
    }
}

// Releases a mapping of the list and frees it, unless its UPnP deletion goes on in the closing list.
void releaseFromList(PortMapper* pm, PortMapping* m, bool orderly) {
    PortMap_ReleaseMapping(pm, m, orderly);
    // unlink fails when the release moved m to the closing list, which then owns it; freeing it
    // here would leave that list with a dangling pointer.
    if (unlink(&pm->mappings, m)) PortMap_FreeMapping(m);
}

// Steps every mapping of a list once; those marked for removal are freed afterwards. The event
// procedure may change the lists meanwhile, so each one is checked before its step.
LibStatus stepList(PortMapper* pm, PortMapping** list) {
    LibStatus result = kLibErrNone;
    std::vector<PortMapping*> snapshot;
    for (PortMapping* m = *list; m; m = m->next) snapshot.push_back(m);
    for (PortMapping* m : snapshot) {
        if (!contains(*list, m) || m->remove) continue;
        // One failing mapping does not stop the others; the last error is what the caller sees.
        if (const LibStatus err = PortMap_StepMapping(pm, m)) result = err;
    }
    for (PortMapping* m = *list; m;) {
        PortMapping* const next = m->next;
        if (m->remove) {
            PortMap_ReleaseMapping(pm, m, false);
            unlink(list, m);
            PortMap_FreeMapping(m);
        }
        m = next;
    }
    return result;
}

}  // namespace

// Every step goes through here, so that any error closes the connection, marks the mapping failed
// and starts the retry wait. On success m is not touched again, because the event may have
// released it.
LibStatus PortMap_StepMapping(PortMapper* pm, PortMapping* m) {
    const int32_t from = m->state;
    const LibStatus err = stepState(pm, m);
    if (err == kLibErrNone) return kLibErrNone;
    // A deletion that failed is over all the same: nothing is retried.
    if (from == kMappingRelease || from == kMappingDeleteRequest || from == kMappingDeleteReply) m->remove = true;
    m->state = kMappingFailed;
    m->time = now();
    cleanUp(pm, m);
    return err;
}

// An orderly release of a UPnP mapping moves it to the closing list, where its deletion runs on
// over later steps. For NAT-PMP the deletion is one datagram. New and failed mappings, and those
// not in the main list, are just cleaned up. Except for the move, the caller still has to unlink
// and free m.
LibStatus PortMap_ReleaseMapping(PortMapper* pm, PortMapping* m, bool orderly) {
    if (orderly && m->state != kMappingNew && m->state != kMappingFailed) {
        if (isUpnp(pm)) {
            if (unlink(&pm->mappings, m)) {
                m->next = pm->closing;
                pm->closing = m;
                m->state = kMappingRelease;
                return PortMap_StepMapping(pm, m);
            }
        } else {
            m->state = kMappingRelease;
            const LibStatus err = PortMap_StepMapping(pm, m);
            cleanUp(pm, m);
            return err;
        }
    }
    cleanUp(pm, m);
    return kLibErrNone;
}

void PortMap_FreeMapping(PortMapping* m) { delete m; }

// Reads a 16-byte NAT-PMP reply: byte 1 is the request's opcode plus 128 (129 UDP, 130 TCP), bytes
// 2-3 the result, 8-9 the internal port, 10-11 the granted external port. It carries no id, so the
// mapping is found by protocol and internal port.
void PortMap_HandleMappingReply(PortMapper* pm, const uint8_t* bytes, uint32_t length) {
    if (pm->kind != kPortMapNatPmp || length != 16 || (bytes[1] != 129 && bytes[1] != 130)) return;
    const bool tcp = bytes[1] == 130;
    const uint16_t internal = be16(bytes + 8);
    PortMapping* m = pm->mappings;
    while (m && (m->tcp != tcp || m->internalPort != internal)) m = m->next;
    if (!m || m->state == kMappingMapped) return;  // renewal replies change nothing
    m->time = now();
    if (m->state == kMappingSend) {
        m->state = kMappingMapped;
        return;
    }
    if (be16(bytes + 2) != 0) {  // the router refused: a failure, retried later
        m->state = kMappingFailed;
        return;
    }
    // The router may grant another port than the requested one, so its answer is what counts.
    m->mappedPort = be16(bytes + 10);
    m->state = kMappingMapped;
    raise(pm, m);
}

LibStatus PortMap_StepMappings(PortMapper* pm, bool online) {
    if (pm->closed) return kLibErrNone;
    LibStatus result = online ? stepList(pm, &pm->mappings) : kLibErrNone;
    if (const LibStatus err = stepList(pm, &pm->closing)) result = err;
    return result;
}

// The closing list is not searched: an id is free again as soon as its mapping is cancelled, even
// while the deletion still runs.
bool PortMap_HasMapping(const PortMapper* pm, uint32_t id) { return find(pm->mappings, id) != nullptr; }

bool PortMap_CancelMapping(PortMapper* pm, uint32_t id) {
    PortMapping* const m = find(pm->mappings, id);
    if (!m) return false;
    releaseFromList(pm, m, true);
    return true;
}

// Each round of the first loop takes the head off the list, by freeing it or moving it to the
// closing list, so the loop ends. Deletions not finished within the wait are cut off and their
// mappings freed.
void PortMap_ReleaseAll(PortMapper* pm, bool orderly) {
    while (PortMapping* m = pm->mappings) releaseFromList(pm, m, orderly);
    if (orderly) {
        const uint64_t start = PortMap_NowMs();
        while (pm->closing && PortMap_NowMs() - start < kClosingWaitMs) {
            Lib_Delay(kClosingSliceMs);
            stepList(pm, &pm->closing);
        }
    }
    while (PortMapping* m = pm->closing) {
        PortMap_ReleaseMapping(pm, m, false);
        unlink(&pm->closing, m);
        PortMap_FreeMapping(m);
    }
}

LibStatus PortMap_RequestMapping(PortMapper* pm, uint32_t id, bool tcp, uint16_t internalPort, uint16_t externalPort,
                                 const char* description) {
    if (pm->closed || (pm->kind != kPortMapUpnp && pm->kind != kPortMapNatPmp)) return kLibErrState;
    if (pm->host.otherTransaction && pm->host.otherTransaction(pm->host.client, id)) return kLibErrState;
    char text[kPortMapTextSize];
    // Copied into a buffer first, so the comparison below sees the description in its stored form;
    // a long text that was cut would otherwise look changed at every repeat.
    Str_CopyN(text, description && *description ? description : kPortMapDefaultDescription, sizeof text);
    PortMapping* m = find(pm->mappings, id);
    if (m && m->internalPort != 0 &&
        (std::strcmp(m->description, text) != 0 || m->requestedPort != externalPort || m->internalPort != internalPort ||
         m->tcp != tcp)) {
        // Changed settings need the old entry deleted on the router first. m may be freed by this
        // call, hence the null and a new block below.
        releaseFromList(pm, m, true);
        m = nullptr;
    }
    if (!m) {
        m = new (std::nothrow) PortMapping;
        if (!m) return kLibErrNoMemory;
        m->id = id;
        m->next = pm->mappings;
        pm->mappings = m;
    } else {
        cleanUp(pm, m);  // a repeated request starts over on a new connection
    }
    m->time = 0;
    m->attempts = 0;
    m->tcp = tcp;
    m->internalPort = internalPort;
    m->mappedPort = 0;
    m->requestedPort = externalPort;
    Str_CopyN(m->description, text, sizeof m->description);
    m->state = kMappingNew;
    m->remove = false;
    // An error here does not drop the mapping: it stays in the list as failed, and later steps try
    // it again after the retry wait.
    return PortMap_StepMapping(pm, m);
}

bool PortMap_GetMapping(PortMapper* pm, uint32_t id, uint16_t* internalOut, uint16_t* mappedOut) {
    if (internalOut) *internalOut = 0;
    if (mappedOut) *mappedOut = 0;
    Lib_Idle();
    // Looked up after the idle pass, since mappings can settle or be freed during it.
    const PortMapping* const m = find(pm->mappings, id);
    if (!m || (m->state != kMappingSend && m->state != kMappingMapped)) return false;
    if (internalOut) *internalOut = m->internalPort;
    if (mappedOut) *mappedOut = m->mappedPort;
    return true;
}
