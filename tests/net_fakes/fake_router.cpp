/*
 * Plays a home router on loopback sockets so that port-mapping code can be tested against NAT-PMP,
 * SSDP discovery and UPnP SOAP control. No socket is served until the test calls Poll, which reads
 * what has arrived and answers it on the caller's thread. The setters build ready-made replies in
 * a table keyed by path, and the HTTP handler looks them up, after first trying replies scripted
 * for a SOAP action. A client normally goes from the SSDP answer to the description it points at,
 * and from there to the control URL named in it. Requests are recorded before the choice of
 * answer, so a test can inspect even those that got none.
 */
#include "fake_router.h"

#include <cstdlib>
#include <cstring>

namespace netfake {
namespace {

// High byte first whatever the host's byte order, as NAT-PMP requires: 0x1234 becomes 0x12, 0x34.
void Put16(std::string& s, uint16_t v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v & 255));
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v >> 16));
    Put16(s, uint16_t(v & 0xFFFF));
}

// Does no bounds check, so the caller must know that at + 1 is inside the string. The uint8_t
// casts keep bytes of 0x80 and above from sign-extending into the other half.
uint16_t Get16(const std::string& s, size_t at) { return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1])); }

uint32_t Get32(const std::string& s, size_t at) { return (uint32_t(Get16(s, at)) << 16) | Get16(s, at + 2); }

// Keeps the length, so an offset found in the lowered copy is also valid in the original text. The
// cast matters because tolower is undefined for negative char values.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

}  // namespace

FakeRouter::FakeRouter() {
    // The sockets come before the description, which embeds the address the HTTP listener was
    // bound to.
    natPmp_ = UdpBind(Loopback(1));
    ssdp_ = UdpBind(Loopback(1));
    http_ = TcpListen(Loopback(1));
    ok_ = natPmp_ && ssdp_ && http_;
    if (ok_) SetDescription(DescriptionOptions{});
}

std::string FakeRouter::Description(const DescriptionOptions& o, const std::string& base) {
    std::string service = "<service><serviceType>" + o.service + "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
                          "<SCPDURL>/scpd.xml</SCPDURL><controlURL>" + o.controlUrl +
                          "</controlURL><eventSubURL>/evt/IPConn</eventSubURL></service>";
    std::string inner = "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                        "<serviceList>" + service + "</serviceList></device>";
    std::string wan = "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
                      "<deviceList>" + inner + "</deviceList></device>";
    std::string x = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                    "<specVersion><major>1</major><minor>0</minor></specVersion>";
    if (o.urlBase) x += "<URLBase>" + base + "</URLBase>";
    x += "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<friendlyName>Loop Router</friendlyName><manufacturer>Test</manufacturer>";
    if (o.modelName) x += "<modelName>Loop Router 1</modelName>";
    // Nested puts the service two devices down, under WANDevice and WANConnectionDevice; flat
    // hangs it directly on the root device.
    x += o.nested ? "<deviceList>" + wan + "</deviceList>" : "<serviceList>" + service + "</serviceList>";
    x += "</device></root>\r\n";
    return x;
}

std::string FakeRouter::SoapResponse(const std::string& action, const std::string& service,
                                     const std::vector<std::pair<std::string, std::string>>& args) {
    std::string x = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
                    "Response xmlns:u=\"" + service + "\">";
    for (const auto& [k, v] : args) x += "<" + k + ">" + v + "</" + k + ">";
    x += "</u:" + action + "Response></s:Body></s:Envelope>\r\n";
    return x;
}

std::string FakeRouter::SoapFault(int code, const std::string& description) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
           "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + std::to_string(code) +
           "</errorCode><errorDescription>" + description + "</errorDescription></UPnPError></detail>"
           "</s:Fault></s:Body></s:Envelope>\r\n";
}

void FakeRouter::SetDescription(const DescriptionOptions& o) {
    description_ = o;
    HttpReply d;
    d.body = Description(o, "http://" + http().Text() + "/");
    routes_["/rootDesc.xml"] = d;
    // Drops the control reply of an earlier description, so that this path gives 404 if the new
    // one names a different control URL. SetExternalAddress then adds the reply for the current
    // URL.
    routes_.erase("/ctl/IPConn");
    SetExternalAddress(externalAddress_);
}

void FakeRouter::SetExternalAddress(const std::string& text) {
    externalAddress_ = text;
    if (description_.controlUrl.rfind("/", 0) != 0) return;  // the control URL names another host
    HttpReply r;
    r.body = SoapResponse("GetExternalIPAddress", description_.service, {{"NewExternalIPAddress", text}});
    routes_[description_.controlUrl] = r;
}

// Replaces the success reply on the control URL, so each action without a scripted reply fails
// until SetExternalAddress or SetDescription restores it.
void FakeRouter::SetSoapError(int code, const std::string& description) {
    HttpReply r;
    r.status = 500;
    r.reason = "Internal Server Error";
    r.body = SoapFault(code, description);
    routes_[description_.controlUrl] = r;
}

void FakeRouter::Poll(int waitMs) {
    if (!ok_) return;
    std::vector<int> fds{natPmp_.get(), ssdp_.get(), http_.get()};
    for (Conn& c : conns_)
        if (c.fd) fds.push_back(c.fd.get());
    // With waitMs of zero the pass only handles what is already there.
    if (waitMs > 0) WaitReadable(fds.data(), fds.size(), waitMs);
    HandleNatPmp();
    HandleSsdp();
    for (;;) {
        Fd fd = TcpAccept(http_.get(), nullptr);
        if (!fd) break;
        conns_.push_back(Conn{std::move(fd), {}, false});
    }
    // Runs after the accept loop, so a request that came with a new connection can be answered in
    // the same pass. An incomplete one stays in its Conn for the next Poll.
    for (Conn& c : conns_)
        if (c.fd && !c.done) HandleHttp(c);
}

void FakeRouter::HandleNatPmp() {
    std::string req;
    Peer from;
    while (RecvFrom(natPmp_.get(), &req, &from)) {
        natRequests_.push_back(req);
        if (natScript_.silent || req.size() < 2 || req[0] != 0) continue;
        const uint8_t op = uint8_t(req[1]);
        std::string reply;
        reply.push_back(0);
        // A reply carries the request's opcode with the top bit set: 1 becomes 0x81.
        reply.push_back(char(op | 0x80));
        Put16(reply, natScript_.resultCode);
        Put32(reply, natScript_.epoch);
        if (op == 0) {
            Put32(reply, natScript_.externalHost);
        } else if ((op == 1 || op == 2) && req.size() >= 12) {
            const uint16_t internal = Get16(req, 4), suggested = Get16(req, 6);
            const uint32_t lifetime = Get32(req, 8);
            Put16(reply, internal);
            // A scripted port wins, even for a deletion. Otherwise lifetime 0, which deletes a
            // mapping, answers port 0, and a suggested port of 0 falls back to the internal one:
            // internal 5000, suggested 0, lifetime 3600 gives 5000.
            Put16(reply, natScript_.mappedPort ? natScript_.mappedPort : lifetime == 0 ? 0 : suggested ? suggested : internal);
            Put32(reply, natScript_.lifetime ? natScript_.lifetime : lifetime);
        } else {
            continue;
        }
        // Eight bytes leave just version, opcode, result and epoch, cutting off the address or
        // mapping fields.
        if (natScript_.shortReplies) reply.resize(8);
        natReplies_.push_back(reply);
        SendTo(natPmp_.get(), from, reply);
    }
}

void FakeRouter::HandleSsdp() {
    std::string req;
    Peer from;
    while (RecvFrom(ssdp_.get(), &req, &from)) {
        ssdpRequests_.push_back(req);
        if (ssdpSilent || req.rfind("M-SEARCH", 0) != 0) continue;
        std::string st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
        const size_t at = Lower(req).find("\r\nst:");
        if (at != std::string::npos) {
            size_t s = at + 5;
            while (s < req.size() && req[s] == ' ') ++s;
            // Echoes the search target asked for. If no line end follows, the count is still
            // larger than the rest of the string and substr stops at its end.
            st = req.substr(s, req.find("\r\n", s) - s);
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
                                  "\r\nUSN: uuid:00000000-0000-0000-0000-000000000001::" + st +
                                  "\r\nEXT:\r\nSERVER: Loop/1.0 UPnP/1.0 Router/1.0\r\nLOCATION: " +
                                  (location.empty() ? descriptionUrl() : location) +
                                  "\r\n\r\n";
        ssdpReplies_.push_back(reply);
        SendTo(ssdp_.get(), from, reply);
    }
}

void FakeRouter::HandleHttp(Conn& c) {
    // Input gathers in the Conn across polls, since a request may arrive in pieces. A peer that
    // has finished sending still gets its answer if the request is complete.
    const bool open = RecvSome(c.fd.get(), &c.in);
    const size_t headEnd = c.in.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        if (!open) c.fd.Reset();
        return;
    }
    size_t bodyLength = 0;
    const std::string head = Lower(c.in.substr(0, headEnd));
    const size_t cl = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text, line break and colon included; strtoul skips the
    // space after it.
    if (cl != std::string::npos) bodyLength = size_t(std::strtoul(head.c_str() + cl + 17, nullptr, 10));
    if (c.in.size() < headEnd + 4 + bodyLength) {
        if (!open) c.fd.Reset();
        return;
    }
    httpRequests_.push_back(c.in.substr(0, headEnd + 4 + bodyLength));
    const size_t sp1 = c.in.find(' ');
    const size_t sp2 = c.in.find(' ', sp1 + 1);
    std::string path = c.in.substr(sp1 + 1, sp2 - sp1 - 1);
    if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
    // Keeps Poll from answering again on a connection that is left open.
    c.done = true;
    HttpReply r;
    std::string action;
    const size_t sa = head.find("\r\nsoapaction:");
    if (sa != std::string::npos) {
        const size_t hash = c.in.find('#', sa);
        // The action name runs from the hash to the closing quote, or to the line end if unquoted.
        const size_t end = c.in.find_first_of("\"\r", hash == std::string::npos ? sa : hash);
        if (hash != std::string::npos && end != std::string::npos && hash < end) action = c.in.substr(hash + 1, end - hash - 1);
    }
    auto it = routes_.find(path);
    auto byAction = actions_.find(action);
    if (byAction != actions_.end() && !byAction->second.empty()) {
        r = byAction->second.front();
        // The last scripted reply stays and repeats: A, B is served as A, B, B.
        if (byAction->second.size() > 1) byAction->second.erase(byAction->second.begin());
    } else if (it != routes_.end()) {
        r = it->second;
    } else {
        r.status = 404;
        r.reason = "Not Found";
        r.contentType = "text/html";
        r.body = "<html><body>404 Not Found</body></html>\r\n";
    }
    const std::string length =
        r.noContentLength ? "" : "\r\nContent-Length: " + std::to_string(r.body.size() + (r.neverEnd ? 100 : 0));
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\nContent-Type: " + r.contentType +
                      length + "\r\nConnection: close\r\nServer: Loop/1.0 UPnP/1.0 Router/1.0\r\n\r\n" + r.body;
    SendAll(c.fd.get(), out);
    // Closing marks the end of a body sent without a length. Otherwise the Conn holds the socket
    // open.
    if (!r.neverClose && !r.neverEnd) c.fd.Reset();
}

}  // namespace netfake
