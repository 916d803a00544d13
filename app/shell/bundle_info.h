#pragma once
// The program's name and version as the title bar, the menus and the version check use them.
#include <string_view>

inline constexpr std::string_view kBundleName = "Zarnok Prime";
inline constexpr std::string_view kBundleVersion = "1.0";
// The product the tracker keeps version records for.
inline constexpr std::string_view kTrackerProduct = "Zarnok";
