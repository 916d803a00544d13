#pragma once
// The engine's display: the view it draws into (a window, which may be switched to full
// screen), the drawing calls, the main loop its own timers run on, and the display state of
// ZTEngine (frame statistics, the frame skip, the refresh-rate query). A display without a
// view draws through its calls but shows nothing: tests record what the engine draws.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/engine_gl.h"
#include "engine/frame_skipping_gl.h"
#include "platform/gl_window.h"
#include "platform/main_loop.h"
#include "platform/processor_clock.h"

// What the engine needs of the view it draws into.
class EngineView {
public:
    virtual ~EngineView() = default;
    virtual int frameWidth() const = 0;   // pixels
    virtual int frameHeight() const = 0;
    // Where the frame's bottom left lies in the framebuffer drawn into (pixels).
    virtual std::pair<int, int> frameOrigin() const { return {0, 0}; }
    virtual bool makeCurrent() = 0;       // its context
    virtual bool setSwapInterval(int interval) = 0;
    virtual void present() = 0;           // the frame to the screen
    // Full screen at the best mode for the request; a failure leaves a window and says why.
    virtual bool enterFullscreen(int width, int height, int refreshRate, platform::FullscreenError& error) = 0;
    virtual void leaveFullscreen() = 0;   // back to the window it was
    virtual bool isFullscreen() const = 0;
    // The display's refresh rate: 0 when it does not tell, none when no mode can be read.
    virtual std::optional<int> refreshRate() const = 0;
};

// A platform window as the engine's view; it returns from full screen to its former size.
class GLWindowView final : public EngineView {
public:
    explicit GLWindowView(platform::GLWindow& window) : window_(window) {}
    platform::GLWindow& window() const { return window_; }

    int frameWidth() const override { return window_.width(); }
    int frameHeight() const override { return window_.height(); }
    bool makeCurrent() override { return window_.makeCurrent(); }
    bool setSwapInterval(int interval) override { return window_.setSwapInterval(interval); }
    void present() override { window_.present(); }
    bool enterFullscreen(int width, int height, int refreshRate, platform::FullscreenError& error) override;
    void leaveFullscreen() override;
    bool isFullscreen() const override { return window_.isFullscreen(); }
    std::optional<int> refreshRate() const override { return window_.display().refreshRate(); }

private:
    platform::GLWindow& window_;
    int windowedWidth_ = 0, windowedHeight_ = 0;
};

// What a display engine runs on; everything is borrowed except the drawing calls.
struct EngineDisplayServices {
    std::shared_ptr<EngineGL> gl;               // none: OpenGL on the view's context
    // Frames that would look like the last one drawn are neither drawn nor presented. By
    // default on for the real OpenGL and off for a drawing that tests put in its place.
    enum class SkipUnchangedFrames { byDefault, on, off } skipUnchangedFrames = SkipUnchangedFrames::byDefault;
    // Where frames are skipped, a frame that changed in a few places is drawn again only there
    // (see frame_skipping_gl.h): the same pixels for less work.
    bool redrawChangedParts = false;
    // Above layer 1, sprites that blending would leave unchanged are not drawn and sprites that
    // cover what they are drawn on are drawn without blending: the same pixels for less work.
    bool spareBlending = true;
    // The real OpenGL drawing through the fixed-function pipeline instead of its own shader
    // programs (the same pixels at more cost a fragment on a software renderer).
    bool fixedFunction = false;
    // Through the programs on a software renderer, the parts of large opaque quads where the
    // texture shows one colour drawn as that colour (the same pixels at less cost).
    bool plainRegions = true;
    platform::MainLoop* loop = nullptr;         // the engine's own timers; none: they never run
    platform::ProcessorClock processorClock;    // the refresh-rate rule's machine; none: the kernel's
    std::string resourceFolder;                 // without a project path the data folder is its "Data/"
};

// The refresh rate of a display: its own when it tells one; when it says 0, one by processor
// speed (60, 75 above 600 MHz, 85 above 900 MHz); 60 when no mode can be read.
int32_t refreshRateFor(std::optional<int> displayRate, uint64_t processorHz);

// The texts of a failed switch to full screen, with the platform's description.
std::string fullscreenErrorText(const platform::FullscreenError& error);

// The display fields of ZTEngine; only the engine's display code changes them.
struct EngineDisplay {
    explicit EngineDisplay(const EngineDisplayServices& services);
    ~EngineDisplay();  // stops the timers
    EngineDisplay(const EngineDisplay&) = delete;
    EngineDisplay& operator=(const EngineDisplay&) = delete;
    EngineGL& gl() const { return frames_ ? static_cast<EngineGL&>(*frames_) : *gl_; }

    std::shared_ptr<EngineGL> gl_;
    std::shared_ptr<FrameSkippingGL> frames_;  // the same drawing, when frames are skipped
    bool spareBlending;
    platform::MainLoop* loop;
    platform::ProcessorClock processorClock;
    std::string resourceFolder;
    EngineView* view = nullptr;                 // none: nothing is shown

    bool fullscreenFlag = false;
    bool clearBackgroundFlag = true;
    bool refreshRateChangedFlag = true;
    double ScreenWidth = 0, ScreenHeight = 0;

    // Frames.
    int32_t FrameCounter = 0;
    int32_t FrameCounterDisplay = 0;
    int32_t SpriteCounterDisplay = 0;
    uint32_t LastFrameCountTime = 0;
    bool frameSkipFlag = false;
    platform::TimerId ZTRenderTimer = 0;
    platform::TimerId ZTSpriteHandelingTimer = 0;

    // Statistics since the last reset.
    uint32_t superStartTime = 0;  // engine clock milliseconds
    int32_t superSwapCount = 0;
    int32_t superMaxFPS = 0;
    int32_t superMinFPS = 1000;

    // The last failed switch to full screen, composed from the texts above; empty when none.
    std::string lastError;
};
