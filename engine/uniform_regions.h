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

#include "engine/texel_runs.h"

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
