/*
 * Gives tag handlers access to the element and context they are working for without passing either
 * as an argument: both are read from the library's globals at each call. Attribute, alignment and
 * style queries start from the current element's node, while focus, redraw and notify calls
 * forward to the context functions with the current values filled in. The rest polls the mouse and
 * modifier keys, tracks a mouse drag in a loop of its own, and sets a port flag for the length of
 * a scope.
 */
#include "lib/graphics/window.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_private.h"
#include "lib/markup/iml_elements.h"
#include "platform/events.h"
#include "platform/input_poll.h"

namespace {

ImlContextPrivate* current() { return imlGlobals().currentContext; }
ImlElement* currentElement() { return imlGlobals().currentElement; }

}  // namespace

ImlNode* Iml_ElementTree() { return current() ? current()->tree : nullptr; }

std::optional<std::string> Iml_ElementAttribute(const char* name, bool inherit) {
    ImlElement* const e = currentElement();
    if (!e) return std::nullopt;
    return Iml_InheritedAttribute(Iml_ElementTree(), e->node, nullptr, name, inherit);
}

// With inherit the nearest node that has the attribute wins, searching from the element upward.
// Without it the loop's step gives null, so only the element's own node is read.
std::optional<std::u16string> Iml_ElementAttributeUtf16(const char* name, bool inherit) {
    ImlElement* const e = currentElement();
    if (!e) return std::nullopt;
    ImlNode* const tree = Iml_ElementTree();
    for (ImlNode* n = e->node; n; n = inherit ? Iml_ParentNode(tree, n) : nullptr) {
        // Attributes of an enclosing INTERFACE are not inherited, but an element that is itself
        // the INTERFACE still has its own read.
        if (n != e->node && n->name == "INTERFACE") break;
        if (auto v = Iml_NodeAttributeUtf16(n, name)) return v;
    }
    return std::nullopt;
}

// One hidden or disabled context anywhere up the chain makes the element unusable, so an outer
// frame governs all documents nested in it. Without a current context the loop does not run and
// the answer is true.
bool Iml_ElementUsable() {
    for (const ImlContextPrivate* c = current(); c; c = c->parent)
        if (!c->shown || !c->enabled) return false;
    return true;
}

LibStatus Iml_NotifyClient(int32_t event) { return Iml_NotifyContextClient(current(), event, currentElement()); }

LibStatus Iml_TakeFocus(uint32_t id) {
    if (!current()) return kLibErrState;
    return Iml_SetFocus(current(), currentElement(), id, false);
}

LibStatus Iml_RedrawArea(const IntRect* area) {
    if (!current()) return kLibErrState;
    return Iml_DrawContext(current(), area);
}

// The nearest ALIGN from the element upward decides. The caller may pass null to learn only
// whether there is one; otherwise a false result leaves 0 in alignment.
bool Iml_ElementAlignment(int* alignment) {
    if (alignment) *alignment = 0;
    ImlElement* const e = currentElement();
    if (!e) return false;
    ImlNode* const tree = Iml_ElementTree();
    for (ImlNode* n = e->node; n; n = Iml_ParentNode(tree, n)) {
        // The test comes before the ALIGN is read, so an enclosing CENTER ends the search and its
        // own ALIGN is ignored. A CENTER that is the element itself is still read.
        if (n->name == "INTERFACE" || (n != e->node && n->name == "CENTER")) break;
        if (auto align = Iml_NodeAttribute(n, "ALIGN")) {
            if (alignment) *alignment = Iml_ParseAlignment(*align);
            return true;
        }
    }
    return false;
}

ImlTextStyle Iml_ElementTextStyle() {
    ImlElement* const e = currentElement();
    return e ? Iml_NodeTextStyle(Iml_ElementTree(), e->node) : ImlTextStyle();
}

LibStatus Iml_ElementLoadImage(const char* name, GraphicsObject** image, GraphicsObject** mask,
                               TransparencyInfo* transparency) {
    return Iml_LoadImage(current(), name, image, mask, transparency);
}

// The mask describes the input at the moment of the call rather than at some event, and
// kImlModPolled is set even when nothing is pressed.
uint32_t Iml_ReadModifiers() {
    const platform::PolledInput in = platform::pollInput();
    uint32_t m = kImlModPolled;
    if (in.capsLock) m |= kImlModCapsLock;
    if (in.shift) m |= kImlModShift;
    // Control sets both bits, so handlers that test for Command react to the Control key too.
    if (in.control) m |= kImlModControl | kImlModCommand;
    if (in.option) m |= kImlModOption;
    if (in.buttonDown) m |= kImlModButtonDown;
    if (in.stillDown) m |= kImlModStillDown;
    return m;
}

bool Iml_PollMouse(WindowRef window, ImlMouseEvent* event) {
    if (!event) return false;
    *event = ImlMouseEvent();
    const platform::PolledInput in = platform::pollInput();
    event->global = IntPoint{in.globalX, in.globalY};
    // Contexts link the platform's windows to the library's: the first context on the window under
    // the pointer that has a library window supplies it. If none does, event->window and
    // event->local keep their reset values.
    if (!window && in.windowId) {
        platform::SoftWindow* under = platform::SoftWindow::find(in.windowId);
        for (ImlContextPrivate* c = imlGlobals().contexts; c && under; c = c->next) {
            if (c->systemWindow == under && c->window) {
                window = c->window;
                break;
            }
        }
    }
    if (window) {
        const IntRect frame = Window_GlobalBounds(window);
        // Local positions count from the window's top left corner: the pointer at (120, 80) over a
        // window at (100, 50) gives (20, 30).
        event->local = IntPoint{in.globalX - frame.left, in.globalY - frame.top};
        event->window = window;
    }
    event->modifiers = Iml_ReadModifiers();
    return (event->modifiers & 0x70000) != 0;
}

// A framed document draws on the canvas of its outermost context, so the root is looked up rather
// than the current context.
GraphicsObject* Iml_CurrentCanvas() {
    ImlContextPrivate* const root = Iml_RootContext(current());
    return root ? root->canvas : nullptr;
}

// Blocks until the button is released, calling moved for each movement and a last time with
// released set. Other events are skipped meanwhile. On Quit it returns false without a last call,
// so the caller must not count on having seen a release.
bool Iml_TrackMouse(const std::function<void(IntPoint at, bool released)>& moved) {
    platform::SdlEventSource events;
    for (;;) {
        const std::optional<platform::Event> e = events.poll();
        if (!e) {
            // Waiting after an empty poll keeps the loop from spinning; it then polls again
            // whether or not anything came.
            events.waitForEvent(20 * 1000 * 1000);
            continue;
        }
        if (e->kind == platform::EventKind::Quit) return false;
        const bool released = e->kind == platform::EventKind::MouseUp;
        if (!released && e->kind != platform::EventKind::MouseDragged && e->kind != platform::EventKind::MouseMoved)
            continue;
        moved(IntPoint{int32_t(e->x), int32_t(e->y)}, released);
        if (released) return true;
    }
}

// Keeps the flag's earlier value, so scopes nested on one port unwind in order. Without a canvas
// or port the object does nothing. The port has to outlive it.
ImlQuietErase::ImlQuietErase(GraphicsObject* canvas) {
    Canvas* const c = canvas ? Bitmap_GetCanvas(canvas) : nullptr;
    port_ = c ? c->port : nullptr;
    if (port_) was_ = port_->quietErase, port_->quietErase = true;
}

ImlQuietErase::~ImlQuietErase() {
    if (port_) port_->quietErase = was_;
}
