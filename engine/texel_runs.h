#pragma once
// A texture's texels (32-bit values) as runs of one value along each row: what drawing keeps of a
// texture it has handed to OpenGL, to tell what a rectangle of it holds, and what it uploads the
// texture from. Paper and the clear space around sprites make long runs, and a texture holds few
// distinct values, so a run takes four bytes (its first column and the index of its value) and
// the whole a small part of the texels' own size. Every texel can be read back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class TexelRuns {
public:
    // Rows wider than this are not kept (a run's first column takes 16 bits).
    static constexpr int kMaxWidth = 65536;

    TexelRuns() = default;
    // Of width x height texels, top row first; `texel(i)` gives the i-th (read twice).
    template <class TexelAt>
    TexelRuns(int width, int height, TexelAt texel);
    TexelRuns(const uint32_t* texels, int width, int height)
        : TexelRuns(texels ? width : 0, texels ? height : 0, [texels](size_t i) { return texels[i]; }) {}
    // Of width x height pixels of the bytes alpha, red, green, blue, rows packed, top row first;
    // each texel value reads 0xAARRGGBB.
    static TexelRuns ofArgbBytes(const uint8_t* argb, int width, int height) {
        return TexelRuns(argb ? width : 0, argb ? height : 0, [argb](size_t i) {
            const uint8_t* p = argb + i * 4;
            return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
        });
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0; }
    size_t bytes() const {
        return start_.size() * sizeof(uint16_t) + index_.size() * sizeof(uint16_t) + values_.size() * sizeof(uint32_t) +
               palette_.size() * sizeof(uint32_t) + rowStart_.size() * sizeof(uint32_t);
    }
    // Calls visit(first column, end column, value) for each run of row `row` within [col0, col1),
    // left to right, clipped to it; the row and columns are to lie inside the texture.
    template <class Visit>
    void forEachRun(int row, int col0, int col1, Visit visit) const;
    // Writes the texels of rows [row0, row0 + rows) into `out`, rows packed.
    void copyRows(int row0, int rows, uint32_t* out) const {
        for (int r = row0; r < row0 + rows; ++r, out += width_)
            forEachRun(r, 0, width_, [&](int a, int b, uint32_t v) { std::fill(out + a, out + b, v); });
    }
    // Whether `holds` is true of every value a texel has.
    template <class Holds>
    bool everyValue(Holds holds) const {
        return wide_ ? std::all_of(values_.begin(), values_.end(), holds) : std::all_of(palette_.begin(), palette_.end(), holds);
    }

private:
    uint32_t valueOf(size_t run) const { return wide_ ? values_[run] : palette_[index_[run]]; }

    int width_ = 0, height_ = 0;
    bool wide_ = false;               // more distinct values than a 16-bit index tells apart
    std::vector<uint32_t> rowStart_;  // each row's first run; one more at the end
    std::vector<uint16_t> start_;     // each run's first column
    std::vector<uint16_t> index_;     // each run's value in `palette_`
    std::vector<uint32_t> palette_;   // the distinct values, in the order first met
    std::vector<uint32_t> values_;    // each run's value, when wide
};

template <class TexelAt>
TexelRuns::TexelRuns(int width, int height, TexelAt texel) {
    if (width <= 0 || height <= 0 || width > kMaxWidth) return;
    // First the number of runs and the distinct values, so that each array is made once at its
    // size: growing them would hold two copies for a moment.
    constexpr size_t kMaxPalette = size_t{1} << 16;
    std::unordered_map<uint32_t, uint16_t> indexOf;
    // The values met lately, by a hash of each, before the table is asked.
    struct Recent {
        uint32_t value = 0;
        int32_t index = -1;
    };
    std::vector<Recent> recent(1024);
    const auto paletteIndex = [&](uint32_t v) -> int32_t {
        Recent& r = recent[(v * 2654435761u) >> 22];
        if (r.index >= 0 && r.value == v) return r.index;
        const auto [at, added] = indexOf.emplace(v, static_cast<uint16_t>(palette_.size()));
        if (added) {
            if (palette_.size() == kMaxPalette) return -1;
            palette_.push_back(v);
        }
        r = Recent{v, at->second};
        return at->second;
    };
    size_t runs = 0;
    for (size_t i = 0, row = 0; row < static_cast<size_t>(height); ++row)
        for (int c = 0; c < width; ++c, ++i) {
            const uint32_t v = texel(i);
            if (c != 0 && v == texel(i - 1)) continue;
            ++runs;
            if (!wide_ && paletteIndex(v) < 0) {
                wide_ = true;
                indexOf = {};
                palette_ = {};
            }
        }
    width_ = width;
    height_ = height;
    rowStart_.reserve(static_cast<size_t>(height) + 1);
    start_.reserve(runs);
    if (wide_) values_.reserve(runs);
    else index_.reserve(runs);
    size_t i = 0;
    for (int r = 0; r < height; ++r) {
        rowStart_.push_back(static_cast<uint32_t>(start_.size()));
        uint32_t last = 0;
        for (int c = 0; c < width; ++c, ++i) {
            const uint32_t v = texel(i);
            if (c != 0 && v == last) continue;
            last = v;
            start_.push_back(static_cast<uint16_t>(c));
            if (wide_) values_.push_back(v);
            else index_.push_back(static_cast<uint16_t>(paletteIndex(v)));
        }
    }
    rowStart_.push_back(static_cast<uint32_t>(start_.size()));
    palette_.shrink_to_fit();
}

template <class Visit>
void TexelRuns::forEachRun(int row, int col0, int col1, Visit visit) const {
    const size_t first = rowStart_[static_cast<size_t>(row)], end = rowStart_[static_cast<size_t>(row) + 1];
    // The run holding col0: the last one starting at or before it.
    const auto from = start_.begin() + static_cast<std::ptrdiff_t>(first), to = start_.begin() + static_cast<std::ptrdiff_t>(end);
    size_t at = static_cast<size_t>(std::upper_bound(from, to, col0, [](int c, uint16_t s) { return c < static_cast<int>(s); }) -
                                    start_.begin());
    if (at != first) --at;
    for (; at != end && static_cast<int>(start_[at]) < col1; ++at) {
        const int next = at + 1 != end ? static_cast<int>(start_[at + 1]) : width_;
        visit(std::max(col0, static_cast<int>(start_[at])), std::min(col1, next), valueOf(at));
    }
}
