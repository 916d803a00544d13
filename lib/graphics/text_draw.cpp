#include "lib/graphics/text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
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
constexpr uint64_t kTextLimit = INT32_MAX;  // the shaper and the bidi and break iterators count in int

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

// The line direction is a one-byte control: 0 (or never set) left to right.
bool rightToLeft(const TextLayout& layout) {
    return uint8_t(control(&layout, kTextLineDirection)) != 0;
}

// The layout's own text (null for an empty layout without a buffer).
const uint16_t* textOf(const TextLayout& layout) {
    return layout.text ? layout.text + layout.offset : nullptr;
}

int pixelSize(const TextStyle& s) {
    return std::clamp(int((int64_t(s.size) + kFixedOne / 2) / kFixedOne), 1, kMaxPixelSize);
}

void setTransform(const platform::FontFace* face, const TextStyle& s, bool vertical) {
    FT_Matrix m{kFixedOne, 0, 0, kFixedOne};  // xx, xy, yx, yy
    if (s.italic && !face->italic) m.xy = 0x3000;  // a slant of about 11 degrees
    if (vertical) m = FT_Matrix{m.yx, m.yy, -m.xx, -m.xy};  // then a quarter turn clockwise
    FT_Set_Transform(face->face, &m, nullptr);
}

// Loads a glyph in its style's synthetic faces; false when FreeType cannot.
bool loadGlyph(const platform::FontFace* face, FT_UInt index, int px, const TextStyle& s, bool vertical) {
    FT_Face f = face->face;
    // Setting a size runs the font's set-up program again: only when it changes.
    const bool sized = f->size && f->size->metrics.x_ppem == px && f->size->metrics.y_ppem == px;
    if (!sized && FT_Set_Pixel_Sizes(f, 0, FT_UInt(px)) != 0) return false;
    setTransform(face, s, vertical);
    const bool ok = FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) == 0;
    if (ok && s.bold && !face->bold) FT_GlyphSlot_Embolden(f->glyph);
    return ok;
}

void resetTransform(const platform::FontFace* face) {
    FT_Set_Transform(face->face, nullptr, nullptr);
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

// The hinted advance of a glyph in its style, before kerning, condensing or extending; false when
// it cannot be loaded.
bool advanceOf(const platform::FontFace* face, FT_UInt index, int px, const TextStyle& s, int64_t* out) {
    const AdvanceKey key{face, index, px, s.bold && !face->bold};
    auto& cache = advanceCache();
    if (auto it = cache.find(key); it != cache.end()) return *out = it->second, true;
    const bool ok = loadGlyph(face, index, px, s, false);
    if (ok) *out = face->face->glyph->advance.x;
    resetTransform(face);
    if (!ok) return false;
    if (cache.size() >= kAdvanceCacheLimit) cache.clear();
    cache.emplace(key, *out);
    return true;
}

// One glyph as the shaper placed it.
struct Glyph {
    const platform::FontFace* face;  // where it comes from: its style's face or a fallback
    const platform::FontFace* base;  // its style's own face
    const TextStyle* style;
    FT_UInt index;
    int px;
    int64_t advance;                 // 26.6 pixels along the line, kerning included
    int64_t dx, dy;                  // 26.6 from the pen (dy upwards): marks on their bases
    bool visible;                    // controls and line breaks draw nothing
};

// The glyphs that stand for units [start, end) of the text (a character with its marks, a
// ligature, a surrogate pair): drawn, measured and broken as one.
struct Cluster {
    uint32_t start, end;  // units of the layout's text
    uint32_t g0, g1;      // its glyphs in the run, left to right
    int64_t advance;      // 26.6
    UBiDiLevel level;     // even left to right, odd right to left
};

// The glyphs of a stretch of text, in the order of the text by cluster, with the sum of the
// advances before each cluster (26.6).
struct Run {
    std::vector<Glyph> glyphs;
    std::vector<Cluster> clusters;
    std::vector<int64_t> before;  // clusters.size() + 1 entries
    const platform::FontFace* base = nullptr;
    int px = 0;
};

void sumAdvances(Run* run) {
    run->before.assign(run->clusters.size() + 1, 0);
    for (size_t k = 0; k < run->clusters.size(); ++k) run->before[k + 1] = run->before[k] + run->clusters[k].advance;
}

int64_t widthOf(const Run& run, size_t from, size_t to) {
    return run.before[to] - run.before[from];
}

// The first cluster of a run that starts at or after unit u.
size_t clusterFrom(const Run& run, uint32_t u) {
    return size_t(std::lower_bound(run.clusters.begin(), run.clusters.end(), u,
                                   [](const Cluster& c, uint32_t at) { return c.start < at; }) -
                  run.clusters.begin());
}

int64_t round26(int64_t v) {
    return (v + 32) >> 6;
}

UChar32 codePointAt(const uint16_t* text, uint32_t at, uint32_t end) {
    UChar32 c;
    U16_NEXT(text, at, end, c);
    return U_IS_SURROGATE(c) ? 0xFFFD : c;
}

// Characters that belong to the one before them: combining marks, joiners, variation selectors.
bool extendsPrevious(UChar32 c) {
    const int32_t gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

// Characters that draw nothing and take no room here.
bool isControl(UChar32 c) {
    return c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029;
}

// What the shaper asks of a face in one style: the hinted advances of its glyphs, and for a font
// without OpenType tables, its glyphs as FreeType maps characters to them.
struct GlyphSource {
    const platform::FontFace* face;
    const TextStyle* style;
    int px;
    std::array<std::pair<hb_codepoint_t, hb_position_t>, 64> advances;  // the last few asked for, by glyph
};

hb_bool_t nominalGlyph(hb_font_t*, void* data, hb_codepoint_t ch, hb_codepoint_t* glyph, void*) {
    *glyph = FT_Get_Char_Index(static_cast<const GlyphSource*>(data)->face->face, ch);
    return *glyph != 0;
}

hb_position_t glyphAdvance(hb_font_t*, void* data, hb_codepoint_t glyph, void*) {
    auto* src = static_cast<GlyphSource*>(data);
    auto& known = src->advances[glyph % src->advances.size()];
    if (known.first == glyph) return known.second;
    int64_t advance = 0;
    known = {glyph, advanceOf(src->face, FT_UInt(glyph), src->px, *src->style, &advance) ? hb_position_t(advance) : 0};
    return known.second;
}

// HarfBuzz's side of the faces: their layout tables, fonts of them at the sizes in use (in 26.6
// pixels), the functions that put our glyph map and advances over them, and one buffer. Kept for
// the process; faces live as long.
class Shaper {
public:
    Shaper() : funcs_(hb_font_funcs_create()), plainFuncs_(hb_font_funcs_create()), buffer_(hb_buffer_create()) {
        hb_font_funcs_set_glyph_h_advance_func(funcs_, glyphAdvance, nullptr, nullptr);
        hb_font_funcs_make_immutable(funcs_);
        hb_font_funcs_set_nominal_glyph_func(plainFuncs_, nominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advance_func(plainFuncs_, glyphAdvance, nullptr, nullptr);
        hb_font_funcs_make_immutable(plainFuncs_);
    }
    ~Shaper() {
        dropFonts();
        for (auto& [face, hb] : faces_) hb_face_destroy(hb);
        hb_font_funcs_destroy(funcs_);
        hb_font_funcs_destroy(plainFuncs_);
        hb_buffer_destroy(buffer_);
    }
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // A font of the face at a pixel size, for this shaping only (it may go at the next).
    hb_font_t* font(const platform::FontFace* face, int px) {
        if (fonts_.size() >= kFontLimit) dropFonts();
        auto [font, newFont] = fonts_.emplace(std::make_pair(face, px), nullptr);
        if (newFont) {
            auto [hb, newFace] = faces_.emplace(face, nullptr);
            // The tables are read through FreeType, which keeps the face for the process.
            if (newFace) hb->second = hb_ft_face_create(face->face, nullptr);
            font->second = hb_font_create(hb->second);
            hb_font_set_scale(font->second, px * 64, px * 64);
            hb_font_set_ppem(font->second, unsigned(px), unsigned(px));
        }
        return font->second;
    }
    // Our advances over the font's own; for a face without OpenType tables also our glyph map.
    hb_font_funcs_t* funcs(const platform::FontFace* face) const { return FT_IS_SFNT(face->face) ? funcs_ : plainFuncs_; }
    hb_buffer_t* buffer() const { return buffer_; }

private:
    static constexpr size_t kFontLimit = 64;
    void dropFonts() {
        for (auto& [key, font] : fonts_) hb_font_destroy(font);
        fonts_.clear();
    }
    std::map<const platform::FontFace*, hb_face_t*> faces_;
    std::map<std::pair<const platform::FontFace*, int>, hb_font_t*> fonts_;
    hb_font_funcs_t* funcs_;
    hb_font_funcs_t* plainFuncs_;
    hb_buffer_t* buffer_;
};

Shaper& shaper() {
    static Shaper s;
    return s;
}

// A stretch of text shaped at once: one style, one face, one script, one direction.
struct Item {
    uint32_t start, end;  // units of the layout's text
    const TextStyle* style;
    const platform::FontFace* face;
    const platform::FontFace* base;
    hb_script_t script;
    UBiDiLevel level;
};

struct StyledSpan {
    uint32_t start, end;
    const TextStyle* style;
};

// Units [from, to) of a layout's text by style.
std::vector<StyledSpan> styledSpans(const TextLayout& layout, uint32_t from, uint32_t to) {
    std::vector<StyledSpan> out;
    uint32_t at = from;
    const auto piece = [&](uint32_t end, const TextStyle* style) {
        end = std::min(end, to);
        if (end > at) out.push_back(StyledSpan{at, end, style}), at = end;
    };
    for (const TextStyleRun& r : layout.runs) {
        if (r.start + r.length <= at) continue;
        if (at >= to) break;
        piece(r.start, layout.style);
        piece(r.start + r.length, r.style);
    }
    piece(to, layout.style);
    return out;
}

bool realScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

// The face that draws c: its style's own, or for a character that lacks, a fallback. Controls and
// default-ignorable characters (which draw nothing), and marks the face before them has, stay in
// that face.
const platform::FontFace* faceFor(UChar32 c, const platform::FontFace* base, const platform::FontFace* previous,
                                  std::array<const platform::FontFace*, 128>* ascii) {
    if (previous) {
        if (isControl(c)) return previous;
        // Below U+0300 only the soft hyphen is any of these.
        const bool plain = c < 0x300 && c != 0xAD;
        if (!plain && (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                       (extendsPrevious(c) && platform::fontHasGlyph(previous, c))))
            return previous;
    }
    if (c < 0x80 && (*ascii)[size_t(c)]) return (*ascii)[size_t(c)];
    const platform::FontFace* other = platform::fontHasGlyph(base, c) ? base : platform::fontFallback(base, c);
    if (other == nullptr) other = base;
    if (c < 0x80) (*ascii)[size_t(c)] = other;
    return other;
}

// Splits units [from, to) into items; `levels` holds their bidi levels. Characters common to
// scripts (spaces, digits, punctuation) and marks join the script before them, or at the start of
// an item the first one after them.
LibErr itemize(const TextLayout& layout, const UBiDiLevel* levels, uint32_t from, uint32_t to, std::vector<Item>* out) {
    const uint16_t* text = textOf(layout);
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    hb_script_t script = HB_SCRIPT_COMMON;  // the last real one
    for (const StyledSpan& span : styledSpans(layout, from, to)) {
        const platform::FontFace* base = faceOf(span.style->font);
        if (base == nullptr) return kTextErrNoFont;
        const platform::FontFace* previous = nullptr;
        std::array<const platform::FontFace*, 128> ascii{};  // the faces of ASCII characters met so far
        for (uint32_t i = span.start; i < span.end;) {
            const uint32_t start = i;
            const UChar32 c = codePointAt(text, start, span.end);
            U16_FWD_1(text, i, span.end);
            const platform::FontFace* face = faceFor(c, base, previous, &ascii);
            const UBiDiLevel level = levels[start - from];
            Item* open = out->empty() ? nullptr : &out->back();
            const bool joins = open && open->style == span.style && open->face == face && open->level == level;
            hb_script_t s = hb_unicode_script(unicode, hb_codepoint_t(c));
            if (!realScript(s)) s = joins ? open->script : script;
            else if (joins && !realScript(open->script)) open->script = s;
            if (realScript(s)) script = s;
            if (joins && open->script == s) open->end = i;
            else out->push_back(Item{start, i, span.style, face, base, s, level});
            previous = face;
        }
    }
    return kLibErrNone;
}

// Shapes one item and appends its clusters in text order.
LibErr shapeItem(const TextLayout& layout, const Item& item, Run* out) {
    Shaper& s = shaper();
    const int px = pixelSize(*item.style);
    hb_font_t* font = hb_font_create_sub_font(s.font(item.face, px));
    GlyphSource source{item.face, item.style, px, {}};
    source.advances.fill({hb_codepoint_t(-1), 0});
    hb_font_set_funcs(font, s.funcs(item.face), &source, nullptr);
    hb_buffer_t* buffer = s.buffer();
    hb_buffer_clear_contents(buffer);
    // The text around the item is its context (Arabic letters join across it).
    const uint32_t contextEnd = layout.offset + layout.length;
    hb_buffer_add_utf16(buffer, layout.text, int(contextEnd), layout.offset + item.start, int(item.end - item.start));
    const bool rtl = item.level & 1;
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, item.script);
    hb_buffer_set_flags(buffer, hb_buffer_flags_t((layout.offset + item.start == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                                  (item.end == layout.length ? HB_BUFFER_FLAG_EOT : 0)));
    hb_shape(font, buffer, nullptr, 0);
    hb_font_destroy(font);
    if (!hb_buffer_allocation_successful(buffer)) return kLibErrNoMemory;

    const uint16_t* text = textOf(layout);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    const size_t first = out->clusters.size();
    // The glyphs of a cluster are adjacent, left to right; right-to-left text lists its clusters
    // from its end.
    for (unsigned i = 0; i < n;) {
        unsigned j = i + 1;
        while (j < n && info[j].cluster == info[i].cluster) ++j;
        Cluster& c = out->clusters.emplace_back();
        c.start = info[i].cluster - layout.offset;
        c.g0 = uint32_t(out->glyphs.size());
        c.advance = 0;
        c.level = item.level;
        const bool control = isControl(codePointAt(text, c.start, item.end));
        for (unsigned k = i; k < j; ++k) {
            Glyph& g = out->glyphs.emplace_back(Glyph{item.face, item.base, item.style, FT_UInt(info[k].codepoint), px,
                                                      control ? 0 : pos[k].x_advance, pos[k].x_offset, pos[k].y_offset,
                                                      !control});
            if (g.advance != 0) {
                if (item.style->condensed) g.advance = std::max<int64_t>(0, g.advance - 64);
                if (item.style->extended) g.advance += 64;
            }
            c.advance += g.advance;
        }
        c.g1 = uint32_t(out->glyphs.size());
        i = j;
    }
    if (rtl) std::reverse(out->clusters.begin() + first, out->clusters.end());
    for (size_t k = first; k < out->clusters.size(); ++k)
        out->clusters[k].end = k + 1 < out->clusters.size() ? out->clusters[k + 1].start : item.end;
    return kLibErrNone;
}

// Glyphs for units [from, to) of a layout's text, each item shaped on its own; `levels` holds the
// bidi levels of [from, to).
LibErr shapeLayout(const TextLayout& layout, const UBiDiLevel* levels, uint32_t from, uint32_t to, Run* out) {
    *out = Run{};
    if (uint64_t(layout.offset) + layout.length > kTextLimit) return kTextErrBadValue;
    try {
        std::vector<Item> items;
        if (const LibErr err = itemize(layout, levels, from, to, &items); err != kLibErrNone) return err;
        out->glyphs.reserve(to - from);
        out->clusters.reserve(to - from);
        for (const Item& item : items)
            if (const LibErr err = shapeItem(layout, item, out); err != kLibErrNone) return err;
        const TextStyle* s = layout.style;  // no text: the metrics of the style at `from`
        if (!items.empty()) s = items.front().style;
        else
            for (const TextStyleRun& r : layout.runs)
                if (r.start <= from && from < r.start + r.length) s = r.style;
        out->base = items.empty() ? faceOf(s->font) : items.front().base;
        out->px = pixelSize(*s);
        if (out->base == nullptr) return kTextErrNoFont;
        sumAdvances(out);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

// Bidi embedding levels of text[0, length), one a unit, in paragraphs of one direction.
LibErr paragraphLevels(const uint16_t* text, uint32_t length, bool rtl, std::vector<UBiDiLevel>* out) {
    if (length > kTextLimit) return kTextErrBadValue;
    try {
        out->assign(length, rtl ? 1 : 0);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    // Left-to-right text before the Hebrew block, with no embedding controls, is all level 0.
    if (length == 0 || (!rtl && std::all_of(text, text + length, [](uint16_t u) { return u < 0x0590; })))
        return kLibErrNone;
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(int32_t(length), 0, &status);
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text), int32_t(length), rtl ? 1 : 0, nullptr, &status);
    const UBiDiLevel* levels = ubidi_getLevels(bidi, &status);
    if (U_SUCCESS(status)) std::copy(levels, levels + length, out->begin());
    ubidi_close(bidi);
    if (status == U_MEMORY_ALLOCATION_ERROR) return kLibErrNoMemory;
    if (U_FAILURE(status)) return kTextErrBadValue;
    return kLibErrNone;
}

bool resetsOnLine(UCharDirection d) {
    switch (d) {
    case U_WHITE_SPACE_NEUTRAL: case U_BOUNDARY_NEUTRAL:
    case U_LEFT_TO_RIGHT_EMBEDDING: case U_LEFT_TO_RIGHT_OVERRIDE: case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE: case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE: case U_RIGHT_TO_LEFT_ISOLATE: case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

// The levels of units [start, end) as one line (`levels` holds them from `start`): tabs and
// paragraph breaks, the white space before them and the white space that ends the line take the
// paragraph's level.
void lineLevels(const uint16_t* text, uint32_t start, uint32_t end, UBiDiLevel paragraph, UBiDiLevel* levels) {
    bool trailing = true;
    for (uint32_t i = end; i > start;) {
        const uint32_t after = i;
        UChar32 c;
        U16_PREV(text, start, i, c);
        const UCharDirection d = u_charDirection(c);
        bool reset = d == U_SEGMENT_SEPARATOR || d == U_BLOCK_SEPARATOR;
        if (reset) trailing = true;
        else if (trailing) reset = trailing = resetsOnLine(d);
        if (reset) std::fill(levels + (i - start), levels + (after - start), paragraph);
    }
}

// One line's clusters as drawn, left to right by bidi reordering, with their left edges.
struct LineView {
    std::vector<uint32_t> order;  // clusters of the run, leftmost first
    std::vector<int64_t> left;    // by cluster: 26.6 from the line's left edge
    int64_t width = 0;
    bool rtl = false;             // the paragraph's direction
};

LibErr viewLine(const Run& run, bool rtl, LineView* out) {
    const size_t n = run.clusters.size();
    try {
        out->rtl = rtl;
        out->order.resize(n);
        out->left.resize(n);
        std::iota(out->order.begin(), out->order.end(), 0u);
        if (std::any_of(run.clusters.begin(), run.clusters.end(), [](const Cluster& c) { return c.level != 0; })) {
            std::vector<UBiDiLevel> levels(n);
            std::vector<int32_t> map(n);
            for (size_t k = 0; k < n; ++k) levels[k] = run.clusters[k].level;
            ubidi_reorderVisual(levels.data(), int32_t(n), map.data());
            for (size_t k = 0; k < n; ++k) out->order[k] = uint32_t(map[k]);
        }
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    int64_t x = 0;
    for (uint32_t c : out->order) out->left[c] = x, x += run.clusters[c].advance;
    out->width = x;
    return kLibErrNone;
}

// A stretch of text laid out as one line: its glyphs and their order, and where its left edge
// lies (26.6 from the edge lines start at).
struct ShapedLine {
    Run run;
    LineView view;
    int64_t origin = 0;
};

// Starts of the user-perceived characters of text[start, end): the caret stops of a cluster.
std::vector<uint32_t> graphemeStarts(const uint16_t* text, uint32_t start, uint32_t end) {
    std::vector<uint32_t> out{start};
    uint32_t second = start;
    U16_FWD_1(text, second, end);
    if (second >= end) return out;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text + start),
                                   int32_t(end - start), &status);
    if (U_SUCCESS(status))
        for (int32_t b = ubrk_next(it); b != UBRK_DONE && uint32_t(b) < end - start; b = ubrk_next(it))
            out.push_back(start + uint32_t(b));
    ubrk_close(it);
    return out;
}

// The caret before unit u of a line (26.6 from its left edge): at the leading edge of the
// character there (its left side in left-to-right text, its right side otherwise), a ligature's
// width shared among its characters; past the line's last unit, the line's end in the paragraph's
// direction.
int64_t caretX(const Run& run, const LineView& view, const uint16_t* text, uint32_t u) {
    if (run.clusters.empty() || u >= run.clusters.back().end) return view.rtl ? 0 : view.width;
    const size_t c = std::max<size_t>(clusterFrom(run, u + 1), 1) - 1;
    const Cluster& k = run.clusters[c];
    int64_t share = 0;
    if (u > k.start) {
        const std::vector<uint32_t> stops = graphemeStarts(text, k.start, k.end);
        const int64_t before = std::upper_bound(stops.begin(), stops.end(), u) - stops.begin() - 1;
        share = k.advance * before / int64_t(stops.size());
    }
    return (k.level & 1) ? view.left[c] + k.advance - share : view.left[c] + share;
}

// The character under x (26.6 from a line's left edge; left or right of the line, the character
// at that end) and the caret offset nearest to x.
void hitAt(const Run& run, const LineView& view, const uint16_t* text, int64_t x, uint32_t* under, uint32_t* nearest) {
    size_t k = view.order.size() - 1;
    for (size_t i = 0; i < view.order.size(); ++i)
        if (x < view.left[view.order[i]] + run.clusters[view.order[i]].advance) {
            k = i;
            break;
        }
    const Cluster& c = run.clusters[view.order[k]];
    const bool odd = c.level & 1;
    const int64_t left = view.left[view.order[k]];
    if (c.advance <= 0) {
        *under = c.start;
        *nearest = (x < left) != odd ? c.start : c.end;
        return;
    }
    const std::vector<uint32_t> stops = graphemeStarts(text, c.start, c.end);
    const int64_t n = int64_t(stops.size());
    int64_t into = std::clamp<int64_t>(x - left, 0, c.advance);
    if (odd) into = c.advance - into;  // from the leading edge
    const int64_t i = std::min(n - 1, into * n / c.advance);
    const int64_t from = c.advance * i / n, to = c.advance * (i + 1) / n;
    *under = stops[size_t(i)];
    *nearest = into - from < (to - from + 1) / 2 ? *under : (i + 1 < n ? stops[size_t(i + 1)] : c.end);
}

void underline(int64_t from, int64_t to, const RGBColor& color, int32_t h, int32_t v) {
    const int64_t x0 = round26(from), w = round26(to) - x0;
    if (w <= 0 || w > kWidthLimit) return;
    const std::vector<uint8_t> line(size_t(w), 255);
    Port_BlendCoverage(int32_t(h + x0), v + 1, line.data(), int32_t(w), 1, int32_t(w), &color);
}

// Draws a line on the current port, each glyph in its style, its left edge's baseline at local
// (h, v); vertical text runs down from (h, v) with the glyphs' tops to the right.
void drawLine(const ShapedLine& line, int32_t h, int32_t v, bool vertical) {
    const Run& run = line.run;
    for (uint32_t c : line.view.order) {
        int64_t pen = line.view.left[c];
        for (uint32_t k = run.clusters[c].g0; k < run.clusters[c].g1; ++k) {
            const Glyph& g = run.glyphs[k];
            if (g.visible) {
                if (loadGlyph(g.face, g.index, g.px, *g.style, vertical) &&
                    FT_Render_Glyph(g.face->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                    const FT_GlyphSlot slot = g.face->face->glyph;
                    const FT_Bitmap& bm = slot->bitmap;
                    const int64_t along = round26(pen + g.dx), up = round26(g.dy);
                    const int32_t x = int32_t(h + (vertical ? up : along) + slot->bitmap_left);
                    const int32_t y = int32_t(v + (vertical ? along : -up) - slot->bitmap_top);
                    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.pitch > 0 && bm.buffer != nullptr)
                        Port_BlendCoverage(x, y, bm.buffer, int32_t(bm.width), int32_t(bm.rows), bm.pitch,
                                           &g.style->color);
                }
                resetTransform(g.face);
            }
            pen += g.advance;
        }
    }
    if (vertical) return;
    // Underlines, one stretch per run of clusters underlined in the same colour, left to right.
    int64_t start = 0;
    const TextStyle* open = nullptr;
    for (size_t i = 0; i <= line.view.order.size(); ++i) {
        const bool last = i == line.view.order.size();
        const Cluster* c = last ? nullptr : &run.clusters[line.view.order[i]];
        const TextStyle* s = c && run.glyphs[c->g0].style->underline ? run.glyphs[c->g0].style : nullptr;
        const int64_t at = last ? line.view.width : line.view.left[line.view.order[i]];
        const bool same = s && open && std::memcmp(&s->color, &open->color, sizeof s->color) == 0;
        if (open && !same) underline(start, at, open->color, h, v), open = nullptr;
        if (s && !open) open = s, start = at;
    }
}

struct Extent {
    int ascent, descent;
};

// The tallest ascent and descent of the faces the glyphs of clusters [from, to) come from; an
// empty line has the run's own.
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
    for (size_t c = from; c < to; ++c)
        for (uint32_t k = run.clusters[c].g0; k < run.clusters[c].g1; ++k) {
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

// Lays out units [start, end) of a layout's text as one line of its paragraphs (`para`: their bidi
// levels). In a box, the line's visible text starts the flush factor's share of the room it leaves
// in, and the white space ending a right-to-left line hangs past its left side.
LibErr shapeLine(const TextLayout& layout, const std::vector<UBiDiLevel>& para, uint32_t start, uint32_t end,
                 const BoxGeometry* geo, ShapedLine* out) {
    const uint16_t* text = textOf(layout);
    const bool rtl = rightToLeft(layout);
    std::vector<UBiDiLevel> levels;
    try {
        levels.assign(para.begin() + start, para.begin() + end);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    lineLevels(text, start, end, rtl ? 1 : 0, levels.data());
    if (const LibErr err = shapeLayout(layout, levels.data(), start, end, &out->run); err != kLibErrNone) return err;
    if (const LibErr err = viewLine(out->run, rtl, &out->view); err != kLibErrNone) return err;
    out->origin = 0;
    if (geo) {
        const int64_t visible = widthOf(out->run, 0, clusterFrom(out->run, visibleEnd(text, start, end)));
        out->origin = flushOffset(*geo, visible) - (rtl ? out->view.width - visible : 0);
    }
    return kLibErrNone;
}

// Steps shared by measuring and drawing: a layout over the run in the port's style, laid out as
// one line, and the caret position of its end (for a right-to-left line, of its start).
LibErr portRun(const PortStyle& ps, const uint16_t* text, uint32_t offset, uint32_t length, ShapedLine* line,
               int64_t* caret) {
    if (ps.err != kLibErrNone) return ps.err;
    TextLayout* layout;
    if (const LibErr err = TextDraw_NewLayout(text, offset, length, ps.style, &layout); err != kLibErrNone) return err;
    const bool rtl = rightToLeft(*layout);
    std::vector<UBiDiLevel> para;
    LibErr err = paragraphLevels(textOf(*layout), length, rtl, &para);
    if (err == kLibErrNone) err = shapeLine(*layout, para, 0, length, nullptr, line);
    if (err == kLibErrNone) *caret = caretX(line->run, line->view, textOf(*layout), rtl ? 0 : length);
    TextDraw_DisposeLayout(layout);
    return err;
}

}  // namespace

LibErr TextDraw_MeasureUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length, double* widthOut) {
    *widthOut = 0;
    const PortStyle ps;
    ShapedLine line;
    int64_t x = 0;
    if (const LibErr err = portRun(ps, text, offset, length, &line, &x); err != kLibErrNone) return err;
    *widthOut = double(std::min<int64_t>(round26(x), kWidthLimit));
    return kLibErrNone;
}

LibErr TextDraw_DrawUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length) {
    const PortStyle ps;
    ShapedLine line;
    int64_t x = 0;
    if (const LibErr err = portRun(ps, text, offset, length, &line, &x); err != kLibErrNone) return err;
    GrafPort* port = Port_GetPort();
    const QDPoint pen = port->pen.location;
    drawLine(line, pen.h, pen.v, false);
    Port_MoveTo(int16_t(std::clamp<int64_t>(pen.h + round26(x), INT16_MIN, INT16_MAX)), pen.v);
    return kLibErrNone;
}

namespace {

struct BrokenLine {
    uint32_t start, end;  // units of the layout's text
};

// Breaks the layout's text into lines that fit the box; records go into `records` (already empty).
LibErr breakLines(const TextLayout& layout, const BoxGeometry& geo, const std::vector<UBiDiLevel>& para,
                  MemHandle records, std::vector<BrokenLine>* found) {
    const uint16_t* text = textOf(layout);
    const uint32_t length = layout.length;
    Run run;
    if (const LibErr err = shapeLayout(layout, para.data(), 0, length, &run); err != kLibErrNone) return err;
    std::vector<Break> breaks;
    if (length > 0)
        if (const LibErr err = breaksOf(text, length, &breaks); err != kLibErrNone) return err;
    try {
        const size_t n = run.clusters.size();
        std::vector<size_t> clusterAt(size_t(length) + 1);  // the first cluster starting at or after each unit
        for (size_t u = 0, c = 0; u <= length; ++u) {
            while (c < n && run.clusters[c].start < u) ++c;
            clusterAt[u] = c;
        }
        // Lines break between whole characters only: never inside a cluster, nor before a mark
        // shaped apart from its base.
        const auto whole = [&](uint32_t u) {
            if (u >= length) return true;
            const size_t c = clusterAt[u];
            return c < n && run.clusters[c].start == u && !extendsPrevious(codePointAt(text, u, length));
        };
        const auto wholeFrom = [&](size_t c) {
            while (c < n && !whole(run.clusters[c].start)) ++c;
            return c;
        };
        std::vector<Break> usable;  // the opportunities moved to such boundaries
        for (Break b : breaks) {
            while (!whole(b.at)) ++b.at;
            if (!usable.empty() && usable.back().at == b.at) usable.back().hard |= b.hard;
            else usable.push_back(b);
        }
        Fixed baseline = 0;
        size_t nextBreak = 0;
        for (uint32_t start = 0; start < length;) {
            const size_t c0 = clusterAt[start];
            uint32_t end = 0;
            while (nextBreak < usable.size() && usable[nextBreak].at <= start) ++nextBreak;
            for (size_t i = nextBreak; i < usable.size(); ++i) {
                const Break& b = usable[i];
                // Trailing spaces hang past the width.
                if (widthOf(run, c0, clusterAt[visibleEnd(text, start, b.at)]) > geo.maxWidth) break;
                end = b.at;
                if (b.hard) break;
            }
            if (end == 0) {
                // Nothing up to the first opportunity fits: as many whole characters as fit, at least one.
                size_t c = wholeFrom(c0 + 1);
                for (size_t d; c < n && widthOf(run, c0, d = wholeFrom(c + 1)) <= geo.maxWidth;) c = d;
                end = c < n ? run.clusters[c].start : length;
            }
            const Extent e = lineExtent(run, c0, clusterAt[end]);
            baseline = found->empty() ? e.ascent * kFixedOne : baseline + (e.ascent + e.descent) * kFixedOne;
            const TextLineRecord record{start, end, e.ascent * kFixedOne, e.descent * kFixedOne, baseline};
            if (const LibErr err = Mem_AppendBytes(records, &record, sizeof record); err != kLibErrNone) return err;
            found->push_back(BrokenLine{start, end});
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
    std::vector<UBiDiLevel> para;
    if (const LibErr err = paragraphLevels(textOf(*layout), layout->length, rightToLeft(*layout), &para);
        err != kLibErrNone)
        return finish(err);
    std::vector<BrokenLine> found;
    if (const LibErr err = breakLines(*layout, geo, para, records, &found); err != kLibErrNone) return finish(err);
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
            // Each line is shaped and ordered on its own, as its caret positions are.
            ShapedLine line;
            if (const LibErr err = shapeLine(*layout, para, found[i].start, found[i].end, &geo, &line); err != kLibErrNone)
                return finish(err);
            const int32_t lead = int32_t(round26(line.origin));
            if (geo.vertical) drawLine(line, box->right - b, box->top + lead, true);
            else drawLine(line, box->left + lead, box->top + b, false);
        }
    }
    return finish(kLibErrNone);
}

// One line of a box as it is drawn.
LibErr lineRun(const TextLayout& layout, const QDRect& box, const TextLineRecord& line, ShapedLine* out) {
    BoxGeometry geo;
    if (!geometryOf(layout, box, &geo)) return kTextErrBadValue;
    if (line.start > line.end || line.end > layout.length) return kTextErrBadValue;
    std::vector<UBiDiLevel> para;
    if (const LibErr err = paragraphLevels(textOf(layout), layout.length, rightToLeft(layout), &para); err != kLibErrNone)
        return err;
    return shapeLine(layout, para, line.start, line.end, &geo, out);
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
    ShapedLine shaped;
    if (const LibErr err = lineRun(*layout, *box, *line, &shaped); err != kLibErrNone) return err;
    const uint32_t unit = std::clamp(offset, line->start, line->end);
    const int64_t x = shaped.origin + caretX(shaped.run, shaped.view, textOf(*layout), unit);
    *along = int32_t(std::clamp<int64_t>(round26(x), 0, kWidthLimit));
    return kLibErrNone;
}

LibErr TextDraw_PositionToOffset(const TextLayout* layout, const QDRect* box, const TextLineRecord* line,
                                 int32_t along, uint32_t* offset, uint32_t* nearest) {
    if (layout == nullptr || box == nullptr || line == nullptr) return kTextErrNoStyle;
    ShapedLine shaped;
    if (const LibErr err = lineRun(*layout, *box, *line, &shaped); err != kLibErrNone) return err;
    const uint16_t* text = textOf(*layout);
    uint32_t under = line->start, closest = line->start;
    if (!shaped.view.order.empty())
        hitAt(shaped.run, shaped.view, text, (int64_t(along) << 6) - shaped.origin, &under, &closest);
    // A line broken after a hard break or a space puts the caret before it, not past the line.
    if (closest == line->end && line->end > line->start && closest > visibleEnd(text, line->start, line->end)) {
        const uint16_t last = text[line->end - 1];
        if (last == '\r' || last == '\n' || last == 0x2028 || last == 0x2029) closest = line->end - 1;
    }
    if (offset) *offset = under;
    if (nearest) *nearest = closest;
    return kLibErrNone;
}
