/*
 * Runs the text element of the markup in two forms: a display box, which draws styled runs through
 * a text layout and follows links, and an editable box, which keeps one-style Mac OS Roman text in
 * its own edit record. Messages arrive at Iml_TextBoxHandler and work on a TextBox held in the
 * element's data handle. Create reads the attributes, realise builds the record or the layout and
 * gathers the content into it, and unrealise drops both again. Edits go through replaceSelection
 * and select, which break the lines again and keep the caret in view. Display lines are broken by
 * drawing, or by displayLines when a link has to be found first. Offsets count characters of the
 * box's text throughout.
 */
#include <algorithm>
#include <cstring>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_unicode.h"
#include "lib/core/mac_roman.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/text_draw.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"
#include "platform/clipboard.h"
#include "platform/fonts.h"

namespace {

constexpr size_t kMaxEditCharacters = 32767;  // what an edit record holds at most
constexpr uint32_t kFocusIdBase = 0x54420000;   // 'TB': ids of text boxes
constexpr char16_t kBullet = 0x2022;             // Mac OS Roman 0xA5
// Lines are broken at the destination's right edge, so one this far out leaves a line whole while
// the view still shows only the box's width.
constexpr int16_t kSingleLineRight = 32000;      // a single-line record's destination edge: it never wraps
constexpr uint32_t kLinkTargetLimit = 1024;
constexpr uint32_t kNoGroup = 0xFFFFFFFF;        // the style message 69 gives replaced text
constexpr LibStatus kErrStyleRefused = -8400;     // the layout refused a run's style

// One stretch of content in one style, after white space has been collapsed. The first run stays
// important later: its style is the one given to an edit record and to replaced text.
struct Run {
    std::u16string text;
    ImlTextStyle style;
    uint32_t group = 0;
};

struct Link {
    size_t start = 0, length = 0;  // characters of the box's text
    std::string target;
};

// Owned by the box: disposeStyles releases the style, so the pointer handed out by runStyle is
// only borrowed.
struct GroupStyle {
    uint32_t group;
    TextStyle* style;
};

// The single style of an edit record.
struct EditStyle {
    int16_t family = platform::kFontApplication;
    int16_t size = 12;
    int16_t face = 0;
    ArgbColor colour{255, 0, 0, 0};
};

// Our plain-text edit record: Mac OS Roman text in one style, broken into lines at the
// destination's width, with a selection, a blinking caret and a scroll position that keeps the
// selection in view.
struct EditRecord {
    std::string text;
    // One UTF-16 unit for each byte of the text, so an offset into one is an offset into the
    // other. Only recalculate fills it; text changed without that call leaves the layout measuring
    // old characters.
    std::u16string wide;       // the same characters in UTF-16, what the layout measures
    // The end is the active one, where the caret stands and scrolling follows. It may lie before
    // the start after a drag to the left, so use selFrom and selTo for an ordered range.
    size_t selStart = 0, selEnd = 0;
    size_t anchor = 0;         // the end a shift-click or drag extends from
    // Both in window coordinates without the scroll position. They differ only for a single line,
    // whose destination reaches far beyond the view.
    IntRect dest{0, 0, 0, 0}, view{0, 0, 0, 0};
    IntRect box{0, 0, 0, 0};   // where the lines are laid out: the destination, or the view for an
                               // aligned single line that fits it
    bool singleLine = false;
    uint32_t flush = 0;        // the alignment's share of the room a line leaves, 16.16
    EditStyle style;
    TextStyle* textStyle = nullptr;
    TextLayout* layout = nullptr;
    // Offsets in these records index the current text, so they are valid only until the text
    // changes.
    MemHandle lines = nullptr;  // line records of the text in the destination
    int32_t scrollH = 0, scrollV = 0;
    bool active = false;
    bool caretShown = false;
    uint32_t caretTick = 0;
};

struct TextBox {
    bool editable = false, singleLine = false, focused = false, isUtf16 = false;
    bool active = true, visible = true, enabled = true;
    // Set just while a click asks for the focus, so that the focus message leaves the selection to
    // the click instead of selecting everything.
    bool clickTakesFocus = false;
    ArgbColor foreground{255, 0, 0, 0}, background{255, 255, 255, 255}, linkColour{255, 0, 0, 238};
    bool foregroundSet = false, backgroundSet = false;
    int alignment = 0;
    bool alignmentFound = false;
    // Indexed by Mac OS Roman character. All are allowed until an ALLOW attribute narrows the set.
    bool allowed[256];
    IntRect rect{0, 0, 0, 0};
    uint32_t focusId = 0;
    std::vector<Run> runs;  // what the content walk contributed
    std::vector<Link> links;
    // Display boxes: the layout over the text, the lines of its last drawing, one style per group.
    std::u16string text;
    TextStyle* baseStyle = nullptr;
    TextLayout* layout = nullptr;
    // An empty handle means the lines are out of date or were never made; displayLines breaks them
    // again then.
    MemHandle lines = nullptr;
    // Non-zero when lines run down the window. It is read back from the layout after each drawing,
    // so it is 0 before the first.
    int32_t layoutRotated = 0;
    std::vector<GroupStyle> styles;
    EditRecord* edit = nullptr;
    TextBox() { std::fill(std::begin(allowed), std::end(allowed), true); }
};

bool contains(const IntRect& r, IntPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }
bool emptyRect(const IntRect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool isWhite(char16_t c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }

void beep() {
    if (imlGlobals().host.beep) imlGlobals().host.beep();
}

// Gives exactly one unit for each byte, which lets edit offsets be used on either form of the
// text.
std::u16string wide(const std::string& macRoman) {
    std::u16string out;
    for (const char c : macRoman) out += static_cast<char16_t>(macroman::toUnicode(static_cast<uint8_t>(c)));
    return out;
}

// A character without a Mac OS Roman form becomes the fallback byte rather than being dropped, so
// the length does not change.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += static_cast<char>(macroman::fromUnicode(c).value_or(kTextFallbackByte));
    return out;
}

QDRect qd(const IntRect& r) { return Geom_QDRectValue(&r); }

// Copies the records out, so callers can keep them while the handle is resized or moves. No handle
// gives no lines.
std::vector<TextLineRecord> recordsOf(MemHandle lines) {
    if (!lines) return {};
    const auto* r = reinterpret_cast<const TextLineRecord*>(*lines);
    return std::vector<TextLineRecord>(r, r + Mem_GetHandleSize(lines) / sizeof(TextLineRecord));
}

// The layout's flush factor for an alignment: centre, flush right or flush left.
uint32_t flushOf(int alignment) { return alignment == 0 ? kFixedOne / 2 : alignment > 0 ? kFixedOne : 0; }

// Rounds 16.16 to whole pixels by adding a half first: 12.5 gives 13 and 12.25 gives 12. The sum
// is made in 64 bits so that the half cannot overflow a large value.
int32_t pixels(Fixed f) { return int32_t((int64_t(f) + kFixedOne / 2) / kFixedOne); }

// A line's band across the direction of the text: from the top of its tallest glyph to the
// bottom of its lowest, measured from the edge lines start at.
int32_t bandFrom(const TextLineRecord& l) { return pixels(l.baseline) - pixels(l.ascent); }
// With baseline 20, ascent 12 and descent 4 the band runs from 8 to 24, and the hit tests count 24
// as outside it.
int32_t bandTo(const TextLineRecord& l) { return pixels(l.baseline) + pixels(l.descent); }

// --- Styles

// The font family, face and size of a run's style.
EditStyle fontOf(const TextBox& b, const ImlTextStyle& s) {
    // Later steps override earlier ones: a monospaced or preformatted run ignores its FACE, and a
    // link takes the link colour even where an FGCOLOR applies.
    EditStyle out;
    if (s.bits & kImlStyleBold) out.face |= kFaceBold;
    if (s.bits & kImlStyleItalic) out.face |= kFaceItalic;
    if (s.bits & kImlStyleUnderline) out.face |= kFaceUnderline;
    // A size of 0 means the standard 12. Others are kept within 1 to 2048, so 5000 becomes 2048
    // and -5 becomes 1, which also makes the narrowing to 16 bits lossless.
    out.size = int16_t(std::clamp<int32_t>(s.size ? s.size : 12, 1, 2048));
    out.colour = (s.bits & kImlStyleColoured) ? s.colour : b.foreground;
    if (!s.face.empty()) {
        char name[256];
        if (Canvas_ResolveFontFamily(s.face.c_str(), name)) {
            const int number = platform::fontFamilyNumber(name);
            // A family number of 0 leaves the application font in place.
            if (number != 0) out.family = int16_t(number);
            // A face asked for as a system font that resolves to Lucida Grande is shown bold. The
            // test needs both names, so asking for Lucida Grande itself stays plain.
            if (Iml_UpperAscii(s.face).find("SYSTEM") != std::string::npos && Iml_UpperAscii(name) == "LUCIDA GRANDE")
                out.face |= kFaceBold;
        }
    }
    if (s.bits & (kImlStyleMonospaced | kImlStylePreformatted)) out.family = platform::kFontMonospace;
    if (s.bits & kImlStyleLink) out.face |= kFaceUnderline, out.colour = b.linkColour;
    return out;
}

// Fills a text style with a family, face, size and colour.
LibStatus fillStyle(TextStyle* style, const EditStyle& f) {
    // Sets font, size, face and colour in turn and stops at the first failure, which leaves the
    // earlier ones already set. The size goes in as 16.16, so 12 becomes 12 * 65536 = 786432.
    uint32_t font = 0;
    if (LibStatus err = TextDraw_GetFontFromFamily(f.family, f.face, &font, nullptr); err != kLibErrNone) return err;
    if (LibStatus err = TextDraw_SetStyleFont(style, font, kTextTagFont); err != kLibErrNone) return err;
    if (LibStatus err = TextDraw_SetStyleValue(style, uint32_t(f.size) * kFixedOne, kTextTagSize); err != kLibErrNone)
        return err;
    if (LibStatus err = TextDraw_SetStyleFace(style, f.face); err != kLibErrNone) return err;
    const RGBColor c = Geom_ToRGBColorValue(&f.colour);
    return TextDraw_SetStyleColor(style, &c);
}

void disposeStyles(TextBox& b) {
    for (const GroupStyle& s : b.styles) TextDraw_DisposeStyle(s.style);
    b.styles.clear();
}

// --- The edit record

EditRecord* newEditRecord() {
    // Gives a complete record or null: when the handle, the style or the layout cannot be made,
    // the others are given back here. The layout comes last because it is created with the style.
    auto* e = new (std::nothrow) EditRecord;
    if (!e) return nullptr;
    e->lines = Mem_NewHandle(0);
    if (!e->lines || TextDraw_NewStyle(&e->textStyle) != kLibErrNone ||
        TextDraw_NewLayout(nullptr, 0, 0, e->textStyle, &e->layout) != kLibErrNone) {
        TextDraw_DisposeStyle(e->textStyle);
        Mem_DisposeHandle(e->lines);
        delete e;
        return nullptr;
    }
    return e;
}

void disposeEditRecord(EditRecord*& e) {
    // Clears the caller's pointer, so unrealise followed by dispose releases the record once. The
    // layout goes before the style it was created with.
    if (!e) return;
    TextDraw_DisposeLayout(e->layout);
    TextDraw_DisposeStyle(e->textStyle);
    Mem_DisposeHandle(e->lines);
    delete e;
    e = nullptr;
}

// Breaks the text into lines again after it or the destination changed.
void recalculate(EditRecord& e) {
    // Must follow each change of text, style or destination, and come before anything asks for
    // caret places or offsets, since those read the line records made here.
    e.wide = wide(e.text);
    TextDraw_SetLayoutText(e.layout, reinterpret_cast<const uint16_t*>(e.wide.data()), 0, uint32_t(e.wide.size()));
    // Starts from the destination; only an aligned single line that fits moves to the view further
    // down.
    e.box = e.dest;
    const auto breakIn = [&](const IntRect& r, uint32_t flush) {
        TextDraw_SetLayoutControl(e.layout, flush, kTextLineFlush);
        const QDRect box = qd(r);
        // A failed break leaves no lines rather than old ones, whose offsets could lie beyond the
        // new text.
        if (TextDraw_BreakTextBox(e.layout, &box, e.lines) != kLibErrNone) Mem_SetHandleSize(e.lines, 0);
    };
    // A single line is first broken flush left in its wide destination, because its natural width
    // has to be known before it can be aligned.
    breakIn(e.dest, e.singleLine ? 0 : e.flush);
    if (!e.singleLine || e.flush == 0) return;
    // A single line is aligned in the view while it fits there, and runs on from its left edge
    // once it does not.
    const std::vector<TextLineRecord> lines = recordsOf(e.lines);
    int32_t width = 0;
    if (!lines.empty()) {
        const QDRect box = qd(e.dest);
        // The caret position at the end of the last line is the width of the text.
        TextDraw_CaretPosition(e.layout, &box, &lines.back(), lines.back().end, &width);
    }
    // In a view 200 pixels wide, text of 150 is broken again in the view with its alignment, while
    // text of 250 keeps the flush-left lines and scrolls.
    if (width > e.view.right - e.view.left) return;
    e.box = e.view;
    breakIn(e.view, e.flush);
}

// Where the caret before `offset` stands: its line (the line after the last when the text
// ends with a return), the band of that line and the position along it, unscrolled.
struct CaretPlace {
    size_t line;
    int32_t h, top, bottom;
};

CaretPlace caretPlace(const EditRecord& e, size_t offset) {
    // Works from the current line records and adds the box's origin to what the layout measures.
    // The scroll position is left to the callers, who subtract it.
    const std::vector<TextLineRecord> lines = recordsOf(e.lines);
    // The font's own metrics are needed where there is no line record to take a band from: in an
    // empty text and after a final return.
    const platform::FontFace* face = platform::fontFace(e.style.family, e.style.face & kFaceBold, e.style.face & kFaceItalic);
    const platform::FontMetrics m = face ? platform::fontMetrics(face, e.style.size)
                                         : platform::FontMetrics{e.style.size, e.style.size / 4, 0, e.style.size};
    // An empty text has no lines, so the caret takes a band of the font's height at the top left
    // of the box.
    if (lines.empty()) return CaretPlace{0, e.box.left, e.box.top, e.box.top + m.ascent + m.descent};
    // Finds the last line that starts at or before the offset. With lines starting at 0, 10 and
    // 20, offset 10 is on the second line, so a caret at a break shows at the start of the
    // following line.
    size_t i = 0;
    while (i + 1 < lines.size() && lines[i + 1].start <= offset) ++i;
    // After a final return the caret belongs on a new line below the last record, and that line's
    // number is one past the last index.
    if (offset >= e.text.size() && !e.text.empty() && e.text.back() == '\r') {
        const int32_t top = e.box.top + bandTo(lines.back());
        return CaretPlace{lines.size(), e.box.left, top, top + m.ascent + m.descent};
    }
    const QDRect box = qd(e.box);
    int32_t along = 0;
    TextDraw_CaretPosition(e.layout, &box, &lines[i], uint32_t(offset), &along);
    return CaretPlace{i, e.box.left + along, e.box.top + bandFrom(lines[i]), e.box.top + bandTo(lines[i])};
}

// The caret offset nearest to a point in window coordinates.
size_t offsetAtPoint(const EditRecord& e, IntPoint p) {
    const std::vector<TextLineRecord> lines = recordsOf(e.lines);
    if (lines.empty()) return 0;
    // Adding the scroll position back turns the window point into the unscrolled coordinates in
    // which the lines were broken.
    const int32_t v = p.v + e.scrollV - e.box.top;
    // Below the last line, a text ending in a return still has one empty line, whose only offset
    // is the end of the text.
    if (v >= bandTo(lines.back()) && !e.text.empty() && e.text.back() == '\r') return e.text.size();
    // A point above the lines falls to the first line and one below them to the last, so a drag
    // outside the box still gives an offset.
    size_t i = 0;
    while (i + 1 < lines.size() && v >= bandTo(lines[i])) ++i;
    const QDRect box = qd(e.box);
    // Starts at the line's beginning, so there is a usable offset even when the layout call does
    // not set one.
    uint32_t nearest = lines[i].start;
    TextDraw_PositionToOffset(e.layout, &box, &lines[i], p.h + e.scrollH - e.box.left, nullptr, &nearest);
    return nearest;
}

// Scrolls so that the active end of the selection lies in the view.
void scrollToSelection(EditRecord& e) {
    const CaretPlace c = caretPlace(e, e.selEnd);
    const int32_t width = e.view.right - e.view.left, height = e.view.bottom - e.view.top;
    // With a view from 10 to 210 and the caret at 310, the scroll becomes 310 - 10 - 200 + 1 =
    // 101, which shows the caret at 209, the last column inside the view.
    if (c.h - e.scrollH >= e.view.right) e.scrollH = c.h - e.view.left - width + 1;
    if (c.h - e.scrollH < e.view.left) e.scrollH = c.h - e.view.left;
    if (c.bottom - e.scrollV > e.view.bottom) e.scrollV = c.bottom - e.view.top - height;
    // Comes after the test of the bottom edge, so when a line is taller than the view its top wins
    // and stays visible.
    if (c.top - e.scrollV < e.view.top) e.scrollV = c.top - e.view.top;
    e.scrollH = std::max(e.scrollH, 0), e.scrollV = std::max(e.scrollV, 0);
}

void showCaret(EditRecord& e) {
    // Restarts the blink with the caret on, so it stays visible while the user types or moves it.
    e.caretShown = true;
    e.caretTick = Lib_GetTicks();
}

size_t selFrom(const EditRecord& e) { return std::min(e.selStart, e.selEnd); }
size_t selTo(const EditRecord& e) { return std::max(e.selStart, e.selEnd); }

void select(EditRecord& e, size_t from, size_t to) {
    // Offsets beyond the text are cut to its end, so callers may pass a position computed before a
    // change. The second offset becomes the active end and the first the anchor.
    e.selStart = std::min(from, e.text.size());
    e.selEnd = std::min(to, e.text.size());
    e.anchor = e.selStart;
    scrollToSelection(e);
    showCaret(e);
}

// Replaces the selection; refused whole (with a beep) when the record would grow too long.
bool replaceSelection(EditRecord& e, const std::string& text) {
    const size_t from = selFrom(e), to = selTo(e);
    // Counts the length after the replacement: 32760 characters with 10 selected and 20 coming in
    // would make 32770, over 32767, so nothing changes. An empty replacement deletes the
    // selection.
    if (e.text.size() - (to - from) + text.size() > kMaxEditCharacters) {
        beep();
        return false;
    }
    e.text.replace(from, to - from, text);
    recalculate(e);
    // Leaves the caret behind the inserted text. The lines have to be broken before this, because
    // select asks for the caret's place to scroll to it.
    select(e, from + text.size(), from + text.size());
    return true;
}

std::string selection(const EditRecord& e) { return e.text.substr(selFrom(e), selTo(e) - selFrom(e)); }

// The rectangles the selection covers, in window coordinates before clipping to the view.
std::vector<IntRect> selectionRects(const EditRecord& e) {
    std::vector<IntRect> out;
    const size_t from = selFrom(e), to = selTo(e);
    if (from == to) return out;
    // The ordered ends are used here, so a selection dragged backwards covers the same area as one
    // dragged forwards.
    const CaretPlace a = caretPlace(e, from), z = caretPlace(e, to);
    const int32_t sh = e.scrollH, sv = e.scrollV;
    // The scroll is added here and subtracted again below, so full-width parts end at a fixed
    // window edge however far the text is scrolled.
    const int32_t right = std::max(e.view.right, e.dest.right) + sh;
    if (a.line == z.line) {
        out.push_back(IntRect{a.h - sh, a.top - sv, z.h - sh, a.bottom - sv});
        return out;
    }
    out.push_back(IntRect{a.h - sh, a.top - sv, right - sh, a.bottom - sv});
    // Only when there are lines between the first and the last; with two adjacent lines the two
    // end pieces already meet.
    if (z.top > a.bottom) out.push_back(IntRect{e.box.left - sh, a.bottom - sv, right - sh, z.top - sv});
    out.push_back(IntRect{e.box.left - sh, z.top - sv, z.h - sh, z.bottom - sv});
    return out;
}

IntRect caretRect(const EditRecord& e) {
    const CaretPlace c = caretPlace(e, e.selEnd);
    // Just before the character, kept inside the view at its edges.
    const int32_t h = std::clamp(c.h - 1 - e.scrollH, e.view.left, std::max(e.view.left, e.view.right - 1));
    return IntRect{h, c.top - e.scrollV, h + 1, c.bottom - e.scrollV};
}

void setEditStyle(EditRecord& e, const EditStyle& style) {
    // Changes only the style. The lines still have the old measurements until recalculate or
    // placeRecord runs.
    e.style = style;
    fillStyle(e.textStyle, style);
}

// Gives the record its destination and view: the box's rectangle; a single line runs on.
void placeRecord(TextBox& b) {
    EditRecord& e = *b.edit;
    e.dest = e.view = b.rect;
    e.singleLine = b.singleLine;
    // The view keeps the real right edge, so the extra width serves line breaking only.
    if (b.singleLine) e.dest.right = kSingleLineRight;
    recalculate(e);
    scrollToSelection(e);
}

bool usable(const TextBox& b) { return b.visible && b.enabled && Iml_ElementUsable(); }

void redrawNow(const TextBox& b) {
    // Redraws the area and then flushes the canvas, so a blink or a typed character appears at
    // once.
    Iml_RedrawArea(&b.rect);
    if (GraphicsObject* canvas = Iml_CurrentCanvas()) PixBuf_FlushRect(canvas, 1, &b.rect);
}

// Caret and selection show only while the box can be typed into.
void activateRecord(TextBox& b) {
    if (!b.edit) return;
    // All of these conditions must hold together, so the handler calls this after changing any of
    // activation, focus, visibility or enabling.
    const bool active = b.active && b.editable && b.focused && usable(b);
    // No change means no redraw, so repeated messages do not make the box flicker.
    if (active == b.edit->active) return;
    if (active) showCaret(*b.edit);
    b.edit->active = active;
    redrawNow(b);  // the caret and the selection appear or go
}

void typeKey(TextBox& b, const ImlKeyEvent& e) {
    // The caller has already checked that the key is accepted, and redraws afterwards. The
    // movement keys act on the ordered ends of the selection and leave a bare caret.
    EditRecord& r = *b.edit;
    const uint8_t c = e.character;
    const size_t from = selFrom(r), to = selTo(r);
    if (c == 0x08) {  // delete backwards
        // With a bare caret the selection is first widened over the neighbouring character: a
        // caret at 5 selects 4 to 5, and the replacement deletes it. At the start of the text
        // nothing is widened and nothing goes.
        if (from == to && from > 0) r.selStart = from - 1, r.selEnd = to;
        replaceSelection(r, "");
    } else if (c == 0x7F) {  // delete forwards
        if (from == to && to < r.text.size()) r.selStart = from, r.selEnd = to + 1;
        replaceSelection(r, "");
    } else if (c == 0x1C) {  // left
        // With a selection, the left arrow only collapses it to its left end and does not step any
        // further; the right arrow does the same at the other end.
        const size_t at = from != to ? from : from > 0 ? from - 1 : 0;
        select(r, at, at);
    } else if (c == 0x1D) {  // right
        const size_t at = from != to ? to : std::min(to + 1, r.text.size());
        select(r, at, at);
    } else if (c == 0x1E || c == 0x1F) {  // up, down: the nearest offset on the line above or below
        const CaretPlace p = caretPlace(r, c == 0x1E ? from : to);
        // One pixel above the caret's band lies in the line above, and the band's bottom edge is
        // already the first row of the line below.
        const int32_t v = c == 0x1E ? p.top - 1 : p.bottom;
        // From the first line, up goes to the start of the text. The scroll is subtracted because
        // offsetAtPoint expects a window point and adds it back.
        const size_t at = c == 0x1E && p.top <= r.box.top ? 0
                          : offsetAtPoint(r, IntPoint{p.h - r.scrollH, v - r.scrollV});
        select(r, at, at);
    } else if (c == 0x01 || c == 0x04) {  // home, end
        const size_t at = c == 0x01 ? 0 : r.text.size();
        select(r, at, at);
    } else if (e.keyCode == kImlKeyConfirm || c == '\r') {
        replaceSelection(r, "\r");
    } else if (c >= 0x20) {
        replaceSelection(r, std::string(1, static_cast<char>(c)));
    }
    showCaret(r);
}

// Places the caret at the click, or with shift extends the selection to it, then follows the
// mouse while the button is held.
void clickRecord(TextBox& b, const ImlMouseEvent& event) {
    EditRecord& e = *b.edit;
    const size_t at = offsetAtPoint(e, event.local);
    // Shift keeps the old anchor. With the anchor at 3, a shift-click at 10 selects 3 to 10, and
    // dragging on to 1 turns it into 1 to 3 with the active end at 1.
    const size_t anchor = (event.modifiers & kImlModShift) ? e.anchor : at;
    const auto extendTo = [&](size_t to) {
        e.selStart = anchor, e.selEnd = to;  // the moving end is the active one
        e.anchor = anchor;
        scrollToSelection(e);
        showCaret(e);
    };
    extendTo(at);
    Iml_RedrawArea(&b.rect);
    Iml_TrackMouse([&](IntPoint p, bool) {
        const size_t to = offsetAtPoint(e, p);
        // Mouse moves within the same character change nothing, so they cost no redraw.
        if (to == e.selEnd) return;
        extendTo(to);
        Iml_RedrawArea(&b.rect);
        if (GraphicsObject* canvas = Iml_CurrentCanvas()) PixBuf_FlushRect(canvas, 1, &b.rect);
    });
}

void drawEditable(GraphicsObject* canvas, TextBox& b) {
    EditRecord& e = *b.edit;
    // The frame lies outside the box's rectangle, so the text keeps the whole rectangle for
    // itself.
    const IntRect around{b.rect.left - 2, b.rect.top - 2, b.rect.right + 2, b.rect.bottom + 1};
    Canvas_SetBackColor(canvas, &b.background);
    Canvas_EraseRect(canvas, &around);
    Canvas_SetPen(canvas, &b.foreground, &b.background, &kPatternBlack, 1);
    Canvas_FrameRect(canvas, &around);
    RgnHandle saved = Canvas_CopyClip(canvas);
    // Scrolled text, and selection rectangles that reach beyond the view, must not paint over the
    // frame or neighbouring elements. The saved clip is put back below.
    Canvas_ClipToRect(canvas, &e.view);
    // The layout was broken without scrolling, so the scroll position is applied by moving the
    // rectangle it is drawn in.
    const IntRect shifted{e.box.left - e.scrollH, e.box.top - e.scrollV, e.box.right - e.scrollH,
                          e.box.bottom - e.scrollV};
    Canvas_DrawTextLayout(canvas, e.layout, &shifted, nullptr);
    if (e.active) {
        // A selection is shown by inverting the text already drawn, so it has to come after the
        // text. The caret shows only when nothing is selected.
        if (e.selStart != e.selEnd) {
            for (const IntRect& r : selectionRects(e)) Canvas_InvertRect(canvas, &r);
        } else if (e.caretShown) {
            const IntRect caret = caretRect(e);
            Canvas_SetPen(canvas, &e.style.colour, &b.background, &kPatternBlack, 1);
            Canvas_PaintRect(canvas, &caret);
        }
    }
    if (saved) {
        Canvas_SetClip(canvas, saved);
        Geom_DisposeRegion(saved);
    }
    Canvas_Reset(canvas, true, true, true, false, false);
}

// --- Display boxes

LibStatus newLayout(TextBox& b) {
    // Stops at the first failure and leaves what was already made in the box; the caller clears it
    // with disposeLayout.
    b.lines = Mem_NewHandle(0);
    if (!b.lines || TextDraw_NewStyle(&b.baseStyle) != kLibErrNone) return kLibErrNoMemory;
    fillStyle(b.baseStyle, fontOf(b, ImlTextStyle()));
    if (LibStatus err = TextDraw_NewLayout(nullptr, 0, 0, b.baseStyle, &b.layout); err != kLibErrNone) return err;
    if (LibStatus err = TextDraw_SetLayoutOptions(b.layout, 0); err != kLibErrNone) return err;
    // Without an alignment on the element, the layout keeps its own default flush.
    if (b.alignmentFound)
        if (LibStatus err = TextDraw_SetLayoutControl(b.layout, flushOf(b.alignment), kTextLineFlush); err != kLibErrNone)
            return err;
    return kLibErrNone;
}

void disposeLayout(TextBox& b) {
    // Clears the pointers as well, since both unrealise and dispose come through here. The group
    // styles go last, after the layout that used them.
    TextDraw_DisposeLayout(b.layout);
    TextDraw_DisposeStyle(b.baseStyle);
    Mem_DisposeHandle(b.lines);
    b.layout = nullptr, b.baseStyle = nullptr, b.lines = nullptr;
    b.text.clear();
    disposeStyles(b);
}

void tellLayout(TextBox& b) {
    // Call after each change of the text: a change can move the string's buffer or alter its
    // length, and the layout was told both.
    TextDraw_SetLayoutText(b.layout, reinterpret_cast<const uint16_t*>(b.text.data()), 0, uint32_t(b.text.size()));
}

// The lines of the last drawing; broken now when the box was never drawn.
std::vector<TextLineRecord> displayLines(TextBox& b) {
    // Setting the rectangle or replacing the text empties the handle, so a link test between that
    // and the next drawing still sees current lines.
    if (b.layout && Mem_GetHandleSize(b.lines) == 0 && !b.text.empty()) {
        const QDRect box = qd(b.rect);
        TextDraw_BreakTextBox(b.layout, &box, b.lines);
    }
    return recordsOf(b.lines);
}

// Positions in a display box along and across its lines, and back to window rectangles.
struct Frame {
    // Borrowed, so a frame must not outlive its box.
    const TextBox& b;
    // Take a box from (10, 20) to (110, 220) and the point h 100, v 50. Unrotated it is 90 along
    // and 30 across. Rotated, lines run downwards and stack from the right edge, so it is 30 along
    // and 10 across.
    int32_t along(IntPoint p) const { return b.layoutRotated ? p.v - b.rect.top : p.h - b.rect.left; }
    int32_t across(IntPoint p) const { return b.layoutRotated ? b.rect.right - p.h : p.v - b.rect.top; }
    int32_t extent() const { return b.layoutRotated ? b.rect.bottom - b.rect.top : b.rect.right - b.rect.left; }
    IntRect rect(int32_t alongFrom, int32_t alongTo, int32_t acrossFrom, int32_t acrossTo) const {
        // Reversed or zero spans give an empty rectangle, which hit testing and highlighting both
        // pass over.
        if (alongTo <= alongFrom || acrossTo <= acrossFrom) return IntRect{0, 0, 0, 0};
        if (b.layoutRotated)
            return IntRect{b.rect.right - acrossTo, b.rect.top + alongFrom, b.rect.right - acrossFrom, b.rect.top + alongTo};
        return IntRect{b.rect.left + alongFrom, b.rect.top + acrossFrom, b.rect.left + alongTo, b.rect.top + acrossTo};
    }
};

int32_t caretAlong(const TextBox& b, const TextLineRecord& line, size_t offset) {
    const QDRect box = qd(b.rect);
    int32_t along = 0;
    TextDraw_CaretPosition(b.layout, &box, &line, uint32_t(offset), &along);
    return along;
}

size_t visibleEnd(const TextBox& b, const TextLineRecord& line) {
    // Trailing white space does not count as text that can be clicked. For a line "ab" followed by
    // a space and a return this is the offset behind the "b"; a line of nothing but white space
    // gives its start.
    size_t end = line.end;
    while (end > line.start && isWhite(b.text[end - 1])) --end;
    return end;
}

// The character of the display text under a point, or none.
std::optional<size_t> offsetAt(TextBox& b, IntPoint p) {
    if (!b.layout) return std::nullopt;
    const std::vector<TextLineRecord> lines = displayLines(b);
    const Frame f{b};
    const int32_t across = f.across(p), along = f.along(p);
    for (const TextLineRecord& line : lines) {
        // The first line whose band holds the point decides; later lines are not tried.
        if (across < bandFrom(line) || across >= bandTo(line)) continue;
        // Blank space beside a line is not text, so a click to the right of a short line that ends
        // in a link does not hit the link.
        if (along < caretAlong(b, line, line.start) || along >= caretAlong(b, line, visibleEnd(b, line)))
            return std::nullopt;
        const QDRect box = qd(b.rect);
        uint32_t under = 0;
        if (TextDraw_PositionToOffset(b.layout, &box, &line, along, &under, nullptr) != kLibErrNone) return std::nullopt;
        return under;
    }
    return std::nullopt;
}

const Link* linkAt(TextBox& b, IntPoint p) {
    // The pointer returned leads into the box's list and is good only until the links change.
    const auto offset = offsetAt(b, p);
    if (!offset) return nullptr;
    for (const Link& l : b.links)
        if (l.start <= *offset && *offset < l.start + l.length) return &l;
    return nullptr;
}

// The three rectangles over a link's text: its part of the first line, the lines between, its
// part of the last line (one rectangle when it stays on one line).
std::array<IntRect, 3> linkRects(TextBox& b, const Link& link) {
    std::array<IntRect, 3> out{};
    const std::vector<TextLineRecord> lines = displayLines(b);
    if (lines.empty() || link.length == 0) return out;
    const size_t start = link.start, end = link.start + link.length;
    const auto lineOf = [&](size_t offset) {
        size_t i = 0;
        while (i + 1 < lines.size() && lines[i + 1].start <= offset) ++i;
        return i;
    };
    // The end is exclusive, so the last character is looked up instead. A link that stops exactly
    // at a line break would otherwise claim the line after it.
    const size_t first = lineOf(start), last = lineOf(end - 1);
    const Frame f{b};
    const TextLineRecord &a = lines[first], &z = lines[last];
    // Starts two pixels early, so the highlight stands a little clear of the first letter.
    const int32_t from = caretAlong(b, a, start) - 2;
    if (first == last) {
        out[0] = f.rect(from, caretAlong(b, a, end), bandFrom(a), bandTo(a));
        return out;
    }
    // When only trailing white space of the link is on the first line, the visible end lies before
    // its start; the maximum keeps the two-pixel lead-in then.
    out[0] = f.rect(from, std::max(caretAlong(b, a, visibleEnd(b, a)), from + 2), bandFrom(a), bandTo(a));
    // Spans the box from the bottom of the first line to the top of the last. For adjacent lines
    // that leaves no height, and the piece comes out empty.
    out[1] = f.rect(-2, f.extent(), bandTo(a), bandFrom(z));
    out[2] = f.rect(-2, caretAlong(b, z, std::min<size_t>(end, z.end)), bandFrom(z), bandTo(z));
    return out;
}

bool inAny(const std::array<IntRect, 3>& rects, IntPoint p) {
    return std::any_of(rects.begin(), rects.end(), [&](const IntRect& r) { return contains(r, p); });
}

void highlight(const std::array<IntRect, 3>& rects) {
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    if (!canvas) return;
    std::vector<IntRect> drawn;
    // Inverts the pixels, so a second call with the same rectangles restores them. Callers have to
    // keep count of which state is showing.
    for (const IntRect& r : rects)
        if (!emptyRect(r)) Canvas_InvertRect(canvas, &r), drawn.push_back(r);
    if (!drawn.empty()) PixBuf_FlushRect(canvas, int32_t(drawn.size()), drawn.data());
}

LibStatus trackLink(TextBox& b, IntPoint at, bool track, ImlEventResult* result) {
    const Link* link = linkAt(b, at);
    if (!link) return kLibErrNone;
    // The target is copied, and the rectangles are computed before the first notification, so
    // nothing later reads the link while the client or the mouse tracking runs.
    const std::string target = link->target.substr(0, kLinkTargetLimit);
    // Without tracking the link is reported straight away, with no highlight and no notifications.
    if (!track) {
        if (result) result->handled = true, result->link = target;
        return kLibErrNone;
    }
    const std::array<IntRect, 3> rects = linkRects(b, *link);
    Iml_NotifyClient(12);
    highlight(rects);
    bool inside = true;
    const bool released = Iml_TrackMouse([&](IntPoint p, bool) {
        const bool now = inAny(rects, p);
        // Acts only when the pointer crosses the edge of the link, so each crossing inverts the
        // highlight once and sends one message: 13 on leaving, 14 on coming back.
        if (now == inside) return;
        inside = now;
        highlight(rects);
        Iml_NotifyClient(inside ? 14 : 13);
    });
    Iml_NotifyClient(15);
    // Only a button released over the link follows it. The pointer may leave and return in
    // between.
    if (!released || !inside) return kLibErrNone;
    highlight(rects);
    if (result) result->handled = true, result->link = target;
    return kLibErrNone;
}

// The style of a run of a display box: one per group, made the first time the group is met.
LibStatus runStyle(TextBox& b, const ImlTextStyle& s, uint32_t group, TextStyle** out) {
    // The group number alone is the key: a later run of the same group gets the style made for the
    // first, whatever style it passes.
    for (const GroupStyle& g : b.styles)
        if (g.group == group) return *out = g.style, kLibErrNone;
    TextStyle* style = nullptr;
    if (TextDraw_NewStyle(&style) != kLibErrNone) return kLibErrNoMemory;
    if (LibStatus err = fillStyle(style, fontOf(b, s)); err != kLibErrNone) {
        TextDraw_DisposeStyle(style);
        return err;
    }
    // The style belongs to the list only once the entry is in. If the list cannot grow, it is
    // disposed here so that it does not leak.
    try {
        b.styles.push_back(GroupStyle{group, style});
    } catch (const std::bad_alloc&) {
        TextDraw_DisposeStyle(style);
        return kLibErrNoMemory;
    }
    *out = style;
    return kLibErrNone;
}

// Appends a run of the content walk to the box's text.
LibStatus appendRun(TextBox& b, Run run) {
    // Taken before the text grows, so it is where this run starts.
    const size_t offset = b.editable ? b.edit->text.size() : b.text.size();
    if (b.editable) {
        const std::string bytes = narrow(run.text);
        // Cuts the content at the record's limit: with 32760 characters already in, a run of 20
        // adds its first 7.
        b.edit->text += bytes.substr(0, kMaxEditCharacters - std::min(kMaxEditCharacters, b.edit->text.size()));
    } else {
        b.text += run.text;
        // The layout has to know the longer text before a style can be set on the new range.
        tellLayout(b);
        if ((run.style.bits & kImlStyleLink) && !run.style.link.empty()) {
            // Runs that touch and have the same target become one link, so a link with a bold word
            // in the middle is highlighted and clicked as a whole.
            if (!b.links.empty() && b.links.back().start + b.links.back().length == offset &&
                b.links.back().target == run.style.link)
                b.links.back().length += run.text.size();
            else
                b.links.push_back(Link{offset, run.text.size(), run.style.link});
        }
        TextStyle* style = nullptr;
        if (LibStatus err = runStyle(b, run.style, run.group, &style); err != kLibErrNone) return err;
        if (TextDraw_SetRunStyle(b.layout, style, uint32_t(offset), uint32_t(run.text.size())) != kLibErrNone)
            return kErrStyleRefused;
    }
    b.runs.push_back(std::move(run));
    return kLibErrNone;
}

// Gives an edit record's whole text the style of the first run (or the element's own), without
// the link bit, and selects it all.
void styleEditText(TextBox& b) {
    ImlTextStyle style = b.runs.empty() ? Iml_ElementTextStyle() : b.runs.front().style;
    // Without this, text that came from inside a link would be underlined and in the link colour
    // while being edited.
    style.bits &= ~kImlStyleLink;
    // The style comes before the placing, because placeRecord breaks the lines with the style's
    // measurements.
    setEditStyle(*b.edit, fontOf(b, style));
    placeRecord(b);
    select(*b.edit, 0, b.edit->text.size());
}

// The content as runs, white space collapsed outside PRE, with the element texts of P, BR,
// DT, DD and LI.
LibStatus gatherRuns(TextBox& b, ImlNode* element) {
    b.runs.clear();
    b.links.clear();
    ImlNode* const tree = Iml_ElementTree();
    // Starts as if white space had gone before, so leading white space of the content is dropped.
    bool previousEndsWhite = true;
    ImlTextStyle style;
    uint32_t group = 0;
    for (ImlNode* n = Iml_NextContentNode(tree, element, nullptr, &style, &group); n;
         n = Iml_NextContentNode(tree, element, n, &style, &group)) {
        std::u16string contribution;
        bool elementText = false;
        if (n->kind == kImlNodeText) {
            contribution = n->isUtf16 ? n->text16 : wide(n->text);
        } else if (n->kind == kImlNodeEmpty || n->kind == kImlNodeElement) {
            elementText = true;
            if (n->name == "P") contribution = u"\n\n";
            else if (n->name == "BR" || n->name == "DT" || n->name == "DD") contribution = u"\n";
            else if (n->name == "LI") contribution = std::u16string(u"\n") + kBullet + u" ";
        }
        if (contribution.empty()) continue;
        // Line breaks that stand for elements are not collapsed, or the two of a P would shrink to
        // a single space.
        const bool collapse = !(style.bits & kImlStylePreformatted) && !elementText;
        Run run{u"", style, group};
        for (size_t i = 0; i < contribution.size(); ++i) {
            char16_t c = contribution[i];
            // A return followed by a line feed counts as one break.
            if (c == '\r' && i + 1 < contribution.size() && contribution[i + 1] == '\n') ++i, c = '\n';
            if (collapse) {
                if (isWhite(c)) {
                    // White space survives only as the first of its kind, also across runs: "Hello
                    // " followed by " world" in another element gives "Hello world".
                    if ((!run.text.empty() && run.text.back() == ' ') || (run.text.empty() && previousEndsWhite)) continue;
                    c = ' ';
                }
                run.text += c;
            } else if (c == '\t') {
                run.text += u"    ";
            } else {
                // Both kinds of break are stored as a return, the character that caret placement
                // tests for at the end of the text.
                run.text += (c == '\n' || c == '\r') ? u'\r' : c;
            }
        }
        // A run that collapsed to nothing is skipped and leaves the note about the previous white
        // space as it was.
        if (run.text.empty()) continue;
        previousEndsWhite = isWhite(run.text.back());
        if (LibStatus err = appendRun(b, std::move(run)); err != kLibErrNone) return err;
    }
    // An edit record is styled and broken into lines once, after all its text is in.
    if (b.editable) styleEditText(b);
    return kLibErrNone;
}

LibStatus drawBox(GraphicsObject* canvas, TextBox& b) {
    if (b.foregroundSet) Canvas_SetForeColor(canvas, &b.foreground);
    if (b.backgroundSet) Canvas_SetBackColor(canvas, &b.background);
    LibStatus err = kLibErrNone;
    if (b.edit) {
        drawEditable(canvas, b);
    } else if (b.layout) {
        err = Canvas_DrawTextLayout(canvas, b.layout, &b.rect, b.lines);
        // Read after drawing, so that link hit tests and highlights use the direction the lines
        // were drawn in.
        TextDraw_GetLayoutControl(b.layout, kTextLineRotation, 4, &b.layoutRotated);
    }
    Canvas_Reset(canvas, true, true, true, false, false);
    return err;
}

LibStatus command(TextBox& b, int32_t n, ImlEventResult* result) {
    if (!b.editable || !b.edit) return kLibErrNone;
    // Commands count as handled in an editable box even when they end up changing nothing, such as
    // a paste with nothing on the clipboard.
    if (result) result->handled = true;
    EditRecord& e = *b.edit;
    platform::Clipboard clipboard;
    switch (n) {
    case 3:  // cut
    case 4:  // copy
        clipboard.setText(macroman::decode(selection(e)));
        if (n == 3) replaceSelection(e, "");
        break;
    case 5: {  // paste
        const auto text = clipboard.text();
        if (!text || text->empty()) return kLibErrNone;
        const auto bytes = macroman::encode(*text);
        // A paste is taken whole or refused whole with a beep: one character outside the allowed
        // set, or a line break in a single-line box, is enough, and so is text that cannot be
        // converted.
        if (!bytes || !std::all_of(bytes->begin(), bytes->end(), [&](char c) {
                return b.allowed[static_cast<uint8_t>(c)] && !(b.singleLine && (c == '\r' || c == '\n'));
            })) {
            beep();
            return kLibErrNone;
        }
        replaceSelection(e, *bytes);
        break;
    }
    case 6: replaceSelection(e, ""); break;
    case 8: select(e, 0, e.text.size()); break;
    default: return kLibErrNone;
    }
    redrawNow(b);
    return kLibErrNone;
}

TextBox* boxOf(MemHandle data) { return data ? Iml_HandlerState<TextBox>(data) : nullptr; }

}  // namespace

LibStatus Iml_MakeRunStyle(MemHandle box, const ImlTextStyle& style, uint32_t group, TextStyle** out) {
    if (out) *out = nullptr;
    TextBox* const b = boxOf(box);
    if (!b) return kLibErrParam;
    // An edit record has a single style, so it applies to the whole text, and no style is handed
    // out. In a display box the style returned stays the property of the box.
    if (b->edit) {
        setEditStyle(*b->edit, fontOf(*b, style));
        recalculate(*b->edit);
        return kLibErrNone;
    }
    TextStyle* made = nullptr;
    const LibStatus err = runStyle(*b, style, group, &made);
    if (out) *out = made;
    return err;
}

LibStatus Iml_TrackLink(WindowRef, CGrafPtr port, MemHandle box, IntPoint point, bool track, ImlEventResult* result) {
    TextBox* const b = boxOf(box);
    // Only display boxes have links; an editable box reports nothing and no error.
    if (!b || b->editable) return kLibErrNone;
    const PortSaver saver;
    if (port) Port_SetPort(port);
    return trackLink(*b, point, track, result);
}

void Iml_HighlightLink(WindowRef, MemHandle, const std::array<IntRect, 3>& rects) { highlight(rects); }

LibStatus Iml_TextBoxHandler(WindowRef, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message, void* p1, void* p2) {
    const PortSaver saver;
    if (port) Port_SetPort(port);
    if (message == kImlMsgCreate) {
        TextBox* b = nullptr;
        if (Iml_NewHandlerState(data, &b) != kLibErrNone) return kLibErrNoMemory;
        static uint32_t lastId = 0;
        // The low 16 bits count the boxes and the high half marks the kind: the first box gets
        // 0x54420001. Masking keeps a large count from spilling into the mark.
        b->focusId = kFocusIdBase + (++lastId & 0xFFFF);
        b->isUtf16 = node->isUtf16;
        b->alignmentFound = Iml_ElementAlignment(&b->alignment);
        if (auto e = Iml_NodeAttribute(node, "EDITABLE")) b->editable = Iml_ParseBoolean(*e);
        if (auto fg = Iml_ElementAttribute("FGCOLOR", true)) b->foreground = Iml_ParseColour(node->isUtf16, *fg), b->foregroundSet = true;
        if (auto bg = Iml_ElementAttribute("BGCOLOR", true)) b->background = Iml_ParseColour(node->isUtf16, *bg), b->backgroundSet = true;
        if (auto allow = Iml_NodeAttribute(node, "ALLOW")) {
            // With an ALLOW attribute only the characters it lists are accepted, and of those only
            // printable ASCII.
            std::fill(std::begin(b->allowed), std::end(b->allowed), false);
            for (const char c : *allow)
                if (c >= 0x20 && c <= 0x7E) b->allowed[static_cast<uint8_t>(c)] = true;
        }
        return kLibErrNone;
    }
    TextBox* const b = boxOf(data);
    // Messages before create or after dispose find no state and do nothing.
    if (!b) return kLibErrNone;
    switch (message) {
    case kImlMsgRealise: {
        if (auto single = Iml_NodeAttribute(node, "SINGLE")) {
            b->singleLine = Iml_ParseBoolean(*single);
        } else {
            ImlTextStyle style = Iml_ElementTextStyle();
            Iml_NextTextRun(Iml_ElementTree(), node, nullptr, &style, nullptr);
            // Without a SINGLE attribute the box is taken as single-line when it is too low for
            // two lines of its first text: size 12 in a height of 20 gives 24 >= 20, while a
            // height of 30 allows several lines. The rectangle has to be set before this.
            b->singleLine = 2 * style.size >= b->rect.bottom - b->rect.top;
        }
        if (b->editable) {
            if (!(b->edit = newEditRecord())) return kLibErrNoMemory;
            if (b->alignmentFound) b->edit->flush = flushOf(b->alignment);
        } else if (LibStatus err = newLayout(*b); err != kLibErrNone) {
            disposeLayout(*b);
            return err;
        }
        return gatherRuns(*b, node);
    }
    // Drops the content but keeps the box with its colours, flags and focus id, so that it can be
    // realised again.
    case kImlMsgUnrealise:
        for (Link& l : b->links) l.target.clear();
        b->runs.clear(), b->links.clear();
        disposeLayout(*b);
        disposeEditRecord(b->edit);
        return kLibErrNone;
    case kImlMsgDispose:
        disposeLayout(*b);
        disposeEditRecord(b->edit);
        delete b;
        // The state has been deleted, so the handle is emptied to leave no reference to it behind.
        Mem_SetHandleSize(data, 0);
        return kLibErrNone;
    case kImlMsgOwnsId: *static_cast<uint8_t*>(p2) = *static_cast<const uint32_t*>(p1) == b->focusId; return kLibErrNone;
    case kImlMsgHit: *static_cast<uint8_t*>(p2) = !emptyRect(b->rect) && contains(b->rect, static_cast<const ImlMouseEvent*>(p1)->local); return kLibErrNone;
    case kImlMsgDraw:
        if (GraphicsObject* canvas = Iml_CurrentCanvas(); canvas && (b->layout || b->edit)) return drawBox(canvas, *b);
        return kLibErrNone;
    case kImlMsgIdle:
        if (b->edit && b->focused && b->edit->active && b->edit->selStart == b->edit->selEnd) {
            EditRecord& e = *b->edit;
            const uint32_t now = Lib_GetTicks();
            // The unsigned difference stays right when the tick count wraps round.
            if (now - e.caretTick >= kImlCaretBlinkTicks) {
                e.caretShown = !e.caretShown;
                e.caretTick = now;
                redrawNow(*b);
            }
        }
        return kLibErrNone;
    case kImlMsgClick: {
        const auto& event = *static_cast<const ImlMouseEvent*>(p1);
        if (b->editable) {
            if (!b->edit || !b->enabled || !usable(*b)) return kLibErrNone;
            // Taking the focus normally selects the whole text. The flag prevents that, so the
            // anchor survives for a shift-click.
            b->clickTakesFocus = true;
            Iml_TakeFocus(b->focusId);
            b->clickTakesFocus = false;
            clickRecord(*b, event);
            return kLibErrNone;
        }
        return trackLink(*b, event.local, true, static_cast<ImlEventResult*>(p2));
    }
    case kImlMsgKey: {
        const auto& e = *static_cast<const ImlKeyEvent*>(p1);
        if (!b->editable || !b->edit || !b->focused || !usable(*b)) return kLibErrNone;
        // Confirm makes a new line and is refused in a single-line box. The key codes listed next
        // pass whatever ALLOW says, and other keys need their character in the allowed set.
        const bool accepted = e.keyCode == kImlKeyConfirm ? !b->singleLine
                              : (e.keyCode == 0x93 || (e.keyCode >= 0x96 && e.keyCode <= 0x9F)) ? true
                                                                                                : b->allowed[e.character];
        if (!accepted) return kLibErrNone;
        typeKey(*b, e);
        redrawNow(*b);
        static_cast<ImlEventResult*>(p2)->handled = true;
        return kLibErrNone;
    }
    case kImlMsgCursor: {
        int16_t cursor = kImlCursorArrow;
        if (b->enabled && b->editable) cursor = 1;
        else if (b->enabled && !b->links.empty() && p1 && linkAt(*b, static_cast<const ImlMouseEvent*>(p1)->local))
            cursor = kImlCursorHand;
        *static_cast<int16_t*>(p2) = cursor;
        return kLibErrNone;
    }
    case kImlMsgActivate:
    case kImlMsgDeactivate:
        b->active = message == kImlMsgActivate;
        activateRecord(*b);
        return kLibErrNone;
    case kImlMsgFocusIds:
        if (b->editable && b->enabled && Iml_ElementUsable()) static_cast<std::vector<uint32_t>*>(p2)->push_back(b->focusId);
        return kLibErrNone;
    case kImlMsgSetFocus: {
        const uint32_t id = *static_cast<const uint32_t*>(p1);
        // A display box refuses the focus, but an id of 0, which takes the focus away, is accepted
        // by either kind.
        if (id && !b->editable) return kLibErrState;
        // Focus that comes by some other way than a click selects the whole text, so typing
        // replaces it.
        if (id && !b->clickTakesFocus && b->edit) select(*b->edit, 0, b->edit->text.size());
        b->focused = id != 0;
        activateRecord(*b);
        return kLibErrNone;
    }
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = b->rect; return kLibErrNone;
    case kImlMsgSetRect:
        b->rect = *static_cast<const IntRect*>(p1);
        if (b->edit) placeRecord(*b);
        // The old lines were broken for the old rectangle; emptying them makes displayLines break
        // them again.
        if (b->lines) Mem_SetHandleSize(b->lines, 0);
        return kLibErrNone;
    case kImlMsgGetText: return Iml_HandOutText("", p2);
    case kImlMsgGetValueText:
        if (b->editable) return Iml_HandOutText(b->edit ? b->edit->text : std::string(), p2);
        // Display text goes out as the bytes of its UTF-16 units, two for each character, while
        // edit text goes out as Mac OS Roman.
        return Iml_HandOutText(std::string(reinterpret_cast<const char*>(b->text.data()), b->text.size() * 2), p2);
    case kImlMsgSetValueText: {
        const std::string text = Iml_TitleText(static_cast<MemHandle>(p1));
        if (text.size() > kMaxEditCharacters) return kLibErrParam;
        // Taken from the first run of the original content, so replacing the text repeatedly keeps
        // the same look.
        ImlTextStyle style = b->runs.empty() ? Iml_ElementTextStyle() : b->runs.front().style;
        style.bits &= ~kImlStyleLink;
        if (b->edit) {
            b->edit->text = text;
            setEditStyle(*b->edit, fontOf(*b, style));
            placeRecord(*b);
            select(*b->edit, 0, text.size());
        } else if (b->layout) {
            b->text = wide(text);
            tellLayout(*b);
            TextStyle* s = nullptr;
            // Replaced text is in the first run's style; an own entry keeps it apart from the
            // link's underlined one.
            for (GroupStyle& g : b->styles)
                if (g.group == kNoGroup) TextDraw_DisposeStyle(g.style), g.style = nullptr;
            b->styles.erase(std::remove_if(b->styles.begin(), b->styles.end(),
                                           [](const GroupStyle& g) { return g.style == nullptr; }),
                            b->styles.end());
            if (LibStatus err = runStyle(*b, style, kNoGroup, &s); err != kLibErrNone) return err;
            // An empty text has no range to put a style on.
            if (!b->text.empty() && TextDraw_SetRunStyle(b->layout, s, 0, uint32_t(b->text.size())) != kLibErrNone)
                return kErrStyleRefused;
            Mem_SetHandleSize(b->lines, 0);
        }
        return kLibErrNone;
    }
    case kImlMsgGetValue: *static_cast<int32_t*>(p2) = 0; return kLibErrNone;
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = b->visible; return kLibErrNone;
    case kImlMsgSetVisible:
        b->visible = *static_cast<const uint8_t*>(p1) != 0;
        // A box that can no longer be used gives up the focus; the flag is changed first, so the
        // box already counts as hidden while that happens.
        if (!b->visible && b->focused) Iml_TakeFocus(0);
        activateRecord(*b);
        return kLibErrNone;
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = b->enabled; return kLibErrNone;
    case kImlMsgSetEnabled:
        b->enabled = *static_cast<const uint8_t*>(p1) != 0;
        if (!b->enabled && b->focused) Iml_TakeFocus(0);
        activateRecord(*b);
        return kLibErrNone;
    case 76: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->foreground); return kLibErrNone;
    case 78: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->background); return kLibErrNone;
    case 77:
    case 79: {
        const uint32_t v = *static_cast<const uint32_t*>(p1);
        // Unpacks 0xAARRGGBB from the top byte down: 0xFF336699 gives alpha FF, red 33, green 66
        // and blue 99.
        const ArgbColor c{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        if (message == 77) b->foreground = c, b->foregroundSet = true;
        else b->background = c, b->backgroundSet = true;
        return kLibErrNone;
    }
    default: break;
    }
    // Messages between these two limits carry a command in their number: kImlMsgCommand + 5
    // reaches command as 5, paste.
    if (message > kImlMsgCommand && message < kImlMsgActivate)
        return command(*b, message - kImlMsgCommand, static_cast<ImlEventResult*>(p2));
    return kLibErrNone;
}

bool Iml_TextBoxText(MemHandle data, std::u16string* display, std::string* edit, bool* singleLine,
                     std::vector<uint32_t>* runStyles) {
    TextBox* const b = boxOf(data);
    if (!b) return false;
    // A display box fills this text and an editable one the other, so whichever does not apply
    // comes back empty.
    if (display) *display = b->text;
    if (edit) *edit = b->edit ? b->edit->text : std::string();
    if (singleLine) *singleLine = b->singleLine;
    if (runStyles) {
        runStyles->clear();
        for (const Run& r : b->runs) runStyles->push_back(r.style.bits);
    }
    return true;
}

bool Iml_TextBoxLayout(MemHandle data, ImlTextBoxView* out) {
    TextBox* const b = boxOf(data);
    if (!b || !out) return false;
    *out = ImlTextBoxView();
    // For a display box never drawn this breaks the lines now, so asking for the view can fill the
    // box's line handle.
    const std::vector<TextLineRecord> lines = b->edit ? recordsOf(b->edit->lines) : displayLines(*b);
    for (const TextLineRecord& l : lines) out->lines.push_back({l.start, l.end});
    out->styleCount = b->styles.size();
    if (const EditRecord* e = b->edit) {
        out->selStart = e->selStart, out->selEnd = e->selEnd;
        // One past the last line listed when the text ends with a return.
        out->caretLine = int32_t(caretPlace(*e, e->selEnd).line);
        out->caret = caretRect(*e);
        out->caretShown = e->active && e->caretShown && e->selStart == e->selEnd;
        out->active = e->active;
    }
    return true;
}

bool Iml_TextBoxLinkAt(MemHandle data, IntPoint at, std::string* target, std::array<IntRect, 3>* rects) {
    TextBox* const b = boxOf(data);
    if (!b || b->editable) return false;
    const Link* link = linkAt(*b, at);
    if (!link) return false;
    if (target) *target = link->target;
    // The same rectangles that tracking highlights, in window coordinates; pieces that are not
    // needed are empty.
    if (rects) *rects = linkRects(*b, *link);
    return true;
}
