#pragma once
// The pointer's shape: the system's arrow, text and wait cursors, and the pointing hand drawn
// from our own bitmap.
#include <array>
#include <cstdint>

namespace platform {

// Cursor identifiers.
enum : int16_t { kCursorArrow = 0, kCursorText = 1, kCursorWait = 4, kCursorHand = 5 };

// A 16 × 16 two-colour cursor: rows with the leftmost pixel in the top bit; a pixel is black where
// image and mask are set, white where only the mask is, and transparent where neither is.
struct CursorBitmap {
    std::array<uint16_t, 16> image;
    std::array<uint16_t, 16> mask;
    int hotRow, hotColumn;
};
extern const CursorBitmap kHandCursor;  // the finger tip at row 0, column 7

// Shows a cursor by identifier; false for one there is none of. Without a display, or on one
// that has no cursors, nothing is shown and the known identifiers still succeed.
bool showCursor(int16_t id);

}  // namespace platform
