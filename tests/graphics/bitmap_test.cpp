/*
 * Checks the bitmap library from format descriptions up to whole objects. Format codes give
 * channel widths and shifts, which the row writers use to pack ARGB bytes. Objects combine a
 * header with canvas, printing and bitmap parts. Pixels have an address only between a begin and
 * an end of access, so tests that read them lock first. The two built-in palettes are shared
 * global state, which the fixture sets up before each of its tests. Quadruples are in the order
 * alpha, red, green, blue throughout.
 */
#include "lib/graphics/bitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/pixel_buffer.h"

namespace {

using Quad = std::array<int, 4>;

// Turns four channel values into ints, so that they compare with one == and a failure prints
// numbers instead of characters. The parameter is really a pointer, so the caller must supply four
// elements.
Quad quad(const uint8_t v[4]) {
    return {v[0], v[1], v[2], v[3]};
}
Quad quad(const uint16_t v[4]) {
    return {v[0], v[1], v[2], v[3]};
}
Quad quad(const ArgbColor& c) {
    return {c.alpha, c.red, c.green, c.blue};
}

// The short codes 15, 16, 24 and 32 describe the same layouts as 0x0555, 0x1555, 0x0888 and
// 0x8888. The top bit of a code moves alpha from the highest bits to the lowest. A mask is (1 <<
// bits) - 1 before shifting, so five bits give 31. Formats without alpha have a zero width and
// mask there but still report a shift.
TEST(PixelFormats, DescribeTable) {
    struct Case {
        PixelFormatCode code;
        int bytes;
        Quad bits, shifts, masks;
    };
    const Case cases[] = {
        {8, 1, {8, 8, 8, 8}, {0, 8, 16, 24}, {255, 255, 255, 255}},
        {15, 2, {0, 5, 5, 5}, {15, 10, 5, 0}, {0, 31, 31, 31}},
        {16, 2, {1, 5, 5, 5}, {15, 10, 5, 0}, {1, 31, 31, 31}},
        {24, 4, {0, 8, 8, 8}, {24, 16, 8, 0}, {0, 255, 255, 255}},
        {32, 4, {8, 8, 8, 8}, {24, 16, 8, 0}, {255, 255, 255, 255}},
        {0x0555, 2, {0, 5, 5, 5}, {15, 10, 5, 0}, {0, 31, 31, 31}},
        {0x1555, 2, {1, 5, 5, 5}, {15, 10, 5, 0}, {1, 31, 31, 31}},
        {0x4444, 2, {4, 4, 4, 4}, {12, 8, 4, 0}, {15, 15, 15, 15}},
        {0x0888, 4, {0, 8, 8, 8}, {24, 16, 8, 0}, {0, 255, 255, 255}},
        {0x8888, 4, {8, 8, 8, 8}, {24, 16, 8, 0}, {255, 255, 255, 255}},
        {0x80004444, 2, {4, 4, 4, 4}, {0, 12, 8, 4}, {15, 15, 15, 15}},
        {0x80008888, 4, {8, 8, 8, 8}, {0, 24, 16, 8}, {255, 255, 255, 255}},
    };
    // Indexed by channel width. Each factor stretches a value of that width to 8 bits once the
    // product is shifted right by 8; width 0 has factor 0, so an absent channel expands to 0.
    const uint16_t kMul[9] = {0, 0xFFFF, 0x5555, 0x2492, 0x1111, 0x0842, 0x0410, 0x0204, 0x0101};
    for (const Case& c : cases) {
        // The 7 is there to be overwritten, since the call must reset this output to 0.
        uint8_t spare = 7, bits[4], shifts[4], masks[4];
        uint16_t mul[4];
        EXPECT_EQ(Bitmap_DescribeFormat(c.code, &spare, bits, shifts, masks, mul), c.bytes) << std::hex << c.code;
        EXPECT_EQ(spare, 0);
        EXPECT_EQ(quad(bits), c.bits) << std::hex << c.code;
        EXPECT_EQ(quad(shifts), c.shifts) << std::hex << c.code;
        EXPECT_EQ(quad(masks), c.masks) << std::hex << c.code;
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(mul[ch], kMul[c.bits[ch]]) << std::hex << c.code;
    }
}

// An unknown code returns -1 but still fills the masks and multipliers, working them out from the
// widths the caller left in bits. Callers with a layout of their own can therefore preset bits and
// shifts.
TEST(PixelFormats, UnknownCodeKeepsCallersBitsAndShifts) {
    for (const PixelFormatCode code : {0x0565u, 0u, 12u, 0x80000555u, 0x9999u}) {
        uint8_t spare, bits[4] = {3, 4, 2, 20}, shifts[4] = {1, 2, 3, 4}, masks[4];
        uint16_t mul[4];
        EXPECT_EQ(Bitmap_DescribeFormat(code, &spare, bits, shifts, masks, mul), -1) << std::hex << code;
        EXPECT_EQ(quad(bits), (Quad{3, 4, 2, 20}));
        EXPECT_EQ(quad(shifts), (Quad{1, 2, 3, 4}));
        // Widths 3, 4 and 2 give 7, 15 and 3. A width of 20 would give 0xFFFFF, of which an 8-bit
        // entry holds 255.
        EXPECT_EQ(quad(masks), (Quad{7, 15, 3, 255}));
        EXPECT_EQ(quad(mul), (Quad{0x2492, 0x1111, 0x5555, 0}));  // no multiplier beyond 8 bits
    }
}

TEST(PixelFormats, ExpansionReachesFullScale) {
    struct Case {
        int bits, value, expanded;
    };
    const Case cases[] = {{5, 31, 255}, {5, 16, 132}, {4, 15, 255}, {1, 1, 255}, {8, 200, 200}, {6, 63, 255}};
    const uint16_t kMul[9] = {0, 0xFFFF, 0x5555, 0x2492, 0x1111, 0x0842, 0x0410, 0x0204, 0x0101};
    // Read the multipliers through a real description so the table in the library is what is checked.
    uint8_t spare, bits[4] = {0, 1, 4, 5}, shifts[4] = {}, masks[4];
    uint16_t mul[4];
    // Code 0 is unknown, so the preset widths 0, 1, 4 and 5 stay and pick which multipliers come
    // back.
    Bitmap_DescribeFormat(0, &spare, bits, shifts, masks, mul);
    EXPECT_EQ(quad(mul), (Quad{kMul[0], kMul[1], kMul[4], kMul[5]}));
    // For five bits, 31 * 0x0842 is 65,534 and shifts down to 255, while 16 * 0x0842 is 33,824 and
    // gives 132. Shifting 31 left by three would stop at 248, short of full scale.
    for (const Case& c : cases) EXPECT_EQ((c.value * kMul[c.bits]) >> 8, c.expanded) << c.bits << " " << c.value;
}

// Owns the objects its tests make through create and disposes of them after each test. Tests must
// not dispose of those themselves, but anything made directly with Bitmap_NewObject or
// Bitmap_Create is theirs to free.
class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Bitmap_InitPalettes(), kLibErrNone); }
    void TearDown() override {
        for (GraphicsObject* o : made) Bitmap_DisposeObject(o);
    }
    // Makes a w by h bitmap with its corner at the origin. A null result is passed on but not
    // recorded, so teardown sees only real objects.
    GraphicsObject* create(int32_t w, int32_t h, PixelFormatCode format, const Palette* palette = nullptr) {
        const IntRect r{0, 0, w, h};
        GraphicsObject* o = Bitmap_Create(&r, format, palette);
        if (o) made.push_back(o);
        return o;
    }
    std::vector<GraphicsObject*> made;
};

// The standard palette starts with a colour cube going down from white in steps of 0x33, with blue
// changing fastest: the index is 36 * red step + 6 * green step + blue step. Index 214 is 36 * 5 +
// 6 * 5 + 4, hence (0, 0, 0x33). Ramps of red, green, blue and grey follow from 215, and black is
// last. In the grey palette the level is 255 minus the index, so entry 100 is 155.
TEST_F(BitmapTest, BuiltInPalettes) {
    struct Case {
        const Palette* palette;
        int index;
        Quad argb;
    };
    const Case cases[] = {
        {&Bitmap_StandardPalette, 0, {255, 255, 255, 255}},  {&Bitmap_StandardPalette, 1, {255, 255, 255, 0xCC}},
        {&Bitmap_StandardPalette, 36, {255, 0xCC, 255, 255}}, {&Bitmap_StandardPalette, 214, {255, 0, 0, 0x33}},
        {&Bitmap_StandardPalette, 215, {255, 0xEE, 0, 0}},   {&Bitmap_StandardPalette, 224, {255, 0x11, 0, 0}},
        {&Bitmap_StandardPalette, 225, {255, 0, 0xEE, 0}},   {&Bitmap_StandardPalette, 244, {255, 0, 0, 0x11}},
        {&Bitmap_StandardPalette, 246, {255, 0xDD, 0xDD, 0xDD}}, {&Bitmap_StandardPalette, 254, {255, 0x11, 0x11, 0x11}},
        {&Bitmap_StandardPalette, 255, {255, 0, 0, 0}},      {&Bitmap_GreyPalette, 0, {255, 255, 255, 255}},
        {&Bitmap_GreyPalette, 100, {255, 155, 155, 155}},    {&Bitmap_GreyPalette, 255, {255, 0, 0, 0}},
    };
    EXPECT_EQ(Bitmap_StandardPalette.count, 256u);
    EXPECT_EQ(Bitmap_GreyPalette.count, 256u);
    for (const Case& c : cases) EXPECT_EQ(quad(c.palette->entries[c.index]), c.argb) << c.index;

    // A second start-up does not rebuild: a marked entry survives it.
    const ArgbColor saved = Bitmap_StandardPalette.entries[3];
    Bitmap_StandardPalette.entries[3].red = 1;
    EXPECT_EQ(Bitmap_InitPalettes(), kLibErrNone);
    EXPECT_EQ(Bitmap_StandardPalette.entries[3].red, 1);
    // The palette is global, so a changed entry left behind would reach later tests.
    Bitmap_StandardPalette.entries[3] = saved;
}

// Asks for each combination of parts and checks which ones the object really gets. With all three
// requested, the canvas and printing parts are made and the bitmap output is set to null.
TEST(GraphicsObjects, FacetShapes) {
    struct Case {
        bool canvas, print, bitmap;  // which outs are passed
        bool gotCanvas, gotPrint, gotBitmap;
    };
    const Case cases[] = {
        {true, true, false, true, true, false},  {true, false, true, true, false, true},
        {false, false, true, false, false, true}, {true, false, false, true, false, false},
        {true, true, true, true, true, false},  // printing wins over a bitmap
    };
    for (const Case& c : cases) {
        // The value 1 is neither null nor a real address, so an output the call leaves untouched
        // shows up in the comparisons below. It is never dereferenced.
        Canvas* canvas = reinterpret_cast<Canvas*>(1);
        PrintFacet* print = reinterpret_cast<PrintFacet*>(1);
        Bitmap* bitmap = reinterpret_cast<Bitmap*>(1);
        GraphicsObject* o = Bitmap_NewObject(c.canvas ? &canvas : nullptr, c.print ? &print : nullptr,
                                             c.bitmap ? &bitmap : nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->canvas != nullptr, c.gotCanvas);
        EXPECT_EQ(o->printing != nullptr, c.gotPrint);
        EXPECT_EQ(o->bitmap != nullptr, c.gotBitmap);
        // A link holds the object's own address when the matching part exists and null when it
        // does not.
        EXPECT_EQ(o->canvasLink, c.gotCanvas ? o : nullptr);
        EXPECT_EQ(o->printingLink, c.gotPrint ? o : nullptr);
        EXPECT_EQ(o->bitmapLink, c.gotBitmap ? o : nullptr);
        // Every out passed is cleared or set to its facet, including one the shape has no room for.
        if (c.canvas) {
            EXPECT_EQ(canvas, o->canvas);
        }
        if (c.print) {
            EXPECT_EQ(print, o->printing);
        }
        if (c.bitmap) {
            EXPECT_EQ(bitmap, o->bitmap);
        }
        // The first facet follows the header directly; every facet points back at it.
        const void* first = c.gotCanvas ? static_cast<void*>(o->canvas) : static_cast<void*>(o->bitmap);
        EXPECT_EQ(first, static_cast<void*>(o + 1));
        // The back pointer sits in a different slot for each kind of part: slot 2 in a canvas,
        // slot 0 in a bitmap.
        if (o->canvas) {
            EXPECT_EQ(o->canvas->backLinks[2], o);
        }
        if (o->bitmap) {
            EXPECT_EQ(o->bitmap->backLinks[0], o);
            EXPECT_EQ(o->bitmap->lockCount, 0);
            EXPECT_EQ(o->bitmap->baseAddress, nullptr);
        }
        EXPECT_EQ(Bitmap_FindBitmap(o), o->bitmap);
        EXPECT_EQ(Bitmap_DisposeObject(o), 0);
    }
    EXPECT_EQ(Bitmap_FindBitmap(nullptr), nullptr);
    // With no output requested there is nothing to build, so the result is null and not a bare
    // header.
    EXPECT_EQ(Bitmap_NewObject(nullptr, nullptr, nullptr), nullptr);
}

TEST(GraphicsObjects, DisposeReturnsPrintingStatus) {
    Canvas* canvas;
    PrintFacet* print;
    GraphicsObject* o = Bitmap_NewObject(&canvas, &print, nullptr);
    ASSERT_NE(o, nullptr);
    // Dispose hands back the status kept in the printing part, which goes away with the object, so
    // this return value is the last chance to see it.
    print->status = kGfxErrPrinting;
    EXPECT_EQ(Bitmap_DisposeObject(o), kGfxErrPrinting);
}

// Direct formats use their long code as the key, so format 15 and 0x0555 share one. Indexed
// bitmaps get increasing numbers as they are made, while those with the grey palette share a
// single fixed key.
TEST_F(BitmapTest, LayoutKeys) {
    struct Case {
        PixelFormatCode format;
        LayoutKey key;
    };
    const Case cases[] = {{15, 0x0555}, {16, 0x1555}, {24, 0x0888}, {32, 0x8888}, {0x4444, 0x4444},
                          {0x0888, 0x0888}, {0x80004444, 0x80004444}, {0x80008888, 0x80008888}};
    for (const Case& c : cases) {
        GraphicsObject* o = create(3, 2, c.format);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->bitmap->layoutKey, c.key) << std::hex << c.format;
        // Depth is the size of the stored pixel and not the sum of the channel widths: format 15
        // has depth 16 and format 24 has depth 32.
        EXPECT_EQ(o->bitmap->depth, 8 * o->bitmap->bytesPerPixel);
        EXPECT_EQ(o->bitmap->palette.count, 0u);
    }
    GraphicsObject* a = create(2, 2, 8);
    GraphicsObject* grey1 = create(2, 2, 8, &Bitmap_GreyPalette);
    GraphicsObject* b = create(2, 2, 8, &Bitmap_StandardPalette);
    GraphicsObject* grey2 = create(4, 4, 8, &Bitmap_GreyPalette);
    ASSERT_TRUE(a && b && grey1 && grey2);
    EXPECT_GE(a->bitmap->layoutKey, kLayoutKeyFirstIndexed);
    EXPECT_EQ(b->bitmap->layoutKey, a->bitmap->layoutKey + 1);  // grey bitmaps take no number
    EXPECT_EQ(grey1->bitmap->layoutKey, kLayoutKeyGrey);
    EXPECT_EQ(grey2->bitmap->layoutKey, kLayoutKeyGrey);
}

// Rows are padded up to a multiple of 32 bytes. Width 33 at one byte becomes 64, and so does width
// 17 at two bytes, which needs 34. A width of 0 is accepted, has rows of 0 bytes and can still be
// locked.
TEST_F(BitmapTest, CreateMakesClearedPaddedStorage) {
    struct Case {
        int32_t width;
        PixelFormatCode format;
        int32_t rowBytes;
    };
    const Case cases[] = {{1, 8, 32}, {32, 8, 32}, {33, 8, 64}, {16, 16, 32}, {17, 16, 64}, {9, 32, 64}, {0, 32, 0}};
    for (const Case& c : cases) {
        GraphicsObject* o = create(c.width, 3, c.format);
        ASSERT_NE(o, nullptr) << c.width;
        EXPECT_EQ(o->bitmap->rowBytes, c.rowBytes) << c.width << " " << c.format;
        BitmapAccess acc;
        ASSERT_EQ(Bitmap_BeginAccess(o, nullptr, &acc, nullptr), kLibErrNone);
        // Covers the padding as well as the pixels, because rowBytes includes it.
        for (int32_t i = 0; i < c.rowBytes * 3; ++i) ASSERT_EQ(acc.baseAddress[i], 0);
        Bitmap_EndAccess(o, nullptr);
    }
}

TEST_F(BitmapTest, CreateRefusesSizesItCannotHold) {
    // The fifth rectangle is 65,535 on each side, about 17 thousand million bytes at four bytes
    // per pixel. In the last one, right minus left does not fit 32 bits, so the edges need a range
    // check before any subtraction.
    const IntRect cases[] = {
        {0, 0, 40000, 10},        // beyond the 16-bit plane
        {-40000, 0, 0, 10},
        {10, 0, 0, 10},           // inverted
        {0, 0, 10, -1},
        {-32768, -32768, 32767, 32767},  // fits the plane, far too many bytes
        {INT32_MIN, 0, INT32_MAX, 1},
    };
    for (const IntRect& r : cases) EXPECT_EQ(Bitmap_Create(&r, 32, nullptr), nullptr) << r.left << " " << r.right;
    const IntRect ok{0, 0, 2, 2};
    EXPECT_EQ(Bitmap_Create(&ok, 0x0565, nullptr), nullptr);  // no such format
}

TEST_F(BitmapTest, IndexedPaletteTakesAlphaFromCreatorAndInverseTableFindsNearest) {
    // Entries are written alpha first. Entries 1 and 3 differ only in alpha, so a match by colour
    // sees a tie between them.
    Palette pal{};
    pal.count = 4;
    pal.entries[0] = {10, 0, 0, 0};
    pal.entries[1] = {20, 255, 0, 0};
    pal.entries[2] = {30, 0, 0, 255};
    pal.entries[3] = {40, 255, 0, 0};  // same colour as 1: ties go to the lower index
    GraphicsObject* o = create(4, 1, 8, &pal);
    ASSERT_NE(o, nullptr);
    const Bitmap* bm = o->bitmap;
    EXPECT_EQ(bm->palette.count, 4u);
    EXPECT_EQ(quad(bm->palette.entries[2]), (Quad{30, 0, 0, 255}));
    EXPECT_EQ(quad(bm->palette.entries[3]), (Quad{40, 255, 0, 0}));
    struct Case {
        int r, g, b, index;
    };
    // By squared distance, (90, 0, 90) is 16,200 from black and 35,325 from blue, so it takes
    // index 0. (100, 0, 160) is 35,600 from black but 19,025 from blue, so it takes index 2.
    const Case cases[] = {{0, 0, 0, 0}, {255, 0, 0, 1}, {200, 30, 0, 1}, {0, 0, 200, 2}, {90, 0, 90, 0}, {100, 0, 160, 2}};
    for (const Case& c : cases) {
        // The inverse table is addressed by the top four bits of each channel: (200, 30, 0)
        // becomes 12, 1, 0 and so slot 0xC10, or 3,088.
        const int i = (c.r >> 4) << 8 | (c.g >> 4) << 4 | (c.b >> 4);
        EXPECT_EQ(bm->inverseTable[i], c.index) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(bm->inverseTable[i + 4096], c.index);  // the upper half repeats the lower
    }
}

// Follows the lock count through an outer access with a mask and an inner one without. The address
// in the bitmap is valid only while the count is above zero, and each begin needs an end with the
// same objects.
TEST_F(BitmapTest, AccessLocksNestAndFillsRecord) {
    GraphicsObject* img = create(5, 2, 8);
    GraphicsObject* mask = create(5, 2, 8, &Bitmap_GreyPalette);
    ASSERT_TRUE(img && mask);
    BitmapAccess acc;
    // Starts as true so that the call is seen to clear it.
    bool rebuilt = true;
    ASSERT_EQ(Bitmap_BeginAccess(img, mask, &acc, &rebuilt), kLibErrNone);
    EXPECT_FALSE(rebuilt);
    EXPECT_TRUE(Bitmap_FillAccess(img, mask, &acc));
    EXPECT_EQ(acc.bytesPerPixel, 1);
    EXPECT_EQ(acc.rowBytes, 32);
    EXPECT_EQ(acc.maskRowBytes, 32);
    EXPECT_NE(acc.baseAddress, nullptr);
    EXPECT_NE(acc.maskBaseAddress, nullptr);
    EXPECT_EQ(acc.palette, &img->bitmap->palette);
    EXPECT_EQ(acc.inverseTable, img->bitmap->inverseTable);
    EXPECT_EQ(acc.object, img);
    EXPECT_EQ(acc.canvasPort, nullptr);
    EXPECT_EQ(acc.layoutKey, img->bitmap->layoutKey);

    // The inner access needs no record or flag, so both outputs may be null.
    ASSERT_EQ(Bitmap_BeginAccess(img, nullptr, nullptr, nullptr), kLibErrNone);
    EXPECT_EQ(img->bitmap->lockCount, 2);
    Bitmap_EndAccess(img, nullptr);
    EXPECT_NE(img->bitmap->baseAddress, nullptr);  // still held by the outer access
    Bitmap_EndAccess(img, mask);
    EXPECT_EQ(img->bitmap->lockCount, 0);
    EXPECT_EQ(img->bitmap->baseAddress, nullptr);
    EXPECT_EQ(mask->bitmap->baseAddress, nullptr);
    // Filling a record does not lock anything: without a begin it returns false.
    EXPECT_FALSE(Bitmap_FillAccess(img, nullptr, &acc));

    // A direct bitmap has no palette in its access record.
    GraphicsObject* direct = create(2, 2, 32);
    ASSERT_TRUE(direct);
    // This bitmap is not locked either, yet the palette fields and the shifts are still filled in,
    // which is all that is checked here.
    Bitmap_FillAccess(direct, nullptr, &acc);
    EXPECT_EQ(acc.palette, nullptr);
    EXPECT_EQ(acc.inverseTable, nullptr);
    EXPECT_EQ(quad(acc.channelShifts), (Quad{24, 16, 8, 0}));
}

TEST_F(BitmapTest, AccessFailsWithoutStorageAndChangesNothing) {
    Bitmap* bare;
    // An object made this way has a bitmap part but no pixel storage, so it cannot be locked.
    GraphicsObject* o = Bitmap_NewObject(nullptr, nullptr, &bare);
    ASSERT_NE(o, nullptr);
    GraphicsObject* good = create(2, 2, 32);
    BitmapAccess acc;
    // A known pattern in the record shows whether a failed begin writes to its start.
    std::memset(&acc, 0x5A, sizeof acc);
    EXPECT_EQ(Bitmap_BeginAccess(o, nullptr, &acc, nullptr), kGfxErrPixels);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&acc)[0], 0x5A);
    // A mask that cannot be locked leaves the image unlocked too.
    EXPECT_EQ(Bitmap_BeginAccess(good, o, &acc, nullptr), kGfxErrPixels);
    EXPECT_EQ(good->bitmap->lockCount, 0);
    // This object did not come from create, so teardown will not free it.
    EXPECT_EQ(Bitmap_DisposeObject(o), 0);
}

// Reads a stored pixel as one number, with the first byte lowest: the bytes 00 00 FF FF give
// 0xFFFF0000. The caller must hold an access, since the base address is null without one, and must
// keep x and y inside the bitmap.
uint32_t pixelAt(GraphicsObject* o, int x, int y) {
    const Bitmap* bm = o->bitmap;
    const uint8_t* p = bm->baseAddress + y * bm->rowBytes + x * bm->bytesPerPixel;
    uint32_t v = 0;
    for (int k = 0; k < bm->bytesPerPixel; ++k) v |= uint32_t(p[k]) << (8 * k);
    return v;
}

// Source pixels are four bytes: alpha, red, green, blue. Their alpha goes to the mask alone, while
// alpha bits in the image, where the format has them, are set fully opaque. Narrow channels keep
// the top bits: 0x12, 0x34, 0x56 become 2, 6, 10 at five bits and 1, 3, 5 at four. Transparent red
// still keeps its colour.
TEST_F(BitmapTest, ArgbRowStoresOpaquePixelsAndAlphaInMask) {
    const uint8_t src[] = {0x00, 0xFF, 0x00, 0x00,   // transparent red
                           0x80, 0x12, 0x34, 0x56,   //
                           0xFF, 0x08, 0xF7, 0xFF};
    struct Case {
        PixelFormatCode format;
        uint32_t px[3];
    };
    const Case cases[] = {
        {16, {0x8000 | 31 << 10, 0x8000 | 0x02 << 10 | 0x06 << 5 | 0x0A, 0x8000 | 0x01 << 10 | 0x1E << 5 | 0x1F}},
        {15, {31 << 10, 0x02 << 10 | 0x06 << 5 | 0x0A, 0x01 << 10 | 0x1E << 5 | 0x1F}},
        {32, {0xFFFF0000, 0xFF123456, 0xFF08F7FF}},
        {24, {0x00FF0000, 0x00123456, 0x0008F7FF}},
        {0x4444, {0xFF00, 0xF135, 0xF0FF}},
        {0x80004444, {0xF00F, 0x135F, 0x0FFF}},
        {0x80008888, {0xFF0000FF, 0x123456FF, 0x08F7FFFF}},
    };
    for (const Case& c : cases) {
        GraphicsObject* img = create(3, 2, c.format);
        GraphicsObject* mask = create(3, 2, 8, &Bitmap_GreyPalette);
        ASSERT_TRUE(img && mask);
        Bitmap_SetArgbRow(img, mask, 1, src);  // locks by itself
        EXPECT_EQ(img->bitmap->lockCount, 0);
        ASSERT_EQ(Bitmap_BeginAccess(img, mask, nullptr, nullptr), kLibErrNone);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(pixelAt(img, x, 1), c.px[x]) << std::hex << c.format << " x " << x;
            // Row 0 was never written, so a writer using the wrong row offset fails here.
            EXPECT_EQ(pixelAt(img, x, 0), 0u);
            EXPECT_EQ(pixelAt(mask, x, 1), src[4 * x]);
        }
        Bitmap_EndAccess(img, mask);
    }
}

TEST_F(BitmapTest, IndexedRowStoresIndicesAndPaletteAlpha) {
    // A copy, so that the changed alphas do not reach the shared palette.
    Palette pal = Bitmap_StandardPalette;
    pal.entries[7].alpha = 0;
    pal.entries[200].alpha = 99;
    GraphicsObject* img = create(4, 3, 8, &pal);
    GraphicsObject* mask = create(4, 3, 8, &Bitmap_GreyPalette);
    ASSERT_TRUE(img && mask);
    const uint8_t row[] = {7, 200, 255, 0};
    Bitmap_SetIndexedRow(img, mask, 2, row);
    // A null mask is allowed: the indices go in and mask row 0 keeps its zeros.
    Bitmap_SetIndexedRow(img, nullptr, 0, row);
    ASSERT_EQ(Bitmap_BeginAccess(img, mask, nullptr, nullptr), kLibErrNone);
    // The mask receives the alpha of each index's palette entry: 7 gives 0, 200 gives 99, and the
    // untouched entries 255 and 0 give 255.
    const uint32_t alphas[] = {0, 99, 255, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pixelAt(img, x, 2), row[x]);
        EXPECT_EQ(pixelAt(img, x, 0), row[x]);
        EXPECT_EQ(pixelAt(img, x, 1), 0u);
        EXPECT_EQ(pixelAt(mask, x, 2), alphas[x]);
        EXPECT_EQ(pixelAt(mask, x, 0), 0u);
    }
    Bitmap_EndAccess(img, mask);
}

TEST_F(BitmapTest, RowWritersIgnoreRowsAndMasksThatDoNotFit) {
    GraphicsObject* img = create(4, 2, 32);
    GraphicsObject* small = create(2, 1, 8, &Bitmap_GreyPalette);
    ASSERT_TRUE(img && small);
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The bitmap has rows 0 and 1, so these are the nearest misses on both sides and a number
    // whose product with the row size would overflow 32 bits.
    for (const int32_t row : {-1, 2, INT32_MAX}) Bitmap_SetArgbRow(img, nullptr, row, src);
    Bitmap_SetArgbRow(img, small, 1, src);   // below the mask's last row: the mask is left alone
    Bitmap_SetArgbRow(img, small, 0, src);   // the mask takes only its own width
    Bitmap_SetIndexedRow(img, nullptr, 0, src);  // wrong kind of bitmap: nothing written
    ASSERT_EQ(Bitmap_BeginAccess(img, small, nullptr, nullptr), kLibErrNone);
    // The last source pixel is 13, 14, 15, 16. Its colour bytes 0E 0F 10 are stored under an
    // opaque alpha, even though the mask had no such row.
    EXPECT_EQ(pixelAt(img, 3, 1), 0xFF0E0F10u);
    // Had the indexed writer run, the first four source bytes would have replaced this pixel.
    EXPECT_EQ(pixelAt(img, 0, 0), 0xFF020304u);
    EXPECT_EQ(pixelAt(small, 0, 0), 1u);
    EXPECT_EQ(pixelAt(small, 1, 0), 5u);
    // The third byte of the mask row is padding, and the third source alpha, 9, must not land
    // there.
    EXPECT_EQ(small->bitmap->baseAddress[2], 0);
    Bitmap_EndAccess(img, small);
}

// Storage moves together with the fields that describe it: pixel size, bounds and layout key.
// Afterwards the first object holds 32-bit pixels but still has its 256-entry palette, so a
// palette's presence does not tell the pixel format after a swap.
TEST_F(BitmapTest, SwapPixelsExchangesStorageButNotPalettes) {
    GraphicsObject* a = create(3, 3, 8);
    GraphicsObject* b = create(7, 1, 32);
    ASSERT_TRUE(a && b);
    // A plain copy of the fields, kept for comparison; it does not own the storage it points to.
    const Bitmap before = *a->bitmap;
    const PixMapHandle pmB = b->bitmap->pixMap;
    Bitmap_SwapPixels(a, b);
    EXPECT_EQ(a->bitmap->pixMap, pmB);
    EXPECT_EQ(b->bitmap->pixMap, before.pixMap);
    EXPECT_EQ(a->bitmap->bytesPerPixel, 4);
    EXPECT_EQ(a->bitmap->bounds.right, 7);
    EXPECT_EQ(a->bitmap->layoutKey, 0x8888u);
    EXPECT_EQ(b->bitmap->layoutKey, before.layoutKey);
    EXPECT_EQ(a->bitmap->palette.count, 256u);  // palettes and back-links stay put
    EXPECT_EQ(b->bitmap->palette.count, 0u);
    EXPECT_EQ(a->bitmap->backLinks[0], a);
    // Each object now frees the storage it holds; the sanitizer build catches a double free.
}

TEST(GraphicsObjects, SwapObjectsExchangesCanvasStateAndPorts) {
    Canvas *ca, *cb;
    Bitmap *ba, *bb;
    GraphicsObject* a = Bitmap_NewObject(&ca, nullptr, &ba);
    GraphicsObject* b = Bitmap_NewObject(&cb, nullptr, &bb);
    ASSERT_TRUE(a && b);
    // Made-up addresses that are only compared, so no real port is needed.
    ca->port = reinterpret_cast<CGrafPtr>(0x1000);
    cb->port = reinterpret_cast<CGrafPtr>(0x2000);
    ca->state.alignment = 1;
    cb->state.fontName[255] = 2;
    ba->rowBytes = 11;
    bb->rowBytes = 22;
    // Canvas state, canvas ports and bitmap fields all change sides, while the parts themselves
    // stay where they were, so ca and ba still belong to a. Each bitmap's port must end up equal
    // to that of the canvas in the same object.
    Bitmap_SwapObjects(a, b);
    EXPECT_EQ(ca->state.fontName[255], 2);
    EXPECT_EQ(cb->state.alignment, 1);
    EXPECT_EQ(ba->rowBytes, 22);
    EXPECT_EQ(ca->port, reinterpret_cast<CGrafPtr>(0x2000));
    EXPECT_EQ(ba->port, ca->port);
    EXPECT_EQ(bb->port, cb->port);
    EXPECT_EQ(Bitmap_GetDrawingPort(b), reinterpret_cast<CGrafPtr>(0x1000));
    // Made outside the fixture, so both are freed here.
    Bitmap_DisposeObject(a);
    Bitmap_DisposeObject(b);
}

}  // namespace
