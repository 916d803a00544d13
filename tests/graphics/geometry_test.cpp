/*
 * Checks the rectangle, point, colour and region helpers against small tables of worked values.
 * The rectangle tests fix the half-open rule, by which the right and bottom edges lie outside, and
 * the region tests then use that rule to predict set operations pixel by pixel. Much of the rest
 * concerns limits: 32-bit coordinates are narrowed to 16-bit records and to regions, and each kind
 * of conversion has its own way of treating values that do not fit.
 */
#include "lib/graphics/geometry.h"

#include <gtest/gtest.h>

namespace {

// Takes references so that expected rectangles can be written in place, which the pointer-based
// call does not allow.
bool same(const IntRect& a, const IntRect& b) {
    return Geom_EqualRects(&a, &b);
}

TEST(GeometryRects, EmptyAndDegenerateDisagreeOnZeroWidth) {
    struct Case {
        IntRect r;
        bool empty, degenerate;
    };
    // In this table the two tests differ only for the first case: a rectangle of zero width but
    // positive height is empty yet not degenerate. The two cannot stand in for each other.
    const Case cases[] = {
        {{0, 0, 0, 10}, true, false},   // zero width, positive height
        {{5, 5, 5, 5}, true, true},     // a point
        {{10, 0, 0, 10}, true, true},   // inverted
        {{0, 10, 10, 0}, true, true},
        {{0, 0, 1, 1}, false, false},
        {{-5, -5, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Geom_IsRectEmpty(&c.r), c.empty) << c.r.left << "," << c.r.top << "," << c.r.right;
        EXPECT_EQ(Geom_IsRectDegenerate(&c.r), c.degenerate) << c.r.left << "," << c.r.top;
    }
}

TEST(GeometryRects, PointInRectIsHalfOpen) {
    const IntRect r{0, 0, 10, 10};
    struct Case {
        IntPoint p;
        bool inside;
    };
    // The left and top edges belong to the rectangle, the right and bottom ones do not: (9, 9) is
    // the last pixel inside, while x 10 or y 10 is already out.
    const Case cases[] = {{{0, 0}, true}, {{9, 9}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-1, 5}, false}};
    for (const Case& c : cases) EXPECT_EQ(Geom_PointInRect(&c.p, &r), c.inside) << c.p.h << "," << c.p.v;
}

TEST(GeometryRects, OffsetInsetAndIntersect) {
    IntRect r{1, 2, 11, 22};
    EXPECT_EQ(Geom_OffsetRect(&r, 5, -2), &r);
    EXPECT_TRUE(same(r, IntRect{6, 0, 16, 20}));
    // Each side moves inward, so the width shrinks by twice the amount: 6 to 16 becomes 8 to 14.
    Geom_InsetRect(&r, 2, 3);
    EXPECT_TRUE(same(r, IntRect{8, 3, 14, 17}));
    Geom_InsetRect(&r, -8, -3);  // negative values grow it
    EXPECT_TRUE(same(r, IntRect{0, 0, 22, 20}));

    IntRect a{0, 0, 10, 10};
    const IntRect b{5, -5, 20, 8};
    // The result takes the larger left and top and the smaller right and bottom: left 5, top 0,
    // right 10, bottom 8. As the output is also an input, the edges must not be overwritten before
    // they are read.
    EXPECT_EQ(Geom_SectRect(&a, &a, &b), &a);  // the output may be an input
    EXPECT_TRUE(same(a, IntRect{5, 0, 10, 8}));

    // Disjoint rectangles give an inverted, not a normalised, result.
    const IntRect far{100, 100, 110, 110};
    IntRect s;
    Geom_SectRect(&s, &a, &far);
    // By now a is {5, 0, 10, 8}, so the larger left is 100 and the smaller right is 10. Callers
    // have to test for emptiness before they use the width or height of such a result.
    EXPECT_TRUE(same(s, IntRect{100, 100, 10, 8}));
    EXPECT_TRUE(Geom_IsRectEmpty(&s));
}

TEST(GeometryConversions, DrawingRectClampsOnlyOutwardEdges) {
    struct Case {
        IntRect in;
        QDRect out;  // top, left, bottom, right
    };
    // Left and top are clamped only from below, right and bottom only from above. In the third
    // case left 40000 is past the upper limit but is not clamped, so it wraps to -25536, while
    // right 50000 becomes 32767.
    const Case cases[] = {
        {{-100000, -5, 100000, 40000}, {-5, -32768, 32767, 32767}},
        {{1, 2, 3, 4}, {2, 1, 4, 3}},
        // A near edge above the range or a far edge below it keeps only its low 16 bits.
        {{40000, 0, 50000, 10}, {0, int16_t(40000 - 65536), 10, 32767}},
        {{-100000, 0, -40000, 10}, {0, -32768, 10, int16_t(-40000 + 65536)}},
    };
    for (const Case& c : cases) {
        QDRect q;
        EXPECT_EQ(Geom_ToQDRect(&q, &c.in), &q);
        const QDRect v = Geom_QDRectValue(&c.in);
        // The pointer form and the value form have to agree, so both results go through the same
        // checks.
        for (const QDRect& got : {q, v}) {
            EXPECT_EQ(got.top, c.out.top);
            EXPECT_EQ(got.left, c.out.left);
            EXPECT_EQ(got.bottom, c.out.bottom);
            EXPECT_EQ(got.right, c.out.right) << c.in.left;
        }
    }
}

TEST(GeometryConversions, FromDrawingRecordsSignExtends) {
    // The drawing record lists top before left, so -7 is the top and -32768 the left. The integer
    // rectangle below has them the other way round.
    const QDRect q{-7, -32768, 32767, 12};
    const IntRect r = Geom_FromQDRectValue(&q);
    EXPECT_TRUE(same(r, IntRect{-32768, -7, 12, 32767}));
    const IntPoint tl = Geom_QDRectTopLeft(&q);
    EXPECT_EQ(tl.h, -32768);
    EXPECT_EQ(tl.v, -7);

    struct Case {
        IntPoint in;
        int16_t h, v;
    };
    // Points are clamped at both ends, unlike the edges of a rectangle: 40000 becomes 32767 and
    // does not wrap.
    const Case cases[] = {{{40000, -40000}, 32767, -32768}, {{-3, 5}, -3, 5}};
    for (const Case& c : cases) {
        QDPoint p;
        Geom_ToQDPoint(&p, &c.in);
        EXPECT_EQ(p.h, c.h);
        EXPECT_EQ(p.v, c.v);
        IntPoint back;
        Geom_FromQDPoint(&back, &p);
        // Clamping loses the original value, so the way back gives the 16-bit one.
        EXPECT_EQ(back.h, c.h);
        EXPECT_EQ(back.v, c.v);
    }
}

TEST(GeometryColours, SixteenBitRoundTrip) {
    const ArgbColor c{0, 255, 0, 1};
    const RGBColor rgb = Geom_ToRGBColorValue(&c);
    // An 8-bit channel is widened by repeating its byte, that is by multiplying with 257: 255
    // becomes 65535 and 1 becomes 257.
    EXPECT_EQ(rgb.red, 65535);
    EXPECT_EQ(rgb.green, 0);
    EXPECT_EQ(rgb.blue, 257);
    ArgbColor back;
    Geom_FromRGBColor(&back, &rgb);
    // The 16-bit colour has no alpha, so the 0 that went in is lost and the colour comes back
    // opaque.
    EXPECT_EQ(back.alpha, 255);
    EXPECT_EQ(back.red, 255);
    EXPECT_EQ(back.green, 0);
    EXPECT_EQ(back.blue, 1);
    for (int v = 0; v < 256; ++v) {
        // Green runs against red and is never equal to it, so swapped channels would be noticed.
        const ArgbColor in{9, uint8_t(v), uint8_t(255 - v), uint8_t(v)};
        RGBColor mid;
        ArgbColor out;
        Geom_FromRGBColor(&out, Geom_ToRGBColor(&mid, &in));
        ASSERT_EQ(out.red, in.red);
        ASSERT_EQ(out.green, in.green);
    }
    EXPECT_EQ(Geom_Swap32(0x11223344u), 0x44332211u);
}

TEST(GeometryColours, LightenAndDarkenKeepAlpha) {
    struct Case {
        ArgbColor in, lightened, darkened;
    };
    // Lightening adds 64 up to 160 and jumps to 255 above that: 160 gives 224, but 161 gives 255.
    // Darkening takes 48 off large values, so 200 gives 152, halves smaller ones, so 60 gives 30,
    // and drops those under 48 to 0. At 95 and 96 halving and subtracting agree, which makes the
    // change between them smooth.
    const Case cases[] = {
        {{128, 0, 160, 161}, {128, 64, 224, 255}, {128, 0, 112, 113}},
        {{255, 200, 60, 47}, {255, 255, 124, 111}, {255, 152, 30, 0}},
        {{0, 96, 95, 48}, {0, 160, 159, 112}, {0, 48, 47, 24}},
    };
    for (const Case& c : cases) {
        // Both calls work in place, so each gets its own copy of the input.
        ArgbColor l = c.in, d = c.in;
        EXPECT_EQ(Geom_LightenColor(&l), &l);
        Geom_DarkenColor(&d);
        EXPECT_EQ(std::make_tuple(l.alpha, l.red, l.green, l.blue),
                  std::make_tuple(c.lightened.alpha, c.lightened.red, c.lightened.green, c.lightened.blue));
        EXPECT_EQ(std::make_tuple(d.alpha, d.red, d.green, d.blue),
                  std::make_tuple(c.darkened.alpha, c.darkened.red, c.darkened.green, c.darkened.blue));
    }
}

TEST(GeometryRegions, RectRegionClampsAllEdges) {
    RgnHandle rgn = Geom_NewRegion();
    ASSERT_NE(rgn, nullptr);
    IntRect box;
    Geom_GetRegionBounds(&box, rgn);
    // A new region starts out empty, before any rectangle is set.
    EXPECT_TRUE(Geom_IsRectEmpty(&box));

    const IntRect r{-50000, 0, 50000, 20};
    EXPECT_EQ(Geom_SetRectRegion(rgn, &r), kLibErrNone);
    Geom_GetRegionBounds(&box, rgn);
    // Regions stop at 32000 in either direction, short of the 16-bit limits used for drawing
    // rectangles.
    EXPECT_TRUE(same(box, IntRect{-32000, 0, 32000, 20}));

    // An inverted rectangle is no error; it replaces the old contents with an empty region.
    const IntRect inverted{10, 10, 0, 0};
    EXPECT_EQ(Geom_SetRectRegion(rgn, &inverted), kLibErrNone);
    Geom_GetRegionBounds(&box, rgn);
    EXPECT_TRUE(Geom_IsRectEmpty(&box));
    Geom_DisposeRegion(rgn);
}

// Set operations on regions, read back as bounds and pixel membership against the rectangles'
// own rule, over a grid that reaches past each operand.
TEST(GeometryRegions, SetOperationsTable) {
    struct Case {
        const char* name;
        IntRect a, b;
    };
    // Beyond plain overlaps, the touching pair shares only the edge at x 5, so its intersection is
    // empty. The cross gives results that are not rectangles: taking b from a leaves two separate
    // pieces, above and below the bar.
    const Case cases[] = {
        {"disjoint", {0, 0, 4, 4}, {6, 1, 9, 3}},
        {"nested", {0, 0, 10, 10}, {3, 3, 6, 6}},
        {"touching", {0, 0, 5, 5}, {5, 0, 9, 5}},
        {"overlapping", {0, 0, 6, 6}, {3, 3, 9, 9}},
        {"cross", {3, -2, 6, 11}, {-2, 3, 11, 6}},
        {"empty", {0, 0, 6, 6}, {4, 4, 4, 9}},
        {"both empty", {2, 2, 2, 2}, {5, 5, 1, 1}},
    };
    enum Op { Sect, Union, Diff };
    for (const Case& c : cases)
        for (const Op op : {Sect, Union, Diff}) {
            RgnHandle a = Geom_NewRegion(), b = Geom_NewRegion(), out = Geom_NewRegion();
            Geom_SetRectRegion(a, &c.a);
            Geom_SetRectRegion(b, &c.b);
            const LibErr err = op == Sect ? Geom_SectRegion(a, b, out) : op == Union ? Geom_UnionRegion(a, b, out)
                                                                                   : Geom_DiffRegion(a, b, out);
            ASSERT_EQ(err, kLibErrNone);
            // Starts inside out, so the first pixel found sets all four edges. A left edge still
            // at INT32_MAX afterwards means the result has no pixels.
            IntRect want{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for (int y = -4; y < 13; ++y)
                for (int x = -4; x < 13; ++x) {
                    const IntPoint p{x, y};
                    const bool inA = Geom_PointInRect(&p, &c.a), inB = Geom_PointInRect(&p, &c.b);
                    const bool in = op == Sect ? inA && inB : op == Union ? inA || inB : inA && !inB;
                    EXPECT_EQ(Geom_PointInRegion(&p, out), in) << c.name << " op " << op << " at " << x << "," << y;
                    // One is added on the right and bottom because those edges are exclusive: a
                    // lone pixel at (3, 3) has the bounds {3, 3, 4, 4}.
                    if (in) want = IntRect{std::min(want.left, x), std::min(want.top, y), std::max(want.right, x + 1),
                                           std::max(want.bottom, y + 1)};
                }
            IntRect box;
            Geom_GetRegionBounds(&box, out);
            if (want.left == INT32_MAX) {
                EXPECT_TRUE(Geom_IsRegionEmpty(out)) << c.name << " op " << op;
                // An empty region reports bounds of all zeros, whereas intersecting rectangles
                // directly can leave an inverted result.
                EXPECT_TRUE(same(box, IntRect{0, 0, 0, 0})) << c.name << " op " << op;
            } else {
                EXPECT_TRUE(same(box, want)) << c.name << " op " << op;
            }
            // The result as an operand again: the same region with itself gives it back.
            ASSERT_EQ(Geom_UnionRegion(out, out, out), kLibErrNone);
            IntRect again;
            EXPECT_TRUE(same(*Geom_GetRegionBounds(&again, out), box)) << c.name << " op " << op;
            Geom_DisposeRegion(a);
            Geom_DisposeRegion(b);
            Geom_DisposeRegion(out);
        }
}

TEST(GeometryRegions, FarCoordinatesStayClamped) {
    RgnHandle a = Geom_NewRegion(), b = Geom_NewRegion();
    // Wide is cut to {-32000, -32000, 32000, 10} and tall to {0, -32000, 10, 32000}. Their union
    // is T-shaped, with tall alone reaching below y 10.
    const IntRect wide{-50000, -50000, 50000, 10}, tall{0, -40000, 10, 40000};
    Geom_SetRectRegion(a, &wide);
    Geom_SetRectRegion(b, &tall);
    ASSERT_EQ(Geom_UnionRegion(a, b, a), kLibErrNone);
    IntRect box;
    EXPECT_TRUE(same(*Geom_GetRegionBounds(&box, a), IntRect{-32000, -32000, 32000, 32000}));
    // The last two points share the bottom row and both lie within the bounds, but only x 5 is
    // inside tall. This shows that membership follows the shape and not just its bounding box.
    const IntPoint corner{-32000, -32000}, beyond{-32001, 0}, lowInTall{5, 31999}, lowOutside{20, 31999};
    EXPECT_TRUE(Geom_PointInRegion(&corner, a));
    EXPECT_FALSE(Geom_PointInRegion(&beyond, a));
    EXPECT_TRUE(Geom_PointInRegion(&lowInTall, a));
    EXPECT_FALSE(Geom_PointInRegion(&lowOutside, a));
    // Moving past the 16-bit plane keeps the region inside it.
    Geom_OffsetRegion(a, 40000, 0);
    // Moving by 40000 would put the right edge at 72000. It stops at the 16-bit maximum of 32767
    // here, not at the 32000 used when a rectangle is set.
    EXPECT_EQ(Geom_GetRegionBounds(&box, a)->right, 32767);
    Geom_DisposeRegion(a);
    Geom_DisposeRegion(b);
}

}  // namespace
