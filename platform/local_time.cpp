/*
 * Breaks the current time into local calendar fields and formats them in a fixed stack buffer.
 */
#include "platform/local_time.h"

#include <ctime>

namespace platform {

std::string localTimeText(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    char text[128];
    // strftime answers 0 when the result does not fit in 128 bytes, so an overlong text comes back
    // empty.
    const size_t n = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, n);
}

}  // namespace platform
