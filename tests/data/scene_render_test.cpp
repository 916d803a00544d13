// Every generated scene drawn by the engine on a real OpenGL context (SDL's offscreen driver)
// and written as a picture into the test output folder, to be looked at; the frame must show
// the desk, the paper and ink on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/menu/menu_delegate.h"
#include "data/canvas.h"
#include "data/levels.h"
#include "data/scene_builder.h"
#include "data/scenes.h"
#include "engine/ds_stream.h"
#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "game/game_scene_catalog.h"
#include "generated_set.h"
#include "gl_screen.h"
#include "platform/gl_window.h"
#include "support/keep_libraries.h"

namespace {

using namespace data_test;
namespace fs = std::filesystem;

// Scenes drawn one over the other; with a world, they lie over it as play shows them.
void show(Screen& screen, const std::vector<std::string>& scenes, const std::vector<uint8_t>* world = nullptr) {
    ZTEngine& engine = screen.engine;
    screen.clear();
    if (world) {
        DSStream stream(world->data(), world->size());
        engine.loadSpriteListFromStream(stream);
        engine.drawSprites();
        screen.clear();
        engine.setClearBackgroundFlag(false);
    }
    for (const std::string& s : scenes) engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + s + ".ZTScene");
    // The sheets dressed with their torn edges and shadows, as the menus show them.
    MenuDelegate(engine).fixPaperEdges();
    engine.drawSprites();
    engine.setClearBackgroundFlag(true);
}

// A stretch of level to lie under the in-game scenes: a sheet of paper as the ground, hatched
// walls, the ship, monsters, pickups and a save station.
std::vector<uint8_t> sampleWorld() {
    resgen::SceneBuilder b;
    SpriteListRecord& ground = b.picture(1, "Ground", 400, 300, 1, 1);
    ground.x = -40;
    ground.y = -30;
    ground.width = 880;
    ground.height = 660;
    ground.solidState = 0;
    for (int i = 0; i < 13; ++i) b.picture(2, "Wall", 32 + 64.0 * i, 580, 1, 3);
    for (int i = 0; i < 4; ++i) b.picture(3, "Wall", 640, 140 + 64.0 * i, 1, 3, 90);
    b.picture(5, "Wall", 96, 516, 1, 3);
    b.picture(6, "Boulder", 260, 500, 1, 3);
    b.picture(76, "Lava", 420, 490, 1, 2);
    b.picture(27, "Ship", 300, 330, 1, 6, -60);
    b.picture(120, "Bug", 520, 250, 1, 5, 30);
    b.picture(121, "Eye", 200, 190, 1, 5);
    b.picture(264, "Blot", 720, 420, 1, 5);
    b.picture(129, "Missiles", 560, 400, 1, 4);
    b.picture(176, "Star", 110, 350, 1, 4);
    b.picture(162, "Save Station", 740, 130, 1, 3);
    resgen::SceneSpec world{"world", b.records()};
    return resgen::sceneBytes(world);
}

// The in-game scenes by name, with the heads-up scenes play loads beside them.
const game_scene::Scene* inGameScene(const std::string& name) {
    for (const auto& sc : game_scene::kHeadsUpScenes)
        if (name == sc.name) return &sc;
    for (const auto& sc : game_scene::kScenes)
        if (name == sc.name) return &sc;
    return nullptr;
}

// The scenes shown over another one are drawn over it, as the menus and play show them.
std::vector<std::string> shownWith(const std::string& scene) {
    if (scene == "NewVersionNote") return {"MainMenu", scene};
    if (scene == "KVRAftermathCoopHighscore") return {"KVRAftermathCoop", scene};
    if (const game_scene::Scene* in = inGameScene(scene); in && in->shownWith[0]) return {scene, in->shownWith[0]};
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

// Whether play shows the scene over the world: the heads-up display and every in-game scene
// but the pages after the last boss, which are full menu pages.
bool overTheWorld(const std::string& scene) {
    const game_scene::Scene* in = inGameScene(scene);
    if (!in) return false;
    return in->shownWith[0] || std::string(in->name).rfind("Overlay", 0) == 0;
}

TEST(RenderedScenes, ShowPaperAndInkAndAreWrittenAsPictures) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    const std::vector<uint8_t> world = sampleWorld();
    show(s, {}, &world);
    const auto worldAlone = s.window->readPixels(0, 0, kWidth, kHeight);
    for (const resgen::SceneSpec& scene : resgen::buildScenes()) {
        SCOPED_TRACE(scene.name);
        const bool inPlay = overTheWorld(scene.name);
        show(s, shownWith(scene.name), inPlay ? &world : nullptr);
        if (inPlay) {
            // Not blank: the scene changes a fair part of the screen over the world.
            const auto rgba = s.window->readPixels(0, 0, kWidth, kHeight);
            int changed = 0;
            for (size_t i = 0; i + 3 < rgba.size(); i += 4)
                changed += std::abs(rgba[i] - worldAlone[i]) + std::abs(rgba[i + 1] - worldAlone[i + 1]) +
                               std::abs(rgba[i + 2] - worldAlone[i + 2]) > 60;
            EXPECT_GT(changed, 2000) << "the scene hardly shows over the world";
        }
        const auto rgba = s.window->readPixels(0, 0, kWidth, kHeight);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(kWidth) * kHeight * 4);
        checkAndWrite(scene.name, rgba);
    }
}

}  // namespace

namespace {

// A picture written into the output folder's "areas", scaled down by whole blocks of pixels.
void writeArea(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h, int shrink) {
    resgen::Canvas picture(w / shrink, h / shrink);
    for (int y = 0; y + shrink <= h; y += shrink)
        for (int x = 0; x + shrink <= w; x += shrink) {
            float sum[3] = {0, 0, 0};
            for (int dy = 0; dy < shrink; ++dy)
                for (int dx = 0; dx < shrink; ++dx)
                    for (int k = 0; k < 3; ++k) sum[k] += rgba[(static_cast<size_t>(y + dy) * w + x + dx) * 4 + k];
            const float n = 255.0f * shrink * shrink;
            picture.blend(x / shrink, y / shrink, {sum[0] / n, sum[1] / n, sum[2] / n, 1.0f}, 1.0f);
        }
    const fs::path folder = fs::path(ZARNOK_TEST_OUTPUT) / "areas";
    fs::create_directories(folder);
    EXPECT_TRUE(resgen::writePng(picture, (folder / (name + ".png")).string()));
}

// Each level's whole area, drawn screen by screen by the engine and put together, and each area
// map of the pause menu: the floor light, the rock dark, the walls in ink where the level's are.
TEST(RenderedScenes, TheWholeAreaOfEachLevelAndEachAreaMapAreWrittenAsPictures) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    for (const resgen::Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
        for (const resgen::Floor& f : level.floors)
            x0 = std::min(x0, f.left), y0 = std::min(y0, f.top), x1 = std::max(x1, f.right), y1 = std::max(y1, f.bottom);
        ASSERT_LT(x0, x1);
        const int tilesX = static_cast<int>(std::ceil((x1 - x0) / kWidth)), tilesY = static_cast<int>(std::ceil((y1 - y0) / kHeight));
        const int w = tilesX * kWidth, h = tilesY * kHeight;
        std::vector<uint8_t> whole(static_cast<size_t>(w) * h * 4);
        s.clear();
        s.engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + level.name + ".ZTScene");
        int light = 0, ink = 0;
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx) {
                s.engine.setOffsetX(-(x0 + tx * kWidth), -(y0 + ty * kHeight));
                s.engine.drawSprites();
                const auto tile = s.window->readPixels(0, 0, kWidth, kHeight);
                for (int y = 0; y < kHeight; ++y) {
                    std::copy_n(&tile[static_cast<size_t>(y) * kWidth * 4], kWidth * 4,
                                &whole[(static_cast<size_t>(ty * kHeight + y) * w + tx * kWidth) * 4]);
                    for (int x = 0; x < kWidth; ++x) {
                        const uint8_t* p = &tile[(static_cast<size_t>(y) * kWidth + x) * 4];
                        light += p[0] > 160 && p[1] > 160 && p[2] > 160;
                        ink += p[0] + p[1] + p[2] < 3 * 110;
                    }
                }
            }
        s.engine.setOffsetX(0, 0);
        writeArea("level " + level.name, whole, w, h, 4);
        const double all = static_cast<double>(w) * h;
        EXPECT_GT(light / all, 0.4) << "the floor's paper";
        EXPECT_GT(ink / all, 0.005) << "the walls' ink";
    }
    for (const resgen::Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name + " map");
        ASSERT_NE(level.mapType, 0);
        s.clear();
        resgen::SceneBuilder b;
        b.picture(level.mapType, "Map", 400, 300, 3, 4);
        s.engine.setClearBackgroundFlag(true);
        const std::vector<uint8_t> bytes = resgen::sceneBytes({"map", b.records()});
        DSStream stream(bytes.data(), bytes.size());
        s.engine.loadSpriteListFromStream(stream);
        s.engine.drawSprites();
        const auto rgba = s.window->readPixels(0, 0, kWidth, kHeight);
        // Where a world point falls on the picture, drawn three times its size round the middle.
        const auto onScreen = [](double x, double y) {
            return std::pair{static_cast<int>(400 + 3 * (x - resgen::kGridCentreX) * resgen::kAreaMapScale),
                             static_cast<int>(300 + 3 * (y - resgen::kGridCentreY) * resgen::kAreaMapScale)};
        };
        const auto brightness = [&](int px, int py) {
            const uint8_t* p = &rgba[(static_cast<size_t>(py) * kWidth + px) * 4];
            return (p[0] + p[1] + p[2]) / 3;
        };
        // The map's ink lies where the level's walls fall on it; its floor is light, its rock dark.
        int onWalls = 0, walls = 0;
        for (const resgen::WallStrip& wall : level.walls) {
            const auto [px, py] = onScreen((wall.a.x + wall.b.x) / 2, (wall.a.y + wall.b.y) / 2);
            ++walls;
            bool dark = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) dark |= brightness(px + dx, py + dy) < 90;
            onWalls += dark;
        }
        EXPECT_GT(walls, 30);
        EXPECT_GT(onWalls, walls * 9 / 10) << "the map's walls are the level's";
        int floorLight = 0, floorCells = 0, rockDark = 0, rockCells = 0;
        for (size_t k = 0; k < level.cells.size(); ++k) {
            const double x = resgen::kWorldLeft + 370.0 * static_cast<double>(k % 22), y = resgen::kWorldTop + 370.0 * static_cast<double>(k / 22);
            const bool gate = std::any_of(level.gates.begin(), level.gates.end(),
                                          [&](const resgen::GateMark& g) { return std::hypot(g.at.x - x, g.at.y - y) < 200; });
            const auto [px, py] = onScreen(x, y);
            if (level.cells[k] == resgen::kRockCell) ++rockCells, rockDark += brightness(px, py) < 170;
            else if (!gate) ++floorCells, floorLight += brightness(px, py) > 200;
        }
        EXPECT_EQ(floorLight, floorCells) << "the floor is paper";
        EXPECT_EQ(rockDark, rockCells) << "the rock is dark";
        writeArea("map " + level.name, rgba, kWidth, kHeight, 1);
    }
}

}  // namespace

namespace {

// Each level around its start: the room, its walls and what lies near the marker.
TEST(RenderedScenes, EachLevelAroundItsStartIsWrittenAsAPicture) {
    Screen& s = screen();
    ASSERT_NE(s.window, nullptr) << s.error;
    for (const resgen::Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        const std::string start = level.name == "Tutorial" ? "Tutorial Start"
                                  : level.name == "The Wasteland" ? "Game Start"
                                                                  : "";
        double x = 0, y = 0;
        for (const SpriteListRecord& r : level.records)
            if ((!start.empty() && r.name == start) || (start.empty() && r.name.rfind("Gate ", 0) == 0 && x == 0 && y == 0)) {
                x = r.x + r.width / 2;
                y = r.y + r.height / 2;
            }
        s.clear();
        s.engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + level.name + ".ZTScene");
        s.engine.setOffsetX(400 - x, 300 - y);
        s.engine.drawSprites();
        s.engine.setOffsetX(0, 0);
        const auto rgba = s.window->readPixels(0, 0, kWidth, kHeight);
        int uncovered = 0, floor = 0;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
            uncovered += rgba[i + 3] == 0;
            floor += rgba[i] > 160 && rgba[i + 1] > 160 && rgba[i + 2] > 160;  // the rooms' tinted paper
        }
        EXPECT_EQ(uncovered, 0) << "paper and desk cover the whole view";
        EXPECT_GT(floor, kWidth * kHeight / 4) << "the start lies on the floor of a room";
        writeArea("start " + level.name, rgba, kWidth, kHeight, 1);
    }
}

}  // namespace
