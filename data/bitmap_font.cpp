#include "data/bitmap_font.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "data/rng.h"
#include "data/sketch.h"
#include "data/typeface.h"
#include "lib/core/mac_roman.h"

namespace resgen {

namespace {

constexpr double kEmPixels = 24.0;
constexpr int kBaseline = 25;  // from the cell's top; leaves room for accents on capitals

bool isControl(int b) { return b < 32 || b == 127; }

// Copies a glyph bitmap into its cell, with the pen at cell x `originX` on the baseline;
// whatever would fall outside the cell is cut off so that no neighbour is touched.
void placeGlyph(Canvas& atlas, int cell, const GlyphImage& g, int originX, int baselineShift) {
    const int cx = cellLeft(cell), cy = cellTop(cell);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const int px = originX + g.left + x, py = kBaseline + baselineShift - g.top + y;
            if (px < 0 || py < 0 || px >= kCellPixels || py >= kCellPixels) continue;
            const uint8_t v = g.coverage[static_cast<size_t>(y) * g.width + x];
            if (v) atlas.blend(cx + px, cy + py, palette::white, v / 255.0f);
        }
}

// The lobby's ping bars: a filled bar and an empty one, as tall as a capital.
double drawPingBar(Canvas& atlas, int cell, bool lit, Rng& rng) {
    Sketch sk(atlas, rng);
    const double x = cellLeft(cell) + 2, y = cellTop(cell) + 7, w = 6, h = kBaseline - 7;
    const auto box = rectPoints(x, y, w, h);
    if (lit) sk.fillPolygon(box, palette::white);
    else sk.polygon(box, Pen{palette::white, 1.5, 0.2});
    return (w + 4) / kCellPixels;
}

}  // namespace

const std::vector<FontStyle>& gameFonts() {
    static const std::vector<FontStyle> fonts = {
        {0, "Font0.png", "DejaVu Sans", false, 0.0, 0.0, 0.0, false},
        {1, "Font1.png", "DejaVu Sans", false, 0.12, 2.0, 0.6, false},
        {2, "Font2.png", "DejaVu Sans", true, 0.12, 2.0, 0.6, true},
    };
    return fonts;
}

std::optional<RasterisedFont> rasteriseFont(const FontStyle& style, int32_t atlasNumber) {
    const Typeface face(findDejaVu(style.family, style.bold), kEmPixels);
    if (!face.ok()) return std::nullopt;
    RasterisedFont font;
    font.data.atlasNumber = atlasNumber;
    Rng rng(seedFromName(style.file.c_str()));
    const double spaceWidth = face.render(U' ').advance / kCellPixels;
    for (int b = 1; b <= kGlyphCells; ++b) {
        const int cell = cellOfByte(b);
        GlyphMetrics& m = font.data.glyphs[cell];
        // Every letter gets its own small irregularity, drawn whether or not it is used, so
        // that one letter's look never depends on another's.
        const double turn = rng.signedUnit() * style.jitterDeg;
        const int shift = static_cast<int>(std::lround(rng.signedUnit() * style.bounce));
        if (isControl(b)) {
            m.width = 0.0;
            continue;
        }
        if (b == kPingBarLitByte || b == kPingBarBlankByte) {
            m.width = drawPingBar(font.atlas, cell, b == kPingBarLitByte, rng);
            continue;
        }
        GlyphImage g = face.render(macroman::toUnicode(static_cast<uint8_t>(b)), style.slant, turn);
        if (!g.present) {  // a character DejaVu lacks reads as a gap
            m.width = spaceWidth;
            continue;
        }
        // The pen starts where no ink falls left of the cell; the width covers the advance and
        // all the ink, squeezing letters that would not fit in one cell.
        int origin = std::max(1, 1 - g.left);
        double needed = std::max(origin + g.advance, static_cast<double>(origin + g.left + g.width));
        if (needed > kCellPixels) {
            const double squeeze = (kCellPixels - 1.0) / needed;
            g = face.render(macroman::toUnicode(static_cast<uint8_t>(b)), style.slant, turn, squeeze);
            origin = std::max(1, 1 - g.left);
            needed = std::min(static_cast<double>(kCellPixels),
                              std::max(origin + g.advance, static_cast<double>(origin + g.left + g.width)));
        }
        placeGlyph(font.atlas, cell, g, origin, shift);
        m.width = needed / kCellPixels;
        if (style.underline && b != ' ') {
            Sketch sk(font.atlas, rng);
            const double y = cellTop(cell) + kBaseline + 3.0;
            sk.fillPolygon(rectPoints(cellLeft(cell), y, needed, 1.6), palette::white);
        }
    }
    font.data.glyphs[cellOfByte(' ')].width = spaceWidth;
    // The figures share one width, as in the face, so that counting numbers do not jitter.
    double figures = 0;
    for (int b = '0'; b <= '9'; ++b) figures = std::max(figures, font.data.glyphs[cellOfByte(b)].width);
    for (int b = '0'; b <= '9'; ++b) font.data.glyphs[cellOfByte(b)].width = figures;
    return font;
}

const GameFontSet& gameFontSet() {
    static const GameFontSet set = [] {
        GameFontSet s;
        for (const FontStyle& style : gameFonts()) {
            auto font = rasteriseFont(style, style.number);
            if (!font) throw std::runtime_error("no DejaVu face for font " + std::to_string(style.number));
            s.tables.setFontSpriteMapFont(style.number, font->data.atlasNumber);
            for (int c = 0; c < kGlyphCells; ++c) {
                const GlyphMetrics& g = font->data.glyphs[static_cast<size_t>(c)];
                s.tables.setFontWidthFont(style.number, c, g.width);
                s.tables.setFontHOffsetFont(style.number, c, g.hOffset);
                s.tables.setFontVOffsetFont(style.number, c, g.vOffset);
            }
            s.fonts.push_back(std::move(*font));
        }
        return s;
    }();
    return set;
}

}  // namespace resgen
