#pragma once
// Fonts for the graphics library's text, on fontconfig and FreeType: a registry of numbered font
// families, the face of a family in a style, its metrics at a pixel size, glyph coverage, and the
// font that supplies a character a face lacks. Main thread only.
//
// Family numbers: 0 (the system font) and 1 (the application font) are "DejaVu Sans", 4 (the
// monospaced font) is "DejaVu Sans Mono"; any other installed family gets a number of its own the
// first time its exact name is asked for, and keeps it for the process.
#include <cstdint>
#include <string>

struct FT_FaceRec_;

namespace platform {

constexpr int kFontSystem = 0;
constexpr int kFontApplication = 1;
constexpr int kFontMonospace = 4;

struct FontFace {            // one face of one font file, loaded once and kept
    FT_FaceRec_* face;
    std::string family;      // as the file names it
    bool bold, italic;       // what the face is by design
    std::string file;        // where it was loaded from, and its number in that file
    int index;
};

struct FontMetrics {         // whole pixels at one size
    int ascent, descent, leading, widestAdvance;
};

// The number of an installed family whose name is exactly `name` (letter case aside); 0 when
// none is installed. "DejaVu Sans" answers 1 and "DejaVu Sans Mono" 4.
int fontFamilyNumber(const std::string& name);
// The family's name, or empty for a number never given out.
std::string fontFamilyName(int number);

// The installed face closest to the family in that style; null when the family is unknown or
// no file can be loaded. The face's own bold and italic tell what a style must add by itself.
const FontFace* fontFace(int family, bool bold, bool italic);
// A face that has `ch`, the closest to `base` in style; null when no installed font has it.
const FontFace* fontFallback(const FontFace* base, char32_t ch);
bool fontHasGlyph(const FontFace* face, char32_t ch);

// Selects `pixelSize` on the face (every use sets its own size) and reports the metrics.
FontMetrics fontMetrics(const FontFace* face, int pixelSize);

// Forgets every face and number given out and reads fontconfig's set-up again (FONTCONFIG_FILE);
// for tests that bring their own. Faces handed out before stay valid.
void fontsReset();

}  // namespace platform
