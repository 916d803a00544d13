#include "engine/uniform_regions.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace {

// Whether every texel read at coordinates [s - slack, s + slack] along an axis of `size` texels
// is among the analysed ones [first, first + dirty.size()) and not dirty.
bool cleanAt(double s, double slack, int size, int first, const std::vector<uint8_t>& dirty) {
    if (!std::isfinite(s) || size <= 0) return false;
    const double lo = std::floor(s - slack - 0.5), hi = std::floor(s + slack - 0.5) + 1;
    if (lo < -1e6 || hi > 1e6) return false;
    for (int tap = static_cast<int>(lo); tap <= static_cast<int>(hi); ++tap) {
        const int texel = std::clamp(tap, 0, size - 1) - first;
        if (texel < 0 || texel >= static_cast<int>(dirty.size()) || dirty[static_cast<size_t>(texel)]) return false;
    }
    return true;
}

// Marks [from, to) of `flags` (indexed from `base`).
void mark(std::vector<uint8_t>& flags, int base, int from, int to) {
    for (int i = std::max(from, base); i < std::min(to, base + static_cast<int>(flags.size())); ++i)
        flags[static_cast<size_t>(i - base)] = 1;
}

// The runs of marked entries, those closer than `gap` joined (and the entries between marked).
std::vector<std::pair<int, int>> markedRuns(std::vector<uint8_t>& flags, int base, int gap) {
    std::vector<std::pair<int, int>> runs;
    const int n = static_cast<int>(flags.size());
    for (int i = 0; i < n;) {
        if (!flags[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && flags[static_cast<size_t>(end)]) ++end;
        if (!runs.empty() && i + base - runs.back().second <= gap) {
            mark(flags, base, runs.back().second, i + base);
            runs.back().second = end + base;
        } else {
            runs.emplace_back(i + base, end + base);
        }
        i = end;
    }
    return runs;
}

// The runs of unmarked entries within [from, to).
std::vector<std::pair<int, int>> clearRuns(const std::vector<uint8_t>& flags, int base, int from, int to) {
    std::vector<std::pair<int, int>> runs;
    for (int i = from; i < to;) {
        if (flags[static_cast<size_t>(i - base)]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < to && !flags[static_cast<size_t>(end - base)]) ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

// What of `box` lies outside `cut`, as up to four boxes appended to `out`.
void subtract(const PixelBox& box, const PixelBox& cut, std::vector<PixelBox>& out) {
    const PixelBox common = box.intersect(cut);
    if (common.empty()) {
        out.push_back(box);
        return;
    }
    if (box.y0 < common.y0) out.push_back(PixelBox{box.x0, box.y0, box.x1, common.y0});
    if (common.y1 < box.y1) out.push_back(PixelBox{box.x0, common.y1, box.x1, box.y1});
    if (box.x0 < common.x0) out.push_back(PixelBox{box.x0, common.y0, common.x0, common.y1});
    if (common.x1 < box.x1) out.push_back(PixelBox{common.x1, common.y0, box.x1, common.y1});
}

}  // namespace

bool TexelSplit::cleanColumnsAt(double s, double slack, int textureWidth) const {
    return usable && cleanAt(s, slack, textureWidth, col0, dirtyCol);
}

bool TexelSplit::cleanRowsAt(double t, double slack, int textureHeight) const {
    return usable && cleanAt(t, slack, textureHeight, row0, dirtyRow);
}

TexelSplit splitTexels(const TexelRuns& texels, int col0, int row0, int col1, int row1) {
    TexelSplit split;
    const int width = texels.width(), height = texels.height();
    col0 = std::clamp(col0, 0, width);
    col1 = std::clamp(col1, col0, width);
    row0 = std::clamp(row0, 0, height);
    row1 = std::clamp(row1, row0, height);
    const int cols = col1 - col0, rows = row1 - row0;
    if (cols <= 0 || rows <= 0) return split;
    // The colour of most texels (of those tied, the first to lead in reading order).
    std::unordered_map<uint32_t, size_t> counts;
    uint32_t colour = 0;
    size_t best = 0;
    for (int r = row0; r < row1; ++r)
        texels.forEachRun(r, col0, col1, [&](int a, int b, uint32_t v) {
            const size_t n = counts[v] += static_cast<size_t>(b - a);
            if (n > best) best = n, colour = v;
        });
    split.colour = colour;
    split.col0 = col0;
    split.row0 = row0;
    split.dirtyCol.assign(static_cast<size_t>(cols), 0);
    split.dirtyRow.assign(static_cast<size_t>(rows), 0);
    // A column mostly of other colours is dirty as a whole; then a row is dirty where it holds
    // another colour in a clean column.
    std::vector<int> same(static_cast<size_t>(cols) + 1, 0);  // differences, summed below
    for (int r = row0; r < row1; ++r)
        texels.forEachRun(r, col0, col1, [&](int a, int b, uint32_t v) {
            if (v != colour) return;
            ++same[static_cast<size_t>(a - col0)];
            --same[static_cast<size_t>(b - col0)];
        });
    std::vector<int> cleanBefore(static_cast<size_t>(cols) + 1, 0);  // clean columns left of each
    for (int c = 0, running = 0; c < cols; ++c) {
        running += same[static_cast<size_t>(c)];
        split.dirtyCol[static_cast<size_t>(c)] = (rows - running) * 2 > rows;
        cleanBefore[static_cast<size_t>(c) + 1] = cleanBefore[static_cast<size_t>(c)] + !split.dirtyCol[static_cast<size_t>(c)];
    }
    for (int r = row0; r < row1; ++r) {
        uint8_t& dirty = split.dirtyRow[static_cast<size_t>(r - row0)];
        texels.forEachRun(r, col0, col1, [&](int a, int b, uint32_t v) {
            if (v != colour && cleanBefore[static_cast<size_t>(b - col0)] != cleanBefore[static_cast<size_t>(a - col0)]) dirty = 1;
        });
    }
    const auto clean = [](const std::vector<uint8_t>& dirty) {
        return static_cast<size_t>(std::count(dirty.begin(), dirty.end(), uint8_t{0}));
    };
    split.usable = clean(split.dirtyCol) * clean(split.dirtyRow) * 2 >= static_cast<size_t>(cols) * static_cast<size_t>(rows);
    return split;
}

PixelBox PixelBox::intersect(const PixelBox& o) const {
    return PixelBox{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

RegionPlan planRegions(const std::vector<PlannedQuad>& quads, const PixelBox& view, int mergeGap) {
    RegionPlan plan;
    if (view.empty() || quads.empty()) return plan;
    // Rows (columns) that go into strips: a quad's edges, where it reads other colours, and where
    // two quads meet (as rows where their overlap is low, as columns where it is narrow).
    std::vector<uint8_t> stripRow(static_cast<size_t>(view.y1 - view.y0), 0), stripCol(static_cast<size_t>(view.x1 - view.x0), 0);
    std::vector<PixelBox> outer(quads.size()), inner(quads.size());
    for (size_t q = 0; q < quads.size(); ++q) {
        const PlannedQuad& p = quads[q];
        outer[q] = p.outer.intersect(view);
        inner[q] = p.inner.intersect(outer[q]);
        const PixelBox& o = outer[q];
        const PixelBox& i = inner[q];
        if (o.empty()) continue;
        if (i.empty()) {
            mark(stripRow, view.y0, o.y0, o.y1);
            continue;
        }
        mark(stripRow, view.y0, o.y0, i.y0);
        mark(stripRow, view.y0, i.y1, o.y1);
        mark(stripCol, view.x0, o.x0, i.x0);
        mark(stripCol, view.x0, i.x1, o.x1);
        for (int y = i.y0; y < i.y1; ++y) {
            const size_t j = static_cast<size_t>(y - p.inner.y0);
            if (j >= p.cleanRow.size() || !p.cleanRow[j]) mark(stripRow, view.y0, y, y + 1);
        }
        for (int x = i.x0; x < i.x1; ++x) {
            const size_t j = static_cast<size_t>(x - p.inner.x0);
            if (j >= p.cleanCol.size() || !p.cleanCol[j]) mark(stripCol, view.x0, x, x + 1);
        }
    }
    const auto rowRuns = markedRuns(stripRow, view.y0, mergeGap);
    const auto colRuns = markedRuns(stripCol, view.x0, mergeGap);
    auto addStrip = [&](const PixelBox& box) {
        RegionPlan::Strip strip{box, {}};
        for (size_t q = 0; q < quads.size(); ++q) {
            const PixelBox part = outer[q].intersect(box);
            if (part.empty()) continue;
            strip.quads.push_back(q);
            plan.stripPixels += static_cast<size_t>(part.x1 - part.x0) * static_cast<size_t>(part.y1 - part.y0);
        }
        if (!strip.quads.empty()) plan.strips.push_back(std::move(strip));
    };
    for (const auto& [y0, y1] : rowRuns) addStrip(PixelBox{view.x0, y0, view.x1, y1});
    for (const auto& [x0, x1] : colRuns) addStrip(PixelBox{x0, view.y0, x1, view.y1});
    // Out of the strips, each pixel lies inside every quad that may cover it, and reads only
    // single-colour texels of each: it is the colour of the last of them.
    std::vector<PixelBox> pieces, rest;
    for (size_t q = 0; q < quads.size(); ++q) {
        const PixelBox& i = inner[q];
        if (i.empty()) continue;
        pieces.clear();
        for (const auto& [y0, y1] : clearRuns(stripRow, view.y0, i.y0, i.y1))
            for (const auto& [x0, x1] : clearRuns(stripCol, view.x0, i.x0, i.x1)) pieces.push_back(PixelBox{x0, y0, x1, y1});
        for (size_t later = q + 1; later < quads.size() && !pieces.empty(); ++later) {
            if (inner[later].intersect(i).empty()) continue;
            rest.clear();
            for (const PixelBox& piece : pieces) subtract(piece, inner[later], rest);
            pieces.swap(rest);
        }
        for (const PixelBox& piece : pieces) {
            plan.cells.push_back(RegionPlan::Cell{q, piece});
            plan.cellPixels += static_cast<size_t>(piece.x1 - piece.x0) * static_cast<size_t>(piece.y1 - piece.y0);
        }
    }
    return plan;
}
