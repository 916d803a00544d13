#pragma once
// Comparison of names from the network that ignores ASCII letter case only (a to z equal A to Z).
#include <string_view>

inline char netAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline bool netEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (netAsciiLower(a[i]) != netAsciiLower(b[i])) return false;
    return true;
}
