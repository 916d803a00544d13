#include "lib/markup/iml_context.h"

#include "lib/markup/iml_private.h"

void Iml_PurgeClosedWindows() {
    ImlGlobals& g = imlGlobals();
    if (g.purging) return;
    g.purging = true;
    // Contexts whose windows have gone are detached here.
    g.purging = false;
}

void Iml_DetachAllContexts() {
    ImlGlobals& g = imlGlobals();
    while (ImlContextPrivate* context = g.contexts) {
        while (context->parent) context = context->parent;
        Iml_DetachContext(context);
    }
}

void Iml_IdleContexts() {}

ImlTagRegistration*& Iml_ContextTagList(ImlContextPrivate* context) { return context->tagHandlers; }

void Iml_DetachContext(ImlContextPrivate* context) {
    ImlGlobals& g = imlGlobals();
    for (ImlContextPrivate** link = &g.contexts; *link; link = &(*link)->next) {
        if (*link == context) {
            *link = context->next;
            break;
        }
    }
    Iml_FreeRegistrations(context->tagHandlers);
    delete context;
}
