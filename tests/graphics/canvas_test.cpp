/*
 * Runs canvas drawing, font-name resolution, key colours and window-following offscreens, and
 * judges them mostly by reading pixels back from small in-memory images. The canvas tests share a
 * fixture that draws through one port while a different port is current, so a call that fails to
 * restore the current port shows up at the latest in teardown. The window tests need a real window
 * and are skipped when none can be made. Font lookup and forced region failures are set without
 * naming a canvas, so tests that change them reset them before ending.
 */
#include "lib/graphics/canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/text_draw.h"
#include "lib/graphics/window.h"
#include "tests/graphics/pinned_fonts.h"
#include "tests/support/keep_libraries.h"
#include "tests/graphics/pixels.h"

namespace {

using gfxtest::Image;

// Written as 0xRRGGBB with no top byte, so pixels must be masked to 24 bits before they are
// compared with it.
constexpr uint32_t kWhite = 0xFFFFFF;

// A canvas over a port over a white x888 bitmap, with another port current around every call.
struct CanvasFixture : ::testing::Test {
    // Declaration order matters here: each port is built from the image declared just above it.
    // The images are destroyed only after TearDown has disposed the ports that draw into them.
    Image img{100, 60, kPixelX888};
    GrafPort* port = Port_New(img.obj());
    Image otherImg{4, 4, kPixelX888};
    GrafPort* other = Port_New(otherImg.obj());
    GraphicsObject* canvas = nullptr;
    void SetUp() override {
        Bitmap_InitPalettes();
        img.fill(kWhite);
        canvas = Canvas_NewForPort(port, true);
        ASSERT_NE(canvas, nullptr);
        // Switched last, after the canvas exists, so that each test body starts with a port
        // current that is not the canvas's own.
        Port_SetPort(other);
    }
    // The port check comes first, since the next steps change the current port themselves. The
    // canvas goes before the port it draws through, and the current port is cleared before either
    // port is disposed, so no disposed port stays current.
    void TearDown() override {
        EXPECT_EQ(Port_GetPort(), other);
        Bitmap_DisposeObject(canvas);
        Port_SetPort(nullptr);
        Port_Dispose(port);
        Port_Dispose(other);
    }
    // Takes bitmap coordinates, not the canvas's local ones, and drops the unused top byte of the
    // x888 pixel.
    uint32_t at(int x, int y) const { return img.get(x, y) & 0xFFFFFF; }
};

TEST_F(CanvasFixture, FrameWithAThreePixelPenStaysInside) {
    // No colour is passed for the pen, and the stroke is expected to come out black, the 0
    // compared below.
    Canvas_SetPen(canvas, nullptr, nullptr, nullptr, 3);
    const IntRect r{10, 10, 20, 20};
    Canvas_FrameRect(canvas, &r);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
            // The rectangle covers pixels 10 to 19. Three pixels inward from each side are 10 to
            // 12 and 17 to 19, which leaves a white hole from 13 to 16 in both directions.
            const bool stroke = inside && (x <= 12 || x >= 17 || y <= 12 || y >= 17);
            EXPECT_EQ(at(x, y), stroke ? 0u : kWhite) << x << "," << y;
        }
}

TEST_F(CanvasFixture, TilesAlignWithMultiplesOfTheirSizeAndStayClipped) {
    Image tile(16, 16, kPixelX888);
    // Each tile pixel encodes its own position, so a shift by even one pixel changes the value
    // read back. Pixel (3, 2), for example, holds 0x100023.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) tile.set(x, y, uint32_t(0x100000 + y * 16 + x));
    Canvas_SetOrigin(canvas, -50, 0, nullptr);  // local x runs from -50 to 50
    // The left edge -20 and the top edge 5 are not multiples of 16, so the first tile in each
    // direction is cut. This tells tiles aligned to the local origin from tiles that start at the
    // destination's corner.
    const IntRect dest{-20, 5, 40, 30};
    ASSERT_EQ(Canvas_TileBitmap(canvas, &dest, nullptr, tile.obj(), nullptr, nullptr, nullptr), kLibErrNone);
    for (int y = 0; y < 60; ++y)
        for (int x = -50; x < 50; ++x) {
            const bool inside = x >= -20 && x < 40 && y >= 5 && y < 30;
            // Masking with 15 gives the right tile column for negative x too: -20 & 15 is 12,
            // while -20 % 16 would be -4. Local (-20, 5) therefore wants 0x10005C, row 5 and
            // column 12 of the tile.
            const uint32_t want = inside ? uint32_t(0x100000 + (y & 15) * 16 + (x & 15)) : kWhite;
            ASSERT_EQ(at(x + 50, y), want) << x << "," << y;
        }
    // An empty source rectangle draws nothing.
    const IntRect none{3, 3, 3, 9};
    img.fill(kWhite);
    EXPECT_EQ(Canvas_TileBitmap(canvas, &dest, nullptr, tile.obj(), nullptr, nullptr, &none), kLibErrNone);
    // Column 40 is local x -10, well inside the destination, so it would be coloured if anything
    // had been tiled.
    EXPECT_EQ(at(40, 10), kWhite);
}

TEST_F(CanvasFixture, EveryCallPutsTheCurrentPortBack) {
    const gfxtest::PinnedFonts fonts{{"DejaVu Sans"}};
    Image tile(8, 8, kPixelX888);
    const IntRect r{5, 5, 30, 30};
    const ArgbColor red{255, 255, 0, 0};
    const uint16_t text[] = {0xFEFF, 'a', 'b'};
    // The map runs its entries in order of name, not in the order written here, and all of them
    // share one canvas. An entry must therefore not count on state left by the one above it; the
    // line entry, for instance, does its own move first.
    const std::map<std::string, std::function<void()>> calls = {
        {"reset", [&] { Canvas_Reset(canvas, true, true, true, true, true); }},
        {"colours", [&] { Canvas_SetColors(canvas, &red, &red, &kPatternGray); }},
        {"pen", [&] { Canvas_SetPen(canvas, &red, nullptr, nullptr, 2); }},
        {"font", [&] { Canvas_SetFont(canvas, &red, "sans", 1, 14, 0, kAlignRight); }},
        {"text size", [&] { Canvas_SetTextSize(canvas, 18); }},
        {"clip rect", [&] { Canvas_SetClipRect(canvas, &r); }},
        {"clip to rect", [&] { Canvas_ClipToRect(canvas, &r); }},
        {"inval without window", [&] { EXPECT_EQ(Canvas_InvalRect(canvas, &r), kLibErrState); }},
        {"origin", [&] { Canvas_SetOrigin(canvas, 3, 4, nullptr); }},
        {"pixel", [&] { Canvas_SetPixel(canvas, 7, 7, &red); }},
        {"line", [&] { Canvas_MoveTo(canvas, 1, 1), Canvas_LineTo(canvas, 20, 9); }},
        {"frame", [&] { Canvas_FrameRect(canvas, &r); }},
        {"paint", [&] { Canvas_PaintRect(canvas, &r); }},
        {"erase", [&] { Canvas_EraseRect(canvas, &r); }},
        {"invert", [&] { Canvas_InvertRect(canvas, &r); }},
        {"text", [&] { Canvas_DrawTextAt(canvas, 40, 40, "Ab", 2); }},
        {"unicode", [&] { Canvas_DrawUnicodeTextAt(canvas, 40, 40, text, 3); }},
        {"width", [&] { Canvas_TextWidth(canvas, "Ab", 2); }},
        {"bitmap", [&] { Canvas_DrawBitmap(canvas, &r, tile.obj(), nullptr, nullptr, nullptr); }},
        {"tile", [&] { Canvas_TileBitmap(canvas, &r, nullptr, tile.obj(), nullptr, nullptr, nullptr); }},
        // Region allocation failing: the call reports it and still puts the port back.
        {"clip without memory", [&] {
             // Armed right before the call it is meant for, inside the same entry, so that no
             // other entry's region allocation can use up the failure.
             Geom_FailNextRegions(1);
             EXPECT_EQ(Canvas_ClipToRect(canvas, &r), kLibErrNoMemory);
         }},
        {"region copy without memory",
         [&] {
             Geom_FailNextRegions(1);
             // This call returns a region rather than an error code, so running out of memory
             // shows as null.
             EXPECT_EQ(Canvas_CopyClip(canvas), nullptr);
         }},
        {"tile without memory",
         [&] {
             Geom_FailNextRegions(1);
             EXPECT_EQ(Canvas_TileBitmap(canvas, &r, nullptr, tile.obj(), nullptr, nullptr, nullptr), kLibErrNoMemory);
         }},
    };
    for (const auto& [name, call] : calls) {
        call();
        EXPECT_EQ(Port_GetPort(), other) << name;
        // The fixture sets no device, so null is the state each call has to leave behind.
        EXPECT_EQ(Port_GetDevice(), nullptr) << name;
    }
    // Disarms a failure that a call did not consume, which would otherwise hit a later test.
    Geom_FailNextRegions(0);
}

// A font list resolved against an installed set given by the test.
int installed(const char* name) {
    static const std::map<std::string, int> fonts = {{"Geneva", 3}, {"Lucida Grande", 9}, {"Monaco", 4}};
    auto it = fonts.find(name);
    // Zero means not installed, so the ids in the table must not be zero. The search is exact
    // about case and spaces, so any looseness in the results below comes from the resolver and not
    // from here.
    return it == fonts.end() ? 0 : it->second;
}

TEST(CanvasFonts, ResolveFamilyListsAndKeywords) {
    // Chicago is the system font's name but is missing from the installed table, so the "chicago"
    // case can succeed only through the comparison with that name. It comes back spelled as in the
    // list.
    Canvas_SetFontLookup(installed, "Chicago");
    struct Case {
        const char* list;
        const char* want;  // null: nothing installed
    };
    // Lists are tried from left to right: "Bogus,sans" misses on Bogus and then takes the keyword,
    // which gives Geneva. Keywords match in any case, and an underscore stands for a space, so
    // "Lucida_Grande" finds "Lucida Grande".
    const Case cases[] = {
        {"Bogus,sans", "Geneva"},
        {"Nope,SaNs-SeRiF", "Geneva"},
        {"Lucida_Grande", "Lucida Grande"},
        {"Missing,Other", nullptr},
        {"12pt,Monaco", "Monaco"},
        {"chicago", "chicago"},  // the system font's name, in any case
        {"system", "Lucida Grande"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // Filled with junk so that the empty string expected after a miss proves the resolver
        // wrote to the buffer.
        char out[256] = "junk";
        char* got = Canvas_ResolveFontFamily(c.list, out);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << c.list;
            EXPECT_STREQ(out, "") << c.list;
        } else {
            EXPECT_EQ(got, out) << c.list;
            EXPECT_STREQ(out, c.want) << c.list;
        }
    }
    // Digits end names: "12pt" is tried as "pt", which an installed font of that name answers.
    Canvas_SetFontLookup([](const char* name) { return std::string(name) == "pt" ? 7 : 0; }, "");
    char out[256];
    EXPECT_STREQ(Canvas_ResolveFontFamily("12pt,Monaco", out), "pt");
    // The lookup outlives this test, so the lambda is taken out again.
    Canvas_SetFontLookup(nullptr, nullptr);
}

TEST_F(CanvasFixture, AlignedTextAndTheByteOrderMark) {
    const gfxtest::PinnedFonts fonts{{"DejaVu Sans"}};
    ASSERT_EQ(Canvas_SetFont(canvas, nullptr, nullptr, 1, 12, 0, kAlignRight), kLibErrNone);
    const int w = Canvas_TextWidth(canvas, "Wide", 4);
    // Rules out a missing or empty font, whose tiny width would make the position checks below
    // mean little.
    ASSERT_GT(w, 10);
    ASSERT_EQ(Canvas_DrawTextAt(canvas, 90, 50, "Wide", 4), kLibErrNone);
    // Right-aligned text ends at the given x, and the pen is left where the text starts: with a
    // width of 30 it would stand at 60.
    EXPECT_EQ(port->pen.location.h, 90 - w);
    EXPECT_EQ(port->pen.location.v, 50);
    // Both start beyond the image on their far side, so the first coloured pixel replaces them.
    int leftmost = 100, rightmost = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if (at(x, y) != kWhite) leftmost = std::min(leftmost, x), rightmost = std::max(rightmost, x);
    EXPECT_GE(leftmost, 90 - w);
    EXPECT_LE(rightmost, 90);

    img.fill(kWhite);
    Canvas_SetFont(canvas, nullptr, nullptr, 1, 12, 0, kAlignCentre);
    ASSERT_EQ(Canvas_DrawTextAt(canvas, 50, 40, "Wide", 4), kLibErrNone);
    // Centred text leaves the pen at the x that was asked for, unlike right-aligned text above.
    EXPECT_EQ(port->pen.location.h, 50);
    leftmost = 100;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if (at(x, y) != kWhite) leftmost = std::min(leftmost, x);
    EXPECT_GE(leftmost, 50 - w / 2);
    // The first glyph may start a little to the right of its origin, hence two pixels of slack. If
    // nothing were drawn, leftmost would still be 100 and fail here.
    EXPECT_LE(leftmost, 50 - w / 2 + 2);

    // A leading 0xFEFF is neither measured nor drawn.
    const uint16_t marked[] = {0xFEFF, 'W', 'i', 'd', 'e'};
    // The length 5 counts the mark, yet the width must equal that of the four letters measured as
    // bytes above.
    EXPECT_EQ(Canvas_UnicodeTextWidth(canvas, marked, 5), w);
    Canvas_SetFont(canvas, nullptr, nullptr, 1, 12, 0, kAlignLeft);
    img.fill(kWhite);
    // The reference image: the same letters with the mark skipped by the caller.
    Canvas_DrawUnicodeTextAt(canvas, 5, 20, marked + 1, 4);
    const std::vector<uint32_t> plain = img.pixels();
    img.fill(kWhite);
    Canvas_DrawUnicodeTextAt(canvas, 5, 20, marked, 5);
    EXPECT_EQ(img.pixels(), plain);
    EXPECT_EQ(Canvas_SetTextSize(canvas, 12), kLibErrNone);
}

TEST(KeyColour, MadeUniqueKeepingItsEightBitColour) {
    Bitmap_InitPalettes();
    Palette pal = Bitmap_StandardPalette;
    // Three entries get one 8-bit colour, so a key given as index 3 would also match 7 and 200 if
    // compared by colour.
    pal.entries[3] = pal.entries[7] = pal.entries[200] = ArgbColor{255, 0x12, 0x34, 0x56};
    Image img(3, 1, kPixelIndexed8, &pal);
    ColorTable* ct = img.bm()->pixMap->colorTable;
    const int32_t seed = ct->seed;
    ASSERT_TRUE(PixBuf_MakeKeyColorUnique(ct, 3));
    EXPECT_NE(ct->seed, seed);
    // The table's size is its highest index, not its count, so the loop includes it.
    for (int i = 0; i <= ct->size; ++i) {
        if (i == 3) continue;
        const bool same = ct->table[i].red == ct->table[3].red && ct->table[i].green == ct->table[3].green &&
                          ct->table[i].blue == ct->table[3].blue;
        EXPECT_FALSE(same) << i;
    }
    EXPECT_EQ(ct->size, 255);
    // Table channels are 16 bits wide. The entry may differ from its look-alikes only in the low
    // byte, so its high byte, the colour seen at 8 bits, has to stay.
    EXPECT_EQ(ct->table[3].red >> 8, 0x12);
    EXPECT_EQ(ct->table[3].green >> 8, 0x34);
    EXPECT_EQ(ct->table[3].blue >> 8, 0x56);
    const int32_t after = ct->seed;
    // The entry is unique by now, so a second call reports no change and must keep the seed, which
    // moves only with the contents.
    EXPECT_FALSE(PixBuf_MakeKeyColorUnique(ct, 3));
    EXPECT_EQ(ct->seed, after);

    // Drawn with the key, only index 3 is left out, not its look-alikes.
    img.bm()->colorTableSeed = ct->seed;
    img.set(0, 0, 3);
    img.set(1, 0, 7);
    img.set(2, 0, 200);
    Image dst(3, 1, kPixelX888);
    dst.fill(kWhite);
    GrafPort* port = Port_New(dst.obj());
    GraphicsObject* canvas = Canvas_NewForPort(port, false);
    const TransparencyInfo key{kTransparencyKeyColor, 3, 0, 0, 0};
    ASSERT_EQ(Canvas_DrawBitmap(canvas, nullptr, img.obj(), nullptr, &key, nullptr), kLibErrNone);
    // Still the white of the fill, as the keyed pixel was skipped.
    EXPECT_EQ(dst.get(0, 0) & 0xFFFFFF, kWhite);
    EXPECT_EQ(dst.get(1, 0) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(dst.get(2, 0) & 0xFFFFFF, 0x123456u);
    Bitmap_DisposeObject(canvas);
    Port_Dispose(port);
}

TEST(PixelBuffers, DirectColourTables) {
    Image a(2, 2, kPixel1555), b(2, 2, kPixel8888);
    for (const Image* img : {&a, &b}) {
        const ColorTable* ct = img->bm()->pixMap->colorTable;
        ASSERT_NE(ct, nullptr);
        // Size is again the highest index, so this is a table of two entries, white first and then
        // black.
        EXPECT_EQ(ct->size, 1);
        EXPECT_EQ(ct->table[0].red, 0xFFFF);
        EXPECT_EQ(ct->table[1].red, 0);
        EXPECT_EQ(img->bm()->colorTableSeed, ct->seed);
    }
    // The seeds are fixed numbers that go with the pixel format.
    EXPECT_EQ(a.bm()->pixMap->colorTable->seed, 15);
    EXPECT_EQ(b.bm()->pixMap->colorTable->seed, 24);
}

struct WindowFixture : ::testing::Test {
    WindowRef window = nullptr;
    void SetUp() override {
        const IntRect frame{30, 40, 30 + 64, 40 + 48};
        window = Window_New("test", &frame, 0, false);
        // Teardown still runs after a skip, so the window it disposes can be null.
        if (window == nullptr) GTEST_SKIP() << "no SDL video here";
    }
    void TearDown() override {
        // What the video driver's libraries hold would read as unnamed leaks once SDL unloads them.
        testing_support::keepLoadedLibrariesMapped();
        Window_Dispose(window);
    }
};

TEST_F(WindowFixture, FollowingOffscreenRebuildsAtTheFirstLockAfterGrowing) {
    GraphicsObject* off = Bitmap_NewForWindowBounds(window);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->bitmap->kind, kBitmapKindOwnStorage);
    // Starts out true so that the false expected below shows the lock really wrote it.
    bool rebuilt = true;
    ASSERT_EQ(Bitmap_LockPixels(off, nullptr, &rebuilt), kLibErrNone);
    EXPECT_FALSE(rebuilt);
    Bitmap_UnlockPixels(off, nullptr);
    ASSERT_EQ(Window_Resize(window, 65, 48), kLibErrNone);
    ASSERT_EQ(Bitmap_LockPixels(off, nullptr, &rebuilt), kLibErrNone);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(off->bitmap->bounds.right, 65);
    ASSERT_EQ(Bitmap_LockPixels(off, nullptr, &rebuilt), kLibErrNone);  // nested: no check
    EXPECT_FALSE(rebuilt);
    // One unlock for the nested lock and one for the outer lock.
    Bitmap_UnlockPixels(off, nullptr);
    Bitmap_UnlockPixels(off, nullptr);
    // The rebuilt offscreen still draws through its canvas, into itself.
    const ArgbColor red{255, 255, 0, 0};
    // Takes in column 64, which exists only since the window grew, and the pixel probed below lies
    // in that column.
    const IntRect r{0, 0, 65, 48};
    Canvas_SetForeColor(off, &red);
    Canvas_PaintRect(off, &r);
    Image probe(off);  // disposes the offscreen at the end
    EXPECT_EQ(probe.get(64, 47) & 0xFFFFFF, 0xFF0000u);
    // Flushed, the drawing reaches the window's surface.
    ASSERT_EQ(PixBuf_FlushRect(off, 1, &r), kLibErrNone);
    EXPECT_EQ(window->system->surfacePixel(63, 47), 0xFF0000u);
    EXPECT_EQ(window->system->surfacePixel(10, 10), 0xFF0000u);
}

TEST_F(WindowFixture, WindowBufferBaseFollowsThePortsOrigin) {
    // Marked as buffered before the offscreen is made, so the offscreen refers to the window's own
    // buffer instead of getting storage of its own as in the test above.
    window->buffered = true;
    // 74 by 68 is the 64 by 48 port plus the 10 columns and 20 rows that the bounds below put
    // before it.
    ASSERT_EQ(Window_Resize(window, 74, 68), kLibErrNone);
    window->bufferBounds = IntRect{-10, -20, 64, 48};  // the buffer starts 10 left and 20 above the port
    window->portBounds = IntRect{0, 0, 64, 48};
    GraphicsObject* off = Bitmap_NewForWindowBounds(window);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->bitmap->kind, kBitmapKindWindow);
    ASSERT_EQ(Bitmap_LockPixels(off, nullptr, nullptr), kLibErrNone);
    // The port's corner (0, 0) lies 20 rows and 10 pixels into a buffer that starts at (-10, -20),
    // at 4 bytes a pixel.
    EXPECT_EQ(off->bitmap->baseAddress, window->system->buffer() + 20 * window->system->rowBytes() + 10 * 4);
    Bitmap_UnlockPixels(off, nullptr);
    // The address holds only while locked, since the window's buffer or origin may change in
    // between.
    EXPECT_EQ(off->bitmap->baseAddress, nullptr);
    // A port reaching outside the buffer cannot be locked.
    window->portBounds = IntRect{0, 0, 65, 48};
    EXPECT_EQ(Bitmap_LockPixels(off, nullptr, nullptr), kGfxErrPixels);
    // A failed lock is not counted, so no unlock must follow it.
    EXPECT_EQ(off->bitmap->lockCount, 0);
    Bitmap_DisposeObject(off);
}

}  // namespace
