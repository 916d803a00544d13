#pragma once
// The engine's ten bitmap fonts. A font is an atlas holding a 16 x 16 grid of 32-pixel glyph
// cells plus a width and a texture shift per cell. Text is drawn byte by byte in Mac OS Roman:
// byte b uses cell b - 1 (column (b - 1) mod 16, row (b - 1) / 16); the space is never drawn
// but advances the pen. At most the first 255 characters of a text are drawn and measured.
//
// Font file "Fonts/Font %d.ZTFont" (6,124 bytes, big-endian): the atlas number (int32), then
// for each of the 255 cells its width, horizontal and vertical offset (three doubles).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/zt_engine.h"

class EngineGL;
class ZTEngineSpriteMap;

class ZTEngineFonts final : public EngineFonts {
public:
    static constexpr int kFonts = 10;
    static constexpr int kCells = 255;
    static constexpr int kMaxCharacters = 255;
    static constexpr int kSpaceCell = 31;
    static constexpr size_t kFileSize = 4 + kCells * 3 * 8;

    ZTEngineFonts() { reset(); }

    // Loading and saving below a data folder ending in "/".
    void reset();  // every cell 1.0 wide, no shifts, atlas 0; only font 0 has data; font 0 current
    void load(const std::string& dataPath);  // reset, then every font file found
    // Reads one font file; false (the font unchanged) when it is missing, empty or cut short.
    bool loadFontFile(int32_t font, const std::string& path);
    bool saveFont(int32_t font, const std::string& dataPath) const;  // false when not written
    static std::string fontFileName(int32_t font);                   // "Fonts/Font %d.ZTFont"

    // Selection and measuring (EngineFonts).
    void setCurrentFont(int32_t font) override { currentFont = font >= 0 && font < kFonts ? font : 0; }
    int32_t getCurrentFont() const override { return currentFont; }
    double getTextWidth(const std::string& text, double size) const;
    int32_t getTextWidthInt(const std::string& text, double size) const override;

    // Draws with the current font, (x, y) the top-left corner of the first glyph, size the
    // glyph height; the caller's colour and blending stay. Draws nothing without a loaded
    // atlas.
    void drawText(EngineGL& gl, ZTEngineSpriteMap* atlas, const std::string& text, double x, double y,
                  double size) const;

    // The bytes a text is drawn with: its first 255 characters in Mac OS Roman, a character the
    // set lacks shown as "?". Byte 0 has no cell: drawing and measuring pass over it.
    static std::string glyphBytes(const std::string& text);

    // Tables, unchecked: fonts 0-9, cells 0-254. The setters mark the font as having data.
    void setFontWidthFont(int32_t font, int32_t cell, double width);
    double getFontWidthFont(int32_t font, int32_t cell) const { return ZTFontsWidth[font][cell]; }
    void setFontHOffsetFont(int32_t font, int32_t cell, double offset);
    double getFontHOffsetFont(int32_t font, int32_t cell) const { return ZTFontsHOffset[font][cell]; }
    void setFontVOffsetFont(int32_t font, int32_t cell, double offset);
    double getFontVOffsetFont(int32_t font, int32_t cell) const { return ZTFontsVOffset[font][cell]; }
    void setFontSpriteMapFont(int32_t font, int32_t atlas);
    int32_t getFontSpriteMapFont(int32_t font) const { return ZTFontsSpriteMap[font]; }
    bool isFontActive(int32_t font) const { return ZTFontsActiveFlag[font]; }

private:
    using Cells = std::array<double, kCells>;
    std::array<Cells, kFonts> ZTFontsWidth{};
    std::array<Cells, kFonts> ZTFontsHOffset{};
    std::array<Cells, kFonts> ZTFontsVOffset{};
    std::array<int32_t, kFonts> ZTFontsSpriteMap{};
    std::array<bool, kFonts> ZTFontsActiveFlag{};
    int32_t currentFont = 0;
};
