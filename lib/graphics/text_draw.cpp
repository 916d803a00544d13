#include "lib/graphics/text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <vector>

#include "platform/fonts.h"

struct TextStyle {
    uint32_t font = 0;          // a font reference; 0: the system font
    Fixed size = 12 * kFixedOne;
    bool bold = false, italic = false, underline = false, condensed = false, extended = false;
    bool ignoreCaretAngle = false;
    RGBColor color{0, 0, 0};
};

struct TextLayout {
    const uint16_t* text;
    uint32_t offset, length;
    TextStyle* style;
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

// One glyph of a run: where it comes from and how far it moves the pen (26.6 pixels).
struct Glyph {
    const platform::FontFace* face;
    FT_UInt index;
    int64_t advance;
    uint32_t start, end;  // code units of the text it stands for
};

struct Run {
    std::vector<Glyph> glyphs;
    const platform::FontFace* base;
    int px;
};

void setTransform(const platform::FontFace* face, const TextStyle& s, bool vertical) {
    FT_Matrix m{kFixedOne, 0, 0, kFixedOne};  // xx, xy, yx, yy
    if (s.italic && !face->italic) m.xy = 0x3000;  // a slant of about 11 degrees
    if (vertical) m = FT_Matrix{m.yx, m.yy, -m.xx, -m.xy};  // then a quarter turn clockwise
    FT_Set_Transform(face->face, &m, nullptr);
}

// Loads a glyph in the style's synthetic faces; false when FreeType cannot.
bool loadGlyph(const Glyph& g, const TextStyle& s, int px, bool vertical) {
    FT_Face f = g.face->face;
    if (FT_Set_Pixel_Sizes(f, 0, FT_UInt(px)) != 0) return false;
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

// Glyphs for text[from, to): from the style's face, or for a character it lacks from a fallback.
LibErr shape(const TextStyle& s, const uint16_t* text, uint32_t from, uint32_t to, Run* out) {
    out->base = faceOf(s.font);
    if (out->base == nullptr) return kTextErrNoFont;
    out->px = pixelSize(s);
    try {
        for (uint32_t i = from; i < to;) {
            const uint32_t start = i;
            const char32_t ch = decode(text, to, &i);
            const platform::FontFace* face = out->base;
            if (!platform::fontHasGlyph(face, ch))
                if (const platform::FontFace* other = platform::fontFallback(face, ch)) face = other;
            Glyph g{face, FT_Get_Char_Index(face->face, ch), 0, start, i};
            if (ch >= 0x20 && ch != 0x7F && ch != 0x2028 && ch != 0x2029 && loadGlyph(g, s, out->px, false)) {
                g.advance = face->face->glyph->advance.x;
                if (s.condensed) g.advance = std::max<int64_t>(0, g.advance - 64);
                if (s.extended) g.advance += 64;
            }
            resetTransform(face);
            out->glyphs.push_back(g);
        }
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

int64_t widthOf(const Run& run, size_t from, size_t to) {
    int64_t w = 0;
    for (size_t k = from; k < to; ++k) w += run.glyphs[k].advance;
    return w;
}

int64_t round26(int64_t v) {
    return (v + 32) >> 6;
}

// Draws glyphs [from, to) of a run on the current port, the baseline's start at local (h, v);
// vertical text runs down with the glyphs' tops to the right.
void drawGlyphs(const Run& run, size_t from, size_t to, const TextStyle& s, int32_t h, int32_t v, bool vertical) {
    int64_t pen = 0;
    for (size_t k = from; k < to; ++k) {
        const Glyph& g = run.glyphs[k];
        if (g.advance != 0 && loadGlyph(g, s, run.px, vertical) &&
            FT_Render_Glyph(g.face->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_GlyphSlot slot = g.face->face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            const int64_t along = round26(pen);
            const int32_t x = int32_t(h + (vertical ? 0 : along) + slot->bitmap_left);
            const int32_t y = int32_t(v + (vertical ? along : 0) - slot->bitmap_top);
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.pitch > 0 && bm.buffer != nullptr)
                Port_BlendCoverage(x, y, bm.buffer, int32_t(bm.width), int32_t(bm.rows), bm.pitch, &s.color);
        }
        resetTransform(g.face);
        pen += g.advance;
    }
    if (s.underline && !vertical) {
        const int64_t w = round26(pen);
        if (w > 0 && w <= kWidthLimit) {
            const std::vector<uint8_t> line(size_t(w), 255);
            Port_BlendCoverage(h, v + 1, line.data(), int32_t(w), 1, int32_t(w), &s.color);
        }
    }
}

struct Extent {
    int ascent, descent;
};

Extent lineExtent(const Run& run, size_t from, size_t to) {
    const platform::FontMetrics m = platform::fontMetrics(run.base, run.px);
    Extent e{m.ascent, m.descent};
    for (size_t k = from; k < to; ++k)
        if (run.glyphs[k].face != run.base) {
            const platform::FontMetrics o = platform::fontMetrics(run.glyphs[k].face, run.px);
            e.ascent = std::max(e.ascent, o.ascent);
            e.descent = std::max(e.descent, o.descent);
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
    *out = new (std::nothrow) TextLayout{text, offset, length, style, {}};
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
    drawGlyphs(run, 0, run.glyphs.size(), *ps.style, pen.h, pen.v, false);
    Port_MoveTo(int16_t(std::clamp<int64_t>(pen.h + round26(x), INT16_MIN, INT16_MAX)), pen.v);
    return kLibErrNone;
}

LibErr TextDraw_DrawTextBox(TextLayout* layout, const QDRect* box, MemHandle lines) {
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

    const Fixed rotation = Fixed(control(layout, kTextLineRotation));
    if (rotation != 0 && rotation != kTextRotationDown) return finish(kLibErrNone);
    const bool vertical = rotation == kTextRotationDown;
    const int64_t extent = vertical ? int64_t(box->bottom) - box->top : int64_t(box->right) - box->left;
    const Fixed lineWidth = Fixed(control(layout, kTextLineWidth));
    const int64_t maxWidth = lineWidth > 0 ? (int64_t(lineWidth) << 6) / kFixedOne : extent << 6;  // 26.6

    const uint16_t* text = layout->text + layout->offset;
    const uint32_t length = layout->length;
    Run run;
    if (const LibErr err = shape(*layout->style, layout->text, layout->offset, layout->offset + length, &run);
        err != kLibErrNone)
        return finish(err);
    std::vector<Break> breaks;
    if (length > 0)
        if (const LibErr err = breaksOf(text, length, &breaks); err != kLibErrNone) return finish(err);

    // Glyph k covers code units [glyphs[k].start, end) of the layout's text, in order.
    const auto glyphAt = [&](uint32_t unit) {
        size_t k = 0;
        while (k < run.glyphs.size() && run.glyphs[k].start < layout->offset + unit) ++k;
        return k;
    };
    struct Line {
        uint32_t start, end;
        size_t g0, g1;
    };
    std::vector<Line> found;
    Fixed baseline = 0;
    for (uint32_t start = 0; start < length;) {
        const size_t g0 = glyphAt(start);
        uint32_t end = 0;
        for (const Break& b : breaks) {
            if (b.at <= start) continue;
            uint32_t visible = b.at;  // trailing spaces hang past the width
            while (visible > start && isSpace(text[visible - 1])) --visible;
            if (widthOf(run, g0, glyphAt(visible)) > maxWidth) break;
            end = b.at;
            if (b.hard) break;
        }
        if (end == 0) {
            // Nothing up to the first opportunity fits: as many characters as fit, at least one.
            size_t g = g0 + 1;
            while (g < run.glyphs.size() && widthOf(run, g0, g + 1) <= maxWidth) ++g;
            end = run.glyphs[g - 1].end - layout->offset;
        }
        const size_t g1 = glyphAt(end);
        const Extent e = lineExtent(run, g0, g1);
        baseline = found.empty() ? e.ascent * kFixedOne : baseline + (e.ascent + e.descent) * kFixedOne;
        const TextLineRecord record{start, end, e.ascent * kFixedOne, e.descent * kFixedOne, baseline};
        if (const LibErr err = Mem_AppendBytes(records, &record, sizeof record); err != kLibErrNone) return finish(err);
        try {
            found.push_back(Line{start, end, g0, g1});
        } catch (const std::bad_alloc&) {
            return finish(kLibErrNoMemory);
        }
        start = end;
    }

    const auto* recs = reinterpret_cast<const TextLineRecord*>(*records);
    for (size_t i = 0; i < found.size(); ++i) {
        const int32_t b = int32_t((int64_t(recs[i].baseline) + kFixedOne / 2) / kFixedOne);
        if (vertical) drawGlyphs(run, found[i].g0, found[i].g1, *layout->style, box->right - b, box->top, true);
        else drawGlyphs(run, found[i].g0, found[i].g1, *layout->style, box->left, box->top + b, false);
    }
    return finish(kLibErrNone);
}
