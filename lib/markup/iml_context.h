#pragma once
// Interface contexts: one interface document shown in a window (or in a FRAME's rectangle of
// it), its pages and their elements, the keyboard focus, and the events fed to it.
#include <optional>
#include <string>
#include <vector>

#include "lib/core/lib_file.h"
#include "lib/graphics/geometry.h"
#include "lib/markup/iml.h"
#include "lib/markup/iml_parse.h"
#include "lib/markup/iml_services.h"

struct ImlTagRegistration;
struct ImlElement;

// Client events.
enum : int32_t {
    kImlEventAttached = 0,
    kImlEventDetaching = 1,
    kImlEventPageOpening = 2,
    kImlEventPageOpened = 3,
    kImlEventIdle = 4,
    kImlEventPageClosing = 6,
    kImlEventFocusSet = 7,
    kImlEventLink = 9,
    kImlEventFocusLeaving = 11,
    kImlEventLanguageChanging = 16,
};

// Element messages.
enum : int32_t {
    kImlMsgCreate = 0, kImlMsgRealise = 1, kImlMsgUnrealise = 2, kImlMsgDispose = 3,
    kImlMsgOwnsId = 16, kImlMsgHit = 17, kImlMsgDraw = 18, kImlMsgIdle = 19, kImlMsgClick = 21, kImlMsgKey = 22,
    kImlMsgShortcut = 23, kImlMsgCursor = 24, kImlMsgCommand = 32,
    kImlMsgActivate = 48, kImlMsgDeactivate = 49, kImlMsgFocusIds = 50, kImlMsgSetFocus = 51,
    kImlMsgGetRect = 64, kImlMsgSetRect = 65, kImlMsgGetText = 66, kImlMsgSetText = 67,
    kImlMsgGetValueText = 68, kImlMsgSetValueText = 69, kImlMsgGetValue = 70, kImlMsgSetValue = 71,
    kImlMsgGetVisible = 72, kImlMsgSetVisible = 73, kImlMsgGetEnabled = 74, kImlMsgSetEnabled = 75,
};

// Key codes with a meaning to the library.
enum : uint8_t { kImlKeyConfirm = 0x91, kImlKeyFocus = 0x92, kImlKeyEnter = 0x95, kImlKeyCancel = 0xA0 };

// Modifier bits of key and mouse events.
enum : uint32_t {
    kImlModCapsLock = 0x01, kImlModShift = 0x02, kImlModControl = 0x04, kImlModOption = 0x08, kImlModCommand = 0x10,
    kImlModButtonDown = 0x10000, kImlModStillDown = 0x10000000, kImlModNoShortcuts = 0x40000000,
    kImlModPolled = 0x80000000,
};

struct ImlKeyEvent {
    uint8_t character = 0;
    uint8_t keyCode = 0;
    uint32_t modifiers = 0;
};

struct ImlMouseEvent {
    IntPoint global{0, 0};
    IntPoint local{0, 0};  // window coordinates
    WindowRef window = nullptr;
    uint32_t modifiers = 0;
};

struct ImlEventResult {
    bool handled = false;
    ImlContextPrivate* targetContext = nullptr;
    ImlElement* targetElement = nullptr;
    bool language = false;
    std::string languages;  // at most 255 characters
    std::string link;       // at most 1023 characters
};

// (context, refcon, event, page name or null, element index or -1, element NAME or null).
using ImlClientCallback = LibStatus (*)(ImlContextPrivate* context, void* refcon, int32_t event, const char* page,
                                        int32_t elementIndex, const char* elementName);

struct ImlElement {
    ImlElement* next = nullptr;
    std::vector<uint32_t> focusIds;  // filled by message 50
    ImlNode* node = nullptr;
    IntRect rect{0, 0, 0, 0};        // window coordinates
    ImlTagHandler handler = nullptr;
    MemHandle data = nullptr;        // the handler's own
    std::string keys;                // KEYS, upper-cased
    bool visible = true;
};

struct ImlFocusRecord {
    ImlContextPrivate* context = nullptr;
    ImlElement* element = nullptr;
    int32_t index = -1;
    uint32_t id = 0;
};

struct ImlPage {
    ImlNode* node = nullptr;
    std::string name;  // NAME as written
};

// An image of the root's cache.
struct ImlImageEntry {
    std::string name;                      // the file name as asked for
    GraphicsObject* image = nullptr;       // null for a file that is missing or unreadable
    GraphicsObject* mask = nullptr;
    TransparencyInfo transparency{};
    uint32_t stamp = 0;                    // seconds of the last load or use
    bool pending = false;                  // still to be preloaded
};

constexpr int16_t kImlWindowKind = 0x4954;  // 'IT': a window with an interface

struct ImlContextPrivate {
    ImlContextPrivate* next = nullptr;    // in the library's list of contexts
    ImlContextPrivate* parent = nullptr;  // the enclosing context of a FRAME, or null
    ImlClientCallback callback = nullptr;
    void* refcon = nullptr;
    IntRect bounds{0, 0, 0, 0};
    bool needsRefresh = false;
    bool shown = true, enabled = true;
    WindowRef window = nullptr;
    void* systemWindow = nullptr;               // the platform's window, to see when it has gone
    int32_t savedWindowKind = 0;
    bool changedWindowKind = false;
    GraphicsObject* canvas = nullptr;           // the window's, owned by the root
    std::vector<ImlImageEntry> images;          // the root's cache, newest first
    uint32_t lastPreloadTick = 0;
    GraphicsObject* backgroundImage = nullptr;  // BACKGROUND, tiled over the bounds
    ImlTagRegistration* tagHandlers = nullptr;  // the context's own, newest first
    std::string languages;                      // comma-separated, at most 255 characters
    std::string interfaceName;                  // upper-cased; empty for any
    // The open document.
    FileBase folder;                            // a PathRef of its folder, or invalid
    std::string fileName;
    ImlNode* tree = nullptr;
    ImlNode* interface = nullptr;
    std::vector<ImlPage> pages;
    const ImlPage* page = nullptr;
    ImlNode* catalogue = nullptr;               // the interface variants, or null
    FileBase catalogueFolder;                   // where its links start
    ImlElement* elements = nullptr;             // the current page's, in creation order
    ImlFocusRecord ownFocus;                    // the root's record
    ImlFocusRecord* focus = nullptr;            // the root's, shared by the nested ones
    std::vector<uint32_t> focusRing;
    HashPrivate* parameterTable = nullptr;      // values for PARAMETER elements by NAME; the client's to fill
    std::vector<ImlNode*> parameters;           // the PARAMETER and PARAM nodes of the page shown
    ArgbColor foreground{255, 0, 0, 0}, background{255, 255, 255, 255};
    IntRect interfaceRect{0, 0, 400, 300};
    std::u16string title;
};

// --- Contexts
LibStatus Iml_AttachWindow(WindowRef window, const IntRect* bounds, ImlClientCallback callback, void* refcon,
                           ImlContextPrivate** out);
void Iml_DetachContext(ImlContextPrivate* context);
ImlContextPrivate* Iml_RootContext(ImlContextPrivate* context);
bool Iml_ContextExists(const ImlContextPrivate* context);  // still attached
// Loads a document ("index.iml" of a folder, or a file) and shows a page (null: the first).
LibStatus Iml_OpenInterface(ImlContextPrivate* context, FileBase folder, const char* name, const char* interfaceName,
                            const char* pageName);
LibStatus Iml_GoToPage(ImlContextPrivate* context, const char* pageName);
// Sets the context's language list and reloads its document in the variant that suits it; with
// no context, sets the library's preferred languages.
LibStatus Iml_SetLanguage(ImlContextPrivate* context, const char* languages);
LibStatus Iml_FollowLink(ImlContextPrivate* context, ImlElement* element, const char* target);
LibStatus Iml_ContextIdle(ImlContextPrivate* context);
// Redraw requests: the context's bounds on its window now (clearing needsRefresh), or the
// whole window with needsRefresh set.
void Iml_RefreshContext(ImlContextPrivate* context);
void Iml_InvalidateContext(ImlContextPrivate* context);
LibStatus Iml_NotifyContextClient(ImlContextPrivate* context, int32_t event, ImlElement* element);
const char* Iml_CurrentPageName(const ImlContextPrivate* context);  // null without a page

// An image file of the context's document folder through the root's cache. A missing file is
// remembered: -7203 the first time, then 0 without an image.
LibStatus Iml_LoadImage(ImlContextPrivate* context, const char* name, GraphicsObject** image, GraphicsObject** mask,
                        TransparencyInfo* transparency);

// --- Services for the tag handler that is running (its context and element)
std::optional<std::string> Iml_ElementAttribute(const char* name, bool inherit);
std::optional<std::u16string> Iml_ElementAttributeUtf16(const char* name, bool inherit);
bool Iml_ElementUsable();                        // its context and every enclosing one shown and enabled
LibStatus Iml_NotifyClient(int32_t event);       // a client event for the element
LibStatus Iml_TakeFocus(uint32_t id);
LibStatus Iml_RedrawArea(const IntRect* area);
bool Iml_ElementAlignment(int* alignment);       // 1 right, -1 left, 0 centre; whether ALIGN was found
ImlTextStyle Iml_ElementTextStyle();
ImlNode* Iml_ElementTree();                      // the document the element belongs to
LibStatus Iml_ElementLoadImage(const char* name, GraphicsObject** image, GraphicsObject** mask,
                               TransparencyInfo* transparency);
// The modifier word now: caps lock, shift, control (Ctrl, also as command), option (Alt), the
// button and its still-down state, and 0x80000000.
uint32_t Iml_ReadModifiers();
// The mouse now; with no window given, the interface window under it. Whether the button is down.
bool Iml_PollMouse(WindowRef window, ImlMouseEvent* event);

// --- Elements
LibStatus Iml_SendElementMessage(ImlContextPrivate* context, ImlElement* element, int32_t message, void* param1,
                                 void* param2);
LibStatus Iml_CreateElement(ImlContextPrivate* context, ImlNode* node, bool atFront, ImlElement** out);
void Iml_RemoveElement(ImlContextPrivate* context, ImlElement* element);
void Iml_DisposeElements(ImlContextPrivate* context);
int32_t Iml_ElementIndex(const ImlContextPrivate* context, const ImlElement* element);  // -1 when not there
LibStatus Iml_DrawContext(ImlContextPrivate* context, const IntRect* area);
LibStatus Iml_ActivateContext(ImlContextPrivate* context, bool active);
// The cursor over a point: the arrow inside the context, or what the topmost visible element there asks for.
LibStatus Iml_AdjustCursor(ImlContextPrivate* context, const ImlMouseEvent& event, int16_t* cursorId);
// Moves the context (its elements with it) and sets whether it is shown and enabled.
LibStatus Iml_SetContextBounds(ImlContextPrivate* context, const IntRect& bounds);
LibStatus Iml_SetContextState(ImlContextPrivate* context, bool shown, bool enabled);

// Replaces the content of the page's index-th parameter with markup text (null: none).
LibStatus Iml_SetParameter(ImlContextPrivate* context, int32_t index, const char* markup);

// --- Elements by index: -7001 for a negative index, -7005 past the last
int32_t Iml_CountElements(const ImlContextPrivate* context);
LibStatus Iml_GetElementRect(ImlContextPrivate* context, int32_t index, IntRect* rect);
LibStatus Iml_SetElementRect(ImlContextPrivate* context, int32_t index, const IntRect& rect);
LibStatus Iml_GetElementEnabled(ImlContextPrivate* context, int32_t index, bool* enabled);
LibStatus Iml_SetElementEnabled(ImlContextPrivate* context, int32_t index, bool enabled);

// --- Focus and events
void Iml_RebuildFocusRing(ImlContextPrivate* context);
ImlElement* Iml_GetFocus(ImlContextPrivate* context, int32_t* index, uint32_t* id);
LibStatus Iml_SetFocus(ImlContextPrivate* context, ImlElement* element, uint32_t id, bool keepOnVeto);
LibStatus Iml_MoveFocus(ImlContextPrivate* context, bool forward, ImlContextPrivate* avoidContext,
                        ImlElement* avoidElement, uint32_t wantedId);
LibStatus Iml_KeyEvent(ImlContextPrivate* context, const ImlKeyEvent& event, ImlEventResult& result);
LibStatus Iml_CommandEvent(ImlContextPrivate* context, int32_t command, ImlEventResult& result);
LibStatus Iml_MouseDownEvent(ImlContextPrivate* context, const ImlMouseEvent& event, ImlEventResult& result);
