/*
 * Hosts a second document inside a rectangle of the current one, as an element that is driven by
 * numbered messages. Realising attaches a child context to the parent's window and opens the named
 * file in it, and unrealising detaches it; in between, drawing, idling, mouse, key, focus and
 * command messages are passed on to the child. The frame's state is a FrameData kept in the
 * element's data handle, which creation sizes and disposal empties. Calls that work on the child
 * go through onChild, which puts the parent's globals back afterwards.
 */
#include <cstring>

#include "lib/graphics/canvas.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"

namespace {

constexpr int kMaxFrameDepth = 8;  // a document framing itself stops here

// Lives as raw bytes in the element's handle and is cleared with memset, so its fields have to
// stay plain data.
struct FrameData {
    // Null until realise has succeeded, and null again after unrealise.
    ImlContextPrivate* child;
    IntRect rect;
    uint8_t active;
    uint8_t visible;
};

// The size test turns a handle that was never set up, or was emptied by disposal, into null. The
// pointer leads straight into the handle's block, so it must not be kept across a resize.
FrameData* frameData(MemHandle data) {
    if (Mem_GetHandleSize(data) < sizeof(FrameData)) return nullptr;
    return reinterpret_cast<FrameData*>(*data);
}

// Runs work on the child with the library's current context and element cleared.
template <typename Work>
LibStatus onChild(Work work) {
    ImlGlobals& g = imlGlobals();
    ImlContextPrivate* const savedContext = g.currentContext;
    ImlElement* const savedElement = g.currentElement;
    // With both cleared, services such as Iml_ElementAttribute cannot pick up the frame's own
    // element while the child works. The saved values are locals, so nested frames each put back
    // what they found.
    g.currentContext = nullptr;
    g.currentElement = nullptr;
    const LibStatus result = work();
    g.currentContext = savedContext;
    g.currentElement = savedElement;
    return result;
}

// Counts the parents above a context: one without a parent gives 0, one with a parent and a
// grandparent gives 2.
int depthOf(const ImlContextPrivate* context) {
    int depth = 0;
    for (; context && context->parent; context = context->parent) ++depth;
    return depth;
}

// Reads the frame element's attributes, so the parent's context and element must still be current;
// that is why it does not run through onChild. f->child is set only at the end, so a failure
// leaves the frame without a child.
LibStatus realise(FrameData* f) {
    ImlContextPrivate* const current = imlGlobals().currentContext;
    if (!current) return kLibErrState;
    if (depthOf(current) >= kMaxFrameDepth) return kLibErrState;
    std::string source = Iml_ElementAttribute("SOURCE", false).value_or("");
    if (source.empty()) source = Iml_ElementAttribute("SRC", false).value_or("");
    if (source.find("://") != std::string::npos) return kImlErrNoLanguages;  // -8400: no web pages in frames
    // "help.iml#intro" splits into the file "help.iml" and the page "intro". Without a "#" the
    // whole source is the file and the page stays empty.
    const size_t hash = source.find('#');
    std::string file = source.substr(0, hash);
    const std::string page = hash == std::string::npos ? std::string() : source.substr(hash + 1);
    // A bare "#intro" means a page of the current document. A wholly empty source stays empty and
    // goes on as a null file name.
    if (file.empty() && hash != std::string::npos) file = current->fileName;
    ImlContextPrivate* child = nullptr;
    LibStatus err = Iml_AttachWindow(current->window, &f->rect, current->callback, current->refcon, &child);
    if (err != kLibErrNone) return err;
    // The folder is the current document's; the child holds its own reference.
    const std::string interfaceName = current->interfaceName;
    err = Iml_OpenInterface(child, current->folder, file.empty() ? nullptr : file.c_str(), interfaceName.c_str(),
                            page.c_str());
    if (err != kLibErrNone) {
        // The child is attached by now but not yet stored in f, so unrealise would never find it;
        // it has to be detached here.
        Iml_DetachContext(child);
        return err;
    }
    f->child = child;
    f->visible = 1;
    return kLibErrNone;
}

}  // namespace

namespace {

LibStatus frameMessage(MemHandle data, int32_t message, void* p1, void* p2);

}  // namespace

// Every message past disposal works with the canvas clipped to the frame's inside.
LibStatus Iml_FrameHandler(WindowRef, CGrafPtr, ImlNode*, MemHandle data, int32_t message, void* p1, void* p2) {
    // For messages up to kImlMsgDispose f stays null, and so does the canvas; they go straight to
    // frameMessage without clipping.
    FrameData* const f = message > kImlMsgDispose ? frameData(data) : nullptr;
    GraphicsObject* const canvas = f ? Iml_CurrentCanvas() : nullptr;
    if (!canvas) return frameMessage(data, message, p1, p2);
    // This copy belongs to the handler: it is put back after the message and then disposed of. If
    // it cannot be made, the message is not handled at all.
    RgnHandle saved = Canvas_CopyClip(canvas);
    if (!saved) return kLibErrNoMemory;
    // One unit comes off the left and top but none off the right and bottom: a frame from (10, 10)
    // to (50, 40) has its inside from (11, 11) to (50, 40).
    const IntRect inside{f->rect.left + 1, f->rect.top + 1, f->rect.right, f->rect.bottom};
    Canvas_ClipToRect(canvas, &inside);
    const LibStatus result = frameMessage(data, message, p1, p2);
    Canvas_SetClip(canvas, saved);
    Geom_DisposeRegion(saved);
    return result;
}

namespace {

// Creation is handled first because no FrameData exists yet, then the messages the frame answers
// from its own data, and last those that need a child. Input arrives in p1 and answers leave
// through p2.
LibStatus frameMessage(MemHandle data, int32_t message, void* p1, void* p2) {
    if (message == kImlMsgCreate) {
        if (Mem_SetHandleSize(data, sizeof(FrameData)) != kLibErrNone) return kLibErrNoMemory;
        std::memset(*data, 0, sizeof(FrameData));
        frameData(data)->active = 1;
        return kLibErrNone;
    }
    FrameData* const f = frameData(data);
    if (!f) return kLibErrNone;
    ImlContextPrivate* const child = f->child;
    switch (message) {
    case kImlMsgRealise: return realise(f);
    case kImlMsgUnrealise:
        // The child may already be gone, for instance when all contexts were detached at shutdown,
        // so its existence is checked first.
        if (child && Iml_ContextExists(child)) Iml_DetachContext(child);
        f->child = nullptr;
        return kLibErrNone;
    // Disposal only empties the handle and does not detach the child, so unrealise has to come
    // before it.
    case kImlMsgDispose: Mem_SetHandleSize(data, 0); return kLibErrNone;
    case kImlMsgGetRect: *static_cast<IntRect*>(p2) = f->rect; return kLibErrNone;
    case kImlMsgSetRect:
        // Without a child the rectangle waits here until realise hands it to Iml_AttachWindow.
        f->rect = *static_cast<const IntRect*>(p1);
        if (child) child->bounds = f->rect;
        return kLibErrNone;
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = f->visible; return kLibErrNone;
    case kImlMsgGetValue: *static_cast<ImlContextPrivate**>(p2) = child; return kLibErrNone;
    case kImlMsgSetValueText:
    case kImlMsgSetValue: return kLibErrUnsupported;
    default: break;
    }
    // From here on a frame without a child reports success and leaves p2 as it was, so the caller
    // has to preset any answer it reads.
    if (!child) return kLibErrNone;
    switch (message) {
    case kImlMsgOwnsId: {
        const uint32_t id = *static_cast<const uint32_t*>(p1);
        // An id belongs to the frame if a child element's handler claims it or it stands in that
        // element's focusIds. The answer is only ever set to 1 here, not cleared.
        for (ImlElement* e = child->elements; e; e = e->next) {
            uint8_t owns = 0;
            Iml_SendElementMessage(child, e, kImlMsgOwnsId, const_cast<uint32_t*>(&id), &owns);
            for (const uint32_t own : e->focusIds) owns |= own == id;
            if (owns) *static_cast<uint8_t*>(p2) = 1;
        }
        return kLibErrNone;
    }
    case kImlMsgHit: {
        const auto* event = static_cast<const ImlMouseEvent*>(p1);
        const IntRect& r = f->rect;
        // Left and top count as inside, right and bottom do not: a frame from 10 to 50 takes h =
        // 49 but not h = 50. An empty or inverted rectangle takes nothing.
        const bool inside = r.left < r.right && r.top < r.bottom && event->local.h >= r.left &&
                            event->local.h < r.right && event->local.v >= r.top && event->local.v < r.bottom;
        *static_cast<uint8_t*>(p2) = inside ? 1 : 0;
        return kLibErrNone;
    }
    case kImlMsgDraw:
        return onChild([&] { return Iml_DrawContext(child, static_cast<const IntRect*>(p1)); });
    case kImlMsgIdle: return onChild([&] { return Iml_ContextIdle(child); });
    case kImlMsgClick:
        return onChild([&] {
            return Iml_MouseDownEvent(child, *static_cast<const ImlMouseEvent*>(p1), *static_cast<ImlEventResult*>(p2));
        });
    case kImlMsgKey:
        return onChild([&] {
            return Iml_KeyEvent(child, *static_cast<const ImlKeyEvent*>(p1), *static_cast<ImlEventResult*>(p2));
        });
    case kImlMsgActivate:
    case kImlMsgDeactivate:
        f->active = message == kImlMsgActivate;
        return onChild([&] { return Iml_ActivateContext(child, f->active); });
    case kImlMsgFocusIds: {
        auto* ids = static_cast<std::vector<uint32_t>*>(p2);
        ids->clear();
        // The ring is rebuilt before it is copied, so the ids match the child's present elements.
        onChild([&] {
            Iml_RebuildFocusRing(child);
            return kLibErrNone;
        });
        ids->insert(ids->end(), child->focusRing.begin(), child->focusRing.end());
        return kLibErrNone;
    }
    case kImlMsgSetFocus: {
        const uint32_t id = *static_cast<const uint32_t*>(p1);
        if (id == 0) return kLibErrNone;
        return onChild([&] { return Iml_SetFocus(child, nullptr, id, false); });
    }
    case kImlMsgGetEnabled: *static_cast<uint8_t*>(p2) = child->enabled; return kLibErrNone;
    case kImlMsgSetVisible:
        // Iml_ElementUsable reads the shown and enabled flags of the whole parent chain, so the
        // child's copy has to follow the frame's.
        f->visible = *static_cast<const uint8_t*>(p1);
        child->shown = f->visible;
        return kLibErrNone;
    case kImlMsgSetEnabled: child->enabled = *static_cast<const uint8_t*>(p1); return kLibErrNone;
    default: break;
    }
    // A command travels as kImlMsgCommand plus its number, so kImlMsgCommand + 3 reaches the child
    // as command 3. It is passed on only while the focus is on an element of the child itself.
    if (message > kImlMsgCommand && message < kImlMsgActivate) {
        if (!child->focus || child->focus->context != child) return kLibErrNone;
        return onChild([&] { return Iml_CommandEvent(child, message - kImlMsgCommand, *static_cast<ImlEventResult*>(p2)); });
    }
    return kLibErrNone;
}

}  // namespace
