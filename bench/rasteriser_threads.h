#pragma once
// The worker-thread count Mesa's software rasteriser was given, as the environment holds it once
// the program's window is open (the platform layer sets it where the user has not).
#include <cstdlib>
#include <string>

inline std::string rasteriserThreads() {
    const char* n = std::getenv("LP_NUM_THREADS");
    return n ? std::string("LP_NUM_THREADS=") + n : std::string("LP_NUM_THREADS unset");
}
