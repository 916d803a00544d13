#pragma once
// The engine on a real OpenGL context (SDL's offscreen driver) with the generated project, an
// 800 x 600 view whose frames are read back straight after drawing.
#include <memory>
#include <string>

#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "generated_set.h"
#include "platform/gl_window.h"
#include "support/keep_libraries.h"

namespace data_test {

constexpr int kWidth = 800, kHeight = 600;

struct Screen {
    std::unique_ptr<platform::GLWindow> window;
    std::unique_ptr<GLWindowView> view;
    StillClock clock;
    ZTEngine engine{clock};
    std::string error;

    Screen() {
        platform::WindowSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        window = platform::GLWindow::open(spec, error);
        if (!window) return;
        testing_support::keepLoadedLibrariesMapped();
        view = std::make_unique<GLWindowView>(*window);
        EngineDisplayServices services;
        services.processorClock = [] { return uint64_t{1'000'000'000}; };
        // Each picture is read straight after its drawing, with no frame presented between.
        services.skipUnchangedFrames = EngineDisplayServices::SkipUnchangedFrames::off;
        engine.initIntoOGLView(*view, projectFile(), services);
        engine.setSizeX(kWidth, kHeight);
    }
    ~Screen() {
        if (window) engine.exit();
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void clear() {
        engine.killSpriteList(engine.getSpriteList());
        engine.killSpriteList(engine.getHiddenSpriteList());
        engine.disposeOfDeadSprites();
    }
};

// The one screen of a test program: a second window would share nothing with the first.
inline Screen& screen() {
    static Screen s;
    return s;
}

}  // namespace data_test
