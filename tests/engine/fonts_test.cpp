// Bitmap fonts: glyph cells, measuring, drawing and the font files.
#include <gtest/gtest.h>

#include <filesystem>

#include "drawing_fixture.h"
#include "engine/ds_stream.h"
#include "lib/core/mac_roman.h"

namespace {

using namespace engine_test;

// One Mac OS Roman byte as the program's text.
std::string charOf(uint8_t byte) { return macroman::decode(std::string(1, static_cast<char>(byte))); }

// Font 0 draws from a 512 by 512 atlas, so a 32-pixel cell spans 1/16 (0.0625) of the texture each
// way, a figure the tests below rely on. Glyph widths start at 1.0, making each glyph as wide as
// the text height until a test changes it.
struct FontTest : DrawingFixture, testing::Test {
    FontTest() {
        fonts().setFontSpriteMapFont(0, addAtlas(512, 512));
        gl->setColor(0.1, 0.2, 0.3, 0.4);
    }
};

// Cells lie 16 to a row, and a byte uses the cell one below its value. Byte 122 is cell 121 = 7 *
// 16 + 9, so row 7, column 9.
TEST_F(FontTest, EachByteDrawsFromItsCell) {
    struct Case { uint8_t byte; int column, row; };
    // 'A' is cell 64; byte 1 is cell 0; 0xFF (a caron in Mac OS Roman) is the last cell, 254.
    for (const Case c : {Case{65, 0, 4}, Case{33, 0, 2}, Case{1, 0, 0}, Case{122, 9, 7}, Case{0xFF, 14, 15}}) {
        // Emptying the record first makes quads()[0] belong to this case and not to an earlier
        // one.
        gl->drawn.clear();
        engine.DrawText(charOf(c.byte), 10, 20, 40);
        ASSERT_EQ(gl->quads().size(), 1u) << int(c.byte);
        const Drawn q = gl->quads()[0];
        const double u0 = 32.0 * c.column / 512, u1 = (32.0 * c.column + 32) / 512;
        // Only the vertical texture edges are drawn in, by 0.003 at top and bottom; the horizontal
        // ones sit exactly on the cell's borders.
        const double v0 = 32.0 * c.row / 512 + 0.003, v1 = (32.0 * c.row + 32) / 512 - 0.003;
        // Corners in order: top left, bottom left, bottom right, top right.
        const EngineVertex expected[4] = {{10, 20, u0, v0}, {10, 60, u0, v1}, {50, 60, u1, v1}, {50, 20, u1, v0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(q.corners[i].x, expected[i].x) << int(c.byte) << " corner " << i;
            EXPECT_DOUBLE_EQ(q.corners[i].y, expected[i].y) << int(c.byte) << " corner " << i;
            EXPECT_DOUBLE_EQ(q.corners[i].u, expected[i].u) << int(c.byte) << " corner " << i;
            EXPECT_DOUBLE_EQ(q.corners[i].v, expected[i].v) << int(c.byte) << " corner " << i;
        }
        EXPECT_EQ(q.texture, engine.getSpriteMapNumber(0)->textureNumber());
        EXPECT_EQ(q.colour, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4})) << "the caller's colour stays";
    }
}

// A width is a fraction of the text height and also narrows the part of the cell that is sampled,
// so 0.5 at height 40 gives a quad 20 wide showing 16 of 32 pixels. Offsets count whole cells of
// 0.0625 and move the texture coordinates, not the quad.
TEST_F(FontTest, WidthsAndOffsetsShapeTheGlyph) {
    fonts().setFontWidthFont(0, 64, 0.5);
    fonts().setFontHOffsetFont(0, 64, 2);
    fonts().setFontVOffsetFont(0, 64, -1);
    engine.DrawText("A", 10, 20, 40);
    ASSERT_EQ(gl->quads().size(), 1u);
    const Drawn q = gl->quads()[0];
    EXPECT_DOUBLE_EQ(q.maxX() - q.minX(), 20);  // half the height
    EXPECT_DOUBLE_EQ(q.corners[0].u, 0 + 2 * 0.0625);
    EXPECT_DOUBLE_EQ(q.corners[2].u, 16.0 / 512 + 2 * 0.0625);  // the left 16 pixels of the cell
    EXPECT_DOUBLE_EQ(q.corners[0].v, 128.0 / 512 + 0.003 - 0.0625);
}

TEST_F(FontTest, MeasuredWidthsEqualWhatIsDrawn) {
    fonts().setFontWidthFont(0, 'W' - 1, 0.9);
    fonts().setFontWidthFont(0, 'i' - 1, 0.25);
    fonts().setFontWidthFont(0, ' ' - 1, 0.3);
    fonts().setFontWidthFont(0, 0x80 - 1, 0.6);  // A with diaeresis
    // Each text ends in a visible glyph, because the check takes the right edge of the last quad
    // and a trailing space would leave none. The last text is UTF-8 for the byte 0x80 whose width
    // is set above, followed by W.
    for (const std::string text : {"W", "Wii", "i W i", "W  W", "\xC3\x84W"}) {
        gl->drawn.clear();
        engine.DrawText(text, 5, 0, 20);
        ASSERT_FALSE(gl->quads().empty()) << text;
        EXPECT_NEAR(gl->quads().back().maxX() - 5, engine.getTextWidth(text, 20), 1e-9) << text;
    }
}

TEST_F(FontTest, TheSpaceAdvancesButIsNotDrawn) {
    fonts().setFontWidthFont(0, 31, 0.25);
    engine.DrawText("A B", 0, 0, 20);
    const auto quads = gl->quads();
    ASSERT_EQ(quads.size(), 2u);
    // A advances by 20 and the space by 0.25 * 20 = 5, so B starts at 25 and the whole text
    // measures 45.
    EXPECT_DOUBLE_EQ(quads[1].minX(), 20 + 5);
    EXPECT_DOUBLE_EQ(engine.getTextWidth("A B", 20), 45);
}

// Drawing and measuring share the same cut: 300 characters at height 10 measure 255 * 10 = 2550,
// the same as a text of exactly 255.
TEST_F(FontTest, AtMost255CharactersAreDrawnAndMeasured) {
    const std::string text(300, 'x');
    engine.DrawText(text, 0, 0, 10);
    EXPECT_EQ(gl->quads().size(), 255u);
    EXPECT_DOUBLE_EQ(engine.getTextWidth(text, 10), 2550);
    EXPECT_DOUBLE_EQ(engine.getTextWidth(std::string(255, 'x'), 10), 2550);
}

TEST_F(FontTest, TextsWithoutGlyphsDrawAndMeasureNothing) {
    // The explicit length keeps the zero byte inside the string; a plain literal would end at it.
    // The zero byte neither draws nor advances, so A and B alone give 2 * 10 = 20.
    const std::string nul("A\0B", 3);  // byte 0 has no cell
    engine.DrawText(nul, 0, 0, 10);
    EXPECT_EQ(gl->quads().size(), 2u);
    EXPECT_DOUBLE_EQ(engine.getTextWidth(nul, 10), 20);
    gl->drawn.clear();
    engine.DrawText("", 0, 0, 10);
    EXPECT_EQ(engine.getTextWidth("", 10), 0);
    EXPECT_TRUE(gl->quads().empty());
}

// A name from a level file or a peer keeps the characters the font has; each one it lacks, and
// each byte that is not UTF-8, shows as "?" in its place.
TEST_F(FontTest, CharactersTheFontLacksShowAsQuestionMarks) {
    // One unsupported character gives one mark however many bytes encode it. The literal with the
    // stray 0xFF is split because the hex escape would otherwise take the b as a further digit.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"L\xC3\xA4ufer \xE2\x98\x83", "L\x8Aufer ?"},  // a snowman after an a with diaeresis
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},
        {"a\xFF" "b", "a?b"},
        {"\xF0\x9F\x98\x80!", "?!"},
    };
    // Half width sets the question mark apart from the default of 1.0, so the width check fails if
    // a replaced character is measured with any other glyph's full width.
    fonts().setFontWidthFont(0, '?' - 1, 0.5);
    for (const auto& c : cases) {
        EXPECT_EQ(ZTEngineFonts::glyphBytes(c.text), c.shown) << c.text;
        gl->drawn.clear();
        engine.DrawText(c.text, 0, 0, 10);
        size_t drawn = 0;
        // Spaces advance without a quad, so only the other characters count.
        for (const char ch : c.shown) drawn += ch != ' ';
        EXPECT_EQ(gl->quads().size(), drawn) << c.text;
        // The expected bytes are Mac OS Roman while measuring takes the program's text, so they
        // are decoded first; a raw 0x8A would itself turn into a question mark.
        EXPECT_DOUBLE_EQ(engine.getTextWidth(c.text, 10), engine.getTextWidth(macroman::decode(c.shown), 10)) << c.text;
    }
}

TEST_F(FontTest, AFontWithoutALoadedAtlasDrawsNothing) {
    fonts().setFontSpriteMapFont(4, 77);  // an empty slot
    engine.setCurrentFont(4);
    engine.DrawText("abc", 0, 0, 10);
    EXPECT_TRUE(gl->quads().empty());
    EXPECT_EQ(engine.getTextWidth("abc", 10), 30);  // still measured
}

TEST_F(FontTest, WidthsTruncateTowardZeroAsIntegers) {
    fonts().setFontWidthFont(0, 'a' - 1, 0.599);
    EXPECT_DOUBLE_EQ(engine.getTextWidth("a", 100), 59.9);
    EXPECT_EQ(engine.getTextWidthInt("a", 100), 59);
    // The sum 51.98 becomes 51, where rounding would give 52.
    EXPECT_EQ(engine.getTextWidthInt("abc", 20), 60 - 20 + 11);  // 11.98 + 20 + 20
}

TEST_F(FontTest, FontSelection) {
    for (const auto& [asked, got] : {std::pair{10, 0}, {-1, 0}, {9, 9}, {3, 3}}) {
        // Starting from font 5 shows that a number outside 0 to 9 selects font 0 and does not
        // simply leave the current font in place.
        engine.setCurrentFont(5);
        engine.setCurrentFont(asked);
        EXPECT_EQ(engine.getCurrentFont(), got) << asked;
    }
}

// --- Font files -----------------------------------------------------------------------------------

struct FontFileTest : DrawingFixture, testing::Test {
    // Saving fails when the Fonts folder is missing, so it has to exist before a test calls
    // saveFont.
    FontFileTest() { std::filesystem::create_directories(dir.file("Fonts")); }
    std::string fontFile(int f) { return dir.file("Fonts/Font " + std::to_string(f) + ".ZTFont"); }
};

// Loading rebuilds the state of all ten fonts: one without a file ends up inactive with atlas
// number 0 and widths of 1.0. It also returns the selection to font 0, which is why font 3 is
// chosen beforehand.
TEST_F(FontFileTest, OnlyTheFontsWithFilesHaveData) {
    fonts().setFontSpriteMapFont(0, 7);
    fonts().setFontWidthFont(0, 64, 0.5);
    ASSERT_TRUE(engine.saveFont(0));
    engine.setCurrentFont(3);
    engine.LoadFontData();
    const ZTEngineFonts& f = *engine.getFontTables();
    EXPECT_TRUE(f.isFontActive(0));
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(f.isFontActive(i)) << i;
    EXPECT_EQ(engine.getCurrentFont(), 0);
    EXPECT_EQ(f.getFontSpriteMapFont(0), 7);
    EXPECT_EQ(f.getFontWidthFont(0, 64), 0.5);
    EXPECT_EQ(f.getFontWidthFont(0, 65), 1.0);
    EXPECT_EQ(f.getFontWidthFont(5, 64), 1.0);
    EXPECT_EQ(f.getFontSpriteMapFont(5), 0);
}

// The size is 4 bytes for the atlas number plus 255 cells of 3 * 8 bytes, 6124 in all. Four
// different bytes in the atlas number expose its order, high byte first.
TEST_F(FontFileTest, TheFileHoldsTheAtlasThenThreeDoublesPerCell) {
    ZTEngineFonts& f = fonts();
    f.setFontSpriteMapFont(3, 0x01020304);
    // These values are exact in binary, so they can be compared for equality after the round trip.
    for (int c = 0; c < 255; ++c) {
        f.setFontWidthFont(3, c, c / 256.0);
        f.setFontHOffsetFont(3, c, -c);
        f.setFontVOffsetFont(3, c, c * 0.5);
    }
    ASSERT_TRUE(engine.saveFont(3));
    const std::string bytes = testing_support::readFileBytes(fontFile(3));
    ASSERT_EQ(bytes.size(), 6124u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x02\x03\x04"));
    DSStream stream(bytes.data(), bytes.size());
    EXPECT_EQ(stream.unpackInt(), 0x01020304);
    // Skips 200 whole cells, so the next three doubles are the width, horizontal offset and
    // vertical offset of cell 200.
    stream.skipForward(24 * 200);
    EXPECT_EQ(stream.unpackDouble(), 200 / 256.0);
    EXPECT_EQ(stream.unpackDouble(), -200);
    EXPECT_EQ(stream.unpackDouble(), 100);

    engine.LoadFontData();
    const ZTEngineFonts& back = *engine.getFontTables();
    EXPECT_TRUE(back.isFontActive(3));
    EXPECT_EQ(back.getFontSpriteMapFont(3), 0x01020304);
    for (int c = 0; c < 255; ++c) {
        ASSERT_EQ(back.getFontWidthFont(3, c), c / 256.0) << c;
        ASSERT_EQ(back.getFontHOffsetFont(3, c), -c) << c;
        ASSERT_EQ(back.getFontVOffsetFont(3, c), c * 0.5) << c;
    }
}

TEST_F(FontFileTest, EmptyOrCutFilesLeaveTheDefaults) {
    fonts().setFontWidthFont(2, 0, 0.5);
    ASSERT_TRUE(engine.saveFont(2));
    const std::string whole = testing_support::readFileBytes(fontFile(2));
    // One byte short of the full 6124. The width 0.5 of cell 0 is still intact in the cut file, so
    // reading 1.0 back shows that a short file is rejected whole and not applied in part.
    testing_support::writeFileBytes(fontFile(2), whole.substr(0, 6123));
    testing_support::writeFileBytes(fontFile(4), "");
    engine.LoadFontData();
    for (int f : {2, 4}) {
        EXPECT_FALSE(engine.getFontTables()->isFontActive(f)) << f;
        EXPECT_EQ(engine.getFontTables()->getFontWidthFont(f, 0), 1.0) << f;
    }
}

TEST_F(FontFileTest, SavingNeedsTablesTheFontsFolderAndAFont) {
    EXPECT_FALSE(engine.saveFont(0));  // no fonts loaded yet
    // Called only to bring the font tables into being, so the next failure comes from the missing
    // folder alone.
    fonts();
    std::filesystem::remove_all(dir.file("Fonts"));
    EXPECT_FALSE(engine.saveFont(0));
    std::filesystem::create_directories(dir.file("Fonts"));
    EXPECT_FALSE(engine.saveFont(10));
    EXPECT_TRUE(engine.saveFont(9));
}

}  // namespace

namespace {

// The text type carries number 1 although looking up 1 in the table finds nothing. The first type
// added gets number 1 as well, so the number alone does not tell the two apart.
TEST(TextSprites, TheirBuiltInTypeStaysOutOfTheTable) {
    engine_test::EngineFixture f;
    const auto& t = f.engine.getTextMasterSprite();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getName(), "TextSprite");
    EXPECT_EQ(t->getNumber(), 1);
    EXPECT_EQ(t->getDefaultLayer(), 10);
    EXPECT_EQ(t->getSizeX(), 1);
    EXPECT_EQ(t->getSizeY(), 1);
    EXPECT_EQ(t->getPivotX(), 0);
    EXPECT_EQ(t->getContactX(), 0);
    EXPECT_EQ(t->getContactSizeY(), 1);
    EXPECT_EQ(f.engine.getMasterSpriteNumber(1), nullptr);
    const int32_t first = f.addType(5, 5, 0, 0);
    EXPECT_EQ(first, 1);
    EXPECT_NE(f.engine.getMasterSpriteNumber(1), t);
}

}  // namespace
