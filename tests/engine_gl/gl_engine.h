#pragma once
// An engine created in a window on SDL's offscreen driver, with its logical size the frame's
// pixel size, and sprites cut from solid or given images.
#include <GL/gl.h>

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "engine/zt_engine_sprite_map.h"
#include "engine_fakes.h"
#include "image_files.h"
#include "support/keep_libraries.h"
#include "support/temp_dir.h"

namespace engine_gl_test {

using Rgba = std::array<uint8_t, 4>;

struct GLEngine {
    std::unique_ptr<platform::GLWindow> window;
    std::unique_ptr<GLWindowView> view;
    engine_test::FakeClock clock;
    testing_support::TempDir dir;
    ZTEngine engine{clock};

    // Frames are drawn as they are asked for, unless `skipUnchangedFrames`: then they reach the
    // frame buffer at the swap, and only when they changed. `keepOffscreenFrame` as the window's;
    // `spareBlending`, `fixedFunction`, `plainRegions` and `redrawChangedParts` as the display's.
    GLEngine(int width, int height, bool skipUnchangedFrames = false, bool keepOffscreenFrame = false,
             bool spareBlending = true, bool fixedFunction = false, bool plainRegions = true,
             bool redrawChangedParts = false) {
        std::string error;
        platform::WindowSpec spec;
        spec.width = width;
        spec.height = height;
        spec.keepOffscreenFrame = keepOffscreenFrame;
        window = platform::GLWindow::open(spec, error);
        if (!window) {
            ADD_FAILURE() << error;
            return;
        }
        testing_support::keepLoadedLibrariesMapped();
        view = std::make_unique<GLWindowView>(*window);
        engine.setPath(dir.path().string());
        EngineDisplayServices services;
        services.spareBlending = spareBlending;
        services.fixedFunction = fixedFunction;
        services.plainRegions = plainRegions;
        services.redrawChangedParts = redrawChangedParts;
        services.processorClock = [] { return uint64_t{1'000'000'000}; };
        services.skipUnchangedFrames = skipUnchangedFrames ? EngineDisplayServices::SkipUnchangedFrames::on
                                                           : EngineDisplayServices::SkipUnchangedFrames::off;
        engine.initIntoOGLView(*view, "", services);
    }
    ~GLEngine() { engine.exit(); }
    bool ok() const { return window != nullptr; }

    // An atlas of an image given as RGBA; its index.
    int32_t atlas(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
        const std::string path = dir.file("atlas" + std::to_string(engine.getNumberOfSpriteMaps()) + ".png");
        engine_test::writeBytes(path, engine_test::pngBytes(w, h, rgba));
        engine.addSpriteMap(ZTEngineSpriteMap::newWithFile(path, engine.getGL()));
        return engine.getNumberOfSpriteMaps() - 1;
    }
    // A type w x h cut at (x, y) from an atlas, pivot at its centre, on a layer; its number.
    int32_t type(int32_t atlas, double w, double h, int32_t layer, double x = 0, double y = 0) {
        auto t = std::make_shared<ZTEngineMasterSprite>(&engine);
        t->setSizeX(w);
        t->setSizeY(h);
        t->setPivotX(w / 2);
        t->setPivotY(h / 2);
        t->setSpriteMapNumber(atlas);
        t->setSpriteMapX(x);
        t->setSpriteMapY(y);
        t->setDefaultLayer(layer);
        engine.addMasterSprite(t);
        return t->getNumber();
    }
    // A sprite of a solid colour, w x h at (x, y) on a layer.
    ZTEngineSprite* solid(Rgba c, double x, double y, double w, double h, int32_t layer) {
        const int32_t a = atlas(2, 2, engine_test::solidRgba(2, 2, c[0], c[1], c[2], c[3]));
        auto s = engine.newSprite(type(a, 2, 2, layer), x, y);
        if (s) s->setSizeX(w, h);  // keeps the top-left corner
        return s.get();
    }
    Rgba pixel(int x, int y) {
        const auto p = window->readPixels(x, y, 1, 1);
        if (p.size() != 4) return {1, 2, 3, 4};
        return {p[0], p[1], p[2], p[3]};
    }
};

}  // namespace engine_gl_test
