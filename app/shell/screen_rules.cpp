/*
 * Maps processor clocks to refresh rates and stored resolutions to screen sizes.
 */
#include "app/shell/screen_rules.h"

#include "app/prefs/game_preferences.h"

int refreshRateForProcessor(uint64_t hz) {
    // Whole megahertz, rounded down: 900,999,999 Hz counts as 900 and still gets 75.
    const uint64_t mhz = hz / 1'000'000;
    if (mhz > 900) return 85;
    if (mhz > 600) return 75;
    return 60;
}

std::pair<int, int> screenSizeForResolution(int32_t resolution) {
    const int width = prefs::clampScreenResolution(resolution);
    switch (width) {
        case 640: return {640, 480};
        case 1024: return {1024, 768};
        case 1280: return {1280, 1024};
        default: return {width, 600};
    }
}
