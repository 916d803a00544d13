#pragma once
// Router discovery and port mappings of one tracker client. Discovery asks the home router once
// for the external IP address, over NAT-PMP (a datagram to the default gateway) and UPnP (an SSDP
// search, the device description over HTTP, a SOAP GetExternalIPAddress to the connection
// service); the first protocol that answers wins. Once a router is known, port mappings can be
// kept on it: requested, renewed while the client lives, deleted when released.
//
// Everything runs in the tracker client's idle step and receive path. Whatever would reach out by
// itself takes its target from the settings below: the gateway comes from the transport's
// setting, the NAT-PMP port and the SSDP target from PortMapSettings. With no SSDP target no
// search is sent and UPnP stays off.
#include <cstdint>
#include <string>

#include "lib/core/lib_errors.h"
#include "net/net_address.h"
#include "net/net_transport.h"

struct TrackerClient;
struct PortMapper;  // the port-mapping block of one tracker client

enum PortMapKind : int32_t {
    kPortMapUnknown = 0,  // discovery still running
    kPortMapNone = 1,
    kPortMapUpnp = 2,
    kPortMapNatPmp = 3,
};

struct PortMapSettings {
    uint16_t natPmpPort = 5351;  // the gateway's NAT-PMP port
    std::string ssdpTarget;      // dotted "a.b.c.d:port" the M-SEARCH requests go to; empty: none
};
void PortMap_SetSettings(const PortMapSettings& settings);  // main thread; read when discovery starts
PortMapSettings PortMap_GetSettings();

constexpr const char* kPortMapDefaultDescription = "Zarnok Prime";

// What the port mapper needs of the tracker client that owns it.
struct PortMapHost {
    TrackerClient* client = nullptr;
    uint32_t trackerMode = 2;        // 1 shared endpoint, 2 own UDP endpoint, 3 TCP stream
    NetEndpoint* endpoint = nullptr;  // the client's datagram endpoint (modes 1 and 2), for sends
    void (*event)(TrackerClient* client, uint32_t id) = nullptr;  // a mapping settled (tracker event 12)
    // True when `id` names one of the client's transactions that is not a mapping.
    bool (*otherTransaction)(TrackerClient* client, uint32_t id) = nullptr;
};

// ---- Life: made with the client (lease 360), closed and freed with it.
PortMapper* PortMap_Create(const PortMapHost& host);  // null when memory runs out
// Releases every mapping (in order with the flag, waiting at most 2.5 s for UPnP deletions),
// then closes the port mapper's endpoints and frees its buffers. Later calls do nothing.
void PortMap_Close(PortMapper* pm, bool orderly);
void PortMap_Dispose(PortMapper* pm);  // PortMap_Close without the flag, then frees the block

// ---- Driven by the tracker client
// The idle step's share: a discovery step once a second while discovery runs, and after it
// while the port mapper owns a datagram endpoint (NAT-PMP router, tracker over TCP).
void PortMap_Idle(PortMapper* pm);
// One discovery step; forcedState not 0 sets the state first (2 finishes discovery).
LibStatus PortMap_Step(PortMapper* pm, int32_t forcedState);
// A datagram from the gateway (fromGateway) or the device address: discovery replies, then
// NAT-PMP mapping replies.
LibStatus PortMap_HandleDatagram(PortMapper* pm, NetDatagramBuffer* buffer, bool fromGateway);
// For the client's receive path while the port mapper has no endpoint of its own: hands a
// datagram from the gateway or the device address to PortMap_HandleDatagram and answers true;
// false (nothing done) for any other sender.
bool PortMap_Route(PortMapper* pm, NetDatagramBuffer* buffer);
// True when datagrams from `from` belong to the port mapper: a shared endpoint's filter claims
// them (any thread; the addresses as of the last discovery step).
bool PortMap_Claims(PortMapper* pm, const NetworkAddress* from);
// An undeliverable datagram of the client's own endpoint: empties the gateway or device address
// it was sent to, while the port mapper has no endpoint of its own.
void PortMap_Unreachable(PortMapper* pm, const NetworkAddress* destination);
// Steps the mappings: those in the list only while the client is online, the closing list always.
LibStatus PortMap_StepMappings(PortMapper* pm, bool online);
// Releases the mapping with `id` in order (a cancel); false when no mapping has the id.
bool PortMap_CancelMapping(PortMapper* pm, uint32_t id);
// True when a mapping of the list has `id` (an id the client's other transactions cannot take).
bool PortMap_HasMapping(const PortMapper* pm, uint32_t id);

// ---- Reading and requesting
// The router kind, after one idle pass. model (256 bytes), router (the device address for UPnP,
// the gateway for NAT-PMP, else empty) and external (empty when none) may be null.
PortMapKind PortMap_GetRouter(PortMapper* pm, char* model, NetworkAddress* router, NetworkAddress* external);
// -7002 without a router or when the id names a transaction of another type, -7004 out of
// memory, else the first mapping step's result. description null or empty: the default.
LibStatus PortMap_RequestMapping(PortMapper* pm, uint32_t id, bool tcp, uint16_t internalPort,
                                 uint16_t externalPort, const char* description);
// True once the mapping with `id` has settled, with its ports (outs may be null, zero first).
bool PortMap_GetMapping(PortMapper* pm, uint32_t id, uint16_t* internalOut, uint16_t* mappedOut);
