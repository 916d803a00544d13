// Router discovery and port mappings against the loopback fake router, on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "fake_router.h"
#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/port_map.h"
#include "net/port_map_private.h"
#include "net/tracker.h"
#include "net/tracker_client.h"
#include "net_test_guard.h"
#include "platform/net_socket.h"
#include "net/peer_session.h"
#include "test_tracker.h"
#include "tracker_test_support.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;
using tracker_test::countingLookup;
using netfake::DescriptionOptions;
using netfake::FakeRouter;
using netfake::HttpReply;

const char* const kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
// The expected strings are spelled out here and not taken from the port mapper's headers, so a
// change of namespace or service type on its side shows up as a failed comparison.
const std::string kIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Takes ints so that a packet can be written as plain numbers up to 255, and appends them one at a
// time, so zero bytes count: bytes({0, 0}) is a string of length 2. A C string literal would end
// at the first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(char(v));
    return s;
}

// A received datagram as the transport hands it over.
struct Datagram {
    // The header and the payload share one block, and buffer points into it, so the Datagram must
    // outlive every use of buffer. The copy is not checked against capacity: data must fit. The
    // default of 64 is enough for the NAT-PMP replies of 12 or 16 bytes, while a search reply
    // needs more and passes 2048.
    explicit Datagram(const NetworkAddress& from, const std::string& data, uint32_t capacity = 64)
        : block(sizeof(NetDatagramBuffer) + capacity) {
        buffer = reinterpret_cast<NetDatagramBuffer*>(block.data());
        NetAddr_Copy(&buffer->address, &from);
        buffer->capacity = capacity;
        buffer->length = uint32_t(data.size());
        std::memcpy(NetBuffer_Data(buffer), data.data(), data.size());
    }
    std::vector<uint8_t> block;
    NetDatagramBuffer* buffer;
};

// The router that the idle hook below serves. The hook takes no argument, so the pointer has to be
// global. Null turns the hook into a no-op, and a test that points it at a local router has to
// point it elsewhere before that router is destroyed.
FakeRouter* gRouter = nullptr;
void pollRouter() {
    if (gRouter) gRouter->Poll(0);
}

// Builds the complete expected SOAP request for a whole-string comparison, so the order and the
// spelling of the headers matter as much as the body. CONTENT-LENGTH is computed from the body, so
// a body that differs by one space also fails in the header.
std::string post(const std::string& host, const std::string& path, const std::string& action, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHOST: " + host + "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kIpService + "#" + action +
           "\"\r\nConnection: close\r\n\r\n" + body;
}

// Runs a PortMapper against a FakeRouter on loopback. SetUp aims both discovery paths, NAT-PMP and
// the UPnP search, at the router's sockets. Time moves when a test advances the manual clock,
// mostly through turn() and advance(), which also let the transport, the router and the mapper
// work in that order. Events come back through a static callback, which finds the running test in
// gTest.
class PortMapTest : public TransportTest {
protected:
    // The order matters: the manual clock is installed before the transport starts, so nothing in
    // it begins on the real clock; the gateway settings are filled in before apply(); and the
    // router must have its sockets before its port and search address are copied into mapSettings.
    void SetUp() override {
        Lib_SetClockSource(&clock);
        TransportTest::SetUp();
        settings.gateway = "127.0.0.1";
        settings.gatewayLocalAddress = "127.0.0.1";
        apply();
        ASSERT_TRUE(router.ok());
        mapSettings.natPmpPort = router.natPmp().port;
        mapSettings.ssdpTarget = router.ssdp().Text();
        PortMap_SetSettings(mapSettings);
        // Name lookups are replaced by one that counts, so a test can show with lookups == 0 that
        // addresses were taken as numbers and no host name was resolved.
        NetEndpoint_SetNameLookup(countingLookup(&lookups));
        NET_TEST_GUARD((netfake::NetTestTargets{"tracker.invalid:42024", settings.gateway, mapSettings.ssdpTarget, &table}));
        gRouter = &router;
        Lib_AddIdleProc(pollRouter);
        gTest = this;
    }
    // Undoes SetUp roughly backwards. The mapper goes first because it may still hold a datagram
    // endpoint of the transport, and the clock source goes last because the transport's shutdown
    // may still read the time. Tests that dispose of the mapper themselves set pm to null so that
    // it is not disposed of twice.
    void TearDown() override {
        PortMap_Dispose(pm);
        gRouter = nullptr;
        gTest = nullptr;
        PortMap_SetSettings({});
        NetEndpoint_SetNameLookup({});
        TransportTest::TearDown();
        Lib_SetClockSource(nullptr);
    }

    // The callback gets no user pointer, so the test object is reached through gTest. Ids are
    // appended in order of arrival, which lets tests check the number and the order of the events
    // by comparing the whole vector.
    static void onEvent(TrackerClient*, uint32_t id) { gTest->events.push_back(id); }

    // A port mapper as a client over TCP has it: with its own datagram endpoint.
    void make() {
        PortMapHost host;
        host.trackerMode = 3;
        host.event = onEvent;
        pm = PortMap_Create(host);
        ASSERT_NE(pm, nullptr);
    }

    // A step of the clock (a tenth of a second unless asked), then the transport, the router and
    // the client's share.
    void turn(uint64_t ms = 100) {
        // One exchange takes several hops: an idle call sends, the router reads and answers, a
        // later idle call receives. Three rounds leave room for that within a single clock step,
        // and the extra Lib_Idle after the loop collects the router's last answer before the
        // mapper does its own work.
        clock.advanceMilliseconds(ms);
        for (int i = 0; i < 3; ++i) {
            Lib_Idle();
            router.Poll(1);
        }
        Lib_Idle();
        PortMap_Idle(pm);
        PortMap_StepMappings(pm, true);
    }
    // Runs turns worth the given simulated time, and stops early once done() holds. 30 seconds at
    // the default step are 300 turns; 130 seconds at 500 ms are 260. A larger step makes long
    // waits cheap, but times measured through it are no finer than the step. Without a predicate
    // it simply lets the time pass and returns false.
    bool advance(double seconds, const std::function<bool()>& done = [] { return false; }, uint64_t stepMs = 100) {
        for (int i = 0; i < int(seconds * 1000 / double(stepMs)); ++i) {
            turn(stepMs);
            if (done()) return true;
        }
        return done();
    }
    // Simulated seconds from the manual clock. Intervals in the tests are differences of two such
    // readings, so they do not depend on the speed of the machine.
    double seconds() const { return double(clock.uptimeNanoseconds()) / 1e9; }
    int32_t kind() const { return pm->kind; }
    // True as soon as discovery has ended, with or without a router: kPortMapNone also ends it.
    // Callers therefore check kind() afterwards.
    bool discovered() { return advance(30, [&] { return kind() != kPortMapUnknown; }); }
    NetworkAddress gatewayAddress() const { return loopback(router.natPmp().port); }

    void upnpOnly() { router.natPmpScript().silent = true; }

    // Discovery against a router of the case's own (UPnP only) until it ends; `each` runs after
    // every turn.
    void discoverWith(FakeRouter& local, const std::function<void()>& each = [] {}) {
        // The settings are replaced before make(), so the new mapper starts with the local
        // router's ports, and gRouter is moved so that the idle hook serves that router too. The
        // loop allows 400 turns of 100 ms, 40 simulated seconds. Mappings are not stepped, since
        // there are none yet. Call forget() before the local router goes out of scope, because
        // gRouter still points at it.
        local.natPmpScript().silent = true;
        mapSettings.natPmpPort = local.natPmp().port;
        mapSettings.ssdpTarget = local.ssdp().Text();
        PortMap_SetSettings(mapSettings);
        gRouter = &local;
        make();
        for (int i = 0; i < 400 && kind() == kPortMapUnknown; ++i) {
            clock.advanceMilliseconds(100);
            for (int k = 0; k < 3; ++k) {
                Lib_Idle();
                local.Poll(1);
            }
            PortMap_Idle(pm);
            each();
        }
    }
    // Ends a discoverWith() round: the mapper is dropped while its router still exists, and the
    // idle hook goes back to the fixture's router. mapSettings keeps the old ports; the next
    // discoverWith() overwrites them.
    void forget() {
        PortMap_Dispose(pm);
        pm = nullptr;
        gRouter = &router;
    }

    LibManualClock clock;
    FakeRouter router;
    PortMapSettings mapSettings;
    const std::map<std::string, std::string> table{};
    PortMapper* pm = nullptr;
    std::vector<uint32_t> events;
    std::atomic<int> lookups{0};
    // Set for the length of one test, from SetUp to TearDown, and null in between.
    static PortMapTest* gTest;
};

PortMapTest* PortMapTest::gTest = nullptr;

// ---- NAT-PMP discovery

TEST_F(PortMapTest, NatPmpReplyGivesTheGatewayAndItsExternalAddress) {
    // The address is in host order with the first octet on top: 203, 0, 113, 7, where the zero
    // octet needs no term. 203u has to be unsigned, because 203 shifted by 24 does not fit a
    // signed 32-bit int.
    router.natPmpScript().externalHost = (203u << 24) | (113u << 8) | 7;
    make();
    ASSERT_TRUE(discovered());
    EXPECT_EQ(kind(), kPortMapNatPmp);
    // The NAT-PMP request for the external address is two bytes: version 0 and opcode 0.
    EXPECT_EQ(router.natPmpRequests().at(0), bytes({0, 0}));
    char model[256];
    NetworkAddress routerAddress, external;
    EXPECT_EQ(PortMap_GetRouter(pm, model, &routerAddress, &external), kPortMapNatPmp);
    EXPECT_STREQ(model, "NAT-PMP gateway");
    EXPECT_EQ(text(external), "203.0.113.7");
    EXPECT_EQ(text(routerAddress), text(gatewayAddress()));
    // The datagram endpoint stays for the mappings; the search was stopped by the gateway's reply.
    EXPECT_NE(pm->endpoint, nullptr);
    EXPECT_TRUE(NetAddr_IsEmpty(&pm->device));
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(PortMapTest, GatewayDatagramsDuringTheSearch) {
    // Each reply is laid out as version, opcode, a 16-bit result code, a 32-bit count of seconds
    // (0, 0, 4, 176 is 1200) and the external address. The rows show that the version is not
    // checked, while the opcode must be 128 and the length 12. A reply of the wrong shape leaves
    // the search open; a well-formed refusal ends it.
    const struct {
        const char* what;
        std::string datagram;
        int32_t kind;
        bool gatewayKept;
    } cases[] = {
        {"version 0", bytes({0, 128, 0, 0, 0, 0, 4, 176, 203, 0, 113, 7}), kPortMapNatPmp, true},
        {"version 1", bytes({1, 128, 0, 0, 0, 0, 4, 176, 203, 0, 113, 7}), kPortMapNatPmp, true},
        {"version 255", bytes({255, 128, 0, 0, 0, 0, 4, 176, 203, 0, 113, 7}), kPortMapNatPmp, true},
        {"result code 3", bytes({0, 128, 0, 3, 0, 0, 4, 176, 203, 0, 113, 7}), kPortMapNone, false},
        {"16 bytes", bytes({0, 128, 0, 0, 0, 0, 4, 176, 203, 0, 113, 7, 0, 0, 0, 0}), kPortMapUnknown, true},
        {"opcode 129", bytes({0, 129, 0, 0, 0, 0, 4, 176, 203, 0, 113, 7}), kPortMapUnknown, true},
        {"empty", "", kPortMapUnknown, true},
    };
    // Both sides of the router are mute, so the one reply each case sees is the datagram the test
    // hands over itself.
    router.natPmpScript().silent = true;
    router.ssdpSilent = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        // A single step called directly starts the search without moving the clock. It also fills
        // in the device address, which the checks further down expect to be cleared again.
        ASSERT_EQ(PortMap_Step(pm, 0), 0);
        ASSERT_EQ(pm->state, kPortMapSearching);
        ASSERT_FALSE(NetAddr_IsEmpty(&pm->device));
        const NetworkAddress gateway = gatewayAddress();
        EXPECT_TRUE(PortMap_Claims(pm, &gateway));
        Datagram d(gateway, c.datagram);
        // The last argument tells the mapper which side the datagram came from: true for the
        // gateway, false for the UPnP device, as in the search reply test below.
        PortMap_HandleDatagram(pm, d.buffer, true);
        EXPECT_EQ(PortMap_Claims(pm, &gateway), c.gatewayKept);  // what a shared endpoint's filter sees
        EXPECT_EQ(kind(), c.kind);
        EXPECT_TRUE(NetAddr_IsEmpty(&pm->device));  // UPnP stops at anything from the gateway
        EXPECT_EQ(!NetAddr_IsEmpty(&pm->gateway), c.gatewayKept);
        if (c.kind == kPortMapNatPmp) {
            EXPECT_EQ(text(pm->external), "203.0.113.7");
        }
        // The refusal finishes discovery at once, although UPnP was never answered: the same
        // datagram has already stopped the UPnP search, so no way to a router is left. The
        // endpoint is released with it, as the next check shows.
        EXPECT_EQ(pm->state, c.kind == kPortMapUnknown ? kPortMapSearching : kPortMapFinished);
        if (c.kind == kPortMapNone) {
            EXPECT_EQ(pm->endpoint, nullptr);
        }
        PortMap_Dispose(pm);
        pm = nullptr;
    }
}

TEST_F(PortMapTest, WithNoReplyTheRequestsGoOutTwiceAndTheThirdStepGivesUp) {
    router.natPmpScript().silent = true;
    router.ssdpSilent = true;
    make();
    // Waits until at least the given numbers of requests have arrived, then demands exactly those
    // numbers, so a surplus request fails too. The pump runs the transport and the router but not
    // the mapper, and the clock stands still; only the explicit PortMap_Step calls move discovery
    // on.
    const auto arrived = [&](size_t nat, size_t ssdp) {
        testing_support::waitUntil(
            [&] { return router.natPmpRequests().size() >= nat && router.ssdpRequests().size() >= ssdp; },
            [&] {
                NetEndpoint_IdleAll();
                router.Poll(5);
            },
            std::chrono::microseconds(0));
        return router.natPmpRequests().size() == nat && router.ssdpRequests().size() == ssdp;
    };
    // The first step sends one NAT-PMP request and two searches, one for each service type. The
    // second repeats all three, which gives the totals 2 and 4. The third sends nothing and ends
    // discovery with no router.
    ASSERT_EQ(PortMap_Step(pm, 0), 0);
    EXPECT_TRUE(arrived(1, 2));
    ASSERT_EQ(PortMap_Step(pm, 0), 0);
    EXPECT_TRUE(arrived(2, 4));
    EXPECT_EQ(kind(), kPortMapUnknown);
    ASSERT_EQ(PortMap_Step(pm, 0), 0);
    EXPECT_EQ(kind(), kPortMapNone);
    EXPECT_EQ(pm->state, kPortMapFinished);
    EXPECT_EQ(pm->endpoint, nullptr);
    EXPECT_TRUE(arrived(2, 4));
    // The Host line names the multicast address even though the datagram itself goes to the
    // configured search target, here the fake router. The request ends in two empty lines, and the
    // comparison includes them.
    const std::string search = "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:" + kIpService +
                               "\r\nMan:\"ssdp:discover\"\r\nMX:2\r\n\r\n\r\n";
    EXPECT_EQ(router.ssdpRequests().at(0), search);
    EXPECT_EQ(router.ssdpRequests().at(1).find("ST:urn:schemas-upnp-org:service:WANPPPConnection:1\r\n"), 48u);
}

// Before TCP/IP is started the transport knows no gateway: nothing is asked of 0.0.0.0.
class PortMapWithoutTransportTest : public PortMapTest {
protected:
    // The flag has to be cleared in the constructor: gtest calls SetUp after construction, and by
    // then it must already say that the transport stays down.
    PortMapWithoutTransportTest() { startTransport = false; }
};

TEST_F(PortMapWithoutTransportTest, NoGatewayMeansNoRequestAndNoRouter) {
    // The fixture's SetUp has set a search target on the fake router. Clearing it leaves the
    // mapper with neither a gateway nor a target, so the first step can end discovery straight
    // away.
    PortMap_SetSettings({});
    PortMapHost host;
    host.trackerMode = 2;  // no endpoint to send through: any send would fail the step
    pm = PortMap_Create(host);
    EXPECT_EQ(PortMap_Step(pm, 0), 0);
    EXPECT_EQ(kind(), kPortMapNone);
    EXPECT_TRUE(NetAddr_IsEmpty(&pm->gateway));
}

// ---- UPnP discovery

TEST_F(PortMapTest, UpnpPathGivesTheDeviceWithItsRequestsByteForByte) {
    upnpOnly();
    make();
    ASSERT_TRUE(discovered());
    ASSERT_EQ(kind(), kPortMapUpnp);
    char model[256];
    NetworkAddress routerAddress, external;
    EXPECT_EQ(PortMap_GetRouter(pm, model, &routerAddress, &external), kPortMapUpnp);
    EXPECT_STREQ(model, "Loop Router 1");
    EXPECT_EQ(text(external), "198.51.100.7");
    const std::string http = router.http().Text();
    // The router's address reported for UPnP is that of its HTTP server, where the description and
    // the control URL live, not the address that answered the search.
    EXPECT_EQ(text(routerAddress), http);
    // Discovery over UPnP is two HTTP exchanges in a fixed order: a GET for the description, which
    // yields the model name and the control URL, then a POST to that URL for the external address.
    ASSERT_EQ(router.httpRequests().size(), 2u);
    EXPECT_EQ(router.httpRequests()[0],
              "GET /rootDesc.xml HTTP/1.1\r\nHOST: " + http + "\r\nACCEPT-LANGUAGE: en\r\nConnection: close\r\n\r\n");
    // This envelope differs from those of the mapping requests: it has no XML declaration, uses
    // the prefix s instead of SOAP-ENV, and has a space before its last line end. That space
    // counts in CONTENT-LENGTH, so it cannot be trimmed from the expected text alone.
    const std::string body = std::string("<s:Envelope\r\n xmlns:s=\"") + kEnvelopeNs + "\"\r\n s:encodingStyle=\"" +
                             kEncodingNs + "\">\r\n<s:Body>\r\n<u:GetExternalIPAddress xmlns:u=\"" + kIpService +
                             "\">\r\n</u:GetExternalIPAddress>\r\n</s:Body>\r\n</s:Envelope> \r\n";
    EXPECT_EQ(router.httpRequests()[1], post(http, "/ctl/IPConn", "GetExternalIPAddress", body));
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(PortMapTest, ControlUrlsResolveAgainstUrlBaseOrTheDescription) {
    const std::string http = "http://" + router.http().Text();
    // How a control URL is resolved: a relative one is appended to the base, so ctl/IPConn gives
    // /base/ctl/IPConn; a leading slash replaces the whole path of the base; a full URL stands by
    // itself. Without URLBase the address of the description is the base, and since that lies in
    // the root the result is /ctl/IPConn. Rows without a model name expect the fallback text.
    const struct {
        const char* what;
        bool urlBase;
        std::string base;  // URLBase text
        std::string control;
        bool nested, modelName;
        std::string expectPath, expectModel;
    } cases[] = {
        {"relative, no URLBase", false, "", "ctl/IPConn", true, true, "/ctl/IPConn", "Loop Router 1"},
        {"relative against URLBase", true, http + "/base/", "ctl/IPConn", false, true, "/base/ctl/IPConn", "Loop Router 1"},
        {"absolute path, URLBase", true, http + "/base/", "/abs/IPConn", true, false, "/abs/IPConn", "unknown UPnP device"},
        {"whole URL on the same host", true, http + "/", http + "/full", false, false, "/full", "unknown UPnP device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRouter local;
        ASSERT_TRUE(local.ok());
        DescriptionOptions o;
        o.urlBase = c.urlBase;
        o.nested = c.nested;
        o.modelName = c.modelName;
        o.controlUrl = c.control;
        HttpReply description;
        std::string base = c.base;
        // The rows were written with the address of the fixture's router, but each case runs
        // against its own router, whose port is known only now. Both the base and the control URL
        // are therefore rewritten to the local address; text without the old address, such as
        // ctl/IPConn, passes unchanged.
        for (size_t at; (at = base.find(http)) != std::string::npos;) base.replace(at, http.size(), "http://" + local.http().Text());
        std::string control = c.control;
        for (size_t at; (at = control.find(http)) != std::string::npos;)
            control.replace(at, http.size(), "http://" + local.http().Text());
        o.controlUrl = control;
        description.body = FakeRouter::Description(o, base);
        local.routes()["/rootDesc.xml"] = description;
        HttpReply soap;
        soap.body = FakeRouter::SoapResponse("GetExternalIPAddress", kIpService, {{"NewExternalIPAddress", "198.51.100.9"}});
        local.routes()[c.expectPath] = soap;
        discoverWith(local);
        EXPECT_EQ(kind(), kPortMapUpnp);
        EXPECT_EQ(pm->model, c.expectModel);
        EXPECT_EQ(text(pm->external), "198.51.100.9");
        ASSERT_EQ(local.httpRequests().size(), 2u);
        // rfind with position 0 is a test for the start of the string: it matches at index 0 or
        // not at all.
        EXPECT_EQ(local.httpRequests()[1].rfind("POST " + c.expectPath + " HTTP/1.1\r\n", 0), 0u);
        forget();
    }
}

TEST_F(PortMapTest, FailuresEndDiscoveryWithoutARouter) {
    netfake::Peer closed;
    {
        // Listening for a moment obtains a real port number; the socket closes at the end of this
        // block, after the address has been read. Connections to that port are then expected to be
        // refused.
        netfake::Fd gone = netfake::TcpListen(netfake::Loopback(1));
        closed = netfake::LocalPeer(gone.get());
    }
    const std::string http = "http://" + router.http().Text();
    // A host that would answer: the POST must never be sent there.
    netfake::Fd listener = netfake::TcpListen(netfake::Loopback(5));
    ASSERT_TRUE(listener);
    const netfake::Peer elsewhere = netfake::LocalPeer(listener.get());
    struct Case {
        const char* what;
        std::function<void(FakeRouter&)> setUp;
        // The count shows how far discovery got: 0 means the description was never fetched, 1 that
        // it was fetched but no control request followed, 2 that the control request was sent and
        // its answer was not usable.
        size_t requests;  // HTTP requests the router saw
    };
    const Case cases[] = {
        {"description 404", [](FakeRouter& r) { r.routes().erase("/rootDesc.xml"); }, 1},
        {"UPnPError", [](FakeRouter& r) { r.SetSoapError(501, "Action Failed"); }, 2},
        {"0.0.0.0", [](FakeRouter& r) { r.SetExternalAddress("0.0.0.0"); }, 2},
        {"empty address", [](FakeRouter& r) { r.SetExternalAddress(""); }, 2},
        {"control URL on another host",
         [&](FakeRouter& r) {
             DescriptionOptions o;
             o.controlUrl = "http://" + elsewhere.Text() + "/ctl/IPConn";
             r.SetDescription(o);
         },
         1},
        {"control URL naming a host by name",
         [&](FakeRouter& r) {
             DescriptionOptions o;
             // The port is that of the running router, so the host name is the one thing wrong
             // with this URL. It has to be turned down without a lookup, which the check of
             // lookups at the end covers for all cases together.
             o.controlUrl = "http://router.example:" + std::to_string(r.http().port) + "/ctl/IPConn";
             r.SetDescription(o);
         },
         1},
        {"control port closed",
         [&](FakeRouter& r) {
             DescriptionOptions o;
             // Same host as the router but a port where nobody listens. The URL itself is
             // acceptable, so the attempt fails at the connection and the router still counts just
             // the GET.
             o.controlUrl = "http://127.0.0.1:" + std::to_string(closed.port) + "/ctl/IPConn";
             r.SetDescription(o);
         },
         1},
        {"description port closed", [&](FakeRouter& r) { r.location = "http://" + closed.Text() + "/rootDesc.xml"; }, 0},
        {"description host by name", [&](FakeRouter& r) { r.location = "http://router.example/rootDesc.xml"; }, 0},
        {"no WANIPConnection service",
         [&](FakeRouter& r) {
             DescriptionOptions o;
             // The description is well formed but offers a different service from the one the case
             // needs, so no control URL is found and no POST follows.
             o.service = "urn:schemas-upnp-org:service:WANPPPConnection:1";
             r.SetDescription(o);
         },
         1},
        {"description over 64 KiB",
         [&](FakeRouter& r) { r.routes()["/rootDesc.xml"].body += std::string(70 * 1024, ' '); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRouter local;
        ASSERT_TRUE(local.ok());
        c.setUp(local);
        discoverWith(local);
        EXPECT_EQ(kind(), kPortMapNone);
        EXPECT_EQ(pm->endpoint, nullptr);
        EXPECT_EQ(local.httpRequests().size(), c.requests);
        forget();
    }
    // The control URL of one case pointed at this listener, which was open all along. No waiting
    // connection means that the mapper did not even connect there, let alone send the POST.
    EXPECT_FALSE(netfake::TcpAccept(listener.get(), nullptr));
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(PortMapTest, RepliesThatNeverEndTimeOutAfterTenSeconds) {
    // A reply can end in two ways: the connection closes, or Content-Length is reached. The first
    // two rows withhold both and run into the timeout. The third keeps the connection open but
    // delivers the full length, so discovery succeeds without waiting for the close.
    const struct {
        const char* what;
        bool neverClose, neverEnd, noContentLength;
        int32_t kind;
    } cases[] = {
        {"open, no Content-Length", true, false, true, kPortMapNone},
        {"Content-Length never reached", false, true, false, kPortMapNone},
        {"open but complete by its Content-Length", true, false, false, kPortMapUpnp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRouter local;
        ASSERT_TRUE(local.ok());
        for (auto* r : {&local.routes()["/rootDesc.xml"], &local.routes()["/ctl/IPConn"]}) {
            r->neverClose = c.neverClose;
            r->neverEnd = c.neverEnd;
            r->noContentLength = c.noContentLength;
        }
        double asked = 0;
        // Notes the simulated time at the first turn in which the router has a request. Zero can
        // stand for "not seen yet" because the clock has been advanced before this runs.
        discoverWith(local, [&] {
            if (asked == 0 && !local.httpRequests().empty()) asked = seconds();
        });
        EXPECT_EQ(kind(), c.kind);
        if (c.kind == kPortMapNone) {
            // Accepts 9.3 to 11.7 simulated seconds since the request was seen. The margin covers
            // the coarse steps of 100 ms and the time discovery needs to start and wind up around
            // the timeout itself.
            EXPECT_NEAR(seconds() - asked, 10.5, 1.2);
            EXPECT_EQ(local.httpRequests().size(), 1u);
        }
        forget();
    }
}

TEST_F(PortMapTest, SearchRepliesAreReadOnlyFromTheTargetAndWithKnownTypes) {
    router.natPmpScript().silent = true;
    router.ssdpSilent = true;
    const std::string location = "LOCATION: http://" + router.http().Text() + "/rootDesc.xml\r\n";
    // What the ST line of a reply leads to: a root device is accepted and recorded as the
    // WANIPConnection service, the PPP service is recorded as itself, and the gateway device type
    // is passed over, so the search goes on.
    const struct {
        const char* what;
        std::string st;
        bool accepted;
        std::string recorded;
    } cases[] = {
        {"root device", "upnp:rootdevice", true, kIpService},
        {"PPP", "urn:schemas-upnp-org:service:WANPPPConnection:1", true,
         "urn:schemas-upnp-org:service:WANPPPConnection:1"},
        {"gateway device", "urn:schemas-upnp-org:device:InternetGatewayDevice:1", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        ASSERT_EQ(PortMap_Step(pm, 0), 0);
        // The sender is pm->device, which the step above set to the search target; replies are
        // matched against that address. The larger capacity is needed because the header text does
        // not fit the default 64 bytes.
        Datagram d(pm->device, "HTTP/1.1 200 OK\r\nST: " + c.st + "\r\n" + location + "\r\n", 2048);
        ASSERT_TRUE(PortMap_Route(pm, d.buffer) == false);  // the own endpoint's datagrams are not routed
        PortMap_HandleDatagram(pm, d.buffer, false);
        EXPECT_EQ(pm->state, c.accepted ? kPortMapDescriptionConnect : kPortMapSearching);
        EXPECT_TRUE(NetAddr_IsEmpty(&pm->gateway));  // NAT-PMP stops at anything from the device
        if (c.accepted) {
            EXPECT_EQ(pm->serviceType, c.recorded);
            // On acceptance the device address changes its meaning: until now it was the search
            // target, from here on it is the HTTP address taken from LOCATION, to which the mapper
            // connects next.
            EXPECT_EQ(text(pm->device), router.http().Text());
        }
        PortMap_Dispose(pm);
        pm = nullptr;
    }
}

// ---- NAT-PMP mappings

class NatPmpMappingTest : public PortMapTest {
protected:
    // With the search muted only NAT-PMP can end discovery, so each test starts with a known kind
    // of router and an empty list of mappings.
    void SetUp() override {
        PortMapTest::SetUp();
        router.ssdpSilent = true;
        make();
        ASSERT_TRUE(discovered());
        ASSERT_EQ(kind(), kPortMapNatPmp);
    }
    std::vector<std::string> mappingRequests() const {
        std::vector<std::string> out;
        // The router's log also holds the requests for the external address sent during discovery.
        // Those are 2 bytes long and mapping requests 12, so the length tells them apart.
        for (const std::string& r : router.natPmpRequests())
            if (r.size() == 12) out.push_back(r);
        return out;
    }
    // Waits for at least n requests and then requires exactly n. The clock is not advanced, so no
    // resend or renewal falls due while waiting: what arrives was sent by the calls made before.
    bool requestsArrive(size_t n) {
        testing_support::waitUntil([&] { return mappingRequests().size() >= n; },
                                   [&] {
                                       Lib_Idle();
                                       router.Poll(5);
                                   },
                                   std::chrono::microseconds(0));
        return mappingRequests().size() == n;
    }
    // True once the mapping has been granted. The port is copied out in either case, so it means
    // something only when the result is true.
    bool settled(uint32_t id, uint16_t* mapped = nullptr) {
        uint16_t internal = 0, m = 0;
        const bool s = PortMap_GetMapping(pm, id, &internal, &m);
        if (mapped) *mapped = m;
        return s;
    }
};

TEST_F(NatPmpMappingTest, ReplyOpcodeSettlesOnlyTheMappingOfItsProtocolAndPort) {
    // The router stays quiet so that the replies under test are the handmade ones below.
    router.natPmpScript().silent = true;
    advance(3);
    ASSERT_EQ(PortMap_RequestMapping(pm, 1, false, 5000, 0, nullptr), 0);
    ASSERT_EQ(PortMap_RequestMapping(pm, 2, true, 5000, 0, nullptr), 0);
    ASSERT_TRUE(requestsArrive(2));
    // The fields are version, opcode (1 for UDP, 2 for TCP), two reserved bytes, the internal port
    // 0x1388 = 5000, the wished external port, where 0 leaves the choice to the router, and the
    // lifetime 0x168 = 360 seconds. The two requests differ in the opcode alone, which is why the
    // reply's opcode has to decide between them.
    EXPECT_EQ(mappingRequests()[0], bytes({0, 1, 0, 0, 0x13, 0x88, 0, 0, 0, 0, 1, 0x68}));
    EXPECT_EQ(mappingRequests()[1], bytes({0, 2, 0, 0, 0x13, 0x88, 0, 0, 0, 0, 1, 0x68}));
    // A reply's opcode is the request's plus 128, so 130 answers a TCP request. The internal port
    // here is 0x1770 = 6000, which no mapping uses, so this one must be ignored. The next datagram
    // has port 5000 and grants the external port 0x9c40 = 40000.
    Datagram otherPort(gatewayAddress(), bytes({0, 130, 0, 0, 0, 0, 0, 9, 0x17, 0x70, 0x9c, 0x40, 0, 0, 1, 0x68}));
    PortMap_HandleDatagram(pm, otherPort.buffer, true);
    Datagram tcp(gatewayAddress(), bytes({0, 130, 0, 0, 0, 0, 0, 9, 0x13, 0x88, 0x9c, 0x40, 0, 0, 1, 0x68}));
    PortMap_HandleDatagram(pm, tcp.buffer, true);
    uint16_t mapped = 0;
    EXPECT_TRUE(settled(2, &mapped));
    EXPECT_EQ(mapped, 40000);
    EXPECT_FALSE(settled(1));
    EXPECT_EQ(events, std::vector<uint32_t>{2});
    // A repeated reply to a settled mapping changes nothing.
    Datagram again(gatewayAddress(), bytes({0, 130, 0, 0, 0, 0, 0, 9, 0x13, 0x88, 0x11, 0x11, 0, 0, 1, 0x68}));
    PortMap_HandleDatagram(pm, again.buffer, true);
    EXPECT_TRUE(settled(2, &mapped));
    EXPECT_EQ(mapped, 40000);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(NatPmpMappingTest, ARouterReplySettlesAndRenewalsFollowEveryTwoMinutes) {
    router.natPmpScript().mappedPort = 40000;
    // The wished external port 6000 goes out as 0x17, 0x70, but the router grants 40000. The
    // granted port is what the mapping reports; the wish is not binding.
    ASSERT_EQ(PortMap_RequestMapping(pm, 7, true, 5000, 6000, "x"), 0);
    ASSERT_TRUE(advance(5, [&] { return settled(7); }));
    uint16_t mapped = 0;
    settled(7, &mapped);
    EXPECT_EQ(mapped, 40000);
    EXPECT_EQ(events, std::vector<uint32_t>{7});
    EXPECT_EQ(mappingRequests().at(0), bytes({0, 2, 0, 0, 0x13, 0x88, 0x17, 0x70, 0, 0, 1, 0x68}));
    const double first = seconds();
    ASSERT_TRUE(advance(130, [&] { return mappingRequests().size() == 2; }, 500));
    // The renewal comes after 120 seconds, a third of the 360 requested, so the mapping is renewed
    // long before it would lapse. It raises no second event, because the client already knows the
    // mapping.
    EXPECT_NEAR(seconds() - first, 120, 1.5);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(settled(7));
}

TEST_F(NatPmpMappingTest, RefusalsAndSilenceAreFailuresNotMappings) {
    router.natPmpScript().resultCode = 2;
    ASSERT_EQ(PortMap_RequestMapping(pm, 1, true, 5000, 0, nullptr), 0);
    advance(3);
    EXPECT_FALSE(settled(1));
    // New mappings have not been added besides id 1, so the head of the list is the refused one.
    // It stays in the list as failed, which is what allows the later retry.
    EXPECT_EQ(pm->mappings->state, kMappingFailed);

    router.natPmpScript().silent = true;
    const double start = seconds();
    ASSERT_EQ(PortMap_RequestMapping(pm, 2, false, 6000, 0, nullptr), 0);
    std::vector<double> sent;
    const size_t before = mappingRequests().size();
    // Used as a probe and not as a condition: it notes the time whenever the count of requests has
    // grown, and returns false so that the full 12 seconds pass. A fifth request within that time
    // would be recorded too and break the count below.
    advance(12, [&] {
        if (mappingRequests().size() > before + sent.size()) sent.push_back(seconds() - start);
        return false;
    });
    ASSERT_EQ(sent.size(), 4u);
    // Unanswered requests go out four times, two seconds apart; the tolerance of 0.25 allows for
    // the 100 ms steps.
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_NEAR(sent[i] - sent[i - 1], 2, 0.25);
    EXPECT_FALSE(settled(2));
    EXPECT_TRUE(events.empty());
    // Two minutes later the first requests start over; a reply to them settles the mapping.
    const auto forPort6000 = [&] {
        size_t n = 0;
        // Bytes 4 and 5 of a request are the internal port, and 0x1770 is 6000. Counting by port
        // leaves out the retries for id 1, which uses port 5000.
        for (const std::string& r : mappingRequests()) n += r.compare(4, 2, bytes({0x17, 0x70})) == 0;
        return n;
    };
    router.natPmpScript().silent = false;
    router.natPmpScript().resultCode = 0;
    ASSERT_TRUE(advance(130, [&] { return settled(2); }, 500));
    // Four unanswered requests from the first round plus one that was answered in the second.
    EXPECT_EQ(forPort6000(), 5u);
    EXPECT_EQ(events, (std::vector<uint32_t>{1, 2}));  // the refused one was tried again too
}

TEST_F(NatPmpMappingTest, AReleaseSendsLifetimeZeroWithTheMappedPortAndNothingForPortZero) {
    router.natPmpScript().mappedPort = 40000;
    ASSERT_EQ(PortMap_RequestMapping(pm, 1, true, 5000, 0, nullptr), 0);
    ASSERT_TRUE(advance(5, [&] { return settled(1); }));
    ASSERT_TRUE(PortMap_CancelMapping(pm, 1));
    ASSERT_TRUE(requestsArrive(2));
    // A deletion is the same request with lifetime 0. It names the granted port 40000 (0x9c40),
    // not the wish of 0 from the original request.
    EXPECT_EQ(mappingRequests()[1], bytes({0, 2, 0, 0, 0x13, 0x88, 0x9c, 0x40, 0, 0, 0, 0}));
    // The mapping is forgotten as soon as it is cancelled, without waiting for the router's
    // answer, so a second cancel finds nothing and returns false.
    EXPECT_FALSE(settled(1));
    EXPECT_FALSE(PortMap_CancelMapping(pm, 1));

    router.natPmpScript().silent = true;
    ASSERT_EQ(PortMap_RequestMapping(pm, 2, true, 5001, 0, nullptr), 0);
    ASSERT_TRUE(advance(3, [&] { return mappingRequests().size() == 3; }));
    ASSERT_TRUE(PortMap_CancelMapping(pm, 2));  // never mapped: nothing to delete
    // Leaves a second for a deletion to show up, had one been sent. The count must stay at 3: two
    // requests for id 1 and one for id 2.
    advance(1);
    EXPECT_EQ(mappingRequests().size(), 3u);
}

TEST_F(NatPmpMappingTest, RequestsNeedARouterAndAnIdOfTheirOwn) {
    PortMapper* fresh = PortMap_Create(PortMapHost{});
    // A mapper that has not run discovery knows no router to ask, so the request is refused with a
    // state error instead of being kept for later.
    EXPECT_EQ(PortMap_RequestMapping(fresh, 1, true, 5000, 0, nullptr), kLibErrState);
    PortMap_Dispose(fresh);
    PortMapHost host;
    host.trackerMode = 3;
    host.otherTransaction = [](TrackerClient*, uint32_t id) { return id == 99; };
    // The hook tells the mapper which ids its owner already uses. It is put straight into the
    // running mapper, because a new one would have to go through discovery first. The refused
    // request must leave no entry in the list.
    pm->host.otherTransaction = host.otherTransaction;
    EXPECT_EQ(PortMap_RequestMapping(pm, 99, true, 5000, 0, nullptr), kLibErrState);
    EXPECT_EQ(pm->mappings, nullptr);
    // The same id with another port deletes the old mapping first.
    router.natPmpScript().mappedPort = 40000;
    ASSERT_EQ(PortMap_RequestMapping(pm, 1, true, 5000, 0, nullptr), 0);
    ASSERT_TRUE(advance(5, [&] { return settled(1); }));
    ASSERT_EQ(PortMap_RequestMapping(pm, 1, true, 5002, 0, nullptr), 0);
    EXPECT_TRUE(PortMap_HasMapping(pm, 1));
    EXPECT_FALSE(PortMap_HasMapping(pm, 99));
    ASSERT_TRUE(requestsArrive(3));
    // Three requests in order: the first mapping, its deletion with the granted port, and the new
    // one for 5002 (0x138a). The new request wishes for port 0 again; the port granted to the old
    // mapping is not carried over.
    EXPECT_EQ(mappingRequests()[1], bytes({0, 2, 0, 0, 0x13, 0x88, 0x9c, 0x40, 0, 0, 0, 0}));
    EXPECT_EQ(mappingRequests()[2], bytes({0, 2, 0, 0, 0x13, 0x8a, 0, 0, 0, 0, 1, 0x68}));
}

// ---- UPnP mappings

class UpnpMappingTest : public PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        upnpOnly();
        make();
        ASSERT_TRUE(discovered());
        ASSERT_EQ(kind(), kPortMapUpnp);
        added.body = FakeRouter::SoapResponse("AddPortMapping", kIpService, {});
        deleted.body = FakeRouter::SoapResponse("DeletePortMapping", kIpService, {});
        // The router takes its answers for an action from a list in order, and the last one keeps
        // serving: {refused, added} refuses once and then accepts, while a single entry answers
        // every request. Setting them after discovery does not disturb the address query.
        router.actions()["AddPortMapping"] = {added};
        router.actions()["DeletePortMapping"] = {deleted};
    }
    std::vector<std::string> requestsFor(const std::string& action) const {
        std::vector<std::string> out;
        for (const std::string& r : router.httpRequests())
            if (r.find("#" + action + "\"") != std::string::npos) out.push_back(r);
        return out;
    }
    // The expected body for internal port 13698 over TCP; port is the external one. The
    // description is inserted as it stands, so a caller must pass it already escaped.
    static std::string addBody(const std::string& port, const std::string& description, const std::string& lease) {
        return std::string("<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope\r\n xmlns:SOAP-ENV=\"") + kEnvelopeNs +
               "\"\r\n SOAP-ENV:encodingStyle=\"" + kEncodingNs + "\">\r\n<SOAP-ENV:Body>\r\n<u:AddPortMapping xmlns:u=\"" +
               kIpService + "\">\r\n<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>" + port +
               "</NewExternalPort>\r\n<NewProtocol>TCP</NewProtocol>\r\n<NewInternalPort>13698</NewInternalPort>\r\n"
               "<NewInternalClient>127.0.0.1</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n"
               "<NewPortMappingDescription>" + description + "</NewPortMappingDescription>\r\n<NewLeaseDuration>" +
               lease + "</NewLeaseDuration>\r\n</u:AddPortMapping>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
    }
    bool settled(uint32_t id, uint16_t* mapped = nullptr) {
        uint16_t internal = 0, m = 0;
        const bool s = PortMap_GetMapping(pm, id, &internal, &m);
        if (mapped) *mapped = m;
        return s;
    }
    HttpReply added, deleted;
};

TEST_F(UpnpMappingTest, AddPortMappingByteForByteWithTheDefaultDescription) {
    ASSERT_EQ(PortMap_RequestMapping(pm, 4, true, 13698, 0, nullptr), 0);
    ASSERT_TRUE(advance(10, [&] { return settled(4); }));
    uint16_t mapped = 0;
    settled(4, &mapped);
    // Without a wish for an external port, UPnP asks for the same number as the internal one. The
    // reply carries no port, so the one asked for becomes the mapped port.
    EXPECT_EQ(mapped, 13698);
    EXPECT_EQ(events, std::vector<uint32_t>{4});
    const auto adds = requestsFor("AddPortMapping");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0], post(router.http().Text(), "/ctl/IPConn", "AddPortMapping", addBody("13698", "Zarnok Prime", "360")));
    // A description from the caller is escaped for XML.
    ASSERT_EQ(PortMap_RequestMapping(pm, 5, true, 13698, 0, "Tom & Jerry's <game>"), 0);
    ASSERT_TRUE(advance(10, [&] { return settled(5); }));
    EXPECT_NE(requestsFor("AddPortMapping").back().find(
                  "<NewPortMappingDescription>Tom &amp; Jerry&apos;s &lt;game&gt;</NewPortMappingDescription>"),
              std::string::npos);
}

TEST_F(UpnpMappingTest, OnlyPermanentLeasesGiveASecondRequestWithLeaseZeroAndNoRenewal) {
    HttpReply refused;
    refused.status = 500;
    refused.reason = "Internal Server Error";
    refused.body = FakeRouter::SoapFault(725, "OnlyPermanentLeasesSupported");
    // UPnP error 725 says that the router takes permanent mappings only. The mapper is expected to
    // repeat the request at once with lease 0 instead of treating it as failed.
    router.actions()["AddPortMapping"] = {refused, added};
    ASSERT_EQ(PortMap_RequestMapping(pm, 4, true, 13698, 0, nullptr), 0);
    ASSERT_TRUE(advance(10, [&] { return settled(4); }));
    auto adds = requestsFor("AddPortMapping");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_NE(adds[0].find("<NewLeaseDuration>360</NewLeaseDuration>"), std::string::npos);
    EXPECT_EQ(adds[1], post(router.http().Text(), "/ctl/IPConn", "AddPortMapping", addBody("13698", "Zarnok Prime", "0")));
    // 400 seconds cover three renewal periods of 120. A mapping with lease 0 does not run out, so
    // no further request may appear, nor a second event.
    advance(400, [] { return false; }, 1000);
    EXPECT_EQ(requestsFor("AddPortMapping").size(), 2u);
    EXPECT_EQ(events, std::vector<uint32_t>{4});
}

TEST_F(UpnpMappingTest, ErrorsFailTheMappingAndItIsTriedAgainTwoMinutesLater) {
    HttpReply fault;
    fault.status = 500;
    fault.reason = "Internal Server Error";
    fault.body = FakeRouter::SoapFault(718, "ConflictInMappingEntry");
    router.actions()["AddPortMapping"] = {fault, added};
    ASSERT_EQ(PortMap_RequestMapping(pm, 4, true, 13698, 6000, nullptr), 0);
    ASSERT_TRUE(advance(10, [&] { return pm->mappings->state == kMappingFailed; }));
    EXPECT_FALSE(settled(4));
    // The HTTP connection of a failed attempt is given up right away and not held through the
    // two-minute wait.
    EXPECT_EQ(pm->mappings->endpoint, nullptr);
    const double failed = seconds();
    ASSERT_TRUE(advance(130, [&] { return settled(4); }, 500));
    // 120 seconds of waiting plus about one for the new exchange, measured in steps of 500 ms.
    EXPECT_NEAR(seconds() - failed, 121, 2);
    uint16_t mapped = 0;
    settled(4, &mapped);
    // The caller's wish for port 6000 survives the failure and is used again by the retry.
    EXPECT_EQ(mapped, 6000);
    EXPECT_EQ(requestsFor("AddPortMapping").size(), 2u);
}

TEST_F(UpnpMappingTest, AnOrderlyCloseDeletesAndWaitsAtMostTwoAndAHalfSeconds) {
    // One mapper cannot serve both passes, since each pass ends by closing it. The second pass
    // therefore runs discovery again, against the same router, whose request log carries on; that
    // is why the deletions are counted relative to a starting value.
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        if (!pm) {
            make();
            ASSERT_TRUE(discovered());
        }
        if (!answered) {
            HttpReply stuck = deleted;
            stuck.neverEnd = true;
            router.actions()["DeletePortMapping"] = {stuck};
        }
        ASSERT_EQ(PortMap_RequestMapping(pm, 4, true, 13698, 0, nullptr), 0);
        ASSERT_TRUE(advance(10, [&] { return settled(4); }));
        const size_t deletes = requestsFor("DeletePortMapping").size();
        const double start = seconds();
        // This call blocks until the deletion is answered or the limit is reached. The test does
        // not poll the router meanwhile; the idle hook pollRouter is what lets it read the request
        // and answer.
        PortMap_Close(pm, true);
        const double waited = seconds() - start;
        if (answered) {
            EXPECT_LT(waited, 2.4);
        } else {
            // With no complete answer the close gives up after 2.5 seconds. The deletion has still
            // been sent, and both lists end up empty, as in the answered case.
            EXPECT_NEAR(waited, 2.5, 0.06);
        }
        ASSERT_EQ(requestsFor("DeletePortMapping").size(), deletes + 1);
        const std::string body = std::string("<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope\r\n xmlns:SOAP-ENV=\"") +
                                 kEnvelopeNs + "\"\r\n SOAP-ENV:encodingStyle=\"" + kEncodingNs +
                                 "\">\r\n<SOAP-ENV:Body>\r\n<u:DeletePortMapping xmlns:u=\"" + kIpService +
                                 "\">\r\n<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>13698</NewExternalPort>\r\n"
                                 "<NewProtocol>TCP</NewProtocol>\r\n</u:DeletePortMapping>\r\n</SOAP-ENV:Body>\r\n"
                                 "</SOAP-ENV:Envelope>\r\n";
        EXPECT_EQ(requestsFor("DeletePortMapping").back(),
                  post(router.http().Text(), "/ctl/IPConn", "DeletePortMapping", body));
        EXPECT_EQ(pm->closing, nullptr);
        EXPECT_EQ(pm->mappings, nullptr);
        PortMap_Dispose(pm);
        pm = nullptr;
    }
}

TEST_F(UpnpMappingTest, ReleasingDuringTheFirstRequestKeepsItOnTheClosingList) {
    HttpReply stuck = added;
    stuck.neverEnd = true;
    router.actions()["AddPortMapping"] = {stuck};
    ASSERT_EQ(PortMap_RequestMapping(pm, 4, true, 13698, 0, nullptr), 0);
    // The cancel has to hit the moment when the request is out and its reply is pending. At that
    // point it is open whether the router made the mapping, so the entry cannot simply be dropped.
    ASSERT_TRUE(advance(5, [&] { return pm->mappings && pm->mappings->state == kMappingAddReply; }));
    ASSERT_TRUE(PortMap_CancelMapping(pm, 4));
    EXPECT_EQ(pm->mappings, nullptr);
    ASSERT_NE(pm->closing, nullptr);
    EXPECT_EQ(pm->closing->state, kMappingRelease);
    advance(20);
    ASSERT_NE(pm->closing, nullptr);  // nothing to delete yet, nothing done
    EXPECT_TRUE(requestsFor("DeletePortMapping").empty());
    const double start = seconds();
    PortMap_Close(pm, true);
    // The answer never completes, so the close uses up its full limit and then discards the entry
    // together with its connection.
    EXPECT_NEAR(seconds() - start, 2.5, 0.06);
    EXPECT_EQ(pm->closing, nullptr);
}

// ---- Inside the tracker client

class TrackerPortMapTest : public PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(tracker.ok());
    }
    // The client is closed before the transport it runs on is shut down. Its port mapper belongs
    // to it and is not pm, which stays null in these tests.
    void TearDown() override {
        TrackerClient_Close(client);
        client = nullptr;
        PortMapTest::TearDown();
    }
    // Unlike the mapper's own callback this one receives the user pointer given when the client
    // was opened, so gTest is not needed.
    static void onClientEvent(TrackerClient*, void* user, uint32_t id, uint32_t event) {
        static_cast<TrackerPortMapTest*>(user)->clientEvents.push_back({id, event});
    }
    void open(uint32_t mode) {
        const std::string server = mode == kTrackerModeStream ? tracker.tcpText() : tracker.udpText();
        ASSERT_EQ(TrackerClient_Open(mode, server.c_str(), "Zarnok", "ann", "", onClientEvent, this, &client), 0);
    }
    // The counterpart of advance() for a whole client, at ten turns a second. It also serves the
    // tracker, and it idles the client instead of the mapper, since the client drives the mapper
    // it holds.
    bool run(double seconds, const std::function<bool()>& done = [] { return false; }) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            clock.advanceMilliseconds(100);
            for (int k = 0; k < 3; ++k) {
                Lib_Idle();
                router.Poll(1);
                tracker.Poll(1);
                TrackerClient_Idle(client);
            }
            if (done()) return true;
        }
        return done();
    }
    PortMapKind clientKind() { return PortMap_GetRouter(TrackerClient_GetPortMapper(client), nullptr, nullptr, nullptr); }

    // The fake tracker reads the same manual clock as the client, so timeouts on both sides move
    // together.
    netfake::TestTracker tracker{[this] { return double(clock.uptimeNanoseconds()) / 1e9; }};
    TrackerClient* client = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> clientEvents;
};

TEST_F(TrackerPortMapTest, OnTheClientsOwnEndpointNatPmpMapsAndReportsEventTwelve) {
    router.ssdpSilent = true;
    router.natPmpScript().mappedPort = 40000;
    open(kTrackerModeDatagram);
    ASSERT_TRUE(run(5, [&] { return clientKind() != kPortMapUnknown; }));
    ASSERT_EQ(clientKind(), kPortMapNatPmp);
    ASSERT_TRUE(run(3, [&] { return TrackerClient_GetState(client) == kTrackerOnline; }));
    PortMapper* const mapper = TrackerClient_GetPortMapper(client);
    EXPECT_EQ(mapper->endpoint, nullptr);  // everything went through the client's endpoint
    ASSERT_EQ(PortMap_RequestMapping(mapper, 31, false, 13698, 0, nullptr), 0);
    ASSERT_TRUE(run(5, [&] { return PortMap_GetMapping(mapper, 31, nullptr, nullptr); }));
    // A granted mapping reaches the application through the client's callback, with the mapping's
    // id and the port map event, just like the client's other events.
    EXPECT_EQ(clientEvents.back(), (std::pair<uint32_t, uint32_t>{31, kTrackerEventPortMap}));

    // Mapping ids and the client's other transactions never share an id.
    HashPrivate* record = Hash_New(kHashExtended);
    ASSERT_EQ(Hash_AppendString(record, "$NAME", "ann"), 0);
    ASSERT_EQ(Vesker_Insert(client, 40, kTrackerRecordHost, record), 0);
    // Id 40 belongs to the record inserted above, so the mapper must refuse it. The next line
    // tries the opposite direction, a record under the id of a mapping: that insert fails as well,
    // and it takes the mapping with it.
    EXPECT_EQ(PortMap_RequestMapping(mapper, 40, true, 13698, 0, nullptr), kLibErrState);
    EXPECT_EQ(Vesker_Insert(client, 31, kTrackerRecordHost, record), kLibErrState);  // the mapping is gone, deleted
    EXPECT_FALSE(PortMap_HasMapping(mapper, 31));
    ASSERT_EQ(PortMap_RequestMapping(mapper, 32, true, 13699, 0, nullptr), 0);
    ASSERT_TRUE(run(5, [&] { return PortMap_GetMapping(mapper, 32, nullptr, nullptr); }));
    // Cancelling through the client works for mapping ids too: the caller need not know which kind
    // of transaction an id stands for.
    EXPECT_EQ(Vesker_Cancel(client, 32), 0);
    EXPECT_FALSE(PortMap_HasMapping(mapper, 32));
    Hash_Dispose(record);
    EXPECT_TRUE(run(1, [&] {
        size_t deletions = 0;
        // A deletion is a 12-byte request whose last four bytes, the lifetime, are zero. Two are
        // expected: one for id 31, removed by the failed insert, and one for id 32, cancelled.
        for (const std::string& r : router.natPmpRequests())
            if (r.size() == 12 && r.compare(8, 4, std::string(4, '\0')) == 0) ++deletions;
        return deletions == 2;
    }));
}

TEST_F(TrackerPortMapTest, OnAPeerSessionsEndpointTheRoutersAnswersAreClaimedForThePortMapper) {
    router.ssdpSilent = true;
    ASSERT_EQ(NT_Startup(), 0);
    NetworkAddress own = loopback();
    NT_Session session = nullptr;
    ASSERT_EQ(NT_SessionHost(&session, nullptr, nullptr, nullptr, &own, 4, "Zarnok", nullptr), 0);
    TrackerClient* shared = nullptr;
    ASSERT_EQ(Vesker_OpenShared(&shared, this, onClientEvent, NT_SessionGetEndpoint(session), tracker.udpText().c_str(),
                                "Zarnok", "ann", ""),
              0);
    PortMapper* const mapper = TrackerClient_GetPortMapper(shared);
    // Neither the client nor the mapper is idled by name here; Lib_Idle alone has to carry a
    // client on a shared endpoint. The limit of 60 turns is six simulated seconds.
    for (int i = 0; i < 60 && mapper->kind == kPortMapUnknown; ++i) {
        clock.advanceMilliseconds(100);
        for (int k = 0; k < 3; ++k) {
            Lib_Idle();
            router.Poll(1);
            tracker.Poll(1);
        }
    }
    NetworkAddress external;
    EXPECT_EQ(PortMap_GetRouter(mapper, nullptr, nullptr, &external), kPortMapNatPmp);
    EXPECT_EQ(text(external), "198.51.100.7");
    EXPECT_EQ(mapper->endpoint, nullptr);  // the request went out on the session's endpoint
    ASSERT_FALSE(router.natPmpRequests().empty());
    char buffer[64];
    uint16_t length = 0;
    NetworkAddress from;
    // The router's reply arrived on the session's own socket. Finding no raw packet shows that the
    // port mapper claimed it before the session could hand it to the application.
    EXPECT_FALSE(NT_SessionRecvRaw(session, &from, buffer, sizeof buffer, &length));  // not the session's
    // The shared client goes first, because it still uses the endpoint that belongs to the
    // session.
    Vesker_Close(shared, false);
    NT_SessionClose(session);
    NT_Shutdown();
}

// Records where every datagram goes.
class RecordingSockets : public platform::DatagramSockets {
public:
    // The address is noted before the real send, so a send that fails is recorded as well. The
    // lock covers the list alone and is released before the socket call; the test takes the same
    // lock to read and clear the list.
    platform::SocketStatus sendTo(int fd, const platform::Ipv4Address& to, const void* data, size_t length) override {
        {
            const std::lock_guard<std::mutex> hold(guard);
            sent.push_back(to);
        }
        return DatagramSockets::sendTo(fd, to, data, length);
    }
    int open() override {
        // Counts attempts, including those that fail, so an unchanged count means that no datagram
        // socket was even tried.
        ++opened;
        return DatagramSockets::open();
    }
    std::mutex guard;
    std::vector<platform::Ipv4Address> sent;
    std::atomic<int> opened{0};
};

TEST_F(TrackerPortMapTest, WithoutGatewayOrSearchTargetOnlyTheTrackerIsSpokenTo) {
    // Both ways to a router are closed: the gateway is switched off here, and the default port map
    // settings below remove the search target that SetUp had put in.
    settings.gateway = "none";
    RecordingSockets sockets;
    settings.datagramSockets = &sockets;
    apply();
    PortMap_SetSettings({});
    for (uint32_t mode : {kTrackerModeDatagram, kTrackerModeStream}) {
        SCOPED_TRACE(mode);
        const int openedBefore = sockets.opened.load();
        open(mode);
        ASSERT_TRUE(run(6, [&] { return TrackerClient_GetState(client) == kTrackerOnline; }));
        // Five more seconds after the login give a search that should not exist the time to show
        // itself.
        run(5);
        EXPECT_EQ(clientKind(), kPortMapNone);
        {
            const std::lock_guard<std::mutex> hold(sockets.guard);
            // In stream mode nothing may be sent as a datagram, so port 0 is a value that no real
            // destination matches. Any recorded address would fail the comparison.
            const NetworkAddress server = mode == kTrackerModeDatagram ? loopback(tracker.udp().port) : loopback(0);
            for (const platform::Ipv4Address& to : sockets.sent) {
                uint16_t port = 0;
                uint32_t host = 0;
                NetAddr_GetIP(&server, &port, &host);
                EXPECT_EQ(to.host, host);
                EXPECT_EQ(to.port, port);
            }
            if (mode == kTrackerModeStream) {
                EXPECT_EQ(sockets.opened.load(), openedBefore);  // no datagram socket at all
            } else {
                EXPECT_FALSE(sockets.sent.empty());
            }
            // Cleared so that the addresses of the datagram pass are not held against the stream
            // pass.
            sockets.sent.clear();
        }
        EXPECT_TRUE(router.natPmpRequests().empty());
        EXPECT_TRUE(router.ssdpRequests().empty());
        TrackerClient_Close(client);
        client = nullptr;
    }
    // The settings hold a pointer to the local sockets object, so it is taken out and applied
    // before that object goes out of scope.
    settings.datagramSockets = nullptr;
    apply();
}

}  // namespace
