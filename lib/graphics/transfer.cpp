/*
 * Copies or tiles pixels from one bitmap to another, converting between layouts and optionally
 * blending by a mask, by source alpha or by a constant level, or skipping a key colour. A public
 * call clips its rectangles, locks both sides through Transfer, and has choosePlan turn the mode
 * into a kind and an alpha variant. chooseLoop then maps those run-time choices to one compiled
 * runLoop, which reads its geometry from Loop and its colour data from Context. Pixel addresses
 * and the Context are taken only while the Transfer object holds its locks. Resizing and growing a
 * bitmap are built on the two public transfer calls, drawing into fresh storage that is then
 * swapped in.
 */
#include "lib/graphics/transfer.h"

#include <algorithm>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/pixel_buffer.h"

namespace {

// How the source is walked, and what happens to the destination's alpha.
enum class Walk { OneToOne, Scaled, Tiled };
// Plain sets the destination's alpha bits, Keep leaves them as they were while the colours blend,
// and Write stores the source colour unblended and puts the blend strength into the alpha.
enum class Variant { Plain, Keep, Write };

// One side's channel layout, as the per-pixel work reads it.
struct Side {
    uint8_t shift[4], mask[4], drop[4];  // drop = 8 − bits, for storing 8-bit values
    // Multiplier that, followed by a shift right by 8, widens a channel's field to the 8-bit range
    // in channel().
    uint16_t mul[4];
    const ArgbColor* palette;            // indexed only; always 256 entries of storage
};

// Holds pointers into both bitmaps' palettes and tables, so it is valid only as long as the
// bitmaps it was made from.
struct Context {
    Side src, dst;
    const uint8_t* inverse;  // indexed destination only
    uint32_t dstOpaque;      // the destination's alpha bits all set
    uint32_t keyMask, key;   // kind 5: the source's colour bits, and the key in the source layout
    // Constant blend strength for kinds 3 and 4.
    int level;
};

// Where the walk starts and how it steps; offsets in bytes from the first pixels.
struct Loop {
    uint8_t* dst;
    int64_t dstRowBytes;
    const uint8_t* src;
    int64_t srcRowBytes;
    // One byte per pixel, stepped in parallel with the source; stays null for kinds that read no
    // mask.
    const uint8_t* mask;
    int64_t maskRowBytes;
    int64_t height, width;
    // Scaled: start error terms and the unclipped sizes.
    int64_t ey, ex, dh, dw, sh, sw;
    // Tiled: start phases and the source's size.
    int64_t rowPhase, colPhase, tileH, tileW;
};

// Plain ints, so that mix() can take signed differences of channels.
struct Argb {
    int a, r, g, b;
};

// Assembles the value byte by byte, lowest byte first, so channel shifts mean the same on any host
// and the pointer needs no alignment.
template <int B>
inline uint32_t load(const uint8_t* p) {
    if constexpr (B == 1) return p[0];
    else if constexpr (B == 2) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    else return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <int B>
inline void store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    if constexpr (B >= 2) p[1] = uint8_t(v >> 8);
    if constexpr (B == 4) {
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
}

inline int channel(const Side& s, uint32_t v, int c) {
    return int((((v >> s.shift[c]) & s.mask[c]) * s.mul[c]) >> 8);
}

// Indexed pixels take all four channels from the palette; 2- and 4-byte pixels are decoded by
// shift, mask and multiplier.
template <int B>
inline Argb expand(const Side& s, uint32_t v) {
    if constexpr (B == 1) {
        const ArgbColor& e = s.palette[v];
        return {e.alpha, e.red, e.green, e.blue};
    } else {
        return {channel(s, v, kChanAlpha), channel(s, v, kChanRed), channel(s, v, kChanGreen),
                channel(s, v, kChanBlue)};
    }
}

// D + (S − D) × w / 256, truncated toward zero.
inline int mix(int s, int d, int w) {
    // An arithmetic shift alone rounds negative products down, so 255 is added to them first. With
    // s = 0, d = 255, w = 128 the product is -32640; adding 255 and shifting gives -127, so the
    // result is 128. Without the addition it would be 127.
    const int p = (s - d) * w;
    return d + ((p + ((p >> 31) & 255)) >> 8);
}

template <int DB>
inline void put(const Context& c, uint8_t* d, int r, int g, int b, uint32_t alpha) {
    if constexpr (DB == 1) {
        // The inverse table is indexed by the top four bits of red, green and blue, so it needs
        // 4096 entries: 0x12, 0x34, 0x56 looks up entry 0x135. Alpha has no place in an indexed
        // pixel and is dropped.
        d[0] = c.inverse[(r & 0xF0) << 4 | (g & 0xF0) | (b >> 4)];
    } else {
        const Side& s = c.dst;
        // The alpha argument must already be shifted into place; the colours are cut to their
        // channel widths here.
        store<DB>(d, alpha | uint32_t(r >> s.drop[kChanRed]) << s.shift[kChanRed] |
                         uint32_t(g >> s.drop[kChanGreen]) << s.shift[kChanGreen] |
                         uint32_t(b >> s.drop[kChanBlue]) << s.shift[kChanBlue]);
    }
}

constexpr bool usesMask(int kind) {
    return kind == 1 || kind == 4;
}

// The general per-pixel rule for kind K in variant V.
template <int K, Variant V, int SB, int DB>
inline void generalPixel(const Context& c, uint8_t* d, const uint8_t* s, const uint8_t* m) {
    // The key test compares raw source bits before expansion, so colours that merely expand alike
    // cannot match by accident. The Write variant has no key test and stores each pixel.
    const uint32_t sv = load<SB>(s);
    if constexpr (K == 5 && V != Variant::Write) {
        if constexpr (SB == 1) {
            if (sv == c.key) return;
        } else {
            if ((sv & c.keyMask) == c.key) return;
        }
    }
    const Argb S = expand<SB>(c.src, sv);
    // w is the blend weight out of 256 and t the strength out of 255 that Write stores as alpha.
    // Kinds 0 and 5 keep these full values.
    int w = 256, t = 255;
    if constexpr (K == 1) {
        const int mm = m[0];
        if constexpr (V != Variant::Write)
            if (mm == 0) return;
        // Stretches 0..255 to 0..256 so that a full mask yields exactly the source colour: 127
        // stays 127, 128 becomes 129, 255 becomes 256.
        w = mm + (mm >> 7);
        t = mm;
    } else if constexpr (K == 2) {
        if constexpr (V != Variant::Write)
            if (S.a == 0) return;
        w = S.a + (S.a >> 7);
        t = S.a;
    } else if constexpr (K == 3) {
        // Level 255 never reaches this branch from choosePlan, which turns it into kind 0, so the
        // weight needs no stretching to 256.
        w = t = c.level;
    } else if constexpr (K == 4) {
        const int mm = m[0];
        // Mask and level are both stretched before multiplying. Mask 255 with level 128 gives 256
        // × 129 / 256 = 129, which is stored as t and weighs 130. Small products vanish: mask 1
        // with level 100 gives 0, and the pixel is skipped unless alpha is being written.
        const int cc = ((mm + (mm >> 7)) * (c.level + ((c.level >> 7) & 1))) >> 8;
        if constexpr (V != Variant::Write)
            if (cc == 0) return;
        w = cc + ((cc >> 7) & 1);
        t = cc;
    }
    if constexpr (V == Variant::Write) {
        // Pixels of strength 0 are stored too in this variant, because the early returns above are
        // compiled out; the destination must receive their zero alpha.
        const uint32_t alpha = uint32_t(t >> c.dst.drop[kChanAlpha]) << c.dst.shift[kChanAlpha];
        put<DB>(c, d, S.r, S.g, S.b, alpha);
    } else if constexpr (K == 0 || K == 5) {
        put<DB>(c, d, S.r, S.g, S.b, c.dstOpaque);
    } else {
        const uint32_t dv = load<DB>(d);
        const Argb D = expand<DB>(c.dst, dv);
        // dstOpaque doubles as the mask that isolates the destination's old alpha bits.
        const uint32_t alpha = V == Variant::Keep ? (dv & c.dstOpaque) : c.dstOpaque;
        put<DB>(c, d, mix(S.r, D.r, w), mix(S.g, D.g, w), mix(S.b, D.b, w), alpha);
    }
}

// Same-layout rules: kind 0 copies, kind 1 blends in place, kind 5 skips the key.
template <int K, int B>
inline void sameLayoutPixel(const Context& c, uint8_t* d, const uint8_t* s, const uint8_t* m) {
    // Indexed pixels are copied as bare indices with no palette lookup, so this is right only when
    // both sides' indices mean the same colours; sameLayout() is the gate for that.
    if constexpr (K == 0) {
        if constexpr (B == 1) d[0] = s[0];
        else store<B>(d, load<B>(s) | c.dstOpaque);
    } else if constexpr (K == 5) {
        const uint32_t sv = load<B>(s);
        if ((sv & c.keyMask) == c.key) return;
        store<B>(d, sv | c.dstOpaque);
    } else if constexpr (K == 1 && B == 2) {  // layout 0x0555
        const int mm = m[0];
        if (mm == 0) return;
        const int w = mm + (mm >> 7);
        const uint32_t sv = load<2>(s), dv = load<2>(d);
        uint32_t out = 0x8000;
        for (int shift = 0; shift <= 10; shift += 5) {
            const int sc = int(sv >> shift) & 31, dc = int(dv >> shift) & 31;
            // Five-bit channels are widened by repeating their top bits, so 31 becomes 255 and 16
            // becomes 132, then blended at 8 bits and cut back by the shift of 3.
            const int v = mix(sc << 3 | sc >> 2, dc << 3 | dc >> 2, w);
            out |= uint32_t(v >> 3) << shift;
        }
        store<2>(d, out);
    } else if constexpr (K == 1 && B == 4) {  // layout 0x0888
        const int mm = m[0];
        if (mm == 0) return;
        const int w = mm + (mm >> 7);
        // The three colour bytes are treated alike, so their order does not matter; the fourth
        // byte is always set to 0xFF.
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(mix(s[k], d[k], w));
        d[3] = 0xFF;
    }
}

template <int K, Variant V, bool Same, int SB, int DB>
inline void pixel(const Context& c, uint8_t* d, const uint8_t* s, const uint8_t* m) {
    if constexpr (Same) sameLayoutPixel<K, SB>(c, d, s, m);
    else generalPixel<K, V, SB, DB>(c, d, s, m);
}

// One loop per combination; the per-pixel work is fixed at compile time.
template <int K, Variant V, bool Same, int SB, int DB, Walk W>
void runLoop(const Context& c, const Loop& L) {
    constexpr bool kMask = usesMask(K);
    if constexpr (W == Walk::OneToOne) {
        for (int64_t y = 0; y < L.height; ++y) {
            uint8_t* d = L.dst + y * L.dstRowBytes;
            const uint8_t* s = L.src + y * L.srcRowBytes;
            const uint8_t* m = kMask ? L.mask + y * L.maskRowBytes : nullptr;
            for (int64_t x = 0; x < L.width; ++x) pixel<K, V, Same, SB, DB>(c, d + x * DB, s + x * SB, kMask ? m + x : m);
        }
    } else if constexpr (W == Walk::Scaled) {
        // Splits the source-per-destination ratio into a whole step and a remainder, so the inner
        // loop needs no division. From 5 to 3 pixels the step is 1, the remainder 2 and the
        // starting error 2, which reads source columns 0, 2 and 4.
        const int64_t stepX = L.sw / L.dw, restX = L.sw % L.dw;
        const int64_t stepY = L.sh / L.dh, restY = L.sh % L.dh;
        int64_t sy = 0, ey = L.ey;
        for (int64_t y = 0; y < L.height; ++y) {
            uint8_t* d = L.dst + y * L.dstRowBytes;
            const uint8_t* s = L.src + sy * L.srcRowBytes;
            const uint8_t* m = kMask ? L.mask + sy * L.maskRowBytes : nullptr;
            int64_t sx = 0, ex = L.ex;
            for (int64_t x = 0; x < L.width; ++x) {
                pixel<K, V, Same, SB, DB>(c, d + x * DB, s + sx * SB, kMask ? m + sx : m);
                sx += stepX;
                ex += restX;
                // Error and remainder are both below dw, so their sum is below twice dw and one
                // correction is enough.
                if (ex >= L.dw) {
                    ++sx;
                    ex -= L.dw;
                }
            }
            sy += stepY;
            ey += restY;
            if (ey >= L.dh) {
                ++sy;
                ey -= L.dh;
            }
        }
    } else {
        int64_t sy = L.rowPhase;
        for (int64_t y = 0; y < L.height; ++y) {
            uint8_t* d = L.dst + y * L.dstRowBytes;
            const uint8_t* s = L.src + sy * L.srcRowBytes;
            const uint8_t* m = kMask ? L.mask + sy * L.maskRowBytes : nullptr;
            int64_t sx = L.colPhase;
            for (int64_t x = 0; x < L.width; ++x) {
                pixel<K, V, Same, SB, DB>(c, d + x * DB, s + sx * SB, kMask ? m + sx : m);
                // The wrap tests for equality, so the starting phase must lie in 0..tileW - 1; the
                // row phase has the same rule with tileH.
                if (++sx == L.tileW) sx = 0;
            }
            if (++sy == L.tileH) sy = 0;
        }
    }
}

using LoopFn = void (*)(const Context&, const Loop&);

// Picks the loop for the pixel sizes, or null where none exists. Same-layout loops need equal
// sizes, and a 1-byte one exists only for kind 0.
template <int K, Variant V, bool Same, Walk W>
LoopFn bySize(int sb, int db) {
    if constexpr (Same) {
        if (sb != db) return nullptr;
        if constexpr (K == 0)
            if (sb == 1) return &runLoop<K, V, Same, 1, 1, W>;
        if (sb == 2) return &runLoop<K, V, Same, 2, 2, W>;
        if (sb == 4) return &runLoop<K, V, Same, 4, 4, W>;
        return nullptr;
    } else {
#define ZARNOK_SIZE_CASE(a, b) \
    if (sb == a && db == b) return &runLoop<K, V, Same, a, b, W>;
        ZARNOK_SIZE_CASE(1, 1) ZARNOK_SIZE_CASE(1, 2) ZARNOK_SIZE_CASE(1, 4)
        ZARNOK_SIZE_CASE(2, 1) ZARNOK_SIZE_CASE(2, 2) ZARNOK_SIZE_CASE(2, 4)
        ZARNOK_SIZE_CASE(4, 1) ZARNOK_SIZE_CASE(4, 2) ZARNOK_SIZE_CASE(4, 4)
#undef ZARNOK_SIZE_CASE
        return nullptr;
    }
}

// For same layouts, scaling and tiling are compiled only for kind 0; the other kinds have just the
// one-to-one walk there. Asking for another pairing yields null, which callers treat as nothing to
// draw.
template <int K, Variant V, bool Same>
LoopFn byWalk(Walk w, int sb, int db) {
    switch (w) {
    case Walk::OneToOne: return bySize<K, V, Same, Walk::OneToOne>(sb, db);
    case Walk::Scaled:
        if constexpr (K == 0 || !Same) return bySize<K, V, Same, Walk::Scaled>(sb, db);
        break;
    case Walk::Tiled:
        if constexpr (K == 0 || !Same) return bySize<K, V, Same, Walk::Tiled>(sb, db);
        break;
    }
    return nullptr;
}

template <int K>
LoopFn byVariant(Variant v, bool same, Walk w, int sb, int db) {
    if constexpr (K == 0) {
        // Write is tested before the same-layout case, because the same-layout rules force alpha
        // to opaque and would lose the strength to be stored.
        if (v == Variant::Write) return byWalk<0, Variant::Write, false>(w, sb, db);
        if (same) return byWalk<0, Variant::Plain, true>(w, sb, db);
        return byWalk<0, Variant::Plain, false>(w, sb, db);  // kind 0 has no keep rule
    } else {
        if (v == Variant::Write) return byWalk<K, Variant::Write, false>(w, sb, db);
        if constexpr (K == 1 || K == 5)
            if (same && v == Variant::Plain && w == Walk::OneToOne) return byWalk<K, Variant::Plain, true>(w, sb, db);
        if (v == Variant::Keep && K != 5) return byWalk<K, Variant::Keep, false>(w, sb, db);
        return byWalk<K, Variant::Plain, false>(w, sb, db);  // kind 5 keeps nothing either
    }
}

// Turns the run-time kind into a template argument. A new kind needs a case here, its rule in
// generalPixel() and a wider range check in Transfer.
LoopFn chooseLoop(int kind, Variant v, bool same, Walk w, int sb, int db) {
    switch (kind) {
    case 0: return byVariant<0>(v, same, w, sb, db);
    case 1: return byVariant<1>(v, same, w, sb, db);
    case 2: return byVariant<2>(v, same, w, sb, db);
    case 3: return byVariant<3>(v, same, w, sb, db);
    case 4: return byVariant<4>(v, same, w, sb, db);
    case 5: return byVariant<5>(v, same, w, sb, db);
    default: return nullptr;
    }
}

void fillSide(Side& side, const Bitmap* bm) {
    for (int c = 0; c < 4; ++c) {
        side.shift[c] = bm->channelShifts[c];
        side.mask[c] = bm->channelMasks[c];
        // Capped at 8 bits so that a wider channel cannot make the count wrap. A 5-bit channel
        // drops 3 bits; an absent one drops 8, so whatever is stored there becomes 0.
        side.drop[c] = uint8_t(8 - std::min<int>(bm->channelBits[c], 8));
        side.mul[c] = bm->multipliers[c];
    }
    side.palette = bm->bytesPerPixel == 1 ? bm->palette.entries : nullptr;
}

struct Plan {
    int kind;
    Variant variant;
    bool give0;  // level 0: nothing to do, nothing locked
};

// The transfer kind from the mode, the mask and the source's alpha.
Plan choosePlan(const TransparencyInfo* mode, bool copy, bool writeAlpha, const Bitmap* src, const Bitmap* dst,
                bool hasMask) {
    // An explicit mode wins over the mask, and the mask over source alpha. An indexed bitmap
    // counts as having alpha, since its palette entries carry one. Without a mode, tiling never
    // blends by source alpha, because copy is false there.
    Plan p{0, Variant::Plain, false};
    const bool srcAlpha = src->channelBits[kChanAlpha] != 0 || src->bytesPerPixel == 1;
    const bool dstAlpha = dst->channelBits[kChanAlpha] != 0 || dst->bytesPerPixel == 1;
    if (mode != nullptr) {
        p.kind = mode->kind;
        if ((p.kind == 3 || p.kind == 4) && mode->level == 0) p.give0 = true;
        // Full strength falls back to the cheaper kind: a constant blend becomes a plain copy, and
        // mask times level becomes the mask alone.
        if (p.kind == 3 && mode->level == 255) p.kind = 0;
        if (p.kind == 4 && mode->level == 255) p.kind = 1;
    } else if (hasMask) {
        p.kind = 1;
    } else if (copy && srcAlpha) {
        p.kind = 2;
    }
    bool write = false;
    if (writeAlpha) {
        // Looks at mode->kind, not at the reduced p.kind, so a kind 3 mode at level 255 does not
        // count as kind 0 here. Tiling writes alpha only when there is a mask.
        if (hasMask) write = true;
        else if (copy && mode != nullptr) write = mode->kind == 0 || mode->kind == 2;
        else if (copy) write = srcAlpha;
    }
    if (write) p.variant = Variant::Write;
    else if (!writeAlpha && dstAlpha) p.variant = Variant::Keep;
    return p;
}

// Takes the reduced kind from the plan, while the level and key colour come from the mode itself.
Context makeContext(const Bitmap* dst, const Bitmap* src, const TransparencyInfo* mode, int kind) {
    Context c{};
    fillSide(c.src, src);
    fillSide(c.dst, dst);
    c.inverse = dst->bytesPerPixel == 1 ? dst->inverseTable : nullptr;
    c.dstOpaque = dst->bytesPerPixel == 1 ? 0 : uint32_t(dst->channelMasks[kChanAlpha]) << dst->channelShifts[kChanAlpha];
    c.level = mode ? mode->level : 255;
    if (kind == 5 && mode != nullptr) {
        if (src->bytesPerPixel == 1) {
            // For an indexed source the key is a palette index, carried in the level field.
            c.key = mode->level;
            c.keyMask = 0xFF;
        } else {
            const Side& s = c.src;
            auto part = [&](uint8_t v, int ch) { return uint32_t(v >> s.drop[ch]) << s.shift[ch]; };
            // The key is cut to the source's channel widths, so nearby colours can share one: with
            // 5-bit red, 0xF8 and 0xFF both become 31. Alpha is left out of key and mask, so it
            // plays no part in the match.
            c.key = part(mode->red, kChanRed) | part(mode->green, kChanGreen) | part(mode->blue, kChanBlue);
            for (int ch = kChanRed; ch <= kChanBlue; ++ch) c.keyMask |= uint32_t(s.mask[ch]) << s.shift[ch];
        }
    }
    return c;
}

bool sameLayout(const Bitmap* a, const Bitmap* b) {
    return a->layoutKey == b->layoutKey && a->depth == b->depth;
}

// Same-layout blending exists only for the two layouts without alpha.
bool sameLayoutBlend(const Bitmap* bm) {
    return (bm->bytesPerPixel == 2 && bm->layoutKey == 0x0555) || (bm->bytesPerPixel == 4 && bm->layoutKey == 0x0888);
}

// Widened before subtracting, since the edges may span the full 32-bit range and the difference
// would overflow an int32_t.
int64_t width(const IntRect& r) {
    return int64_t(r.right) - r.left;
}
int64_t height(const IntRect& r) {
    return int64_t(r.bottom) - r.top;
}

// a × b / c truncated toward zero, for operands up to 2^33.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) {
    // The product of two such operands can exceed 64 bits, hence the 128-bit intermediate.
    return int64_t((__int128(a) * b) / c);
}

// Raises `edge` to `limit`, moving `other` on by the same share of `otherSize` per `size`.
void clipNear(int64_t& edge, int64_t limit, int64_t& other, int64_t otherSize, int64_t size) {
    if (edge >= limit) return;
    other += mulDiv(otherSize, limit - edge, size);
    edge = limit;
}
// Lowers `edge` to `limit`, moving `other` back likewise.
void clipFar(int64_t& edge, int64_t limit, int64_t& other, int64_t otherSize, int64_t size) {
    if (edge <= limit) return;
    other -= mulDiv(otherSize, edge - limit, size);
    edge = limit;
}

// The mask is read with the source's coordinates, so it must cover the source.
bool maskCovers(const Bitmap* mask, const Bitmap* src) {
    return mask != nullptr && mask->bytesPerPixel == 1 && width(mask->bounds) >= width(src->bounds) &&
           height(mask->bounds) >= height(src->bounds);
}

// The source side of a clipped scaled walk: how many destination pixels stay inside the source
// from `start` with error `e`, stepping `s` source per `d` destination pixels, `limit` past start.
int64_t reachable(int64_t limit, int64_t e, int64_t s, int64_t d) {
    if (limit <= 0) return 0;
    // Pixel n reads source (e + n × s) / d, which stays below the limit while n × s < limit × d -
    // e; the count is that room over s, rounded up. With limit 5, e = 2, s = 5 and d = 3 the room
    // is 13, giving 3 pixels.
    const __int128 room = __int128(limit) * d - e;
    return int64_t((room + s - 1) / s);
}

// One call's kind and variant, with both sides locked while it lives. `result` is what the call
// answers when `draw` is false: level 0, a lock error, a kind above 5, a mask missing or too small.
class Transfer {
public:
    // Both objects must already have bitmaps, as the plan reads them before locking. The
    // destination is locked first, then source and mask together. If the second lock fails the
    // first is released here, because locked_ is still false and the destructor will do nothing.
    Transfer(GraphicsObject* dst, GraphicsObject* src, GraphicsObject* mask, const TransparencyInfo* mode, bool copy,
             bool writeAlpha)
        : dst_(dst), src_(src), mask_(mask) {
        plan = choosePlan(mode, copy, writeAlpha, src->bitmap, dst->bitmap, mask != nullptr);
        if (plan.give0) return;
        if ((result = Bitmap_BeginAccess(dst, nullptr, nullptr, nullptr)) != kLibErrNone) return;
        if ((result = Bitmap_BeginAccess(src, mask, nullptr, nullptr)) != kLibErrNone) {
            Bitmap_EndAccess(dst, nullptr);
            return;
        }
        locked_ = true;
        // Checked with the locks held; when it fails, result is still kLibErrNone, so the caller
        // reports success without drawing.
        draw = plan.kind >= 0 && plan.kind <= 5 &&
               (!usesMask(plan.kind) || maskCovers(Bitmap_FindBitmap(mask), src->bitmap));
    }
    ~Transfer() {
        if (!locked_) return;
        Bitmap_EndAccess(src_, mask_);
        Bitmap_EndAccess(dst_, nullptr);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Plan plan{};
    bool draw = false;
    LibErr result = kLibErrNone;

private:
    GraphicsObject *dst_, *src_, *mask_;
    bool locked_ = false;
};

// Wholly outside; a rectangle that only touches an edge is not.
bool outside(const IntRect& r, const IntRect& bounds) {
    return r.right < bounds.left || r.left > bounds.right || r.bottom < bounds.top || r.top > bounds.bottom;
}

// Packs the bits per channel into four hex digits, alpha first: 8, 8, 8, 8 gives 0x8888 and 1, 5,
// 5, 5 gives 0x1555.
PixelFormatCode formatCodeOf(const Bitmap* bm) {
    if (bm->bytesPerPixel == 1) return kPixelIndexed8;
    const uint8_t* b = bm->channelBits;
    PixelFormatCode code = PixelFormatCode(b[kChanAlpha]) << 12 | PixelFormatCode(b[kChanRed]) << 8 |
                           PixelFormatCode(b[kChanGreen]) << 4 | PixelFormatCode(b[kChanBlue]);
    if (bm->layoutKey & 0x80000000u) code |= 0x80000000u;  // red above green above blue above alpha
    return code;
}

// A bitmap of `rect` in the object's own layout and palette, ready to take its pixels.
GraphicsObject* makeLike(const Bitmap* bm, const IntRect& rect) {
    const Palette* palette = bm->layoutKey == kLayoutKeyGrey ? &Bitmap_GreyPalette : &bm->palette;
    GraphicsObject* made = Bitmap_Create(&rect, formatCodeOf(bm), bm->bytesPerPixel == 1 ? palette : nullptr);
    // The new storage replaces the object's with the same palette, so it keeps the object's layout.
    if (made != nullptr && bm->bytesPerPixel == 1) made->bitmap->layoutKey = bm->layoutKey;
    return made;
}

// Gives `object` new storage of `rect`, filled from its old pixels by a scaled copy or by tiling;
// on failure the object keeps what it had.
LibErr rebuild(GraphicsObject* object, const IntRect& rect, bool tile) {
    // Drawing goes into a separate object first. After a successful swap, `made` holds the old
    // pixels, so disposing it frees those; after an error it frees the unused new storage.
    GraphicsObject* made = makeLike(object->bitmap, rect);
    if (made == nullptr) return kLibErrNoMemory;
    const LibErr err = tile ? Bitmap_TileRect(made, nullptr, nullptr, false, object, nullptr, nullptr)
                            : Bitmap_CopyRect(made, nullptr, true, object, nullptr, nullptr, nullptr);
    if (err == kLibErrNone) Bitmap_SwapPixels(object, made);
    Bitmap_DisposeObject(made);
    return err;
}

}  // namespace

// Copies sourceRect to destRect, scaling when their sizes differ; a null rectangle means the whole
// bitmap. Drawing nothing because of clipping, an empty rectangle or a level of 0 counts as
// success.
LibErr Bitmap_CopyRect(GraphicsObject* dest, const IntRect* destRect, bool writeAlpha, GraphicsObject* source,
                       GraphicsObject* mask, const TransparencyInfo* mode, const IntRect* sourceRect) {
    const Bitmap* dbm = Bitmap_FindBitmap(dest);
    const Bitmap* sbm = Bitmap_FindBitmap(source);
    if (dbm == nullptr || sbm == nullptr) return kLibErrParam;
    const IntRect D = dbm->bounds, S = sbm->bounds;
    const IntRect d0 = destRect ? *destRect : D, s0 = sourceRect ? *sourceRect : S;
    if (outside(s0, S) || outside(d0, D)) return kLibErrNone;
    // Lives until the function returns, so the locks cover the address calculations and the loop
    // on each exit below.
    const Transfer transfer(dest, source, mask, mode, true, writeAlpha);
    if (!transfer.draw) return transfer.result;
    const Plan& plan = transfer.plan;
    const Bitmap* mbm = Bitmap_FindBitmap(mask);

    // Unclipped sizes; 64-bit, as the edges may lie anywhere in the 32-bit plane.
    const int64_t dh = height(d0), dw = width(d0), sh = height(s0), sw = width(s0);
    // Also protects the divisions by these sizes in the clipping and in the scaled walk.
    if (dh <= 0 || dw <= 0 || sh <= 0 || sw <= 0) return kLibErrNone;
    int64_t dT = d0.top, dL = d0.left, dB = d0.bottom, dR = d0.right;
    int64_t sT = s0.top, sL = s0.left, sB = s0.bottom, sR = s0.right;
    // Source against its bounds, moving the destination in proportion; then the destination
    // against its bounds, moving the source start in proportion.
    clipNear(sT, S.top, dT, dh, sh);
    // Near edges cut from the source push the destination start inward by the same share, so what
    // remains lands where it would have without clipping, up to rounding.
    clipNear(sL, S.left, dL, dw, sw);
    clipFar(sB, S.bottom, dB, dh, sh);
    clipFar(sR, S.right, dR, dw, sw);
    clipNear(dT, D.top, sT, sh, dh);
    clipNear(dL, D.left, sL, sw, dw);
    // No source edge is moved back here; the height and width limits below stop the walk instead.
    dB = std::min<int64_t>(dB, D.bottom);
    dR = std::min<int64_t>(dR, D.right);

    Loop L{};
    L.height = dB - dT;
    L.width = dR - dL;
    const Walk walk = dh == sh && dw == sw ? Walk::OneToOne : Walk::Scaled;
    if (walk == Walk::Scaled) {
        // Sets the error term that the unclipped walk would hold at the first visible row, with
        // half the source size as rounding. For 5 source to 3 destination pixels with one clipped,
        // (1 × 5 + 2) % 3 = 1.
        L.ey = int64_t((__int128(dT - d0.top) * sh + sh / 2) % dh);
        L.ex = int64_t((__int128(dL - d0.left) * sw + sw / 2) % dw);
        // The full sizes are passed on, not the clipped ones, because the step ratio must not
        // change with clipping.
        L.dh = dh;
        L.dw = dw;
        L.sh = sh;
        L.sw = sw;
        // The walk may never step past the clipped source.
        L.height = std::min(L.height, reachable(sB - sT, L.ey, sh, dh));
        L.width = std::min(L.width, reachable(sR - sL, L.ex, sw, dw));
    } else {
        L.height = std::min(L.height, sB - sT);
        L.width = std::min(L.width, sR - sL);
    }
    if (L.height <= 0 || L.width <= 0) return kLibErrNone;

    // Kind 0 may use the same-layout loops in all walks. Other kinds need a one-to-one walk that
    // sets alpha to opaque, and blending also needs one of the two layouts the in-place code
    // knows.
    const bool same = sameLayout(sbm, dbm) &&
                      (plan.kind == 0 || (walk == Walk::OneToOne && plan.variant == Variant::Plain &&
                                          (plan.kind == 5 || sameLayoutBlend(dbm))));
    // An indexed colour key is sent to the general rule, since no 1-byte same-layout loop exists
    // for kind 5 and the lookup would return null.
    const LoopFn fn = chooseLoop(plan.kind, plan.variant, same && !(plan.kind == 5 && sbm->bytesPerPixel == 1), walk,
                                 sbm->bytesPerPixel, dbm->bytesPerPixel);
    // Pixel sizes with no loop, such as 3 bytes, draw nothing and still report success.
    if (fn == nullptr) return kLibErrNone;

    L.dst = dbm->baseAddress + (dT - D.top) * dbm->rowBytes + (dL - D.left) * dbm->bytesPerPixel;
    L.dstRowBytes = dbm->rowBytes;
    L.src = sbm->baseAddress + (sT - S.top) * sbm->rowBytes + (sL - S.left) * sbm->bytesPerPixel;
    L.srcRowBytes = sbm->rowBytes;
    if (usesMask(plan.kind)) {
        // Uses the source's row and column offsets with the mask's own row length; maskCovers()
        // has checked that they fit.
        L.mask = mbm->baseAddress + (sT - S.top) * mbm->rowBytes + (sL - S.left);
        L.maskRowBytes = mbm->rowBytes;
    }
    const Context ctx = makeContext(dbm, sbm, mode, plan.kind);
    fn(ctx, L);
    return kLibErrNone;
}

// Repeats the whole source, and the mask in step with it, over destRect without scaling. The
// origin is the destination point where a tile's top left falls; null means (0, 0).
LibErr Bitmap_TileRect(GraphicsObject* dest, const IntRect* destRect, const IntPoint* origin, bool writeAlpha,
                       GraphicsObject* source, GraphicsObject* mask, const TransparencyInfo* mode) {
    const Bitmap* dbm = Bitmap_FindBitmap(dest);
    const Bitmap* sbm = Bitmap_FindBitmap(source);
    if (dbm == nullptr || sbm == nullptr) return kLibErrParam;
    const IntRect D = dbm->bounds;
    const IntRect d = destRect ? *destRect : D;
    if (outside(d, D)) return kLibErrNone;
    const int64_t sh = height(sbm->bounds), sw = width(sbm->bounds);
    // Must come before the phase calculation, which takes remainders by these sizes.
    if (sh <= 0 || sw <= 0) return kLibErrNone;  // nothing to repeat
    const Transfer transfer(dest, source, mask, mode, false, writeAlpha);
    if (!transfer.draw) return transfer.result;
    const Plan& plan = transfer.plan;
    const Bitmap* mbm = Bitmap_FindBitmap(mask);

    const int64_t top = std::max(d.top, D.top), left = std::max(d.left, D.left);
    const int64_t bottom = std::min(d.bottom, D.bottom), right = std::min(d.right, D.right);
    Loop L{};
    L.height = bottom - top;
    L.width = right - left;
    if (L.height <= 0 || L.width <= 0) return kLibErrNone;
    const IntPoint o = origin ? *origin : IntPoint{0, 0};
    // The remainder of a negative number is negative or zero in C++, so the size is added and the
    // remainder taken again. At 3 pixels left of the origin with a tile 8 wide, -3 becomes 5, and
    // the first pixel drawn is the tile's column 5.
    L.rowPhase = ((top - o.v) % sh + sh) % sh;
    L.colPhase = ((left - o.h) % sw + sw) % sw;
    L.tileH = sh;
    L.tileW = sw;

    // Only plain copies have same-layout tiled loops; the other kinds use the general rule even
    // between equal layouts.
    const bool same = plan.kind == 0 && sameLayout(sbm, dbm);
    const LoopFn fn = chooseLoop(plan.kind, plan.variant, same, Walk::Tiled, sbm->bytesPerPixel, dbm->bytesPerPixel);
    if (fn == nullptr) return kLibErrNone;
    L.dst = dbm->baseAddress + (top - D.top) * dbm->rowBytes + (left - D.left) * dbm->bytesPerPixel;
    L.dstRowBytes = dbm->rowBytes;
    L.src = sbm->baseAddress;
    L.srcRowBytes = sbm->rowBytes;
    if (usesMask(plan.kind)) {
        L.mask = mbm->baseAddress;
        L.maskRowBytes = mbm->rowBytes;
    }
    const Context ctx = makeContext(dbm, sbm, mode, plan.kind);
    fn(ctx, L);
    return kLibErrNone;
}

// Moves the bitmap when the size is unchanged, and otherwise scales its pixels, and the mask's if
// there is one, into new storage of the new size.
LibErr Bitmap_SetBounds(GraphicsObject* object, GraphicsObject* mask, const IntRect* rect) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr || rect == nullptr) return kLibErrParam;
    // Refused while locked, because a holder of the lock may be using the pixel address that a
    // rebuild would replace.
    if (bm->lockCount != 0) return kGfxErrLocked;
    if (width(*rect) == width(bm->bounds) && height(*rect) == height(bm->bounds)) {
        // Only the coordinates change, so the pixels stay put; the attached pixMap carries its own
        // copy of the bounds and must be kept in step.
        bm->bounds = *rect;
        if (bm->pixMap) Geom_ToQDRect(&bm->pixMap->bounds, rect);
        return kLibErrNone;
    }
    if (const LibErr err = rebuild(object, *rect, false); err != kLibErrNone) return err;
    if (Bitmap_FindBitmap(mask) != nullptr) return rebuild(mask, *rect, false);
    return kLibErrNone;
}

// Enlarges the bitmap by whole repeats until both sides are at least 128, leaving a side that is
// already long enough as it is.
LibErr Bitmap_GrowToTile(GraphicsObject* object, GraphicsObject* mask) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr) return kLibErrParam;
    if (bm->lockCount != 0) return kGfxErrLocked;
    const int64_t w = width(bm->bounds), h = height(bm->bounds);
    if (w >= 128 && h >= 128) return kLibErrNone;
    if (w <= 0 || h <= 0) return kLibErrParam;  // no multiple of an empty side reaches 128
    // Gives the smallest multiple of the side that reaches 128: 50 becomes 3 × 50 = 150, and 64
    // becomes 2 × 64 = 128. Using 127 rather than 128 keeps exact divisors from gaining an extra
    // repeat.
    const auto grown = [](int64_t side) { return side >= 128 ? side : (127 / side + 1) * side; };
    const IntRect rect{bm->bounds.left, bm->bounds.top, int32_t(bm->bounds.left + grown(w)),
                       int32_t(bm->bounds.top + grown(h))};

    if (const LibErr err = rebuild(object, rect, true); err != kLibErrNone) return err;
    if (Bitmap_FindBitmap(mask) != nullptr) return rebuild(mask, rect, true);
    return kLibErrNone;
}
