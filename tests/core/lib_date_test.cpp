/*
 * Checks the splitting of Unix seconds into calendar parts and the date and time texts built from
 * them. The tests are tables: a loop passes a row's seconds to the library and compares the result
 * with parts or text worked out beforehand. The expected values count in UTC, so the rows are
 * independent of the machine's time zone.
 */
#include "lib/core/lib_date.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DateBreakdown, CalendarParts) {
    struct Case {
        uint32_t seconds;
        int y, mo, d, h, mi, s;
    };
    // The rows sit on the edges of the range and of leap years, from 0 up to 4294967295, the
    // largest value 32 unsigned bits hold.
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},     // 2000 is a leap year
        {94694399, 1972, 12, 31, 23, 59, 59},  // last second of a leap year
        {978307200, 2001, 1, 1, 0, 0, 0},
        {1173099849, 2007, 3, 5, 13, 4, 9},
        {3981355200, 2096, 2, 29, 12, 0, 0},
        {4107542399, 2100, 2, 28, 23, 59, 59},  // 2100 is not a leap year
        {4107542400, 2100, 3, 1, 0, 0, 0},
        {4294967295u, 2106, 2, 7, 6, 28, 15},
    };
    for (const Case& c : cases) {
        int y, mo, d, h, mi, s;
        Date_Breakdown(c.seconds, &y, &mo, &d, &h, &mi, &s);
        EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{c.y, c.mo, c.d, c.h, c.mi, c.s}))
            << c.seconds;
    }
    // Parts that are not wanted may be passed as null; the month must still come out right.
    int month = 0;
    Date_Breakdown(951782400, nullptr, &month, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(month, 2);
}

TEST(DateToText, StylesAndFlags) {
    const uint32_t march5 = 1173099849;   // 2007-03-05 13:04:09
    const uint32_t morning = 1173052800 + 9 * 60;  // 2007-03-05 00:09:00
    const uint32_t sep22 = 1190419200;    // 2007-09-22 00:00:00
    struct Case {
        uint32_t seconds, flags;
        const char* text;
    };
    // Hour 0 is written as 12 on the 12-hour clock, hence 12:09 AM. When time and date are both
    // asked for, the time comes first. Flags 0 and 9 give an empty text.
    const Case cases[] = {
        {march5, kDateMediumNames, "March 5, 2007"},
        {march5, kDateShortNames, "Mar 5, 2007"},
        {sep22, kDateMediumNames, "Sept 22, 2007"},
        {sep22, kDateFullNames, "September 22, 2007"},
        {march5, kDateNumeric, "3/5/2007"},
        {march5, kDateNumericYear4 | kDateDayFirst, "5/3/2007"},
        {march5, kDateFullNames | kDateDayFirst | kDateOrdinal, "5th March 2007"},
        {sep22, kDateShortNames | kDateOrdinal, "Sep 22nd, 2007"},
        {march5, kDateTimeSeconds, "1:04:09 PM"},
        {march5, kDateTimeMinutes | kDate24Hour, "13:04"},
        {morning, kDateTimeMinutes, "12:09 AM"},
        {morning, kDateTimeSeconds | kDate24Hour | kDateNumeric, "00:09:00 3/5/2007"},
        {march5, kDateTimeMinutes | kDateMediumNames, "1:04 PM March 5, 2007"},
        {march5, 0, ""},
        {march5, 9, ""},
    };
    for (const Case& c : cases) {
        char buf[kDateTextSize];
        EXPECT_STREQ(Date_ToText(buf, c.seconds, c.flags), c.text) << std::hex << c.flags;
    }
}

// Days 11 to 13 take "th" although they end in 1, 2 and 3, while 21, 22, 23 and 31 go by their
// last digit again.
TEST(DateToText, OrdinalEndings) {
    // 2007-01-01 plus n days gives January n + 1.
    struct Case {
        int day;
        const char* text;
    };
    for (const Case& c : {Case{1, "Jan 1st, 2007"}, Case{2, "Jan 2nd, 2007"}, Case{3, "Jan 3rd, 2007"},
                          Case{4, "Jan 4th, 2007"}, Case{11, "Jan 11th, 2007"}, Case{12, "Jan 12th, 2007"},
                          Case{13, "Jan 13th, 2007"}, Case{21, "Jan 21st, 2007"}, Case{22, "Jan 22nd, 2007"},
                          Case{23, "Jan 23rd, 2007"}, Case{31, "Jan 31st, 2007"}}) {
        char buf[kDateTextSize];
        // Day 31 adds 30 * 86400 = 2592000 seconds to midnight of January 1.
        EXPECT_STREQ(Date_ToText(buf, 1167609600 + uint32_t(c.day - 1) * 86400, kDateShortNames | kDateOrdinal), c.text);
    }
}

}  // namespace
