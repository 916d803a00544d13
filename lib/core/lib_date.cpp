/*
 * Turns a count of seconds since 1970 into calendar parts and then into text. Date_ToText calls
 * Date_Breakdown for the numbers, builds a time part and a date part in separate buffers as the
 * flags choose, and joins them. Either part stays empty when its style bits match no known style.
 * Nothing is kept between calls; the month tables are constant.
 */
#include "lib/core/lib_date.h"

#include "lib/core/lib_format.h"

namespace {

// Entry m holds the days before month m + 1 in a common year, so entry m - 1 is where month m
// starts and entry m is where it ends.
constexpr int kCumulativeDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMediumMonths[12] = {"Jan", "Feb", "March", "April", "May", "June",
                                       "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
const char* const kFullMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// English ordinal ending; 11, 12 and 13 take "th" like every other teen.
const char* ordinalSuffix(long day) {
    if (day % 100 >= 11 && day % 100 <= 13) return "th";
    switch (day % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

}  // namespace

// Whole years are taken off from 1970 on until the remaining days fit into the current one; a
// 32-bit count ends in 2106, so the loop stays short.
void Date_Breakdown(uint32_t seconds, int* year, int* month, int* day, int* hour, int* minute, int* second) {
    uint32_t days = seconds / 86400;
    const uint32_t rest = seconds % 86400;
    uint32_t y = 1970;
    for (;;) {
        const uint32_t length = isLeap(y) ? 366 : 365;
        if (days < length) break;
        days -= length;
        ++y;
    }
    int m = 1;
    // The leap day moves the end of February and all later bounds, but month starts only from
    // March on. Day index 59 in a leap year is below 59 + 1, so m stays 2 and the day is 59 - 31 +
    // 1 = 29; in a common year it becomes March 1.
    const int leapDay = isLeap(y) ? 1 : 0;
    while (m < 12 && int(days) >= kCumulativeDays[m] + (m >= 2 ? leapDay : 0)) ++m;
    const int monthStart = kCumulativeDays[m - 1] + (m >= 3 ? leapDay : 0);
    if (year) *year = int(y);
    if (month) *month = m;
    if (day) *day = int(days) - monthStart + 1;
    if (hour) *hour = int(rest / 3600);
    if (minute) *minute = int(rest / 60 % 60);
    if (second) *second = int(rest % 60);
}

char* Date_ToText(char* buf, uint32_t seconds, uint32_t flags) {
    int y, mo, d, h, mi, s;
    Date_Breakdown(seconds, &y, &mo, &d, &h, &mi, &s);

    char timePart[kDateTextSize] = "";
    // The styles are compared as whole values, so setting both time bits (0x30000) matches neither
    // and gives no time part.
    const uint32_t timeStyle = flags & 0xF0000;
    if (timeStyle == kDateTimeSeconds || timeStyle == kDateTimeMinutes) {
        const bool h24 = flags & kDate24Hour;
        // On the 12-hour clock, hours 0 and 12 both show as 12: midnight is 12 AM, noon 12 PM.
        const long shownHour = h24 ? h : (h % 12 == 0 ? 12 : h % 12);
        const char* suffix = h24 ? "" : h < 12 ? " AM" : " PM";
        const int hourDigits = h24 ? 2 : 1;
        if (timeStyle == kDateTimeSeconds)
            Str_Format(timePart, sizeof timePart, "%.*ld:%.2ld:%.2ld%s", hourDigits, shownHour, long(mi),
                       long(s), suffix);
        else
            Str_Format(timePart, sizeof timePart, "%.*ld:%.2ld%s", hourDigits, shownHour, long(mi), suffix);
    }

    char datePart[kDateTextSize] = "";
    const uint32_t dateStyle = flags & 0xF;
    const bool dayFirst = flags & kDateDayFirst;
    const char* suffix = flags & kDateOrdinal ? ordinalSuffix(d) : "";
    if (dateStyle == kDateNumeric || dateStyle == kDateNumericYear4) {
        const long first = dayFirst ? d : mo, second = dayFirst ? mo : d;
        // The precision is a minimum digit count, so %.2ld still prints 2007 in full.
        if (dateStyle == kDateNumeric)
            Str_Format(datePart, sizeof datePart, "%ld/%ld/%.2ld", first, second, long(y));
        else
            Str_Format(datePart, sizeof datePart, "%ld/%ld/%.4ld", first, second, long(y));
    } else if (dateStyle >= kDateShortNames && dateStyle <= kDateFullNames) {
        const char* const* names = dateStyle == kDateShortNames    ? kShortMonths
                                   : dateStyle == kDateMediumNames ? kMediumMonths
                                                                   : kFullMonths;
        if (dayFirst)
            Str_Format(datePart, sizeof datePart, "%ld%s %s %.4ld", long(d), suffix, names[mo - 1], long(y));
        else
            Str_Format(datePart, sizeof datePart, "%s %ld%s, %.4ld", names[mo - 1], long(d), suffix, long(y));
    }

    Str_Format(buf, kDateTextSize, "%s%s%s", timePart, *timePart && *datePart ? " " : "", datePart);
    return buf;
}
