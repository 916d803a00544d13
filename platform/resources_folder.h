#pragma once
// Where the game's resources (the folder holding "Data", "Music" and "Sounds") are found; both
// programs look for them the same way.
#include <string>

namespace platform {

// ZARNOK_RESOURCES when set and not empty; otherwise the first that exists of "resources"
// beside the executable, "resources" one folder up (the build tree) and
// "share/zarnok-prime" one folder up (an installation); "resources" beside the executable
// when none does. `executablePath` empty: the running program's own.
std::string findResourcesFolder(const std::string& executablePath = "");

// The folder holding the running program.
std::string executableFolder();

// The game's folder of the user's own data: $XDG_DATA_HOME/zarnok-prime (default
// ~/.local/share/zarnok-prime), as userDataFolder of user_folders.h gives it.
std::string userDataFolder();

}  // namespace platform
