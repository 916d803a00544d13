/*
 * Draws lines, rectangles, text and bitmaps through a graphics port that a canvas holds, and
 * manages that port's colours, pen, font, clip and origin. Canvas_Attach binds a canvas to a port
 * or a window's port, and Canvas_Release undoes it; in between, calls open a Session that makes
 * the port current and fails quietly or with an error when there is none. Calls that draw also
 * hold a Drawing, which locks the pixels. Font changes go to the port and are mirrored as cached
 * metrics in the canvas state, which also keeps the text alignment. Bitmap calls end in
 * copyClipped, which copies once for each visible clip rectangle.
 */
#include "lib/graphics/canvas.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_unicode.h"
#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/text_draw.h"
#include "lib/graphics/transfer.h"
#include "lib/graphics/window.h"
#include "platform/fonts.h"

namespace {

// Font-family keywords and the lists they stand for; each ends with the DejaVu family that is
// installed here when none of the others is.
struct Keyword {
    const char* name;
    const char* list;
};
// Names are matched in upper case, so an entry here must be upper case to be found. Underscores in
// the lists turn into spaces when resolve reads them, so Lucida_Grande is looked up as "Lucida
// Grande".
constexpr Keyword kKeywords[] = {
    {"SYSTEM", "Charcoal,Lucida_Grande,Chicago,DejaVu_Sans"},
    {"MONOSPACE", "Monaco,Courier,DejaVu_Sans_Mono"},
    {"FIXED", "Monaco,Courier,DejaVu_Sans_Mono"},
    {"SANS-SERIF", "Geneva,Arial,Verdana,Helvetica,DejaVu_Sans"},
    {"SANS", "Geneva,Arial,Verdana,Helvetica,DejaVu_Sans"},
    {"SERIF", "Palatino,Times New Roman,Times,DejaVu_Serif"},
};

int (*gFamilyNumber)(const char*) = nullptr;  // injected lookup, or null for the platform's
// Consulted only while gFamilyNumber is set; otherwise the platform names the system font.
std::string gSystemFontName;

int familyNumber(const char* name) {
    return gFamilyNumber ? gFamilyNumber(name) : platform::fontFamilyNumber(name);
}
std::string systemFontName() {
    return gFamilyNumber ? gSystemFontName : platform::fontFamilyName(platform::kFontSystem);
}

bool nameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' || c == '_';
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// Keyword lists hold no keywords, so one level of expansion is all there is.
bool resolve(const char* list, char out[256], int depth) {
    for (const char* p = list; p && *p;) {
        std::string name;
        while (*p && nameChar(*p)) {
            // Characters past 255 are read but dropped, which leaves room for the terminator in
            // the 256-byte output.
            if (name.size() < 255) name += *p == '_' ? ' ' : *p;
            ++p;
        }
        // Anything that is not a name character separates names, not just a comma: "Geneva9" gives
        // "Geneva" and the digit is consumed.
        if (*p) ++p;  // the character that ended the name
        if (name.empty()) continue;
        // Number 0 means the family was not found, yet the system font may itself have number 0,
        // so its name is accepted as well.
        if (familyNumber(name.c_str()) != 0 || equalIgnoringCase(name, systemFontName())) {
            std::memcpy(out, name.c_str(), name.size() + 1);
            return true;
        }
        std::string upper = name;
        for (char& c : upper) c = char(std::toupper(c));
        if (depth == 0)
            for (const Keyword& k : kKeywords)
                if (upper == k.name) {
                    // When nothing in the keyword's list is installed, the search goes on with the
                    // next name of the outer list.
                    if (resolve(k.list, out, depth + 1)) return true;
                    break;  // only one keyword can match
                }
    }
    // On failure the output is an empty string, never a half-tried name.
    out[0] = 0;
    return false;
}

RGBColor toRgb(const ArgbColor* c) {
    return Geom_ToRGBColorValue(c);
}

ArgbColor fromRgb(const RGBColor& c) {
    ArgbColor out;
    Geom_FromRGBColor(&out, &c);
    return out;
}

QDRect qd(const IntRect* r) {
    return Geom_QDRectValue(r);
}

// The canvas's port and the main device made current for one call, the previous ones put back.
class Session {
public:
    explicit Session(GraphicsObject* object) : canvas(object ? object->canvas : nullptr) {
        port = canvas ? canvas->port : nullptr;
        // A null object, an object with no canvas and a canvas with no port all end here. The
        // session then tests false, and callers must check that before using port or canvas.
        if (port == nullptr) return;
        Port_SetPort(port);
        Port_SetDevice(Port_MainDevice());
    }
    explicit operator bool() const { return port != nullptr; }
    // Declared first so that it is constructed before the constructor body switches ports; built
    // later, it would save the canvas's own port instead of the caller's.
    PortSaver saver;
    Canvas* canvas;
    GrafPort* port = nullptr;
};

// Pixels locked around drawing, when the object has a bitmap.
class Drawing {
public:
    // Create it after the Session in the same scope. Destructors run in reverse order, so the
    // pixels are unlocked while the canvas's port is still current.
    explicit Drawing(Canvas* c) : canvas_(c) { Canvas_BeginDraw(canvas_); }
    ~Drawing() { Canvas_EndDraw(canvas_); }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

private:
    Canvas* canvas_;
};

// Copies the metrics and name of the port's font into the canvas state. The copy does not follow
// the port by itself, so call this after the font, size and face have been set.
void cacheFont(Canvas* canvas) {
    const GrafPort* port = canvas->port;
    // A text size of zero or less stands for the default of 12 points, which is what Canvas_Reset
    // relies on when it sets size 0.
    const int size = port->textSize > 0 ? port->textSize : 12;
    CanvasState& s = canvas->state;
    const platform::FontFace* face =
        platform::fontFace(port->textFont, port->textFace & kFaceBold, port->textFace & kFaceItalic);
    const platform::FontMetrics m = platform::fontMetrics(face, size);
    s.ascent = m.ascent;
    s.descent = m.descent;
    s.leading = m.leading;
    s.widest = m.widestAdvance;
    s.lineHeight = m.ascent + m.descent + m.leading;
    const std::string name = platform::fontFamilyName(port->textFont);
    const size_t n = std::min<size_t>(name.size(), 255);
    // Stored as a Pascal string: a length byte, then at most 255 characters, with no terminator.
    s.fontName[0] = uint8_t(n);
    std::memcpy(s.fontName + 1, name.data(), n);
}

std::u16string fromMacRoman(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return {};
    // One Mac Roman byte becomes one UTF-16 unit, so length units are enough, plus one zero unit
    // to end the string.
    std::u16string out(size_t(length) + 1, u'\0');
    Text_MacRomanToUtf16(out.data(), text, ptrdiff_t(out.size() * sizeof(char16_t)), length);
    // Cuts the string at the first zero unit, so a zero byte inside the input ends the text there.
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// The pointer belongs to the string and is good only while that string lives unchanged, so callers
// keep it in a named variable.
const uint16_t* units(const std::u16string& s) {
    return reinterpret_cast<const uint16_t*>(s.data());
}

// A leading byte-order mark is neither drawn nor measured.
void skipMark(const uint16_t** text, int32_t* length) {
    if (*text && *length > 0 && (*text)[0] == 0xFEFF) {
        ++*text;
        --*length;
    }
}

// Empty or negative lengths give width 0 and no error without calling the text engine; err is
// written on both paths.
double measure(const uint16_t* text, int32_t length, LibErr* err) {
    double w = 0;
    *err = length > 0 ? TextDraw_MeasureUnicodeText(text, 0, uint32_t(length), &w) : kLibErrNone;
    return w;
}

// Copies through the transfer engine into local rectangle `dest` of the current port, clipped
// to its clip, its rectangle and its bitmap.
LibErr copyClipped(GrafPort* port, const IntRect& dest, GraphicsObject* image, GraphicsObject* mask,
                   const TransparencyInfo* info, const IntRect& source) {
    GraphicsObject* target = port->pixels;
    if (Bitmap_FindBitmap(target) == nullptr) return kGfxErrPixels;
    if (const LibErr err = Bitmap_BeginAccess(target, nullptr, nullptr, nullptr); err != kLibErrNone) return err;
    const Bitmap* tb = target->bitmap;
    // Offset from the port's local coordinates to bitmap coordinates. With portRect.left 10 and
    // bounds.left 0, dx is -10, so a destination edge at 15 lands on bitmap column 5.
    const int32_t dx = tb->bounds.left - port->portRect.left, dy = tb->bounds.top - port->portRect.top;
    IntRect d = dest;
    Geom_OffsetRect(&d, dx, dy);
    const IntRect portRect = Geom_FromQDRectValue(&port->portRect);
    // The clip may consist of several rectangles. Each gets its own view of the target, and the
    // same full copy is made into each view, so the view's bounds do the clipping and the scaling
    // from source to d stays the same for all.
    for (const QDRect& c : port->clipRgn->rects) {
        IntRect visible = Geom_FromQDRectValue(&c);
        // The port rectangle is in local coordinates, so it must be applied before the offset; the
        // bitmap's bounds are applied after it.
        Geom_SectRect(&visible, &visible, &portRect);
        Geom_OffsetRect(&visible, dx, dy);
        Geom_SectRect(&visible, &visible, &tb->bounds);
        if (Geom_IsRectEmpty(&visible)) continue;
        GraphicsObject* view = PixBuf_NewView(target, &visible);
        if (view == nullptr) continue;
        Bitmap_CopyRect(view, &d, false, image, mask, info, &source);
        Bitmap_DisposeObject(view);
    }
    // Balances Bitmap_BeginAccess above, so the loop uses continue and must not return early.
    Bitmap_EndAccess(target, nullptr);
    return kLibErrNone;
}

// Foreground black and background white for a copy, the previous colours put back.
class CopyColours {
public:
    // Writes the colour fields of the given port directly, so the destructor restores exact RGB
    // values whichever port is current by then.
    explicit CopyColours(GrafPort* port) : port_(port), fore_(port->foreColor), back_(port->backColor) {
        port->foreColor = RGBColor{0, 0, 0};
        port->backColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    }
    ~CopyColours() {
        port_->foreColor = fore_;
        port_->backColor = back_;
    }
    CopyColours(const CopyColours&) = delete;
    CopyColours& operator=(const CopyColours&) = delete;

private:
    GrafPort* port_;
    RGBColor fore_, back_;
};

// The transfer a bitmap is drawn with: through its mask, around its key colour, or copied.
TransparencyInfo transferFor(GraphicsObject* mask, const TransparencyInfo* transparency) {
    if (mask) return TransparencyInfo{kTransparencyMask, 255, 0, 0, 0};
    if (transparency && transparency->kind == kTransparencyKeyColor) return *transparency;
    return TransparencyInfo{kTransparencyNone, 255, 0, 0, 0};
}

// Rounds towards minus infinity, where plain division rounds towards zero; size must be positive.
// With size 10, -1 and -10 both give -1, and -11 gives -2.
int64_t floorDiv(int64_t x, int64_t size) {
    return x >= 0 ? x / size : (x + 1) / size - 1;
}

}  // namespace

// Makes an object with a canvas but no bitmap of its own, and attaches it. The caller owns the
// result; if attaching fails the object is disposed and null is returned.
GraphicsObject* Canvas_NewForPort(CGrafPtr port, bool saveState) {
    Canvas* canvas = nullptr;
    GraphicsObject* object = Bitmap_NewObject(&canvas, nullptr, nullptr);
    if (object == nullptr) return nullptr;
    if (Canvas_Attach(canvas, nullptr, port, saveState) != kLibErrNone) {
        Bitmap_DisposeObject(object);
        return nullptr;
    }
    return object;
}

GraphicsObject* Canvas_NewForWindow(WindowRef window, bool saveState) {
    Canvas* canvas = nullptr;
    GraphicsObject* object = Bitmap_NewObject(&canvas, nullptr, nullptr);
    if (object == nullptr) return nullptr;
    if (Canvas_Attach(canvas, window, nullptr, saveState) != kLibErrNone) {
        Bitmap_DisposeObject(object);
        return nullptr;
    }
    return object;
}

// Fails with kLibErrParam when there is neither a port nor a window that has one. canvas->port is
// set only once the clip copy has succeeded, so after a failure on a new canvas, Session still
// sees no port.
LibErr Canvas_Attach(Canvas* canvas, WindowRef window, CGrafPtr port, bool saveState) {
    if (canvas == nullptr) return kLibErrParam;
    // A port given explicitly wins and the window is forgotten, so such a canvas cannot change an
    // update region.
    if (port == nullptr) port = window ? window->port : nullptr;
    else window = nullptr;
    if (port == nullptr) return kLibErrParam;
    CanvasState& s = canvas->state;
    if (saveState) {
        s.savedFore = port->foreColor;
        s.savedBack = port->backColor;
        s.savedPen = port->pen;
        s.savedFont = port->textFont;
        s.savedSize = port->textSize;
        s.savedFace = port->textFace & 0xFF;
        s.savedMode = port->textMode;
    }
    // The clip is copied even when saveState is false, because Canvas_Reset puts it back on
    // request.
    RgnHandle clip = Geom_NewRegion();
    if (clip == nullptr || Geom_CopyRegion(port->clipRgn, clip) != kLibErrNone) {
        Geom_DisposeRegion(clip);
        return kLibErrNoMemory;
    }
    canvas->port = port;
    s.window = window;
    s.stateSaved = saveState;
    s.alignment = kAlignLeft;
    s.savedClip = clip;
    return kLibErrNone;
}

// Hands the port back to its owner. Colours, pen, font and clip are restored only if Canvas_Attach
// was told to save them. The fields are then cleared, so a second call finds no port to change.
void Canvas_Release(Canvas* canvas) {
    if (canvas == nullptr) return;
    CanvasState& s = canvas->state;
    if (GrafPort* port = canvas->port; port && s.stateSaved) {
        // Copies into the port's existing region and keeps the handle, as savedClip is disposed
        // below.
        if (s.savedClip) Geom_CopyRegion(s.savedClip, port->clipRgn);
        port->foreColor = s.savedFore;
        port->backColor = s.savedBack;
        port->pen = s.savedPen;
        port->textFont = s.savedFont;
        port->textSize = s.savedSize;
        port->textFace = s.savedFace;
        port->textMode = s.savedMode;
    }
    Geom_DisposeRegion(s.savedClip);
    s.savedClip = nullptr;
    s.stateSaved = 0;
    canvas->port = nullptr;
    s.window = nullptr;
}

void Canvas_Reset(GraphicsObject* object, bool colours, bool pen, bool text, bool clip, bool origin) {
    Session cur(object);
    if (!cur) return;
    // Colours and pen are reset together: asking for either one resets both.
    if (colours || pen) {
        const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
        Port_RGBForeColor(&black);
        Port_RGBBackColor(&white);
        Port_PenNormal();
    }
    if (text) {
        Port_TextFont(platform::kFontApplication);
        Port_TextSize(0);
        Port_TextFace(0);
        Port_TextMode(kModeSrcOr);
        // Must follow the calls above, since it reads the font, size and face back from the port.
        cacheFont(cur.canvas);
        cur.canvas->state.alignment = kAlignLeft;
    }
    // Returns to the clip the port had when the canvas was attached, not to an unlimited one.
    if (clip && cur.canvas->state.savedClip) Port_SetClip(cur.canvas->state.savedClip);
    if (origin) Port_SetOrigin(0, 0);
}

LibErr Canvas_BeginDraw(Canvas* canvas) {
    if (canvas && canvas->backLinks[0] && canvas->backLinks[0]->bitmap)
        Bitmap_LockPixels(canvas->backLinks[0], nullptr, nullptr);  // a locking error is not the caller's
    return kLibErrNone;
}

void Canvas_EndDraw(Canvas* canvas) {
    // Tests the same conditions as Canvas_BeginDraw, so an object without a bitmap is neither
    // locked nor unlocked.
    if (canvas && canvas->backLinks[0] && canvas->backLinks[0]->bitmap)
        Bitmap_UnlockPixels(canvas->backLinks[0], nullptr);
}

// A null argument leaves that colour or the pattern as it is, which lets the single-colour setters
// share this method.
void Canvas_SetColors(GraphicsObject* object, const ArgbColor* fore, const ArgbColor* back, const Pattern* pattern) {
    Session cur(object);
    if (!cur) return;
    if (fore) {
        const RGBColor c = toRgb(fore);
        Port_RGBForeColor(&c);
    }
    if (back) {
        const RGBColor c = toRgb(back);
        Port_RGBBackColor(&c);
    }
    if (pattern) Port_PenPat(pattern);
}

void Canvas_SetPen(GraphicsObject* object, const ArgbColor* fore, const ArgbColor* back, const Pattern* pattern,
                   int32_t size) {
    Canvas_SetColors(object, fore, back, pattern);
    Session cur(object);
    // A size of -1 keeps the current pen size. Other values are limited to 1 through 32767, so 0
    // gives a one-pixel pen.
    if (!cur || size == -1) return;
    const int16_t s = int16_t(std::clamp(size, 1, 32767));
    Port_PenSize(s, s);
}

void Canvas_SetForeColor(GraphicsObject* object, const ArgbColor* c) {
    Canvas_SetColors(object, c, nullptr, nullptr);
}

void Canvas_SetBackColor(GraphicsObject* object, const ArgbColor* c) {
    Canvas_SetColors(object, nullptr, c, nullptr);
}

// Writes opaque black when the canvas has no port, so the output is filled in either way.
void Canvas_GetForeColor(GraphicsObject* object, ArgbColor* out) {
    Session cur(object);
    *out = cur ? fromRgb(cur.port->foreColor) : ArgbColor{255, 0, 0, 0};
}

void Canvas_GetBackColor(GraphicsObject* object, ArgbColor* out) {
    Session cur(object);
    *out = cur ? fromRgb(cur.port->backColor) : ArgbColor{255, 255, 255, 255};
}

// The font list takes precedence over number, which serves as the fallback when the list is null
// or names nothing that is installed. Text mode, alignment and the cached metrics are replaced on
// each successful call.
LibErr Canvas_SetFont(GraphicsObject* object, const ArgbColor* color, const char* fontList, int16_t number,
                      int16_t size, int16_t face, int32_t alignment) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    char name[256];
    if (fontList && Canvas_ResolveFontFamily(fontList, name)) {
        const int resolved = familyNumber(name);
        // Number 0 is taken from the list only when the name is the system font's; otherwise it
        // means no such family.
        if (resolved != 0 || equalIgnoringCase(name, systemFontName())) number = int16_t(resolved);
    }
    if (color) {
        const RGBColor c = toRgb(color);
        Port_RGBForeColor(&c);
    }
    Port_TextFont(number);
    Port_TextSize(size);
    Port_TextFace(face);
    Port_TextMode(kModeSrcOr);
    cur.canvas->state.alignment = alignment;
    cacheFont(cur.canvas);
    return kLibErrNone;
}

LibErr Canvas_SetTextSize(GraphicsObject* object, int16_t size) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    // Returning early also keeps metrics that Canvas_SetFontMetrics put in place; a real size
    // change recomputes them.
    if (cur.port->textSize == size) return kLibErrNone;
    return Canvas_SetFont(object, nullptr, nullptr, cur.port->textFont, size, cur.port->textFace,
                          cur.canvas->state.alignment);
}

// Overrides the cached numbers without touching the port. They last until cacheFont runs again,
// from Canvas_SetFont or a text reset. lineHeight is stored as given and need not equal the sum of
// the others.
void Canvas_SetFontMetrics(GraphicsObject* object, int32_t ascent, int32_t descent, int32_t leading,
                           int32_t lineHeight, int32_t widest) {
    if (object == nullptr || object->canvas == nullptr) return;
    CanvasState& s = object->canvas->state;
    s.ascent = ascent;
    s.descent = descent;
    s.leading = leading;
    s.lineHeight = lineHeight;
    s.widest = widest;
}

char* Canvas_ResolveFontFamily(const char* fontList, char out[256]) {
    return resolve(fontList, out, 0) ? out : nullptr;
}

// The setting is global and affects all canvases. A null lookup returns to the platform's fonts,
// and systemFont is then ignored.
void Canvas_SetFontLookup(int (*lookup)(const char* name), const char* systemFont) {
    gFamilyNumber = lookup;
    gSystemFontName = systemFont ? systemFont : "";
}

// The region returned is a copy that the caller must dispose.
RgnHandle Canvas_CopyClip(GraphicsObject* object) {
    Session cur(object);
    if (!cur) return nullptr;
    RgnHandle r = Geom_NewRegion();
    if (r && Port_GetClip(r) != kLibErrNone) {
        Geom_DisposeRegion(r);
        return nullptr;
    }
    return r;
}

LibErr Canvas_SetClip(GraphicsObject* object, RgnHandle region) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    return Port_SetClip(region);
}

LibErr Canvas_SetClipRect(GraphicsObject* object, const IntRect* r) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    const QDRect q = qd(r);
    Port_ClipRect(&q);
    return kLibErrNone;
}

// Narrows the current clip, whereas Canvas_SetClip replaces it. The intersection is built in a
// separate region, so if that step fails the port's clip is unchanged.
LibErr Canvas_ClipToRegion(GraphicsObject* object, RgnHandle region) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    RgnHandle work = Geom_NewRegion();
    if (work == nullptr) return kLibErrNoMemory;
    LibErr err = Geom_SectRegion(cur.port->clipRgn, region, work);
    if (err == kLibErrNone) err = Port_SetClip(work);
    Geom_DisposeRegion(work);
    return err;
}

LibErr Canvas_ClipToRect(GraphicsObject* object, const IntRect* r) {
    RgnHandle region = Geom_NewRegion();
    if (region == nullptr) return kLibErrNoMemory;
    Geom_SetRectRegion(region, r);
    const LibErr err = Canvas_ClipToRegion(object, region);
    Geom_DisposeRegion(region);
    return err;
}

namespace {

// Adds a rectangle to the window's update region or takes it out. Needs a canvas attached to a
// window; one attached to a bare port gets kLibErrState.
LibErr changeUpdate(GraphicsObject* object, const IntRect* r, bool add) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    WindowRecord* window = cur.canvas->state.window;
    if (window == nullptr) return kLibErrState;
    RgnHandle region = Geom_NewRegion();
    if (region == nullptr) return kLibErrNoMemory;
    Geom_SetRectRegion(region, r);
    const LibErr err = add ? Geom_UnionRegion(window->updateRgn, region, window->updateRgn)
                           : Geom_DiffRegion(window->updateRgn, region, window->updateRgn);
    Geom_DisposeRegion(region);
    if (err != kLibErrNone) return err;
    // The system's list mirrors the region and is rebuilt whole. It stores width and height, so a
    // rectangle from 10,20 to 50,80 becomes 10, 20, 40, 60.
    auto& rects = window->system->updateRects();
    rects.clear();
    for (const QDRect& q : window->updateRgn->rects)
        rects.push_back(platform::PixelRect{q.left, q.top, q.right - q.left, q.bottom - q.top});
    return kLibErrNone;
}

}  // namespace

LibErr Canvas_InvalRect(GraphicsObject* object, const IntRect* r) {
    return changeUpdate(object, r, true);
}

LibErr Canvas_ValidRect(GraphicsObject* object, const IntRect* r) {
    return changeUpdate(object, r, false);
}

void Canvas_SetOrigin(GraphicsObject* object, int32_t h, int32_t v, IntPoint* previousOut) {
    Session cur(object);
    if (!cur) return;
    // The origin is the top left corner of the port rectangle. Nothing is written to previousOut
    // when the canvas has no port.
    if (previousOut) *previousOut = IntPoint{cur.port->portRect.left, cur.port->portRect.top};
    Port_SetOrigin(int16_t(std::clamp(h, -32768, 32767)), int16_t(std::clamp(v, -32768, 32767)));
}

void Canvas_SetPixel(GraphicsObject* object, int32_t h, int32_t v, const ArgbColor* c) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    const RGBColor rgb = toRgb(c);
    // Coordinates outside 16 bits are dropped, not clamped as in Canvas_MoveTo, since clamping
    // would colour an unrelated pixel at the edge.
    if (h >= INT16_MIN && h <= INT16_MAX && v >= INT16_MIN && v <= INT16_MAX) Port_SetCPixel(int16_t(h), int16_t(v), &rgb);
}

void Canvas_MoveTo(GraphicsObject* object, int32_t h, int32_t v) {
    Session cur(object);
    if (cur) Port_MoveTo(int16_t(std::clamp(h, -32768, 32767)), int16_t(std::clamp(v, -32768, 32767)));
}

void Canvas_LineTo(GraphicsObject* object, int32_t h, int32_t v) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    // Only the pen mode is put back; the pen's position stays at the end of the line for the next
    // call.
    const int16_t mode = cur.port->pen.mode;
    Port_PenMode(kModePatOr);
    Port_LineTo(int16_t(std::clamp(h, -32768, 32767)), int16_t(std::clamp(v, -32768, 32767)));
    Port_PenMode(mode);
}

void Canvas_FrameRect(GraphicsObject* object, const IntRect* r) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    const PenState pen = cur.port->pen;
    // The average pen size p is split between the near and far edges: size 5 gives 2 and 3, size 1
    // gives 0 and 1. With a one-pixel pen, a rectangle from 0 to 10 is therefore drawn from 0 to
    // 9.
    const int32_t p = (pen.size.h + pen.size.v) / 2, far = (p + 1) / 2, nearEdge = p / 2;
    const auto c16 = [](int64_t x) { return int16_t(std::clamp<int64_t>(x, -32768, 32767)); };
    // The sums are done in 64 bits so that edges near the 32-bit limits do not overflow before
    // being clamped.
    const int16_t l = c16(int64_t(r->left) + nearEdge), t = c16(int64_t(r->top) + nearEdge);
    const int16_t rr = c16(int64_t(r->right) - far), b = c16(int64_t(r->bottom) - far);
    Port_PenMode(kModePatOr);
    Port_MoveTo(l, b);
    Port_LineTo(l, t);
    Port_LineTo(rr, t);
    Port_LineTo(rr, b);
    Port_LineTo(l, b);
    // Restores the whole pen, position included, so framing leaves no trace on later line drawing.
    Port_SetPenState(&pen);
}

void Canvas_PaintRect(GraphicsObject* object, const IntRect* r) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    const QDRect q = qd(r);
    Port_PaintRect(&q);
}

void Canvas_EraseRect(GraphicsObject* object, const IntRect* r) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    const QDRect q = qd(r);
    Port_EraseRect(&q);
}

void Canvas_InvertRect(GraphicsObject* object, const IntRect* r) {
    Session cur(object);
    if (!cur) return;
    const Drawing drawing(cur.canvas);
    const QDRect q = qd(r);
    Port_InvertRect(&q);
}

int32_t Canvas_TextWidth(GraphicsObject* object, const char* macRoman, int32_t length) {
    const std::u16string text = fromMacRoman(macRoman, length);
    return Canvas_UnicodeTextWidth(object, units(text), int32_t(text.size()));
}

LibErr Canvas_DrawTextAt(GraphicsObject* object, int32_t h, int32_t v, const char* macRoman, int32_t length) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    const Drawing drawing(cur.canvas);
    const std::u16string text = fromMacRoman(macRoman, length);
    LibErr err;
    // The width is cut to a whole number before aligning. With h 100 and width 25.7, centred text
    // starts at 100 - 12 = 88 and right-aligned text at 75.
    const int32_t w = int32_t(measure(units(text), int32_t(text.size()), &err));
    const auto c16 = [](int64_t x) { return int16_t(std::clamp<int64_t>(x, -32768, 32767)); };
    const int32_t alignment = cur.canvas->state.alignment;
    const int32_t start = alignment == kAlignCentre ? h - w / 2 : alignment == kAlignRight ? h - w : h;
    Port_MoveTo(c16(start), c16(v));
    // The drawing result replaces any measuring error, so a failed measurement does not stop the
    // text from being drawn.
    if (!text.empty()) err = TextDraw_DrawUnicodeText(units(text), 0, uint32_t(text.size()));
    // Centred text leaves the pen back at the anchor h, right-aligned text at its start. For left
    // alignment the pen stays wherever drawing put it.
    if (alignment == kAlignCentre) Port_MoveTo(c16(h), c16(v));
    else if (alignment == kAlignRight) Port_MoveTo(c16(start), c16(v));
    return err == kLibErrNone ? LibErr(kLibErrNone) : LibErr(kGfxErrPixels);
}

LibErr Canvas_DrawText(GraphicsObject* object, const char* macRoman, int32_t length) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    // The pen position is the alignment anchor, not necessarily the left edge: centred text is
    // centred on it.
    const QDPoint pen = cur.port->pen.location;
    return Canvas_DrawTextAt(object, pen.h, pen.v, macRoman, length);
}

int32_t Canvas_UnicodeTextWidth(GraphicsObject* object, const uint16_t* text, int32_t length) {
    // Nothing is drawn, but the measuring call takes no port, so the canvas's port has to be
    // current for its font to apply.
    Session cur(object);
    if (!cur) return 0;
    skipMark(&text, &length);
    LibErr err;
    return int32_t(measure(text, length, &err));
}

LibErr Canvas_DrawUnicodeTextAt(GraphicsObject* object, int32_t h, int32_t v, const uint16_t* text, int32_t length) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    const Drawing drawing(cur.canvas);
    skipMark(&text, &length);
    LibErr err;
    const double w = measure(text, length, &err);
    // Unlike the Mac Roman version, a measuring error ends the call before the pen moves.
    if (err != kLibErrNone) return kGfxErrPixels;
    // Positions are computed with the fractional width and then cut towards zero, so they can
    // differ by a pixel from Canvas_DrawTextAt: with h 100 and width 25.7, centred text starts at
    // 87 and right-aligned text at 74.
    const auto c16 = [](double x) { return int16_t(std::clamp<double>(std::trunc(x), -32768, 32767)); };
    const int32_t alignment = cur.canvas->state.alignment;
    if (alignment == kAlignCentre) Port_MoveTo(c16(h - 0.5 * w), c16(v));
    else if (alignment == kAlignRight) Port_MoveTo(w > 0 ? c16(h - w) : c16(h), c16(v));
    else Port_MoveTo(c16(h), c16(v));
    if (length > 0 && TextDraw_DrawUnicodeText(text, 0, uint32_t(length)) != kLibErrNone) return kGfxErrPixels;
    if (alignment == kAlignCentre) Port_MoveTo(c16(h), c16(v));
    else if (alignment == kAlignRight && w > 0) Port_MoveTo(c16(h - w), c16(v));
    return kLibErrNone;
}

LibErr Canvas_DrawTextLayout(GraphicsObject* object, TextLayout* layout, const IntRect* box, MemHandle lines) {
    Session cur(object);
    if (!cur) return kLibErrParam;
    const Drawing drawing(cur.canvas);
    const QDRect q = qd(box);
    return TextDraw_DrawTextBox(layout, &q, lines);
}

LibErr Canvas_DrawBitmap(GraphicsObject* object, const IntRect* dest, GraphicsObject* image, GraphicsObject* mask,
                         const TransparencyInfo* transparency, const IntRect* source) {
    Session cur(object);
    if (!cur || Bitmap_FindBitmap(image) == nullptr) return kLibErrParam;
    const Drawing drawing(cur.canvas);
    if (const LibErr err = Bitmap_BeginAccess(image, mask, nullptr, nullptr); err != kLibErrNone) return err;
    LibErr err;
    {
        // The inner block ends the colour change before access to the image is given up.
        const CopyColours colours(cur.port);
        // Without dest the image fills the port rectangle, and without source the whole bitmap is
        // used.
        const IntRect d = dest ? *dest : Geom_FromQDRectValue(&cur.port->portRect);
        const IntRect s = source ? *source : image->bitmap->bounds;
        const TransparencyInfo info = transferFor(mask, transparency);
        err = copyClipped(cur.port, d, image, mask, &info, s);
    }
    Bitmap_EndAccess(image, mask);
    return err;
}

// Repeats the source on a grid that starts at local 0,0, not at the corner of dest. Passing origin
// shifts the port's coordinates for the call and so moves the pattern's phase.
LibErr Canvas_TileBitmap(GraphicsObject* object, const IntRect* dest, const IntPoint* origin, GraphicsObject* image,
                         GraphicsObject* mask, const TransparencyInfo* transparency, const IntRect* source) {
    Session cur(object);
    if (!cur || Bitmap_FindBitmap(image) == nullptr) return kLibErrParam;
    const IntRect s = source ? *source : image->bitmap->bounds;
    const int64_t W = int64_t(s.right) - s.left, H = int64_t(s.bottom) - s.top;
    if (W <= 0 || H <= 0) return kLibErrNone;  // nothing to repeat
    const Drawing drawing(cur.canvas);
    // From here on errors are kept in err and not returned, so that the clip, the access and the
    // origin are all undone at the end.
    if (const LibErr err = Bitmap_BeginAccess(image, mask, nullptr, nullptr); err != kLibErrNone) return err;

    LibErr err = kLibErrNone;
    RgnHandle saved = nullptr;
    IntRect area = Geom_FromQDRectValue(&cur.port->portRect);
    if (dest) {
        // Kept because dest narrows the port's clip for the duration of the call.
        saved = Canvas_CopyClip(object);
        if (saved == nullptr) err = kLibErrNoMemory;
        else if ((err = Canvas_ClipToRect(object, dest)) != kLibErrNone) Port_SetClip(saved);
        if (saved) {
            IntRect box;
            Geom_GetRegionBounds(&box, saved);
            Geom_SectRect(&area, &box, dest);
        }
    }
    IntPoint previous{};
    // Remembers that the origin was really changed; a copy that fails later must still lead to its
    // being put back.
    const bool moved = err == kLibErrNone && origin != nullptr;
    if (moved) Canvas_SetOrigin(object, origin->h, origin->v, &previous);
    if (err == kLibErrNone) {
        const CopyColours colours(cur.port);
        const TransparencyInfo info = transferFor(mask, transparency);
        // Only what the port can show is covered.
        const IntRect portRect = Geom_FromQDRectValue(&cur.port->portRect);
        Geom_SectRect(&area, &area, &portRect);
        if (!Geom_IsRectEmpty(&area)) {
            // First column, and one past the last. With W 32 and an area from -10 to 70, c0 is -1
            // and c1 is 101 / 32 = 3, so columns -1 to 2 are drawn. A negative right edge can add
            // a column too many, which copyClipped clips away.
            const int64_t c0 = floorDiv(area.left, W), c1 = (int64_t(area.right) + W - 1) / W;
            const int64_t r0 = floorDiv(area.top, H), r1 = (int64_t(area.bottom) + H - 1) / H;
            for (int64_t r = r0; r < r1 && err == kLibErrNone; ++r)
                for (int64_t c = c0; c < c1 && err == kLibErrNone; ++c) {
                    // Each tile has the source's own size, so nothing is scaled; tiles that stick
                    // out are cut by copyClipped. The loops stop at the first error.
                    const IntRect tile{int32_t(c * W), int32_t(r * H), int32_t((c + 1) * W), int32_t((r + 1) * H)};
                    err = copyClipped(cur.port, tile, image, mask, &info, s);
                }
        }
    }
    if (saved) {
        Port_SetClip(saved);
        Geom_DisposeRegion(saved);
    }
    Bitmap_EndAccess(image, mask);
    if (moved) Canvas_SetOrigin(object, previous.h, previous.v, nullptr);
    return err;
}
