#pragma once
// The console fallback for joining without an address: asks on the given streams which network
// kind to use and which address to join, and looks the address up (waiting up to 20 seconds).
#include <cstdint>
#include <cstdio>

#include "lib/core/lib_errors.h"
#include "net/net_address.h"

constexpr size_t kNetPromptTextSize = 256;
constexpr uint32_t kNetPromptResolveSeconds = 20;

// `allowedKinds`: bit 0 Internet, bit 1 AppleTalk. Both outs are cleared first and again on any
// failure: -7101 (no kind allowed), -7007 (exit, Escape, or the input ended), -7108 (the address
// did not resolve), or the resolver's errors. On success the address and the text typed, 0.
LibStatus NetEndpoint_PromptForAddress(void* reserved1, void* reserved2, uint32_t allowedKinds,
                                       NetworkAddress* address, char* text, std::FILE* in, std::FILE* out);
