#pragma once
// What a benchmark's child process of the game or the editor is given before it starts: its
// own home and settings folders under `home`, silent audio and the built resources; and what
// it used and told when it ended.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline void useOwnFolders(const std::filesystem::path& home, const char* resources) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("ZARNOK_RESOURCES", resources, 1);
}

// Processor seconds, user and system, of an ended child (wait4).
inline double childSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The frames the editor's windows drew, as it told on quitting in the file `report` (its
// stderr); -1 when it did not tell.
inline long editorFramesReported(const std::string& report) {
    long frames = -1;
    if (std::FILE* f = std::fopen(report.c_str(), "r")) {
        char line[256];
        long drawn = 0, seen = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "zarnok-editor: %ld frames drawn in %ld ticks", &drawn, &seen) == 2) frames = drawn;
        std::fclose(f);
    }
    return frames;
}
