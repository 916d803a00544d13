#include "platform/editor_display.h"
#include "platform/editor_x_errors.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/events.h"
#include "platform/file_io.h"
#include "platform/fonts.h"
#include "platform/sdl_internal.h"
#include "platform/key_map.h"

namespace platform {

namespace {

SDL_Window* sdlWindow(void* w) { return static_cast<SDL_Window*>(w); }

// The window an input or window event belongs to; 0 for events of no window.
// The characters of the level files' character set beyond Latin-1, which ImGui's built-in font
// lacks (dashes, curly quotes, "€", "™", ligatures, a few letters and signs); taken from the
// system's sans-serif font into each window's font, so the editor shows what the game shows.
constexpr ImWchar kLevelTextRanges[] = {
    0x0131, 0x0131, 0x0152, 0x0153, 0x0178, 0x0178, 0x0192, 0x0192, 0x02C6, 0x02C7, 0x02D8, 0x02DD,
    0x03A9, 0x03A9, 0x03C0, 0x03C0, 0x2013, 0x2014, 0x2018, 0x201A, 0x201C, 0x201E, 0x2020, 0x2022,
    0x2026, 0x2026, 0x2030, 0x2030, 0x2039, 0x203A, 0x2044, 0x2044, 0x20AC, 0x20AC, 0x2122, 0x2122,
    0x2202, 0x2202, 0x2206, 0x2206, 0x220F, 0x220F, 0x2211, 0x2211, 0x221A, 0x221A, 0x221E, 0x221E,
    0x222B, 0x222B, 0x2248, 0x2248, 0x2260, 0x2260, 0x2264, 0x2265, 0x25CA, 0x25CA, 0xF8FF, 0xF8FF,
    0xFB01, 0xFB02, 0,
};

// The sans-serif font's file, read once for every window, and its face's index in it; no bytes
// when it cannot be read.
struct SansFont {
    std::vector<uint8_t> bytes;
    int index = 0;
};
SansFont& sansFont() {
    static SansFont font = [] {
        SansFont f;
        const FontFace* sans = fontFace(kFontApplication, false, false);
        if (sans == nullptr || sans->file.empty()) return f;
        f.bytes = readWholeFile(sans->file, 64u << 20).value_or(std::vector<uint8_t>());
        f.index = sans->index;
        return f;
    }();
    return font;
}

void addWindowFont(ImGuiIO& io) {
    io.Fonts->AddFontDefault();
    SansFont& sans = sansFont();
    if (sans.bytes.empty()) return;  // without it those characters show as "?"
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.FontNo = sans.index;
    merge.PixelSnapH = true;
    merge.OversampleH = 1;
    merge.FontDataOwnedByAtlas = false;  // the bytes serve every window
    io.Fonts->AddFontFromMemoryTTF(sans.bytes.data(), static_cast<int>(sans.bytes.size()), 13.0f, &merge, kLevelTextRanges);
}

uint32_t windowOf(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTEDITING: return e.edit.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        default: return 0;
    }
}

void setWindowOf(SDL_Event& e, uint32_t id) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: e.key.windowID = id; break;
        case SDL_TEXTEDITING: e.edit.windowID = id; break;
        case SDL_TEXTINPUT: e.text.windowID = id; break;
        default: break;
    }
}

}  // namespace

namespace {

// A scene frame as the windows that show it find it, and where its latest picture lies: in the
// window holding it (at x, y of that window's picture, from the bottom left), else in the frame.
struct SceneFrameInfo {
    unsigned framebuffer;
    int width, height;
    EditorWindow* holder = nullptr;
    int x = 0, y = 0;
};

}  // namespace

struct EditorDisplay::Impl {
    SDL_Window* holder = nullptr;  // hidden: carries the context between windows
    SDL_GLContext context = nullptr;
    // A window's back buffer keeps its picture while the context is current on another window
    // (a software renderer's drawables give theirs up).
    bool switchKeepsPicture = false;
    FrameFunctions gl;
    std::map<uintptr_t, SceneFrameInfo> scenes;  // by their textures
    SDL_Cursor* hand = nullptr;
    SDL_Cursor* arrow = nullptr;
    bool handShown = false;
};

namespace {

// The hand of the scene view: 16 x 16, one bit a pixel, leftmost pixel in the highest bit.
constexpr uint16_t kHandImage[16] = {0x0180, 0x1A70, 0x2648, 0x264A, 0x124D, 0x1249, 0x6809, 0x9801,
                                     0x8802, 0x4002, 0x2002, 0x2004, 0x1004, 0x0808, 0x0408, 0x0408};
constexpr uint16_t kHandMask[16] = {0x0180, 0x1BF0, 0x3FF8, 0x3FFA, 0x1FFF, 0x1FFF, 0x6FFF, 0xFFFF,
                                    0xFFFE, 0x7FFE, 0x3FFE, 0x3FFC, 0x1FFC, 0x0FF8, 0x07F8, 0x07F8};

SDL_Cursor* makeHandCursor() {
    uint8_t data[32], mask[32];
    for (int row = 0; row < 16; ++row) {
        data[2 * row] = static_cast<uint8_t>(kHandImage[row] >> 8);
        data[2 * row + 1] = static_cast<uint8_t>(kHandImage[row] & 0xFF);
        mask[2 * row] = static_cast<uint8_t>(kHandMask[row] >> 8);
        mask[2 * row + 1] = static_cast<uint8_t>(kHandMask[row] & 0xFF);
    }
    return SDL_CreateCursor(data, mask, 16, 16, 8, 8);  // hot spot: column 8, row 8
}

}  // namespace

EditorDisplay::EditorDisplay() : impl_(std::make_unique<Impl>()) {}

EditorDisplay::~EditorDisplay() {
    if (impl_->hand) SDL_FreeCursor(impl_->hand);
    if (impl_->arrow) SDL_FreeCursor(impl_->arrow);
    if (impl_->context) {
        SDL_GL_MakeCurrent(impl_->holder, nullptr);
        SDL_GL_DeleteContext(impl_->context);
    }
    if (impl_->holder) SDL_DestroyWindow(impl_->holder);
}

std::unique_ptr<EditorDisplay> EditorDisplay::open(std::string& error) {
    std::unique_ptr<EditorDisplay> d(new EditorDisplay());
    if (!d->video_.ok()) {
        error = "no video: " + d->video_.error();
        return nullptr;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string(driver) == "x11") keepGoingOnGoneWindows();
    requestCompatibilityContext();
    Impl& im = *d->impl_;
    im.holder = SDL_CreateWindow("Zarnok Editor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!im.holder) {
        error = "cannot open a window: " + sdlError();
        return nullptr;
    }
    im.context = SDL_GL_CreateContext(im.holder);
    if (!im.context || SDL_GL_MakeCurrent(im.holder, im.context) != 0) {
        error = "cannot create the OpenGL context: " + sdlError();
        return nullptr;
    }
    if (!im.gl.load()) {
        error = "OpenGL lacks framebuffer objects";
        return nullptr;
    }
    im.switchKeepsPicture = switchKeepsPicture(im.holder, im.context);
    return d;
}

void EditorDisplay::setHandCursor(bool hand) {
    if (hand == impl_->handShown) return;
    Impl& im = *impl_;
    if (!im.hand) im.hand = makeHandCursor();
    if (!im.arrow) im.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (SDL_Cursor* c = hand ? im.hand : im.arrow) SDL_SetCursor(c);
    im.handShown = hand;
}

bool EditorDisplay::makeContextCurrent() { return bindContext(impl_->holder); }

bool EditorDisplay::bindContext(void* window) {
    auto* target = static_cast<SDL_Window*>(window);
    SDL_Window* current = SDL_GL_GetCurrentWindow();
    if (current == target && SDL_GL_GetCurrentContext() == impl_->context) return true;
    if (current && SDL_GL_GetCurrentContext() == impl_->context)
        for (EditorWindow* w : windows_)
            if (sdlWindow(w->window_) == current) w->leaveBackBuffer();
    return SDL_GL_MakeCurrent(target, impl_->context) == 0;
}

bool EditorDisplay::setSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

uint32_t EditorDisplay::modifiersHeld() const { return modifiersFromSdl(static_cast<uint16_t>(SDL_GetModState())); }

std::unique_ptr<EditorWindow> EditorDisplay::openWindow(const WindowSpec& spec, std::string& error,
                                                        EditorWindow* modalFor) {
    if (spec.width <= 0 || spec.height <= 0 || spec.width > kMaxFrameSide || spec.height > kMaxFrameSide) {
        error = "window size out of range";
        return nullptr;
    }
    // The window fits the usable part of the display it opens on (the first one when centred),
    // so that no edge, and no menu, lies off screen.
    int width = spec.width, height = spec.height;
    int x = spec.x ? *spec.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    int y = spec.y ? *spec.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    SDL_Rect usable{};
    const bool fits = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    SDL_Window* parent = modalFor ? sdlWindow(modalFor->window_) : nullptr;
    if (fits) {
        width = std::min(width, usable.w);
        height = std::min(height, usable.h);
        if (!spec.x) x = usable.x + (usable.w - width) / 2;
        if (!spec.y) y = usable.y + (usable.h - height) / 2;
        if (parent && !spec.x && !spec.y) {  // a dialog over the middle of its parent
            int px = 0, py = 0, pw = 0, ph = 0;
            SDL_GetWindowPosition(parent, &px, &py);
            SDL_GetWindowSize(parent, &pw, &ph);
            x = px + (pw - width) / 2;
            y = py + (ph - height) / 2;
        }
        x = std::clamp(x, usable.x, usable.x + usable.w - width);
        y = std::clamp(y, usable.y, usable.y + usable.h - height);
    }
    // A dialog is shown only once it is marked as its parent's, so that a window manager places
    // it as one from the start.
    SDL_Window* w = SDL_CreateWindow(spec.title.c_str(), x, y, width, height,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                         (parent ? SDL_WINDOW_HIDDEN : 0));
    if (!w) {
        error = "cannot open the window: " + sdlError();
        return nullptr;
    }
    if (spec.minimumSize) SDL_SetWindowMinimumSize(w, spec.minimumSize->first, spec.minimumSize->second);
    // A window manager's frame counts too, once it is known.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (fits && SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) == 0 && top + bottom + left + right > 0) {
        const int fitW = std::min(width, usable.w - left - right), fitH = std::min(height, usable.h - top - bottom);
        if (fitW > 0 && fitH > 0 && (fitW != width || fitH != height)) {
            SDL_SetWindowSize(w, fitW, fitH);
            SDL_SetWindowPosition(w, spec.x ? x : usable.x + left + (usable.w - left - right - fitW) / 2,
                                  spec.y ? y : usable.y + top + (usable.h - top - bottom - fitH) / 2);
        }
    }
    if (!bindContext(w)) {
        error = "cannot draw into the window: " + sdlError();
        SDL_DestroyWindow(w);
        return nullptr;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ImGui::GetIO().IniFilename = nullptr;  // no layout file beside the levels
    addWindowFont(ImGui::GetIO());
    ImGui::StyleColorsLight();
    // Menus and pop-ups hide what lies behind them; a still cursor lets an idle window rest.
    ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1;
    ImGui::GetIO().ConfigInputTextCursorBlink = false;
    ImGui_ImplSDL2_InitForOpenGL(w, impl_->context);
    ImGui_ImplOpenGL2_Init();
    ImGui::SetCurrentContext(previous);
    std::unique_ptr<EditorWindow> window(new EditorWindow(*this, w, SDL_GetWindowID(w), imgui));
    windows_.push_back(window.get());
    if (parent) {
        SDL_SetWindowModalFor(w, parent);  // WM_TRANSIENT_FOR on X11
        window->parentId_ = modalFor->id();
        window->previousModal_ = modal_;
        modal_ = window.get();
        window->raise();
    }
    return window;
}

namespace {

// Input that a dialog takes from the windows under it. Releases still reach them, so that
// nothing stays held that was pressed before.
bool isTypingBelowADialog(const SDL_Event& e) {
    return e.type == SDL_KEYDOWN || e.type == SDL_TEXTEDITING || e.type == SDL_TEXTINPUT;
}

bool isInputBelowADialog(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEWHEEL: return true;
        default: return false;
    }
}

}  // namespace

EditorWindow* EditorDisplay::windowWithId(uint32_t id) const {
    for (EditorWindow* w : windows_)
        if (w->id() == id) return w;
    return nullptr;
}

bool EditorDisplay::quitPending() const {
    return std::any_of(postponed_.begin(), postponed_.end(),
                       [](const EditorEvent& e) { return e.kind == EditorEvent::Kind::Quit; });
}

void EditorDisplay::postpone(std::vector<EditorEvent> events) {
    postponed_.insert(postponed_.end(), events.begin(), events.end());
}

std::vector<EditorEvent> EditorDisplay::pumpEvents() {
    std::vector<EditorEvent> out = std::move(postponed_);
    postponed_.clear();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            out.push_back({EditorEvent::Kind::Quit, 0});
            continue;
        }
        uint32_t id = windowOf(e);
        EditorWindow* w = id ? windowWithId(id) : nullptr;
        if (!w) continue;  // the holder's, a closed window's, or of no window
        if (modal_ && w != modal_) {
            // A press on a window under the dialog, or one taking the focus, brings the dialog
            // back over it with the keyboard, whatever the window manager stacked.
            const bool focused = e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            if (e.type == SDL_MOUSEBUTTONDOWN || focused) modal_->raise();
            if (e.type == SDL_KEYUP) modal_->handle(&e);  // a key the dialog took is released there too
            if (isTypingBelowADialog(e)) {
                // What is typed before the keyboard has moved to the dialog (the window system
                // moves it a little after the dialog shows) is the dialog's.
                modal_->raise();
                w = modal_;
                id = modal_->id();
                setWindowOf(e, id);
            } else if (isInputBelowADialog(e)) {
                continue;
            }
        }
        w->handle(&e);
        const size_t reported = out.size();
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: out.push_back({EditorEvent::Kind::FocusGained, id}); break;
                case SDL_WINDOWEVENT_FOCUS_LOST: out.push_back({EditorEvent::Kind::FocusLost, id}); break;
                case SDL_WINDOWEVENT_SIZE_CHANGED: out.push_back({EditorEvent::Kind::Resized, id}); break;
                case SDL_WINDOWEVENT_CLOSE: out.push_back({EditorEvent::Kind::CloseRequested, id}); break;
                case SDL_WINDOWEVENT_EXPOSED: out.push_back({EditorEvent::Kind::Exposed, id}); break;
                default: break;
            }
        } else if (e.type == SDL_KEYDOWN) {
            ImGuiContext* previous = ImGui::GetCurrentContext();
            ImGui::SetCurrentContext(w->imgui());
            const bool typing = ImGui::GetIO().WantTextInput;
            const bool menuOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
            ImGui::SetCurrentContext(previous);
            const uint32_t mods = modifiersFromSdl(e.key.keysym.mod);
            const bool escape = e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
            const bool shortcut = (mods & (modifier::Control | modifier::Command)) != 0;
            // Shortcuts reach the program even from a text field or an open menu. Plain keys stay
            // with the field, but for Escape in a dialog, which answers it; with an open menu they
            // are the menu's, and Escape closes it.
            if (menuOpen && escape && !shortcut) w->closeMenus_ = true;
            const bool dialogEscape = w->parentId_ != 0 && escape;
            if (shortcut || (!menuOpen && (!typing || dialogEscape))) {
                EditorEvent k{EditorEvent::Kind::KeyDown, id};
                k.keyCode = virtualKeyForScancode(e.key.keysym.scancode);
                k.modifiers = mods;
                out.push_back(k);
            }
        }
        if (out.size() == reported) out.push_back({EditorEvent::Kind::Input, id});
    }
    return out;
}

void EditorDisplay::waitForEvent(int64_t timeoutNanos) {
    if (timeoutNanos <= 0) return;
    // The last part of a millisecond is slept through rather than looked at again and again:
    // SDL waits in whole milliseconds, and a wait of none only looks at the queue.
    if (timeoutNanos < 1'000'000) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(timeoutNanos));
        return;
    }
    const int64_t ms = std::min<int64_t>(timeoutNanos / 1'000'000, 1000);
    // Drivers without a window system to wait on (headless runs) would have SDL look every
    // millisecond; every 10 is enough for events that only the program itself queues.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool headless = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (!headless) {
        SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
        return;
    }
    const uint64_t end = SDL_GetTicks64() + static_cast<uint64_t>(ms);
    for (;;) {
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
        const uint64_t now = SDL_GetTicks64();
        if (now >= end) return;
        SDL_Delay(static_cast<uint32_t>(std::min<uint64_t>(end - now, 10)));
    }
}

// --- Windows ----------------------------------------------------------------------------------

EditorWindow::EditorWindow(EditorDisplay& display, void* window, uint32_t id, ImGuiContext* imgui)
    : display_(display), window_(window), id_(id), imgui_(imgui) {}

EditorWindow::~EditorWindow() {
    auto& list = display_.windows_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (display_.modal_ == this) display_.modal_ = previousModal_;
    for (EditorWindow* w : list)
        if (w->previousModal_ == this) w->previousModal_ = previousModal_;
    display_.bindContext(window_);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui_);
    ImGui::SetCurrentContext(previous == imgui_ ? nullptr : previous);
    forgetHeldScenes();
    if (interfaceFramebuffer_) display_.impl_->gl.deleteFramebuffers(1, &interfaceFramebuffer_);
    if (interfaceColour_) display_.impl_->gl.deleteRenderbuffers(1, &interfaceColour_);
    display_.makeContextCurrent();
    SDL_DestroyWindow(sdlWindow(window_));
    // The keyboard goes back to the parent, which no window manager would do by itself.
    if (EditorWindow* parent = parentId_ ? display_.windowWithId(parentId_) : nullptr) parent->raise();
}

int EditorWindow::width() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdlWindow(window_), &w, &h);
    return w;
}

int EditorWindow::height() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdlWindow(window_), &w, &h);
    return h;
}

void EditorWindow::setTitle(const std::string& title) { SDL_SetWindowTitle(sdlWindow(window_), title.c_str()); }

void EditorWindow::raise() {
    SDL_ShowWindow(sdlWindow(window_));
    SDL_RaiseWindow(sdlWindow(window_));
    // Without a window manager nobody else moves the keyboard's focus.
    SDL_SetWindowInputFocus(sdlWindow(window_));
}

std::pair<int, int> EditorWindow::position() const {
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdlWindow(window_), &x, &y);
    return {x, y};
}

void EditorWindow::setSize(int width, int height) { SDL_SetWindowSize(sdlWindow(window_), width, height); }

bool EditorWindow::hasFocus() const {
    return (SDL_GetWindowFlags(sdlWindow(window_)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool EditorWindow::makeCurrent() { return display_.bindContext(window_); }

void EditorWindow::handle(const void* sdlEvent) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
    // ImGui reads a key as held or not at each frame: a release that comes before the frame that
    // would see its press (a quick tap, or a busy moment) goes in after that frame.
    const auto drop = [](std::vector<int>& keys, int key) { keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end()); };
    if (e.type == SDL_KEYDOWN) {
        const int key = e.key.keysym.scancode;
        drop(releasesHeld_, key);
        drop(releasesDue_, key);
        pressedSinceFrame_.push_back(key);
    } else if (e.type == SDL_KEYUP &&
               std::find(pressedSinceFrame_.begin(), pressedSinceFrame_.end(), int{e.key.keysym.scancode}) != pressedSinceFrame_.end()) {
        releasesHeld_.push_back(e.key.keysym.scancode);
        return;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplSDL2_ProcessEvent(&e);
    ImGui::SetCurrentContext(previous);
    // The pointer and the buttons as this window's own events tell them, in their order.
    // ImGui's order: left, right, middle.
    const auto bit = [](uint8_t button) {
        return button == SDL_BUTTON_LEFT ? 1u : button == SDL_BUTTON_RIGHT ? 2u : button == SDL_BUTTON_MIDDLE ? 4u : 0u;
    };
    switch (e.type) {
        case SDL_MOUSEMOTION: pointer_ = {e.motion.x, e.motion.y}; break;
        case SDL_MOUSEBUTTONDOWN:
            pointer_ = {e.button.x, e.button.y};
            buttons_ |= bit(e.button.button);
            break;
        case SDL_MOUSEBUTTONUP: buttons_ &= ~bit(e.button.button); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_LEAVE && buttons_ == 0) pointer_.reset();
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) buttons_ = 0;
            break;
        default: break;
    }
}

bool EditorWindow::beginFrame() {
    if (!display_.bindContext(window_)) return false;
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    // The back end sets the interface's own cursor at every frame; while the scene view's hand
    // is shown it leaves the cursor alone, or the hand would last one frame.
    if (display_.impl_->handShown)
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    for (const int key : releasesDue_) {
        SDL_Event up{};
        up.type = SDL_KEYUP;
        up.key.windowID = id_;
        up.key.keysym.scancode = static_cast<SDL_Scancode>(key);
        up.key.keysym.sym = SDL_GetKeyFromScancode(up.key.keysym.scancode);
        ImGui_ImplSDL2_ProcessEvent(&up);
    }
    releasesDue_ = std::exchange(releasesHeld_, {});
    pressedSinceFrame_.clear();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The back end polls the pointer only where SDL tracks a focused window; the window's own
    // events tell it everywhere.
    if (pointer_) io.MousePos = ImVec2(static_cast<float>(pointer_->first), static_cast<float>(pointer_->second));
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = io.MouseDown[b] || (buttons_ & (1u << b)) != 0;
    // A window under a dialog takes no press: the back end reads the buttons SDL holds down
    // wherever the pointer is, which the events a dialog takes from the windows under it do not change.
    if (display_.modal_ && display_.modal_ != this) {
        for (bool& down : io.MouseDown) down = false;
        io.MouseWheel = io.MouseWheelH = 0;
    }
    ImGui::NewFrame();
    if (std::exchange(closeMenus_, false)) ImGui::ClosePopupToLevel(0, true);
    return true;
}

namespace {

// A scene frame shown by the interface: where it goes, in window pixels from the bottom left as
// OpenGL counts them, and the part of the window its clip rectangle leaves it.
struct SceneShown {
    SceneFrameInfo* scene;
    int x0, y0, x1, y1;       // its rectangle
    int cx0, cy0, cx1, cy1;   // clipped
    // Shown pixel for pixel and whole, so that it can be drawn in place.
    bool exact() const {
        return x1 - x0 == scene->width && y1 - y0 == scene->height && cx0 == x0 && cy0 == y0 && cx1 == x1 && cy1 == y1;
    }
};

// Where a command draws: the bounds of the vertices it indexes (a scene frame's quad), and that
// within its clip rectangle; with no scene frame yet.
SceneShown placeOf(const ImDrawList& list, const ImDrawCmd& cmd, const ImDrawData& data, int windowHeight) {
    float left = 1e30f, top = 1e30f, right = -1e30f, bottom = -1e30f;
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        left = std::min(left, v.pos.x), right = std::max(right, v.pos.x);
        top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
    }
    const auto px = [&](float x) { return static_cast<int>(std::lround(x - data.DisplayPos.x)); };
    const auto py = [&](float y) { return windowHeight - static_cast<int>(std::lround(y - data.DisplayPos.y)); };
    SceneShown s{nullptr, px(left), py(bottom), px(right), py(top), 0, 0, 0, 0};
    s.cx0 = std::max(s.x0, px(cmd.ClipRect.x));
    s.cx1 = std::min(s.x1, px(cmd.ClipRect.z));
    s.cy0 = std::max(s.y0, py(cmd.ClipRect.w));
    s.cy1 = std::min(s.y1, py(cmd.ClipRect.y));
    return s;
}

// Whether a command draws a triangle over one of the scene frames, within its clip rectangle.
bool overDrawn(const ImDrawList& list, const ImDrawCmd& cmd, const ImDrawData& data, int windowHeight,
               const std::vector<SceneShown>& scenes) {
    const float clipX0 = cmd.ClipRect.x - data.DisplayPos.x, clipX1 = cmd.ClipRect.z - data.DisplayPos.x;
    const float clipY0 = cmd.ClipRect.y - data.DisplayPos.y, clipY1 = cmd.ClipRect.w - data.DisplayPos.y;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        float left = clipX1, right = clipX0, top = clipY1, bottom = clipY0;
        for (unsigned k = 0; k < 3; ++k) {
            const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])].pos;
            left = std::min(left, p.x - data.DisplayPos.x), right = std::max(right, p.x - data.DisplayPos.x);
            top = std::min(top, p.y - data.DisplayPos.y), bottom = std::max(bottom, p.y - data.DisplayPos.y);
        }
        left = std::max(left, clipX0), right = std::min(right, clipX1);
        top = std::max(top, clipY0), bottom = std::min(bottom, clipY1);
        if (!(left < right && top < bottom)) continue;
        for (const SceneShown& s : scenes) {
            // The scene's clipped rectangle, back in ImGui's coordinates (y down).
            const float sx0 = static_cast<float>(s.cx0), sx1 = static_cast<float>(s.cx1);
            const float sy0 = static_cast<float>(windowHeight - s.cy1), sy1 = static_cast<float>(windowHeight - s.cy0);
            if (left < sx1 && sx0 < right && top < sy1 && sy0 < bottom) return true;
        }
    }
    return false;
}

// Copies the scene frame into the bound draw frame at its place, within its clip rectangle.
void copyScene(FrameFunctions& gl, const SceneShown& s) {
    if (s.cx1 <= s.cx0 || s.cy1 <= s.cy0) return;
    GLint drawn = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, s.scene->framebuffer);
    if (s.x1 - s.x0 == s.scene->width && s.y1 - s.y0 == s.scene->height) {
        // Pixel for pixel: the clipped part alone, which the renderer can copy as it is.
        ScissorOff scissor;
        gl.blitFramebuffer(s.cx0 - s.x0, s.cy0 - s.y0, s.cx1 - s.x0, s.cy1 - s.y0, s.cx0, s.cy0, s.cx1, s.cy1,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
        glEnable(GL_SCISSOR_TEST);
        glScissor(s.cx0, s.cy0, s.cx1 - s.cx0, s.cy1 - s.cy0);
        gl.blitFramebuffer(0, 0, s.scene->width, s.scene->height, s.x0, s.y0, s.x1, s.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (!scissored) glDisable(GL_SCISSOR_TEST);
    }
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(drawn));
}

// The picture a window holds of a scene, from what `from` is (the window's picture, its
// framebuffer bound) into the scene's frame; the frame holds it from then on.
void keepInFrame(FrameFunctions& gl, SceneFrameInfo& scene, unsigned from) {
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, scene.framebuffer);
    {
        ScissorOff scissor;
        gl.blitFramebuffer(scene.x, scene.y, scene.x + scene.width, scene.y + scene.height, 0, 0, scene.width,
                           scene.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    scene.holder = nullptr;
}

struct SceneJob {
    FrameFunctions* gl;
    SceneShown shown;
};

void drawSceneCallback(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* job = static_cast<const SceneJob*>(cmd->UserCallbackData);
    copyScene(*job->gl, job->shown);
}

}  // namespace

struct EditorWindow::Shown {
    ImDrawCmd* cmd;
    SceneJob job;
};

unsigned EditorWindow::targetFramebuffer() const { return keepsPicture_.value_or(true) ? 0 : interfaceFramebuffer_; }

void EditorWindow::forgetHeldScenes() {
    for (auto& [texture, scene] : display_.impl_->scenes)
        if (scene.holder == this) scene.holder = nullptr;  // their frames show what they last kept
}

void EditorWindow::keepScenesInFrames() {
    for (auto& [texture, scene] : display_.impl_->scenes)
        if (scene.holder == this) keepInFrame(display_.impl_->gl, scene, targetFramebuffer());
}

// A software renderer's drawable gives up its back buffer when the context leaves its window, and
// one comes back cleared: there, the scenes the window holds go to their frames while it still has
// them, and the interface is drawn again at its next frame.
void EditorWindow::leaveBackBuffer() {
    // Nothing to give up where the picture lies in a frame of its own, or the buffer keeps it.
    if (!keepsPicture_.value_or(false) || display_.impl_->switchKeepsPicture) return;
    keepScenesInFrames();
    interfaceDrawn_.clear();
}

void EditorWindow::prepareFrame() {
    if (prepared_) return;
    prepared_ = true;
    ImGui::Render();
    display_.bindContext(window_);
    FrameFunctions& gl = display_.impl_->gl;
    ImDrawData* data = ImGui::GetDrawData();
    const int w = width(), h = height();

    // What the interface is drawn from, and the scene frames it shows. A command drawn after a
    // scene frame and over it (a menu or a pop-up) means the frame cannot simply be copied in.
    std::vector<uint8_t>& drawnFrom = drawnFrom_;
    drawnFrom.clear();
    std::vector<SceneShown> shown;
    if (!shown_) shown_ = std::make_unique<std::vector<Shown>>();
    shown_->clear();
    bool covered = false;
    const auto put = [&](const void* p, size_t n) {
        drawnFrom.insert(drawnFrom.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    put(&w, sizeof w);
    put(&h, sizeof h);
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        ImDrawList& list = *data->CmdLists[l];
        put(list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        put(list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (ImDrawCmd& cmd : list.CmdBuffer) {
            put(&cmd.ClipRect, sizeof cmd.ClipRect);
            put(&cmd.TextureId, sizeof cmd.TextureId);
            put(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            put(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            put(&cmd.ElemCount, sizeof cmd.ElemCount);
            const bool callback = cmd.UserCallback != nullptr;
            put(&callback, sizeof callback);
            if (callback) covered = true;  // drawing of its own: nothing to go by
            if (!shown.empty() && !callback && overDrawn(list, cmd, *data, h, shown)) covered = true;
            const auto scene = callback ? display_.impl_->scenes.end()
                                        : display_.impl_->scenes.find(reinterpret_cast<uintptr_t>(cmd.TextureId));
            if (scene == display_.impl_->scenes.end() || cmd.ElemCount == 0) continue;
            shown.push_back(placeOf(list, cmd, *data, h));
            shown.back().scene = &scene->second;
            shown_->push_back({&cmd, {&gl, shown.back()}});
        }
    }

    // Where the back buffer keeps its picture through a swap, the interface is drawn straight into
    // it and stays there; elsewhere it is kept in a frame of its own, of the window's size, copied
    // into the back buffer at each frame (on a software renderer, that copy costs about as much
    // as the scene's own drawing). Tried once, on the window's first frame. A new picture loses
    // what the old one held of the scenes: their frames show what they last kept.
    const auto lost = [&] {
        forgetHeldScenes();
        interfaceDrawn_.clear();
    };
    if (!keepsPicture_) {
        lost();
        gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
        keepsPicture_ = swapKeepsPicture(sdlWindow(window_), w, h);
    }
    const bool direct = *keepsPicture_;
    if (direct && (w != interfaceWidth_ || h != interfaceHeight_)) {
        lost();
        interfaceWidth_ = w;
        interfaceHeight_ = h;
    }
    if (!direct && (!interfaceFramebuffer_ || w != interfaceWidth_ || h != interfaceHeight_)) {
        lost();
        if (!interfaceFramebuffer_) gl.genFramebuffers(1, &interfaceFramebuffer_);
        if (!interfaceColour_) gl.genRenderbuffers(1, &interfaceColour_);
        gl.bindRenderbuffer(GL_RENDERBUFFER, interfaceColour_);
        gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, std::max(w, 1), std::max(h, 1));
        gl.bindRenderbuffer(GL_RENDERBUFFER, 0);
        gl.bindFramebuffer(GL_FRAMEBUFFER, interfaceFramebuffer_);
        gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, interfaceColour_);
        interfaceWidth_ = w;
        interfaceHeight_ = h;
    }
    covered_ = covered;
    again_ = covered || drawnFrom != interfaceDrawn_;
    gl.bindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer());
    glViewport(0, 0, w, h);
    // The interface goes over the scenes' places: what the window holds of them goes to their
    // frames first, and comes back through the interface's drawing.
    if (again_) keepScenesInFrames();
    if (again_ && !covered_) {
        drawInterfaceNow();
        showScenes();
    }
}

// Scenes whose pictures lie in their frames, copied in at their places; the window holds those
// it shows pixel for pixel and whole from then on.
void EditorWindow::showScenes() {
    for (Shown& s : *shown_) {
        SceneShown& shown = s.job.shown;
        if (shown.scene->holder != this) copyScene(display_.impl_->gl, shown);
        if (!shown.exact()) continue;
        shown.scene->holder = this;
        shown.scene->x = shown.x0;
        shown.scene->y = shown.y0;
    }
}

void EditorWindow::drawInterfaceNow() {
    FrameFunctions& gl = display_.impl_->gl;
    glClearColor(0.92f, 0.92f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The panels draw with the fixed-function pipeline, whatever program a scene left in use.
    if (gl.useProgram) gl.useProgram(0);
    for (Shown& s : *shown_) {
        s.cmd->UserCallback = drawSceneCallback;
        s.cmd->UserCallbackData = &s.job;
    }
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    interfaceDrawn_ = covered_ ? std::vector<uint8_t>() : std::move(drawnFrom_);
    ++interfaceFrames_;
}

bool EditorWindow::bindScene(SceneFrame& frame, std::pair<int, int>& origin) {
    FrameFunctions& gl = display_.impl_->gl;
    const auto info = display_.impl_->scenes.find(frame.texture());
    if (info == display_.impl_->scenes.end()) return false;
    SceneFrameInfo& scene = info->second;
    const SceneShown* place = nullptr;
    if (prepared_ && shown_ && !covered_ && !scenesOffscreen_)
        for (const Shown& s : *shown_)
            if (s.job.shown.scene == &scene && s.job.shown.exact()) place = &s.job.shown;
    if (place) {
        gl.bindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer());
        // What is drawn on a picture the frame holds: a frame the engine skips shows that one.
        if (scene.holder != this) copyScene(gl, *place);
        glViewport(place->x0, place->y0, scene.width, scene.height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(place->x0, place->y0, scene.width, scene.height);
        sceneScissor_ = true;
        scene.holder = this;
        scene.x = place->x0;
        scene.y = place->y0;
        origin = {place->x0, place->y0};
        return true;
    }
    if (scene.holder) {
        // A picture in another window's back buffer is read there (where leaving a window gives
        // its scenes up, only the current window holds one so); one in a frame of its own, from
        // here.
        EditorWindow* holder = scene.holder;
        const bool there = holder != this && holder->targetFramebuffer() == 0;
        if (there) holder->makeCurrent();
        keepInFrame(gl, scene, holder->targetFramebuffer());
        if (there) makeCurrent();
    }
    gl.bindFramebuffer(GL_FRAMEBUFFER, scene.framebuffer);
    glViewport(0, 0, scene.width, scene.height);
    origin = {0, 0};
    return true;
}

void EditorWindow::unbindScene() {
    if (sceneScissor_) glDisable(GL_SCISSOR_TEST);
    sceneScissor_ = false;
    display_.impl_->gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
}

void EditorWindow::endFrame() {
    prepareFrame();
    prepared_ = false;
    display_.bindContext(window_);
    FrameFunctions& gl = display_.impl_->gl;
    const int w = width(), h = height();
    gl.bindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer());
    glViewport(0, 0, w, h);
    if (again_ && covered_)
        drawInterfaceNow();  // over the scenes, drawn into their frames
    else if (shown_)
        showScenes();
    if (!*keepsPicture_) {
        gl.bindFramebuffer(GL_READ_FRAMEBUFFER, interfaceFramebuffer_);
        gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        ScissorOff scissor;
        gl.blitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    if (keepPixels_ && w > 0 && h > 0) {
        std::vector<uint8_t> flipped(size_t{static_cast<size_t>(w)} * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
        lastPixels_.resize(flipped.size());
        const size_t row = size_t{static_cast<size_t>(w)} * 4;
        for (int y = 0; y < h; ++y)
            std::copy_n(flipped.data() + size_t(h - 1 - y) * row, row, lastPixels_.data() + size_t(y) * row);
    }
    if (shown_) shown_->clear();
    SDL_GL_SwapWindow(sdlWindow(window_));
}

// --- Scene frames -----------------------------------------------------------------------------

SceneFrame::~SceneFrame() {
    if (!framebuffer_ && !texture_) return;
    display_.impl_->scenes.erase(texture_);
    display_.makeContextCurrent();
    if (framebuffer_) display_.impl_->gl.deleteFramebuffers(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
}

bool SceneFrame::resize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
    if (width == width_ && height == height_ && framebuffer_) return true;
    FrameFunctions& gl = display_.impl_->gl;
    GLint boundTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    if (!framebuffer_) gl.genFramebuffers(1, &framebuffer_);
    gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
    }
    gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return false;
    width_ = width;
    height_ = height;
    display_.impl_->scenes[texture_] = SceneFrameInfo{framebuffer_, width, height};
    return true;
}

bool SceneFrame::bind() {
    if (!framebuffer_) return false;
    display_.impl_->gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return true;
}

void SceneFrame::unbind() { display_.impl_->gl.bindFramebuffer(GL_FRAMEBUFFER, 0); }

std::vector<uint8_t> SceneFrame::readPixels(int x, int y, int width, int height) {
    if (!framebuffer_ || width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > width_ || y + height > height_)
        return {};
    FrameFunctions& gl = display_.impl_->gl;
    const auto info = display_.impl_->scenes.find(texture_);
    // Read where the picture lies: in its holder's back buffer, with the context there, or in
    // the holder's frame of its own, or in this frame.
    EditorWindow* holder = info == display_.impl_->scenes.end() ? nullptr : info->second.holder;
    SDL_Window* current = SDL_GL_GetCurrentWindow();
    const bool there = holder && holder->targetFramebuffer() == 0 && sdlWindow(holder->window_) != current;
    if (there) holder->makeCurrent();
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    const unsigned from = holder ? holder->targetFramebuffer() : framebuffer_;
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, from);
    if (from == 0) glReadBuffer(GL_BACK);
    glFinish();
    std::vector<uint8_t> flipped(size_t(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int left = holder ? info->second.x : 0, bottom = holder ? info->second.y : 0;
    glReadPixels(left + x, bottom + height_ - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (there && current) display_.bindContext(current);
    std::vector<uint8_t> out(flipped.size());
    const size_t row = size_t(width) * 4;
    for (int r = 0; r < height; ++r)
        std::copy_n(flipped.data() + size_t(height - 1 - r) * row, row, out.data() + size_t(r) * row);
    return out;
}

}  // namespace platform
