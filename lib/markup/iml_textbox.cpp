#include <algorithm>
#include <cstring>

#include "lib/core/lib_unicode.h"
#include "lib/core/mac_roman.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"
#include "platform/clipboard.h"

namespace {

constexpr size_t kMaxEditCharacters = 32767;  // what an edit record holds at most
constexpr uint32_t kFocusIdBase = 0x54420000;   // 'TB': ids of text boxes
constexpr char16_t kBullet = 0x2022;             // Mac OS Roman 0xA5

struct Run {
    std::u16string text;
    ImlTextStyle style;
    uint32_t group = 0;
};

struct Link {
    size_t start = 0, length = 0;  // characters of the box's text
    std::string target;
};

// Where a piece of a run was drawn, for finding characters and links under the mouse.
struct Piece {
    size_t start = 0, length = 0;
    IntRect rect{0, 0, 0, 0};
    const Run* run = nullptr;
};

struct TextBox {
    bool editable = false, singleLine = false, focused = false;
    bool active = true, visible = true, enabled = true;
    ArgbColor foreground{255, 0, 0, 0}, background{255, 255, 255, 255}, linkColour{255, 0, 0, 238};
    bool foregroundSet = false, backgroundSet = false;
    bool allowed[256];
    IntRect rect{0, 0, 0, 0};
    uint32_t focusId = 0;
    std::vector<Run> runs;   // display boxes
    std::vector<Link> links;
    std::vector<Piece> pieces;
    std::string edit;        // editable boxes: Mac OS Roman, one style
    size_t selStart = 0, selEnd = 0;
    TextBox() { std::fill(std::begin(allowed), std::end(allowed), true); }
};

bool contains(const IntRect& r, IntPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

bool isWhite(char16_t c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }

void beep() {
    if (imlGlobals().host.beep) imlGlobals().host.beep();
}

std::u16string wide(const std::string& macRoman) {
    std::u16string out;
    for (const char c : macRoman) out += static_cast<char16_t>(macroman::toUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += static_cast<char>(macroman::fromUnicode(c).value_or(kTextFallbackByte));
    return out;
}

std::u16string textOf(const TextBox& b) {
    std::u16string all;
    for (const Run& r : b.runs) all += r.text;
    return all;
}

// The content as runs, white space collapsed outside PRE, with the element texts of P, BR,
// DT, DD and LI.
void gatherRuns(TextBox& b, ImlNode* element) {
    b.runs.clear();
    b.links.clear();
    ImlNode* const tree = Iml_ElementTree();
    bool previousEndsWhite = true;
    size_t offset = 0;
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
        const bool collapse = !(style.bits & kImlStylePreformatted) && !elementText;
        Run run{u"", style, group};
        for (size_t i = 0; i < contribution.size(); ++i) {
            char16_t c = contribution[i];
            if (c == '\r' && i + 1 < contribution.size() && contribution[i + 1] == '\n') ++i, c = '\n';
            if (collapse) {
                if (isWhite(c)) {
                    if ((!run.text.empty() && run.text.back() == ' ') || (run.text.empty() && previousEndsWhite)) continue;
                    c = ' ';
                }
                run.text += c;
            } else if (c == '\t') {
                run.text += u"    ";
            } else {
                run.text += (c == '\n' || c == '\r') ? u'\r' : c;
            }
        }
        if (run.text.empty()) continue;
        previousEndsWhite = isWhite(run.text.back());
        if (!b.editable && (run.style.bits & kImlStyleLink) && !run.style.link.empty()) {
            if (!b.links.empty() && b.links.back().start + b.links.back().length == offset &&
                b.links.back().target == run.style.link)
                b.links.back().length += run.text.size();
            else
                b.links.push_back(Link{offset, run.text.size(), run.style.link});
        }
        offset += run.text.size();
        b.runs.push_back(std::move(run));
    }
    if (b.editable) {
        b.edit = narrow(textOf(b)).substr(0, kMaxEditCharacters);
        b.selStart = 0, b.selEnd = b.edit.size();
    }
}

void setFont(GraphicsObject* canvas, const TextBox& b, const ImlTextStyle& s) {
    int16_t face = 0;
    if (s.bits & kImlStyleBold) face |= kFaceBold;
    if (s.bits & kImlStyleItalic) face |= kFaceItalic;
    if (s.bits & (kImlStyleUnderline | kImlStyleLink)) face |= kFaceUnderline;
    const ArgbColor& colour = (s.bits & kImlStyleLink) ? b.linkColour : (s.bits & kImlStyleColoured) ? s.colour : b.foreground;
    const bool mono = s.bits & (kImlStyleMonospaced | kImlStylePreformatted);
    Canvas_SetFont(canvas, &colour, mono ? "monospace" : (s.face.empty() ? nullptr : s.face.c_str()), 0,
                   int16_t(s.size ? s.size : 12), face, kAlignLeft);
}

int32_t widthOf(GraphicsObject* canvas, const std::u16string& text, size_t from, size_t count) {
    return Canvas_UnicodeTextWidth(canvas, reinterpret_cast<const uint16_t*>(text.data() + from), int32_t(count));
}

// Lays the runs out line by line (a CR starts a new one) and draws them.
void drawDisplay(GraphicsObject* canvas, TextBox& b) {
    b.pieces.clear();
    int32_t x = b.rect.left, top = b.rect.top, lineHeight = 0;
    size_t offset = 0;
    for (const Run& run : b.runs) {
        setFont(canvas, b, run.style);
        const int32_t height = (run.style.size ? run.style.size : 12) + 4;
        size_t i = 0;
        while (i < run.text.size()) {
            const size_t end = std::min(run.text.find(u'\r', i), run.text.size());
            if (end > i) {
                const int32_t w = widthOf(canvas, run.text, i, end - i);
                lineHeight = std::max(lineHeight, height);
                const IntRect r{x, top, x + w, top + height};
                Canvas_DrawUnicodeTextAt(canvas, x, top + height - 4, reinterpret_cast<const uint16_t*>(run.text.data() + i),
                                         int32_t(end - i));
                b.pieces.push_back(Piece{offset + i, end - i, r, &run});
                x += w;
            }
            if (end < run.text.size()) {
                top += std::max(lineHeight, height);
                lineHeight = 0;
                x = b.rect.left;
                i = end + 1;
            } else {
                i = end;
            }
        }
        offset += run.text.size();
    }
    Canvas_Reset(canvas, true, true, true, false, false);
}

void drawEditable(GraphicsObject* canvas, const TextBox& b) {
    const IntRect around{b.rect.left - 2, b.rect.top - 2, b.rect.right + 2, b.rect.bottom + 1};
    Canvas_SetBackColor(canvas, &b.background);
    Canvas_EraseRect(canvas, &around);
    Canvas_SetPen(canvas, &b.foreground, &b.background, &kPatternBlack, 1);
    Canvas_FrameRect(canvas, &around);
    Canvas_SetFont(canvas, &b.foreground, nullptr, 0, 12, 0, kAlignLeft);
    int32_t top = b.rect.top;
    size_t i = 0;
    while (i <= b.edit.size()) {
        const size_t end = b.singleLine ? b.edit.size() : std::min(b.edit.find('\r', i), b.edit.size());
        Canvas_DrawTextAt(canvas, b.rect.left + 2, top + 12, b.edit.data() + i, int32_t(end - i));
        top += 16;
        if (end >= b.edit.size()) break;
        i = end + 1;
    }
    Canvas_Reset(canvas, true, true, true, false, false);
}

// The character of the display text under a point, or none.
std::optional<size_t> offsetAt(const TextBox& b, IntPoint p) {
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    for (const Piece& piece : b.pieces) {
        if (!contains(piece.rect, p)) continue;
        if (!canvas) return piece.start;
        setFont(canvas, b, piece.run->style);
        const std::u16string all = textOf(b);
        size_t k = 0;
        while (k + 1 < piece.length && piece.rect.left + widthOf(canvas, all, piece.start, k + 1) <= p.h) ++k;
        Canvas_Reset(canvas, true, true, true, false, false);
        return piece.start + k;
    }
    return std::nullopt;
}

const Link* linkAt(const TextBox& b, IntPoint p) {
    const auto offset = offsetAt(b, p);
    if (!offset) return nullptr;
    for (const Link& l : b.links)
        if (l.start <= *offset && *offset < l.start + l.length) return &l;
    return nullptr;
}

std::vector<IntRect> rectsOf(const TextBox& b, const Link& link) {
    std::vector<IntRect> out;
    for (const Piece& piece : b.pieces) {
        if (piece.start + piece.length <= link.start || piece.start >= link.start + link.length) continue;
        out.push_back(IntRect{piece.rect.left - 2, piece.rect.top, piece.rect.right, piece.rect.bottom});
    }
    return out;
}

void highlight(const std::vector<IntRect>& rects) {
    GraphicsObject* const canvas = Iml_CurrentCanvas();
    if (!canvas) return;
    for (const IntRect& r : rects) Canvas_InvertRect(canvas, &r);
    PixBuf_FlushRect(canvas, int32_t(rects.size()), rects.data());
}

bool inAny(const std::vector<IntRect>& rects, IntPoint p) {
    return std::any_of(rects.begin(), rects.end(), [&](const IntRect& r) { return contains(r, p); });
}

LibStatus trackLink(TextBox& b, IntPoint at, bool track, ImlEventResult* result) {
    const Link* link = linkAt(b, at);
    if (!link) return kLibErrNone;
    const std::string target = link->target.substr(0, 1023);
    if (!track) {
        if (result) result->handled = true, result->link = target;
        return kLibErrNone;
    }
    const std::vector<IntRect> rects = rectsOf(b, *link);
    Iml_NotifyClient(12);
    highlight(rects);
    bool inside = true;
    const bool released = Iml_TrackMouse([&](IntPoint p, bool) {
        const bool now = inAny(rects, p);
        if (now == inside) return;
        inside = now;
        highlight(rects);
        Iml_NotifyClient(inside ? 14 : 13);
    });
    Iml_NotifyClient(15);
    if (!released || !inside) return kLibErrNone;
    highlight(rects);
    if (result) result->handled = true, result->link = target;
    return kLibErrNone;
}

// --- The edit record
bool usable(const TextBox& b) { return b.visible && b.enabled && Iml_ElementUsable(); }

bool allowedText(const TextBox& b, const std::string& text) {
    for (const char c : text) {
        if (!b.allowed[static_cast<uint8_t>(c)]) return false;
        if (b.singleLine && (c == '\r' || c == '\n')) return false;
    }
    return true;
}

// Replaces the selection; refused whole (with a beep) when the record would grow too long.
bool replaceSelection(TextBox& b, const std::string& text) {
    const size_t from = std::min(b.selStart, b.selEnd), to = std::max(b.selStart, b.selEnd);
    if (b.edit.size() - (to - from) + text.size() > kMaxEditCharacters) {
        beep();
        return false;
    }
    b.edit.replace(from, to - from, text);
    b.selStart = b.selEnd = from + text.size();
    return true;
}

std::string selection(const TextBox& b) {
    const size_t from = std::min(b.selStart, b.selEnd), to = std::max(b.selStart, b.selEnd);
    return b.edit.substr(from, to - from);
}

void typeKey(TextBox& b, const ImlKeyEvent& e) {
    const uint8_t c = e.character;
    if (c == 0x08) {  // delete backwards
        if (b.selStart == b.selEnd && b.selStart > 0) --b.selStart;
        replaceSelection(b, "");
    } else if (c == 0x1C) {  // left
        b.selStart = b.selEnd = b.selStart > 0 ? b.selStart - 1 : 0;
    } else if (c == 0x1D) {  // right
        b.selStart = b.selEnd = std::min(b.selEnd + 1, b.edit.size());
    } else if (e.keyCode == kImlKeyConfirm || c == '\r') {
        replaceSelection(b, "\r");
    } else if (c >= 0x20) {
        replaceSelection(b, std::string(1, static_cast<char>(c)));
    }
}

LibStatus command(TextBox& b, int32_t n, ImlEventResult* result) {
    if (!b.editable) return kLibErrNone;
    if (result) result->handled = true;
    platform::Clipboard clipboard;
    switch (n) {
    case 3:  // cut
    case 4:  // copy
        clipboard.setText(macroman::decode(selection(b)));
        if (n == 3) replaceSelection(b, "");
        break;
    case 5: {  // paste
        const auto text = clipboard.text();
        if (!text || text->empty()) return kLibErrNone;
        const auto bytes = macroman::encode(*text);
        if (!bytes || !allowedText(b, *bytes)) {
            beep();
            return kLibErrNone;
        }
        replaceSelection(b, *bytes);
        break;
    }
    case 6: replaceSelection(b, ""); break;
    case 8: b.selStart = 0, b.selEnd = b.edit.size(); break;
    default: break;
    }
    Iml_RedrawArea(&b.rect);
    return kLibErrNone;
}

}  // namespace

LibStatus Iml_TextBoxHandler(WindowRef, CGrafPtr, ImlNode* node, MemHandle data, int32_t message, void* p1, void* p2) {
    if (message == kImlMsgCreate) {
        TextBox* b = nullptr;
        if (Iml_NewHandlerState(data, &b) != kLibErrNone) return kLibErrNoMemory;
        static uint32_t lastId = 0;
        b->focusId = kFocusIdBase + (++lastId & 0xFFFF);
        if (auto e = Iml_NodeAttribute(node, "EDITABLE")) b->editable = Iml_ParseBoolean(*e);
        if (auto fg = Iml_ElementAttribute("FGCOLOR", true)) b->foreground = Iml_ParseColour(node->isUtf16, *fg), b->foregroundSet = true;
        if (auto bg = Iml_ElementAttribute("BGCOLOR", true)) b->background = Iml_ParseColour(node->isUtf16, *bg), b->backgroundSet = true;
        if (auto allow = Iml_NodeAttribute(node, "ALLOW")) {
            std::fill(std::begin(b->allowed), std::end(b->allowed), false);
            for (const char c : *allow)
                if (c >= 0x20 && c <= 0x7E) b->allowed[static_cast<uint8_t>(c)] = true;
        }
        return kLibErrNone;
    }
    TextBox* const b = Iml_HandlerState<TextBox>(data);
    if (!b) return kLibErrNone;
    switch (message) {
    case kImlMsgRealise: {
        if (auto single = Iml_NodeAttribute(node, "SINGLE")) {
            b->singleLine = Iml_ParseBoolean(*single);
        } else {
            ImlTextStyle style = Iml_ElementTextStyle();
            Iml_NextTextRun(Iml_ElementTree(), node, nullptr, &style, nullptr);
            b->singleLine = 2 * style.size >= b->rect.bottom - b->rect.top;
        }
        gatherRuns(*b, node);
        return kLibErrNone;
    }
    case kImlMsgUnrealise:
        b->runs.clear(), b->links.clear(), b->pieces.clear(), b->edit.clear();
        return kLibErrNone;
    case kImlMsgDispose:
        delete b;
        Mem_SetHandleSize(data, 0);
        return kLibErrNone;
    case kImlMsgOwnsId: *static_cast<uint8_t*>(p2) = *static_cast<const uint32_t*>(p1) == b->focusId; return kLibErrNone;
    case kImlMsgHit: *static_cast<uint8_t*>(p2) = contains(b->rect, static_cast<const ImlMouseEvent*>(p1)->local); return kLibErrNone;
    case kImlMsgDraw:
        if (GraphicsObject* canvas = Iml_CurrentCanvas()) {
            if (b->editable) drawEditable(canvas, *b);
            else drawDisplay(canvas, *b);
        }
        return kLibErrNone;
    case kImlMsgClick:
        if (b->editable) {
            if (usable(*b)) Iml_TakeFocus(b->focusId);
            return kLibErrNone;
        }
        return trackLink(*b, static_cast<const ImlMouseEvent*>(p1)->local, true, static_cast<ImlEventResult*>(p2));
    case kImlMsgKey: {
        const auto& e = *static_cast<const ImlKeyEvent*>(p1);
        if (!b->editable || !b->focused || !usable(*b)) return kLibErrNone;
        const bool accepted = e.keyCode == kImlKeyConfirm ? !b->singleLine
                              : (e.keyCode == 0x93 || (e.keyCode >= 0x96 && e.keyCode <= 0x9F)) ? true
                                                                                                : b->allowed[e.character];
        if (!accepted) return kLibErrNone;
        typeKey(*b, e);
        static_cast<ImlEventResult*>(p2)->handled = true;
        return kLibErrNone;
    }
    case kImlMsgCursor: {
        int16_t cursor = kImlCursorArrow;
        if (b->enabled && b->editable) cursor = 1;
        else if (b->enabled && linkAt(*b, static_cast<const ImlMouseEvent*>(p1)->local)) cursor = kImlCursorHand;
        *static_cast<int16_t*>(p2) = cursor;
        return kLibErrNone;
    }
    case kImlMsgActivate:
    case kImlMsgDeactivate: b->active = message == kImlMsgActivate; return kLibErrNone;
    case kImlMsgFocusIds:
        if (b->editable && b->enabled && Iml_ElementUsable()) static_cast<std::vector<uint32_t>*>(p2)->push_back(b->focusId);
        return kLibErrNone;
    case kImlMsgSetFocus: {
        const uint32_t id = *static_cast<const uint32_t*>(p1);
        if (id && !b->editable) return kLibErrState;
        if (id) b->selStart = 0, b->selEnd = b->edit.size();
        b->focused = id != 0;
        return kLibErrNone;
    }
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = b->rect; return kLibErrNone;
    case kImlMsgSetRect: b->rect = *static_cast<const IntRect*>(p1); return kLibErrNone;
    case kImlMsgGetText: return Iml_HandOutText("", p2);
    case kImlMsgGetValueText:
        if (b->editable) return Iml_HandOutText(b->edit, p2);
        else {
            const std::u16string all = textOf(*b);
            return Iml_HandOutText(std::string(reinterpret_cast<const char*>(all.data()), all.size() * 2), p2);
        }
    case kImlMsgSetValueText: {
        const std::string text = Iml_TitleText(static_cast<MemHandle>(p1));
        if (text.size() > kMaxEditCharacters) return kLibErrParam;
        if (b->editable) b->edit = text, b->selStart = 0, b->selEnd = text.size();
        else b->runs.assign(1, Run{wide(text), b->runs.empty() ? ImlTextStyle() : b->runs.front().style, 0});
        return kLibErrNone;
    }
    case kImlMsgGetValue: *static_cast<int32_t*>(p2) = 0; return kLibErrNone;
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = b->visible; return kLibErrNone;
    case kImlMsgSetVisible:
        b->visible = *static_cast<const uint8_t*>(p1) != 0;
        if (!b->visible && b->focused) Iml_TakeFocus(0);
        return kLibErrNone;
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = b->enabled; return kLibErrNone;
    case kImlMsgSetEnabled:
        b->enabled = *static_cast<const uint8_t*>(p1) != 0;
        if (!b->enabled && b->focused) Iml_TakeFocus(0);
        return kLibErrNone;
    case 76: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->foreground); return kLibErrNone;
    case 78: *static_cast<uint32_t*>(p2) = Iml_ColourValue(b->background); return kLibErrNone;
    default: break;
    }
    if (message > kImlMsgCommand && message < kImlMsgActivate)
        return command(*b, message - kImlMsgCommand, static_cast<ImlEventResult*>(p2));
    return kLibErrNone;
}

bool Iml_TextBoxText(MemHandle data, std::u16string* display, std::string* edit, bool* singleLine,
                     std::vector<uint32_t>* runStyles) {
    TextBox* const b = Iml_HandlerState<TextBox>(data);
    if (!b) return false;
    if (display) *display = textOf(*b);
    if (edit) *edit = b->edit;
    if (singleLine) *singleLine = b->singleLine;
    if (runStyles) {
        runStyles->clear();
        for (const Run& r : b->runs) runStyles->push_back(r.style.bits);
    }
    return true;
}
