#pragma once
// The rules that pick screen sizes and refresh rates.
#include <cstdint>
#include <utility>

// 60 Hz up to 600 MHz, 75 Hz up to 900 MHz, 85 Hz above (an unknown clock counts as slowest).
int refreshRateForProcessor(uint64_t hz);

// A stored resolution as a screen size: the width held to 640 … 1280, and its height
// (480 for 640, 768 for 1024, 1024 for 1280, else 600).
std::pair<int, int> screenSizeForResolution(int32_t resolution);
