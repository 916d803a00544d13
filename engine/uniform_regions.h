#pragma once
// Where large opaque textured quads show one colour. A sheet of paper is mostly one colour with a
// few lines across it; where every texel linear filtering reads for a pixel is that colour, the
// pixel is the colour times the tint, and a plain quad gives it for a fraction of the cost of
// sampling on a software renderer. This is the planning, in window pixels, with no OpenGL: the
// texels of a rectangle split into one colour and the rows and columns that differ from it, and
// the pixels of a run of such quads split into strips that still need each quad's texture and
// cells of one quad's single colour.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A texture's texels (32-bit values) as runs of one value along each row: what drawing keeps of a
// texture it has handed to OpenGL, to tell what a rectangle of it holds. Paper and the clear
// space around sprites make long runs, so it takes a small part of the texels' own size.
class TexelRuns {
public:
    TexelRuns() = default;
    // Of width x height texels, top row first; `texel(i)` gives the i-th.
    template <class TexelAt>
    TexelRuns(int width, int height, TexelAt texel);
    TexelRuns(const uint32_t* texels, int width, int height)
        : TexelRuns(texels ? width : 0, texels ? height : 0, [texels](size_t i) { return texels[i]; }) {}

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytes() const { return runs_.size() * sizeof(Run) + rowStart_.size() * sizeof(uint32_t); }
    // Calls visit(first column, end column, value) for each run of row `row` within [col0, col1),
    // left to right, clipped to it; the row and columns are to lie inside the texture.
    template <class Visit>
    void forEachRun(int row, int col0, int col1, Visit visit) const;

private:
    struct Run {
        uint32_t value;
        uint32_t start;  // its first column
    };
    int width_ = 0, height_ = 0;
    std::vector<Run> runs_;
    std::vector<uint32_t> rowStart_;  // each row's first run; one more at the end
};

template <class TexelAt>
TexelRuns::TexelRuns(int width, int height, TexelAt texel) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    rowStart_.reserve(static_cast<size_t>(height) + 1);
    size_t i = 0;
    for (int r = 0; r < height; ++r) {
        rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
        for (int c = 0; c < width; ++c, ++i) {
            const uint32_t v = texel(i);
            if (c == 0 || runs_.back().value != v) runs_.push_back(Run{v, static_cast<uint32_t>(c)});
        }
    }
    rowStart_.push_back(static_cast<uint32_t>(runs_.size()));
    runs_.shrink_to_fit();
}

template <class Visit>
void TexelRuns::forEachRun(int row, int col0, int col1, Visit visit) const {
    const Run* first = runs_.data() + rowStart_[static_cast<size_t>(row)];
    const Run* end = runs_.data() + rowStart_[static_cast<size_t>(row) + 1];
    // The run holding col0: the last one starting at or before it.
    const Run* at = first;
    for (size_t n = static_cast<size_t>(end - first); n > 0;) {
        const size_t half = n / 2;
        if (static_cast<int>(at[half].start) <= col0) at += half + 1, n -= half + 1;
        else n = half;
    }
    if (at != first) --at;
    for (; at != end && static_cast<int>(at->start) < col1; ++at) {
        const int next = at + 1 != end ? static_cast<int>(at[1].start) : width_;
        visit(std::max(col0, static_cast<int>(at->start)), std::min(col1, next), at->value);
    }
}

// The texels that can be read for a rectangle of a texture: those of columns [col0, col0 +
// cols) and rows [row0, row0 + rows). Every texel outside the dirty columns and dirty rows is
// `colour`.
struct TexelSplit {
    bool usable = false;  // one colour over at least half of them
    uint32_t colour = 0;  // a texel as stored
    int col0 = 0, row0 = 0;
    std::vector<uint8_t> dirtyCol, dirtyRow;  // 1: the column (row) holds texels of other colours

    // Whether every texel linear filtering reads at texel coordinate s (the column's centre at
    // c + 0.5) is out of the dirty columns, with `slack` either side; reads past the texture's
    // edge take its edge texel. Rows likewise.
    bool cleanColumnsAt(double s, double slack, int textureWidth) const;
    bool cleanRowsAt(double t, double slack, int textureHeight) const;
};

// The split of texels [col0, col1) x [row0, row1) of a texture (clamped to it); not usable when
// no colour covers half of them.
TexelSplit splitTexels(const TexelRuns& texels, int col0, int row0, int col1, int row1);

// A rectangle of window pixels, [x0, x1) x [y0, y1).
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    PixelBox intersect(const PixelBox& o) const;
};

// A quad as planned: `outer` holds every pixel it may cover, `inner` only pixels it surely
// covers (inside outer); cleanCol[i] (cleanRow[j]) says whether column inner.x0 + i (row
// inner.y0 + j) reads only texels of the quad's single colour.
struct PlannedQuad {
    PixelBox outer, inner;
    std::vector<uint8_t> cleanCol, cleanRow;
};

// The pixels of a run of opaque quads, drawn one over the other in order, split so that each
// pixel comes out as the run gives it: strips (rows across the view, or columns down it) in each
// of which every quad that reaches the strip is drawn again, textured, in order, within it; and
// cells of the colour of the last quad covering them, in no strip.
struct RegionPlan {
    struct Strip {
        PixelBox box;
        std::vector<size_t> quads;  // in drawing order
    };
    struct Cell {
        size_t quad;
        PixelBox box;
    };
    std::vector<Strip> strips;
    std::vector<Cell> cells;
    size_t cellPixels = 0, stripPixels = 0;
};

// Strips closer than `mergeGap` pixels are drawn as one.
RegionPlan planRegions(const std::vector<PlannedQuad>& quads, const PixelBox& view, int mergeGap = 2);
