// Reads arbitrary bytes as what a home router sends: a URL (with and without a base), an HTTP
// reply's status and headers, and an XML description walked by both lookups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "net/net_http.h"
#include "net/net_xml.h"

namespace {

// Stops the run, so that the fuzzer keeps the input, when a promise of the reader breaks.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

namespace {

void checkPieces(const char* host, const char* port, const char* path) {
    check(std::strlen(host) < kHttpPieceSize && std::strlen(port) < kHttpPieceSize && std::strlen(path) < kHttpPieceSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // A zero byte parts the URL from its base; the whole input is also the reply text.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    const std::string text = whole.c_str();
    const size_t zero = whole.find('\0');
    const std::string base = zero == std::string::npos ? std::string() : std::string(whole.c_str() + zero + 1);

    char host[kHttpPieceSize], port[kHttpPieceSize], path[kHttpPieceSize];
    std::memset(host, 0, sizeof host);
    std::memset(port, 0, sizeof port);
    std::memset(path, 0, sizeof path);
    if (Http_SplitUrl(text.c_str(), nullptr, host, port, path)) checkPieces(host, port, path);
    if (Http_SplitUrl(text.c_str(), base.c_str(), host, port, path)) checkPieces(host, port, path);
    if (Http_SplitUrl(base.c_str(), text.c_str(), host, port, path)) checkPieces(host, port, path);

    volatile uint32_t sink = Http_GetStatusCode(text.c_str());
    char value[kHttpPieceSize];
    for (const char* name : {"LOCATION", "content-length", "ST", ""}) {
        if (Http_GetHeader(text.c_str(), name, value)) check(std::strlen(value) < kHttpPieceSize);
        else check(value[0] == 0);
    }

    XmlParser parser;
    if (Xml_Parse(&parser, text.c_str()) != 0) return 0;
    XmlNode* doc = Xml_Finish(&parser);
    if (!doc) return 0;
    for (const char* p : {"root/device/deviceList/device", "s:Envelope/s:Body", "root", ""}) {
        int n = 0;
        for (XmlNode* at = Xml_FindPath(doc, nullptr, p); at && n < 10000; at = Xml_FindPath(doc, at, p)) ++n;
        sink = sink + uint32_t(n);
    }
    for (const char* name : {"controlURL", "serviceType", "URLBase", "errorCode"}) {
        int n = 0;
        for (XmlNode* at = Xml_FindDescendant(doc, nullptr, name); at && n < 100000; at = Xml_FindDescendant(doc, at, name))
            ++n;
        sink = sink + uint32_t(n);
    }
    (void)sink;
    Xml_Free(doc);
    return 0;
}
