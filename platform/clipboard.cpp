/*
 * Copies clipboard text through SDL, answering nullopt or false when video is not available.
 */
#include "platform/clipboard.h"

#include <SDL.h>

namespace platform {

std::optional<std::string> Clipboard::text() const {
    if (!video_.ok() || !SDL_HasClipboardText()) return std::nullopt;
    char* t = SDL_GetClipboardText();
    if (!t) return std::nullopt;
    std::string out(t);
    // SDL allocated this copy, so SDL_free must release it.
    SDL_free(t);
    if (out.empty()) return std::nullopt;
    return out;
}

bool Clipboard::setText(const std::string& text) {
    return video_.ok() && SDL_SetClipboardText(text.c_str()) == 0;
}

}  // namespace platform
