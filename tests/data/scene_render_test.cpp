// Every generated scene drawn by the engine on a real OpenGL context (SDL's offscreen driver)
// and written as a picture into the test output folder, to be looked at; the frame must show
// the desk, the paper and ink on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/menu/menu_delegate.h"
#include "data/canvas.h"
#include "data/scenes.h"
#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "generated_set.h"
#include "platform/gl_window.h"
#include "support/keep_libraries.h"

namespace {

using namespace data_test;
namespace fs = std::filesystem;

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
        engine.initIntoOGLView(*view, projectFile(), services);
        engine.setSizeX(kWidth, kHeight);
    }
    ~Screen() {
        if (window) engine.exit();
    }

    void show(const std::vector<std::string>& scenes) {
        engine.killSpriteList(engine.getSpriteList());
        engine.killSpriteList(engine.getHiddenSpriteList());
        engine.disposeOfDeadSprites();
        for (const std::string& s : scenes) engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + s + ".ZTScene");
        // The sheets dressed with their torn edges and shadows, as the menus show them.
        MenuDelegate(engine).fixPaperEdges();
        engine.drawSprites();
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

// The scenes shown over another one are drawn over it, as the menus show them.
std::vector<std::string> shownWith(const std::string& scene) {
    if (scene == "NewVersionNote") return {"MainMenu", scene};
    if (scene.rfind("Bestiary", 0) == 0 && scene != "BestiaryMenu") return {"BestiaryMenu", scene};
    return {scene};
}

// Checks one frame and writes it to the output folder.
void checkAndWrite(const std::string& name, const std::vector<uint8_t>& rgba) {
    resgen::Canvas picture(kWidth, kHeight);
    int uncovered = 0, paper = 0, ink = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            // Blending lowers the frame's alpha under translucent ink; the colour is what shows.
            picture.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f}, 1.0f);
            uncovered += p[3] == 0;
            paper += p[0] > 225 && p[1] > 220 && p[2] > 200;  // the off-white of the sheets
            ink += p[0] + p[1] + p[2] < 3 * 90;               // dark strokes and text
        }
    const fs::path folder = fs::path(ZARNOK_TEST_OUTPUT) / "scenes";
    fs::create_directories(folder);
    EXPECT_TRUE(resgen::writePng(picture, (folder / (name + ".png")).string()));

    const int all = kWidth * kHeight;
    EXPECT_EQ(uncovered, 0) << "the desk must cover the whole screen";
    EXPECT_GT(paper, all / 3) << "the sheet of paper is missing";
    EXPECT_GT(ink, 1500) << "nothing is written on the page";
    EXPECT_LT(ink, all / 6) << "the page is smudged with ink";
}

TEST(RenderedScenes, ShowPaperAndInkAndAreWrittenAsPictures) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    for (const resgen::SceneSpec& scene : resgen::buildScenes()) {
        SCOPED_TRACE(scene.name);
        s.show(shownWith(scene.name));
        const auto rgba = s.window->readPixels(0, 0, kWidth, kHeight);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(kWidth) * kHeight * 4);
        checkAndWrite(scene.name, rgba);
    }
}

}  // namespace
