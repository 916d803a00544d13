// Put before SDL into a benchmark's child (LD_PRELOAD): the display reports the refresh rate in
// ZARNOK_BENCH_DISPLAY_HZ as its own, so that programs whose rules differ for a display that
// tells none (the offscreen driver and Xvfb say 0 Hz) both run at one rate.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>

namespace {

using ModeCall = int (*)(int, SDL_DisplayMode*);

int withRate(const char* name, int display, SDL_DisplayMode* mode) {
    const auto real = reinterpret_cast<ModeCall>(dlsym(RTLD_NEXT, name));
    if (!real) return -1;
    const int result = real(display, mode);
    const char* hz = std::getenv("ZARNOK_BENCH_DISPLAY_HZ");
    if (result == 0 && mode && hz && std::atoi(hz) > 0) mode->refresh_rate = std::atoi(hz);
    return result;
}

}  // namespace

extern "C" int SDL_GetCurrentDisplayMode(int display, SDL_DisplayMode* mode) {
    return withRate("SDL_GetCurrentDisplayMode", display, mode);
}

extern "C" int SDL_GetDesktopDisplayMode(int display, SDL_DisplayMode* mode) {
    return withRate("SDL_GetDesktopDisplayMode", display, mode);
}
