#pragma once
// The present moment as text in the local time zone.
#include <string>

namespace platform {

// strftime of the present local time with `pattern` ("%H:%M %Y-%m-%d" reads "07:05 2026-12-19");
// "" when the pattern makes nothing or the time cannot be read.
std::string localTimeText(const char* pattern);

}  // namespace platform
