/*
 * Draws the markup library's border element, a box or a rule with an optional title set into its
 * top edge, and answers the element's messages. The handler keeps one ImlBorderData behind the
 * data handle: creation fills it from the attributes, realisation takes missing colours from the
 * canvas, and drawing hands it to Iml_DrawBorder. That function first measures the title to find
 * the opening g0 to g1, then paints fill, outline, bevel and text in that order, each over the
 * last. The outline and bevel helpers all leave the same opening free.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/graphics/canvas.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"

namespace {

constexpr int32_t kChip = 16;           // the chipped corner's size
constexpr int32_t kTitleMinimumWidth = 20;




// Takes the colour by value and copies the result, so the caller's colour stays as it was.
ArgbColor dark(ArgbColor c) { return *Geom_DarkenColor(&c); }
ArgbColor light(ArgbColor c) { return *Geom_LightenColor(&c); }

// Leaves the pen at the second point, from which callers carry on with Canvas_LineTo.
void line(GraphicsObject* c, int32_t h0, int32_t v0, int32_t h1, int32_t v1) {
    Canvas_MoveTo(c, h0, v0);
    Canvas_LineTo(c, h1, v1);
}

void pen(GraphicsObject* c, const ArgbColor& colour, const Pattern& pattern) {
    const ArgbColor white{255, 255, 255, 255};
    Canvas_SetPen(c, &colour, &white, &pattern, 1);
}

// A negative amount shrinks the rectangle, which is how the inner bevel rings are made.
IntRect grown(const IntRect& r, int32_t by) { return IntRect{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// The top-and-left rings of a box (bevel step b), and the bottom-and-right ones (step d).
void upperRing(GraphicsObject* c, const IntRect& r, int32_t g0, int32_t g1, int32_t s) {
    // Draws leftwards from the opening, down the left side, then the top edge right of the
    // opening. Without a title g0 is the box's right and g1 its left, so the two top strokes
    // overlap and leave no gap. The step s widens the opening by a pixel at each end per outward
    // ring.
    line(c, g0 - s, r.top, r.left, r.top);
    Canvas_LineTo(c, r.left, r.bottom - 1);
    line(c, r.right - 1, r.top, g1 + s, r.top);
}

// Starts and ends one pixel inside the corners it shares with upperRing, so neither shade paints
// over the other there.
void lowerRing(GraphicsObject* c, const IntRect& r, bool chipped) {
    Canvas_MoveTo(c, r.left + 1, r.bottom);
    if (chipped) {
        Canvas_LineTo(c, r.right - kChip, r.bottom);
        Canvas_LineTo(c, r.right - kChip, r.bottom - kChip);
        Canvas_LineTo(c, r.right, r.bottom - kChip);
    } else {
        Canvas_LineTo(c, r.right, r.bottom);
    }
    Canvas_LineTo(c, r.right, r.top + 1);
}

// Shortens the line as the rings move out, which tapers the ends: edges 10 and 110 grown by s = 2
// are 8 and 112, and the line runs from 13 to 107.
void ruleRing(GraphicsObject* c, const IntRect& r, int32_t v, int32_t g0, int32_t g1, int32_t s) {
    Canvas_MoveTo(c, r.left + 2 * s + 1, v);
    if (g0 != g1) {
        Canvas_LineTo(c, g0 - s, v);
        Canvas_MoveTo(c, g1 + s, v);
    }
    Canvas_LineTo(c, r.right - 2 * s - 1, v);
}

}  // namespace

// Returns the shortened text without its dots; the caller adds "..." when `shortened` is set. At 6
// pixels a character and a limit of 60, a title of 12 characters keeps 7, since 7 + 3 dots fill
// 60. The result can be empty, and the dots alone may then still exceed the limit.
std::string Iml_FitBorderTitle(GraphicsObject* canvas, const std::string& title, int32_t limit, bool* shortened) {
    const auto width = [&](const std::string& t) { return Canvas_TextWidth(canvas, t.data(), int32_t(t.size())); };
    if (shortened) *shortened = false;
    if (width(title) <= limit) return title;
    std::string kept = title;
    while (!kept.empty() && width(kept + "...") > limit) kept.pop_back();
    if (shortened) *shortened = true;
    return kept;
}

void Iml_DrawBorder(GraphicsObject* canvas, const ImlBorderData& b) {
    const IntRect& r = b.rect;
    ArgbColor text = b.foreground;
    if (!b.active) {
        // An inactive border's text and outline go halfway to white: 100 becomes 177, 255 stays.
        text.red = uint8_t((text.red + 255) / 2);
        text.green = uint8_t((text.green + 255) / 2);
        text.blue = uint8_t((text.blue + 255) / 2);
    }
    ArgbColor surround{};
    // Read before the fill colour replaces it, since the outer bevel is shaded from what surrounds
    // the box.
    Canvas_GetBackColor(canvas, &surround);
    Canvas_Reset(canvas, true, true, true, false, false);
    // Set before measuring, to match the size 9 with which the title is drawn below.
    Canvas_SetTextSize(canvas, 9);

    // The title and the opening it leaves in the top edge.
    int32_t g0 = r.right, g1 = r.left, penH = 0;
    bool shortened = false;
    std::string kept;
    // In a box 20 pixels wide or less the title is left out and the top edge stays closed.
    if (!b.title.empty() && r.right - r.left > kTitleMinimumWidth) {
        kept = Iml_FitBorderTitle(canvas, b.title, (r.right - r.left) * 2 / 3, &shortened);
        // Measured with its dots, so that the opening has room for them as well.
        const std::string measured = shortened ? kept + "..." : kept;
        const int32_t w = Canvas_TextWidth(canvas, measured.data(), int32_t(measured.size()));
        const int32_t m = std::abs(w);
        int32_t gapStart = 0, gapEnd = 0;
        // The gap leaves 2 pixels on each side of the text. With left 0 and width 40 it is 12 to
        // 56 and the pen starts at 14. A negative width means text running leftwards from the pen,
        // which then starts at the right end, 54.
        if (b.alignment < 0) {
            gapStart = r.left + 12, gapEnd = r.left + m + 16;
            penH = r.left + 14 + (w < 0 ? m : 0);
        } else if (b.alignment > 0) {
            gapStart = r.right - m - 16, gapEnd = r.right - 12;
            penH = w >= 0 ? r.right - 14 - w : r.right - 14;
        } else {
            // Using m - m / 2 for the right half keeps the odd pixel: centre 100 and width 41 give
            // a gap of 78 to 123, with the pen at 80.
            const int32_t c = r.left + (r.right - r.left) / 2;
            gapStart = c - m / 2 - 2, gapEnd = c + m - m / 2 + 2;
            penH = c - w / 2;
        }
        // Adds 4 more pixels at each end, held inside the box so that the edge strokes do not pass
        // its corners.
        g0 = std::max(r.left, gapStart - 4);
        g1 = std::min(gapEnd + 4, r.right);
    }

    // The fill.
    Canvas_SetBackColor(canvas, &b.background);
    if (b.chipped) {
        // Two rectangles leave the corner square unpainted: a box of 100 by 50 fills 0 to 84 at
        // full height, and 84 to 100 down to 34.
        const IntRect body{r.left, r.top, r.right - kChip, r.bottom};
        const IntRect side{r.right - kChip, r.top, r.right, r.bottom - kChip};
        Canvas_EraseRect(canvas, &body);
        Canvas_EraseRect(canvas, &side);
    } else {
        Canvas_EraseRect(canvas, &r);
    }

    // The outline.
    const bool isRuleH = r.top == r.bottom, isRuleV = r.left == r.right;
    const bool outlined = b.lineStyle != 0;
    if (outlined) {
        const Pattern dotted = {{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
        pen(canvas, text, b.lineStyle == 1 ? dotted : kPatternBlack);
        if (isRuleH) {
            line(canvas, r.left, r.top, g0, r.top);
            line(canvas, g1, r.top, r.right, r.top);
        } else if (isRuleV) {
            line(canvas, r.left, r.top, r.left, r.bottom);
        } else {
            // One path from the opening's left end round the box to its right end. Without a title
            // it begins at the top-right corner and ends at the top-left, closing the outline.
            line(canvas, g0, r.top, r.left, r.top);
            Canvas_LineTo(canvas, r.left, r.bottom);
            if (b.chipped) {
                Canvas_LineTo(canvas, r.right - kChip, r.bottom);
                Canvas_LineTo(canvas, r.right - kChip, r.bottom - kChip);
                Canvas_LineTo(canvas, r.right, r.bottom - kChip);
            } else {
                Canvas_LineTo(canvas, r.right, r.bottom);
            }
            Canvas_LineTo(canvas, r.right, r.top);
            Canvas_LineTo(canvas, g1, r.top);
        }
    }

    // The bevel.
    if (b.indent != 0) {
        // The sign of the indent picks the shades and the direction of the steps, its size the
        // number of rings. With an outline, an indent of 2 puts rings 1 and 2 pixels outside the
        // box and 1 and 2 pixels inside.
        const int32_t n = b.indent, d = n > 0 ? 1 : -1, rings = std::abs(n);
        const ArgbColor a = n > 0 ? dark(surround) : light(surround);
        const ArgbColor other = n > 0 ? light(surround) : dark(surround);
        const IntRect outer = outlined ? grown(r, 1) : r;
        const bool rule = isRuleH || isRuleV;
        pen(canvas, a, kPatternBlack);
        if (rule) {
            // Caps the left ends of the rule's pieces in the first shade; the right ends get the
            // other one below. Without a title both pixels are the same one.
            Canvas_SetPixel(canvas, r.left - 1, r.top, &a);
            if (g0 != g1) Canvas_SetPixel(canvas, g1 - 1, r.top, &a);
        }
        for (int32_t k = 0; k < rings; ++k) {
            const int32_t s = d * k;
            const IntRect ring = grown(outer, s);
            if (rule) ruleRing(canvas, ring, ring.top, g0, g1, s);
            else upperRing(canvas, ring, g0, g1, s);
        }
        pen(canvas, other, kPatternBlack);
        if (rule) {
            Canvas_SetPixel(canvas, r.right + 1, r.top, &other);
            if (g0 != g1) Canvas_SetPixel(canvas, g0 + 1, r.top, &other);
        }
        for (int32_t k = 0; k < rings; ++k) {
            const int32_t s = d * k;
            const IntRect ring = grown(outer, s);
            if (rule) ruleRing(canvas, ring, ring.bottom, g0, g1, s);
            else lowerRing(canvas, ring, b.chipped);
        }
        if (!rule) {
            // The inner rings lie on the fill, so they are shaded from the background, and in
            // reverse order. A positive indent has a dark outer and a light inner top-left, which
            // makes the frame look like a groove.
            const ArgbColor x = n > 0 ? dark(b.background) : light(b.background);
            const ArgbColor y = n > 0 ? light(b.background) : dark(b.background);
            pen(canvas, x, kPatternBlack);
            // Caps the outline where the title interrupts it, so it is needed only when there is
            // an outline.
            if (outlined && g0 != g1) Canvas_SetPixel(canvas, g1 - 1, r.top, &x);
            for (int32_t k = 0; k < rings; ++k) lowerRing(canvas, grown(r, -(1 + d * k)), b.chipped);
            pen(canvas, y, kPatternBlack);
            if (outlined && g0 != g1) Canvas_SetPixel(canvas, g0 + 1, r.top, &y);
            for (int32_t k = 0; k < rings; ++k) {
                const int32_t s = d * k;
                upperRing(canvas, grown(r, -(1 + s)), g0, g1, s);
            }
        }
    }

    // The title, glyphs only.
    if (!kept.empty() || shortened) {
        Canvas_SetFont(canvas, &text, nullptr, 0, 9, 0, kAlignLeft);
        const CanvasState& cs = Bitmap_GetCanvas(canvas)->state;
        // Centres the glyphs on the top edge: ascent 9 and descent 2 put the baseline 3 below it,
        // so the text spans 6 above to 5 below. The metrics are read after Canvas_SetFont so that
        // they belong to this font.
        const int32_t baseline = r.top + ((cs.ascent - cs.descent) >> 1);
        Canvas_DrawTextAt(canvas, penH, baseline, kept.data(), int32_t(kept.size()));
        // Continues from where the pen stopped after the kept text.
        if (shortened) Canvas_DrawText(canvas, "...", 3);
    }
    Canvas_Reset(canvas, true, true, true, false, false);
}

LibStatus Iml_BorderHandler(WindowRef, CGrafPtr, ImlNode* node, MemHandle data, int32_t message, void* p1, void* p2) {
    if (message == kImlMsgCreate) {
        ImlBorderData* b = nullptr;
        if (Iml_NewHandlerState(data, &b) != kLibErrNone) return kLibErrNoMemory;
        const std::string style = Iml_UpperAscii(Iml_NodeAttribute(node, "LINE").value_or(""));
        // With any other LINE value, or none, the state keeps the line style it was created with.
        if (style == "NONE") b->lineStyle = 0;
        else if (style == "DOTTED" || style == "DASHED") b->lineStyle = 1;
        int alignment = 0;
        Iml_ElementAlignment(&alignment);
        b->alignment = alignment;
        b->indent = static_cast<int16_t>(Iml_ParseInteger(Iml_NodeAttribute(node, "INDENT").value_or("")));
        if (auto chipped = Iml_NodeAttribute(node, "CHIPPED")) b->chipped = Iml_ParseBoolean(*chipped);
        if (auto fg = Iml_ElementAttribute("FGCOLOR", true)) {
            b->foreground = Iml_ParseColour(node->isUtf16, *fg);
            // Marks the colour as given, so that realisation does not replace it with the
            // canvas's.
            b->foregroundSet = true;
        }
        if (auto bg = Iml_ElementAttribute("BGCOLOR", true)) {
            b->background = Iml_ParseColour(node->isUtf16, *bg);
            b->backgroundSet = true;
        }
        return kLibErrNone;
    }
    ImlBorderData* const b = Iml_HandlerState<ImlBorderData>(data);
    // Without a state, every message but creation succeeds without touching its parameters.
    if (!b) return kLibErrNone;
    switch (message) {
    case kImlMsgRealise:
        if (GraphicsObject* canvas = Iml_CurrentCanvas()) {
            if (!b->foregroundSet) Canvas_GetForeColor(canvas, &b->foreground);
            if (!b->backgroundSet) Canvas_GetBackColor(canvas, &b->background);
        }
        return kLibErrNone;
    case kImlMsgDispose:
        delete b;
        // Empties the handle so that the deleted state's address does not stay in it.
        Mem_SetHandleSize(data, 0);
        return kLibErrNone;
    case kImlMsgDraw: {
        const IntRect& r = b->rect;
        // Refuses reversed rectangles and single points, but lets one zero side through: top and
        // bottom both 10 draw a horizontal rule.
        if (r.right < r.left || r.bottom < r.top || (r.right == r.left && r.bottom == r.top)) return kLibErrNone;
        if (GraphicsObject* canvas = Iml_CurrentCanvas()) Iml_DrawBorder(canvas, *b);
        return kLibErrNone;
    }
    case kImlMsgCursor: *static_cast<int16_t*>(p2) = kImlCursorArrow; return kLibErrNone;
    case kImlMsgActivate:
    // Only records the state; the paler colour appears at the next draw.
    case kImlMsgDeactivate: b->active = message == kImlMsgActivate; return kLibErrNone;
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = b->rect; return kLibErrNone;
    case kImlMsgSetRect: b->rect = *static_cast<const IntRect*>(p1); return kLibErrNone;
    case kImlMsgGetText: return Iml_HandOutText(b->title, p2);
    case kImlMsgSetText: b->title = Iml_TitleText(static_cast<MemHandle>(p1)); return kLibErrNone;
    case kImlMsgGetValueText: return Iml_HandOutText("", p2);
    case kImlMsgSetValueText:
    case kImlMsgSetValue: return kLibErrUnsupported;
    case kImlMsgGetValue: *static_cast<int32_t*>(p2) = 0; return kLibErrNone;
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = b->visible; return kLibErrNone;
    case kImlMsgSetVisible: b->visible = *static_cast<const uint8_t*>(p1) != 0; return kLibErrNone;
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = 0; return kLibErrNone;
    case 76: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->foreground); return kLibErrNone;
    case 78: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->background); return kLibErrNone;
    case 77:
    case 79: {
        // These two setters take their value from p2, where the others above read p1. The highest
        // byte fills the first field: 0xFF336699 gives FF, 33, 66, 99. Setting the flag keeps the
        // colour through a later realisation.
        const uint32_t v = *static_cast<const uint32_t*>(p2);
        const ArgbColor c{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        if (message == 77) b->foreground = c, b->foregroundSet = true;
        else b->background = c, b->backgroundSet = true;
        return kLibErrNone;
    }
    default: return kLibErrNone;
    }
}
