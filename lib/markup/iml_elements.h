#pragma once
// The built-in tag handlers that Iml_Init registers.
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "lib/graphics/geometry.h"
#include "lib/graphics/port.h"
#include "lib/markup/iml.h"

// --- Shared by the handlers
// The window canvas of the running handler's outermost context, or null.
GraphicsObject* Iml_CurrentCanvas();
// Erasing draws nothing while it lives: controls never erase the page behind them.
class ImlQuietErase {
public:
    explicit ImlQuietErase(GraphicsObject* canvas);
    ~ImlQuietErase();
    ImlQuietErase(const ImlQuietErase&) = delete;
    ImlQuietErase& operator=(const ImlQuietErase&) = delete;

private:
    GrafPort* port_ = nullptr;
    bool was_ = false;
};
// A handler's own record lives on the heap; its data handle holds the pointer.
template <typename State>
State* Iml_HandlerState(MemHandle data) {
    if (Mem_GetHandleSize(data) < sizeof(State*)) return nullptr;
    State* state = nullptr;
    std::memcpy(&state, *data, sizeof state);
    return state;
}
// Makes the record and stores its pointer; -7004 when either cannot be had.
template <typename State>
LibStatus Iml_NewHandlerState(MemHandle data, State** out) {
    *out = new (std::nothrow) State;
    if (*out && Mem_SetHandleBytes(data, out, sizeof *out) == kLibErrNone) return kLibErrNone;
    delete *out;
    *out = nullptr;
    return kLibErrNoMemory;
}
// Follows the mouse from SDL's events until the button is released (or the program is asked to
// quit: false), handing every position in window coordinates to `moved`.
bool Iml_TrackMouse(const std::function<void(IntPoint at, bool released)>& moved);

// One state of one image of a button: every image has three, normal, dim and lit.
struct ImlButtonImage {
    IntRect source;    // empty: the whole image
    std::string file;  // Mac OS Roman
};

// BUTTON, IMAGE and IMG: images the library draws and tracks, or without images our own push
// button, check box or radio button.
LibStatus Iml_ButtonHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                            void* param1, void* param2);
// Draws state (0 normal, 1 dim, 2 lit) of image `index`, or the placeholder when it has none or
// its file is missing.
LibStatus Iml_DrawButtonImage(GraphicsObject* canvas, const IntRect* rect, const std::vector<ImlButtonImage>& images,
                              int32_t index, int32_t state);
// Whether a button's data stands for one of our own controls; its highlight (0 normal, 10
// pressed, 254 disabled, 255 inactive) and title.
bool Iml_ButtonIsControl(MemHandle data, int* highlight, std::string* title);

// FRAME: another interface document in a nested context inside the element's rectangle.
LibStatus Iml_FrameHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                           void* param1, void* param2);

// Hands text out as a new handle through a message's output parameter (messages 66 and 68).
LibStatus Iml_HandOutText(const std::string& text, void* out);
// The title handle of message 67 (8-bit, or UTF-16 with its byte-order mark) as Mac OS Roman.
std::string Iml_TitleText(MemHandle title);

// BORDER: a rectangle, rule or group box with an optional title and bevel.
struct ImlBorderData {
    std::string title;  // Mac OS Roman
    ArgbColor foreground{255, 0, 0, 0}, background{255, 255, 255, 255};
    bool foregroundSet = false, backgroundSet = false;  // from an attribute or messages 77 and 79
    bool chipped = false;
    int16_t lineStyle = 2;  // 0 none, 1 dotted, 2 solid
    int16_t indent = 0;     // bevel rings: outward raised when positive
    int32_t alignment = 0;  // of the title: -1 left, 0 centre, 1 right
    IntRect rect{0, 0, 0, 0};
    bool active = true, visible = true;
};
LibStatus Iml_BorderHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                            void* param1, void* param2);
void Iml_DrawBorder(GraphicsObject* canvas, const ImlBorderData& border);
// The widest start of the title within limit pixels; shortened when it lost characters (it is
// then measured, and drawn, with "..." after it).
std::string Iml_FitBorderTitle(GraphicsObject* canvas, const std::string& title, int32_t limit, bool* shortened);

// POPUP: our own pop-up menu of the ITEM elements that follow it, or of the interface's
// language variants.
LibStatus Iml_PopupHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                           void* param1, void* param2);
// A pop-up's entries ("-" for a separator line) and the chosen one, from 0.
bool Iml_PopupItems(MemHandle data, std::vector<std::string>* items, int32_t* chosen);

// TEXTBOX: styled text of its content, with links (display boxes), or a plain-text field with
// the focus, a caret, the clipboard commands and an input filter (EDITABLE boxes).
LibStatus Iml_TextBoxHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                             void* param1, void* param2);
// Ticks between two blinks of an edit record's caret.
constexpr uint32_t kImlCaretBlinkTicks = 32;
// The style of a run of a text box: for a display box the layout style of the run's group (made
// the first time the group is met, kept until message 2); for an editable box the edit record's
// one style.
struct TextStyle;
struct ImlTextStyle;
struct ImlEventResult;
LibStatus Iml_MakeRunStyle(MemHandle box, const ImlTextStyle& style, uint32_t group, TextStyle** out);
// Finds the link of a display box under a point (window coordinates); without tracking a link
// found marks the result handled with its target, with tracking a press is followed until the
// release and only a release over the link does so.
LibStatus Iml_TrackLink(WindowRef window, CGrafPtr port, MemHandle box, IntPoint point, bool track,
                        ImlEventResult* result);
// Inverts (or inverts back) the three rectangles of a link and flushes them to the window.
void Iml_HighlightLink(WindowRef window, MemHandle box, const std::array<IntRect, 3>& rects);
// A text box's display text, its edit text, whether it is single-line, and the style bits of each run.
bool Iml_TextBoxText(MemHandle data, std::u16string* display, std::string* edit, bool* singleLine,
                     std::vector<uint32_t>* runStyles);
// How a text box is laid out: its lines (offsets of the display text or the edit text), the
// styles made for it and, for an editable box, the selection, the caret's line and rectangle and
// whether the caret shows now.
struct ImlTextBoxView {
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    size_t styleCount = 0;
    size_t selStart = 0, selEnd = 0;
    int32_t caretLine = 0;
    IntRect caret{0, 0, 0, 0};
    bool caretShown = false, active = false;
};
bool Iml_TextBoxLayout(MemHandle data, ImlTextBoxView* out);
// The link of a display box under a point: its target and the three rectangles over its text
// (unused ones empty).
bool Iml_TextBoxLinkAt(MemHandle data, IntPoint at, std::string* target, std::array<IntRect, 3>* rects);
