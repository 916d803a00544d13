#pragma once
// The editor's windows: any number of SDL windows drawn through one OpenGL compatibility
// context, each with its own Dear ImGui context (SDL2 and OpenGL2 back ends), and scenes that a
// window shows as an ImGui image: drawn straight into the window at the image's place, or where
// that cannot be, into an offscreen frame of their own that is copied in.
//
// SDL delivers every window's input on one queue; the display hands each event to the ImGui
// context of the window it belongs to and reports what the program itself acts on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/gl_window.h"
#include "platform/video_session.h"

struct ImGuiContext;

namespace platform {

class EditorWindow;
class SceneFrame;

// Frames a window's interface is drawn after a change before it rests: a fifth of a second at
// 60 Hz, which the longest ImGui fade (a modal dialog's dimming) takes.
inline constexpr int kFramesToSettle = 12;

// One event for the program, in arrival order.
struct EditorEvent {
    enum class Kind {
        FocusGained,     // the window became the key window
        FocusLost,       // it stopped being the key window
        Resized,         // its drawable size changed
        CloseRequested,  // the user clicked its close box
        KeyDown,         // a key while no ImGui text field holds the keyboard
        Quit,            // the user asked the program to quit
        Exposed,         // part of the window came into view and needs its picture again
        Input,           // any other input or window event of the window: its frame may change
    };
    Kind kind = Kind::Quit;
    uint32_t windowId = 0;  // 0 for Quit
    int keyCode = -1;       // KeyDown: the virtual key code (key_map.h)
    uint32_t modifiers = 0; // KeyDown: modifier flags (events.h)
};

class EditorDisplay {
public:
    // The shared context lives on a hidden window of its own, so windows come and go freely.
    static std::unique_ptr<EditorDisplay> open(std::string& error);
    ~EditorDisplay();
    EditorDisplay(const EditorDisplay&) = delete;
    EditorDisplay& operator=(const EditorDisplay&) = delete;

    // A shown window with its ImGui context; none (and why) when SDL refuses it. It fits the
    // usable part of the display.
    //
    // With `modalFor`, the window is a dialog of that window for as long as it lives: centred
    // over it and marked as its modal (transient-for) window, so that window managers keep it
    // above its parent; keys typed at the other windows meanwhile are the dialog's and their
    // other input goes nowhere, a press on one of them (or one taking the focus) raises the
    // dialog and gives it the keyboard again, and when it closes its parent comes to the front
    // with the keyboard.
    std::unique_ptr<EditorWindow> openWindow(const WindowSpec& spec, std::string& error,
                                             EditorWindow* modalFor = nullptr);

    // Takes every pending SDL event: input reaches the ImGui of its window, and the events the
    // program acts on are answered, after any handed back by `postpone`.
    std::vector<EditorEvent> pumpEvents();
    // Events a modal loop took but does not act on, for the next pump.
    void postpone(std::vector<EditorEvent> events);
    // Whether a Quit waits among the postponed events.
    bool quitPending() const;
    // The hand cursor (shown while Command is held) or the standard arrow.
    void setHandCursor(bool hand);
    // Until an event is pending or the time is up; less than a millisecond is slept through.
    void waitForEvent(int64_t timeoutNanos);

    // The shared context, current on the hidden window (nothing drawn there is shown).
    bool makeContextCurrent();
    bool setSwapInterval(int interval);
    // The main display's refresh rate: 0 when it does not tell, none when unknown.
    std::optional<int> refreshRate() const { return display_.refreshRate(); }
    // The modifier keys held now, as flags (events.h); pumps nothing itself.
    uint32_t modifiersHeld() const;

private:
    friend class EditorWindow;
    friend class SceneFrame;
    struct Impl;
    EditorDisplay();
    EditorWindow* windowWithId(uint32_t id) const;
    // The shared context made current on `window` (an SDL_Window). A window the context leaves
    // first gives up what its back buffer holds, which a software renderer's drawable loses then.
    bool bindContext(void* window);

    VideoSession video_;  // first: closes last
    Display display_;
    std::unique_ptr<Impl> impl_;
    std::vector<EditorWindow*> windows_;
    std::vector<EditorEvent> postponed_;
    EditorWindow* modal_ = nullptr;  // the dialog that takes the input now
};

class EditorWindow {
public:
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    uint32_t id() const { return id_; }
    int width() const;   // drawable pixels
    int height() const;
    void setTitle(const std::string& title);
    void raise();        // shown, in front and focused
    std::pair<int, int> position() const;  // of its top left on the screen
    bool hasFocus() const;
    void setSize(int width, int height);  // as the user resizes it (window points)
    ImGuiContext* imgui() const { return imgui_; }
    bool makeCurrent();  // the shared context on this window

    // A frame: the shared context current on this window, its ImGui context current and a new
    // ImGui frame begun. prepareFrame ends the interface's frame and draws it where it changed,
    // over a cleared window; the scenes it shows are then drawn straight into the window at their
    // places (bindScene); endFrame draws what must go over them and swaps. Where the interface
    // covers a scene (a menu or a pop-up) or does not show it pixel for pixel, the scene is drawn
    // into its own frame instead and copied in, not blended. An interface that looks as in the
    // last frame is not drawn again, and a scene's picture stays in the window until drawn over.
    bool beginFrame();
    void prepareFrame();  // endFrame does it when nothing was drawn in between
    // Drawing goes to where the frame's scene is shown this frame: its rectangle of the window
    // (viewport and scissor set to it), or the frame itself; `origin` tells where the drawing's
    // bottom left lies in what is bound. The context must be current on this window.
    bool bindScene(SceneFrame& frame, std::pair<int, int>& origin);
    void unbindScene();
    void endFrame();
    // Scenes always drawn into their own frames and copied in, as where something covers them.
    void setScenesOffscreen(bool offscreen) { scenesOffscreen_ = offscreen; }
    int interfaceFramesDrawn() const { return interfaceFrames_; }  // of the frames ended
    // Pixels of the window's back buffer as endFrame left it before the swap (RGBA8, top row
    // first); kept from the last frame, empty before the first.
    const std::vector<uint8_t>& lastFramePixels() const { return lastPixels_; }
    void setKeepFramePixels(bool keep) { keepPixels_ = keep; }

private:
    friend class EditorDisplay;
    friend class SceneFrame;
    EditorWindow(EditorDisplay& display, void* window, uint32_t id, ImGuiContext* imgui);
    void handle(const void* sdlEvent);

    EditorDisplay& display_;
    void* window_;  // SDL_Window
    uint32_t id_;
    ImGuiContext* imgui_;
    uint32_t parentId_ = 0;                  // a dialog's parent
    EditorWindow* previousModal_ = nullptr;  // the dialog this one went over
    bool keepPixels_ = false;
    std::vector<uint8_t> lastPixels_;
    // The interface as last drawn, in the back buffer where that keeps its picture through a
    // swap (known after the first frame), else in a frame of the window's size; and what it was
    // drawn from.
    std::optional<bool> keepsPicture_;
    unsigned interfaceFramebuffer_ = 0, interfaceColour_ = 0;
    int interfaceWidth_ = 0, interfaceHeight_ = 0;
    std::vector<uint8_t> interfaceDrawn_;
    int interfaceFrames_ = 0;
    // The frame being drawn: prepared, whether its interface is drawn again (now or, over
    // covered scenes, in endFrame), and where it shows scene frames.
    struct Shown;
    bool prepared_ = false, again_ = false, covered_ = false, scenesOffscreen_ = false, sceneScissor_ = false;
    std::vector<uint8_t> drawnFrom_;
    std::unique_ptr<std::vector<Shown>> shown_;
    unsigned targetFramebuffer() const;  // what the window's picture is drawn into
    void drawInterfaceNow();
    void showScenes();
    void keepScenesInFrames();  // pictures of scenes this window holds, into their frames
    void leaveBackBuffer();     // the context leaves the window: its picture is to be drawn afresh
    void forgetHeldScenes();    // the window's picture of its scenes is gone
    // Keys (scancodes) pressed since the last frame began, and releases held back for the frame
    // after the one that sees the press.
    std::vector<int> pressedSinceFrame_, releasesHeld_, releasesDue_;
    bool closeMenus_ = false;  // Escape came while a menu was open: closed at the next frame
    std::optional<std::pair<int, int>> pointer_;  // where the last pointer event put it
    uint32_t buttons_ = 0;                        // held, in ImGui's order: left, right, middle
};

// A scene's own colour frame in the shared context, shown by ImGui. The engine draws into it where
// the window cannot take the scene straight in; the picture a window holds is kept in it before
// the window draws over it.
class SceneFrame {
public:
    explicit SceneFrame(EditorDisplay& display) : display_(display) {}
    ~SceneFrame();
    SceneFrame(const SceneFrame&) = delete;
    SceneFrame& operator=(const SceneFrame&) = delete;

    // A frame of this size (1 to 16384 a side), cleared; the same size keeps what it holds.
    bool resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Drawing goes into the frame until unbind; the shared context must be current.
    bool bind();
    void unbind();
    uintptr_t texture() const { return texture_; }  // for ImGui::Image
    // The scene as last drawn, wherever it lies (the window showing it, or the frame); RGBA8,
    // top row first, (x, y) from the top left; empty outside the frame.
    std::vector<uint8_t> readPixels(int x, int y, int width, int height);

private:
    EditorDisplay& display_;
    unsigned framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace platform
