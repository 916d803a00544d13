#pragma once
// The port mapper's records, for its own files, its tests and its fuzz target.
#include <cstdint>
#include <mutex>

#include "lib/core/lib_memory.h"
#include "lib/core/lib_queue.h"
#include "net/port_map.h"

enum PortMapState : int32_t {
    kPortMapStart = 0,
    kPortMapSearching = 1,
    kPortMapFinished = 2,
    kPortMapDescriptionConnect = 3,
    kPortMapDescriptionRequest = 4,
    kPortMapDescriptionReply = 5,
    kPortMapControlConnect = 6,
    kPortMapControlRequest = 7,
    kPortMapControlReply = 8,
};

enum PortMappingState : int32_t {
    kMappingNew = 0,
    kMappingFirstRequests = 1,
    kMappingSend = 2,
    kMappingMapped = 3,
    kMappingFailed = 4,
    kMappingRelease = 5,
    kMappingAddRequest = 6,
    kMappingAddReply = 7,
    kMappingDeleteRequest = 8,
    kMappingDeleteReply = 9,
};

constexpr uint32_t kPortMapTextSize = 256;
constexpr uint32_t kPortMapReplyCap = 64 * 1024;   // bytes of one HTTP reply
constexpr uint64_t kPortMapPhaseMs = 10'000;      // each HTTP phase: connect, request, reply
constexpr uint32_t kPortMapLease = 360;
constexpr const char* kPortMapNatPmpModel = "NAT-PMP gateway";
constexpr const char* kPortMapUnknownModel = "unknown UPnP device";
constexpr const char* kPortMapIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPortMapPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

// An HTTP exchange on a stream endpoint: the reply collected so far and when the phase began.
struct PortMapReply {
    MemHandle bytes = nullptr;
    uint64_t phaseStartMs = 0;
};

struct PortMapping {
    PortMapping* next = nullptr;
    uint32_t id = 0;
    bool remove = false;        // freed at the next walk
    int32_t state = kMappingNew;
    bool tcp = false;
    uint16_t internalPort = 0;
    uint16_t mappedPort = 0;
    uint16_t requestedPort = 0;  // 0: the internal port (UPnP) or no preference (NAT-PMP)
    char description[kPortMapTextSize] = {};
    NetEndpoint* endpoint = nullptr;  // UPnP only
    LibQueue received{};
    PortMapReply reply;
    uint32_t time = 0;      // whole seconds of the last request sent
    uint32_t attempts = 0;  // NAT-PMP requests before the first reply
};

struct PortMapper {
    PortMapHost host;
    int32_t kind = kPortMapUnknown;
    int32_t state = kPortMapStart;
    uint32_t lastStep = 0;  // ticks of the last discovery step; 0 before the first
    uint32_t attempts = 0;
    NetEndpoint* endpoint = nullptr;  // own datagram endpoint (tracker over TCP) or the UPnP stream
    bool endpointIsStream = false;
    LibQueue received{};
    LibQueue freeQueue{};
    char model[kPortMapTextSize] = {};
    char serviceType[kPortMapTextSize] = {};
    char descriptionHost[kPortMapTextSize] = {};
    char descriptionPath[kPortMapTextSize] = {};
    char controlHost[kPortMapTextSize] = {};
    char controlPath[kPortMapTextSize] = {};
    PortMapReply reply;  // description, then the SOAP reply
    uint32_t lease = kPortMapLease;
    NetworkAddress gateway{};
    NetworkAddress device{};
    NetworkAddress local{};
    NetworkAddress external{};
    bool draining = false;  // the step is handing over its own endpoint's datagrams
    bool closed = false;
    PortMapping* mappings = nullptr;  // newest first
    PortMapping* closing = nullptr;   // UPnP deletions still under way

    // The gateway and device addresses as a shared endpoint's filter reads them, on the
    // notifier thread: copied after each change on the main thread.
    std::mutex claimsGuard;
    NetworkAddress claimGateway{};
    NetworkAddress claimDevice{};
};

// ---- Shared by discovery and mappings (port_map.cpp)
constexpr LibStatus kPortMapWaiting = 1;  // an exchange not yet complete
uint64_t PortMap_NowMs();
// Sends a handle to `to` through the own datagram endpoint, else the client's; disposes it.
LibStatus PortMap_SendDatagram(PortMapper* pm, MemHandle bytes, const NetworkAddress* to);
// Collects an HTTP reply on `endpoint` into `reply`: kPortMapWaiting while more is due; 0 once the
// device closed or the Content-Length is in (the endpoint then unbound in order, the text ended
// by a zero byte, *body pointing at the body); the cap or a time-out gives an error.
LibStatus PortMap_CollectReply(PortMapper* pm, NetEndpoint* endpoint, LibQueue* received, PortMapReply* reply,
                               const char** body);
// kPortMapWaiting while connecting within the phase, 0 once connected, else an error.
LibStatus PortMap_AwaitConnect(NetEndpoint* endpoint, uint64_t phaseStartMs);
void PortMap_DropReply(PortMapReply* reply);
// Text with &, <, >, " and ' written as entities, cut to what `size` holds.
void PortMap_EscapeXml(const char* text, char* out, size_t size);

// The SOAP request header: control path, control host, body bytes, service type, action.
extern const char* const kPortMapPostFormat;

// ---- Mappings (port_map_mapping.cpp)
// Releases every mapping (in order with the flag, waiting at most 2.5 s for the closing list),
// then frees whatever is left.
void PortMap_ReleaseAll(PortMapper* pm, bool orderly);
void PortMap_HandleMappingReply(PortMapper* pm, const uint8_t* bytes, uint32_t length);
LibStatus PortMap_StepMapping(PortMapper* pm, PortMapping* mapping);
LibStatus PortMap_ReleaseMapping(PortMapper* pm, PortMapping* mapping, bool orderly);
void PortMap_FreeMapping(PortMapping* mapping);  // after its release
