#pragma once
// What a benchmark's child process of the game or the editor is given before it starts: its
// own home and settings folders under `home`, silent audio and the built resources.
#include <cstdlib>
#include <filesystem>

inline void useOwnFolders(const std::filesystem::path& home, const char* resources) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("ZARNOK_RESOURCES", resources, 1);
}
