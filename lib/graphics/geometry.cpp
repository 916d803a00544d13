/*
 * Works out rectangles, points and colours in 32-bit coordinates, converts them to and from the
 * 16-bit drawing records, and keeps regions as lists of 16-bit rectangles with a bounding box.
 * Intersection, union and difference run through one routine, combine, which differs only in the
 * test it is handed. Each function that changes a region sets its box along with its list, since
 * bounds are read from the box while hit and emptiness tests read the list. Apart from the counter
 * that makes region creation fail on request, no state outlives a call.
 */
#include "lib/graphics/geometry.h"

#include <algorithm>
#include <new>

namespace {

// Offsets wrap as two's-complement values instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
    // Signed overflow is undefined in C++, so the sum is taken unsigned: INT32_MAX plus 1 becomes
    // INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int16_t clampTo16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}
// Near edges only get a floor and far edges only a ceiling; the rest keeps its low 16 bits.
int16_t nearEdge(int32_t v) {
    // An edge too large for 16 bits wraps here: 40000 becomes -25536. In farEdge the same happens
    // to -40000, which becomes 25536.
    return static_cast<int16_t>(std::max<int32_t>(v, INT16_MIN));
}
int16_t farEdge(int32_t v) {
    return static_cast<int16_t>(std::min<int32_t>(v, INT16_MAX));
}
// Stays 767 short of the 16-bit maximum, so a region set at the limit can still be moved that far
// before its edges clamp.
constexpr int32_t kRegionLimit = 32000;
int16_t regionCoord(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -kRegionLimit, kRegionLimit));
}

}  // namespace

IntRect* Geom_SetRect(IntRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    *r = IntRect{left, top, right, bottom};
    return r;
}

bool Geom_PointInRect(const IntPoint* p, const IntRect* r) {
    return p->h >= r->left && p->h < r->right && p->v >= r->top && p->v < r->bottom;
}

bool Geom_IsRectEmpty(const IntRect* r) {
    return !(r->left < r->right && r->top < r->bottom);
}

bool Geom_IsRectDegenerate(const IntRect* r) {
    // Narrower than being empty: a rectangle of width 0 and height 5 is empty but not degenerate.
    return r->right < r->left || r->bottom < r->top ||
           (r->right == r->left && r->bottom == r->top);
}

bool Geom_EqualRects(const IntRect* a, const IntRect* b) {
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

IntRect* Geom_OffsetRect(IntRect* r, int32_t dh, int32_t dv) {
    r->left = wrapAdd(r->left, dh);
    r->right = wrapAdd(r->right, dh);
    r->top = wrapAdd(r->top, dv);
    r->bottom = wrapAdd(r->bottom, dv);
    return r;
}

// Insetting by more than half the size crosses the edges and nothing restores them: edges 0 and 10
// inset by 6 become 6 and 4, which Geom_IsRectEmpty reports as empty.
IntRect* Geom_InsetRect(IntRect* r, int32_t dh, int32_t dv) {
    r->left = wrapAdd(r->left, dh);
    r->top = wrapAdd(r->top, dv);
    r->right = wrapSub(r->right, dh);
    r->bottom = wrapSub(r->bottom, dv);
    return r;
}

IntRect* Geom_SectRect(IntRect* out, const IntRect* a, const IntRect* b) {
    // Worked out in a local first, so `out` may be `a` or `b`. Operands that do not meet give a
    // left beyond the right or a top beyond the bottom.
    const IntRect s{std::max(a->left, b->left), std::max(a->top, b->top),
                    std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
    *out = s;
    return out;
}

QDRect* Geom_ToQDRect(QDRect* out, const IntRect* r) {
    *out = QDRect{nearEdge(r->top), nearEdge(r->left), farEdge(r->bottom), farEdge(r->right)};
    return out;
}

QDRect Geom_QDRectValue(const IntRect* r) {
    QDRect out;
    Geom_ToQDRect(&out, r);
    return out;
}

IntRect* Geom_FromQDRect(IntRect* out, const QDRect* r) {
    *out = IntRect{r->left, r->top, r->right, r->bottom};
    return out;
}

IntRect Geom_FromQDRectValue(const QDRect* r) {
    IntRect out;
    Geom_FromQDRect(&out, r);
    return out;
}

IntPoint Geom_QDRectTopLeft(const QDRect* r) {
    return IntPoint{r->left, r->top};
}

QDPoint* Geom_ToQDPoint(QDPoint* out, const IntPoint* p) {
    *out = QDPoint{clampTo16(p->v), clampTo16(p->h)};
    return out;
}

IntPoint* Geom_FromQDPoint(IntPoint* out, const QDPoint* p) {
    *out = IntPoint{p->h, p->v};
    return out;
}

// Multiplying by 257 repeats the byte in both halves, so 0x12 becomes 0x1212 and 255 becomes
// 65535. Geom_FromRGBColor takes the high byte and so gets the same component back.
RGBColor* Geom_ToRGBColor(RGBColor* out, const ArgbColor* c) {
    *out = RGBColor{static_cast<uint16_t>(c->red * 257), static_cast<uint16_t>(c->green * 257),
                    static_cast<uint16_t>(c->blue * 257)};
    return out;
}

RGBColor Geom_ToRGBColorValue(const ArgbColor* c) {
    RGBColor out;
    Geom_ToRGBColor(&out, c);
    return out;
}

ArgbColor* Geom_FromRGBColor(ArgbColor* out, const RGBColor* c) {
    *out = ArgbColor{255, static_cast<uint8_t>(c->red >> 8), static_cast<uint8_t>(c->green >> 8),
                     static_cast<uint8_t>(c->blue >> 8)};
    return out;
}

uint32_t Geom_Swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

namespace {
int gFailRegions = 0;  // main thread only
}  // namespace

void Geom_FailNextRegions(int count) {
    gFailRegions = count;
}

RgnHandle Geom_NewRegion() {
    // Each refused call uses up one of the requested failures; at zero, allocation resumes.
    if (gFailRegions > 0) {
        --gFailRegions;
        return nullptr;
    }
    return new (std::nothrow) QDRegion{};
}

void Geom_DisposeRegion(RgnHandle region) {
    delete region;
}

LibErr Geom_SetRectRegion(RgnHandle region, const IntRect* r) {
    if (region == nullptr) return kLibErrNoMemory;
    region->bounds =
        QDRect{regionCoord(r->top), regionCoord(r->left), regionCoord(r->bottom), regionCoord(r->right)};
    // A rectangle with no area is the empty region.
    region->rects.clear();
    // Tested after clamping, so a rectangle wholly beyond the limit is empty too: left 33000 and
    // right 34000 both become 32000.
    if (region->bounds.left >= region->bounds.right || region->bounds.top >= region->bounds.bottom)
        region->bounds = QDRect{};
    else
        region->rects.push_back(region->bounds);
    return kLibErrNone;
}

IntRect* Geom_GetRegionBounds(IntRect* out, const RgnHandle region) {
    if (region == nullptr) return Geom_SetRect(out, 0, 0, 0, 0);
    return Geom_FromQDRect(out, &region->bounds);
}

namespace {

bool covers(const std::vector<QDRect>& rects, int x, int y) {
    for (const QDRect& r : rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

QDRect boundsOf(const std::vector<QDRect>& rects) {
    if (rects.empty()) return QDRect{};
    QDRect box = rects.front();
    for (const QDRect& r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

// Rebuilds `out` from the cells of the grid the two operands' edges make, keeping a cell when
// `keep(in a, in b)`; each band's runs of kept cells become rectangles, and a band repeating the
// one above it extends those rectangles downwards.
template <class Keep>
LibErr combine(const RgnHandle a, const RgnHandle b, RgnHandle out, Keep keep) {
    // Only the list of rectangles is read from the operands; their bounds play no part.
    if (a == nullptr || b == nullptr || out == nullptr) return kLibErrParam;
    try {
        std::vector<int> xs, ys;
        for (const RgnHandle r : {a, b})
            for (const QDRect& q : r->rects) {
                xs.insert(xs.end(), {q.left, q.right});
                ys.insert(ys.end(), {q.top, q.bottom});
            }
        // Sorted edges without duplicates cut the plane into cells that no operand edge crosses.
        // Squares 0 to 10 and 5 to 15 give the edges 0, 5, 10, 15 both ways, hence nine cells.
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        std::vector<QDRect> rects, above;
        for (size_t j = 0; j + 1 < ys.size(); ++j) {
            std::vector<QDRect> band;
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                // The top left corner answers for the whole cell, because each operand covers a
                // cell fully or not at all.
                if (!keep(covers(a->rects, xs[i], ys[j]), covers(b->rects, xs[i], ys[j]))) continue;
                // A kept cell that touches the previous one widens it. The union of the squares 0
                // to 10 and 5 to 15 gives one run per band: 0 to 10, 0 to 15, then 5 to 15.
                if (!band.empty() && band.back().right == xs[i]) band.back().right = int16_t(xs[i + 1]);
                else band.push_back(QDRect{int16_t(ys[j]), int16_t(xs[i]), int16_t(ys[j + 1]), int16_t(xs[i + 1])});
            }
            const bool repeats = band.size() == above.size() &&
                                 std::equal(band.begin(), band.end(), above.begin(), [](const QDRect& p, const QDRect& q) {
                                     return p.left == q.left && p.right == q.right;
                                 });
            // A match with a non-empty band means the last rectangles in `rects` are those of the
            // band above, so their bottoms can be moved down in place. The check on bottom and top
            // keeps bands apart unless they touch.
            if (repeats && !band.empty() && rects.back().bottom == band.front().top) {
                for (size_t k = 0; k < band.size(); ++k) rects[rects.size() - band.size() + k].bottom = band[k].bottom;
            } else {
                rects.insert(rects.end(), band.begin(), band.end());
            }
            // Stored even when the band is empty, so that a gap stops the next band from joining
            // the one before the gap.
            above = std::move(band);
        }
        // Written only once all cells are done, which lets `out` be an operand and leaves it
        // untouched if memory runs out earlier.
        out->bounds = boundsOf(rects);
        out->rects = std::move(rects);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

}  // namespace

LibErr Geom_CopyRegion(const RgnHandle from, RgnHandle to) {
    if (from == nullptr || to == nullptr) return kLibErrParam;
    if (from == to) return kLibErrNone;
    try {
        // The list comes first because only its copy can run out of memory; the box follows once
        // that has succeeded.
        to->rects = from->rects;
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    to->bounds = from->bounds;
    return kLibErrNone;
}

LibErr Geom_SectRegion(const RgnHandle a, const RgnHandle b, RgnHandle out) {
    return combine(a, b, out, [](bool x, bool y) { return x && y; });
}

LibErr Geom_UnionRegion(const RgnHandle a, const RgnHandle b, RgnHandle out) {
    return combine(a, b, out, [](bool x, bool y) { return x || y; });
}

LibErr Geom_DiffRegion(const RgnHandle a, const RgnHandle b, RgnHandle out) {
    return combine(a, b, out, [](bool x, bool y) { return x && !y; });
}

void Geom_OffsetRegion(RgnHandle region, int32_t dh, int32_t dv) {
    if (region == nullptr || region->rects.empty()) return;
    // Limiting the shift keeps the 32-bit sum from overflowing. 70000 exceeds the whole 16-bit
    // span of 65535, so a larger shift would clamp to the same edge anyway.
    const auto move = [](int16_t v, int32_t d) { return clampTo16(int32_t(v) + std::clamp(d, -70000, 70000)); };
    std::vector<QDRect> kept;
    for (QDRect& r : region->rects) {
        r = QDRect{move(r.top, dv), move(r.left, dh), move(r.bottom, dv), move(r.right, dh)};
        // Clamping can flatten a rectangle against the border: 0 to 100 moved by 40000 becomes
        // 32767 to 32767 and is dropped, as the list holds no empty rectangles.
        if (r.left < r.right && r.top < r.bottom) kept.push_back(r);
    }
    region->bounds = boundsOf(kept);
    region->rects = std::move(kept);
}

bool Geom_PointInRegion(const IntPoint* p, const RgnHandle region) {
    return region != nullptr && covers(region->rects, p->h, p->v);
}

bool Geom_IsRegionEmpty(const RgnHandle region) {
    return region == nullptr || region->rects.empty();
}

namespace {
uint8_t lighten(uint8_t c) {
    // 160 gives 224, and anything above 160 goes straight to 255, so the byte cannot wrap.
    return c <= 160 ? static_cast<uint8_t>(c + 64) : 255;
}
uint8_t darken(uint8_t c) {
    // The steps meet without a jump at 96, which gives 48 while 95 gives 47; below 48 the result
    // is 0.
    if (c >= 96) return static_cast<uint8_t>(c - 48);
    if (c >= 48) return static_cast<uint8_t>(c / 2);
    return 0;
}
}  // namespace

ArgbColor* Geom_LightenColor(ArgbColor* c) {
    c->red = lighten(c->red);
    c->green = lighten(c->green);
    c->blue = lighten(c->blue);
    return c;
}

ArgbColor* Geom_DarkenColor(ArgbColor* c) {
    c->red = darken(c->red);
    c->green = darken(c->green);
    c->blue = darken(c->blue);
    return c;
}
