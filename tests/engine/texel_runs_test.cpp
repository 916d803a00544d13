// The runs a drawing keeps of each texture in place of its texels: every texel reads back as it
// was, whether the texture has few values (indexed) or more than an index tells apart, and a
// sheet of paper takes a small part of its texels' size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/texel_runs.h"

namespace {

struct Texture {
    std::string name;
    int width, height;
    std::vector<uint32_t> texels;
};

Texture make(std::string name, int width, int height, uint32_t (*texel)(int x, int y)) {
    Texture t{std::move(name), width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) t.texels.push_back(texel(x, y));
    return t;
}

std::vector<Texture> textures() {
    return {
        make("paper with lines", 64, 48, [](int x, int y) { return y % 9 == 3 || x == 5 ? 0xff1b1f3bu : 0xfff4f1e6u; }),
        make("clear round a sprite", 40, 40,
             [](int x, int y) { return x > 10 && x < 30 && y > 10 && y < 30 ? 0x80000000u | uint32_t(x * 7 + y) : 0u; }),
        // 90,000 distinct values: more than a 16-bit index holds.
        make("every texel its own", 300, 300, [](int x, int y) { return 0xff000000u | uint32_t(y * 300 + x); }),
        make("one column", 1, 33, [](int, int y) { return uint32_t(y / 4); }),
        make("one texel", 1, 1, [](int, int) { return 0x12345678u; }),
    };
}

TEST(TexelRuns, EveryTexelReadsBackAsItWas) {
    for (const Texture& t : textures()) {
        SCOPED_TRACE(t.name);
        const TexelRuns runs(t.texels.data(), t.width, t.height);
        ASSERT_EQ(runs.width(), t.width);
        ASSERT_EQ(runs.height(), t.height);
        std::vector<uint32_t> all(t.texels.size(), 0xdeadbeef);
        runs.copyRows(0, t.height, all.data());
        EXPECT_EQ(all, t.texels);
        // A band of rows from the middle, and runs clipped to columns that cut through them.
        const int row0 = t.height / 3, rows = std::max(1, t.height / 3);
        std::vector<uint32_t> band(static_cast<size_t>(t.width * rows));
        runs.copyRows(row0, rows, band.data());
        EXPECT_TRUE(std::equal(band.begin(), band.end(), t.texels.begin() + row0 * t.width));
        const int col0 = t.width / 4, col1 = t.width - t.width / 5;
        for (int r = 0; r < t.height; ++r) {
            int next = col0;
            runs.forEachRun(r, col0, col1, [&](int a, int b, uint32_t v) {
                ASSERT_EQ(a, next);
                ASSERT_LT(a, b);
                for (int c = a; c < b; ++c) ASSERT_EQ(v, t.texels[static_cast<size_t>(r * t.width + c)]) << r << "," << c;
                next = b;
            });
            EXPECT_EQ(next, col1);
        }
    }
}

TEST(TexelRuns, APageOfPaperTakesASmallPartOfItsTexels) {
    const Texture page = make("page", 1024, 1024, [](int x, int y) { return y % 32 == 0 || x == 80 ? 0xff5c6b85u : 0xfff4f1e6u; });
    const TexelRuns runs(page.texels.data(), page.width, page.height);
    EXPECT_LT(runs.bytes(), page.texels.size() * 4 / 100);
}

TEST(TexelRuns, TellsWhetherEveryValueHoldsARule) {
    const auto grey = [](uint32_t v) { return (v >> 16 & 0xff) == (v >> 8 & 0xff) && (v >> 8 & 0xff) == (v & 0xff); };
    const std::vector<uint32_t> letters = {0, 0xffffffff, 0x80ffffff, 0, 0x01ffffff, 0};
    EXPECT_TRUE(TexelRuns(letters.data(), 3, 2).everyValue(grey));
    std::vector<uint32_t> tinted = letters;
    tinted[5] = 0x00000100;  // clear, but not grey
    EXPECT_FALSE(TexelRuns(tinted.data(), 3, 2).everyValue(grey));
    const Texture wide = textures()[2];
    EXPECT_FALSE(TexelRuns(wide.texels.data(), wide.width, wide.height).everyValue(grey));
}

TEST(TexelRuns, NothingIsKeptOfAnEmptyOrOverwideTexture) {
    EXPECT_TRUE(TexelRuns(nullptr, 8, 8).empty());
    EXPECT_TRUE(TexelRuns(0, 8, [](size_t) { return 1u; }).empty());
    EXPECT_TRUE(TexelRuns(TexelRuns::kMaxWidth + 1, 1, [](size_t) { return 1u; }).empty());
    // The widest kept, with a run starting at its last column.
    const TexelRuns widest(TexelRuns::kMaxWidth, 1, [](size_t i) { return uint32_t(i / 1000 + (i == TexelRuns::kMaxWidth - 1)); });
    ASSERT_EQ(widest.width(), TexelRuns::kMaxWidth);
    std::vector<uint32_t> row(TexelRuns::kMaxWidth);
    widest.copyRows(0, 1, row.data());
    EXPECT_EQ(row[TexelRuns::kMaxWidth - 2], 65u);
    EXPECT_EQ(row[TexelRuns::kMaxWidth - 1], 66u);
}

}  // namespace
