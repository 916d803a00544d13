#pragma once
// Small HTTP helpers for talking to home routers: splitting a URL (resolving it against a base
// URL), and reading the status code and header fields of an HTTP message. They read C strings of
// 8-bit characters from the network, never past the terminator, and keep no state. Field names
// are matched without regard to ASCII letter case.
#include <cstdint>

constexpr uint32_t kHttpPieceSize = 256;            // each output of Http_SplitUrl and Http_GetHeader
constexpr uint32_t kHttpNoStatus = 0xFFFFFFFFu;

// Splits url (resolved against base, which may be null or empty) into host, port ("80" when
// missing) and path ("/" when missing), each cut to 255 characters. 1 on success, 0 on failure
// (no host anywhere, "://" without a host end, an empty host, or a relative path without a base
// path); the outputs may then hold partial text.
int Http_SplitUrl(const char* url, const char* base, char* hostOut, char* portOut, char* pathOut);
// The status code of the first line ("HTTP/1.1 200 OK" gives 200), or kHttpNoStatus.
uint32_t Http_GetStatusCode(const char* text);
// 1 with the value of the first header field called `name` (quotes around it removed, cut to 255
// characters), else 0 with `out` empty. Only lines ended by CR LF before the empty line count.
int Http_GetHeader(const char* text, const char* name, char* out);
