#include "platform/cursor.h"

#include <SDL.h>

namespace platform {

const CursorBitmap kHandCursor = {
    {0x0380, 0x04C0, 0x04C0, 0x04C0, 0x04C0, 0x04C0, 0x74F8, 0x9CAE, 0x4CAB, 0x240B, 0x2403, 0x1003, 0x0803, 0x0806,
     0x0406, 0x0406},
    {0x0380, 0x07C0, 0x07C0, 0x07C0, 0x07C0, 0x07C0, 0x77F8, 0xFFFE, 0x7FFF, 0x3FFF, 0x3FFF, 0x1FFF, 0x0FFF, 0x0FFE,
     0x07FE, 0x07FE},
    0,
    7,
};

namespace {

SDL_Cursor* makeCursor(int16_t id) {
    switch (id) {
    case kCursorArrow: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    case kCursorText: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    case kCursorWait: return SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    case kCursorHand: {
        Uint8 image[32], mask[32];
        for (int row = 0; row < 16; ++row) {
            image[2 * row] = static_cast<Uint8>(kHandCursor.image[row] >> 8);
            image[2 * row + 1] = static_cast<Uint8>(kHandCursor.image[row]);
            mask[2 * row] = static_cast<Uint8>(kHandCursor.mask[row] >> 8);
            mask[2 * row + 1] = static_cast<Uint8>(kHandCursor.mask[row]);
        }
        return SDL_CreateCursor(image, mask, 16, 16, kHandCursor.hotColumn, kHandCursor.hotRow);
    }
    default: return nullptr;
    }
}

}  // namespace

bool showCursor(int16_t id) {
    const bool known = id == kCursorArrow || id == kCursorText || id == kCursorWait || id == kCursorHand;
    if (!known) return false;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return true;
    // The one we showed last is freed when it is replaced, unless it is no longer the shown one
    // (video shut down and freed it, or someone else changed the cursor).
    static SDL_Cursor* shown = nullptr;
    SDL_Cursor* const cursor = makeCursor(id);
    if (!cursor) return true;  // a display without cursors of its own (the offscreen one)
    SDL_Cursor* const previous = SDL_GetCursor() == shown ? shown : nullptr;
    SDL_SetCursor(cursor);
    if (previous) SDL_FreeCursor(previous);
    shown = cursor;
    return true;
}

}  // namespace platform
