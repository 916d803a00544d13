#pragma once
// An engine that draws into a recorder, a view that only counts what is asked of it, and
// atlases made from image files in a temporary folder.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_display.h"
#include "engine/zt_engine_fonts.h"
#include "engine/zt_engine_sprite_map.h"
#include "engine_fakes.h"
#include "image_files.h"
#include "recording_gl.h"
#include "support/temp_dir.h"

namespace engine_test {

// A view whose full-screen switches succeed or fail as the test says; it reports the mode's
// size while in full screen, and counts every call.
struct FakeView final : EngineView {
    int width = 640, height = 480;
    int fullWidth = 0, fullHeight = 0;
    bool fullscreen = false;
    std::optional<int> rate = 60;
    std::function<bool(int, int, int)> accept = [](int, int, int) { return true; };
    platform::FullscreenStep failingStep = platform::FullscreenStep::SwitchingMode;
    struct Request { int width, height, rate; };
    std::vector<Request> requests;
    int rateQueries = 0, presents = 0, leaves = 0, swapIntervals = 0, makeCurrents = 0;

    int frameWidth() const override { return fullscreen ? fullWidth : width; }
    int frameHeight() const override { return fullscreen ? fullHeight : height; }
    bool makeCurrent() override { return ++makeCurrents, true; }
    bool setSwapInterval(int) override { return ++swapIntervals, true; }
    void present() override { ++presents; }
    bool enterFullscreen(int w, int h, int r, platform::FullscreenError& error) override {
        requests.push_back({w, h, r});
        if (!accept(w, h, r)) {
            error = {failingStep, "refused"};
            return false;
        }
        error = {};
        fullscreen = true;
        fullWidth = w;
        fullHeight = h;
        return true;
    }
    void leaveFullscreen() override {
        ++leaves;
        fullscreen = false;
    }
    bool isFullscreen() const override { return fullscreen; }
    std::optional<int> refreshRate() const override {
        ++const_cast<FakeView*>(this)->rateQueries;
        return rate;
    }
};

struct DrawingFixture : EngineFixture {
    std::shared_ptr<RecordingGL> gl = std::make_shared<RecordingGL>();
    testing_support::TempDir dir;

    // Drawing calls into the recorder, no view.
    DrawingFixture() {
        engine.setPath(dir.path().string());
        engine.setDisplay(std::make_shared<EngineDisplay>(services()));
    }
    EngineDisplayServices services(platform::MainLoop* loop = nullptr) {
        EngineDisplayServices s;
        s.gl = gl;
        s.loop = loop;
        s.processorClock = [] { return uint64_t{2'000'000'000}; };
        return s;
    }

    // An image file in the temporary folder.
    std::string writePng(const std::string& name, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
        const std::string path = dir.file(name);
        writeBytes(path, pngBytes(w, h, rgba));
        return path;
    }

    // An atlas of one opaque white image of that size, entered in the engine's table; its index.
    int32_t addAtlas(uint32_t w, uint32_t h) {
        const std::string path =
            writePng("atlas" + std::to_string(w) + "x" + std::to_string(h) + ".png", w, h, solidRgba(w, h, 255, 255, 255, 255));
        engine.addSpriteMap(ZTEngineSpriteMap::newWithFile(path, gl.get()));
        return engine.getNumberOfSpriteMaps() - 1;
    }

    // The engine's own fonts, loaded from a folder without font files.
    ZTEngineFonts& fonts() {
        if (!engine.getFontTables()) engine.LoadFontData();
        return *engine.getFontTables();
    }
};

}  // namespace engine_test
