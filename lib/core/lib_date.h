#pragma once
// Calendar parts and texts of a time given as seconds since 1970-01-01 00:00. The caller
// supplies the time (from the library clock), so nothing here reads a clock.
#include <cstddef>
#include <cstdint>

// Style flags of Date_ToText: one date style (low four bits), optionally a time part.
enum : uint32_t {
    kDateNumeric = 1,          // 3/5/2007
    kDateNumericYear4 = 2,     // 3/5/2007, the year with at least four digits
    kDateShortNames = 3,       // Mar 5, 2007
    kDateMediumNames = 4,      // March 5, Sept 22, 2007 (the highscore lists use it)
    kDateFullNames = 5,        // September 22, 2007 (every month by its full name)
    kDateDayFirst = 0x100,     // 5/3/2007, 5 March 2007
    kDateOrdinal = 0x200,      // 5th
    kDateTimeSeconds = 0x10000,  // 1:04:09 PM
    kDateTimeMinutes = 0x20000,  // 1:04 PM
    kDate24Hour = 0x1000000,     // 13:04, no AM or PM
};

constexpr size_t kDateTextSize = 64;  // holds every text Date_ToText makes

// Splits the time into its parts (month 1-12, day 1-31); any output may be null.
void Date_Breakdown(uint32_t seconds, int* year, int* month, int* day, int* hour, int* minute, int* second);
// The time part, a blank, and the date part, as the flags choose; buf holds kDateTextSize bytes.
char* Date_ToText(char* buf, uint32_t seconds, uint32_t flags);
