#pragma once
// A user at an X server from outside the program: the server's test extension (XTest, loaded at
// run time, so its headers are not needed) and the windows found by their titles.
#include <dlfcn.h>

#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x_test_input {

struct XTest {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    using Key = int (*)(Display*, unsigned, Bool, unsigned long);
    Motion motion = lib ? reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent")) : nullptr;
    Button button = lib ? reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent")) : nullptr;
    Key key = lib ? reinterpret_cast<Key>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
    XTest() = default;
    XTest(const XTest&) = delete;
    XTest& operator=(const XTest&) = delete;
    ~XTest() {
        if (lib) dlclose(lib);
    }
    bool ok() const { return motion && button && key; }
};

inline std::optional<std::string> nameOf(Display* d, Window w) {
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name) return std::nullopt;
    std::string out = name;
    XFree(name);
    return out;
}

// The first window below `root` whose title begins with `title`.
inline Window findWindow(Display* d, Window root, const std::string& title) {
    Window parent = 0, rootOut = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &rootOut, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (const auto name = nameOf(d, children[i]); name && name->rfind(title, 0) == 0) found = children[i];
        if (!found) found = findWindow(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace x_test_input
