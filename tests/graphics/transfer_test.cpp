/*
 * Checks the bitmap copy, tile, grow and resize calls against a deliberately slow model and
 * against hand-worked values. In the model, refCopy and refTile clip and walk the pixels,
 * refChoose settles the mode once per run, and refPixel computes one destination value through
 * refExpand, refMix and refStore. RefRun works on snapshots, so a reference result has to be taken
 * before the engine call overwrites the destination image. The random test then compares both
 * results pixel by pixel, while the later tests cover fixed rules, refused calls and extreme
 * rectangles.
 */
#include "lib/graphics/transfer.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <tuple>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/graphics/graphics_errors.h"
#include "tests/graphics/pixels.h"

namespace {

using gfxtest::Image;
using gfxtest::packRgb;

// ---- A slow reference, one decision per pixel, written from the transfer rules ----

struct Argb {
    // Signed ints rather than bytes, so that the source-minus-destination differences in refMix
    // can go negative.
    int a, r, g, b;
};

// Widens a stored pixel to eight-bit channels. An indexed value is looked up in the palette, so v
// has to be a valid entry number; a direct value is unpacked channel by channel.
Argb refExpand(const Bitmap* bm, uint32_t v) {
    if (bm->bytesPerPixel == 1) {
        const ArgbColor& e = bm->palette.entries[v];
        return {e.alpha, e.red, e.green, e.blue};
    }
    int out[4];
    // The product is taken before the shift, so the multiplier acts as a fixed-point factor with
    // eight fraction bits that stretches a narrow channel.
    for (int c = 0; c < 4; ++c) out[c] = int(((v >> bm->channelShifts[c]) & bm->channelMasks[c]) * bm->multipliers[c] >> 8);
    return {out[0], out[1], out[2], out[3]};
}

// Packs eight-bit colours into the bitmap's format. The alpha argument must already be shifted
// into place for a direct format; an indexed destination ignores it.
uint32_t refStore(const Bitmap* bm, int r, int g, int b, uint32_t alpha) {
    // The inverse table is indexed by the top four bits of each colour: red 0xFF, green 0x80, blue
    // 0x10 gives 0xF81.
    if (bm->bytesPerPixel == 1) return bm->inverseTable[(r & 0xF0) << 4 | (g & 0xF0) | (b >> 4)];
    // Surplus low bits are cut off, not rounded: 0xFF in a five-bit channel becomes 31, and 7
    // becomes 0.
    auto part = [&](int v, int c) { return uint32_t(v >> (8 - bm->channelBits[c])) << bm->channelShifts[c]; };
    return alpha | part(r, kChanRed) | part(g, kChanGreen) | part(b, kChanBlue);
}

// Moves d towards s by w/256, with w from 0 to 256; w = 256 yields exactly s.
int refMix(int s, int d, int w) {
    int p = (s - d) * w;
    // The shift alone would round negative products downwards; adding 255 first rounds them
    // towards zero. For s = 0, d = 255, w = 128 the product is −32640, the shifted value −127 and
    // the result 128.
    if (p < 0) p += 255;
    return d + (p >> 8);
}

// Indexed bitmaps count as having alpha because their palette entries carry it, even though the
// pixel itself has no alpha bits.
bool hasAlpha(const Bitmap* bm) {
    return bm->bytesPerPixel == 1 || bm->channelBits[kChanAlpha] != 0;
}

// What happens to the destination's alpha: Plain stores it opaque, Keep preserves it when
// blending, and Write stores the source colour unblended with the computed coverage as its alpha.
enum class V { Plain, Keep, Write };

struct Choice {
    // 0 copies, 1 blends by the mask, 2 by the source's alpha, 3 by a constant level, 4 by mask
    // times level, and 5 skips the pixels that match a key.
    int kind;
    V variant;
    bool nothing;  // level 0
};

// Reduces the call's arguments to one choice that holds for the whole run. An explicit mode wins
// over the mask, and the mask wins over the source's own alpha.
Choice refChoose(const TransparencyInfo* info, bool copy, bool writeAlpha, const Bitmap* s, const Bitmap* d,
                 bool mask) {
    Choice c{0, V::Plain, false};
    if (info) {
        c.kind = info->kind;
        if ((c.kind == 3 || c.kind == 4) && info->level == 0) c.nothing = true;
        // Full level makes the constant factor redundant, so kind 3 becomes a copy and kind 4 a
        // pure mask blend. This also keeps level 255 out of the blend arithmetic in refPixel.
        if (info->level == 255 && c.kind == 3) c.kind = 0;
        if (info->level == 255 && c.kind == 4) c.kind = 1;
    } else if (mask) {
        c.kind = 1;
    } else if (copy && hasAlpha(s)) {
        // Applies to copies alone: tiling without a mode or mask ignores the source's alpha and
        // stays at kind 0.
        c.kind = 2;
    }
    // This tests the caller's info->kind, not the reduced c.kind, so kind 3 at level 255 without a
    // mask does not turn into an alpha write although it copies like kind 0.
    const bool write = writeAlpha && (mask || (copy && info && (info->kind == 0 || info->kind == 2)) ||
                                      (copy && !info && hasAlpha(s)));
    // When alpha writing is requested but none of the conditions above holds, the variant stays
    // Plain and not Keep.
    if (write) c.variant = V::Write;
    else if (!writeAlpha && hasAlpha(d)) c.variant = V::Keep;
    return c;
}

// The new destination value, or nothing when the pixel is skipped.
std::optional<uint32_t> refPixel(const Choice& ch, const TransparencyInfo* info, const Bitmap* s, const Bitmap* d,
                                 uint32_t sv, uint32_t dv, int m) {
    const int L = info ? info->level : 255;
    const bool write = ch.variant == V::Write;
    // The key is honoured only when alpha is not being written; under Write, matching pixels are
    // stored like the others.
    if (ch.kind == 5 && !write) {
        if (s->bytesPerPixel == 1) {
            // For an indexed source the level field holds the key's palette index, and the colour
            // fields are not looked at.
            if (sv == info->level) return std::nullopt;
        } else {
            uint32_t key = 0, keyMask = 0;
            const uint8_t rgb[4] = {0, info->red, info->green, info->blue};
            for (int c = 1; c < 4; ++c) {
                // The key colour is cut to the source's channel widths, so eight-bit colours that
                // differ only in dropped low bits match the same pixels.
                key |= uint32_t(rgb[c] >> (8 - s->channelBits[c])) << s->channelShifts[c];
                keyMask |= uint32_t(s->channelMasks[c]) << s->channelShifts[c];
            }
            // Masking leaves alpha and unused bits out of the comparison, so they cannot stop a
            // pixel from matching.
            if ((sv & keyMask) == key) return std::nullopt;
        }
    }
    const Argb S = refExpand(s, sv);
    // w is the blend weight and T the alpha to store under Write. A negative w means that no blend
    // is needed.
    int w = -1, T = 255;
    switch (ch.kind) {
    case 0: case 5: break;
    case 1:
        // Zero coverage skips the pixel in a blend, but under Write it must still be stored so
        // that the destination receives alpha 0.
        if (m == 0 && !write) return std::nullopt;
        // Adding the top bit stretches 0..255 to 0..256, so full coverage gives exactly the
        // source: 127 stays 127, 128 becomes 129 and 255 becomes 256.
        w = m + (m >> 7), T = m;
        break;
    case 2:
        if (S.a == 0 && !write) return std::nullopt;
        w = S.a + (S.a >> 7), T = S.a;
        break;
    // The level is used as the weight without that stretch; refChoose has already removed 0 and
    // 255, so it lies in 1..254.
    case 3: w = L, T = L; break;
    case 4: {
        // Both factors are stretched before multiplying. Mask 128 with level 128 gives 129 × 129
        // >> 8 = 65; mask 255 with level 254 gives 255, which the weight below turns into 256.
        const int c = ((m + (m >> 7)) * (L + ((L >> 7) & 1))) >> 8;
        if (c == 0 && !write) return std::nullopt;
        w = c + ((c >> 7) & 1), T = c;
        break;
    }
    }
    const uint32_t opaque = d->bytesPerPixel == 1 ? 0 : uint32_t(d->channelMasks[0]) << d->channelShifts[0];
    // Between bitmaps of the same indexed layout the index is copied as it is. Going through the
    // inverse table could change it, since that table sees just four bits per colour.
    if (ch.kind == 0 && !write && d->bytesPerPixel == 1 && s->layoutKey == d->layoutKey) return sv;  // index bytes
    if (write) {
        const uint32_t alpha = d->bytesPerPixel == 1 ? 0 : uint32_t(T >> (8 - d->channelBits[0])) << d->channelShifts[0];
        return refStore(d, S.r, S.g, S.b, alpha);
    }
    uint32_t alpha = opaque;
    // Even with Keep, plain copies and keyed copies store opaque alpha; the blending kinds are the
    // ones that carry over the destination's bits.
    if (ch.variant == V::Keep && ch.kind != 0 && ch.kind != 5) alpha = dv & opaque;
    if (w < 0) return refStore(d, S.r, S.g, S.b, alpha);
    const Argb D = refExpand(d, dv);
    return refStore(d, refMix(S.r, D.r, w), refMix(S.g, D.g, w), refMix(S.b, D.b, w), alpha);
}

// A copy of an image's pixels, row by row, addressed by coordinates in the bitmap's bounds. It
// keeps a reference to the image for the size and bounds, so the image must outlive it and keep
// its bounds.
struct Snapshot {
    const Image& img;
    std::vector<uint32_t> px;
    explicit Snapshot(const Image& i) : img(i), px(i.pixels()) {}
    uint32_t at(int64_t x, int64_t y) const {  // bounds coordinates
        const IntRect& b = img.bm()->bounds;
        // With bounds starting at left −3, top 4 and a width of 8, the point (−1, 5) is element 1
        // × 8 + 2 = 10.
        return px[size_t((y - b.top) * img.width() + (x - b.left))];
    }
    uint32_t& at(int64_t x, int64_t y) {
        const IntRect& b = img.bm()->bounds;
        return px[size_t((y - b.top) * img.width() + (x - b.left))];
    }
};

// What a reference run reads and writes: the destination's pixels, the source's, the mask's.
struct RefRun {
    Snapshot out, src;
    std::optional<Snapshot> mask;
    const Bitmap *db, *sb;
    RefRun(const Image& d, const Image& s, const Image* m) : out(d), src(s), db(d.bm()), sb(s.bm()) {
        if (m) mask.emplace(*m);
    }
    void apply(const Choice& ch, const TransparencyInfo* info, int64_t sx, int64_t sy, int64_t x, int64_t y) {
        // The mask is read at the source's coordinates, so its bounds have to cover the same
        // points. Without a mask the value is 0, which makes the non-writing mask kinds skip the
        // pixel.
        const int m = mask ? int(mask->at(sx, sy)) : 0;
        if (auto v = refPixel(ch, info, sb, db, src.at(sx, sy), out.at(x, y), m)) out.at(x, y) = *v;
    }
};

// The destination's pixels after a copy, walked pixel by pixel.
std::vector<uint32_t> refCopy(const Image& dst, IntRect d, bool writeAlpha, const Image& src, const Image* mask,
                              const TransparencyInfo* info, IntRect s) {
    RefRun run(dst, src, mask);
    const Bitmap *db = run.db, *sb = run.sb;
    const IntRect D = db->bounds, S = sb->bounds;
    // Rectangles that merely touch an edge pass this test; the clipping below then leaves them
    // nothing to draw.
    if (s.right < S.left || s.left > S.right || s.bottom < S.top || s.top > S.bottom) return run.out.px;
    if (d.right < D.left || d.left > D.right || d.bottom < D.top || d.top > D.bottom) return run.out.px;
    const Choice ch = refChoose(info, true, writeAlpha, sb, db, mask != nullptr);
    if (ch.nothing || ch.kind > 5) return run.out.px;
    // Taken in 64 bits because the difference of two ints may not fit an int.
    const int64_t dh = int64_t(d.bottom) - d.top, dw = int64_t(d.right) - d.left;
    const int64_t sh = int64_t(s.bottom) - s.top, sw = int64_t(s.right) - s.left;
    if (dh <= 0 || dw <= 0 || sh <= 0 || sw <= 0) return run.out.px;
    int64_t dT = d.top, dL = d.left, dB = d.bottom, dR = d.right, sT = s.top, sL = s.left, sB = s.bottom, sR = s.right;
    // Trimming the source moves the matching destination edge by the same share, truncated. In the
    // enlarging case four source columns cover nine destination columns, so losing one on the left
    // moves dL by 9 × 1 / 4 = 2, from −5 to −3.
    if (sT < S.top) dT += dh * (S.top - sT) / sh, sT = S.top;
    if (sL < S.left) dL += dw * (S.left - sL) / sw, sL = S.left;
    if (sB > S.bottom) dB -= dh * (sB - S.bottom) / sh, sB = S.bottom;
    if (sR > S.right) dR -= dw * (sR - S.right) / sw, sR = S.right;
    // The destination is trimmed second, using the edges already moved above, and pushes the
    // source start forward in turn. Swapping the two steps would change the truncation.
    if (dT < D.top) sT += sh * (D.top - dT) / dh, dT = D.top;
    if (dL < D.left) sL += sw * (D.left - dL) / dw, dL = D.left;
    dB = std::min<int64_t>(dB, D.bottom);
    dR = std::min<int64_t>(dR, D.right);
    // The stepping error at the first visible pixel, measured from the unclipped edge so that
    // clipping does not shift the scaling pattern. The added half of the source size centres the
    // steps: four columns into eight start at error 2 and give 0, 0, 1, 1.
    const int64_t ey0 = ((dT - d.top) * sh + sh / 2) % dh, ex0 = ((dL - d.left) * sw + sw / 2) % dw;
    int64_t sy = sT, ey = ey0;
    for (int64_t y = dT; y < dB; ++y) {
        int64_t sx = sL, ex = ex0;
        for (int64_t x = dR > dL ? dL : dR; x < dR; ++x) {
            if (sy < sB && sx < sR) run.apply(ch, info, sx, sy, x, y);  // never past the source
            // The source advances whenever the accumulated error reaches the destination size;
            // when shrinking, one step can pass over several source columns.
            ex += sw;
            while (ex >= dw) ++sx, ex -= dw;
        }
        ey += sh;
        while (ey >= dh) ++sy, ey -= dh;
    }
    return run.out.px;
}

// Repeats the source over the clipped rectangle without scaling. The source must not be empty,
// because a zero height or width would never bring a negative offset up to zero.
std::vector<uint32_t> refTile(const Image& dst, IntRect d, IntPoint origin, bool writeAlpha, const Image& src,
                              const Image* mask, const TransparencyInfo* info) {
    RefRun run(dst, src, mask);
    const Bitmap *db = run.db, *sb = run.sb;
    const IntRect D = db->bounds, S = sb->bounds;
    const Choice ch = refChoose(info, false, writeAlpha, sb, db, mask != nullptr);
    if (ch.nothing || ch.kind > 5) return run.out.px;
    const int sh = src.height(), sw = src.width();
    const int top = std::max(d.top, D.top), left = std::max(d.left, D.left);
    const int bottom = std::min(d.bottom, D.bottom), right = std::min(d.right, D.right);
    for (int y = top; y < bottom; ++y) {
        // The remainder of a negative number is negative in C++, so the offset is first raised by
        // whole tiles: with height 3, −1 becomes 2.
        int row = y - origin.v;
        while (row < 0) row += sh;
        row %= sh;
        for (int x = left; x < right; ++x) {
            int col = x - origin.h;
            while (col < 0) col += sw;
            col %= sw;
            // The tile offset counts from the source's top-left corner, so its bounds are added to
            // get the coordinates that Snapshot expects.
            run.apply(ch, info, S.left + col, S.top + row, x, y);
        }
    }
    return run.out.px;
}

// ---- Random bitmaps ----

struct Format {
    const char* name;
    PixelFormatCode code;
    int palette;  // 0 standard, 1 grey, 2 random with alpha
};
// Keep grey8 at index 1: the random test takes its masks from kFormats[1].
const Format kFormats[] = {
    {"std8", 8, 0}, {"grey8", 8, 1}, {"alpha8", 8, 2}, {"x555", 15, 0},   {"1555", 16, 0},
    {"x888", 24, 0}, {"8888", 32, 0}, {"4444", 0x4444, 0}, {"rgba8888", 0x80008888, 0},
};

Palette randomPalette(std::mt19937& rng) {
    Palette p{};
    p.count = 256;
    for (auto& e : p.entries) e = ArgbColor{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // Entries 0 and 1 guarantee one fully transparent and one fully opaque colour, the two ends of
    // the source-alpha blend.
    p.entries[0].alpha = 0;
    p.entries[1].alpha = 255;
    return p;
}

void randomize(Image& img, std::mt19937& rng) {
    // Four-byte pixels need their own constant because shifting a 32-bit value by 32 is undefined.
    // Unused bits are randomized as well, two-byte pixels for example getting all of 0xFFFF.
    const uint32_t range = img.bpp() == 4 ? 0xFFFFFFFFu : (1u << (8 * img.bpp())) - 1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.set(x, y, uint32_t(rng()) & range);
}

void randomizeMask(Image& m, std::mt19937& rng) {
    // The two extremes and the values on either side of the point where the weight gains its extra
    // 1; about a third of the mask is drawn from these.
    const uint8_t special[] = {0, 255, 127, 128};
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x) m.set(x, y, rng() % 3 == 0 ? special[rng() % 4] : uint8_t(rng()));
}

// Bitmaps made once per format and size (an indexed one builds its inverse table), refilled per case.
class ImageCache {
public:
    Image& get(const Format& f, int w, int h, int left, int top) {
        // The position is not part of the key, so the first request fixes the bounds. Later
        // requests for the same format and size must pass the same left and top, or they are
        // ignored.
        auto& slot = images_[{f.name, w, h}];
        if (!slot) {
            Bitmap_InitPalettes();
            // Seeding from the size makes the random palette the same in every run.
            std::mt19937 rng(w * 31 + h);
            const Palette pal = randomPalette(rng);
            const Palette* p = f.palette == 0 ? &Bitmap_StandardPalette : f.palette == 1 ? &Bitmap_GreyPalette : &pal;
            slot = std::make_unique<Image>(w, h, f.code, f.code == 8 ? p : nullptr, left, top);
        }
        return *slot;
    }

private:
    std::map<std::tuple<std::string, int, int>, std::unique_ptr<Image>> images_;
};

// Bits that may differ on same-layout paths: those of no channel.
uint32_t channelBitsOf(const Bitmap* bm) {
    // In an indexed bitmap the whole byte is the value, so all eight bits count.
    if (bm->bytesPerPixel == 1) return 0xFF;
    uint32_t m = 0;
    for (int c = 0; c < 4; ++c) m |= uint32_t(bm->channelMasks[c]) << bm->channelShifts[c];
    return m;
}

enum class WalkCase { OneToOne, Enlarge, Shrink, Tiled };

// Runs 9 × 9 format pairs × 4 walks × 7 modes × 2 alpha flags × 2 mask flags = 9072 cases.
TEST(TransferEngine, MatchesTheReferenceOverRandomBitmaps) {
    int cases = 0;
    ImageCache cache;
    for (const Format& sf : kFormats)
        for (const Format& df : kFormats)
            for (WalkCase walk : {WalkCase::OneToOne, WalkCase::Enlarge, WalkCase::Shrink, WalkCase::Tiled})
                for (int modeKind = -1; modeKind <= 5; ++modeKind)
                    for (int writeAlpha = 0; writeAlpha < 2; ++writeAlpha)
                        for (int withMask = 0; withMask < 2; ++withMask) {
                            // Each case gets its own seed from its number, independent of how many
                            // values earlier cases drew. Changing the loops or the format table
                            // renumbers the cases and so changes their data.
                            std::mt19937 rng(uint32_t(cases++) * 2654435761u + 7);
                            // Kinds 1 and 4 take their coverage from a mask, so they get one in
                            // both passes of the mask loop.
                            const bool mask = withMask || modeKind == 1 || modeKind == 4;
                            const int sw = walk == WalkCase::Shrink ? 9 : walk == WalkCase::Enlarge ? 3 : 5;
                            const int sh = walk == WalkCase::Shrink ? 7 : walk == WalkCase::Enlarge ? 4 : 5;
                            Image* src = &cache.get(sf, sw, sh, 2, -1);
                            // At 8 × 7 the destination differs in size from all three source
                            // shapes; an equal size and format would make the cache return the
                            // source image itself.
                            Image* dst = &cache.get(df, 8, 7, -3, 4);
                            // When the source is grey8 this is the same cached image as the
                            // source, so the mask fill below replaces the source's pixels too.
                            // Anything read from the source, such as the key, must come after both
                            // fills.
                            Image* msk = mask ? &cache.get(kFormats[1], sw, sh, 2, -1) : nullptr;
                            randomize(*src, rng);
                            randomize(*dst, rng);
                            if (msk) randomizeMask(*msk, rng);
                            TransparencyInfo info{modeKind, uint8_t(1 + rng() % 254), uint8_t(rng()), uint8_t(rng()),
                                                  uint8_t(rng())};
                            // The base range leaves out 0 and 255, so a quarter of the cases are
                            // forced to one of these ends to reach the special rules in refChoose.
                            if (rng() % 4 == 0) info.level = rng() % 2 ? 0 : 255;
                            if (modeKind == 5) {  // a key that occurs in the source
                                const uint32_t v = src->get(1, 1);
                                if (src->bpp() == 1) {
                                    info.level = uint8_t(v);
                                } else {
                                    // The key is passed as eight-bit colours, which the matching
                                    // rule cuts back to the source's channel widths.
                                    const Argb c = refExpand(src->bm(), v);
                                    info = TransparencyInfo{5, 0, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
                                }
                            }
                            const TransparencyInfo* mode = modeKind < 0 ? nullptr : &info;
                            std::vector<uint32_t> want;
                            if (walk == WalkCase::Tiled) {
                                const IntRect d{-4, 5, 4, 10};
                                // Origins from −3 to 3 put some pixels before the first tile: at x
                                // = −3 with origin 3 the offset is −6, which needs two additions
                                // of the width 5 to become 4.
                                const IntPoint o{int(rng() % 7) - 3, int(rng() % 7) - 3};
                                // Computed before the engine call, because that call changes the
                                // destination the reference starts from.
                                want = refTile(*dst, d, o, writeAlpha, *src, msk, mode);
                                ASSERT_EQ(Bitmap_TileRect(dst->obj(), &d, &o, writeAlpha, src->obj(),
                                                          msk ? msk->obj() : nullptr, mode),
                                          kLibErrNone);
                            } else {
                                // Rectangles hanging over both bounds, so that every clip is taken.
                                const IntRect s{1, -2, 2 + sw, sh};
                                const IntRect d = walk == WalkCase::OneToOne ? IntRect{-4, 6, -4 + sw + 1, 6 + sh + 1}
                                                  : walk == WalkCase::Enlarge ? IntRect{-5, 3, 4, 12}
                                                                              : IntRect{-4, 5, 1, 10};
                                want = refCopy(*dst, d, writeAlpha, *src, msk, mode, s);
                                ASSERT_EQ(Bitmap_CopyRect(dst->obj(), &d, writeAlpha, src->obj(),
                                                          msk ? msk->obj() : nullptr, mode, &s),
                                          kLibErrNone);
                            }
                            const std::vector<uint32_t> got = dst->pixels();
                            // Bits outside the channels may legitimately differ when layout and
                            // depth agree; for other pairs all bits must match.
                            const uint32_t cmp = src->bm()->layoutKey == dst->bm()->layoutKey &&
                                                         src->bm()->depth == dst->bm()->depth
                                                     ? channelBitsOf(dst->bm())
                                                     : 0xFFFFFFFFu;
                            for (size_t i = 0; i < got.size(); ++i)
                                ASSERT_EQ(got[i] & cmp, want[i] & cmp)
                                    << sf.name << "->" << df.name << " walk " << int(walk) << " kind " << modeKind
                                    << " level " << int(info.level) << " write " << writeAlpha << " mask " << mask
                                    << " pixel " << i;
                        }
}

// ---- The rules' own cases ----

struct Fixture {
    Fixture() { Bitmap_InitPalettes(); }
};

TEST(TransferEngine, RuleCases) {
    Fixture f;
    {  // a mask of 128 blends white over black to 128
        Image dst(10, 10, 24), src(10, 10, 24), mask(10, 10, 8, &Bitmap_GreyPalette);
        src.fill(0xFFFFFF);
        mask.fill(128);
        const TransparencyInfo info{1, 255, 0, 0, 0};
        ASSERT_EQ(Bitmap_CopyRect(dst.obj(), nullptr, false, src.obj(), mask.obj(), &info, nullptr), kLibErrNone);
        // The mask value 128 becomes weight 129, and 255 × 129 >> 8 = 128 in each channel.
        EXPECT_EQ(dst.get(4, 4) & 0xFFFFFF, 0x808080u);
    }
    {  // level 255 is a plain copy; level 0 leaves the destination untouched
        Image a(6, 6, 24), b(6, 6, 24), src(6, 6, 32);
        std::mt19937 rng(3);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) src.set(x, y, uint32_t(rng()));
        // The explicit kind 0 matters here: with no mode, a source that has alpha would be blended
        // and not copied.
        const TransparencyInfo level255{3, 255, 0, 0, 0}, copy{0, 255, 0, 0, 0}, level0{3, 0, 0, 0, 0};
        Bitmap_CopyRect(a.obj(), nullptr, false, src.obj(), nullptr, &level255, nullptr);
        Bitmap_CopyRect(b.obj(), nullptr, false, src.obj(), nullptr, &copy, nullptr);
        EXPECT_EQ(a.pixels(), b.pixels());
        b.fill(0x123456);
        EXPECT_EQ(Bitmap_CopyRect(b.obj(), nullptr, false, src.obj(), nullptr, &level0, nullptr), kLibErrNone);
        EXPECT_EQ(b.pixels(), std::vector<uint32_t>(36, 0x123456));
    }
    {  // 4 × 4 into 8 × 8 repeats each pixel twice both ways; into 8 × 4 only horizontally
        Image src(4, 4, 24);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) src.set(x, y, uint32_t(y * 4 + x));
        Image big(8, 8, 24), wide(8, 4, 24);
        Bitmap_CopyRect(big.obj(), nullptr, false, src.obj(), nullptr, nullptr, nullptr);
        Bitmap_CopyRect(wide.obj(), nullptr, false, src.obj(), nullptr, nullptr, nullptr);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(big.get(x, y) & 0xFFFFFF, uint32_t((y / 2) * 4 + x / 2)) << x << "," << y;
                if (y < 4) {
                    // With four rows into four the error starts at 2 and carries exactly once per
                    // row, so no row is repeated.
                    EXPECT_EQ(wide.get(x, y) & 0xFFFFFF, uint32_t(y * 4 + x / 2)) << x << "," << y;
                }
            }
    }
    {  // the left half outside: first source column s.left + trunc(sw (D.left − d.left) / dw)
        Image src(7, 1, 24), dst(10, 1, 24);
        for (int x = 0; x < 7; ++x) src.set(x, 0, uint32_t(x + 1));
        const IntRect d{-5, 0, 5, 1};  // dw 10, sw 7: first column 3, error (5 × 7 + 3) mod 10 = 8
        Bitmap_CopyRect(dst.obj(), &d, false, src.obj(), nullptr, nullptr, nullptr);
        std::vector<uint32_t> row;
        // The error runs 8, 5, 2, 9, 6: the step from 2 to 9 does not carry, which repeats column
        // 5 and its value 6. The rectangle ends at x = 5, so the rest stays 0.
        for (int x = 0; x < 10; ++x) row.push_back(dst.get(x, 0) & 0xFFFFFF);
        // From column 3 with error 8, stepping 7 per pixel against 10.
        EXPECT_EQ(row, (std::vector<uint32_t>{4, 5, 6, 6, 7, 0, 0, 0, 0, 0}));
    }
    {  // the magenta key on x888 skips the same pixels on the same-layout and the general path
        Image src(4, 4, 24), same(4, 4, 24), general(4, 4, 32);
        // The magenta pixels carry 0xAA in their top byte, which the key comparison has to
        // disregard.
        for (int i = 0; i < 16; ++i) src.set(i % 4, i / 4, i % 3 == 0 ? 0xAAFF00FF : 0x00102030 + uint32_t(i));
        same.fill(0x00777777);
        general.fill(0xFF777777);
        const TransparencyInfo key{5, 0, 255, 0, 255};
        Bitmap_CopyRect(same.obj(), nullptr, false, src.obj(), nullptr, &key, nullptr);
        Bitmap_CopyRect(general.obj(), nullptr, false, src.obj(), nullptr, &key, nullptr);
        for (int i = 0; i < 16; ++i) {
            const bool keyed = i % 3 == 0;
            EXPECT_EQ(same.get(i % 4, i / 4) & 0xFFFFFF, keyed ? 0x777777u : 0x102030u + i) << i;
            EXPECT_EQ(general.get(i % 4, i / 4) & 0xFFFFFF, keyed ? 0x777777u : 0x102030u + i) << i;
        }
    }
    {  // 3 × 3 tiled from origin (1, 1): row 2, column 2 first; the fourth column again column 2
        Image src(3, 3, 24), dst(10, 10, 24);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) src.set(x, y, uint32_t(y * 3 + x));
        const IntPoint o{1, 1};
        Bitmap_TileRect(dst.obj(), nullptr, &o, false, src.obj(), nullptr, nullptr);
        EXPECT_EQ(dst.get(0, 0) & 0xFFFFFF, 8u);
        EXPECT_EQ(dst.get(3, 0) & 0xFFFFFF, 8u);
        EXPECT_EQ(dst.get(1, 1) & 0xFFFFFF, 0u);
    }
}

TEST(TransferEngine, GrowToTileAndSetBounds) {
    Fixture f;
    {
        Image img(50, 200, 24);
        for (int x = 0; x < 50; ++x) img.set(x, 7, uint32_t(x));
        ASSERT_EQ(Bitmap_GrowToTile(img.obj(), nullptr), kLibErrNone);
        EXPECT_EQ(img.width(), 150);
        EXPECT_EQ(img.height(), 200);
        // Three copies of 50 columns make 150, and column 120 falls on 120 mod 50 = 20 of the
        // original.
        EXPECT_EQ(img.get(120, 7) & 0xFFFFFF, 20u);
    }
    {  // an indexed image and its mask grow exactly, colours and mask bytes kept
        Image img(3, 130, 8), mask(3, 130, 8, &Bitmap_GreyPalette);
        for (int x = 0; x < 3; ++x) img.set(x, 0, uint32_t(10 + x)), mask.set(x, 0, uint32_t(100 + x));
        ASSERT_EQ(Bitmap_GrowToTile(img.obj(), mask.obj()), kLibErrNone);
        EXPECT_EQ(img.width(), 129);
        EXPECT_EQ(mask.width(), 129);
        // 129 columns are 43 copies of three: column 127 repeats column 1 with value 11, and
        // column 128 repeats column 2 with mask value 102.
        EXPECT_EQ(img.get(127, 0), 11u);
        EXPECT_EQ(mask.get(128, 0), 102u);
        EXPECT_EQ(mask.bm()->layoutKey, kLayoutKeyGrey);
    }
    {
        Image img(200, 200, 24);
        void* storage = img.bm()->pixMap;
        ASSERT_EQ(Bitmap_GrowToTile(img.obj(), nullptr), kLibErrNone);
        // An unchanged pointer shows that an image this large keeps its storage and is not
        // rebuilt.
        EXPECT_EQ(img.bm()->pixMap, storage);
    }
    {  // the same size moves the bounds, not a pixel
        Image img(5, 4, 24);
        img.set(2, 1, 0xABCDEF);
        void* storage = img.bm()->pixMap;
        const IntRect moved{100, 200, 105, 204};
        ASSERT_EQ(Bitmap_SetBounds(img.obj(), nullptr, &moved), kLibErrNone);
        EXPECT_TRUE(Geom_EqualRects(&img.bm()->bounds, &moved));
        EXPECT_EQ(img.bm()->pixMap, storage);
        EXPECT_EQ(img.get(2, 1) & 0xFFFFFF, 0xABCDEFu);
        // The pixel map holds bounds of its own, which have to move together with the bitmap's.
        EXPECT_EQ(img.bm()->pixMap->bounds.left, 100);
    }
    {  // another size scales the image and the mask, keeping the palette
        Image img(2, 2, 8), mask(2, 2, 8, &Bitmap_GreyPalette);
        img.fill(0);  // white in the standard palette
        mask.fill(255);
        const IntRect bigger{0, 0, 4, 4};
        ASSERT_EQ(Bitmap_SetBounds(img.obj(), mask.obj(), &bigger), kLibErrNone);
        EXPECT_EQ(img.width(), 4);
        EXPECT_EQ(mask.height(), 4);
        EXPECT_EQ(img.get(3, 3), 0u);
        EXPECT_EQ(mask.get(3, 3), 255u);
    }
}

TEST(TransferEngine, RefusalsAndDegenerateInput) {
    Fixture f;
    Image img(10, 10, 24), empty(0, 5, 24), dst(8, 8, 24);
    {  // a locked bitmap is neither resized nor grown
        ASSERT_EQ(Bitmap_LockPixels(img.obj(), nullptr, nullptr), kLibErrNone);
        const IntRect r{0, 0, 20, 20};
        EXPECT_EQ(Bitmap_SetBounds(img.obj(), nullptr, &r), kGfxErrLocked);
        EXPECT_EQ(Bitmap_GrowToTile(img.obj(), nullptr), kGfxErrLocked);
        // The lock is released here so that the later calls on img and the final lock-count checks
        // start from an unlocked bitmap.
        Bitmap_UnlockPixels(img.obj(), nullptr);
        EXPECT_EQ(img.width(), 10);
    }
    // An empty source tiles nothing; an empty bitmap cannot grow.
    dst.fill(0x55);
    EXPECT_EQ(Bitmap_TileRect(dst.obj(), nullptr, nullptr, false, empty.obj(), nullptr, nullptr), kLibErrNone);
    EXPECT_EQ(Bitmap_GrowToTile(empty.obj(), nullptr), kLibErrParam);
    EXPECT_EQ(empty.width(), 0);
    // A kind above 5 draws nothing.
    const TransparencyInfo bad{6, 255, 0, 0, 0}, negative{-1, 255, 0, 0, 0};
    img.fill(0xFFFFFF);
    EXPECT_EQ(Bitmap_CopyRect(dst.obj(), nullptr, false, img.obj(), nullptr, &bad, nullptr), kLibErrNone);
    // Tiling is given kind −1, which also draws nothing. The random test never passes −1 to the
    // engine, since there it stands for a null mode.
    EXPECT_EQ(Bitmap_TileRect(dst.obj(), nullptr, nullptr, false, img.obj(), nullptr, &negative), kLibErrNone);
    EXPECT_EQ(dst.pixels(), std::vector<uint32_t>(64, 0x55));
    // The counts must be back at 0 after the refused and the empty calls as well as the successful
    // ones.
    EXPECT_EQ(img.bm()->lockCount, 0);
    EXPECT_EQ(dst.bm()->lockCount, 0);
}

// Rectangles far outside a small source end without reading past it (run under the sanitizers).
TEST(TransferEngine, HostileRectanglesStayInsideTheBitmaps) {
    Fixture f;
    Image src(9, 9, 24), dst(9, 9, 24);
    src.fill(0x010203);
    {  // source rectangle one column past its bounds, destination 9 wide: the walk stops at
       // source column 8, leaving the last destination column whose source would be column 9
        const IntRect s{0, 0, 10, 9};
        EXPECT_EQ(Bitmap_CopyRect(dst.obj(), nullptr, false, src.obj(), nullptr, nullptr, &s), kLibErrNone);
        // Ten source columns over nine start at error 5 and skip column 4, so destination column 7
        // reads source column 8 and column 8 would need column 9.
        EXPECT_EQ(dst.get(7, 8) & 0xFFFFFF, 0x010203u);
        EXPECT_EQ(dst.get(8, 8), 0u);
    }
    // Includes extents wider than an int can hold, a rectangle starting next to INT_MAX and an
    // inverted one. All 49 pairs are tried, with both rectangles serving as source and as
    // destination.
    const IntRect rects[] = {
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN, 0, 5, 5},         {0, INT_MIN, 5, INT_MAX},
        {-5, -5, INT_MAX, 3},                 {INT_MAX - 1, 0, INT_MAX, 9}, {0, 0, 1, INT_MAX},
        {3, 3, INT_MIN, INT_MIN},
    };
    for (const IntRect& a : rects)
        for (const IntRect& b : rects) {
            EXPECT_EQ(Bitmap_CopyRect(dst.obj(), &a, false, src.obj(), nullptr, nullptr, &b), kLibErrNone);
            EXPECT_EQ(Bitmap_CopyRect(dst.obj(), &b, true, src.obj(), nullptr, nullptr, &a), kLibErrNone);
            // An origin at INT_MIN makes the distance from a pixel to the origin exceed the int
            // range.
            const IntPoint o{a.left, b.top};
            EXPECT_EQ(Bitmap_TileRect(dst.obj(), &a, &o, false, src.obj(), nullptr, nullptr), kLibErrNone);
        }
    // A mask smaller than the source is not read past its end.
    Image small(2, 2, 8, &Bitmap_GreyPalette);
    // With a mask and no mode the copy blends by the mask, so mask bytes are needed for source
    // pixels beyond its 2 × 2 area.
    EXPECT_EQ(Bitmap_CopyRect(dst.obj(), nullptr, false, src.obj(), small.obj(), nullptr, nullptr), kLibErrNone);
}

}  // namespace
