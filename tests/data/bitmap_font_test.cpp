/*
 * Checks the rasterised bitmap fonts both in memory and as the engine reads them back from disk.
 * The fonts() helper rasterises every style on first call and keeps the result, so the tests share
 * one set and must not change it. Tests go from a character to its Mac Roman byte, then to an
 * atlas cell, and look at the cell's pixels or its glyph metrics. Each asserts that three fonts
 * exist before indexing, since a font that failed to rasterise is missing from the set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "data/bitmap_font.h"
#include "engine/zt_engine_fonts.h"
#include "generated_set.h"
#include "lib/core/mac_roman.h"

namespace {

using namespace resgen;

// Fonts are rasterised once for the whole suite: each takes a noticeable moment.
const std::vector<RasterisedFont>& fonts() {
    static const std::vector<RasterisedFont> all = [] {
        std::vector<RasterisedFont> v;
        for (const FontStyle& s : gameFonts()) {
            auto f = rasteriseFont(s, s.number);
            // A failed font is left out, not stored empty, so indexes here match those of
            // gameFonts() only when none failed.
            if (f) v.push_back(std::move(*f));
        }
        return v;
    }();
    return all;
}

// The character must have a Mac Roman byte: the result is dereferenced without a check.
int byteOf(char32_t cp) { return *macroman::fromUnicode(cp); }

// Ink in a cell, counted in the columns from `fromX` on (relative to the cell).
int inkIn(const Canvas& atlas, int cell, int fromX = 0) {
    // Pixels of alpha 0.1 or less do not count, so faint edge smoothing is not taken for ink. With
    // fromX at kCellPixels no column is left and the count is 0.
    int n = 0;
    for (int y = 0; y < kCellPixels; ++y)
        for (int x = fromX; x < kCellPixels; ++x)
            if (atlas.pixel(cellLeft(cell) + x, cellTop(cell) + y).a > 0.1f) ++n;
    return n;
}

TEST(BitmapFont, MakesFontsZeroToTwo) {
    ASSERT_EQ(fonts().size(), 3u) << "DejaVu Sans and DejaVu Sans Bold must be installed";
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(gameFonts()[i].number, static_cast<int>(i));
}

struct InkCase {
    char32_t cp;
    bool inked;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter, so 'A' reads
// as U+41 and not as raw bytes.
void PrintTo(const InkCase& c, std::ostream* os) { *os << "U+" << std::hex << static_cast<uint32_t>(c.cp); }

class CellInk : public testing::TestWithParam<InkCase> {};

TEST_P(CellInk, MacRomanByteSelectsTheCellOfItsGlyph) {
    ASSERT_EQ(fonts().size(), 3u);
    const int cell = cellOfByte(byteOf(GetParam().cp));
    for (const RasterisedFont& f : fonts()) EXPECT_EQ(inkIn(f.atlas, cell) > 0, GetParam().inked) << static_cast<uint32_t>(GetParam().cp);
}

INSTANTIATE_TEST_SUITE_P(Characters, CellInk,
                         testing::Values(InkCase{U'A', true}, InkCase{U'z', true}, InkCase{U'0', true}, InkCase{U'é', true},
                                         InkCase{U'Ä', true}, InkCase{U'ß', true}, InkCase{U'€', true}, InkCase{U'ﬂ', true},
                                         InkCase{U' ', false}, InkCase{U'\t', false}));

TEST(BitmapFont, LetterAIsInRowFourColumnZero) {
    ASSERT_EQ(fonts().size(), 3u);
    // Byte 65 gives cell 64, one less than the byte; with 16 cells to a row, 64 = 4 * 16 + 0,
    // hence row four, column zero.
    EXPECT_EQ(cellOfByte('A'), 64);
    EXPECT_EQ(cellLeft(64), 0);
    EXPECT_EQ(cellTop(64), 4 * kCellPixels);
    // The glyph really is an A: the cell of 'B' next to it differs.
    const Canvas& a = fonts()[0].atlas;
    // Counts the pixels where just one of the two cells is more than half opaque, so two equal or
    // two empty cells would give 0.
    int differing = 0;
    for (int y = 0; y < kCellPixels; ++y)
        for (int x = 0; x < kCellPixels; ++x)
            differing += (a.pixel(x, 4 * 32 + y).a > 0.5f) != (a.pixel(32 + x, 4 * 32 + y).a > 0.5f);
    EXPECT_GT(differing, 20);
}

TEST(BitmapFont, WidthsFollowTheLetters) {
    ASSERT_EQ(fonts().size(), 3u);
    for (const RasterisedFont& f : fonts()) {
        // Widths are shares of the cell's side, so 0.5 is half a cell.
        auto w = [&](char32_t cp) { return f.data.glyphs[cellOfByte(byteOf(cp))].width; };
        EXPECT_GT(w(U'W'), w(U'i'));
        EXPECT_GT(w(U'm'), w(U'n'));
        EXPECT_GT(w(U' '), 0.1);
        EXPECT_LT(w(U' '), 0.5);
        EXPECT_DOUBLE_EQ(w(U'1'), w(U'2'));  // DejaVu's figures share one width
        EXPECT_EQ(f.data.glyphs[cellOfByte(9)].width, 0.0);  // control codes take no room
    }
}

TEST(BitmapFont, NoInkBeyondAGlyphsWidthWhereDrawingWouldCutItOff) {
    ASSERT_EQ(fonts().size(), 3u);
    for (const RasterisedFont& f : fonts())
        for (int cell = 0; cell < kGlyphCells; ++cell) {
            const double w = f.data.glyphs[cell].width;
            ASSERT_GE(w, 0.0);
            ASSERT_LE(w, 1.0) << cell;  // wider would draw from the next cell
            // The width is rounded up to whole columns: in a 32-pixel cell 0.53 gives 16.96, so
            // columns 17 to 31 must be empty. At a width of 1.0 no column remains to check.
            EXPECT_EQ(inkIn(f.atlas, cell, static_cast<int>(std::ceil(w * kCellPixels))), 0) << "cell " << cell;
            EXPECT_EQ(f.data.glyphs[cell].hOffset, 0.0);
            EXPECT_EQ(f.data.glyphs[cell].vOffset, 0.0);
        }
}

TEST(BitmapFont, PingBarsAreDrawnInTheirCells) {
    ASSERT_EQ(fonts().size(), 3u);
    for (const RasterisedFont& f : fonts()) {
        const int lit = inkIn(f.atlas, cellOfByte(kPingBarLitByte)), blank = inkIn(f.atlas, cellOfByte(kPingBarBlankByte));
        EXPECT_GT(blank, 0);
        EXPECT_GT(lit, blank);  // the lit bar is filled, the blank one only outlined
    }
}

TEST(BitmapFont, GlyphsAreWhiteSoThatTextTakesItsOwnColour) {
    ASSERT_EQ(fonts().size(), 3u);
    const Canvas& a = fonts()[1].atlas;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Rgba p = a.pixel(x, y);
            // Nearly transparent pixels are skipped, as their colour hardly shows. For the rest
            // the smallest channel is tested, which holds all three near 1.
            if (p.a > 0.2f) {
                ASSERT_GT(std::min({p.r, p.g, p.b}), 0.99f) << x << "," << y;
            }
        }
}

TEST(FontFile, TheEngineReadsBackEveryCellOfTheRasterisedFonts) {
    ASSERT_EQ(fonts().size(), 3u);
    ZTEngineFonts read;
    // Calling dataFolder() generates the files if no earlier test has, so this test can also run
    // alone.
    read.load(data_test::dataFolder());
    for (size_t f = 0; f < fonts().size(); ++f) {
        const int32_t font = gameFonts()[f].number;
        SCOPED_TRACE(font);
        EXPECT_EQ(std::filesystem::file_size(data_test::dataFolder() + ZTEngineFonts::fontFileName(font)), 6124u);
        EXPECT_EQ(read.getFontSpriteMapFont(font), fonts()[f].data.atlasNumber);
        for (int c = 0; c < kGlyphCells; ++c) {
            const GlyphMetrics& g = fonts()[f].data.glyphs[static_cast<size_t>(c)];
            // Exact equality is meant: a file format that rounded the metrics would fail here.
            ASSERT_EQ(read.getFontWidthFont(font, c), g.width) << "cell " << c;
            ASSERT_EQ(read.getFontHOffsetFont(font, c), g.hOffset);
            ASSERT_EQ(read.getFontVOffsetFont(font, c), g.vOffset);
        }
    }
}

}  // namespace
