// The ships as play draws them, read back from OpenGL: every ship type in play's black with its
// thruster flame, and the two ships of a match over their red and blue shadows. The frame and a
// close-up of each ship are written to the test output folder, to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "data/canvas.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "gl_screen.h"

namespace {

using namespace data_test;
using resgen::Rgba;
namespace palette = resgen::palette;
namespace fs = std::filesystem;

// The sheet goes down first in each test on layer 1, and the shadow of the match test lies on
// layer 2, so both stay under the ships.
constexpr int32_t kPaper = 1, kShadow = 240;
// The sprite numbers of a ship and of its flame, which share one centre; the flame's picture
// itself must place the fire behind the tail.
struct ShipKind {
    int32_t type, flame;
};
constexpr ShipKind kShips[] = {{27, 247}, {159, 248}, {160, 249}};
// The players' colours of a match, as play gives their shadows.
constexpr Rgba kPlayer1{226 / 255.0f, 7 / 255.0f, 0, 1}, kPlayer2{38 / 255.0f, 141 / 255.0f, 202 / 255.0f, 1};

// One screen as RGBA bytes, row after row with the top row first, as the nose and tail checks
// need. The pixel tests read without a bounds check, so coordinates must lie inside the frame;
// count clips its rectangle before it calls them.
struct Frame {
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * kWidth + x) * 4]; }
    // The three channels must add up to less than 270: a grey of 80 counts as ink, a grey of 90
    // does not.
    bool ink(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[0] + p[1] + p[2] < 3 * 90;
    }
    // The flame's tint 246, 178, 26 passes, while white paper fails on its blue and black lines on
    // their red. The gap of 30 between red and green keeps yellow out.
    bool orange(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[0] > 170 && p[1] > 80 && p[1] < 210 && p[2] < 110 && p[0] > p[1] + 30;
    }
    bool reddish(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[0] > p[1] + 50 && p[0] > p[2] + 50;
    }
    // The margin over green is small because the second player's blue holds much green. Mixed half
    // and half with white, 38, 141, 202 becomes about 146, 198, 228, which leads green by only 30
    // and still passes.
    bool bluish(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[2] > p[0] + 50 && p[2] > p[1] + 20;
    }
    // Counts the pixels that pass the test, with x1 and y1 left out. The rectangle is cut to the
    // screen, so one wholly outside gives 0.
    template <typename Test>
    int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) n += test(x, y);
        return n;
    }
};

// Puts a sprite's centre at the given point and tints it. Null means the engine made no sprite,
// which callers assert against. The plain pointer carries no ownership, so use it only while the
// engine holds the sprite.
ZTEngineSprite* place(ZTEngine& e, int32_t type, double cx, double cy, int32_t layer, Rgba colour) {
    const ZTEngine::SpriteRef s = e.newSprite(type, 0, 0);
    if (!s) return nullptr;
    s->setCenterPositionX(cx, cy);
    s->setLayer(layer);
    s->setColorR(colour.r, colour.g, colour.b, colour.a);
    return s.get();
}

// Saves a cut-out of the frame, enlarged by repeating pixels: at zoom 4, columns 0 to 3 of the
// picture all show column x0.
void write(const Frame& f, const std::string& name, int x0 = 0, int y0 = 0, int w = kWidth, int h = kHeight,
           int zoom = 1) {
    resgen::Canvas picture(w * zoom, h * zoom);
    for (int y = 0; y < h * zoom; ++y)
        for (int x = 0; x < w * zoom; ++x) {
            // A cut-out that reaches past the screen repeats the edge pixels instead of reading
            // outside the frame.
            const uint8_t* p = f.at(std::clamp(x0 + x / zoom, 0, kWidth - 1), std::clamp(y0 + y / zoom, 0, kHeight - 1));
            picture.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f}, 1.0f);
        }
    const fs::path folder = fs::path(ZARNOK_TEST_OUTPUT) / "ships";
    fs::create_directories(folder);
    EXPECT_TRUE(resgen::writePng(picture, (folder / (name + ".png")).string()));
}

// A ship at rotation 0 drawn in black: its nose at the top (ink narrow there and wide at the
// tail), pen lines over an open hull rather than a black shape, and its flame below the tail.
void expectReadableShip(const Frame& f, int cx, int cy, int half, const std::string& what) {
    SCOPED_TRACE(what);
    // The ink's width is measured in the top and bottom thirds of the box; with half at 24, that
    // is 16 rows each.
    const int third = 2 * half / 3;
    // The bounds start inside out, so the first inked pixel sets both sides, and a third without
    // ink keeps right below left.
    int topLeft = kWidth, topRight = -1, tailLeft = kWidth, tailRight = -1, inked = 0;
    for (int y = cy - half; y < cy + half; ++y)
        for (int x = cx - half; x < cx + half; ++x) {
            if (!f.ink(x, y)) continue;
            ++inked;
            if (y < cy - half + third) topLeft = std::min(topLeft, x), topRight = std::max(topRight, x);
            if (y >= cy + half - third) tailLeft = std::min(tailLeft, x), tailRight = std::max(tailRight, x);
        }
    ASSERT_GT(inked, 60) << "the ship is drawn";
    ASSERT_GE(topRight, topLeft) << "ink at the top: the nose";
    // A tail span of 30 allows a nose span of at most 19. A tail without ink has a negative span,
    // so the check fails then too.
    EXPECT_LT(topRight - topLeft, (tailRight - tailLeft) * 2 / 3) << "narrow at the top, wide at the tail";
    EXPECT_LT(std::abs((topLeft + topRight) / 2 - cx), 4) << "the nose on the middle line";
    // At most a quarter of the box may be dark: with half at 24, fewer than 576 of 2304 pixels.
    EXPECT_LT(inked, (2 * half) * (2 * half) / 4) << "lines, not a black shape";
    // The search starts 4 rows above the box's lower edge, since the flame may begin under the
    // tail, and goes on for another half below it.
    EXPECT_GT(f.count(cx - half, cy + half - 4, cx + half, cy + 2 * half, [&](int x, int y) { return f.orange(x, y); }), 20)
        << "the flame shows behind the tail";
    EXPECT_EQ(f.count(cx - half, cy - 2 * half, cx + half, cy, [&](int x, int y) { return f.orange(x, y); }), 0)
        << "and nowhere ahead of the ship";
}

// The screen emptied down to a sheet of paper over it all.
void onPaper(Screen& s) {
    // Clearing removes what an earlier test left on the shared screen, so this must run before any
    // ship is placed. A failed assertion here ends only this helper, not the test that called it.
    s.clear();
    ZTEngineSprite* paper = place(s.engine, kPaper, 400, 300, 1, palette::white);
    ASSERT_NE(paper, nullptr);
    // The sheet reaches 20 pixels past each side, which keeps its edges out of the frame. It is
    // centred again after the resize, so its place does not depend on which point the resize holds
    // fixed.
    paper->setSizeX(kWidth + 40, kHeight + 40);
    paper->setCenterPositionX(400, 300);
}

TEST(RenderedShips, EveryShipTypeFliesNoseUpInPenLinesWithItsFlameBehind) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    ZTEngine& e = s.engine;
    onPaper(s);
    const Rgba black{0, 0, 0, 1}, flameColour{246 / 255.0f, 178 / 255.0f, 26 / 255.0f, 1};
    for (size_t i = 0; i < std::size(kShips); ++i) {
        const double cx = 200 + 200.0 * i, cy = 250;
        ASSERT_NE(place(e, kShips[i].type, cx, cy, 6, black), nullptr) << kShips[i].type;
        // Layer 5 puts the flame over the paper but under the ship on layer 6, so the hull's lines
        // are not painted over.
        ASSERT_NE(place(e, kShips[i].flame, cx, cy, 5, flameColour), nullptr) << kShips[i].flame;
    }
    e.drawSprites();
    const Frame f{s.window->readPixels(0, 0, kWidth, kHeight)};
    write(f, "ship types");
    for (size_t i = 0; i < std::size(kShips); ++i) {
        const int cx = 200 + 200 * static_cast<int>(i), cy = 250;
        // Nothing scales these ships, so half the master sprite's width is also half the width on
        // screen.
        const int half = static_cast<int>(e.getMasterSpriteNumber(kShips[i].type)->getSizeX() / 2);
        write(f, "ship type " + std::to_string(kShips[i].type), cx - 2 * half, cy - 2 * half, 4 * half, 4 * half, 4);
        expectReadableShip(f, cx, cy, half, "ship type " + std::to_string(kShips[i].type));
    }
}

TEST(RenderedShips, TheTwoShipsOfAMatchAreToldApartByTheirShadows) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    ZTEngine& e = s.engine;
    onPaper(s);
    const int at[2] = {300, 500}, cy = 300;
    for (int p = 0; p < 2; ++p) {
        ASSERT_NE(place(e, 27, at[p], cy, 6, {0, 0, 0, 1}), nullptr);
        // Between paper and ship: the colour shows round the hull and through its open parts.
        ZTEngineSprite* shadow = place(e, kShadow, at[p], cy, 2, p == 0 ? kPlayer1 : kPlayer2);
        ASSERT_NE(shadow, nullptr);
        shadow->scaleX(1.1, 1.1);
    }
    e.drawSprites();
    const Frame f{s.window->readPixels(0, 0, kWidth, kHeight)};
    write(f, "two players");
    // The shadow is a tenth larger than its own sprite, so the box gets 4 more pixels on each side
    // to take in the rim.
    const int half = static_cast<int>(e.getMasterSpriteNumber(27)->getSizeX() / 2) + 4;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p == 0 ? "player 1" : "player 2");
        write(f, p == 0 ? "player 1" : "player 2", at[p] - 2 * half, cy - 2 * half, 4 * half, 4 * half, 4);
        const int red = f.count(at[p] - half, cy - half, at[p] + half, cy + half, [&](int x, int y) { return f.reddish(x, y); });
        const int blue = f.count(at[p] - half, cy - half, at[p] + half, cy + half, [&](int x, int y) { return f.bluish(x, y); });
        const int own = p == 0 ? red : blue, other = p == 0 ? blue : red;
        EXPECT_GT(own, 250) << "the player's colour shows round and through the ship";
        // A few mixed edge pixels are allowed: with 400 of the player's own colour, at most 19 of
        // the other.
        EXPECT_LT(other, own / 20) << "and not the other player's";
        const int inked = f.count(at[p] - half, cy - half, at[p] + half, cy + half, [&](int x, int y) { return f.ink(x, y); });
        EXPECT_GT(inked, 60) << "the ship's pen lines over its shadow";
        EXPECT_LT(inked, own) << "lines, not a black shape hiding the shadow";
    }
}

}  // namespace

namespace {

// The end boss's waves and what a merge of blobs makes come in play's black: drawn, in lines
// and a wash, not as black blots.
TEST(RenderedShips, MonstersPlayColoursBlackShowTheirLines) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    onPaper(s);
    const int32_t types[] = {196, 197, 241, 260, 264, 285};
    for (size_t i = 0; i < std::size(types); ++i)
        ASSERT_NE(place(s.engine, types[i], 100 + 120.0 * i, 300, 5, {0, 0, 0, 1}), nullptr) << types[i];
    s.engine.drawSprites();
    const Frame f{s.window->readPixels(0, 0, kWidth, kHeight)};
    // The six centres run from x 100 to 700, so this strip from 40 to 760 holds them all with 60
    // pixels to spare at each end.
    write(f, "black monsters", 40, 240, 720, 120, 2);
    for (size_t i = 0; i < std::size(types); ++i) {
        SCOPED_TRACE(types[i]);
        // A fixed box of 48 pixels, whatever the monster's size; with centres 120 apart, no box
        // takes in a neighbour's.
        const int cx = 100 + 120 * static_cast<int>(i), half = 24;
        const int inked = f.count(cx - half, 300 - half, cx + half, 300 + half, [&](int x, int y) { return f.ink(x, y); });
        EXPECT_GT(inked, 40) << "drawn";
        EXPECT_LT(inked, (2 * half) * (2 * half) / 4) << "lines, not a black blot";
    }
}

}  // namespace
