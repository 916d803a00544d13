// The transfer engine on 256 × 256 bitmaps: one-to-one copies on the same-layout and the general
// paths, a 2× scaled copy, a masked copy and a tile fill. Text boxes: 30,000 characters broken
// into the lines of a 180-pixel box, and drawn through a clip that shows a few of them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/port.h"
#include "lib/graphics/text_draw.h"
#include "platform/fonts.h"
#include "lib/graphics/transfer.h"

namespace {

// Owns one square bitmap for the length of a benchmark: made in the constructor, disposed of in
// the destructor. It holds a bare pointer, so an instance must not be copied, or the same object
// would be disposed of twice.
struct Owned {
    explicit Owned(int size, PixelFormatCode format, const Palette* palette = nullptr) {
        Bitmap_InitPalettes();
        const IntRect r{0, 0, size, size};
        obj = Bitmap_Create(&r, format, palette);
    }
    ~Owned() { Bitmap_DisposeObject(obj); }
    GraphicsObject* obj;
};

void fillPattern(GraphicsObject* obj) {
    BitmapAccess a;
    Bitmap_BeginAccess(obj, nullptr, &a, nullptr);
    const int w = a.bounds.right - a.bounds.left, h = a.bounds.bottom - a.bounds.top;
    // The inner loop counts bytes, not pixels, and rows are stepped by rowBytes, which may be more
    // than the pixels need. Values wrap at 256: byte 40 of row 1 is 40 * 7 + 13 = 293, stored as
    // 37.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * a.bytesPerPixel; ++x) a.baseAddress[y * a.rowBytes + x] = uint8_t(x * 7 + y * 13);
    Bitmap_EndAccess(obj, nullptr);
}

// The formats and the source size choose the path; the destination is always 256 pixels square, so
// a source of 128 gives the 2x case. The mask bitmap is built and filled even when unused, but
// outside the timed loop.
void copyBench(benchmark::State& state, PixelFormatCode from, PixelFormatCode to, int srcSize, bool masked) {
    Owned src(srcSize, from), dst(256, to), mask(srcSize, 8, masked ? &Bitmap_GreyPalette : nullptr);
    fillPattern(src.obj);
    fillPattern(mask.obj);
    for (auto _ : state) {
        Bitmap_CopyRect(dst.obj, nullptr, false, src.obj, masked ? mask.obj : nullptr, nullptr, nullptr);
        // Makes the compiler treat the written pixels as observed, so the copy can't be optimised
        // away.
        benchmark::ClobberMemory();
    }
    // Counts destination pixels, which keeps the scaled case comparable with the others.
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

void BM_CopySameLayout(benchmark::State& s) { copyBench(s, 24, 24, 256, false); }
void BM_CopyGeneral(benchmark::State& s) { copyBench(s, 32, 15, 256, false); }
void BM_CopyScaled2x(benchmark::State& s) { copyBench(s, 24, 32, 128, false); }
void BM_CopyMasked(benchmark::State& s) { copyBench(s, 24, 24, 256, true); }

void BM_TileFill(benchmark::State& state) {
    // 48 does not divide 256 (five tiles cover 240), so the fill also has to cut tiles at the
    // edges.
    Owned src(48, 24), dst(256, 32);
    fillPattern(src.obj);
    const IntPoint origin{5, 9};
    for (auto _ : state) {
        Bitmap_TileRect(dst.obj, nullptr, &origin, false, src.obj, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

// A layout over a long text of short words in the application font at 12 pixels.
struct LongText {
    // The text is completed first, exactly 30,000 characters as 6,000 five-character pieces,
    // because the layout is given a pointer into it.
    LongText() {
        while (text.size() < 30000) text += u"word ";
        TextDraw_NewStyle(&style);
        uint32_t font = 0;
        TextDraw_GetFontFromFamily(platform::kFontApplication, 0, &font, nullptr);
        TextDraw_SetStyleFont(style, font, kTextTagFont);
        TextDraw_SetStyleValue(style, 12 * kFixedOne, kTextTagSize);
        TextDraw_NewLayout(reinterpret_cast<const uint16_t*>(text.data()), 0, uint32_t(text.size()), style, &layout);
    }
    // Releases in the reverse order of creation: the layout was made with the style, so it goes
    // first.
    ~LongText() {
        TextDraw_DisposeLayout(layout);
        TextDraw_DisposeStyle(style);
        Mem_DisposeHandle(lines);
    }
    std::u16string text;
    TextStyle* style = nullptr;
    TextLayout* layout = nullptr;
    MemHandle lines = Mem_NewHandle(0);
    const QDRect box{10, 10, 110, 190};  // top, left, bottom, right
};

void BM_BreakLongTextBox(benchmark::State& state) {
    LongText t;
    for (auto _ : state) {
        TextDraw_BreakTextBox(t.layout, &t.box, t.lines);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(t.text.size()));
}

void BM_DrawLongTextBoxClipped(benchmark::State& state) {
    LongText t;
    Owned pixels(200, 32);
    GrafPort* port = Port_New(pixels.obj);
    GrafPort* before = Port_GetPort();
    Port_SetPort(port);
    const QDRect clip{10, 10, 110, 190};
    Port_ClipRect(&clip);
    for (auto _ : state) {
        TextDraw_DrawTextBox(t.layout, &t.box, t.lines);
        benchmark::ClobberMemory();
    }
    // The earlier port is made current again before this one is disposed of, so the current port
    // never refers to a dead one; the bitmap under it outlives both steps.
    Port_SetPort(before);
    Port_Dispose(port);
    // Counts the whole text, not just the characters that show through the clip.
    state.SetItemsProcessed(state.iterations() * int64_t(t.text.size()));
}

BENCHMARK(BM_CopySameLayout);
BENCHMARK(BM_CopyGeneral);
BENCHMARK(BM_CopyScaled2x);
BENCHMARK(BM_CopyMasked);
BENCHMARK(BM_TileFill);
BENCHMARK(BM_BreakLongTextBox);
BENCHMARK(BM_DrawLongTextBoxClipped);

}  // namespace

BENCHMARK_MAIN();
