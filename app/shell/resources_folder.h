#pragma once
// Where the game's resources (the folder holding "Data", "Music" and "Sounds") are found.
#include <string>

// ZARNOK_RESOURCES when set and not empty; otherwise the first that exists of "resources"
// beside the executable, "resources" one folder up (the build tree) and
// "share/zarnok-prime" one folder up (an installation); "resources" beside the executable
// when none does. `executablePath` empty: the running program's own.
std::string findResourcesFolder(const std::string& executablePath = "");
