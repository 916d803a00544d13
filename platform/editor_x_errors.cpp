// X errors in the editor: a request about one of its windows that the server has already
// destroyed (a dialog just answered, say) fails with BadWindow, and Xlib's own handler would end
// the editor over it, with the user's work. Such an error is noted and the editor goes on; any
// other goes to the handler that was there before.
#include <X11/Xlib.h>

#include <cstdio>

#include "platform/editor_x_errors.h"

namespace {

XErrorHandler g_previous = nullptr;

int onXError(Display* display, XErrorEvent* e) {
    if (e->error_code == BadWindow) {
        std::fprintf(stderr, "zarnok-editor: an X request for window 0x%lx, which is gone, was refused\n", e->resourceid);
        return 0;
    }
    return g_previous ? g_previous(display, e) : 0;
}

}  // namespace

namespace platform {

void keepGoingOnGoneWindows() {
    const XErrorHandler before = XSetErrorHandler(onXError);
    if (before != onXError) g_previous = before;
}

}  // namespace platform
