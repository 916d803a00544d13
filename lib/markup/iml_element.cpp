/*
 * Keeps a page's elements in a linked list and drives them through one message function for
 * creation, drawing, focus, keys, commands and mouse. List order matters: drawing and shortcut
 * search start at the head, while mouse and cursor lookups start at the tail, so a later element
 * lies above an earlier one. Focus is a record that nested contexts can share, indexed into a ring
 * of focus ids kept by the outermost context; the ring must be rebuilt when the ids on offer
 * change. Event functions fill a result with a target, and the outermost context then acts on it.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/graphics/canvas.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_private.h"
#include "lib/markup/iml_services.h"

namespace {

// Left and top edges are inside, right and bottom are not: a rectangle from 0 to 10 holds 0 and 9
// but not 10, so two adjoining elements cannot both claim a point.
bool contains(const IntRect& r, IntPoint p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }
// Rectangles that only share an edge do not meet: one ending at 10 and one starting at 10 give
// false.
bool meets(const IntRect& a, const IntRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}


// The element of the context's page that owns a focus id.
ImlElement* ownerOf(ImlContextPrivate* context, uint32_t id) {
    if (!context || id == 0) return nullptr;
    for (ImlElement* e = context->elements; e; e = e->next) {
        uint8_t owns = 0;
        // The handler is asked first and the element's stored id list serves as fallback. A hidden
        // element is not asked, so owns keeps its 0.
        Iml_SendElementMessage(context, e, kImlMsgOwnsId, &id, &owns);
        if (owns || std::find(e->focusIds.begin(), e->focusIds.end(), id) != e->focusIds.end()) return e;
    }
    return nullptr;
}

// The outermost context acts on what an event left as its target.
LibStatus finishEvent(ImlContextPrivate* context, ImlEventResult& result, LibStatus status, bool beepUnhandled) {
    // A nested context hands its result back untouched, so a link or language change is carried
    // out once, at the outermost level.
    if (context->parent) return status;
    if (result.handled && result.targetContext) {
        if (result.language) {
            const LibStatus err = Iml_SetLanguage(result.targetContext, result.languages.c_str());
            // An earlier error wins; the error of the action is reported only when the event
            // itself went well.
            if (status == kLibErrNone) status = err;
        } else {
            const LibStatus err = Iml_FollowLink(result.targetContext, result.targetElement,
                                                 result.link.empty() ? nullptr : result.link.c_str());
            if (status == kLibErrNone) status = err;
        }
    } else if (!result.handled && beepUnhandled && imlGlobals().host.beep) {
        imlGlobals().host.beep();
    }
    // Runs after the target context has been used, since acting on the target still needs it.
    Iml_PurgeClosedWindows();
    return status;
}

}  // namespace

// Calls the element's handler with the context and element published as current in the globals. An
// element without a handler answers kLibErrNone, so unhandled tags do no harm to callers that stop
// at errors.
LibStatus Iml_SendElementMessage(ImlContextPrivate* context, ImlElement* element, int32_t message, void* param1,
                                 void* param2) {
    if (!element) return kLibErrParam;
    // Messages in this range skip hidden elements and still report success. Output parameters stay
    // as the caller set them, so callers must initialise them first.
    if (message >= kImlMsgOwnsId && message <= kImlMsgFocusIds && !element->visible) return kLibErrNone;
    if (!element->handler) return kLibErrNone;
    ImlGlobals& g = imlGlobals();
    // A handler may send messages itself, for instance to a nested page, so the previous pair is
    // saved and put back afterwards rather than cleared.
    ImlContextPrivate* const savedContext = g.currentContext;
    ImlElement* const savedElement = g.currentElement;
    g.currentContext = context;
    g.currentElement = element;
    WindowRef window = context ? context->window : nullptr;
    const LibStatus result = element->handler(window, nullptr, element->node, element->data, message, param1, param2);
    // Other messages may have changed visibility, so it is asked for again after them. Dispose is
    // left out because the handler has just given up its state. The poll's own status never
    // replaces the result of the message.
    if (message != kImlMsgDispose && message != kImlMsgOwnsId && message != kImlMsgHit && message != kImlMsgGetVisible) {
        // Starts from the present value, so a handler that succeeds without writing an answer
        // leaves visibility as it was.
        uint8_t visible = element->visible ? 1 : 0;
        if (element->handler(window, nullptr, element->node, element->data, kImlMsgGetVisible, nullptr, &visible) ==
            kLibErrNone)
            element->visible = visible != 0;
    }
    g.currentContext = savedContext;
    g.currentElement = savedElement;
    return result;
}

// Zero-based position in the list, the reverse of elementAt; -1 for a null context or an element
// that is not in it.
int32_t Iml_ElementIndex(const ImlContextPrivate* context, const ImlElement* element) {
    int32_t index = 0;
    for (const ImlElement* e = context ? context->elements : nullptr; e; e = e->next, ++index)
        if (e == element) return index;
    return -1;
}

// Builds the element, links it into the page and then takes the handler through its starting
// messages. On failure out stays null and nothing of the element remains in the list.
LibStatus Iml_CreateElement(ImlContextPrivate* context, ImlNode* node, bool atFront, ImlElement** out) {
    if (out) *out = nullptr;
    auto* e = new (std::nothrow) ImlElement;
    if (!e) return kLibErrNoMemory;
    e->node = node;
    // Upper-cased here because Iml_KeyEvent upper-cases the typed letter before it searches these
    // keys.
    e->keys = Iml_UpperAscii(Iml_NodeAttribute(node, "KEYS").value_or(""));
    if (auto rect = Iml_NodeAttribute(node, "RECT")) {
        const IntRect r = Iml_ParseRect(*rect);
        // RECT is relative to the context, while the stored rectangle is not: left 10 and right
        // 110 in a context whose left is 100 become 110 and 210. The sums are made in 64 bits and
        // bounded afterwards, so large attributes cannot overflow.
        const int64_t h = context->bounds.left, v = context->bounds.top;
        e->rect = Iml_BoundedRect(r.left + h, r.top + v, r.right + h, r.bottom + v);
    }
    // The handle starts empty; Iml_HandlerState reads one smaller than a pointer as having no
    // record yet.
    e->data = Mem_NewHandle(0);
    if (!e->data) {
        delete e;
        return kLibErrNoMemory;
    }
    e->handler = Iml_FindTagHandler(context, node->name.c_str());
    // Linking comes before the first message, so a failure further down can be undone by
    // Iml_RemoveElement. An element put at the front is drawn first and is the last to be offered
    // a click.
    if (atFront || !context->elements) {
        e->next = atFront ? context->elements : nullptr;
        if (atFront) context->elements = e;
        else context->elements = e;
    } else {
        ImlElement* last = context->elements;
        while (last->next) last = last->next;
        last->next = e;
    }
    // The title as a handle in the document's encoding.
    MemHandle title = nullptr;
    if (node->isUtf16) {
        // The byte-order mark is present even without a title: "Hi" gives three units and 6 bytes,
        // a missing TITLE gives 2 bytes.
        std::u16string text = u"\xFEFF" + Iml_NodeAttributeUtf16(node, "TITLE").value_or(u"");
        title = Mem_NewHandleFromBytes(text.data(), text.size() * 2);
    } else {
        const std::string text = Iml_NodeAttribute(node, "TITLE").value_or("");
        title = Mem_NewHandleFromBytes(text.data(), text.size());
    }
    LibStatus err = title ? kLibErrNone : kLibErrNoMemory;
    // The first failure skips the remaining messages. The last one fills only the element's own id
    // list; the page's ring does not change until Iml_RebuildFocusRing runs.
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgCreate, nullptr, nullptr);
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgSetRect, &e->rect, nullptr);
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgSetText, title, nullptr);
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgActivate, nullptr, nullptr);
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgRealise, nullptr, nullptr);
    if (err == kLibErrNone) err = Iml_SendElementMessage(context, e, kImlMsgFocusIds, nullptr, &e->focusIds);
    // The title is released whatever the outcome, so a handler that wants to keep the text has to
    // copy it.
    Mem_DisposeHandle(title);
    if (err != kLibErrNone) {
        // Removal sends Unrealise and Dispose even when Create failed or was never sent, so
        // handlers must accept both without a record.
        Iml_RemoveElement(context, e);
        return err;
    }
    if (out) *out = e;
    return kLibErrNone;
}

// Takes the focus away, lets the handler shut down, then unlinks and frees the element. The
// pointer is invalid afterwards.
void Iml_RemoveElement(ImlContextPrivate* context, ImlElement* element) {
    if (context->focus && context->focus->element == element)
        Iml_MoveFocus(context, true, nullptr, element, 0);
    // The client can veto the move above, which leaves the focus here. The record is cleared
    // regardless, because it would otherwise point at freed memory.
    if (context->focus && context->focus->element == element) *context->focus = ImlFocusRecord();
    Iml_SendElementMessage(context, element, kImlMsgUnrealise, nullptr, nullptr);
    Iml_SendElementMessage(context, element, kImlMsgDispose, nullptr, nullptr);
    // The handler gets Dispose while its data handle still exists; the handle itself is released
    // here, not by the handler.
    Mem_DisposeHandle(element->data);
    // Walks the links rather than the elements, so removing the head needs no special case.
    for (ImlElement** link = &context->elements; *link; link = &(*link)->next) {
        if (*link == element) {
            *link = element->next;
            break;
        }
    }
    delete element;
    // Done after the element is gone, so its ids drop out of the ring.
    Iml_RebuildFocusRing(Iml_RootContext(context));
}

void Iml_DisposeElements(ImlContextPrivate* context) {
    // Moving the focus once, before the loop, spares it from wandering from one doomed element to
    // the next. If this is the outermost context, Iml_MoveFocus rejects each candidate and ends
    // with no focus.
    if (context->focus && context->focus->context == context) Iml_MoveFocus(context, true, context, nullptr, 0);
    if (context->focus && context->focus->context == context) *context->focus = ImlFocusRecord();
    while (context->elements) Iml_RemoveElement(context, context->elements);
}

// Draws the background and then the elements that meet the area; a null area means the whole
// context. Without a canvas the elements still get their draw message.
LibStatus Iml_DrawContext(ImlContextPrivate* context, const IntRect* area) {
    const IntRect a = area ? *area : context->bounds;
    GraphicsObject* const canvas = Iml_RootContext(context)->canvas;
    RgnHandle saved = nullptr;
    if (canvas) {
        saved = Canvas_CopyClip(canvas);
        if (!saved) return kLibErrNoMemory;
        Canvas_ClipToRect(canvas, &a);
        if (context->backgroundImage) {
            // Tiles are anchored to the context's corner rather than to the area, so a partial
            // redraw lines up with the pattern around it.
            const IntPoint origin{context->bounds.left, context->bounds.top};
            Canvas_TileBitmap(canvas, &a, &origin, context->backgroundImage, nullptr, nullptr, nullptr);
        } else {
            // The fill borrows the drawing colour; elements find it as it was.
            ArgbColor foreground{};
            Canvas_GetForeColor(canvas, &foreground);
            Canvas_SetForeColor(canvas, &context->background);
            // Paints the full bounds, but the clip set above limits the effect to the area.
            Canvas_PaintRect(canvas, &context->bounds);
            Canvas_SetForeColor(canvas, &foreground);
        }
    }
    // Elements draw inside the same clip as the background.
    LibStatus result = kLibErrNone;
    for (ImlElement* e = context->elements; e; e = e->next) {
        if (area && !meets(e->rect, a)) continue;
        // Each handler gets a fresh copy, so one that alters it cannot affect the next element.
        IntRect copy = a;
        if (LibStatus err = Iml_SendElementMessage(context, e, kImlMsgDraw, area ? &copy : nullptr, nullptr)) {
            result = err;
            break;
        }
    }
    // The clip is restored after a failed element too, but the area is marked valid only when no
    // element failed.
    if (canvas) {
        Canvas_SetClip(canvas, saved);
        Geom_DisposeRegion(saved);
        if (result == kLibErrNone) Canvas_ValidRect(canvas, &a);
    }
    return result;
}

// One failing element does not stop the rest from being told; the first error is the one returned.
LibStatus Iml_ActivateContext(ImlContextPrivate* context, bool active) {
    LibStatus first = kLibErrNone;
    for (ImlElement* e = context->elements; e; e = e->next) {
        const LibStatus err =
            Iml_SendElementMessage(context, e, active ? kImlMsgActivate : kImlMsgDeactivate, nullptr, nullptr);
        if (first == kLibErrNone) first = err;
    }
    return first;
}

// Collects the ids in list order, which makes that the tab order. Hidden elements add none, since
// the message never reaches them. Callers in this code pass the outermost context, whose ring
// Iml_MoveFocus reads.
void Iml_RebuildFocusRing(ImlContextPrivate* context) {
    if (!context) return;
    context->focusRing.clear();
    for (ImlElement* e = context->elements; e; e = e->next) {
        e->focusIds.clear();
        Iml_SendElementMessage(context, e, kImlMsgFocusIds, nullptr, &e->focusIds);
        context->focusRing.insert(context->focusRing.end(), e->focusIds.begin(), e->focusIds.end());
    }
}

ImlElement* Iml_GetFocus(ImlContextPrivate* context, int32_t* index, uint32_t* id) {
    const ImlFocusRecord* f = context ? context->focus : nullptr;
    // The record may describe a focus in another context of the page; this one then reports index
    // -1, id 0 and no element.
    const bool here = f && f->context == context;
    if (index) *index = here ? f->index : -1;
    if (id) *id = here ? f->id : 0;
    return here ? f->element : nullptr;
}

// Moves the focus to an id, or to the element's first id when id is 0. With neither, the focus is
// cleared. Setting the id that already has the focus sends no messages and succeeds.
LibStatus Iml_SetFocus(ImlContextPrivate* context, ImlElement* element, uint32_t id, bool keepOnVeto) {
    if (!context || !context->focus) return kLibErrParam;
    ImlFocusRecord& f = *context->focus;
    if (id == 0 && element && !element->focusIds.empty()) id = element->focusIds.front();
    ImlElement* const owner = id ? ownerOf(context, id) : nullptr;
    // Checked before the old focus is touched, so an unknown id leaves it in place.
    if (id && !owner) return kLibErrNotFound;
    if (owner && owner->node->name == "FRAME") {
        // The id belongs to an element of the frame's own page.
        ImlContextPrivate* child = nullptr;
        Iml_SendElementMessage(context, owner, kImlMsgGetValue, nullptr, &child);
        if (child) return Iml_SetFocus(child, nullptr, id, keepOnVeto);
    }
    if (f.id != 0 && f.id != id) {
        // A copy, because f refers to the shared record, which is overwritten below while the old
        // context and element are still needed.
        const ImlFocusRecord previous = f;
        const LibStatus answer = Iml_NotifyContextClient(previous.context, kImlEventFocusLeaving, previous.element);
        // With keepOnVeto the record is put back and the veto returned; without it the veto is
        // ignored and the focus leaves anyway. Other errors stop the change in both cases.
        if (answer == kImlErrVetoed && keepOnVeto) {
            f = previous;
            return answer;
        }
        if (answer != kLibErrNone && answer != kImlErrVetoed) return answer;
        // Id 0 in the focus message tells the old element that it has lost the focus.
        uint32_t none = 0;
        Iml_SendElementMessage(previous.context, previous.element, kImlMsgSetFocus, &none, nullptr);
        f = ImlFocusRecord();
    }
    if (id != 0 && f.id != id) {
        Iml_SendElementMessage(context, owner, kImlMsgSetFocus, &id, nullptr);
        const ImlContextPrivate* root = Iml_RootContext(context);
        const auto at = std::find(root->focusRing.begin(), root->focusRing.end(), id);
        // The index counts in the outermost context's ring, even for an element of a nested page,
        // and is -1 when the ring does not list the id.
        f = ImlFocusRecord{context, owner, at == root->focusRing.end() ? -1 : int32_t(at - root->focusRing.begin()), id};
        return Iml_NotifyContextClient(context, kImlEventFocusSet, owner);
    }
    return kLibErrNone;
}

// Walks the ring from the current focus, or from either end when there is none, and gives the
// focus to the first acceptable id. The two avoid parameters exclude places about to go away; a
// nonzero wantedId narrows the search to that id.
LibStatus Iml_MoveFocus(ImlContextPrivate* context, bool forward, ImlContextPrivate* avoidContext,
                        ImlElement* avoidElement, uint32_t wantedId) {
    ImlContextPrivate* const root = Iml_RootContext(context);
    if (!root) return kLibErrParam;
    const std::vector<uint32_t>& ring = root->focusRing;
    const auto n = static_cast<int32_t>(ring.size());
    const ImlFocusRecord& f = *root->focus;
    const auto at = std::find(ring.begin(), ring.end(), f.id);
    const bool focused = f.id != 0 && at != ring.end();
    const int32_t start = focused ? int32_t(at - ring.begin()) : 0;
    // Starting at 1 leaves out the present focus, and stopping before n prevents a second lap.
    for (int32_t k = focused ? 1 : 0; k < n; ++k) {
        // The remainder can be negative, hence the added n: with 4 ids, going back 2 from index 1
        // gives -1, then 3. Without a focus, forward begins at 0 and backward at n - 1.
        const int32_t index = focused ? ((start + (forward ? k : -k)) % n + n) % n : (forward ? k : n - 1 - k);
        const uint32_t id = ring[index];
        if (wantedId && id != wantedId) continue;
        ImlElement* const owner = ownerOf(root, id);
        if (!owner || owner == avoidElement || avoidContext == root) continue;
        return Iml_SetFocus(root, owner, id, true);
    }
    // With no candidate, an ordinary move keeps the focus where it is, but a move with something
    // to avoid or an id to find clears it.
    if (avoidContext || avoidElement || wantedId) return Iml_SetFocus(root, nullptr, 0, true);
    return kLibErrNone;
}

// The focus key moves the focus. Other keys without Command go to the focused element first, and
// what it leaves unhandled is tried as a shortcut. Keys with Command skip the focused element.
LibStatus Iml_KeyEvent(ImlContextPrivate* context, const ImlKeyEvent& event, ImlEventResult& result) {
    result = ImlEventResult();
    LibStatus status = kLibErrNone;
    if (context->elements) {
        if (event.keyCode == kImlKeyFocus) {
            // Counts as handled even if no element can take the focus, so there is no beep.
            result.handled = true;
            status = Iml_MoveFocus(context, !(event.modifiers & kImlModShift), nullptr, nullptr, 0);
        } else {
            char shortcut = 0;
            const char c = static_cast<char>(event.character);
            // The shortcut is matched against KEYS: Command with s looks for 'S', Command with a
            // full stop for '-', the same sign the cancel key uses.
            if (event.modifiers & kImlModCommand) {
                if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) shortcut = c;
                else if (c >= 'a' && c <= 'z') shortcut = static_cast<char>(c - 'a' + 'A');
                else if (c == '.') shortcut = '-';
            } else {
                if (event.keyCode == kImlKeyConfirm || event.keyCode == kImlKeyEnter) shortcut = '+';
                else if (event.keyCode == kImlKeyCancel) shortcut = '-';
                ImlFocusRecord* f = context->focus;
                if (f && f->element && f->context) {
                    ImlKeyEvent copy = event;
                    status = Iml_SendElementMessage(f->context, f->element, kImlMsgKey, &copy, &result);
                    // A handler that names its own target keeps it; otherwise the focused element
                    // becomes the target.
                    if (result.handled && !result.targetContext) {
                        result.targetContext = f->context;
                        result.targetElement = f->element;
                    }
                }
            }
            // Cleared only here, so the focused element has already had its chance at the key.
            if (event.modifiers & kImlModNoShortcuts) shortcut = 0;
            if (shortcut && !result.handled) {
                // The first element in the list with the key wins. Only this context's own
                // elements are searched, not those of nested pages.
                for (ImlElement* e = context->elements; e; e = e->next) {
                    if (e->keys.find(shortcut) == std::string::npos) continue;
                    result.handled = true;
                    status = Iml_SendElementMessage(context, e, kImlMsgShortcut, nullptr, nullptr);
                    result.targetContext = context;
                    result.targetElement = e;
                    break;
                }
            }
        }
    }
    return finishEvent(context, result, status, true);
}

// Sends the command to the focused element as an offset from kImlMsgCommand. Without a focus
// nothing is handled, and unlike an unhandled key this does not beep.
LibStatus Iml_CommandEvent(ImlContextPrivate* context, int32_t command, ImlEventResult& result) {
    result = ImlEventResult();
    LibStatus status = kLibErrNone;
    ImlFocusRecord* f = context->focus;
    if (f && f->element && f->context) {
        status = Iml_SendElementMessage(f->context, f->element, kImlMsgCommand + command, nullptr, &result);
        if (result.handled && !result.targetContext) {
            result.targetContext = f->context;
            result.targetElement = f->element;
        }
    }
    return finishEvent(context, result, status, false);
}

LibStatus Iml_MouseDownEvent(ImlContextPrivate* context, const ImlMouseEvent& event, ImlEventResult& result) {
    result = ImlEventResult();
    LibStatus status = kLibErrNone;
    std::vector<ImlElement*> order;
    for (ImlElement* e = context->elements; e; e = e->next) order.push_back(e);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        ImlElement* const e = *it;
        if (!e->visible || !contains(e->rect, event.local)) continue;
        ImlMouseEvent copy = event;
        uint8_t hit = 0;
        Iml_SendElementMessage(context, e, kImlMsgHit, &copy, &hit);
        // An element may decline a point inside its rectangle; the click then falls through to
        // whatever lies beneath. Once one accepts, no other is asked.
        if (!hit) continue;
        status = Iml_SendElementMessage(context, e, kImlMsgClick, &copy, &result);
        if (result.handled && !result.targetContext) {
            result.targetContext = context;
            result.targetElement = e;
        }
        break;
    }
    // The click handler may have disposed of the context, and finishEvent would read its parent.
    if (!Iml_ContextExists(context)) return status;
    return finishEvent(context, result, status, false);
}

LibStatus Iml_AdjustCursor(ImlContextPrivate* context, const ImlMouseEvent& event, int16_t* cursorId) {
    if (!context || !cursorId) return kLibErrParam;
    // The arrow is the default inside the context; outside it the caller's value stays unless an
    // element there changes it.
    if (contains(context->bounds, event.local)) *cursorId = kImlCursorArrow;
    std::vector<ImlElement*> order;
    for (ImlElement* e = context->elements; e; e = e->next) order.push_back(e);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (!(*it)->visible || !contains((*it)->rect, event.local)) continue;
        ImlMouseEvent copy = event;
        // The topmost visible element under the point decides alone; unlike a click, no hit
        // message is sent first.
        return Iml_SendElementMessage(context, *it, kImlMsgCursor, &copy, cursorId);
    }
    return kLibErrNone;
}

namespace {

// Index 0 is the head. A negative index gives kLibErrParam, one past the end or a null context
// kLibErrNotFound, and out is written only on success.
LibStatus elementAt(ImlContextPrivate* context, int32_t index, ImlElement** out) {
    if (index < 0) return kLibErrParam;
    ImlElement* e = context ? context->elements : nullptr;
    for (; e && index > 0; --index) e = e->next;
    if (!e) return kLibErrNotFound;
    *out = e;
    return kLibErrNone;
}

IntRect grownBy4(const IntRect& r) { return IntRect{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4}; }

void invalidate(ImlContextPrivate* context, const IntRect& r) {
    // The canvas belongs to the outermost context, so a nested page invalidates there; without a
    // canvas this does nothing.
    if (GraphicsObject* canvas = Iml_RootContext(context)->canvas) Canvas_InvalRect(canvas, &r);
}

}  // namespace

int32_t Iml_CountElements(const ImlContextPrivate* context) {
    int32_t n = 0;
    for (const ImlElement* e = context ? context->elements : nullptr; e; e = e->next) ++n;
    return n;
}

LibStatus Iml_GetElementRect(ImlContextPrivate* context, int32_t index, IntRect* rect) {
    ImlElement* e = nullptr;
    if (LibStatus err = elementAt(context, index, &e); err != kLibErrNone) return err;
    *rect = e->rect;
    return kLibErrNone;
}

LibStatus Iml_SetElementRect(ImlContextPrivate* context, int32_t index, const IntRect& wanted) {
    const IntRect rect = Iml_BoundedRect(wanted);
    ImlElement* e = nullptr;
    if (LibStatus err = elementAt(context, index, &e); err != kLibErrNone) return err;
    // Both places are invalidated, the old one to clear what was there and the new one to draw it.
    // A rectangle from 10 to 50 is invalidated from 6 to 54.
    invalidate(context, grownBy4(e->rect));
    invalidate(context, grownBy4(rect));
    IntRect copy = rect;
    const LibStatus err = Iml_SendElementMessage(context, e, kImlMsgSetRect, &copy, nullptr);
    // Stored even when the handler reports an error, and taken from rect rather than from the copy
    // the handler could change.
    e->rect = rect;
    context->needsRefresh = true;
    return err;
}

LibStatus Iml_GetElementEnabled(ImlContextPrivate* context, int32_t index, bool* enabled) {
    ImlElement* e = nullptr;
    if (LibStatus err = elementAt(context, index, &e); err != kLibErrNone) return err;
    // An element that gives no answer counts as disabled.
    uint8_t flag = 0;
    const LibStatus err = Iml_SendElementMessage(context, e, kImlMsgGetEnabled, nullptr, &flag);
    *enabled = flag != 0;
    return err;
}

LibStatus Iml_SetElementEnabled(ImlContextPrivate* context, int32_t index, bool enabled) {
    ImlElement* e = nullptr;
    if (LibStatus err = elementAt(context, index, &e); err != kLibErrNone) return err;
    invalidate(context, grownBy4(e->rect));
    // The focus leaves before the element is disabled, while the ring still holds its ids and so
    // the place to move on from.
    if (!enabled && context->focus && context->focus->element == e) Iml_MoveFocus(context, true, nullptr, e, 0);
    uint8_t flag = enabled ? 1 : 0;
    const LibStatus err = Iml_SendElementMessage(context, e, kImlMsgSetEnabled, &flag, nullptr);
    // A change of state can change the ids an element offers. The rebuild must precede the next
    // step, which picks from the new ring.
    Iml_RebuildFocusRing(Iml_RootContext(context));
    if (enabled && context->focus && !context->focus->element) Iml_MoveFocus(context, true, nullptr, nullptr, 0);
    context->needsRefresh = true;
    return err;
}

// Shifts the elements by as much as the top-left corner moves; a change of size alone leaves them
// in place. If left goes from 10 to 60, an element from 30 to 90 moves to 80 to 140.
LibStatus Iml_SetContextBounds(ImlContextPrivate* context, const IntRect& bounds) {
    const IntRect b = Iml_BoundedRect(bounds);
    const int64_t dh = int64_t(b.left) - context->bounds.left, dv = int64_t(b.top) - context->bounds.top;
    if (dh || dv) {
        for (int32_t i = Iml_CountElements(context) - 1; i >= 0; --i) {
            IntRect r{};
            Iml_GetElementRect(context, i, &r);
            Iml_SetElementRect(context, i, Iml_BoundedRect(r.left + dh, r.top + dv, r.right + dh, r.bottom + dv));
        }
    }
    context->bounds = b;
    return kLibErrNone;
}

// The flags are stored first, so handlers called below already see the new state. Re-enabling an
// element can also set the focus if the page has none.
LibStatus Iml_SetContextState(ImlContextPrivate* context, bool shown, bool enabled) {
    context->shown = shown;
    context->enabled = enabled;
    // Every element hears its own state again, so that it redraws for the new one.
    for (int32_t i = Iml_CountElements(context) - 1; i >= 0; --i) {
        bool on = false;
        if (Iml_GetElementEnabled(context, i, &on) == kLibErrNone) Iml_SetElementEnabled(context, i, on);
    }
    return kLibErrNone;
}
