/*
 * Runs a pop-up menu control inside a markup document: a framed box showing the chosen text, and a
 * list that drops below it while the mouse is tracked. Iml_PopupHandler receives messages: create
 * makes the state, later messages find it through the data handle, and dispose deletes it.
 * Realising fills the rows, from ITEM elements or, in language mode, from the catalogue's
 * interface variants, and takes a menu id from a set shared by all popups. Unrealising returns the
 * id and empties the rows. A click stores the chosen row and fills in the event result, leaving
 * any language change to the caller.
 */
#include <cstring>
#include <new>
#include <set>

#include "lib/core/lib_runtime.h"
#include "lib/core/lib_unicode.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/markup/iml_catalogue.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"

namespace {

// Ids are taken upwards from here, lowest free one first: one popup gets -30000, and a second
// realised at the same time gets -29999.
constexpr int16_t kFirstMenuId = -30000;
constexpr int32_t kRowHeight = 16;
constexpr uint32_t kFlashMilliseconds = 120;

std::set<int16_t>& menusInUse() {
    static std::set<int16_t> ids;
    return ids;
}

struct PopupState {
    // Kept for the get and set text messages; the drawing code shows the chosen item instead.
    std::string title;
    bool isLanguage = false;
    IntRect rect{0, 0, 0, 0};
    // Separator rows use up an index too, and -1 means no item is chosen.
    int32_t value = 0;  // the chosen item, from 0
    bool active = true, visible = true, enabled = true;
    int16_t menuId = 0;  // 0 while there is no menu
    std::vector<std::string> items;  // Mac OS Roman, shown as plain text; "-" is a separator line
    // 0 is normal, 10 pressed, 254 disabled and 255 inactive; drawControl picks its ink from this.
    int highlight = 0;
};


ImlContextPrivate* current() { return imlGlobals().currentContext; }


// The right and bottom edges lie outside, so adjoining rectangles never both claim a point.
bool contains(const IntRect& r, IntPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// Derives the highlight from the flags, with inactive taking precedence over disabled. The result
// is stored, so this has to run again after active or enabled changes.
void applyHighlight(PopupState& p) {
    if (!p.menuId) return;
    p.highlight = !p.active ? 255 : (p.enabled && Iml_ElementUsable()) ? 0 : 254;
}

// The interface variants of the current context's catalogue.
int32_t variantCount() {
    ImlContextPrivate* const c = current();
    if (!c || !c->catalogue) return 1;
    return Iml_CountInterfaces(c->catalogue, c->interfaceName.c_str());
}

// Without a catalogue there is a single variant, number 0, and its language field is left as the
// caller passed it. Callers can count n up from 0 until this returns false.
bool variantInfo(int32_t n, ImlInterfaceInfo* info) {
    ImlContextPrivate* const c = current();
    if (!c || !c->catalogue) {
        if (n != 0) return false;
        info->title = u"English";
        return true;
    }
    return Iml_GetInterfaceInfo(c->catalogue, c->interfaceName.c_str(), n, info) == kLibErrNone;
}

int32_t currentVariant() {
    ImlContextPrivate* const c = current();
    ImlInterfaceInfo info;
    if (!c || !c->catalogue) return 0;
    // The context's languages are tried first, then an empty list; if both fail, the first variant
    // is taken.
    if (Iml_ChooseInterface(c->catalogue, c->interfaceName.c_str(), c->languages.c_str(), &info) != kLibErrNone &&
        Iml_ChooseInterface(c->catalogue, c->interfaceName.c_str(), "", &info) != kLibErrNone)
        return 0;
    return info.index;
}

// Mac OS Roman needs one byte per character, so the UTF-16 length plus a terminator is enough
// room; the string is then cut back to the text before the first 0 byte.
std::string macRoman(const std::u16string& text) {
    std::string out(text.size() + 1, '\0');
    Text_Utf16ToMacRoman(out.data(), text.c_str(), ptrdiff_t(out.size()), kTextNoLimit);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Builds the rows and the initial choice, then sets the highlight last, because applyHighlight
// does nothing until a menu id is assigned.
LibStatus realise(PopupState& p, ImlNode* node) {
    int16_t id = kFirstMenuId;
    while (menusInUse().count(id)) ++id;
    menusInUse().insert(id);
    p.menuId = id;
    p.items.clear();
    p.value = 0;
    if (p.isLanguage) {
        ImlInterfaceInfo info;
        for (int32_t n = 0; variantInfo(n, &info); ++n) p.items.push_back(macRoman(info.title));
        p.value = currentVariant();
    } else {
        ImlNode* const tree = Iml_ElementTree();
        ImlNode* const parent = Iml_ParentNode(tree, node);
        // The items belong to the control's parent, so the search ends at the parent's last
        // descendant in document order. A control at the top level searches to the end of the
        // tree.
        const uint32_t last = parent ? Iml_LastDescendant(parent)->order : UINT32_MAX;
        // The first search may look inside the control's own node; later ones skip the subtree of
        // the item just found, so an ITEM nested in another ITEM adds no row.
        for (ImlNode* item = Iml_FindElement(tree, node, "ITEM", false); item && item->order <= last;
             item = Iml_FindElement(tree, item, "ITEM", true)) {
            const std::string title = Iml_NodeAttribute(item, "TITLE").value_or("");
            if (title.empty() || title == "-") {
                p.items.push_back("-");
                continue;
            }
            p.items.push_back(title);
            // With several DEFAULT items the last one wins. For rows "A", "-", "B" with DEFAULT on
            // the third, the size is 3 and the value becomes 2.
            if (Iml_NodeHasAttribute(item, "DEFAULT")) p.value = int32_t(p.items.size()) - 1;
        }
    }
    // A placeholder row keeps the list at least one row high.
    if (p.items.empty()) p.items.push_back("none");
    applyHighlight(p);
    return kLibErrNone;
}

// Does no harm when repeated, as a zero id is not erased. The chosen value is kept, but chosenText
// gives an empty string once the rows are gone.
void release(PopupState& p) {
    if (p.menuId) menusInUse().erase(p.menuId);
    p.menuId = 0;
    p.items.clear();
}

// Returns a reference, so the no-choice case needs a string that outlives the call.
const std::string& chosenText(const PopupState& p) {
    static const std::string none;
    return p.value >= 0 && size_t(p.value) < p.items.size() ? p.items[p.value] : none;
}

void drawControl(GraphicsObject* canvas, const PopupState& p) {
    const ArgbColor black{255, 0, 0, 0}, grey{255, 0x80, 0x80, 0x80}, white{255, 255, 255, 255};
    const ArgbColor& ink = p.highlight == 0 || p.highlight == 10 ? black : grey;
    Canvas_SetPen(canvas, &ink, &white, &kPatternBlack, 1);
    Canvas_EraseRect(canvas, &p.rect);
    Canvas_FrameRect(canvas, &p.rect);
    const std::string& text = chosenText(p);
    // Four pixels below the middle: a box from 100 to 120 has its baseline at 114.
    const int32_t baseline = p.rect.top + (p.rect.bottom - p.rect.top) / 2 + 4;
    Canvas_SetFont(canvas, &ink, nullptr, 0, 12, 0, kAlignLeft);
    Canvas_DrawTextAt(canvas, p.rect.left + 4, baseline, text.data(), int32_t(text.size()));
    // The arrow at the right end.
    for (int32_t row = 0; row < 4; ++row) {
        // Each bar loses a pixel at both ends, giving widths of 9, 7, 5 and 3, a triangle pointing
        // down.
        const IntRect bar{p.rect.right - 14 + row, baseline - 6 + row, p.rect.right - 5 - row, baseline - 5 + row};
        Canvas_PaintRect(canvas, &bar);
    }
    if (p.highlight == 10) Canvas_InvertRect(canvas, &p.rect);
    Canvas_Reset(canvas, true, true, true, false, false);
}

// As wide as the control and starting at its bottom edge; three rows make it 48 high.
IntRect listRect(const PopupState& p) {
    return IntRect{p.rect.left, p.rect.bottom, p.rect.right, p.rect.bottom + kRowHeight * int32_t(p.items.size())};
}

// The list drawn over the window below the control, the row under the pointer inverted.
void drawList(GraphicsObject* canvas, const PopupState& p, int32_t hot) {
    const ArgbColor black{255, 0, 0, 0}, white{255, 255, 255, 255};
    const IntRect list = listRect(p);
    Canvas_SetPen(canvas, &black, &white, &kPatternBlack, 1);
    // The whole list is erased on each call, which also clears the inversion of the row that was
    // hot before.
    Canvas_EraseRect(canvas, &list);
    Canvas_FrameRect(canvas, &list);
    Canvas_SetFont(canvas, &black, nullptr, 0, 12, 0, kAlignLeft);
    for (size_t i = 0; i < p.items.size(); ++i) {
        const IntRect row{list.left, list.top + kRowHeight * int32_t(i), list.right, list.top + kRowHeight * int32_t(i + 1)};
        if (p.items[i] == "-") {
            const int32_t v = row.top + kRowHeight / 2;
            Canvas_MoveTo(canvas, row.left + 2, v);
            Canvas_LineTo(canvas, row.right - 3, v);
            continue;
        }
        Canvas_DrawTextAt(canvas, row.left + 4, row.bottom - 4, p.items[i].data(), int32_t(p.items[i].size()));
        if (int32_t(i) == hot) Canvas_InvertRect(canvas, &row);
    }
    Canvas_Reset(canvas, true, true, true, false, false);
    PixBuf_FlushRect(canvas, 1, &list);
}

// With the list's top at 100, a pointer at 135 gives 35 / 16 = row 2. The contains test must come
// first: it keeps the index within the items. Separators count as no row.
int32_t rowAt(const PopupState& p, IntPoint at) {
    const IntRect list = listRect(p);
    if (!contains(list, at)) return -1;
    const int32_t row = (at.v - list.top) / kRowHeight;
    return p.items[row] == "-" ? -1 : row;
}

// Shows the list and follows the pointer until the button is released; the item released on,
// or -1.
int32_t trackMenu(PopupState& p) {
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    int32_t hot = -1;
    if (canvas) drawList(canvas, p, hot);
    const bool released = Iml_TrackMouse([&](IntPoint at, bool) {
        const int32_t row = rowAt(p, at);
        // Draws again only when the row changes, not on each pointer report. Without a canvas hot
        // stays -1, so nothing gets chosen.
        if (row != hot && canvas) drawList(canvas, p, hot = row);
    });
    // What the list covered is drawn again.
    const IntRect list = listRect(p);
    if (ImlContextPrivate* const c = current(); c && canvas) {
        // Drawing starts from the root context because the list is not confined to the area of the
        // context that holds the control.
        Iml_DrawContext(Iml_RootContext(c), &list);
        PixBuf_FlushRect(canvas, 1, &list);
    }
    return released ? hot : -1;
}

// Leaves the result untouched when the control can't be used or the button is released off the
// items.
LibStatus click(PopupState& p, ImlEventResult& result) {
    if (!p.menuId || !p.enabled || !Iml_ElementUsable()) return kLibErrNone;
    const int32_t chosen = trackMenu(p);
    if (chosen < 0) return kLibErrNone;
    p.value = chosen;
    if (!p.isLanguage) {
        result.handled = true;
        return kLibErrNone;
    }
    ImlInterfaceInfo info;
    // The row index serves as the variant number, since realise adds one row per variant in order.
    // A variant without a language code can't be switched to, so it beeps and is not reported as
    // handled.
    if (!variantInfo(chosen, &info) || info.language.empty()) {
        if (imlGlobals().host.beep) imlGlobals().host.beep();
        return kLibErrNone;
    }
    result.handled = true;
    result.language = true;
    result.languages = info.language.substr(0, 255);
    result.targetContext = current();
    result.targetElement = imlGlobals().currentElement;
    return kLibErrNone;
}

}  // namespace

LibStatus Iml_PopupHandler(WindowRef, CGrafPtr, ImlNode* node, MemHandle data, int32_t message, void* p1, void* p2) {
    if (message == kImlMsgCreate) {
        PopupState* p = nullptr;
        if (Iml_NewHandlerState(data, &p) != kLibErrNone) return kLibErrNoMemory;
        p->isLanguage = Iml_NodeHasAttribute(node, "LANGUAGE");
        // A choice of languages is pointless with fewer than two variants, so the control starts
        // hidden.
        if (p->isLanguage && variantCount() < 2) p->visible = false;
        return kLibErrNone;
    }
    PopupState* const p = Iml_HandlerState<PopupState>(data);
    // Messages that arrive before create or after dispose are accepted and ignored.
    if (!p) return kLibErrNone;
    switch (message) {
    case kImlMsgRealise: return realise(*p, node);
    case kImlMsgUnrealise: release(*p); return kLibErrNone;
    case kImlMsgDispose:
        // Must precede the delete, or the menu id would stay marked as in use.
        release(*p);
        delete p;
        Mem_SetHandleSize(data, 0);
        return kLibErrNone;
    case kImlMsgHit: *static_cast<uint8_t*>(p2) = contains(p->rect, static_cast<const ImlMouseEvent*>(p1)->local); return kLibErrNone;
    case kImlMsgDraw:
        if (GraphicsObject* canvas = Iml_CurrentCanvas(); canvas && p->menuId) {
            ImlQuietErase quiet(canvas);
            drawControl(canvas, *p);
        }
        return kLibErrNone;
    case kImlMsgClick: return click(*p, *static_cast<ImlEventResult*>(p2));
    // Flashes the control as pressed and puts back the earlier highlight, which may be a disabled
    // one; the value doesn't change and no list opens.
    case kImlMsgShortcut: {
        const int saved = p->highlight;
        p->highlight = 10;
        Iml_RedrawArea(&p->rect);
        Lib_Delay(kFlashMilliseconds);
        p->highlight = saved;
        Iml_RedrawArea(&p->rect);
        return kLibErrNone;
    }
    case kImlMsgCursor: *static_cast<int16_t*>(p2) = kImlCursorArrow; return kLibErrNone;
    case kImlMsgActivate:
    case kImlMsgDeactivate:
        p->active = message == kImlMsgActivate;
        applyHighlight(*p);
        return kLibErrNone;
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = p->rect; return kLibErrNone;
    case kImlMsgSetRect: p->rect = *static_cast<const IntRect*>(p1); return kLibErrNone;
    case kImlMsgGetText: return Iml_HandOutText(p->title, p2);
    case kImlMsgSetText: p->title = Iml_TitleText(static_cast<MemHandle>(p1)); return kLibErrNone;
    case kImlMsgGetValueText: return Iml_HandOutText(p->menuId ? chosenText(*p) : "", p2);
    // Compares exactly, case included, and takes the first of equal items. When nothing matches,
    // the old choice stays.
    case kImlMsgSetValueText: {
        const std::string wanted = Iml_TitleText(static_cast<MemHandle>(p1)).substr(0, 255);
        for (size_t i = 0; i < p->items.size(); ++i) {
            if (p->items[i] == wanted) {
                p->value = int32_t(i);
                return kLibErrNone;
            }
        }
        return kLibErrNotFound;
    }
    // Counts from 1 while there is a menu, so the third item (value 2) reads as 3 and no choice
    // (-1) reads as 0.
    case kImlMsgGetValue: *static_cast<int32_t*>(p2) = p->menuId ? p->value + 1 : p->value; return kLibErrNone;
    case kImlMsgSetValue: {
        const int32_t v = *static_cast<const int32_t*>(p1);
        p->value = v != 0 ? 0 : -1;  // the control's value becomes 1 (the first item) or 0 (none)
        return kLibErrNone;
    }
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = p->visible; return kLibErrNone;
    case kImlMsgSetVisible: p->visible = *static_cast<const uint8_t*>(p1) != 0; return kLibErrNone;
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = p->enabled; return kLibErrNone;
    case kImlMsgSetEnabled:
        p->enabled = *static_cast<const uint8_t*>(p1) != 0;
        applyHighlight(*p);
        return kLibErrNone;
    default: return kLibErrNone;
    }
}

// Copies the rows out; either pointer may be null. The chosen index counts from 0 here, unlike the
// value message.
bool Iml_PopupItems(MemHandle data, std::vector<std::string>* items, int32_t* chosen) {
    PopupState* const p = Iml_HandlerState<PopupState>(data);
    if (!p) return false;
    if (items) *items = p->items;
    if (chosen) *chosen = p->value;
    return true;
}
