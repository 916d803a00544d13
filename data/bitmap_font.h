#pragma once
// The engine's bitmap fonts: a 512 × 512 atlas holding a 16 × 16 grid of 32-pixel cells in Mac
// OS Roman order (byte b is drawn from cell b - 1) and, per cell, the glyph's width as a
// fraction of a cell and two texture offsets. Rasterised here from DejaVu with FreeType.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/canvas.h"
#include "engine/zt_engine_fonts.h"

namespace resgen {

constexpr int kGlyphCells = 255;
constexpr int kCellPixels = 32;
constexpr int kFontAtlasPixels = 16 * kCellPixels;
constexpr int kPingBarLitByte = 166;    // the lobby's lit bar of the ping indicator
constexpr int kPingBarBlankByte = 202;  // and its unlit bar

struct GlyphMetrics {
    double width = 1.0;    // of a cell; the pen advances by size × width
    double hOffset = 0.0;  // texture shift in sixteenths of the atlas width
    double vOffset = 0.0;  // texture shift in sixteenths of the atlas height
};

// What a font file holds.
struct BitmapFont {
    int32_t atlasNumber = 0;
    std::array<GlyphMetrics, kGlyphCells> glyphs{};
};

struct FontStyle {
    int number;            // engine font number 0-9
    std::string file;      // atlas image name in Data/Textures/
    std::string family;    // DejaVu family
    bool bold;
    double slant;          // shear of the letters, as a hand leans them
    double jitterDeg;      // largest turn of a single letter
    double bounce;         // largest shift of a letter off the baseline, in pixels
    bool underline;        // a pen line under every letter (the highlighted menu font)
};

struct RasterisedFont {
    BitmapFont data;
    Canvas atlas{kFontAtlasPixels, kFontAtlasPixels};
};

// Font 0 (plain: start-up message, labels), 1 (menu text) and 2 (highlighted menu text).
// Glyphs are white: the engine multiplies them by each text's own colour.
const std::vector<FontStyle>& gameFonts();

// Rasterises one font into its atlas; nothing when the DejaVu face cannot be found.
std::optional<RasterisedFont> rasteriseFont(const FontStyle& style, int32_t atlasNumber);

// The cell that Mac OS Roman byte b (1-255) is drawn from, and where it lies in the atlas.
inline int cellOfByte(int b) { return b - 1; }
inline int cellLeft(int cell) { return (cell % 16) * kCellPixels; }
inline int cellTop(int cell) { return (cell / 16) * kCellPixels; }

// The game's fonts rasterised once per run, and the engine's font tables filled from them: the
// tables write the font files and measure the menus' captions as the engine will.
struct GameFontSet {
    std::vector<RasterisedFont> fonts;  // in the order of gameFonts()
    ZTEngineFonts tables;
};
// Throws std::runtime_error when a DejaVu face is missing.
const GameFontSet& gameFontSet();

}  // namespace resgen
