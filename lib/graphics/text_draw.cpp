#include "lib/graphics/text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "platform/fonts.h"

struct TextStyle {
    uint32_t font = 0;          // a font reference; 0: the system font
    Fixed size = 12 * kFixedOne;
    bool bold = false, italic = false, underline = false, condensed = false, extended = false;
    bool ignoreCaretAngle = false;
    RGBColor color{0, 0, 0};
};

struct TextStyleRun {  // code units [start, start + length) of the layout's text
    uint32_t start, length;
    TextStyle* style;
};

struct TextLayout {
    const uint16_t* text;
    uint32_t offset, length;
    TextStyle* style;                 // the first run's, and that of text no run covers
    std::vector<TextStyleRun> runs;   // in order, not overlapping; text outside them is in `style`
    std::map<uint32_t, uint32_t> controls;
};

namespace {

constexpr int kMaxPixelSize = 2048;
constexpr int32_t kWidthLimit = 32767;

// Font references: index + 1 into the faces handed out so far (main thread only).
std::vector<const platform::FontFace*>& fontTable() {
    static std::vector<const platform::FontFace*> table;
    return table;
}

const platform::FontFace* faceOf(uint32_t font) {
    const auto& table = fontTable();
    if (font == 0) return platform::fontFace(platform::kFontSystem, false, false);
    return font <= table.size() ? table[font - 1] : nullptr;
}

bool knownControl(uint32_t tag) {
    return tag == kTextLineWidth || tag == kTextLineRotation || tag == kTextLineDirection || tag == kTextLineFlush ||
           tag == kTextLineOptions;
}

uint32_t control(const TextLayout* layout, uint32_t tag) {
    auto it = layout->controls.find(tag);
    return it == layout->controls.end() ? 0 : it->second;
}

int pixelSize(const TextStyle& s) {
    return std::clamp(int((int64_t(s.size) + kFixedOne / 2) / kFixedOne), 1, kMaxPixelSize);
}

// One glyph of a run: where it comes from, in which style, and how far it moves the pen (26.6
// pixels).
struct Glyph {
    const platform::FontFace* face;
    FT_UInt index;
    int64_t advance;
    uint32_t start, end;  // code units of the text it stands for
    const TextStyle* style;
    const platform::FontFace* base;  // the style's own face; `face` may be a fallback
    int px;
};

// The glyphs of a stretch of text, with the sum of the advances before each (26.6).
struct Run {
    std::vector<Glyph> glyphs;
    std::vector<int64_t> before;  // glyphs.size() + 1 entries
    const platform::FontFace* base;
    int px;
};

void setTransform(const platform::FontFace* face, const TextStyle& s, bool vertical) {
    FT_Matrix m{kFixedOne, 0, 0, kFixedOne};  // xx, xy, yx, yy
    if (s.italic && !face->italic) m.xy = 0x3000;  // a slant of about 11 degrees
    if (vertical) m = FT_Matrix{m.yx, m.yy, -m.xx, -m.xy};  // then a quarter turn clockwise
    FT_Set_Transform(face->face, &m, nullptr);
}

// Loads a glyph in its style's synthetic faces; false when FreeType cannot.
bool loadGlyph(const Glyph& g, bool vertical) {
    const TextStyle& s = *g.style;
    FT_Face f = g.face->face;
    // Setting a size runs the font's set-up program again: only when it changes.
    const bool sized = f->size && f->size->metrics.x_ppem == g.px && f->size->metrics.y_ppem == g.px;
    if (!sized && FT_Set_Pixel_Sizes(f, 0, FT_UInt(g.px)) != 0) return false;
    setTransform(g.face, s, vertical);
    const bool ok = FT_Load_Glyph(f, g.index, FT_LOAD_DEFAULT) == 0;
    if (ok && s.bold && !g.face->bold) FT_GlyphSlot_Embolden(f->glyph);
    return ok;
}

void resetTransform(const platform::FontFace* face) {
    FT_Set_Transform(face->face, nullptr, nullptr);
}

char32_t decode(const uint16_t* text, uint32_t end, uint32_t* i) {
    const uint16_t u = text[(*i)++];
    if (u >= 0xD800 && u < 0xDC00 && *i < end && text[*i] >= 0xDC00 && text[*i] < 0xE000)
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
    return (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
}

// Advances of glyphs already loaded (26.6), by face, glyph, pixel size and synthetic bold; long
// texts repeat few glyphs. Faces live for the process.
struct AdvanceKey {
    const platform::FontFace* face;
    FT_UInt index;
    int px;
    bool emboldened;
    bool operator<(const AdvanceKey& o) const {
        return std::tie(face, index, px, emboldened) < std::tie(o.face, o.index, o.px, o.emboldened);
    }
};
constexpr size_t kAdvanceCacheLimit = 1 << 16;

std::map<AdvanceKey, int64_t>& advanceCache() {
    static std::map<AdvanceKey, int64_t> cache;
    return cache;
}

// The advance of a glyph in its style before condensing or extending; false when it cannot be loaded.
bool advanceOf(const Glyph& g, int64_t* out) {
    const AdvanceKey key{g.face, g.index, g.px, g.style->bold && !g.face->bold};
    auto& cache = advanceCache();
    if (auto it = cache.find(key); it != cache.end()) return *out = it->second, true;
    const bool ok = loadGlyph(g, false);
    if (ok) *out = g.face->face->glyph->advance.x;
    resetTransform(g.face);
    if (!ok) return false;
    if (cache.size() >= kAdvanceCacheLimit) cache.clear();
    cache.emplace(key, *out);
    return true;
}

// Appends the glyphs for text[from, to) in one style: from the style's face, or for a character it
// lacks from a fallback.
LibErr shapeIn(const TextStyle& s, const uint16_t* text, uint32_t from, uint32_t to, Run* out) {
    const platform::FontFace* base = faceOf(s.font);
    if (base == nullptr) return kTextErrNoFont;
    const int px = pixelSize(s);
    if (out->base == nullptr) out->base = base, out->px = px;
    for (uint32_t i = from; i < to;) {
        const uint32_t start = i;
        const char32_t ch = decode(text, to, &i);
        const platform::FontFace* face = base;
        if (!platform::fontHasGlyph(face, ch))
            if (const platform::FontFace* other = platform::fontFallback(face, ch)) face = other;
        Glyph g{face, FT_Get_Char_Index(face->face, ch), 0, start, i, &s, base, px};
        if (ch >= 0x20 && ch != 0x7F && ch != 0x2028 && ch != 0x2029 && advanceOf(g, &g.advance)) {
            if (s.condensed) g.advance = std::max<int64_t>(0, g.advance - 64);
            if (s.extended) g.advance += 64;
        }
        out->glyphs.push_back(g);
    }
    return kLibErrNone;
}

void sumAdvances(Run* run) {
    run->before.assign(run->glyphs.size() + 1, 0);
    for (size_t k = 0; k < run->glyphs.size(); ++k) run->before[k + 1] = run->before[k] + run->glyphs[k].advance;
}

// Glyphs for text[from, to) in one style.
LibErr shape(const TextStyle& s, const uint16_t* text, uint32_t from, uint32_t to, Run* out) {
    out->base = nullptr;
    try {
        if (const LibErr err = shapeIn(s, text, from, to, out); err != kLibErrNone) return err;
        sumAdvances(out);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

// Glyphs for units [from, to) of a layout's text (relative to its offset), each in the style of
// its run; glyph offsets stay absolute in the text buffer.
LibErr shapeLayout(const TextLayout& layout, uint32_t from, uint32_t to, Run* out) {
    out->base = nullptr;
    const uint32_t base = layout.offset;
    try {
        uint32_t at = from;
        const auto piece = [&](uint32_t end, const TextStyle& style) -> LibErr {
            end = std::min(end, to);
            if (end <= at) return kLibErrNone;
            const LibErr err = shapeIn(style, layout.text, base + at, base + end, out);
            at = end;
            return err;
        };
        for (const TextStyleRun& r : layout.runs) {
            if (r.start + r.length <= at) continue;
            if (at >= to) break;
            if (const LibErr err = piece(r.start, *layout.style); err != kLibErrNone) return err;
            if (const LibErr err = piece(r.start + r.length, *r.style); err != kLibErrNone) return err;
        }
        if (const LibErr err = piece(to, *layout.style); err != kLibErrNone) return err;
        if (out->base == nullptr) {  // no text: the metrics of the style at `from`
            const TextStyle* s = layout.style;
            for (const TextStyleRun& r : layout.runs)
                if (r.start <= from && from < r.start + r.length) s = r.style;
            out->base = faceOf(s->font);
            out->px = pixelSize(*s);
            if (out->base == nullptr) return kTextErrNoFont;
        }
        sumAdvances(out);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

int64_t widthOf(const Run& run, size_t from, size_t to) {
    return run.before[to] - run.before[from];
}

int64_t round26(int64_t v) {
    return (v + 32) >> 6;
}

void underline(int64_t from, int64_t to, const RGBColor& color, int32_t h, int32_t v) {
    const int64_t x0 = round26(from), w = round26(to) - x0;
    if (w <= 0 || w > kWidthLimit) return;
    const std::vector<uint8_t> line(size_t(w), 255);
    Port_BlendCoverage(int32_t(h + x0), v + 1, line.data(), int32_t(w), 1, int32_t(w), &color);
}

// Draws glyphs [from, to) of a run on the current port, each in its style, the baseline's start
// at local (h, v); vertical text runs down with the glyphs' tops to the right.
void drawGlyphs(const Run& run, size_t from, size_t to, int32_t h, int32_t v, bool vertical) {
    int64_t pen = 0;
    for (size_t k = from; k < to; ++k) {
        const Glyph& g = run.glyphs[k];
        if (g.advance != 0 && loadGlyph(g, vertical) && FT_Render_Glyph(g.face->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_GlyphSlot slot = g.face->face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            const int64_t along = round26(pen);
            const int32_t x = int32_t(h + (vertical ? 0 : along) + slot->bitmap_left);
            const int32_t y = int32_t(v + (vertical ? along : 0) - slot->bitmap_top);
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.pitch > 0 && bm.buffer != nullptr)
                Port_BlendCoverage(x, y, bm.buffer, int32_t(bm.width), int32_t(bm.rows), bm.pitch, &g.style->color);
        }
        resetTransform(g.face);
        pen += g.advance;
    }
    if (vertical) return;
    // Underlines, one stretch per run of glyphs underlined in the same colour.
    int64_t at = 0, start = 0;
    const TextStyle* open = nullptr;
    for (size_t k = from; k <= to; ++k) {
        const TextStyle* s = k < to && run.glyphs[k].style->underline ? run.glyphs[k].style : nullptr;
        const bool same = s && open && std::memcmp(&s->color, &open->color, sizeof s->color) == 0;
        if (open && !same) underline(start, at, open->color, h, v), open = nullptr;
        if (s && !open) open = s, start = at;
        if (k < to) at += run.glyphs[k].advance;
    }
}

struct Extent {
    int ascent, descent;
};

// The tallest ascent and descent of the faces a line's glyphs come from; an empty line has the
// run's own.
Extent lineExtent(const Run& run, size_t from, size_t to) {
    if (from >= to) {
        const platform::FontMetrics m = platform::fontMetrics(run.base, run.px);
        return Extent{m.ascent, m.descent};
    }
    Extent e{INT32_MIN, INT32_MIN};
    const platform::FontFace* last = nullptr;
    int lastPx = 0;
    const auto take = [&](const platform::FontFace* face, int px) {
        if (face == last && px == lastPx) return;
        last = face, lastPx = px;
        const platform::FontMetrics m = platform::fontMetrics(face, px);
        e.ascent = std::max(e.ascent, m.ascent);
        e.descent = std::max(e.descent, m.descent);
    };
    for (size_t k = from; k < to; ++k) {
        take(run.glyphs[k].base, run.glyphs[k].px);
        if (run.glyphs[k].face != run.glyphs[k].base) take(run.glyphs[k].face, run.glyphs[k].px);
    }
    return e;
}

// A style made from the current port, disposed with it.
class PortStyle {
public:
    PortStyle() {
        if ((err = TextDraw_NewStyle(&style)) != kLibErrNone) return;
        if ((err = TextDraw_StyleFromPort(style, nullptr, false)) != kLibErrNone) return;
        err = TextDraw_SetStyleFlag(style, true, kTextTagIgnoreCaretAngle);
    }
    ~PortStyle() { TextDraw_DisposeStyle(style); }
    PortStyle(const PortStyle&) = delete;
    PortStyle& operator=(const PortStyle&) = delete;
    TextStyle* style = nullptr;
    LibErr err = kLibErrNone;
};

// The caret position of a run's end (its start for right-to-left lines), in 26.6 pixels.
LibErr caretOf(const TextLayout& layout, const Run& run, int64_t* x) {
    const bool leftToRight = control(&layout, kTextLineDirection) == 0;
    *x = leftToRight ? widthOf(run, 0, run.glyphs.size()) : 0;
    return kLibErrNone;
}

// Line-break opportunities of text[0, length): positions after 0, each marked hard or soft.
struct Break {
    uint32_t at;
    bool hard;
};

LibErr breaksOf(const uint16_t* text, uint32_t length, std::vector<Break>* out) {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, "", reinterpret_cast<const UChar*>(text), int32_t(length), &status);
    if (U_FAILURE(status)) return kTextErrBadValue;
    try {
        for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
            const int32_t rule = ubrk_getRuleStatus(it);
            out->push_back(Break{uint32_t(b), rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT});
        }
    } catch (const std::bad_alloc&) {
        ubrk_close(it);
        return kLibErrNoMemory;
    }
    ubrk_close(it);
    if (out->empty() || out->back().at != length) out->push_back(Break{length, true});
    return kLibErrNone;
}

bool isSpace(uint16_t u) {
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == 0x3000 || u == 0x2028 || u == 0x2029;
}

}  // namespace

LibErr TextDraw_NewStyle(TextStyle** out) {
    *out = new (std::nothrow) TextStyle{};
    return *out ? kLibErrNone : kLibErrNoMemory;
}

void TextDraw_DisposeStyle(TextStyle* style) {
    delete style;
}

LibErr TextDraw_ClearStyle(TextStyle* style) {
    if (style == nullptr) return kTextErrNoStyle;
    *style = TextStyle{};
    return kLibErrNone;
}

LibErr TextDraw_SetStyleFlag(TextStyle* style, bool value, uint32_t tag) {
    if (style == nullptr) return kTextErrNoStyle;
    switch (tag) {
    case kTextTagBold: style->bold = value; break;
    case kTextTagItalic: style->italic = value; break;
    case kTextTagUnderline: style->underline = value; break;
    case kTextTagCondensed: style->condensed = value; break;
    case kTextTagExtended: style->extended = value; break;
    case kTextTagIgnoreCaretAngle: style->ignoreCaretAngle = value; break;
    default: return kTextErrBadTag;
    }
    return kLibErrNone;
}

LibErr TextDraw_SetStyleValue(TextStyle* style, uint32_t value, uint32_t tag) {
    if (style == nullptr) return kTextErrNoStyle;
    switch (tag) {
    case kTextTagFont:
        if (value != 0 && faceOf(value) == nullptr) return kTextErrNoFont;
        style->font = value;
        return kLibErrNone;
    case kTextTagSize:
        if (Fixed(value) <= 0) return kTextErrBadValue;
        style->size = Fixed(value);
        return kLibErrNone;
    default: return kTextErrBadTag;
    }
}

LibErr TextDraw_SetStyleFont(TextStyle* style, uint32_t font, uint32_t tag) {
    return TextDraw_SetStyleValue(style, font, tag);
}

LibErr TextDraw_SetStyleFace(TextStyle* style, int16_t face) {
    if (style == nullptr) return kTextErrNoStyle;
    style->bold = face & kFaceBold;
    style->italic = face & kFaceItalic;
    style->underline = face & kFaceUnderline;
    style->condensed = face & kFaceCondense;
    style->extended = face & kFaceExtend;
    return kLibErrNone;
}

LibErr TextDraw_SetStyleColor(TextStyle* style, const RGBColor* color) {
    if (style == nullptr || color == nullptr) return kTextErrNoStyle;
    style->color = *color;
    return kLibErrNone;
}

LibErr TextDraw_NewLayout(const uint16_t* text, uint32_t offset, uint32_t length, TextStyle* style,
                          TextLayout** out) {
    *out = nullptr;
    if (style == nullptr) return kTextErrNoStyle;
    if (text == nullptr && length != 0) return kTextErrBadValue;
    *out = new (std::nothrow) TextLayout{text, offset, length, style, {}, {}};
    return *out ? kLibErrNone : kLibErrNoMemory;
}

void TextDraw_DisposeLayout(TextLayout* layout) {
    delete layout;
}

LibErr TextDraw_SetLayoutControl(TextLayout* layout, uint32_t value, uint32_t tag) {
    if (layout == nullptr) return kTextErrNoStyle;
    if (!knownControl(tag)) return kTextErrBadTag;
    try {
        layout->controls[tag] = value;
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

LibErr TextDraw_SetLayoutOptions(TextLayout* layout, uint32_t options) {
    return TextDraw_SetLayoutControl(layout, options, kTextLineOptions);
}

LibErr TextDraw_GetLayoutControl(const TextLayout* layout, uint32_t tag, uint32_t size, void* out) {
    if (layout == nullptr || out == nullptr) return kTextErrNoStyle;
    if (!knownControl(tag)) return kTextErrBadTag;
    const uint32_t v = control(layout, tag);
    if (size == 1) *static_cast<uint8_t*>(out) = uint8_t(v);
    else if (size == 4) *static_cast<uint32_t*>(out) = v;
    else return kTextErrBadValue;
    return kLibErrNone;
}

LibErr TextDraw_GetFontFromFamily(int16_t family, int16_t face, uint32_t* fontOut, int16_t* intrinsicOut) {
    *fontOut = 0;
    if (intrinsicOut) *intrinsicOut = 0;
    const platform::FontFace* f = platform::fontFace(family, face & kFaceBold, face & kFaceItalic);
    if (f == nullptr) return kTextErrNoFont;
    auto& table = fontTable();
    auto it = std::find(table.begin(), table.end(), f);
    if (it == table.end()) {
        try {
            table.push_back(f);
        } catch (const std::bad_alloc&) {
            return kLibErrNoMemory;
        }
        it = table.end() - 1;
    }
    *fontOut = uint32_t(it - table.begin()) + 1;
    if (intrinsicOut) *intrinsicOut = int16_t((f->bold ? kFaceBold : 0) | (f->italic ? kFaceItalic : 0));
    return kLibErrNone;
}

LibErr TextDraw_StyleFromPort(TextStyle* style, GrafPort* port, bool clear) {
    if (style == nullptr) return kTextErrNoStyle;
    const PortSaver saver;
    if (port) Port_SetPort(port);
    const GrafPort* p = Port_GetPort();
    if (p == nullptr) return kLibErrState;
    const int16_t face = p->textFace & 0xFF;
    uint32_t font;
    int16_t intrinsic;
    if (const LibErr err = TextDraw_GetFontFromFamily(p->textFont, face, &font, &intrinsic); err != kLibErrNone)
        return err;
    const int16_t added = face & ~intrinsic;
    // A size of 0 is the default size.
    const Fixed size = (p->textSize > 0 ? p->textSize : 12) * kFixedOne;
    if (clear) TextDraw_ClearStyle(style);
    style->font = font;
    style->size = size;
    TextDraw_SetStyleFace(style, added);
    style->color = p->foreColor;
    return kLibErrNone;
}

namespace {

// Steps shared by measuring and drawing: a layout over the run in the port's style, its glyphs
// and the caret position of its end.
LibErr portRun(const PortStyle& ps, const uint16_t* text, uint32_t offset, uint32_t length, Run* run,
               int64_t* caret) {
    if (ps.err != kLibErrNone) return ps.err;
    TextLayout* layout;
    if (const LibErr err = TextDraw_NewLayout(text, offset, length, ps.style, &layout); err != kLibErrNone) return err;
    LibErr err = shape(*ps.style, text, offset, offset + length, run);
    if (err == kLibErrNone) err = caretOf(*layout, *run, caret);
    TextDraw_DisposeLayout(layout);
    return err;
}

}  // namespace

LibErr TextDraw_MeasureUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length, double* widthOut) {
    *widthOut = 0;
    const PortStyle ps;
    Run run;
    int64_t x = 0;
    if (const LibErr err = portRun(ps, text, offset, length, &run, &x); err != kLibErrNone) return err;
    *widthOut = double(std::min<int64_t>(round26(x), kWidthLimit));
    return kLibErrNone;
}

LibErr TextDraw_DrawUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length) {
    const PortStyle ps;
    Run run;
    int64_t x = 0;
    if (const LibErr err = portRun(ps, text, offset, length, &run, &x); err != kLibErrNone) return err;
    GrafPort* port = Port_GetPort();
    const QDPoint pen = port->pen.location;
    drawGlyphs(run, 0, run.glyphs.size(), pen.h, pen.v, false);
    Port_MoveTo(int16_t(std::clamp<int64_t>(pen.h + round26(x), INT16_MIN, INT16_MAX)), pen.v);
    return kLibErrNone;
}

namespace {

// How a box lays its lines out: along its width (or, for vertical text, down its height) from
// the edge lines start at.
struct BoxGeometry {
    bool vertical;
    int64_t extent;     // pixels the lines may run
    int64_t maxWidth;   // 26.6: the line width control, or the extent
    Fixed flush;        // fraction of the spare room before a line
};

bool geometryOf(const TextLayout& layout, const QDRect& box, BoxGeometry* out) {
    const Fixed rotation = Fixed(control(&layout, kTextLineRotation));
    if (rotation != 0 && rotation != kTextRotationDown) return false;
    out->vertical = rotation == kTextRotationDown;
    out->extent = out->vertical ? int64_t(box.bottom) - box.top : int64_t(box.right) - box.left;
    const Fixed lineWidth = Fixed(control(&layout, kTextLineWidth));
    out->maxWidth = lineWidth > 0 ? (int64_t(lineWidth) << 6) / kFixedOne : out->extent << 6;
    out->flush = std::clamp(Fixed(control(&layout, kTextLineFlush)), Fixed(0), kFixedOne);
    return true;
}

// Glyph indices of a run by code unit of [from, to): the first glyph starting at or after it.
std::vector<size_t> glyphIndex(const Run& run, uint32_t from, uint32_t to) {
    std::vector<size_t> at(size_t(to - from) + 1, run.glyphs.size());
    size_t k = 0;
    for (uint32_t u = from; u <= to; ++u) {
        while (k < run.glyphs.size() && run.glyphs[k].start < u) ++k;
        at[u - from] = k;
    }
    return at;
}

// Units of text[start, end) without the white space it ends with.
uint32_t visibleEnd(const uint16_t* text, uint32_t start, uint32_t end) {
    while (end > start && isSpace(text[end - 1])) --end;
    return end;
}

// Pixels before a line that the flush factor leaves (26.6).
int64_t flushOffset(const BoxGeometry& g, int64_t visibleWidth) {
    const int64_t room = std::min(g.maxWidth, g.extent << 6) - visibleWidth;
    return room > 0 ? room * g.flush / kFixedOne : 0;
}

struct BrokenLine {
    uint32_t start, end;  // relative to the layout's offset
    size_t g0, g1;
    int64_t lead;         // 26.6 pixels before the line's first glyph
};

// Breaks the layout's text into lines that fit the box; records go into `records` (already empty).
LibErr breakLines(const TextLayout& layout, const BoxGeometry& geo, MemHandle records, Run* run,
                  std::vector<BrokenLine>* found) {
    const uint16_t* text = layout.text + layout.offset;
    const uint32_t length = layout.length;
    if (const LibErr err = shapeLayout(layout, 0, length, run); err != kLibErrNone) return err;
    std::vector<Break> breaks;
    if (length > 0)
        if (const LibErr err = breaksOf(text, length, &breaks); err != kLibErrNone) return err;
    try {
        const std::vector<size_t> glyphAt = glyphIndex(*run, layout.offset, layout.offset + length);
        Fixed baseline = 0;
        size_t nextBreak = 0;
        for (uint32_t start = 0; start < length;) {
            const size_t g0 = glyphAt[start];
            uint32_t end = 0;
            while (nextBreak < breaks.size() && breaks[nextBreak].at <= start) ++nextBreak;
            for (size_t i = nextBreak; i < breaks.size(); ++i) {
                const Break& b = breaks[i];
                // Trailing spaces hang past the width.
                if (widthOf(*run, g0, glyphAt[visibleEnd(text, start, b.at)]) > geo.maxWidth) break;
                end = b.at;
                if (b.hard) break;
            }
            if (end == 0) {
                // Nothing up to the first opportunity fits: as many characters as fit, at least one.
                size_t g = g0 + 1;
                while (g < run->glyphs.size() && widthOf(*run, g0, g + 1) <= geo.maxWidth) ++g;
                end = run->glyphs[g - 1].end - layout.offset;
            }
            const size_t g1 = glyphAt[end];
            const Extent e = lineExtent(*run, g0, g1);
            baseline = found->empty() ? e.ascent * kFixedOne : baseline + (e.ascent + e.descent) * kFixedOne;
            const TextLineRecord record{start, end, e.ascent * kFixedOne, e.descent * kFixedOne, baseline};
            if (const LibErr err = Mem_AppendBytes(records, &record, sizeof record); err != kLibErrNone) return err;
            const int64_t lead = flushOffset(geo, widthOf(*run, g0, glyphAt[visibleEnd(text, start, end)]));
            found->push_back(BrokenLine{start, end, g0, g1, lead});
            start = end;
        }
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

LibErr layOutBox(TextLayout* layout, const QDRect* box, MemHandle lines, bool draw) {
    if (box == nullptr) return kLibErrNone;
    if (layout == nullptr) return kTextErrNoStyle;
    MemHandle records = lines;
    if (records != nullptr) {
        if (const LibErr err = Mem_SetHandleSize(records, 0); err != kLibErrNone) return err;
    } else if ((records = Mem_NewHandle(0)) == nullptr) {
        return kLibErrNoMemory;
    }
    const auto finish = [&](LibErr err) {
        if (lines == nullptr) Mem_DisposeHandle(records);
        else if (err != kLibErrNone) Mem_SetHandleSize(records, 0);
        return err;
    };
    BoxGeometry geo;
    if (!geometryOf(*layout, *box, &geo)) return finish(kLibErrNone);
    Run run;
    std::vector<BrokenLine> found;
    if (const LibErr err = breakLines(*layout, geo, records, &run, &found); err != kLibErrNone) return finish(err);
    if (draw) {
        // Lines wholly outside the port's clip are not rendered (nothing of them would show).
        IntRect clip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        if (const GrafPort* port = Port_GetPort(); port && port->clipRgn) Geom_GetRegionBounds(&clip, port->clipRgn);
        const auto* recs = reinterpret_cast<const TextLineRecord*>(*records);
        for (size_t i = 0; i < found.size(); ++i) {
            const int32_t b = int32_t((int64_t(recs[i].baseline) + kFixedOne / 2) / kFixedOne);
            const int32_t ascent = int32_t(recs[i].ascent / kFixedOne) + 2, descent = int32_t(recs[i].descent / kFixedOne) + 2;
            const bool outside = geo.vertical ? box->right - b + ascent < clip.left || box->right - b - descent >= clip.right
                                               : box->top + b + descent < clip.top || box->top + b - ascent >= clip.bottom;
            if (outside) continue;
            const int32_t lead = int32_t(round26(found[i].lead));
            if (geo.vertical) drawGlyphs(run, found[i].g0, found[i].g1, box->right - b, box->top + lead, true);
            else drawGlyphs(run, found[i].g0, found[i].g1, box->left + lead, box->top + b, false);
        }
    }
    return finish(kLibErrNone);
}

// The glyphs of one line of a box, with the pixels before its first one.
LibErr lineRun(const TextLayout& layout, const QDRect& box, const TextLineRecord& line, Run* run, int64_t* lead,
               BoxGeometry* geo) {
    if (!geometryOf(layout, box, geo)) return kTextErrBadValue;
    if (line.start > line.end || line.end > layout.length) return kTextErrBadValue;
    if (const LibErr err = shapeLayout(layout, line.start, line.end, run); err != kLibErrNone) return err;
    const uint32_t visible = visibleEnd(layout.text + layout.offset, line.start, line.end);
    size_t g = 0;
    while (g < run->glyphs.size() && run->glyphs[g].start < layout.offset + visible) ++g;
    *lead = flushOffset(*geo, widthOf(*run, 0, g));
    return kLibErrNone;
}

}  // namespace

LibErr TextDraw_DrawTextBox(TextLayout* layout, const QDRect* box, MemHandle lines) {
    return layOutBox(layout, box, lines, true);
}

LibErr TextDraw_BreakTextBox(TextLayout* layout, const QDRect* box, MemHandle lines) {
    return layOutBox(layout, box, lines, false);
}

LibErr TextDraw_SetRunStyle(TextLayout* layout, TextStyle* style, uint32_t start, uint32_t length) {
    if (layout == nullptr || style == nullptr) return kTextErrNoStyle;
    if (start > layout->length || length > layout->length - start) return kTextErrBadValue;
    if (length == 0) return kLibErrNone;
    const uint32_t end = start + length;
    try {
        std::vector<TextStyleRun> runs;
        runs.reserve(layout->runs.size() + 2);
        for (const TextStyleRun& r : layout->runs) {  // what lies outside the new run stays
            const uint32_t rEnd = r.start + r.length;
            if (r.start < start) runs.push_back(TextStyleRun{r.start, std::min(rEnd, start) - r.start, r.style});
            if (rEnd > end && r.start < rEnd) {
                const uint32_t from = std::max(r.start, end);
                if (from < rEnd) runs.push_back(TextStyleRun{from, rEnd - from, r.style});
            }
        }
        runs.push_back(TextStyleRun{start, length, style});
        std::sort(runs.begin(), runs.end(),
                  [](const TextStyleRun& a, const TextStyleRun& b) { return a.start < b.start; });
        layout->runs = std::move(runs);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

LibErr TextDraw_SetLayoutText(TextLayout* layout, const uint16_t* text, uint32_t offset, uint32_t length) {
    if (layout == nullptr) return kTextErrNoStyle;
    if (text == nullptr && length != 0) return kTextErrBadValue;
    layout->text = text;
    layout->offset = offset;
    if (length < layout->length) {  // runs past the end go, the last one is cut
        auto& runs = layout->runs;
        runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const TextStyleRun& r) { return r.start >= length; }),
                   runs.end());
        for (TextStyleRun& r : runs) r.length = std::min(r.length, length - r.start);
    } else if (length > layout->length && !layout->runs.empty() &&
               layout->runs.back().start + layout->runs.back().length == layout->length) {
        layout->runs.back().length += length - layout->length;  // the text added takes the last run's style
    }
    layout->length = length;
    return kLibErrNone;
}

LibErr TextDraw_CaretPosition(const TextLayout* layout, const QDRect* box, const TextLineRecord* line,
                              uint32_t offset, int32_t* along) {
    *along = 0;
    if (layout == nullptr || box == nullptr || line == nullptr) return kTextErrNoStyle;
    Run run;
    int64_t lead = 0;
    BoxGeometry geo;
    if (const LibErr err = lineRun(*layout, *box, *line, &run, &lead, &geo); err != kLibErrNone) return err;
    const uint32_t unit = layout->offset + std::clamp(offset, line->start, line->end);
    size_t g = 0;
    while (g < run.glyphs.size() && run.glyphs[g].start < unit) ++g;
    *along = int32_t(std::clamp<int64_t>(round26(lead + widthOf(run, 0, g)), 0, kWidthLimit));
    return kLibErrNone;
}

LibErr TextDraw_PositionToOffset(const TextLayout* layout, const QDRect* box, const TextLineRecord* line,
                                 int32_t along, uint32_t* offset, uint32_t* nearest) {
    if (layout == nullptr || box == nullptr || line == nullptr) return kTextErrNoStyle;
    Run run;
    int64_t lead = 0;
    BoxGeometry geo;
    if (const LibErr err = lineRun(*layout, *box, *line, &run, &lead, &geo); err != kLibErrNone) return err;
    const int64_t x = (int64_t(along) << 6) - lead;
    uint32_t under = line->end > line->start ? line->end - 1 : line->start, closest = line->end;
    if (x < 0) under = closest = line->start;
    for (size_t g = 0; x >= 0 && g < run.glyphs.size(); ++g) {
        if (x < run.before[g + 1]) {
            under = run.glyphs[g].start - layout->offset;
            const bool firstHalf = x - run.before[g] < (run.glyphs[g].advance + 1) / 2;
            closest = (firstHalf ? run.glyphs[g].start : run.glyphs[g].end) - layout->offset;
            break;
        }
    }
    // A line broken after a hard break or a space puts the caret before it, not past the line.
    if (closest == line->end && line->end > line->start && closest > visibleEnd(layout->text + layout->offset, line->start, line->end)) {
        const uint16_t last = layout->text[layout->offset + line->end - 1];
        if (last == '\r' || last == '\n' || last == 0x2028 || last == 0x2029) closest = line->end - 1;
    }
    if (offset) *offset = under;
    if (nearest) *nearest = closest;
    return kLibErrNone;
}
