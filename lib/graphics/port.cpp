/*
 * Keeps the current port's drawing state and rasterises rectangles, lines, single pixels and glyph
 * coverage into its bitmap in software. The setters just store values in the current port. A
 * drawing call then builds a Target, which locks the bitmap for the length of the call, turns its
 * colours into raw pixel values, and has forEachVisible cut the wanted rectangle down to visible
 * parts in bitmap pixels. The per-pixel loops run over those parts, and the Target's destructor
 * unlocks. A port must therefore be made current first, and whatever it points to must outlive its
 * turn.
 */
#include "lib/graphics/port.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "lib/graphics/pixel_buffer.h"
#include "platform/display.h"

namespace {

GrafPort* gPort = nullptr;      // main thread only
// Stored and handed back for callers; the drawing code here consults only gPort.
GDevice* gDevice = nullptr;

// The displays are read once, on the first call. The vector never changes afterwards, so pointers
// into it from Port_MainDevice and Port_DeviceAt stay valid.
std::vector<GDevice>& devices() {
    static std::vector<GDevice> list = [] {
        std::vector<GDevice> out;
        const platform::Display display;
        for (const platform::DisplayBounds& b : display.allBounds())
            out.push_back(GDevice{int32_t(out.size()), 32, IntRect{b.x, b.y, b.x + b.width, b.y + b.height}});
        // Port_MainDevice takes front() of this list, which needs at least one entry.
        if (out.empty()) out.push_back(GDevice{0, 32, IntRect{0, 0, 0, 0}});  // no video: one device still
        return out;
    }();
    return list;
}

// The current port's bitmap, locked while it lives.
class Target {
public:
    // On any failure bm_ stays null and the object tests false, so callers must check it before
    // touching pixels. A successful lock that stays in use sets bm_, which is what tells the
    // destructor to unlock.
    explicit Target(GrafPort* port) : port_(port) {
        if (port_ == nullptr || port_->pixels == nullptr) return;
        if (Bitmap_LockPixels(port_->pixels, nullptr, nullptr) != kLibErrNone) return;
        bm_ = port_->pixels->bitmap;
        if (bm_->baseAddress == nullptr || bm_->bytesPerPixel < 1) {
            // The destructor skips a null bm_, so this lock has to be given back here.
            Bitmap_UnlockPixels(port_->pixels, nullptr);
            bm_ = nullptr;
        }
    }
    ~Target() {
        if (bm_) Bitmap_UnlockPixels(port_->pixels, nullptr);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    explicit operator bool() const { return bm_ != nullptr; }
    const Bitmap* bitmap() const { return bm_; }
    int width() const { return bm_->bounds.right - bm_->bounds.left; }
    int height() const { return bm_->bounds.bottom - bm_->bounds.top; }

    // Pixel (x, y) counted from the bitmap's top-left pixel.
    uint8_t* at(int x, int y) const {
        // Offsets are computed in 64 bits, so that row times rowBytes cannot overflow on a large
        // bitmap.
        return bm_->baseAddress + int64_t(y) * bm_->rowBytes + int64_t(x) * bm_->bytesPerPixel;
    }
    // Gathers the pixel's bytes lowest first, whatever the depth: bytes 0x11, 0x22 give 0x2211.
    // set() writes in the same order, so a value survives the round trip.
    uint32_t get(int x, int y) const {
        const uint8_t* p = at(x, y);
        uint32_t v = 0;
        for (int k = 0; k < bm_->bytesPerPixel; ++k) v |= uint32_t(p[k]) << (8 * k);
        return v;
    }
    void set(int x, int y, uint32_t v) const {
        uint8_t* p = at(x, y);
        for (int k = 0; k < bm_->bytesPerPixel; ++k) p[k] = uint8_t(v >> (8 * k));
    }
    // The bits inversion flips: the colour channels, or an index's bits.
    uint32_t colourBits() const {
        if (bm_->bytesPerPixel == 1) return 0xFF;
        uint32_t m = 0;
        // Masks are stored unshifted, so each is moved into place. Alpha is left out, which keeps
        // it unchanged under inversion: 8-bit channels at shifts 16, 8 and 0 give 0x00FFFFFF.
        for (int c = kChanRed; c <= kChanBlue; ++c) m |= uint32_t(bm_->channelMasks[c]) << bm_->channelShifts[c];
        return m;
    }
    // Brings a raw pixel back to 8 bits a channel. Each multiplier is a scale with 8 fraction
    // bits, so 256 would leave a value as it is. The result is reported opaque whatever alpha the
    // pixel holds.
    ArgbColor colourOf(uint32_t v) const {
        if (bm_->bytesPerPixel == 1) return bm_->palette.entries[v & 0xFF];
        uint8_t out[4];
        for (int c = 0; c < 4; ++c)
            out[c] = uint8_t((((v >> bm_->channelShifts[c]) & bm_->channelMasks[c]) * bm_->multipliers[c]) >> 8);
        return ArgbColor{255, out[kChanRed], out[kChanGreen], out[kChanBlue]};
    }

    // Calls fn(x0, y0, x1, y1) in bitmap pixels for each part of local rectangle `r` that the
    // clip, the port rectangle and the bitmap hold; the parts never overlap.
    template <class Fn>
    void forEachVisible(const IntRect& r, Fn fn) const {
        const QDRect& pr = port_->portRect;
        // The bitmap's pixel 0 lies at portRect's left and top, so its far edges in local terms
        // are those plus its size. With left 10 and a 100-pixel-wide bitmap, local 10 to 110 is
        // drawable and local 15 is pixel 5.
        const IntRect box{std::max({r.left, int32_t(pr.left)}), std::max({r.top, int32_t(pr.top)}),
                          std::min({r.right, int32_t(pr.right), pr.left + width()}),
                          std::min({r.bottom, int32_t(pr.bottom), pr.top + height()})};
        if (box.left >= box.right || box.top >= box.bottom || port_->clipRgn == nullptr) return;
        // The parts are disjoint as long as the region's rectangles are; an overlap would apply
        // xor or a blend twice to the same pixel.
        for (const QDRect& c : port_->clipRgn->rects) {
            const int32_t l = std::max<int32_t>(box.left, c.left), t = std::max<int32_t>(box.top, c.top);
            const int32_t rr = std::min<int32_t>(box.right, c.right), b = std::min<int32_t>(box.bottom, c.bottom);
            if (l < rr && t < b) fn(l - pr.left, t - pr.top, rr - pr.left, b - pr.top);
        }
    }

private:
    GrafPort* port_;
    const Bitmap* bm_ = nullptr;
};

// Uses the high byte of each component. For an indexed bitmap the lowest index with exactly that
// colour wins, before any approximation is tried.
uint32_t pixelValue(const Bitmap* bm, const RGBColor* c) {
    const uint8_t r = uint8_t(c->red >> 8), g = uint8_t(c->green >> 8), b = uint8_t(c->blue >> 8);
    if (bm->bytesPerPixel == 1) {
        for (uint32_t i = 0; i < bm->palette.count && i < kPaletteMaxEntries; ++i) {
            const ArgbColor& e = bm->palette.entries[i];
            if (e.red == r && e.green == g && e.blue == b) return i;
        }
        // No exact entry: the top 4 bits of each channel form a 12-bit key. Red 0x12, green 0x34,
        // blue 0x56 give 0x100 | 0x30 | 0x5 = 0x135.
        return bm->inverseTable[(r & 0xF0) << 4 | (g & 0xF0) | (b >> 4)];
    }
    const uint8_t* bits = bm->channelBits;
    const uint8_t* sh = bm->channelShifts;
    // Keeps the channel's top bits: 0xFF in a 5-bit channel becomes 31. A channel of no bits adds
    // nothing, and channelBits must not exceed 8 or the shift would be negative.
    auto part = [&](uint8_t v, int ch) { return bits[ch] == 0 ? 0u : uint32_t(v >> (8 - bits[ch])) << sh[ch]; };
    // All alpha bits are set, so drawn pixels are opaque.
    return uint32_t(bm->channelMasks[kChanAlpha]) << sh[kChanAlpha] | part(r, kChanRed) | part(g, kChanGreen) |
           part(b, kChanBlue);
}

// The high bit of a row is its leftmost pixel and the pattern repeats every 8: x = 9 reads bit 6.
// Callers pass bitmap pixels, so the pattern is anchored to the bitmap and neighbouring fills line
// up whatever the origin.
bool patternBit(const Pattern& p, int x, int y) {
    return (p.rows[y & 7] >> (7 - (x & 7))) & 1;
}

// One pixel under a pattern transfer mode.
void patternPixel(const Target& t, int x, int y, bool bit, int16_t mode, uint32_t fore, uint32_t back) {
    // The low two bits pick the operation, so pattern and source modes share the cases:
    // kModePatXor, 10, gives 2.
    switch (mode & 3) {
    case 0: t.set(x, y, bit ? fore : back); break;            // copy
    case 1: if (bit) t.set(x, y, fore); break;                 // or
    case 2: if (bit) t.set(x, y, t.get(x, y) ^ t.colourBits()); break;  // xor
    case 3: if (bit) t.set(x, y, back); break;                 // bic
    }
}

IntRect intRect(const QDRect* r) {
    return IntRect{r->left, r->top, r->right, r->bottom};
}

void fillPattern(const QDRect* r, const Pattern& pattern, int16_t mode, const RGBColor& fore, const RGBColor& back) {
    const Target t(gPort);
    if (!t || r == nullptr) return;
    // Colours are converted once, since an indexed bitmap may need a palette search for each.
    const uint32_t f = pixelValue(t.bitmap(), &fore), b = pixelValue(t.bitmap(), &back);
    t.forEachVisible(intRect(r), [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) patternPixel(t, x, y, patternBit(pattern, x, y), mode, f, b);
    });
}

// Xor with fixed bits is its own inverse, so a second call over the same visible area restores the
// pixels if nothing was drawn there in between.
void invert(const QDRect* r) {
    const Target t(gPort);
    if (!t || r == nullptr) return;
    const uint32_t bits = t.colourBits();
    t.forEachVisible(intRect(r), [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) t.set(x, y, t.get(x, y) ^ bits);
    });
}

}  // namespace

GrafPort* Port_New(GraphicsObject* pixels) {
    auto* port = new (std::nothrow) GrafPort{};
    if (port == nullptr) return nullptr;
    port->clipRgn = Geom_NewRegion();
    if (port->clipRgn == nullptr) {
        delete port;
        return nullptr;
    }
    const IntRect wide{-32000, -32000, 32000, 32000};
    Geom_SetRectRegion(port->clipRgn, &wide);
    port->pixels = pixels;
    // Stays empty without a bitmap, which gives an empty port rectangle.
    IntRect bounds{};
    if (pixels) Bitmap_GetBounds(pixels, &bounds);
    const int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    // Only the size is taken, as local coordinates start at (0, 0). QDRect holds 16-bit top, left,
    // bottom, right, hence the clamp and the height coming first.
    port->portRect = QDRect{0, 0, int16_t(std::clamp(h, 0, 32767)), int16_t(std::clamp(w, 0, 32767))};
    port->foreColor = RGBColor{0, 0, 0};
    port->backColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    port->pen = PenState{QDPoint{0, 0}, QDPoint{1, 1}, kModePatCopy, kPatternBlack};
    port->textFont = 1;
    port->textSize = 0;
    port->textFace = 0;
    port->textMode = kModeSrcOr;
    return port;
}

void Port_Dispose(GrafPort* port) {
    if (port == nullptr) return;
    // Otherwise the next state call would write to freed memory. No live PortSaver may still hold
    // this port either, as it would make it current again.
    if (gPort == port) gPort = nullptr;
    Geom_DisposeRegion(port->clipRgn);
    delete port;
}

GrafPort* Port_GetPort() {
    return gPort;
}

void Port_SetPort(GrafPort* port) {
    gPort = port;
}

GDevice* Port_GetDevice() {
    return gDevice;
}

void Port_SetDevice(GDevice* device) {
    gDevice = device;
}

GDevice* Port_MainDevice() {
    return &devices().front();
}

int32_t Port_DeviceCount() {
    return int32_t(devices().size());
}

GDevice* Port_DeviceAt(int32_t index) {
    return index >= 0 && index < Port_DeviceCount() ? &devices()[size_t(index)] : nullptr;
}

// Renumbers local coordinates without moving pixels: a 100-wide port given h = 20 spans 20 to 120,
// and local 20 is now pixel 0. The clip and pen location keep their numbers, so they fall on
// different pixels afterwards.
void Port_SetOrigin(int16_t h, int16_t v) {
    if (gPort == nullptr) return;
    QDRect& r = gPort->portRect;
    const int32_t w = r.right - r.left, ht = r.bottom - r.top;
    // The far edges are 16-bit and stop at 32767, so an origin close to that shortens the
    // rectangle.
    r = QDRect{v, h, int16_t(std::min<int32_t>(v + ht, 32767)), int16_t(std::min<int32_t>(h + w, 32767))};
}

LibErr Port_SetClip(const RgnHandle region) {
    if (gPort == nullptr) return kLibErrState;
    // Copies into the port's existing region, so the caller keeps ownership of the one passed in.
    return Geom_CopyRegion(region, gPort->clipRgn);
}

LibErr Port_GetClip(RgnHandle out) {
    if (gPort == nullptr) return kLibErrState;
    return Geom_CopyRegion(gPort->clipRgn, out);
}

void Port_ClipRect(const QDRect* r) {
    if (gPort == nullptr) return;
    const IntRect ir = intRect(r);
    Geom_SetRectRegion(gPort->clipRgn, &ir);
}

void Port_RGBForeColor(const RGBColor* c) {
    if (gPort) gPort->foreColor = *c;
}

void Port_RGBBackColor(const RGBColor* c) {
    if (gPort) gPort->backColor = *c;
}

void Port_GetPenState(PenState* out) {
    if (gPort) *out = gPort->pen;
}

void Port_SetPenState(const PenState* state) {
    if (gPort) gPort->pen = *state;
}

void Port_PenSize(int16_t width, int16_t height) {
    // QDPoint takes v first. A negative size becomes 0, with which Port_LineTo moves the pen but
    // draws nothing.
    if (gPort) gPort->pen.size = QDPoint{std::max<int16_t>(height, 0), std::max<int16_t>(width, 0)};
}

void Port_PenMode(int16_t mode) {
    if (gPort) gPort->pen.mode = mode;
}

void Port_PenPat(const Pattern* pattern) {
    if (gPort) gPort->pen.pattern = *pattern;
}

// Leaves the pen's location where it is.
void Port_PenNormal() {
    if (gPort == nullptr) return;
    gPort->pen.size = QDPoint{1, 1};
    gPort->pen.mode = kModePatCopy;
    gPort->pen.pattern = kPatternBlack;
}

void Port_TextFont(int16_t font) {
    if (gPort) gPort->textFont = font;
}

void Port_TextSize(int16_t size) {
    if (gPort) gPort->textSize = size;
}

void Port_TextFace(int16_t face) {
    if (gPort) gPort->textFace = face;
}

void Port_TextMode(int16_t mode) {
    if (gPort) gPort->textMode = mode;
}

void Port_MoveTo(int16_t h, int16_t v) {
    if (gPort) gPort->pen.location = QDPoint{v, h};
}

void Port_GetPen(QDPoint* out) {
    if (gPort) *out = gPort->pen.location;
}

void Port_PaintRect(const QDRect* r) {
    if (gPort) fillPattern(r, gPort->pen.pattern, gPort->pen.mode, gPort->foreColor, gPort->backColor);
}

void Port_EraseRect(const QDRect* r) {
    // The white pattern has no bits set, so in copy mode each visible pixel takes the background
    // colour, whatever the pen's own pattern and mode.
    if (gPort && !gPort->quietErase) fillPattern(r, kPatternWhite, kModePatCopy, gPort->foreColor, gPort->backColor);
}

void Port_InvertRect(const QDRect* r) {
    invert(r);
}

void Port_HiliteRect(const QDRect* r) {
    invert(r);
}

void Port_SetCPixel(int16_t h, int16_t v, const RGBColor* c) {
    const Target t(gPort);
    if (!t) return;
    const uint32_t value = pixelValue(t.bitmap(), c);
    // A visible part of a 1 × 1 rectangle is that one pixel, so the far corner can be ignored.
    t.forEachVisible(IntRect{h, v, h + 1, v + 1}, [&](int x, int y, int, int) { t.set(x, y, value); });
}

void Port_LineTo(int16_t h, int16_t v) {
    if (gPort == nullptr) return;
    const QDPoint from = gPort->pen.location;
    // The pen moves before anything can fail, so a following line starts in the right place even
    // when this one is not drawn.
    gPort->pen.location = QDPoint{v, h};
    const Target t(gPort);
    const int pw = gPort->pen.size.h, ph = gPort->pen.size.v;
    if (!t || pw <= 0 || ph <= 0) return;

    // The stroke is marked first, so that each pixel takes the pen's mode once.
    const QDRect& pr = gPort->portRect;
    const int W = t.width(), H = t.height();
    std::vector<uint8_t> marked;
    try {
        // One byte per bitmap pixel. If that cannot be allocated, the line is left out.
        marked.assign(size_t(W) * size_t(H), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    auto mark = [&](int32_t x, int32_t y) {  // local pen point
        // Limiting the pen's rectangle to the bitmap keeps writes inside `marked`. With left 0, a
        // 3-wide pen at x = 10 covers pixels 9, 10 and 11.
        const int32_t x0 = std::max(0, x - pw / 2 - pr.left), y0 = std::max(0, y - ph / 2 - pr.top);
        const int32_t x1 = std::min(W, x - pw / 2 + pw - pr.left), y1 = std::min(H, y - ph / 2 + ph - pr.top);
        for (int32_t yy = y0; yy < y1; ++yy)
            for (int32_t xx = x0; xx < x1; ++xx) marked[size_t(yy) * W + xx] = 1;
    };
    int32_t x = from.h, y = from.v;
    // Bresenham's algorithm for all directions, with dy held negative. From (0, 0) to (3, 1), dx =
    // 3, dy = -1 and err = 2, and the points are (0, 0), (1, 0), (2, 1), (3, 1).
    const int32_t dx = std::abs(h - x), dy = -std::abs(v - y), sx = x < h ? 1 : -1, sy = y < v ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        mark(x, y);
        // Tested after marking, so both ends are covered and a line of no length still leaves one
        // pen mark.
        if (x == h && y == v) break;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
    const uint32_t f = pixelValue(t.bitmap(), &gPort->foreColor), b = pixelValue(t.bitmap(), &gPort->backColor);
    const Pattern& pat = gPort->pen.pattern;
    const int16_t mode = gPort->pen.mode;
    // The whole bitmap is offered here, because marking ignored the clip and the port rectangle;
    // forEachVisible applies both.
    t.forEachVisible(IntRect{pr.left, pr.top, pr.left + W, pr.top + H}, [&](int x0, int y0, int x1, int y1) {
        for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx)
                if (marked[size_t(yy) * W + xx]) patternPixel(t, xx, yy, patternBit(pat, xx, yy), mode, f, b);
    });
}

uint32_t Port_PixelValue(const GrafPort* port, const RGBColor* c) {
    // Only the format, palette and inverse table are read, never pixels, so no Target is needed.
    // Without a port or bitmap the result is 0.
    const Bitmap* bm = port ? Bitmap_FindBitmap(port->pixels) : nullptr;
    return bm ? pixelValue(bm, c) : 0;
}

void Port_BlendCoverage(int32_t h, int32_t v, const uint8_t* coverage, int32_t width, int32_t rows, int32_t pitch,
                        const RGBColor* color) {
    const Target t(gPort);
    if (!t || coverage == nullptr) return;
    const int fr = color->red >> 8, fg = color->green >> 8, fb = color->blue >> 8;
    const Bitmap* bm = t.bitmap();
    const QDRect& pr = gPort->portRect;
    t.forEachVisible(IntRect{h, v, h + width, v + rows}, [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Goes from bitmap pixel to local coordinates, then to the image's own. With the
                // origin at 0 and h = -3, pixel 0 reads column 3, so a glyph cut off at the left
                // still lines up.
                const int a = coverage[int64_t(y + pr.top - v) * pitch + (x + pr.left - h)];
                // Skipping leaves the pixel exactly as it was; converting it to a colour and back
                // could alter it.
                if (a == 0) continue;
                const ArgbColor d = t.colourOf(t.get(x, y));
                // Moves each channel a/255 of the way to the new colour: from 200 to 100 at a =
                // 128 adds -50, giving 150, and a = 255 gives the colour exactly. Times 257
                // repeats the byte in both halves, so pixelValue's high byte is 150 again.
                const RGBColor out{uint16_t((d.red + (fr - d.red) * a / 255) * 257),
                                   uint16_t((d.green + (fg - d.green) * a / 255) * 257),
                                   uint16_t((d.blue + (fb - d.blue) * a / 255) * 257)};
                t.set(x, y, pixelValue(bm, &out));
            }
    });
}
