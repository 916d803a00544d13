#pragma once
// A play time as hours:minutes:seconds, minutes and seconds with two digits, hours unbounded
// (3725 s reads "1:02:05", 36000 s "10:00:00").
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hoursMinutesSeconds(int32_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    return text;
}
