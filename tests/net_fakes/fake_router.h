#pragma once
// A home router on loopback for tests: NAT-PMP on an ephemeral UDP port, an SSDP responder that
// answers from the socket asked with a Location on loopback, and an HTTP server for the device
// description and its SOAP actions. Every request is recorded byte for byte. Nothing runs by
// itself: `Poll` handles what has arrived.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_socket.h"

namespace netfake {

struct NatPmpScript {
    bool silent = false;
    uint16_t resultCode = 0;
    uint32_t epoch = 1200;
    uint32_t externalHost = (198u << 24) | (51u << 16) | (100u << 8) | 7;  // a documentation address
    bool shortReplies = false;   // replies cut to 8 bytes
    uint16_t mappedPort = 0;     // 0: the suggested one (or the internal one)
    uint32_t lifetime = 0;       // 0: the requested one
};

struct HttpReply {
    int status = 200;
    std::string reason = "OK";
    std::string contentType = "text/xml; charset=\"utf-8\"";
    std::string body;
    bool neverClose = false;     // the whole reply, then the connection stays open
    bool neverEnd = false;       // a Content-Length that is never reached, connection open
    bool noContentLength = false;  // no Content-Length field
};

struct DescriptionOptions {
    bool urlBase = true;
    bool nested = true;          // the WAN connection service inside WANDevice/WANConnectionDevice
    bool modelName = true;
    std::string controlUrl = "/ctl/IPConn";  // may name another host
    std::string service = "urn:schemas-upnp-org:service:WANIPConnection:1";
};

class FakeRouter {
public:
    FakeRouter();
    bool ok() const { return ok_; }
    Peer natPmp() const { return LocalPeer(natPmp_.get()); }
    Peer ssdp() const { return LocalPeer(ssdp_.get()); }
    Peer http() const { return LocalPeer(http_.get()); }
    std::string descriptionUrl() const { return "http://" + http().Text() + "/rootDesc.xml"; }

    NatPmpScript& natPmpScript() { return natScript_; }
    bool ssdpSilent = false;
    std::string location;  // the Location of search replies; empty: descriptionUrl()
    // Replies by SOAP action name, before the routes: used in order, the last one repeats.
    std::map<std::string, std::vector<HttpReply>>& actions() { return actions_; }
    // Routes by path; any other path gets 404. The description and control URL are set up.
    std::map<std::string, HttpReply>& routes() { return routes_; }
    void SetDescription(const DescriptionOptions& o);
    void SetExternalAddress(const std::string& text);              // "0.0.0.0" allowed
    void SetSoapError(int code, const std::string& description);   // the control URL answers UPnPError
    static std::string Description(const DescriptionOptions& o, const std::string& base);
    static std::string SoapResponse(const std::string& action, const std::string& service,
                                    const std::vector<std::pair<std::string, std::string>>& args);
    static std::string SoapFault(int code, const std::string& description);

    void Poll(int waitMs = 0);

    const std::vector<std::string>& natPmpRequests() const { return natRequests_; }
    const std::vector<std::string>& natPmpReplies() const { return natReplies_; }
    const std::vector<std::string>& ssdpRequests() const { return ssdpRequests_; }
    const std::vector<std::string>& ssdpReplies() const { return ssdpReplies_; }
    const std::vector<std::string>& httpRequests() const { return httpRequests_; }  // whole requests

private:
    struct Conn {
        Fd fd;
        std::string in;
        bool done = false;
    };
    void HandleNatPmp();
    void HandleSsdp();
    void HandleHttp(Conn& c);

    bool ok_ = false;
    Fd natPmp_, ssdp_, http_;
    NatPmpScript natScript_;
    std::map<std::string, HttpReply> routes_;
    std::map<std::string, std::vector<HttpReply>> actions_;
    std::vector<Conn> conns_;
    std::string externalAddress_ = "198.51.100.7";
    std::vector<std::string> natRequests_, natReplies_, ssdpRequests_, ssdpReplies_, httpRequests_;
    DescriptionOptions description_;
};

}  // namespace netfake
