/*
 * Checks the drawing tools by reading pixels back from small canvases. Filled shapes are measured
 * by adding up alpha, while strokes, hatching and flood fill are checked for where they leave ink
 * and where they must not. Each random generator starts from a fixed seed, so the hand-drawn
 * wobble is the same on every run. The last test checks how colour and alpha come out as bytes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/sketch.h"

namespace {

using namespace resgen;

// Measures inked area in pixels: a full pixel adds 1, a half-covered one 0.5. This holds only for
// opaque ink that is not laid twice.
double totalAlpha(const Canvas& c) {
    double sum = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) sum += c.pixel(x, y).a;
    return sum;
}

struct AreaCase {
    const char* name;
    std::vector<Vec2> shape;
    double area;
};
// Lets a failing case print its name instead of raw bytes. It must stay in AreaCase's namespace
// for the test library to find it.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class FillArea : public testing::TestWithParam<AreaCase> {};

TEST_P(FillArea, CoversTheShapesArea) {
    Canvas c(64, 64);
    Rng rng(1);
    Sketch(c, rng).fillPolygon(GetParam().shape, palette::ink);
    // The slack is 2 percent plus one pixel: 9 for an area of 400, 3 for 100.
    EXPECT_NEAR(totalAlpha(c), GetParam().area, GetParam().area * 0.02 + 1);
}

// The half-pixel square still sums to 400: 361 full pixels, 76 halves and 4 quarters. Of the
// clipped one, only 10 by 10 lies on the canvas.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FillArea,
    testing::Values(AreaCase{"PixelAlignedSquare", rectPoints(10, 10, 20, 20), 400},
                    AreaCase{"HalfPixelSquare", rectPoints(10.5, 10.5, 20, 20), 400},
                    AreaCase{"Triangle", {{0, 0}, {40, 0}, {0, 40}}, 800},
                    AreaCase{"ClippedAtTheEdge", rectPoints(-10, -10, 20, 20), 100},
                    AreaCase{"Circle", ellipsePoints({32, 32}, 20, 20, 256), 3.14159 * 400}));

TEST(Sketch, StrokeStaysNearItsLineAndIsAboutAsWideAsThePen) {
    Canvas c(100, 40);
    Rng rng(7);
    Sketch(c, rng).line({10, 20}, {90, 20}, Pen{palette::ink, 2.5, 0.6});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            if (std::abs(y + 0.5 - 20) > 3.5) {
                EXPECT_EQ(c.pixel(x, y).a, 0.0f) << x << "," << y;
            }
    // Area divided by the line's length of 80 gives the mean width.
    const double width = totalAlpha(c) / 80.0;
    EXPECT_GT(width, 1.8);
    EXPECT_LT(width, 3.2);
}

TEST(Sketch, OverlappingDabsOfOneStrokeDoNotDarkenEachOther) {
    Canvas c(40, 40);
    Rng rng(3);
    // The stroke doubles back on itself; blending both passes apart would raise alpha from 0.5 to
    // 0.75.
    Sketch(c, rng).stroke({{5, 20}, {35, 20}, {5, 20.5}}, Pen{withAlpha(palette::ink, 0.5f), 3, 0});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_LE(c.pixel(x, y).a, 0.5f + 1e-5f);
}

TEST(Sketch, FloodFillStaysInsideAClosedOutline) {
    Canvas c(60, 60);
    Rng rng(5);
    Sketch sk(c, rng);
    sk.circle({30, 30}, 20, Pen{palette::ink, 2.5, 0.5});
    sk.floodFill(30, 30, palette::greenInk);
    EXPECT_EQ(c.pixel(30, 30).a, 1.0f);
    EXPECT_NEAR(c.pixel(30, 30).g, palette::greenInk.g, 1e-4);
    EXPECT_EQ(c.pixel(2, 2).a, 0.0f);
    // The circle ends near x 50, so colour here would mean the fill leaked through the outline.
    EXPECT_EQ(c.pixel(57, 30).a, 0.0f);
}

TEST(Sketch, HatchingNeverLeavesItsArea) {
    Canvas c(80, 80);
    Rng rng(9);
    Sketch(c, rng).hatch(rectPoints(20, 20, 40, 40), 45, 5, Pen{palette::ink, 1.5, 0.3});
    double inside = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const float a = c.pixel(x, y).a;
            // The square spans 20 to 60; the few pixels beyond it allow for the pen's width.
            if (x < 17 || y < 17 || x > 62 || y > 62) {
                EXPECT_EQ(a, 0.0f) << x << "," << y;
            } else {
                inside += a;
            }
        }
    EXPECT_GT(inside, 300);  // about eight lines of 1.5 pixels across the square
}

TEST(Canvas, StraightColourSurvivesPremultiplication) {
    Canvas c(2, 1);
    c.blend(0, 0, Rgba{0.2f, 0.4f, 0.6f, 1}, 0.5f);
    // Alpha 0.5 becomes 127.5 and rounds to 128, while 0.2 red stays 51 rather than being halved.
    const auto bytes = c.rgba8();
    EXPECT_EQ(bytes[0], 51);
    EXPECT_EQ(bytes[1], 102);
    EXPECT_EQ(bytes[2], 153);
    EXPECT_EQ(bytes[3], 128);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], 0);  // untouched stays transparent black
}

}  // namespace
