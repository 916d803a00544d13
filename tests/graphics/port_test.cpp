/*
 * Draws through a current port into small bitmaps and compares the pixels read back with positions
 * and colours worked out by hand. The fixture gives its tests a fresh white 32-bit bitmap, makes a
 * port over it current, and puts the former port back afterwards. Drawing calls take no port
 * argument, so they depend on that current port and on the pen, colour, clip and origin set
 * earlier in the same test. The last test manages its own port, over an indexed bitmap.
 */
#include "lib/graphics/port.h"

#include <gtest/gtest.h>

#include "tests/graphics/pixels.h"

namespace {

using gfxtest::Image;

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;

// A 40 × 30 x888 bitmap with a current port over it, painted white.
struct PortFixture : ::testing::Test {
    Image img{40, 30, kPixelX888};
    GrafPort* port = nullptr;
    GrafPort* before = nullptr;
    void SetUp() override {
        before = Port_GetPort();
        port = Port_New(img.obj());
        ASSERT_NE(port, nullptr);
        Port_SetPort(port);
        img.fill(kWhite);
    }
    void TearDown() override {
        // Restored before the disposal, since disposing the current port leaves none current.
        Port_SetPort(before);
        Port_Dispose(port);
    }
    // The mask drops the top byte, which holds no colour, so only the 24 colour bits are compared.
    uint32_t at(int x, int y) const { return img.get(x, y) & 0xFFFFFF; }
    int count(uint32_t colour) const {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += at(x, y) == colour;
        return n;
    }
};

TEST_F(PortFixture, ThreePixelPenLineInPatOr) {
    Port_PenSize(3, 3);
    Port_PenMode(kModePatOr);
    Port_MoveTo(5, 10);
    Port_LineTo(15, 10);
    // The pen covers its point − 1 to its point + 1 in each direction.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(at(x, y), (x >= 4 && x <= 16 && y >= 9 && y <= 11) ? kBlack : kWhite) << x << "," << y;
    QDPoint pen;
    Port_GetPen(&pen);
    EXPECT_EQ(pen.h, 15);
    EXPECT_EQ(pen.v, 10);
}

TEST_F(PortFixture, PatternedPaintFollowsThePatternBits) {
    const RGBColor red{0xFFFF, 0, 0};
    Port_RGBForeColor(&red);
    Port_PenPat(&kPatternGray);
    const QDRect r{2, 3, 12, 19};  // top, left, bottom, right
    Port_PaintRect(&r);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 3 && x < 19 && y >= 2 && y < 12;
            // The pattern is anchored to the port's origin, not the rectangle's corner, with bit 7
            // leftmost: pixel (3, 2) takes bit 4 of row 2.
            const bool bit = (kPatternGray.rows[y & 7] >> (7 - (x & 7))) & 1;
            EXPECT_EQ(at(x, y), inside ? (bit ? 0xFF0000u : kWhite) : kWhite) << x << "," << y;
        }
}

TEST_F(PortFixture, InvertTwiceRestoresAndEraseUsesTheBackground) {
    for (int x = 0; x < 40; ++x) img.set(x, 5, uint32_t(x * 0x030507));
    const std::vector<uint32_t> was = img.pixels();
    const QDRect r{0, 0, 30, 40};
    Port_InvertRect(&r);
    EXPECT_EQ(at(0, 0), kBlack);
    // 3 * 0x030507 is 0x090F15, which inverts to 0xF6F0EA.
    EXPECT_EQ(at(3, 5), (3 * 0x030507u) ^ 0xFFFFFF);
    Port_InvertRect(&r);
    EXPECT_EQ(img.pixels(), was);
    const RGBColor blue{0, 0, 0xFFFF};
    Port_RGBBackColor(&blue);
    Port_EraseRect(&r);
    EXPECT_EQ(count(0x0000FF), 40 * 30);
}

TEST_F(PortFixture, NothingIsDrawnOutsideTheClip) {
    RgnHandle a = Geom_NewRegion(), b = Geom_NewRegion();
    // IntRect runs left, top, right, bottom, unlike QDRect; the second rectangle also reaches
    // below the bitmap's 30 rows.
    const IntRect ra{2, 2, 10, 10}, rb{20, 15, 25, 40};
    Geom_SetRectRegion(a, &ra);
    Geom_SetRectRegion(b, &rb);
    Geom_UnionRegion(a, b, a);
    ASSERT_EQ(Port_SetClip(a), kLibErrNone);
    const QDRect all{-100, -100, 100, 100};
    Port_PaintRect(&all);
    // The clip's pixels are black already, so the line and the single pixels can only show up by
    // leaking outside it.
    Port_PenSize(5, 5);
    Port_MoveTo(-50, -50);
    Port_LineTo(60, 60);
    const RGBColor black{0, 0, 0};
    for (int y = 0; y < 30; ++y) Port_SetCPixel(int16_t(y), int16_t(y), &black);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const IntPoint p{x, y};
            EXPECT_EQ(at(x, y), Geom_PointInRegion(&p, a) ? kBlack : kWhite) << x << "," << y;
        }
    // With the origin moved, local coordinates shift and the clip stays where it is locally.
    img.fill(kWhite);
    Port_SetOrigin(10, 10);
    // Without this the old clip, kept in local coordinates, would exclude the square at local (10,
    // 10), which is now the bitmap's top-left corner.
    Port_ClipRect(&all);
    const QDRect local{10, 10, 12, 12};
    Port_PaintRect(&local);
    EXPECT_EQ(count(kBlack), 4);
    EXPECT_EQ(at(0, 0), kBlack);
    Geom_DisposeRegion(a);
    Geom_DisposeRegion(b);
}

TEST(Ports, CurrentPortAndDevice) {
    Image img(4, 4, kPixelIndexed8);
    GrafPort* p = Port_New(img.obj());
    GrafPort* before = Port_GetPort();
    {
        const PortSaver saver;
        Port_SetPort(p);
        Port_SetDevice(Port_MainDevice());
        EXPECT_EQ(Port_GetPort(), p);
    }
    EXPECT_EQ(Port_GetPort(), before);
    ASSERT_GE(Port_DeviceCount(), 1);
    EXPECT_EQ(Port_MainDevice()->depth, 32);
    EXPECT_EQ(Port_DeviceAt(Port_DeviceCount()), nullptr);
    // An indexed bitmap takes the palette's own entry for an exact colour, and inverts its index.
    Port_SetPort(p);
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    Port_SetCPixel(1, 1, &white);
    EXPECT_EQ(img.get(1, 1), 0u);
    const QDRect r{0, 0, 4, 4};
    Port_InvertRect(&r);
    // White is index 0, and 0 with all eight bits flipped is 255.
    EXPECT_EQ(img.get(1, 1), 255u);
    Port_Dispose(p);
    EXPECT_EQ(Port_GetPort(), nullptr);
    Port_SetPort(before);
}

}  // namespace
