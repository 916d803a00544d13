// How sprites draw: one quad from the atlas, tiles, text sprites, edit fields and the contact
// box, as the recorder sees them in engine coordinates.
#include <gtest/gtest.h>

#include <cmath>

#include "drawing_fixture.h"

namespace {

using namespace engine_test;

// The helpers hand out raw pointers, so the tests depend on the engine keeping its types and
// sprites until the test ends. The fixture supplies the engine and the recorder gl.
struct SpriteDrawTest : DrawingFixture, testing::Test {
    // A type of that size and pivot, cut at (ax, ay) from an atlas.
    ZTEngineMasterSprite* typeOn(int32_t atlas, double w, double h, double pivotX, double pivotY, double ax, double ay) {
        auto t = engine.getMasterSpriteNumber(addType(w, h, pivotX, pivotY));
        t->setSpriteMapNumber(atlas);
        t->setSpriteMapX(ax);
        t->setSpriteMapY(ay);
        return t.get();
    }
    // The position is the top-left corner of the unscaled sprite, not its pivot: a 64 x 32 sprite
    // at (100, 50) has its centre at (132, 66).
    ZTEngineSprite* sprite(ZTEngineMasterSprite* type, double x, double y) {
        return engine.newSprite(type->getNumber(), x, y).get();
    }
};

// Corners are numbered top left, bottom left, bottom right, top right, with y growing downwards.
// The texture coordinate is called vv because v is the vertex. Its tolerance is tighter since
// texture coordinates are fractions of the atlas, while positions run into the hundreds.
void expectCorner(const EngineVertex& v, double x, double y, double u, double vv, const std::string& what) {
    EXPECT_NEAR(v.x, x, 1e-9) << what;
    EXPECT_NEAR(v.y, y, 1e-9) << what;
    EXPECT_NEAR(v.u, u, 1e-12) << what;
    EXPECT_NEAR(v.v, vv, 1e-12) << what;
}

TEST_F(SpriteDrawTest, OneQuadCutFromTheAtlas) {
    ZTEngineMasterSprite* type = typeOn(addAtlas(256, 128), 64, 32, 32, 16, 32, 16);
    ZTEngineSprite* s = sprite(type, 100, 50);
    s->setColorR(0.5, 0.6, 0.7, 0.8);
    s->drawSprite();
    auto quads = gl->quads();
    ASSERT_EQ(quads.size(), 1u);
    const Drawn& q = quads[0];
    // Texture coordinates are atlas pixels divided by the atlas side: u runs from 32 / 256 to (32
    // + 64) / 256, v from 16 / 128 to (16 + 32) / 128.
    expectCorner(q.corners[0], 100, 50, 32.0 / 256, 16.0 / 128, "top left");
    expectCorner(q.corners[1], 100, 82, 32.0 / 256, 48.0 / 128, "bottom left");
    expectCorner(q.corners[2], 164, 82, 96.0 / 256, 48.0 / 128, "bottom right");
    expectCorner(q.corners[3], 164, 50, 96.0 / 256, 16.0 / 128, "top right");
    EXPECT_EQ(q.colour, (std::array<double, 4>{0.5, 0.6, 0.7, 0.8}));
    EXPECT_TRUE(q.texturing);
    EXPECT_EQ(q.texture, type->getSpriteMap()->textureNumber());
    // The sprite's transform has to be undone after drawing, or it would carry over to whatever is
    // drawn next.
    EXPECT_TRUE(gl->matrix().isIdentity());

    // Turned a quarter about its centre (132, 66): the top-left corner goes to the top right.
    gl->drawn.clear();
    s->setRotation(90);
    s->drawSprite();
    quads = gl->quads();
    // Relative to the centre the corner moves from (-32, -16) to (16, -32), hence 132 + 16 and 66
    // - 32. Its texture coordinates stay with it.
    expectCorner(quads[0].corners[0], 148, 34, 32.0 / 256, 16.0 / 128, "turned");
    EXPECT_TRUE(gl->matrix().isIdentity());
}

TEST_F(SpriteDrawTest, WithoutAnAtlasTheSpriteIsAPlainQuadInItsColour) {
    // Three bytes that are no image: the atlas is still added and takes a number, but has no
    // texture. The loop also tries two numbers that stand for no atlas, 40 and -1.
    writeBytes(dir.file("broken.png"), {1, 2, 3});
    engine.addSpriteMap(ZTEngineSpriteMap::newWithFile(dir.file("broken.png"), gl.get()));
    const int32_t broken = engine.getNumberOfSpriteMaps() - 1;
    for (const int32_t atlas : {broken, 40, -1}) {
        // The recorder accumulates draws, so without clearing it the count of one quad would
        // include those of earlier passes.
        gl->drawn.clear();
        ZTEngineSprite* s = sprite(typeOn(atlas, 10, 10, 5, 5, 0, 0), 0, 0);
        s->setColorR(1, 0, 0, 1);
        s->drawSprite();
        auto quads = gl->quads();
        ASSERT_EQ(quads.size(), 1u) << atlas;
        EXPECT_FALSE(quads[0].texturing) << atlas;
        EXPECT_EQ(quads[0].colour, (std::array<double, 4>{1, 0, 0, 1}));
        EXPECT_EQ(quads[0].maxX() - quads[0].minX(), 10);
        EXPECT_TRUE(gl->texturing) << "texturing comes back on";
    }
}

TEST_F(SpriteDrawTest, TilesFillTheScaledRectangleFromItsTopLeft) {
    struct Case {
        double scaleX, scaleY;
        // The expected number of quads is the product of the two list sizes, so empty lists mean
        // that nothing is drawn.
        std::vector<double> columns, rows;  // widths and heights in order
    };
    const Case cases[] = {
        {2.5, 1, {32, 32, 16}, {32}},  // 80 = 32 + 32 + 16
        {1, 1.5, {32}, {32, 16}},
        {2, 2, {32, 32}, {32, 32}},
        {0.5, 1, {16}, {32}},
        {1e9, 1, {}, {}},  // damaged sizes draw nothing rather than stall
        {INFINITY, 1, {}, {}},
        {NAN, 1, {}, {}},
        {-1, 1, {}, {}},
    };
    const int32_t atlas = addAtlas(128, 128);
    for (const Case& c : cases) {
        gl->drawn.clear();
        ZTEngineSprite* s = sprite(typeOn(atlas, 32, 32, 16, 16, 64, 0), 200, 100);
        // Scaling keeps the centre in place, so the rectangle's top left is no longer the sprite's
        // position. At 2.5 the centre stays at x = 216 and the 80 wide area starts at 176.
        s->scaleX(c.scaleX, c.scaleY);
        s->setTiledFlag(true);
        const double cx = s->getCenterPositionX(), cy = s->getCenterPositionY();
        s->drawSprite();
        const auto quads = gl->quads();
        // For the damaged scales this compares with 0 and the loops below do not run, so a centre
        // that may be meaningless is not used.
        ASSERT_EQ(quads.size(), c.columns.size() * c.rows.size()) << c.scaleX << "x" << c.scaleY;
        double w = 0, h = 0;
        for (double v : c.columns) w += v;
        for (double v : c.rows) h += v;
        size_t i = 0;
        double y = cy - h / 2;
        // Quads are expected row by row, left to right within a row; changing the drawing order
        // breaks the index i.
        for (double th : c.rows) {
            double x = cx - w / 2;
            for (double tw : c.columns) {
                const std::string what = std::to_string(c.scaleX) + " tile " + std::to_string(i);
                expectCorner(quads[i].corners[0], x, y, 64.0 / 128, 0, what);
                // A tile at the edge is cut, not squeezed: the 16 wide column ends at u = (64 +
                // 16) / 128, where a whole tile ends at (64 + 32) / 128.
                expectCorner(quads[i].corners[2], x + tw, y + th, (64.0 + tw) / 128, th / 128, what);
                x += tw;
                ++i;
            }
            y += th;
        }
    }
}

// A sprite becomes text through solid state 99, with its name as the text and Extra1 as the font
// number. The width of 1 given here is replaced by the measured one.
struct TextDrawTest : SpriteDrawTest {
    ZTEngineSprite* text = nullptr;
    TextDrawTest() {
        fonts().setFontSpriteMapFont(0, addAtlas(512, 512));
        fonts().setFontSpriteMapFont(2, addAtlas(256, 256));
        // Widths are fractions of the text height, and the table is addressed by character code
        // less one. This makes the "i" half as wide as the other two letters of "Wiw" in font 2.
        fonts().setFontWidthFont(2, 'i' - 1, 0.5);
        text = sprite(typeOn(0, 10, 10, 0, 0, 0, 0), 100, 50);
        text->setSizeX(1, 20);
        text->setName("Wiw");
        text->setSolidState(99);
        text->setExtra1(2);
    }
};

TEST_F(TextDrawTest, TextIsDrawnInItsFontAtItsHeightAndAsWideAsMeasured) {
    EXPECT_EQ(text->getMasterSprite(), engine.getTextMasterSprite().get());
    EXPECT_EQ(text->getSizeX(), 50);  // 20 x (1 + 0.5 + 1) in font 2
    // A current font with a different atlas shows that the text takes its font from Extra1 and not
    // from the engine's setting.
    engine.setCurrentFont(0);
    text->drawSprite();
    const auto quads = gl->quads();
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[0].texture, engine.getSpriteMapNumber(fonts().getFontSpriteMapFont(2))->textureNumber());
    EXPECT_DOUBLE_EQ(quads[0].minX(), 100);
    EXPECT_DOUBLE_EQ(quads[0].minY(), 50);
    EXPECT_DOUBLE_EQ(quads[0].maxY(), 70);
    // Measuring and drawing must agree, so the last glyph ends exactly at 100 + 50.
    EXPECT_DOUBLE_EQ(quads[2].maxX(), 100 + text->getSizeX());
    EXPECT_EQ(engine.getCurrentFont(), 0);  // the caller's font again
    EXPECT_TRUE(gl->matrix().isIdentity());
}

// Back in font 0, where the characters are as wide as they are high. Field text is drawn at 0.7 of
// the height of 20, so a character edge lies at every multiple of 14.
struct EditFieldDrawTest : TextDrawTest {
    EditFieldDrawTest() {
        text->setName("abc");
        text->setExtra1(0);
        text->makeEditField();
        text->setSizeX(200, 20);
        text->setColorR(1, 1, 1, 0.9);
    }
    // Splits recorded rectangles by drawing mode: outlined ones are frames, filled ones the
    // selection.
    std::vector<Drawn> rects(bool outlines) {
        std::vector<Drawn> out;
        for (const auto& d : gl->only(Prim::Rect))
            if (d.outlines == outlines) out.push_back(d);
        return out;
    }
};

TEST_F(EditFieldDrawTest, AFrameNineTimesAndTheTextAtSevenTenths) {
    text->drawSprite();
    const auto frame = rects(true);
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_DOUBLE_EQ(frame[0].minX(), 100 - 2);
    EXPECT_DOUBLE_EQ(frame[0].maxX(), 100 + 200);
    EXPECT_DOUBLE_EQ(frame[0].minY(), 50);
    EXPECT_DOUBLE_EQ(frame[0].maxY(), 70);
    // The last of the nine copies lies 0.4 further right and down than the first, which thickens
    // the line. The alpha of 0.1 checked below equals the sprite's 0.9 divided by nine.
    EXPECT_DOUBLE_EQ(frame[8].minX(), 100 - 2 + 0.4);
    EXPECT_DOUBLE_EQ(frame[8].minY(), 50 + 0.4);
    EXPECT_FALSE(frame[0].texturing);
    EXPECT_NEAR(frame[0].colour[3], 0.1, 1e-12);
    const auto glyphs = gl->quads();
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_DOUBLE_EQ(glyphs[0].minY(), 50 + 4);  // 0.2 of the height down
    EXPECT_DOUBLE_EQ(glyphs[0].maxY(), 50 + 18);
    EXPECT_TRUE(glyphs[0].texturing);
    EXPECT_FALSE(glyphs[0].outlines);
    EXPECT_DOUBLE_EQ(glyphs[0].colour[3], 0.9);
}

TEST_F(EditFieldDrawTest, FocusAddsAnOuterFrame) {
    text->setIsTargetedFlag(true);
    text->drawSprite();
    const auto frames = rects(true);
    // The nine ordinary frames come first, and the outer ones start at index 9, one unit larger on
    // each side: 97 to 301 against 98 to 300.
    ASSERT_EQ(frames.size(), 18u);
    EXPECT_DOUBLE_EQ(frames[9].minX(), 100 - 3);
    EXPECT_DOUBLE_EQ(frames[9].minY(), 50 - 1);
    EXPECT_DOUBLE_EQ(frames[9].maxX(), 100 + 201);
    EXPECT_DOUBLE_EQ(frames[9].maxY(), 50 + 21);
}

TEST_F(EditFieldDrawTest, ASelectionIsFilledBetweenItsCharacterEdges) {
    // Extra2 and Extra3 are the two ends of the selection, counted as edges between characters: 1
    // to 3 covers "bc", from 1 x 14 to 3 x 14.
    text->setExtra2(1);
    text->setExtra3(3);
    text->drawSprite();
    const auto fills = rects(false);
    ASSERT_EQ(fills.size(), 9u);
    EXPECT_DOUBLE_EQ(fills[0].minX(), 100 + 14);  // one character at 0.7 x 20
    EXPECT_DOUBLE_EQ(fills[0].maxX(), 100 + 42);
    EXPECT_DOUBLE_EQ(fills[0].minY(), 52);
    EXPECT_DOUBLE_EQ(fills[0].maxY(), 68);
    EXPECT_NEAR(fills[0].colour[3], 0.9 / 12, 1e-12);
    EXPECT_TRUE(gl->only(Prim::Line).empty()) << "no caret with a selection";
}

TEST_F(EditFieldDrawTest, TheCaretShowsOn31Of61Draws) {
    // Equal ends mean no selection, so a caret stands at edge 2, which is 2 x 14 = 28 from the
    // left.
    text->setExtra2(2);
    text->setExtra3(2);
    int shown = 0;
    // Three whole cycles of 61 draws make the count independent of the point in the cycle where
    // drawing starts: 93 of 183 show the caret.
    for (int i = 0; i < 61 * 3; ++i) {
        gl->drawn.clear();
        text->drawSprite();
        const auto lines = gl->only(Prim::Line);
        if (lines.empty()) continue;
        ++shown;
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_DOUBLE_EQ(lines[0].minX(), 100 + 28);
        EXPECT_DOUBLE_EQ(lines[0].minY(), 52);
        EXPECT_DOUBLE_EQ(lines[0].maxY(), 68);
    }
    EXPECT_EQ(shown, 31 * 3);
}

TEST_F(EditFieldDrawTest, ASelectionBeyondTheTextIsBroughtBackInside) {
    text->setExtra2(-4);
    text->setExtra3(99);
    text->drawSprite();
    // Read back after drawing, the sprite itself holds the corrected ends: 0 and 3, the length of
    // "abc".
    EXPECT_EQ(text->getExtra2(), 0);
    EXPECT_EQ(text->getExtra3(), 3);
}

TEST_F(SpriteDrawTest, ContactBoxColourBySolidState) {
    struct Case { int32_t solid; std::array<double, 4> colour; };
    // State 0 still records a filled rectangle, with alpha 0, so the count of two holds for each
    // case. States 6 and 98 share a colour, and -1 has one of its own.
    const Case cases[] = {{0, {0, 0, 0, 0}},     {1, {1, 0, 0, 0.4}}, {2, {0, 1, 0, 0.4}},   {3, {0, 0, 1, 0.4}},
                          {4, {1, 1, 0, 0.4}},   {5, {1, 0, 1, 0.4}}, {6, {0, 1, 1, 0.4}},   {98, {0, 1, 1, 0.4}},
                          {-1, {1, 1, 1, 0.5}}};
    ZTEngineMasterSprite* type = typeOn(0, 40, 20, 20, 10, 0, 0);
    type->setContactX(5);
    type->setContactY(2);
    type->setContactSizeX(10);
    type->setContactSizeY(4);
    for (const Case& c : cases) {
        gl->drawn.clear();
        ZTEngineSprite* s = sprite(type, 100, 100);
        s->scaleX(2, 1);  // about the centre: now 80 x 20 from (80, 100)
        s->setSolidState(c.solid);
        s->drawContactBox();
        const auto r = gl->only(Prim::Rect);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].colour, c.colour) << c.solid;
        EXPECT_FALSE(r[0].outlines);
        // The contact box is given in the type's units and follows the sprite's scale: offset 5
        // and width 10 double to 10 and 20, while the vertical offset of 2 stays as it is.
        EXPECT_DOUBLE_EQ(r[0].minX(), 80 + 10);
        EXPECT_DOUBLE_EQ(r[0].maxX(), 80 + 30);
        EXPECT_DOUBLE_EQ(r[0].minY(), 102);
        // The second rectangle outlines the whole sprite, 80 wide, whatever the solid state.
        EXPECT_EQ(r[1].colour, (std::array<double, 4>{0, 0, 0, 0.3}));
        EXPECT_TRUE(r[1].outlines);
        EXPECT_DOUBLE_EQ(r[1].maxX() - r[1].minX(), 80);
        // Texturing and fill mode have to be restored, or the next sprite would be drawn with the
        // box's settings.
        EXPECT_TRUE(gl->texturing);
        EXPECT_FALSE(gl->outlines);
    }
}

}  // namespace
