// The solo world as a newcomer reads it, from what is drawn: every level is started where the
// mission comes in, with the progress the mission has made by then, and each leg of its way is
// followed step by step on the real gameplay controller. From where each step leaves the ship,
// the next must show in the view the ship has there (the frame drawn with and without it), or
// lie on the pause page's map (the page as play fills it, drawn) and be named by a hint on the
// floor in view or be a door in its ink. Doors, fields and switches wear the ink that opens
// them, in the world and on the map; every gate is drawn as a gate there too. Pictures of each
// level and its map, with the way drawn over both, go to the test output folder. The sample
// levels, one room each and no map, are read from their view alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "data/arena_levels.h"
#include "data/canvas.h"
#include "data/level_space.h"
#include "data/levels.h"
#include "data/scenes.h"
#include "data/sketch.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "game_fixture.h"
#include "generated_set.h"
#include "gl_screen.h"

namespace {

using namespace data_test;
using resgen::Leg;
using resgen::Level;
using resgen::PathStep;
using Kind = PathStep::Kind;
namespace fs = std::filesystem;

constexpr double kViewHalfW = 400, kViewHalfH = 300;
constexpr int kDrawnPixels = 60;  // pixels a thing changes in a frame for it to count as shown
constexpr double kPilotUnitsPerSecond = 8 * 60;  // the scenario pilot: 8 units a tick at 60 Hz

int32_t typeOf(const ZTEngineSprite& s) { return s.getMasterSprite() ? s.getMasterSprite()->getNumber() : 0; }
resgen::Waypoint centreOf(const SpriteListRecord& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// A sprite that is on its way out: dying, or running the script of a door that opens or of a
// thing that vanishes.
bool leaving(const ZTEngineSprite& s) {
    if (s.getKissOfDeathFlag() || s.getDeadFlag()) return true;
    const int32_t script = s.getScript() ? s.getScript()->getNumber() : 0;
    return script == 10 || script == 24 || script == 101;
}

SpriteListRecord recordOf(const ZTEngineSprite& s) {
    SpriteListRecord r;
    r.name = s.getName();
    r.spriteType = typeOf(s);
    r.x = s.getPositionX();
    r.y = s.getPositionY();
    r.width = s.getSizeX();
    r.height = s.getSizeY();
    r.red = s.getColorRed();
    r.green = s.getColorGreen();
    r.blue = s.getColorBlue();
    r.alpha = s.getColorAlpha();
    r.rotation = s.getRotation();
    r.solidState = s.getSolidState();
    r.layer = s.getLayer();
    r.tiled = s.getTiledFlag() ? 1 : 0;
    r.extra1 = s.getExtra1();
    r.extra2 = s.getExtra2();
    return r;
}

int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 60;
    return n;
}

// The ink a colour is nearest to (1 yellow, 2 red, 3 blue, 4 green), by hue; 0 for greys.
int32_t inkOf(double r, double g, double b) {
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    if (hi - lo < 0.12) return 0;
    double best = 1e9;
    int32_t ink = 0;
    for (int32_t c = 1; c <= 4; ++c) {
        const resgen::Rgba k = resgen::inkOfColour(c);
        const double khi = std::max({k.r, k.g, k.b}), klo = std::min({k.r, k.g, k.b});
        // Compare the colours stretched to their full range: tints and veils keep the hue.
        const double d = std::hypot((r - lo) / (hi - lo) - (k.r - klo) / (khi - klo), (g - lo) / (hi - lo) - (k.g - klo) / (khi - klo),
                                    (b - lo) / (hi - lo) - (k.b - klo) / (khi - klo));
        if (d < best) best = d, ink = c;
    }
    return best < 0.5 ? ink : 0;
}

// The map area of a level (its map cells' link ids): 1 the Wasteland (and the race track), 2 the
// Factory, 3 the Volcano, 4 the Ice Caves, 5 the Forest; 0 for none.
int areaOf(const std::string& level) {
    const std::pair<const char*, int> areas[] = {{"The Wasteland", 1}, {"RaceTrack", 1}, {"The Factory", 2},
                                                 {"The Volcano", 3},   {"The Ice Caves", 4}, {"The Forest", 5}};
    for (const auto& [name, area] : areas)
        if (level == name) return area;
    return 0;
}

// The ink that opens a door: its own (a colour door), or its switch's; for a door that opens
// otherwise (by a star), the ink it is drawn in; 0 for none.
int32_t inkThatOpens(const Level& level, const SpriteListRecord& door) {
    if (door.spriteType == 58) return door.extra2;
    for (const SpriteListRecord& r : level.records)
        if ((r.spriteType == 62 || r.spriteType == 63) && r.name == door.name) return r.extra1;
    return inkOf(door.red, door.green, door.blue);
}

std::string describe(const Level& level, const Leg& leg, size_t k) {
    return level.name + ", " + leg.name + ", step " + std::to_string(k + 1) + " (" + leg.steps[k].what + ")";
}

class ReadablePath : public game_test::GameFixture {
protected:
    ReadablePath() : GameFixture(projectFile()) { app.resources = generatedRoot(); }

    // The level started at the leg's marker, with its progress made.
    void begin(const Level& level, const Leg& leg) {
        game.loadNewGame();
        for (int32_t e : leg.before) game.savedFlags[static_cast<size_t>(e)] = 1;
        game.currentLevel = level.name;
        game.currentSaveStation = leg.entry;
        game.startGame();
        taken_.clear();
    }

    // The live sprite a level record became: the same type at the same place (a text, the same
    // words there).
    ZTEngineSprite* live(const SpriteListRecord& r) {
        const resgen::Waypoint c = centreOf(r);
        for (const auto& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) {
                if (taken_.count(s)) continue;
                if (r.solidState == 99 ? s->getSolidState() == 99 && s->getName() == r.name && std::fabs(s->getPositionX() - r.x) < 2 &&
                                             std::fabs(s->getPositionY() - r.y) < 2
                                       : typeOf(*s) == r.spriteType && std::hypot(s->getCenterPositionX() - c.x, s->getCenterPositionY() - c.y) < 2)
                    return s;
            }
        return nullptr;
    }

    // What a step does to the world: its progress entry, and the level brought into line with
    // it as a load does; a colour door is taken away for the rest of the visit.
    void done(const Level& level, const Leg& leg, size_t k) {
        const PathStep& step = leg.steps[k];
        if (step.entry) {
            game.savedFlags[static_cast<size_t>(step.entry)] = 1;
            game.levelPreProcessing();
        }
        const bool door = step.kind == Kind::Door || step.kind == Kind::ColourDoor || step.kind == Kind::Field;
        if ((door || step.kind == Kind::CrackedWall) && !step.entry)
            if (ZTEngineSprite* d = live(level.records[step.record])) taken_.insert(d);
        // A switch tied to no progress entry still opens the door of its name.
        if (step.kind == Kind::Switch && !step.entry && k + 1 < leg.steps.size())
            if (ZTEngineSprite* d = live(level.records[leg.steps[k + 1].record])) taken_.insert(d);
    }

    // The world as a frame centred on (x, y) draws it, leaving out some sprites.
    std::vector<uint8_t> view(double x, double y, const std::set<const ZTEngineSprite*>& without = {}) {
        std::vector<SpriteListRecord> records;
        for (const auto& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) {
                if (leaving(*s) || without.count(s) || taken_.count(s) || s->getLayer() == 0) continue;
                const double reach = std::max(s->getSizeX(), s->getSizeY()) / 2 + 50;
                if (std::fabs(s->getCenterPositionX() - x) > kViewHalfW + reach || std::fabs(s->getCenterPositionY() - y) > kViewHalfH + reach)
                    continue;
                records.push_back(recordOf(*s));
            }
        return draw(records, 400 - x, 300 - y);
    }

    std::vector<uint8_t> draw(const std::vector<SpriteListRecord>& records, double ox, double oy) {
        Screen& sc = screen();
        sc.clear();
        const std::vector<uint8_t> bytes = resgen::sceneBytes({"frame", records});
        DSStream stream(bytes.data(), bytes.size());
        sc.engine.loadSpriteListFromStream(stream);
        sc.engine.setOffsetX(ox, oy);
        sc.engine.drawSprites();
        sc.engine.setOffsetX(0, 0);
        return sc.window->readPixels(0, 0, kWidth, kHeight);
    }

    // Whether the sprites show in the view centred on (x, y).
    bool shows(double x, double y, const std::set<const ZTEngineSprite*>& things) {
        for (const ZTEngineSprite* t : things) {
            if (!t) return false;
            if (std::fabs(t->getCenterPositionX() - x) > kViewHalfW || std::fabs(t->getCenterPositionY() - y) > kViewHalfH) return false;
        }
        return differing(view(x, y), view(x, y, things)) >= kDrawnPixels;
    }

    // The pause page as play fills it with the ship at (x, y), drawn, with where its map and
    // its goal's marker lie.
    struct Page {
        std::vector<uint8_t> rgba;
        resgen::Waypoint mapCentre{0, 0}, goal{0, 0}, goalWorld{0, 0};
        bool goalShown = false;
        std::vector<resgen::Waypoint> doorIcons;
    };
    Page pausePage(double x, double y) {
        game.Player->setCenterPositionX(x, y);
        game.pause();
        Page page;
        std::vector<SpriteListRecord> records;
        for (const ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get()) {
            records.push_back(recordOf(*s));
            if (s->getName() == "Map") page.mapCentre = {s->getCenterPositionX(), s->getCenterPositionY()};
            if (typeOf(*s) == 165) page.doorIcons.push_back({s->getCenterPositionX(), s->getCenterPositionY()});
            if (s->getName() == "TargetMarker1") {
                page.goal = {s->getCenterPositionX(), s->getCenterPositionY()};
                page.goalShown = s->getColorAlpha() > 0;
            }
        }
        game.resume();
        page.rgba = draw(records, 0, 0);
        page.goalWorld = {resgen::kGridCentreX + (page.goal.x - page.mapCentre.x) / resgen::kAreaMapScale,
                          resgen::kGridCentreY + (page.goal.y - page.mapCentre.y) / resgen::kAreaMapScale};
        return page;
    }
    static std::pair<int, int> onMap(resgen::Waypoint mapCentre, double x, double y) {
        return {static_cast<int>(std::lround(mapCentre.x + (x - resgen::kGridCentreX) * resgen::kAreaMapScale)),
                static_cast<int>(std::lround(mapCentre.y + (y - resgen::kGridCentreY) * resgen::kAreaMapScale))};
    }
    static const uint8_t* pixel(const std::vector<uint8_t>& rgba, int x, int y) {
        x = std::clamp(x, 0, kWidth - 1), y = std::clamp(y, 0, kHeight - 1);
        return &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
    }
    // Whether some pixel within `r` of (x, y) is of that ink.
    static bool inkNear(const std::vector<uint8_t>& rgba, int x, int y, int r, int32_t ink) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const uint8_t* p = pixel(rgba, x + dx, y + dy);
                if (inkOf(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0) == ink) return true;
            }
        return false;
    }
    // Whether some pixel within `r` of (x, y) is the blue ink of a gate.
    static bool gateBlueNear(const std::vector<uint8_t>& rgba, int x, int y, int r) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const uint8_t* p = pixel(rgba, x + dx, y + dy);
                if (p[2] > 110 && p[2] > p[0] + 50 && p[2] > p[1] + 15) return true;
            }
        return false;
    }

    // The step shows in the view from `from`, or is on the map and announced there.
    void expectReadable(const Level& level, const Leg& leg, size_t k, resgen::Waypoint from, bool inViewOnly = false) {
        const PathStep& step = leg.steps[k];
        const SpriteListRecord& rec = level.records[step.record];
        ZTEngineSprite* target = live(rec);
        ASSERT_NE(target, nullptr) << describe(level, leg, k) << ": not in the level as loaded";
        game.Player->setCenterPositionX(from.x, from.y);
        const bool inView = shows(from.x, from.y, {target});
        bool announced = false;
        if (step.hint >= 0) {
            std::set<const ZTEngineSprite*> lines;
            for (int i = 0; i < step.hintLines; ++i) lines.insert(live(level.records[static_cast<size_t>(step.hint + i)]));
            announced = shows(from.x, from.y, lines);
        }
        bool mapped = false;
        if (!inView) {
            const Page page = pausePage(from.x, from.y);
            const resgen::Waypoint c = centreOf(rec);
            const auto [mx, my] = onMap(page.mapCentre, c.x, c.y);
            const double cell = 370 * resgen::kAreaMapScale;
            switch (step.kind) {
                case Kind::Door: case Kind::ColourDoor: case Kind::Field:
                    // In its ink; one no ink opens, as a grey bar.
                    mapped = inkThatOpens(level, rec) ? inkNear(page.rgba, mx, my, 3, inkThatOpens(level, rec))
                                                      : std::any_of(page.doorIcons.begin(), page.doorIcons.end(), [&](resgen::Waypoint d) {
                                                            return std::hypot(d.x - mx, d.y - my) < 2;
                                                        });
                    break;
                case Kind::Gate: mapped = gateBlueNear(page.rgba, mx, my, 3); break;
                case Kind::Fight: {  // the arena: the goal's marker within a cell or two of the fight in it
                    const auto [bx, by] = onMap(page.mapCentre, step.leave.x, step.leave.y);
                    mapped = page.goalShown && std::hypot(page.goal.x - bx, page.goal.y - by) < 2.5 * cell;
                    break;
                }
                case Kind::Boss: mapped = page.goalShown && std::hypot(page.goal.x - mx, page.goal.y - my) < 1.5 * cell; break;
                default: break;
            }
        }
        const bool colouredDoor =
            (step.kind == Kind::Door || step.kind == Kind::ColourDoor || step.kind == Kind::Field) && inkThatOpens(level, rec) != 0;
        // A gate asks for nothing: on the map it is found. Switches, pickups, cracked walls and
        // trigger lines are on no map: they show, or a hint says where.
        const bool mappable =
            step.kind != Kind::Switch && step.kind != Kind::Pickup && step.kind != Kind::CrackedWall && step.kind != Kind::Trigger;
        const bool readable =
            inView || (!inViewOnly && (mappable ? mapped && (announced || colouredDoor || step.kind == Kind::Gate) : announced));
        EXPECT_TRUE(readable) << describe(level, leg, k) << " from (" << from.x << ", " << from.y << "): in view " << inView
                              << ", on the map " << mapped << ", announced " << announced;
    }

    std::set<const ZTEngineSprite*> taken_;
};

constexpr double kShootingDistance = 300;

TEST_F(ReadablePath, EachStepShowsInTheViewOrOnTheMapFromWhereTheStepBeforeLeavesTheShip) {
    ASSERT_NE(screen().window, nullptr) << screen().error;
    int legs = 0;
    for (const Level& level : resgen::levels()) {
        for (const Leg& leg : level.legs) {
            SCOPED_TRACE(level.name + ": " + leg.name);
            ++legs;
            begin(level, leg);
            ASSERT_EQ(game.currentLevel, level.name);
            ASSERT_TRUE(game.Player);
            resgen::Waypoint from{game.Player->getCenterPositionX(), game.Player->getCenterPositionY()};
            for (size_t k = 0; k < leg.steps.size(); ++k) {
                const PathStep& step = leg.steps[k];
                // A switch opens its door or field at once: that must show from where the switch is shot.
                const auto opens = [&](size_t i) {
                    return i + 1 < leg.steps.size() && leg.steps[i].kind == Kind::Switch &&
                           (leg.steps[i + 1].kind == Kind::Door || leg.steps[i + 1].kind == Kind::Field) && leg.steps[i + 1].entry == leg.steps[i].entry;
                };
                const bool opensNext = opens(k);
                if (!(k > 0 && opens(k - 1))) expectReadable(level, leg, k, from);
                // ... from where a pilot coming on from the step before shoots it, a shot's way short of it.
                if (opensNext) {
                    const double dx = step.leave.x - from.x, dy = step.leave.y - from.y, d = std::hypot(dx, dy);
                    const double back = d > 0 ? std::min(d, kShootingDistance) / d : 0;
                    expectReadable(level, leg, k + 1, {step.leave.x - dx * back, step.leave.y - dy * back}, true);
                }
                done(level, leg, k);
                from = step.leave;
                game.Player->setCenterPositionX(from.x, from.y);
            }
        }
    }
    EXPECT_GE(legs, 20) << "the mission's ways through the world";
}

}  // namespace

namespace {

// The colours the legs of a level are drawn in, one after another.
const resgen::Rgba kLegInks[] = {{0.85f, 0.1f, 0.1f, 1}, {0.1f, 0.35f, 0.85f, 1}, {0.05f, 0.55f, 0.2f, 1},
                                 {0.75f, 0.35f, 0.0f, 1}, {0.5f, 0.1f, 0.6f, 1},   {0.1f, 0.5f, 0.55f, 1}};

// The way a leg flies, every door open: from its entry through each step, at the ship's size.
std::vector<std::vector<resgen::SpacePoint>> legWays(const Level& level, const Leg& leg, const resgen::SpaceGrid& space) {
    resgen::SpacePoint from{0, 0};
    for (const SpriteListRecord& r : level.records)
        if (r.name == leg.entry) from = {centreOf(r).x, centreOf(r).y};
    std::vector<std::vector<resgen::SpacePoint>> ways;
    for (const PathStep& step : leg.steps) {
        const resgen::Waypoint t = centreOf(level.records[step.record]);
        std::vector<resgen::SpacePoint> way{from};
        for (const resgen::SpacePoint& p : space.route(from, {t.x, t.y}, 200)) way.push_back(p);
        if (way.size() == 1) way.push_back({t.x, t.y});
        ways.push_back(std::move(way));
        from = {step.leave.x, step.leave.y};
    }
    return ways;
}

double lengthOf(const std::vector<resgen::SpacePoint>& way) {
    double d = 0;
    for (size_t i = 1; i < way.size(); ++i) d += std::hypot(way[i].x - way[i - 1].x, way[i].y - way[i - 1].y);
    return d;
}

// Each level's whole area beside its pause page's map, both as drawn, with each leg of the
// mission's way over them: a line along the way the ship flies and a ring at each step. Written
// to "paths" in the test output; the figures of each leg (rooms, doors, length, minutes at the
// pilot's pace) go to the test's record.
TEST_F(ReadablePath, EachLevelAndItsMapAreDrawnWithTheWayOverThem) {
    Screen& sc = screen();
    ASSERT_NE(sc.window, nullptr) << sc.error;
    const fs::path folder = fs::path(ZARNOK_TEST_OUTPUT) / "paths";
    fs::create_directories(folder);
    for (const Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        ASSERT_FALSE(level.legs.empty()) << "the mission takes a way through every level";
        // The whole grid (and a little round it) in four quarters, each drawn in one frame.
        const double x0 = resgen::kWorldLeft - 285, y0 = resgen::kWorldTop - 285;
        const double qw = std::max((resgen::kWorldRight - resgen::kWorldLeft + 570) / 2, (resgen::kWorldBottom - resgen::kWorldTop + 570) / 2 / 0.75);
        const double qh = qw * 0.75;
        resgen::Canvas area(2 * kWidth, 2 * kHeight);
        sc.clear();
        sc.engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + level.name + ".ZTScene");
        sc.engine.setSizeX(qw, qh);
        for (int q = 0; q < 4; ++q) {
            sc.engine.setOffsetX(-(x0 + (q % 2) * qw), -(y0 + (q / 2) * qh));
            sc.engine.drawSprites();
            const auto rgba = sc.window->readPixels(0, 0, kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
                    area.blend((q % 2) * kWidth + x, (q / 2) * kHeight + y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, 1);
                }
        }
        sc.engine.setSizeX(kWidth, kHeight);
        sc.engine.setOffsetX(0, 0);
        const double areaScale = kWidth / qw;
        const auto onArea = [&](double x, double y) { return resgen::Vec2{(x - x0) * areaScale, (y - y0) * areaScale}; };

        // The pause page where the first leg comes in, its map cut out and drawn three times its size.
        begin(level, level.legs.front());
        ASSERT_TRUE(game.Player);
        const Page page = pausePage(game.Player->getCenterPositionX(), game.Player->getCenterPositionY());
        {
            resgen::Canvas whole(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint8_t* p = pixel(page.rgba, x, y);
                    whole.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, 1);
                }
            EXPECT_TRUE(resgen::writePng(whole, (folder / (level.name + " pause page.png")).string()));
        }
        constexpr int kZoom = 3, kRim = 6;
        const int mw = resgen::kAreaMapWidth + 2 * kRim, mh = resgen::kAreaMapHeight + 2 * kRim;
        const int mx0 = static_cast<int>(std::lround(page.mapCentre.x)) - mw / 2, my0 = static_cast<int>(std::lround(page.mapCentre.y)) - mh / 2;
        resgen::Canvas map(mw * kZoom, mh * kZoom);
        for (int y = 0; y < mh * kZoom; ++y)
            for (int x = 0; x < mw * kZoom; ++x) {
                const uint8_t* p = pixel(page.rgba, mx0 + x / kZoom, my0 + y / kZoom);
                map.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, 1);
            }
        const auto onMapPicture = [&](double x, double y) {
            const auto [px, py] = std::pair{page.mapCentre.x + (x - resgen::kGridCentreX) * resgen::kAreaMapScale,
                                            page.mapCentre.y + (y - resgen::kGridCentreY) * resgen::kAreaMapScale};
            return resgen::Vec2{(px - mx0) * kZoom, (py - my0) * kZoom};
        };

        // The legs over both.
        resgen::Rng rng(7);
        resgen::Sketch onAreaSketch(area, rng), onMapSketch(map, rng);
        const resgen::SpaceGrid space(level.records, 30);
        size_t n = 0;
        for (const Leg& leg : level.legs) {
            const resgen::Rgba ink = kLegInks[n++ % std::size(kLegInks)];
            const auto ways = legWays(level, leg, space);
            double length = 0;
            std::set<int> rooms;
            int doors = 0;
            for (size_t k = 0; k < ways.size(); ++k) {
                std::vector<resgen::Vec2> a, m;
                for (const resgen::SpacePoint& p : ways[k]) {
                    a.push_back(onArea(p.x, p.y));
                    m.push_back(onMapPicture(p.x, p.y));
                    const int i = static_cast<int>(std::lround((p.x - resgen::kWorldLeft) / 370));
                    const int j = static_cast<int>(std::lround((p.y - resgen::kWorldTop) / 370));
                    if (i >= 0 && j >= 0 && i < 22 && j < 18 && level.cells[static_cast<size_t>(j * 22 + i)] >= 0)
                        rooms.insert(level.cells[static_cast<size_t>(j * 22 + i)]);
                }
                onAreaSketch.stroke(a, resgen::Pen{resgen::withAlpha(ink, 0.8f), 3.0, 0.2});
                onMapSketch.stroke(m, resgen::Pen{resgen::withAlpha(ink, 0.8f), 2.0, 0.1});
                onAreaSketch.circle(a.back(), 9, resgen::Pen{ink, 2.4, 0.2});
                onMapSketch.circle(m.back(), 5, resgen::Pen{ink, 1.8, 0.1});
                length += lengthOf(ways[k]);
                const Kind kind = leg.steps[k].kind;
                doors += kind == Kind::Door || kind == Kind::ColourDoor || kind == Kind::Field || kind == Kind::CrackedWall;
            }
            ::testing::Test::RecordProperty(level.name + ": " + leg.name,
                                            std::to_string(rooms.size()) + " rooms, " + std::to_string(doors) + " doors, " +
                                                std::to_string(leg.steps.size()) + " steps, " + std::to_string(static_cast<int>(length)) +
                                                " units, " + std::to_string(length / kPilotUnitsPerSecond / 60).substr(0, 4) + " minutes of flight");
        }
        // The first area as a newcomer sees it: the view where each step of its first leg leaves the ship.
        if (&level == &resgen::levels().front()) {
            const Leg& leg = level.legs.front();
            begin(level, leg);
            resgen::Waypoint from{game.Player->getCenterPositionX(), game.Player->getCenterPositionY()};
            for (size_t k = 0; k <= leg.steps.size(); ++k) {
                game.Player->setCenterPositionX(from.x, from.y);
                const auto rgba = view(from.x, from.y);
                resgen::Canvas frame(kWidth, kHeight);
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const uint8_t* p = pixel(rgba, x, y);
                        frame.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, 1);
                    }
                char name[64];
                std::snprintf(name, sizeof name, "%s view %02zu.png", level.name.c_str(), k);
                EXPECT_TRUE(resgen::writePng(frame, (folder / name).string()));
                if (k == leg.steps.size()) break;
                done(level, leg, k);
                from = leg.steps[k].leave;
            }
        }
        resgen::Canvas both(area.width() + map.width() + 20, std::max(area.height(), map.height()));
        both.fill(resgen::palette::white);
        both.blit(area, 0, 0);
        both.blit(map, area.width() + 20, 0);
        EXPECT_TRUE(resgen::writePng(both, (folder / (level.name + ".png")).string()));
    }
}

}  // namespace

namespace {

// The ink most of the pixels that change between two frames are of, among those that show one.
int32_t dominantInk(const std::vector<uint8_t>& with, const std::vector<uint8_t>& without) {
    int counts[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i + 3 < with.size(); i += 4) {
        if (std::abs(with[i] - without[i]) + std::abs(with[i + 1] - without[i + 1]) + std::abs(with[i + 2] - without[i + 2]) <= 60) continue;
        ++counts[inkOf(with[i] / 255.0, with[i + 1] / 255.0, with[i + 2] / 255.0)];
    }
    int32_t best = 1;
    for (int32_t c = 2; c <= 4; ++c)
        if (counts[c] > counts[best]) best = c;
    return counts[best] > 30 ? best : 0;
}

// Every door, field and switch of every level as drawn: in the world each shows in the ink that
// opens it (its own colour for a colour door, its switch's for a switch door or a field, the shots'
// for a switch), and on the pause page's map each door and field shows in that ink too.
TEST_F(ReadablePath, DoorsFieldsAndSwitchesWearTheInkThatOpensThemInTheWorldAndOnTheMap) {
    ASSERT_NE(screen().window, nullptr) << screen().error;
    int checked = 0;
    for (const Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        ASSERT_FALSE(level.legs.empty());
        begin(level, level.legs.front());
        for (const SpriteListRecord& r : level.records) {
            const bool door = r.spriteType >= 58 && r.spriteType <= 61 && r.layer > 0;
            const bool sw = r.spriteType == 62 || r.spriteType == 63;
            if (!door && !sw) continue;
            const int32_t ink = sw ? r.extra1 : inkThatOpens(level, r);
            if (ink == 0) continue;  // cages and fields no ink opens are grey
            ZTEngineSprite* s = live(r);
            if (!s || leaving(*s)) continue;  // open already where the first leg comes in
            const resgen::Waypoint c = centreOf(r);
            EXPECT_EQ(dominantInk(view(c.x, c.y), view(c.x, c.y, {s})), ink) << '"' << r.name << "\" at " << c.x << "," << c.y;
            if (door) {
                const Page page = pausePage(c.x, c.y);
                const auto [mx, my] = onMap(page.mapCentre, c.x, c.y);
                EXPECT_TRUE(inkNear(page.rgba, mx, my, 2, ink)) << '"' << r.name << "\" on the map at " << mx << "," << my;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 80);
}

// Every gate stands apart from the walls round it: a ring of blue ink on the floor, its way
// written beside it and a pad where it puts the ship down; on the pause page's map a blue ring.
TEST_F(ReadablePath, EveryGateIsDrawnAsAGateInTheWorldAndOnTheMap) {
    ASSERT_NE(screen().window, nullptr) << screen().error;
    for (const Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        begin(level, level.legs.front());
        ASSERT_FALSE(level.gates.empty());
        for (const resgen::GateMark& g : level.gates) {
            SCOPED_TRACE("gate " + std::to_string(g.number));
            const auto frame = view(g.at.x, g.at.y);
            EXPECT_TRUE(gateBlueNear(frame, 400, 300 - 60, 12) && gateBlueNear(frame, 400 - 60, 300, 12)) << "its ring";
            const auto pad = view(g.arrival.x, g.arrival.y);
            EXPECT_TRUE(gateBlueNear(pad, 400 - 44, 300, 4) && gateBlueNear(pad, 400, 300 + 44, 4)) << "its arrival pad";
            int caption = 0;
            for (const SpriteListRecord& r : level.records)
                caption += r.solidState == 99 && std::hypot(r.x + r.width / 2 - g.at.x, r.y + r.height / 2 - g.at.y) < 140 &&
                           (r.name == "To " + g.to || (g.to.empty() && r.name == "Back to the menu"));
            EXPECT_EQ(caption, 1) << "where it leads, written beside it";
            const Page page = pausePage(g.arrival.x, g.arrival.y);
            const auto [mx, my] = onMap(page.mapCentre, g.at.x, g.at.y);
            EXPECT_TRUE(gateBlueNear(page.rgba, mx, my, 2)) << "on the map";
        }
    }
}

// The pause page's map as play fills it, in every level: the picture and everything placed on
// it lie inside its frame, the frame on the page (right of its margin, below its title, clear
// of the overview); the map's floor is paper and its rock dark, the floor not seen yet veiled,
// and the ship's marker stands where the ship is.
TEST_F(ReadablePath, ThePauseMapLiesInItsFrameAndReadsFloorRockAndWhatIsSeen) {
    ASSERT_NE(screen().window, nullptr) << screen().error;
    constexpr double kPageLeft = 40, kPageRight = 760, kMargin = 40 + 720 * 28.0 / 256, kTitleBottom = 120, kPageBottom = 590;
    for (const Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        const Leg& leg = level.legs.front();
        // The west half of the area seen, the east half not.
        const int area = areaOf(level.name);
        game.loadNewGame();
        for (int32_t i = 0; i < 11 && area; ++i)
            for (int32_t j = 0; j < 18; ++j) game.savedFlags[static_cast<size_t>(663 + 437 * area + 18 * i + j - 1000)] = 1;
        for (int32_t e : leg.before) game.savedFlags[static_cast<size_t>(e)] = 1;
        game.currentLevel = level.name;
        game.currentSaveStation = leg.entry;
        game.startGame();
        taken_.clear();
        ASSERT_TRUE(game.Player);
        const double sx = game.Player->getCenterPositionX(), sy = game.Player->getCenterPositionY();
        game.pause();
        const ZTEngineSprite* map = nullptr;
        double overviewLeft = 1e9;
        for (const ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get()) {
            if (s->getName() == "Map") map = s;
            if (s->getName().rfind("Mini", 0) == 0) overviewLeft = std::min(overviewLeft, s->getPositionX());
        }
        ASSERT_NE(map, nullptr);
        const double x0 = map->getPositionX(), y0 = map->getPositionY(), x1 = x0 + map->getSizeX(), y1 = y0 + map->getSizeY();
        EXPECT_GT(x0, kMargin + 2) << "right of the page's margin";
        EXPECT_GT(y0, kTitleBottom) << "below the title";
        EXPECT_LT(x1, std::min(overviewLeft, kPageRight) - 4) << "clear of the overview";
        EXPECT_LT(y1, kPageBottom);
        EXPECT_GT(x0, kPageLeft);
        int placed = 0;
        for (const ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get()) {
            const int32_t t = typeOf(*s);
            if (t != 250 && t != 165 && t != 146 && s->getName() != "PlayerMarker1" && s->getName() != "TargetMarker1") continue;
            if (s->getColorAlpha() == 0) continue;
            ++placed;
            EXPECT_GE(s->getPositionX(), x0 - 0.01) << s->getName() << " of type " << t;
            EXPECT_GE(s->getPositionY(), y0 - 0.01) << s->getName() << " of type " << t;
            EXPECT_LE(s->getPositionX() + s->getSizeX(), x1 + 0.01) << s->getName() << " of type " << t;
            EXPECT_LE(s->getPositionY() + s->getSizeY(), y1 + 0.01) << s->getName() << " of type " << t;
        }
        EXPECT_GT(placed, 0);
        game.resume();
        const Page page = pausePage(sx, sy);
        const auto brightness = [&](double wx, double wy) {
            const auto [px, py] = onMap(page.mapCentre, wx, wy);
            const uint8_t* p = pixel(page.rgba, px, py);
            return (p[0] + p[1] + p[2]) / 3;
        };
        // Seen floor (round the ship), floor not seen yet and rock, each cell by its middle.
        double seen = 0, unseen = 0, rock = 0;
        int nSeen = 0, nUnseen = 0, nRock = 0;
        for (size_t k = 0; k < level.cells.size(); ++k) {
            const double cx = resgen::kWorldLeft + 370.0 * static_cast<double>(k % 22), cy = resgen::kWorldTop + 370.0 * static_cast<double>(k / 22);
            // Clear of the gates' rings, the ship's marker and the goal's.
            const bool marked = std::any_of(level.gates.begin(), level.gates.end(),
                                            [&](const resgen::GateMark& g) { return std::hypot(g.at.x - cx, g.at.y - cy) < 250; }) ||
                                std::hypot(cx - sx, cy - sy) < 600 || std::hypot(cx - page.goalWorld.x, cy - page.goalWorld.y) < 600;
            if (marked) continue;
            if (level.cells[k] == resgen::kRockCell) rock += brightness(cx, cy), ++nRock;
            else if (k % 22 < 10 || !area) seen += brightness(cx, cy), ++nSeen;
            else if (k % 22 > 11) unseen += brightness(cx, cy), ++nUnseen;
        }
        ASSERT_GT(nSeen, 0);
        ASSERT_GT(nRock, 0);
        EXPECT_GT(seen / nSeen, 215) << "seen floor is paper";
        EXPECT_LT(rock / nRock, 150) << "rock is dark";
        if (nUnseen > 0) {
            EXPECT_LT(unseen / nUnseen, seen / nSeen - 25) << "floor not seen yet is veiled";
            EXPECT_GT(unseen / nUnseen, rock / nRock + 25) << "and still lighter than the rock";
        }
        const auto [mx, my] = onMap(page.mapCentre, sx, sy);
        EXPECT_TRUE(gateBlueNear(page.rgba, mx, my, 3)) << "the ship's marker, in the players' blue ink, where the ship is";
    }
}

}  // namespace

namespace {

// A sample's records as drawn in the view centred on (x, y), the page turned by `rotation`
// degrees, leaving out one record.
std::vector<uint8_t> sampleView(const std::vector<SpriteListRecord>& all, double x, double y, double rotation,
                                size_t without = SIZE_MAX) {
    std::vector<SpriteListRecord> records;
    for (size_t i = 0; i < all.size(); ++i) {
        const SpriteListRecord& r = all[i];
        const double reach = std::max(r.width, r.height) / 2 + kViewHalfW;
        if (i == without || std::fabs(r.x + r.width / 2 - x) > kViewHalfW + reach || std::fabs(r.y + r.height / 2 - y) > kViewHalfW + reach)
            continue;
        records.push_back(r);
    }
    Screen& sc = screen();
    sc.clear();
    const std::vector<uint8_t> bytes = resgen::sceneBytes({"frame", records});
    DSStream stream(bytes.data(), bytes.size());
    sc.engine.loadSpriteListFromStream(stream);
    sc.engine.setOffsetX(400 - x, 300 - y);
    sc.engine.setRotation(rotation);
    sc.engine.drawSprites();
    sc.engine.setRotation(0);
    sc.engine.setOffsetX(0, 0);
    return sc.window->readPixels(0, 0, kWidth, kHeight);
}

// The sample's whole room in one frame, with the way its quest takes drawn over it: written to
// "paths" in the test output beside the levels'.
void writeSamplePicture(const resgen::SampleLevel& sample, const std::vector<resgen::Waypoint>& way) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const SpriteListRecord& r : sample.records)
        if (r.name == "Wall") x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
    x0 -= 100, y0 -= 100, x1 += 100, y1 += 100;
    const double qw = std::max(x1 - x0, (y1 - y0) / 0.75), qh = qw * 0.75;
    Screen& sc = screen();
    sc.clear();
    const std::vector<uint8_t> bytes = resgen::sceneBytes({"room", sample.records});
    DSStream stream(bytes.data(), bytes.size());
    sc.engine.loadSpriteListFromStream(stream);
    sc.engine.setSizeX(qw, qh);
    sc.engine.setOffsetX(-x0, -y0);
    sc.engine.drawSprites();
    const auto rgba = sc.window->readPixels(0, 0, kWidth, kHeight);
    sc.engine.setSizeX(kWidth, kHeight);
    sc.engine.setOffsetX(0, 0);
    resgen::Canvas room(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            room.blend(x, y, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}, 1);
        }
    const double scale = kWidth / qw;
    std::vector<resgen::Vec2> line;
    for (const resgen::Waypoint& p : way) line.push_back({(p.x - x0) * scale, (p.y - y0) * scale});
    resgen::Rng rng(7);
    resgen::Sketch sk(room, rng);
    sk.stroke(line, resgen::Pen{{0.85f, 0.1f, 0.1f, 0.8f}, 2.5, 0.2});
    for (size_t i = 1; i < line.size(); ++i) sk.circle(line[i], 7, resgen::Pen{{0.85f, 0.1f, 0.1f, 1}, 2.0, 0.2});
    const fs::path folder = fs::path(ZARNOK_TEST_OUTPUT) / "paths";
    fs::create_directories(folder);
    EXPECT_TRUE(resgen::writePng(room, (folder / ("Sample " + fs::path(sample.file).stem().string() + ".png")).string()));
}

// Every sample as a newcomer reads it from the screen: from the start, each thing its quest asks
// for (the station its description names, then five stars nearest first; the goal line; the
// boss) shows in the view from where the one before leaves the ship, or a text on the floor in
// that view names it. The view is turned as the page is at the start.
TEST_F(ReadablePath, EachSampleShowsWhatItsQuestAsksForFromWhereTheStepBeforeLeavesTheShip) {
    ASSERT_NE(screen().window, nullptr) << screen().error;
    for (const resgen::SampleLevel& sample : resgen::sampleLevels()) {
        SCOPED_TRACE(sample.file);
        const std::vector<SpriteListRecord>& records = sample.records;
        const auto start = std::find_if(records.begin(), records.end(), [](const SpriteListRecord& r) { return r.name == "Game Start"; });
        ASSERT_NE(start, records.end());
        resgen::Waypoint from = centreOf(*start);
        const double turn = sample.settings.startRotation;
        const bool sideways = std::fmod(std::fabs(turn), 180.0) > 45 && std::fmod(std::fabs(turn), 180.0) < 135;
        const double halfW = sideways ? kViewHalfH : kViewHalfW, halfH = sideways ? kViewHalfW : kViewHalfH;

        // The quest's steps: the records, and the words a floor text names them by.
        struct Want {
            std::vector<size_t> records;
            std::vector<std::string> words;
            int count;
        };
        std::vector<Want> wants;
        const auto all = [&](const std::function<bool(const SpriteListRecord&)>& is) {
            std::vector<size_t> v;
            for (size_t i = 0; i < records.size(); ++i)
                if (is(records[i])) v.push_back(i);
            return v;
        };
        if (sample.settings.description.find("station") != std::string::npos)
            wants.push_back({all([](const SpriteListRecord& r) { return r.spriteType == 162; }), {"station"}, 1});
        switch (sample.settings.quest) {
            case 1: wants.push_back({all([](const SpriteListRecord& r) { return r.name == "Boss"; }), {"boss", "blot"}, 1}); break;
            case 2: wants.push_back({all([](const SpriteListRecord& r) { return r.name == "Race Goal"; }), {"goal"}, 1}); break;
            case 3: wants.push_back({all([](const SpriteListRecord& r) { return r.spriteType == 176; }), {"star"}, 5}); break;
            default: ADD_FAILURE() << "no quest";
        }
        int steps = 0;
        std::vector<resgen::Waypoint> way{from};
        for (Want& want : wants) {
            ASSERT_GE(static_cast<int>(want.records.size()), want.count);
            for (int n = 0; n < want.count; ++n) {
                // The nearest of what is left, as a player takes it.
                const auto next = std::min_element(want.records.begin(), want.records.end(), [&](size_t a, size_t b) {
                    const resgen::Waypoint ca = centreOf(records[a]), cb = centreOf(records[b]);
                    return std::hypot(ca.x - from.x, ca.y - from.y) < std::hypot(cb.x - from.x, cb.y - from.y);
                });
                const size_t k = *next;
                want.records.erase(next);
                const resgen::Waypoint c = centreOf(records[k]);
                const std::vector<uint8_t> seen = sampleView(records, from.x, from.y, turn);
                const bool inView = std::fabs(c.x - from.x) <= halfW && std::fabs(c.y - from.y) <= halfH &&
                                    differing(seen, sampleView(records, from.x, from.y, turn, k)) >= kDrawnPixels;
                bool named = false;
                for (size_t t = 0; t < records.size() && !inView && !named; ++t) {
                    const SpriteListRecord& r = records[t];
                    if (r.solidState != 99) continue;
                    std::string text = r.name;
                    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    const bool says = std::any_of(want.words.begin(), want.words.end(),
                                                  [&](const std::string& w) { return text.find(w) != std::string::npos; });
                    // Drawn in the frame, turned or not.
                    named = says && differing(seen, sampleView(records, from.x, from.y, turn, t)) >= kDrawnPixels;
                }
                EXPECT_TRUE(inView || named) << records[k].name << " at (" << c.x << ", " << c.y << ") from (" << from.x << ", "
                                             << from.y << "): neither in view nor named by a text in view";
                from = c;
                way.push_back(c);
                ++steps;
            }
        }
        EXPECT_GT(steps, 0);
        double length = 0;
        for (size_t i = 1; i < way.size(); ++i) length += std::hypot(way[i].x - way[i - 1].x, way[i].y - way[i - 1].y);
        ::testing::Test::RecordProperty("Sample " + sample.settings.name,
                                        std::to_string(steps) + " steps, " + std::to_string(static_cast<int>(length)) + " units, " +
                                            std::to_string(length / kPilotUnitsPerSecond / 60).substr(0, 4) + " minutes of flight");
        writeSamplePicture(sample, way);
    }
}

}  // namespace
