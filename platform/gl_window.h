#pragma once
// The game window with its OpenGL compatibility context, windowed or full screen.
//
// A frame stays until it is drawn over. Drawing goes straight into the window's back buffer when
// that buffer is the frame's size and is found to keep its picture through a swap; otherwise into
// a persistent offscreen frame (a framebuffer object) that `present` copies to the screen. The
// frame's framebuffer is bound whenever the context is current.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/video_session.h"

namespace platform {

struct WindowSpec {
    std::string title = "Zarnok";
    int width = 800;             // content size in pixels
    int height = 600;
    std::optional<int> x, y;     // content position; centred on the main display when absent
    std::optional<std::pair<int, int>> minimumSize;  // the smallest content size a user can make it
    // Always draw offscreen and copy at each present, as on drivers whose swaps lose the picture.
    bool keepOffscreenFrame = false;
    // RGBA 0-1: every new frame (the window's first, each new size, full screen) starts in this
    // colour and is shown at once, so that nothing of what the screen held shows while the
    // program prepares its first picture. None: transparent black, shown at the first present.
    std::optional<std::array<float, 4>> firstColour;
};

// The step at which a switch to full screen failed.
enum class FullscreenStep { None, FindingMode, SwitchingMode, GoingFullscreen, BuildingFrame };

struct FullscreenError {
    FullscreenStep step = FullscreenStep::None;
    std::string detail;  // the platform's description of the failure
};

class GLWindow {
public:
    // Opens the window and its context, made current; none (and why) when that fails.
    static std::unique_ptr<GLWindow> open(const WindowSpec& spec, std::string& error);
    // Opens straight into full screen at the best mode for the request. When the switch fails,
    // the window opens as `spec` says and `fullscreenError` tells why: there is always a
    // context to draw into. None only when no window can be opened at all.
    static std::unique_ptr<GLWindow> openFullscreen(const WindowSpec& spec, int width, int height,
                                                    int refreshRate, FullscreenError& fullscreenError,
                                                    std::string& error);
    ~GLWindow();
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    // Display state. The context and its textures survive every switch.
    bool enterFullscreen(int width, int height, int refreshRate, FullscreenError& error);  // a failure leaves the window as it was
    void leaveFullscreen(int width, int height);     // back to a window with this content size
    bool isFullscreen() const { return fullscreen_; }
    bool setContentSize(int width, int height);      // windowed only; the frame follows
    int width() const { return frameWidth_; }        // frame size in pixels
    int height() const { return frameHeight_; }
    const Display& display() const { return display_; }

    // Window manager requests.
    std::pair<int, int> position() const;            // content position on the desktop
    void setPosition(int x, int y);
    void centre();                                    // on the main display
    void setTitle(const std::string& title);
    void raise();                                     // shown, in front and focused
    void minimize();                                  // hidden until the user brings it back
    bool requestAttention();                          // flashes until focused; false where unsupported
    void cancelAttention();                           // stops a flash that is still going

    // Context and frames.
    bool makeCurrent();
    bool setSwapInterval(int interval);               // 1: swaps wait for the display refresh
    void present();                                   // the frame to the screen; the frame itself stays
    void finish();                                    // waits until the GL pipeline is done
    bool drawsIntoWindow() const;                     // frames go straight into the window's buffer
    // Pixels of the frame, RGBA8, top row first, (x, y) from the top left; empty when the
    // rectangle does not lie inside the frame. Alpha is the frame's, or 255 throughout when the
    // frame is the window's own buffer and that has no alpha (what the screen shows).
    std::vector<uint8_t> readPixels(int x, int y, int width, int height);

private:
    struct Impl;
    GLWindow();
    static std::unique_ptr<GLWindow> create(const WindowSpec& spec, bool hidden, std::string& error);
    bool buildFrame(int width, int height, std::string& error);
    bool windowKeepsFrames(int width, int height);
    bool ensureCurrent();

    VideoSession video_;  // first: closes last
    Display display_;
    std::unique_ptr<Impl> impl_;
    bool fullscreen_ = false;
    int frameWidth_ = 0, frameHeight_ = 0;
};

// An OpenGL function of the current context's driver, by name; null where it has none.
void* glProcedure(const char* name);

// Mesa's software rasteriser (llvmpipe) reads LP_NUM_THREADS when its first context is made: at
// this game's load, waking a worker per core each frame costs more than they save, while one alone
// is too slow for the busiest levels, so two. A count the user set stays; other drivers ignore it.
// The programs call this first thing, before any thread could be reading the environment.
inline void chooseRasteriserThreads() { ::setenv("LP_NUM_THREADS", "2", 0); }

}  // namespace platform
