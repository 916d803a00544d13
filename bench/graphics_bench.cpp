// The transfer engine on 256 × 256 bitmaps: one-to-one copies on the same-layout and the general
// paths, a 2× scaled copy, a masked copy and a tile fill.
#include <benchmark/benchmark.h>

#include <memory>

#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/transfer.h"

namespace {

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
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * a.bytesPerPixel; ++x) a.baseAddress[y * a.rowBytes + x] = uint8_t(x * 7 + y * 13);
    Bitmap_EndAccess(obj, nullptr);
}

void copyBench(benchmark::State& state, PixelFormatCode from, PixelFormatCode to, int srcSize, bool masked) {
    Owned src(srcSize, from), dst(256, to), mask(srcSize, 8, masked ? &Bitmap_GreyPalette : nullptr);
    fillPattern(src.obj);
    fillPattern(mask.obj);
    for (auto _ : state) {
        Bitmap_CopyRect(dst.obj, nullptr, false, src.obj, masked ? mask.obj : nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

void BM_CopySameLayout(benchmark::State& s) { copyBench(s, 24, 24, 256, false); }
void BM_CopyGeneral(benchmark::State& s) { copyBench(s, 32, 15, 256, false); }
void BM_CopyScaled2x(benchmark::State& s) { copyBench(s, 24, 32, 128, false); }
void BM_CopyMasked(benchmark::State& s) { copyBench(s, 24, 24, 256, true); }

void BM_TileFill(benchmark::State& state) {
    Owned src(48, 24), dst(256, 32);
    fillPattern(src.obj);
    const IntPoint origin{5, 9};
    for (auto _ : state) {
        Bitmap_TileRect(dst.obj, nullptr, &origin, false, src.obj, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}

BENCHMARK(BM_CopySameLayout);
BENCHMARK(BM_CopyGeneral);
BENCHMARK(BM_CopyScaled2x);
BENCHMARK(BM_CopyMasked);
BENCHMARK(BM_TileFill);

}  // namespace

BENCHMARK_MAIN();
