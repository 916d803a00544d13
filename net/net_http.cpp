// URL splitting and HTTP header reading for router replies.
#include "net/net_http.h"

#include <cstring>
#include <string_view>

#include "net/net_ascii_case.h"

namespace {

// Splits URLs and reads status lines and headers by laying string views over the caller's text, so
// parsing allocates nothing and keeps no state between calls. Both the URL and its base go through
// the same splitter, and the two results are then merged into host, port and path. Text results
// leave through one bounded copy, which cuts whatever does not fit.
constexpr size_t kMaxPiece = kHttpPieceSize - 1;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The destination must have room for kHttpPieceSize bytes. Longer text is cut silently, and the
// terminating zero is written in either case.
void copyPiece(char* out, std::string_view piece) {
    const size_t n = piece.size() < kMaxPiece ? piece.size() : kMaxPiece;
    std::memcpy(out, piece.data(), n);
    out[n] = 0;
}

// Up to the first CR, LF or the end.
std::string_view untilLineEnd(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && !isLineEnd(s[n])) ++n;
    return s.substr(0, n);
}

enum class PathKind { None, Absolute, Relative };

// The views point into the text given to splitPieces, so that text must outlive them.
struct UrlPieces {
    bool hasHost = false;
    std::string_view host;
    std::string_view port;
    PathKind pathKind = PathKind::None;
    std::string_view path;
};

// False when "://" is not followed by a host that ends at ":", "/", CR or LF, or the host is empty.
bool splitPieces(std::string_view url, UrlPieces* p) {
    *p = UrlPieces{};
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        const std::string_view text = untilLineEnd(url);
        if (!text.empty()) {
            p->pathKind = text[0] == '/' ? PathKind::Absolute : PathKind::Relative;
            p->path = text;
        }
        return true;
    }
    const std::string_view rest = url.substr(scheme + 3);
    const size_t hostEnd = rest.find_first_of(":/\r\n");
    if (hostEnd == std::string_view::npos || hostEnd == 0) return false;
    p->hasHost = true;
    p->host = rest.substr(0, hostEnd);
    std::string_view after = rest.substr(hostEnd);
    if (after[0] == ':') {
        after.remove_prefix(1);
        size_t portEnd = after.find_first_of("/\r\n");
        if (portEnd == std::string_view::npos) portEnd = after.size();
        p->port = after.substr(0, portEnd);
        after.remove_prefix(portEnd);
    }
    const std::string_view path = untilLineEnd(after);
    if (!path.empty() && path[0] == '/') {
        p->pathKind = PathKind::Absolute;
        p->path = path;
    }
    return true;
}

}  // namespace

// The outputs are emptied first, but a 0 can still come back with host and port filled in, when a
// relative path finds no absolute base path to join.
int Http_SplitUrl(const char* url, const char* base, char* hostOut, char* portOut, char* pathOut) {
    hostOut[0] = portOut[0] = pathOut[0] = 0;
    if (!url) return 0;
    UrlPieces own;
    if (!splitPieces(url, &own)) return 0;
    UrlPieces fromBase;
    const bool haveBase = base && *base && splitPieces(base, &fromBase);
    // Host and port come from the same source: a URL with its own host but no port gets 80, not
    // the base's port.
    const UrlPieces* hostSource = own.hasHost ? &own : (haveBase && fromBase.hasHost ? &fromBase : nullptr);
    if (!hostSource) return 0;
    copyPiece(hostOut, hostSource->host);
    copyPiece(portOut, hostSource->port.empty() ? std::string_view("80") : hostSource->port);
    switch (own.pathKind) {
        case PathKind::Absolute: copyPiece(pathOut, own.path); break;
        case PathKind::Relative: {
            if (!haveBase || fromBase.pathKind != PathKind::Absolute) return 0;
            // Everything after the base path's last slash is replaced: "ctl" against "/a/b.xml"
            // gives "/a/ctl".
            const size_t slash = fromBase.path.rfind('/');
            if (slash == std::string_view::npos) return 0;
            const std::string_view folder = fromBase.path.substr(0, slash + 1);
            // Each half is limited to kMaxPiece, so the two together fit; the view carries the
            // length, so no terminator is needed.
            char joined[2 * kHttpPieceSize];
            const size_t folderLength = folder.size() < kMaxPiece ? folder.size() : kMaxPiece;
            std::memcpy(joined, folder.data(), folderLength);
            const size_t relLength = own.path.size() < kMaxPiece ? own.path.size() : kMaxPiece;
            std::memcpy(joined + folderLength, own.path.data(), relLength);
            copyPiece(pathOut, std::string_view(joined, folderLength + relLength));
            break;
        }
        case PathKind::None: copyPiece(pathOut, "/"); break;
    }
    return 1;
}

uint32_t Http_GetStatusCode(const char* text) {
    if (!text) return kHttpNoStatus;
    // Only the status line counts: a blank in a later line is no status code.
    const std::string_view line = untilLineEnd(text);
    size_t i = line.find(' ');
    if (i == std::string_view::npos) return kHttpNoStatus;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return kHttpNoStatus;
    uint64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(line[i] - '0');
        // Testing after every digit keeps a long run of digits from overflowing the 64-bit value.
        if (value >= kHttpNoStatus) return kHttpNoStatus;
    }
    return uint32_t(value);
}

int Http_GetHeader(const char* text, const char* name, char* out) {
    out[0] = 0;
    if (!text || !name) return 0;
    std::string_view rest(text);
    size_t lineEnd = rest.find("\r\n");
    if (lineEnd == std::string_view::npos) return 0;
    rest.remove_prefix(lineEnd + 2);
    const std::string_view wanted(name);
    for (;;) {
        lineEnd = rest.find("\r\n");
        // An empty line ends the headers, so the body is never searched. A last line without CR LF
        // is not read either.
        if (lineEnd == std::string_view::npos || lineEnd == 0) return 0;
        const std::string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !netEqualIgnoringCase(line.substr(0, colon), wanted)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        copyPiece(out, value);
        return 1;
    }
}
