/*
 * Holds a fixed table, built on first call and shared read-only by its users, to compare level
 * data against.
 */
#pragma once
// The gate routing of play: where each gate number leads, level and arrival marker.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace data_test {

// Most routes come in pairs: gate 1 arrives at gate 12's marker and gate 12 at gate 1's. Gates 6
// and 13 have markers but no entry, so at() throws for them.
inline const std::map<int32_t, std::pair<std::string, std::string>>& routes() {
    static const std::map<int32_t, std::pair<std::string, std::string>> r = {
        {1, {"The Forest", "Gate 12 Start"}},      {2, {"The Factory", "Gate 6 Start"}},
        {3, {"The Factory", "Gate 5 Start"}},      {4, {"The Volcano", "Gate 8 Start"}},
        {5, {"The Wasteland", "Gate 3 Start"}},    {7, {"The Volcano", "Gate 9 Start"}},
        {8, {"The Wasteland", "Gate 4 Start"}},    {9, {"The Factory", "Gate 7 Start"}},
        {10, {"The Ice Caves", "Gate 15 Start"}},  {11, {"The Forest", "Gate 13 Start"}},
        {12, {"The Wasteland", "Gate 1 Start"}},   {14, {"The Ice Caves", "Gate 16 Start"}},
        {15, {"The Factory", "Gate 10 Start"}},    {16, {"The Forest", "Gate 14 Start"}},
        {17, {"RaceTrack", "Gate 18 Start"}},      {18, {"The Wasteland", "Gate 17 Start"}},
        {99, {"The Factory", "Gate 100 Start"}},   {100, {"The End Zone", "Gate 99 Start"}},
        {106, {"The Wasteland", "Gate 2 Start"}},
    };
    return r;
}

}  // namespace data_test
