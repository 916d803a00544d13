// The present local time as text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "platform/local_time.h"

namespace {

TEST(LocalTime, TheHighscoreDateHasItsShape) {
    // A zone far from UTC shows the text is local: the hour differs from the UTC hour by 14.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string utc = platform::localTimeText("%H:%M %Y-%m-%d");
    setenv("TZ", "<+14>-14", 1);
    tzset();
    const std::string ahead = platform::localTimeText("%H");
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    ASSERT_EQ(utc.size(), 16u) << utc;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 14u, 15u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(utc[i]))) << utc;
    EXPECT_EQ(utc[2], ':');
    EXPECT_EQ(utc[5], ' ');
    EXPECT_EQ(utc[10], '-');
    EXPECT_EQ(utc[13], '-');
    const int hourUtc = std::atoi(utc.substr(0, 2).c_str());
    const int hourAhead = std::atoi(ahead.c_str());
    // The minute may turn between the two reads; the hour then moves with it at most by one.
    const int difference = (hourAhead - hourUtc + 24) % 24;
    EXPECT_TRUE(difference == 14 || difference == 15) << utc << " / " << ahead;
}

TEST(LocalTime, APatternThatMakesNothingGivesAnEmptyText) { EXPECT_EQ(platform::localTimeText(""), ""); }

}  // namespace
