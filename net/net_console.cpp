/*
 * Runs a short dialogue on two streams and turns the answer into an address. The network kind is
 * settled first, by menu only if there is a choice; then a line is asked for until one is not
 * blank, and that line is looked up. One status value carries cancelling and lookup errors to a
 * common exit, and the typed text is handed out only after the lookup succeeds.
 */
#include "net/net_console.h"

#include <cstring>

#include "net/net_resolver.h"
#include "net/net_transport.h"

namespace {

constexpr int kEscape = 0x1B;
constexpr uint32_t kAllowInternet = 1;
constexpr uint32_t kAllowAppleTalk = 2;

// The kind chosen from the menu, or -7007.
LibStatus chooseKind(uint32_t allowed, std::FILE* in, std::FILE* out, uint16_t* kind) {
    const bool internet = allowed & kAllowInternet, appleTalk = allowed & kAllowAppleTalk;
    // Exactly one kind allowed needs no menu. The caller has already refused the case of none, so
    // equal values here mean both.
    if (internet != appleTalk) {
        *kind = internet ? kNetworkTcpIp : kNetworkAppleTalk;
        return kLibErrNone;
    }
    std::fputs("Select the desired network interface:\n", out);
    std::fputs("    (I)nternet\n", out);
    std::fputs("    (A)ppleTalk\n", out);
    std::fputs("    e(X)it\n", out);
    for (;;) {
        std::fputs("[I]: ", out);
        std::fflush(out);
        const int c = std::fgetc(in);
        if (c == EOF || c == 'X' || c == 'x' || c == kEscape) return kLibErrCancelled;
        if (c == 'I' || c == 'i' || c == '\r' || c == '\n') {
            *kind = kNetworkTcpIp;
            return kLibErrNone;
        }
        if (c == 'A' || c == 'a') {
            *kind = kNetworkAppleTalk;
            return kLibErrNone;
        }
    }
}

// One line of at most 255 characters, cut at CR or LF (the rest of a longer line is dropped).
// False when the input ended before any character.
bool readLine(std::FILE* in, char* line) {
    size_t n = 0;
    int c = std::fgetc(in);
    if (c == EOF) return false;
    // Reading goes on past the 255 characters kept, so that the rest of a long line is not taken
    // as the next answer.
    for (; c != EOF && c != '\n' && c != '\r'; c = std::fgetc(in))
        if (n < kNetPromptTextSize - 1) line[n++] = char(c);
    line[n] = 0;
    return true;
}

bool blank(const char* line) {
    for (; *line; ++line)
        if (*line != ' ' && *line != '\t') return false;
    return true;
}

}  // namespace

LibStatus NetEndpoint_PromptForAddress(void*, void*, uint32_t allowedKinds, NetworkAddress* address, char* text,
                                       std::FILE* in, std::FILE* out) {
    NetAddr_Clear(address);
    text[0] = 0;
    if ((allowedKinds & (kAllowInternet | kAllowAppleTalk)) == 0) return kNetErrNotLoaded;
    uint16_t kind = kNetworkTcpIp;
    LibStatus err = chooseKind(allowedKinds, in, out, &kind);
    // Zeroed because the whole array is copied out at the end, including bytes after the
    // terminator.
    char line[kNetPromptTextSize] = {};
    while (err == kLibErrNone) {
        if (kind == kNetworkAppleTalk)
            std::fputs("Enter an AppleTalk name and zone (name@zone).\n: ", out);
        else
            std::fputs("Enter a TCP/IP address (tracker.example or 192.0.2.10).\n: ", out);
        std::fflush(out);
        if (!readLine(in, line) || line[0] == kEscape) {
            err = kLibErrCancelled;
        } else if (!blank(line)) {
            // Blank lines ask again. After "A" and Return at the menu, which takes one character,
            // the Return is still in the stream and arrives here as an empty line.
            break;
        }
    }
    if (err == kLibErrNone) err = NetAddr_FromTextWaiting(kind, line, address, kNetPromptResolveSeconds);
    if (err != kLibErrNone) {
        // The lookup may have written to the address before failing; the text is still empty at
        // this point.
        NetAddr_Clear(address);
        return err;
    }
    std::memcpy(text, line, kNetPromptTextSize);
    return kLibErrNone;
}
