/*
 * Draws and tracks a button element that shows either images or a control painted here.
 * Iml_ButtonHandler receives the messages and finds one ButtonState per element through the handle
 * it is given; create fills the flags from the node, and realise decides between images and
 * control. Drawing, clicks and shortcuts read that decision, so realise has to come before them.
 * While the mouse is down the state changes step by step, and redrawNow brings each change to the
 * screen.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "lib/core/lib_unicode.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"

namespace {

constexpr uint32_t kFlashMilliseconds = 120;

// Created by the create message and deleted by dispose. After realise exactly one of two forms
// holds: images is filled and control is false, or images is empty and control is true.
struct ButtonState {
    std::string title;      // Mac OS Roman
    std::vector<ImlButtonImage> images;  // three per image: normal, dim, lit
    bool isDefault = false, isCheckbox = false, isRadio = false;
    IntRect rect{0, 0, 0, 0};
    // With images this picks the group of three records; for a check box or radio button a nonzero
    // value draws the mark.
    int32_t value = 0;
    // Also the offset of the record within its group, so 0 takes the normal image and 2 the lit
    // one; the dim record 1 is chosen by draw.
    int32_t pressState = 0;  // 2 while held down inside
    bool active = true, visible = true, enabled = false;
    bool control = false;    // drawn as our own push button, check box or radio button
    int highlight = 0;       // of the control: 0 normal, 10 pressed, 254 disabled, 255 inactive
};


// Half-open: for the rectangle 0, 0, 10, 10 the point 9, 9 is inside but 10, 10 is not, and an
// empty rectangle contains nothing.
bool contains(const IntRect& r, IntPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }


std::string macRomanOf(const std::optional<std::string>& v) { return v.value_or(""); }


bool usable(const ButtonState& b) { return b.enabled && Iml_ElementUsable(); }

// Rebuilds the highlight from the flags, which also ends a pressed look of 10. Inactive is tested
// first, so a button both inactive and disabled gets 255. Image buttons need none of this because
// draw picks their record itself.
void applyHighlight(ButtonState& b) {
    if (!b.control) return;
    b.highlight = !b.active ? 255 : (b.enabled && Iml_ElementUsable()) ? 0 : 254;
}

// The three records of one image, each attribute from the IMAGE element or else the button.
void addImage(ButtonState& b, ImlNode* image, ImlNode* button) {
    auto attr = [&](const char* name) {
        auto v = image ? Iml_NodeAttribute(image, name) : std::nullopt;
        return v ? v : Iml_NodeAttribute(button, name);
    };
    const std::string file = macRomanOf(attr("SRC"));
    const auto rect = attr("SRC_RECT");
    // An empty rectangle stands for the whole bitmap; Iml_DrawButtonImage puts in the bounds once
    // the file is loaded.
    const IntRect source = rect ? Iml_ParseRect(*rect) : IntRect{0, 0, 0, 0};
    b.images.push_back({source, file});
    // The order DIM, LIT is fixed by the record formula in Iml_DrawButtonImage, which expects them
    // at offsets 1 and 2.
    for (const char* state : {"DIM", "LIT"}) {
        const std::string name = state;
        const auto f = attr(name.c_str());
        const auto r = attr((name + "_RECT").c_str());
        // File and rectangle fall back separately: a DIM without DIM_RECT is cut from the DIM file
        // with the normal source rectangle, and a button with SRC alone gets three equal records.
        b.images.push_back({r ? Iml_ParseRect(*r) : source, f ? *f : file});
    }
}

void realise(ButtonState& b, ImlNode* node) {
    b.images.clear();
    ImlNode* const tree = Iml_ElementTree();
    // Order numbers bound the search: an IMAGE beyond the button's last descendant belongs to
    // something later in the tree.
    const uint32_t last = Iml_LastDescendant(node)->order;
    for (ImlNode* image = Iml_FindElement(tree, node, "IMAGE", false); image && image->order <= last;
         image = Iml_FindElement(tree, image, "IMAGE", true))
        addImage(b, image, node);
    if (b.images.empty() && Iml_NodeHasAttribute(node, "SRC")) addImage(b, nullptr, node);
    b.control = b.images.empty();
    // Caps the value now that the form is known: VALUE 5 becomes 1 for a check box and 0 for a
    // push button.
    if (b.control) b.value = std::min(b.value, (b.isRadio || b.isCheckbox) ? 1 : 0);
    applyHighlight(b);
}

void paintPlaceholder(GraphicsObject* canvas, const IntRect& rect, int state) {
    const Pattern pattern = {{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}};
    const ArgbColor darkRed{255, 0xC0, 0, 0}, white{255, 255, 255, 255}, black{255, 0, 0, 0};
    Canvas_SetPen(canvas, &darkRed, &white, &pattern, 1);
    Canvas_PaintRect(canvas, &rect);
    Canvas_SetPen(canvas, &black, &white, &kPatternBlack, 1);
    Canvas_FrameRect(canvas, &rect);
    if (state != 0) Canvas_InvertRect(canvas, &rect);
    Canvas_Reset(canvas, true, true, false, false, false);
}

// Our own push button, check box and radio button, drawn over what lies behind them.
void drawControl(GraphicsObject* canvas, const ButtonState& b) {
    const ArgbColor black{255, 0, 0, 0}, grey{255, 0x80, 0x80, 0x80}, white{255, 255, 255, 255};
    const ArgbColor& ink = b.highlight == 0 || b.highlight == 10 ? black : grey;
    Canvas_SetPen(canvas, &ink, &white, &kPatternBlack, 1);
    const IntRect& r = b.rect;
    const int32_t midV = r.top + (r.bottom - r.top) / 2;
    // The box spans left + 1 to left + 13, so a label at left + 18 clears it by 5.
    int32_t textLeft = r.left + 18;
    if (b.isCheckbox || b.isRadio) {
        const IntRect box{r.left + 1, midV - 6, r.left + 13, midV + 6};
        Canvas_EraseRect(canvas, &box);
        Canvas_FrameRect(canvas, &box);
        if (b.value) {
            const IntRect mark{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
            Canvas_PaintRect(canvas, &mark);
        }
    } else {
        Canvas_EraseRect(canvas, &r);
        Canvas_FrameRect(canvas, &r);
        // The ring lies outside the button: a rectangle 10, 10, 90, 30 gets its ring on 7, 7, 93,
        // 33. The pen goes back to width 1 afterwards.
        if (b.isDefault) {
            const IntRect outer{r.left - 3, r.top - 3, r.right + 3, r.bottom + 3};
            Canvas_SetPen(canvas, &ink, &white, &kPatternBlack, 2);
            Canvas_FrameRect(canvas, &outer);
            Canvas_SetPen(canvas, &ink, &white, &kPatternBlack, 1);
        }
        if (b.highlight == 10) Canvas_InvertRect(canvas, &r);
        // Centres the title: in a width of 80 a text 50 wide starts 15 in. A title wider than the
        // button gives a negative offset and starts to the left of it.
        textLeft = r.left + ((r.right - r.left) - Canvas_TextWidth(canvas, b.title.data(), int32_t(b.title.size()))) / 2;
    }
    Canvas_SetFont(canvas, &ink, nullptr, 0, 12, 0, kAlignLeft);
    Canvas_DrawTextAt(canvas, textLeft, midV + 4, b.title.data(), int32_t(b.title.size()));
    Canvas_Reset(canvas, true, true, true, false, false);
}

LibStatus draw(ButtonState& b) {
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    if (!canvas) return kLibErrNone;
    if (b.control) {
        ImlQuietErase quiet(canvas);
        drawControl(canvas, b);
        return kLibErrNone;
    }
    // An unusable button shows its dim record whatever pressState holds.
    return Iml_DrawButtonImage(canvas, &b.rect, b.images, b.value, usable(b) ? b.pressState : 1);
}

// Flushes straight away because the callers go on to track the mouse or sit in a delay, and the
// new look has to be on the screen meanwhile.
void redrawNow(ButtonState& b) {
    Iml_RedrawArea(&b.rect);
    if (GraphicsObject* canvas = Iml_CurrentCanvas()) PixBuf_FlushRect(canvas, 1, &b.rect);
}

// Follows a press until the button is released; whether it ended inside. With images, the
// client hears of every crossing of the edge.
bool trackPress(ButtonState& b, IntPoint start, bool images) {
    bool inside = contains(b.rect, start);
    const bool released = Iml_TrackMouse([&](IntPoint at, bool) {
        const bool now = contains(b.rect, at);
        if (now == inside) return;
        inside = now;
        if (images) {
            b.pressState = inside ? 2 : 0;
            redrawNow(b);
            Iml_NotifyClient(inside ? 14 : 13);
        } else {
            b.highlight = inside ? 10 : 0;
            redrawNow(b);
        }
    });
    // A release outside, or tracking that ended without one, does not count as a click.
    return released && inside;
}

LibStatus click(ButtonState& b, const ImlMouseEvent& event, ImlEventResult& result) {
    if (!usable(b)) return kLibErrNone;
    if (b.control) {
        b.highlight = 10;
        redrawNow(b);
        const bool inside = trackPress(b, event.local, false);
        applyHighlight(b);
        redrawNow(b);
        if (inside) result.handled = true;
        return kLibErrNone;
    }
    Iml_NotifyClient(12);
    b.pressState = 2;
    redrawNow(b);
    const bool inside = trackPress(b, event.local, true);
    // Sent whether or not the press ended inside, so the client can pair it with the 12 above.
    Iml_NotifyClient(15);
    // When the pointer's last crossing was outwards, trackPress has already set pressState to 0
    // and redrawn.
    if (inside) {
        b.pressState = 0;
        redrawNow(b);
        result.handled = true;
    }
    return kLibErrNone;
}

void shortcut(ButtonState& b) {
    if (b.control) {
        const int saved = b.highlight;
        b.highlight = 10;
        redrawNow(b);
        Lib_Delay(kFlashMilliseconds);
        b.highlight = saved;
        redrawNow(b);
        return;
    }
    if (!usable(b)) return;
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    Iml_NotifyClient(12);
    if (canvas) {
        // Draws the lit and later the normal record directly, leaving pressState alone. Without a
        // canvas the client still gets its two events with the delay between them.
        Iml_DrawButtonImage(canvas, &b.rect, b.images, b.value, 2);
        PixBuf_FlushRect(canvas, 1, &b.rect);
    }
    Lib_Delay(kFlashMilliseconds);
    Iml_NotifyClient(15);
    if (canvas) {
        Iml_DrawButtonImage(canvas, &b.rect, b.images, b.value, 0);
        PixBuf_FlushRect(canvas, 1, &b.rect);
    }
}

}  // namespace

// The text goes out as a new handle of exactly its bytes, with no terminator, which passes to the
// caller; out is written only on success.
LibStatus Iml_HandOutText(const std::string& text, void* out) {
    MemHandle h = Mem_NewHandleFromBytes(text.data(), text.size());
    if (!h) return kLibErrNoMemory;
    *static_cast<MemHandle*>(out) = h;
    return kLibErrNone;
}

// The bytes FF FE at the start mark UTF-16, which is converted; anything else is taken as it
// stands. An odd last byte is dropped: 7 bytes make 2 units.
std::string Iml_TitleText(MemHandle h) {
    const size_t n = Mem_GetHandleSize(h);
    if (n >= 2 && uint8_t((*h)[0]) == 0xFF && uint8_t((*h)[1]) == 0xFE) {
        std::u16string units((n - 2) / 2, u'\0');
        std::memcpy(units.data(), *h + 2, units.size() * 2);
        std::string out(units.size() + 1, '\0');
        Text_Utf16ToMacRoman(out.data(), units.c_str(), ptrdiff_t(out.size()), kTextNoLimit);
        out.resize(std::strlen(out.c_str()));
        return out;
    }
    return std::string(*h, n);
}

LibStatus Iml_DrawButtonImage(GraphicsObject* canvas, const IntRect* rect, const std::vector<ImlButtonImage>& images,
                              int32_t index, int32_t state);

LibStatus Iml_DrawButtonImage(GraphicsObject* canvas, const IntRect* rect, const std::vector<ImlButtonImage>& images,
                              int32_t index, int32_t state) {
    // Index 1 with state 2 gives record 5, the last of six; index 2 would give 6 and so the
    // placeholder.
    const size_t record = size_t(index) * 3 + size_t(state);
    if (index < 0 || record >= images.size()) {
        paintPlaceholder(canvas, *rect, state);
        return kLibErrNone;
    }
    const ImlButtonImage& image = images[record];
    GraphicsObject *bitmap = nullptr, *mask = nullptr;
    TransparencyInfo transparency{};
    const LibStatus err = Iml_ElementLoadImage(image.file.c_str(), &bitmap, &mask, &transparency);
    if (err == kLibErrFileNotFound || (err == kLibErrNone && !bitmap)) {
        paintPlaceholder(canvas, *rect, state);
        return kLibErrNone;
    }
    if (err != kLibErrNone) return err;
    IntRect source = image.source;
    if (source.right <= source.left || source.bottom <= source.top) Bitmap_GetBounds(bitmap, &source);
    return Canvas_DrawBitmap(canvas, rect, bitmap, mask, &transparency, &source);
}

// Input arrives in p1 and answers leave through p2. Create is handled before the state is looked
// up because there is none yet; without a state the other messages do nothing and report success.
LibStatus Iml_ButtonHandler(WindowRef, CGrafPtr, ImlNode* node, MemHandle data, int32_t message, void* p1, void* p2) {
    if (message == kImlMsgCreate) {
        ButtonState* b = nullptr;
        if (Iml_NewHandlerState(data, &b) != kLibErrNone) return kLibErrNoMemory;
        const std::string kind = Iml_UpperAscii(Iml_NodeAttribute(node, "KIND").value_or(""));
        b->isCheckbox = kind == "CHECKBOX" || kind == "CHECK";
        b->isRadio = kind == "RADIOBUTTON" || kind == "RADIO";
        b->value = Iml_ParseInteger(Iml_NodeAttribute(node, "VALUE").value_or(""));
        b->enabled = Iml_NodeHasAttribute(node, "HREF") || Iml_NodeHasAttribute(node, "SCRIPT");
        b->isDefault = Iml_NodeAttribute(node, "KEYS").value_or("").find('+') != std::string::npos;
        return kLibErrNone;
    }
    ButtonState* const b = Iml_HandlerState<ButtonState>(data);
    if (!b) return kLibErrNone;
    switch (message) {
    case kImlMsgRealise: realise(*b, node); return kLibErrNone;
    // Title, value and flags are kept, so a later realise can rebuild the button from them.
    case kImlMsgUnrealise:
        b->images.clear();
        b->control = false;
        return kLibErrNone;
    case kImlMsgDispose:
        delete b;
        Mem_SetHandleSize(data, 0);
        return kLibErrNone;
    case kImlMsgHit: *static_cast<uint8_t*>(p2) = contains(b->rect, static_cast<const ImlMouseEvent*>(p1)->local); return kLibErrNone;
    case kImlMsgDraw: return draw(*b);
    case kImlMsgClick: return click(*b, *static_cast<const ImlMouseEvent*>(p1), *static_cast<ImlEventResult*>(p2));
    case kImlMsgShortcut: shortcut(*b); return kLibErrNone;
    case kImlMsgCursor:
        *static_cast<int16_t*>(p2) = (!b->images.empty() && b->visible && b->enabled) ? kImlCursorHand : kImlCursorArrow;
        return kLibErrNone;
    case kImlMsgActivate:
    case kImlMsgDeactivate:
        b->active = message == kImlMsgActivate;
        applyHighlight(*b);
        return kLibErrNone;
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = b->rect; return kLibErrNone;
    case kImlMsgSetRect: b->rect = *static_cast<const IntRect*>(p1); return kLibErrNone;
    case kImlMsgGetText: return Iml_HandOutText(b->title, p2);
    case kImlMsgSetText: b->title = Iml_TitleText(static_cast<MemHandle>(p1)); return kLibErrNone;
    case kImlMsgGetValueText: return Iml_HandOutText(b->control ? std::to_string(uint32_t(b->value)) : "", p2);
    case kImlMsgSetValueText: return kLibErrUnsupported;
    case kImlMsgGetValue: *static_cast<int32_t*>(p2) = b->value; return kLibErrNone;
    // A control knows only 0 and 1. With images the number is kept as the group index, and one
    // past the last group draws the placeholder.
    case kImlMsgSetValue: {
        const int32_t v = *static_cast<const int32_t*>(p1);
        b->value = b->control ? (v != 0 ? 1 : 0) : v;
        return kLibErrNone;
    }
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = b->visible; return kLibErrNone;
    case kImlMsgSetVisible: b->visible = *static_cast<const uint8_t*>(p1) != 0; return kLibErrNone;
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = b->enabled; return kLibErrNone;
    case kImlMsgSetEnabled:
        b->enabled = *static_cast<const uint8_t*>(p1) != 0;
        applyHighlight(*b);
        return kLibErrNone;
    default: return kLibErrNone;
    }
}

// Both outputs are optional and stay unwritten when there is no state.
bool Iml_ButtonIsControl(MemHandle data, int* highlight, std::string* title) {
    ButtonState* const b = Iml_HandlerState<ButtonState>(data);
    if (!b) return false;
    if (highlight) *highlight = b->highlight;
    if (title) *title = b->title;
    return b->control;
}
