/*
 * Answers questions about the displays by asking SDL at each call, keeping no copies of its own.
 * The mode queries go to display 0 alone, while allBounds() goes through all displays. Without
 * video, lists come back empty and single answers as nullopt, so callers need no separate check of
 * ok().
 */
#include "platform/display.h"

#include <SDL.h>

namespace platform {

namespace {

constexpr int kMainDisplay = 0;

DisplayMode fromSdl(const SDL_DisplayMode& m) {
    return DisplayMode{m.w, m.h, m.refresh_rate, static_cast<int>(SDL_BITSPERPIXEL(m.format))};
}

}  // namespace

std::vector<DisplayMode> Display::modes() const {
    std::vector<DisplayMode> out;
    if (!ok()) return out;
    const int n = SDL_GetNumDisplayModes(kMainDisplay);
    // SDL reports failure as a negative count, in which case the loop does not run and the list
    // stays empty.
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        // Drivers without real modes list a 0 x 0 placeholder: no mode a caller could use.
        if (SDL_GetDisplayMode(kMainDisplay, i, &m) == 0 && m.w > 0 && m.h > 0) out.push_back(fromSdl(m));
    }
    return out;
}

std::vector<DisplayBounds> Display::allBounds() const {
    std::vector<DisplayBounds> out;
    if (!ok()) return out;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect r;
        // A display whose bounds cannot be read is left out, so positions in the result may differ
        // from SDL's indices.
        if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(DisplayBounds{r.x, r.y, r.w, r.h});
    }
    return out;
}

bool Display::hasMode(int width, int height) const {
    for (const DisplayMode& m : modes())
        if (m.width == width && m.height == height) return true;
    return false;
}

std::optional<DisplayMode> Display::desktopMode() const {
    SDL_DisplayMode m;
    if (!ok() || SDL_GetDesktopDisplayMode(kMainDisplay, &m) != 0) return std::nullopt;
    return fromSdl(m);
}

std::optional<DisplayMode> Display::currentMode() const {
    SDL_DisplayMode m;
    if (!ok() || SDL_GetCurrentDisplayMode(kMainDisplay, &m) != 0) return std::nullopt;
    return fromSdl(m);
}

std::optional<DisplayMode> Display::bestMode(int width, int height, int refreshRate) const {
    if (!ok() || width <= 0 || height <= 0) return std::nullopt;
    // A negative rate is treated as 0, which asks for no particular rate.
    SDL_DisplayMode want{0, width, height, refreshRate < 0 ? 0 : refreshRate, nullptr};
    SDL_DisplayMode got;
    if (!SDL_GetClosestDisplayMode(kMainDisplay, &want, &got)) return std::nullopt;
    return fromSdl(got);
}

std::optional<int> Display::refreshRate() const {
    const auto m = currentMode();
    if (!m) return std::nullopt;
    return m->refreshRate;
}

}  // namespace platform
