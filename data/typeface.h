#pragma once
// DejaVu through FreeType: finding the font files with fontconfig, rendering single glyphs to
// coverage bitmaps (optionally slanted, turned and squeezed) and drawing text onto a canvas.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/canvas.h"

namespace resgen {

// The path of a DejaVu face ("DejaVu Sans", "DejaVu Serif", ...) in its regular or bold
// style; empty when neither fontconfig nor the usual folder has it.
std::string findDejaVu(const std::string& family, bool bold);

struct GlyphImage {
    int width = 0, height = 0;   // bitmap size; 0 × 0 for a glyph without ink (the space)
    int left = 0, top = 0;       // bitmap offset from the pen: right of it, above the baseline
    double advance = 0;          // pen advance in pixels
    bool present = false;        // the face has a glyph for the character
    std::vector<uint8_t> coverage;  // width × height, rows top first
};

class Typeface {
public:
    // Opens a font file at a pixel size (the em); check ok() before use.
    Typeface(const std::string& path, double pixelSize);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    bool ok() const { return face_ != nullptr; }
    double ascender() const;   // pixels above the baseline
    double descender() const;  // pixels below the baseline, positive

    // One glyph; `slant` shears x by slant × height above the baseline, `turnDeg` turns it
    // about the pen position, `squeeze` scales it horizontally.
    GlyphImage render(char32_t cp, double slant = 0, double turnDeg = 0, double squeeze = 1) const;
    // Draws UTF-8 text with its baseline starting at (x, y); returns the advance.
    double drawText(Canvas& canvas, const std::string& utf8, double x, double y, Rgba colour) const;

private:
    struct Library;
    std::shared_ptr<Library> lib_;
    void* face_ = nullptr;  // FT_Face, kept opaque so that callers need no FreeType headers
};

}  // namespace resgen
