#pragma once
// The engine's views in the editor. A document's editing view is drawn straight into its window
// where the interface shows it, else into a scene frame of the view's size in the editor's shared
// context; presenting does nothing, since the window presents after its interface. The idle view
// holds the engine while no document's view does.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine_display.h"
#include "platform/editor_display.h"

// What both views answer alike: they never go full screen and present nothing themselves.
class EditorEngineView : public EngineView {
public:
    explicit EditorEngineView(platform::EditorDisplay& display) : display_(display) {}
    bool setSwapInterval(int interval) override { return display_.setSwapInterval(interval); }
    void present() override {}
    bool enterFullscreen(int, int, int, platform::FullscreenError& error) override {
        error = {platform::FullscreenStep::GoingFullscreen, "the editor's views stay in their windows"};
        return false;
    }
    void leaveFullscreen() override {}
    bool isFullscreen() const override { return false; }
    std::optional<int> refreshRate() const override { return display_.refreshRate(); }

protected:
    platform::EditorDisplay& display_;
};

class SceneView final : public EditorEngineView {
public:
    SceneView(platform::EditorDisplay& display, platform::EditorWindow& window)
        : EditorEngineView(display), window_(window), frame_(display) {}

    // The view's size in pixels; the frame follows at once.
    bool setSize(int width, int height) { return frame_.resize(width, height); }
    platform::SceneFrame& frame() { return frame_; }

    // Drawing goes where the window shows the view this frame, over its whole size.
    bool bindForDrawing();
    void unbind() { window_.unbindScene(); }
    // The scene as last drawn, RGBA8, top row first, (x, y) from the view's top left.
    std::vector<uint8_t> readPixels(int x, int y, int width, int height) { return frame_.readPixels(x, y, width, height); }

    int frameWidth() const override { return frame_.width(); }
    int frameHeight() const override { return frame_.height(); }
    std::pair<int, int> frameOrigin() const override { return origin_; }
    bool makeCurrent() override { return bindForDrawing(); }

private:
    platform::EditorWindow& window_;
    platform::SceneFrame frame_;
    std::pair<int, int> origin_{0, 0};
};

class IdleView final : public EditorEngineView {
public:
    using EditorEngineView::EditorEngineView;
    int frameWidth() const override { return 1; }
    int frameHeight() const override { return 1; }
    bool makeCurrent() override { return display_.makeContextCurrent(); }
};
