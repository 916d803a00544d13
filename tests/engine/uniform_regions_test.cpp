// The planning that lets large opaque quads be drawn partly as plain colour: how a texture's
// texels split into one colour and the rows and columns that differ, and how the pixels of a run
// of quads split into strips drawn textured and cells of one colour, checked pixel by pixel
// against what drawing the quads one over the other gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/uniform_regions.h"

namespace {

constexpr uint32_t kPaper = 0xfff4f1e6, kInk = 0xff203040;

// A 48 x 40 texture: paper in its top-left 32 x 32 with ink rows 7 and 8 and an ink column 5,
// and texels of many colours around it.
std::vector<uint32_t> linedTexture() {
    std::vector<uint32_t> t(48 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            t[static_cast<size_t>(y * 48 + x)] = x < 32 && y < 32 ? (y == 7 || y == 8 || x == 5 ? kInk : kPaper)
                                                                  : 0xff000000u | static_cast<uint32_t>(x * 977 + y * 131);
    return t;
}

std::vector<int> indicesOf(const std::vector<uint8_t>& flags, int first) {
    std::vector<int> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i]) out.push_back(first + static_cast<int>(i));
    return out;
}

TEST(UniformRegions, TexelsSplitIntoTheirColourAndTheLinesAcrossIt) {
    const auto texture = linedTexture();
    const TexelSplit paper = splitTexels(TexelRuns(texture.data(), 48, 40), 0, 0, 32, 32);
    ASSERT_TRUE(paper.usable);
    EXPECT_EQ(paper.colour, kPaper);
    EXPECT_EQ(indicesOf(paper.dirtyRow, paper.row0), (std::vector<int>{7, 8}));
    EXPECT_EQ(indicesOf(paper.dirtyCol, paper.col0), (std::vector<int>{5}));

    // Reaching past the paper and past the texture's edge: clamped, the outside dirty.
    const TexelSplit over = splitTexels(TexelRuns(texture.data(), 48, 40), -3, -2, 34, 33);
    ASSERT_TRUE(over.usable);
    EXPECT_EQ(over.col0, 0);
    EXPECT_EQ(over.row0, 0);
    EXPECT_EQ(indicesOf(over.dirtyCol, 0), (std::vector<int>{5, 32, 33}));
    EXPECT_EQ(indicesOf(over.dirtyRow, 0), (std::vector<int>{7, 8, 32}));

    // Of many colours, or nothing at all: not to be split.
    EXPECT_FALSE(splitTexels(TexelRuns(texture.data(), 48, 40), 32, 0, 48, 40).usable);
    EXPECT_FALSE(splitTexels(TexelRuns(texture.data(), 48, 40), 10, 10, 10, 20).usable);
    EXPECT_FALSE(splitTexels(TexelRuns(nullptr, 48, 40), 0, 0, 32, 32).usable);
}

TEST(UniformRegions, ACoordinateIsCleanWhenEveryTexelFilteringReadsIsPaper) {
    const auto texture = linedTexture();
    const TexelSplit paper = splitTexels(TexelRuns(texture.data(), 48, 40), 0, 0, 32, 32);
    struct Case {
        double s, slack;
        bool clean;
    };
    // Linear filtering at s reads texels floor(s - 0.5) and the next; column 5 is ink.
    for (const Case c : {Case{3.0, 0.01, true}, Case{4.48, 0.01, true}, Case{4.5, 0.01, false}, Case{4.48, 0.05, false},
                         Case{6.49, 0.01, false}, Case{6.52, 0.01, true}, Case{0.2, 0.01, true},  // the edge texel read twice
                         Case{31.4, 0.01, true}, Case{31.6, 0.01, false},                         // beyond the analysed texels
                         Case{-5, 0.01, true}, Case{1e300, 0.01, false}}) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(paper.cleanColumnsAt(c.s, c.slack, 48), c.clean);
    }
    EXPECT_FALSE(paper.cleanRowsAt(8.0, 0.01, 40));
    EXPECT_TRUE(paper.cleanRowsAt(12.0, 0.01, 40));
    EXPECT_FALSE(TexelSplit{}.cleanColumnsAt(3.0, 0.01, 48));
}

// A quad as drawn: the pixels whose centres lie in [x0, x1) x [y0, y1) of the view, and which of
// its rows and columns read only its single colour.
struct Drawn {
    PixelBox covers;
    std::vector<uint8_t> cleanCol, cleanRow;  // over `covers`
};

// Random runs of quads, overlapping, reaching past the view, with lines across them; planned
// with outer boxes up to a pixel larger and inner boxes up to a pixel smaller than what they
// cover, as rounding may leave them.
TEST(UniformRegions, APlanGivesEveryPixelTheColourOfTheLastQuadOverIt) {
    const PixelBox view{-3, 5, 61, 53};
    std::mt19937 random(20261219);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    size_t cellPixels = 0;
    for (int layout = 0; layout < 300; ++layout) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        std::vector<Drawn> drawn(static_cast<size_t>(between(1, 7)));
        std::vector<PlannedQuad> planned;
        for (Drawn& d : drawn) {
            const int x0 = between(-15, 55), y0 = between(-5, 50);
            d.covers = PixelBox{x0, y0, x0 + between(1, 45), y0 + between(1, 40)};
            const int rowPeriod = between(3, 12), colPeriod = between(4, 40);
            for (int x = d.covers.x0; x < d.covers.x1; ++x) d.cleanCol.push_back((x - x0) % colPeriod != 1);
            for (int y = d.covers.y0; y < d.covers.y1; ++y) d.cleanRow.push_back((y - y0) % rowPeriod > 1);
            PlannedQuad q;
            q.outer = PixelBox{d.covers.x0 - between(0, 1), d.covers.y0 - between(0, 1), d.covers.x1 + between(0, 1),
                               d.covers.y1 + between(0, 1)};
            q.inner = PixelBox{d.covers.x0 + between(0, 1), d.covers.y0 + between(0, 1), d.covers.x1 - between(0, 1),
                               d.covers.y1 - between(0, 1)};
            for (int x = q.inner.x0; x < q.inner.x1; ++x) q.cleanCol.push_back(d.cleanCol[static_cast<size_t>(x - d.covers.x0)]);
            for (int y = q.inner.y0; y < q.inner.y1; ++y) q.cleanRow.push_back(d.cleanRow[static_cast<size_t>(y - d.covers.y0)]);
            planned.push_back(q);
        }
        const RegionPlan plan = planRegions(planned, view);
        const int w = view.x1 - view.x0, h = view.y1 - view.y0;
        std::vector<int> cellOf(static_cast<size_t>(w * h), -1);
        std::vector<uint8_t> inStrip(static_cast<size_t>(w * h), 0);
        auto at = [&](int x, int y) { return static_cast<size_t>((y - view.y0) * w + (x - view.x0)); };
        for (const RegionPlan::Strip& strip : plan.strips)
            for (int y = strip.box.y0; y < strip.box.y1; ++y)
                for (int x = strip.box.x0; x < strip.box.x1; ++x) inStrip[at(x, y)] = 1;
        for (const RegionPlan::Cell& cell : plan.cells)
            for (int y = cell.box.y0; y < cell.box.y1; ++y)
                for (int x = cell.box.x0; x < cell.box.x1; ++x) {
                    ASSERT_TRUE(x >= view.x0 && x < view.x1 && y >= view.y0 && y < view.y1);
                    ASSERT_EQ(cellOf[at(x, y)], -1) << "cells overlap at " << x << "," << y;
                    ASSERT_FALSE(inStrip[at(x, y)]) << "a cell in a strip at " << x << "," << y;
                    cellOf[at(x, y)] = static_cast<int>(cell.quad);
                    ++cellPixels;
                }
        for (int y = view.y0; y < view.y1; ++y)
            for (int x = view.x0; x < view.x1; ++x) {
                int last = -1;
                for (size_t q = 0; q < drawn.size(); ++q) {
                    const PixelBox& c = drawn[q].covers;
                    if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1) last = static_cast<int>(q);
                }
                const int cell = cellOf[at(x, y)];
                if (cell < 0) {
                    EXPECT_TRUE(last < 0 || inStrip[at(x, y)]) << "nothing draws " << x << "," << y;
                    continue;
                }
                ASSERT_EQ(cell, last) << "the wrong colour at " << x << "," << y;
                const Drawn& d = drawn[static_cast<size_t>(last)];
                EXPECT_TRUE(d.cleanCol[static_cast<size_t>(x - d.covers.x0)] && d.cleanRow[static_cast<size_t>(y - d.covers.y0)])
                    << "a cell where the texture shows lines at " << x << "," << y;
            }
        // Each strip draws again, in order, every quad that covers any of its pixels.
        for (const RegionPlan::Strip& strip : plan.strips) {
            std::vector<size_t> reaching;
            for (size_t q = 0; q < drawn.size(); ++q)
                if (!drawn[q].covers.intersect(strip.box).intersect(view).empty()) reaching.push_back(q);
            std::vector<size_t> listed;
            for (const size_t q : strip.quads)
                if (!drawn[q].covers.intersect(strip.box).intersect(view).empty()) listed.push_back(q);
            EXPECT_EQ(listed, reaching);
            EXPECT_TRUE(std::is_sorted(strip.quads.begin(), strip.quads.end()));
        }
    }
    EXPECT_GT(cellPixels, 20'000u) << "most layouts have cells";
}

}  // namespace
