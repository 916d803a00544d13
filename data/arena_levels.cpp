// Two-player arenas and sample custom levels. An arena is one walled room with both start
// markers facing each other across it; nothing in it is tied to the progress table, no enemy
// carries a colour lock (the players' shots have colours of their own), and no trigger opens
// a message or flies through a gate.
#include "data/arena_levels.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "data/levels.h"
#include "data/scene_builder.h"
#include "data/scripts.h"
#include "engine/custom_level.h"
#include "platform/file_io.h"

namespace resgen {

namespace {

constexpr int32_t kInert = 0, kWall = 1, kEnemy = 3, kTouch = 4, kText = 99;
constexpr int32_t kGroundLayer = 1, kFloorLayer = 2, kWallLayer = 3, kItemLayer = 4, kEnemyLayer = 5;
constexpr int32_t kGround = 1, kBlock = 2, kLongWall = 3, kMarker = 43, kLava = 76, kTrigger = 164, kStar = 176;
constexpr int32_t kStation = 162, kShieldRefill = 157, kMissileRefill = 158, kBoss = 273;
constexpr int32_t kFirstWeapon = 134;  // pellets, beam, wave, homing: 134 to 137
constexpr int32_t kHintFont = 1;

struct Spot {
    double x, y;
};

// A walled room of w x h centred on the origin, and what is put in it.
class Room {
public:
    Room(double w, double h) : w_(w), h_(h) {
        constexpr double kSheet = 1024;
        for (double y = -h / 2 - 200; y < h / 2 + 200; y += kSheet)
            for (double x = -w / 2 - 200; x < w / 2 + 200; x += kSheet)
                put(kGround, "Ground", {x + kSheet / 2, y + kSheet / 2}, kSheet, kSheet, 0, kInert, 0, kGroundLayer);
        wall({-w / 2, -h / 2}, {w / 2, -h / 2});
        wall({w / 2, -h / 2}, {w / 2, h / 2});
        wall({w / 2, h / 2}, {-w / 2, h / 2});
        wall({-w / 2, h / 2}, {-w / 2, -h / 2});
    }

    SpriteListRecord& put(int32_t type, const std::string& name, Spot c, double w, double h, double rotation,
                          int32_t solid, int32_t script, int32_t layer, int32_t extra1 = 0, int32_t extra2 = 0) {
        if (std::fabs(c.x) > w_ / 2 + 1200 || std::fabs(c.y) > h_ / 2 + 1200)
            throw std::logic_error(name + ": placed outside the room");
        records_.push_back(levelRecord(type, name, c.x, c.y, w, h, rotation, solid, script, layer, extra1, extra2));
        return records_.back();
    }

    // A start marker: the ship is put on its centre, facing `heading` degrees.
    void marker(const std::string& name, Spot c, double heading) {
        put(kMarker, name, c, 32, 32, heading + 90, kInert, 0, kFloorLayer).alpha = 0;
    }
    void block(Spot c, double size, double rotation = 0) { put(kBlock, "Block", c, size, size, rotation, kWall, 0, kWallLayer); }
    void wall(Spot a, Spot b) {
        for (const WallPiece& p : wallPieces(a.x, a.y, b.x, b.y, 16))
            put(kLongWall, "Wall", {p.cx, p.cy}, p.length, 32, p.rotation, kWall, 0, kWallLayer).tiled = 1;
    }
    // Pickups name "[Not scripted]" as their script: they run none, but the scene reader gives
    // them a synchronised identity, so that a pickup taken by one player goes on both machines.
    void weapon(int32_t type, Spot c) { put(type, "Pickup", c, 32, 32, 0, kTouch, script::kNotScripted, kItemLayer, 1); }
    void refill(int32_t type, Spot c) { put(type, "Refill", c, 32, 32, 0, kTouch, script::kNotScripted, kItemLayer, 1); }
    void star(Spot c) { put(kStar, "Star", c, 32, 32, 0, kTouch, script::kSlowTurn, kItemLayer, 1); }
    void lava(Spot c, double w, double h) { put(kLava, "Ground", c, w, h, 0, kTouch, 0, kFloorLayer, 1); }
    // A field that pushes ships towards `heading` degrees.
    void forceField(Spot c, double w, double h, double heading) {
        put(kTrigger, "Force Field", c, w, h, heading, kTouch, 0, kFloorLayer, 1);
    }
    void trigger(const std::string& name, Spot c, double w, double h) {
        put(kTrigger, name, c, w, h, 0, kTouch, 0, kFloorLayer, 1);
    }
    void enemy(int32_t type, Spot c, int32_t hp, int32_t script_, double size = 40) {
        put(type, "Monster", c, size, size, 0, kEnemy, script_, kEnemyLayer, hp);
    }
    void boss(Spot c, int32_t hp, int32_t link) { put(kBoss, "Boss", c, 120, 120, 0, kEnemy, script::kBossHover, kEnemyLayer, hp, link); }
    void station(const std::string& name, Spot c) { put(kStation, name, c, 64, 64, 0, kTouch, 0, kWallLayer, 1); }
    // A line of text on the floor in the caption font, in ink, centred on a place, turned by
    // `rotation` degrees (to read upright on a page that starts turned).
    void hint(const std::string& text, Spot c, double rotation = 0, double size = 22) {
        static const SceneBuilder measure;
        const double w = measure.textWidth(text, kHintFont, size);
        SpriteListRecord& r = put(kGround, text, c, w, size, rotation, kText, 0, kItemLayer, kHintFont);
        r.red = palette::ink.r;
        r.green = palette::ink.g;
        r.blue = palette::ink.b;
    }

    std::vector<SpriteListRecord> take() { return std::move(records_); }

private:
    double w_, h_;
    std::vector<SpriteListRecord> records_;
};

// The part every arena shares: the two starts facing each other on a clear row `startY`, the
// four weapons, refills in the corners. The starts lie close enough for both ships to be in
// the view that follows their midpoint (a ship further out is culled, and frozen, until the
// view comes near), and the chain draws them together there, so the row stays clear of
// lava, fields and the boss.
Room arenaRoom(double w, double h, double startY) {
    Room r(w, h);
    r.marker("Game Start 1", {-450, startY}, 0);
    r.marker("Game Start 2", {450, startY}, 180);
    const Spot weapons[] = {{0, -h / 2 + 200}, {0, h / 2 - 200}, {-w / 4, 0}, {w / 4, 0}};
    for (int i = 0; i < 4; ++i) r.weapon(kFirstWeapon + i, weapons[i]);
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0}) {
            r.refill(kShieldRefill, {sx * (w / 2 - 150), sy * (h / 2 - 150)});
            r.refill(kMissileRefill, {sx * (w / 2 - 250), sy * (h / 2 - 150)});
        }
    return r;
}

SceneSpec wasteland() {
    Room r = arenaRoom(2400, 1800, 180);
    for (Spot b : {Spot{-500, -400}, Spot{500, 400}, Spot{-500, 400}, Spot{500, -400}}) r.block(b, 110, 20);
    r.lava({0, 0}, 200, 200);
    for (Spot s : {Spot{-900, -600}, Spot{900, 600}, Spot{0, 300}}) r.star(s);
    r.enemy(120, {-300, -600}, 30, script::kWander);
    r.enemy(120, {300, 600}, 30, script::kWander);
    r.enemy(121, {0, -300}, 40, script::kChaseAndFire);
    return {"Wasteland", r.take()};
}

SceneSpec factory() {
    Room r = arenaRoom(2800, 2000, 315);
    for (double x : {-700.0, 0.0, 700.0}) {
        r.block({x, -450}, 140);
        r.block({x, 450}, 140);
    }
    r.forceField({-350, 0}, 140, 500, 270);
    r.forceField({350, 0}, 140, 500, 90);
    for (Spot s : {Spot{-1100, -800}, Spot{1100, 800}, Spot{0, 0}}) r.star(s);
    r.enemy(197, {-700, 0}, 60, script::kChase);
    r.enemy(197, {700, 0}, 60, script::kChase);
    r.enemy(121, {0, 750}, 40, script::kChaseAndFire);
    return {"Factory", r.take()};
}

SceneSpec volcano() {
    Room r = arenaRoom(2600, 2000, 0);
    r.lava({0, -500}, 900, 160);
    r.lava({0, 500}, 900, 160);
    r.lava({-800, 0}, 160, 400);
    r.lava({800, 0}, 160, 400);
    for (Spot s : {Spot{0, 0}, Spot{-1000, -800}, Spot{1000, 800}}) r.star(s);
    for (Spot e : {Spot{-400, -250}, Spot{400, 250}, Spot{-400, 250}, Spot{400, -250}}) r.enemy(193, e, 20, script::kRush, 36);
    return {"Volcano", r.take()};
}

SceneSpec iceCaves() {
    Room r = arenaRoom(3000, 2200, -150);
    for (int i = 0; i < 6; ++i) r.block({-1000 + i * 400.0, (i % 2 ? 1 : -1) * 350.0}, 120, i * 15.0);
    r.forceField({0, -800}, 800, 140, 0);
    r.forceField({0, 800}, 800, 140, 180);
    for (Spot s : {Spot{-1200, -900}, Spot{1200, -900}, Spot{-1200, 900}, Spot{1200, 900}}) r.star(s);
    r.enemy(264, {0, 0}, 60, script::kCreep, 48);
    r.enemy(241, {-600, 600}, 20, script::kFlutter);
    r.enemy(241, {600, -600}, 20, script::kFlutter);
    return {"Ice Caves", r.take()};
}

SceneSpec forest() {
    Room r = arenaRoom(3200, 2400, 220);
    for (int i = 0; i < 10; ++i) r.block({-1200 + (i % 5) * 600.0, i < 5 ? -600.0 : 600.0}, 90, i * 36.0);
    r.lava({0, 0}, 300, 300);
    for (Spot s : {Spot{-600, 0}, Spot{600, 0}, Spot{0, -1000}, Spot{0, 1000}}) r.star(s);
    r.enemy(260, {-300, -300}, 40, script::kPulse);
    r.enemy(260, {300, 300}, 40, script::kPulse);
    r.enemy(241, {0, 600}, 20, script::kFlutter);
    return {"Forest", r.take()};
}

// The arena unlocked by finishing the game: a boss in the middle (its death leaves stars).
SceneSpec crazyZone() {
    Room r = arenaRoom(3200, 2400, 400);
    r.boss({0, 0}, 500, 1002);
    r.lava({-700, -700}, 300, 300);
    r.lava({700, 700}, 300, 300);
    r.forceField({-700, 700}, 300, 300, 45);
    r.forceField({700, -700}, 300, 300, 225);
    r.star({-1200, 0});
    r.star({1200, 0});
    r.enemy(121, {-400, -900}, 40, script::kChaseAndFire);
    r.enemy(121, {400, 900}, 40, script::kChaseAndFire);
    r.enemy(193, {0, -600}, 20, script::kRush, 36);
    return {"Crazy Zone", r.take()};
}

// ---- sample custom levels ----

LevelSettings equipped(const std::string& name, const std::string& creator, const std::string& description,
                       int32_t quest, int32_t music) {
    LevelSettings s;
    s.name = name;
    s.creator = creator;
    s.description = description;
    s.quest = quest;
    s.music = music;
    s.shieldEnergy = 100;
    s.missiles = 5;
    s.missilesMax = 10;
    s.hasMissiles = true;
    s.hasYellow = s.hasRed = true;
    s.hasPellets = s.hasBeam = true;
    s.shieldType = 1;
    return s;
}

Room sampleRoom(double w, double h) {
    Room r(w, h);
    r.marker("Game Start", {-w / 2 + 200, 0}, 0);
    r.refill(kShieldRefill, {-w / 2 + 200, -h / 2 + 150});
    return r;
}

std::vector<uint8_t> raisedSceneBytes(std::vector<SpriteListRecord> records) {
    for (SpriteListRecord& r : records) r.layer += kCustomLevelLayerOffset;
    return sceneBytes({"", std::move(records)});
}

}  // namespace

std::vector<SceneSpec> buildArenaScenes() { return {wasteland(), factory(), volcano(), iceCaves(), forest(), crazyZone()}; }

std::vector<SampleLevel> sampleLevels() {
    std::vector<SampleLevel> v;
    {
        // Won with five stars, lost when the two minutes run out first. The stars make a trail
        // from the start, each in view from the one before.
        Room r = sampleRoom(2000, 1400);
        for (Spot e : {Spot{0, -300}, Spot{300, 300}, Spot{600, 0}}) r.enemy(120, e, 30, script::kWander);
        for (Spot st : {Spot{-450, 120}, Spot{-100, -150}, Spot{250, 100}, Spot{550, -170}, Spot{850, 60}, Spot{600, 320}}) r.star(st);
        r.hint("Follow the stars: five win.", {-800, 170});
        v.push_back({"Against the Clock.ZarnokMap",
                     equipped("Against the Clock", "Mira Feldspar", "Gather five stars before the two minutes are up.", 3, 6),
                     r.take()});
        v.back().settings.timeLimit = 120;
    }
    {
        Room r = sampleRoom(2400, 1600);
        r.trigger("Boss Start", {-300, 0}, 120, 1200);
        r.boss({500, 0}, 200, 0);
        r.refill(kMissileRefill, {-600, 500});
        r.hint("The ink blot waits ahead, past the dashed line.", {-850, 170});
        v.push_back({"Boss Hunt.ZarnokMap",
                     equipped("Boss Hunt", "Tobin Quill", "One big ink blot guards the page. Blot it out.", 1, 5),
                     r.take()});
    }
    {
        Room r = sampleRoom(3000, 800);
        r.block({-400, -150}, 100);
        r.block({300, 150}, 100);
        r.lava({0, -250}, 400, 120);
        r.trigger("Race Goal", {1300, 0}, 120, 700);
        r.hint("Fly ahead to the goal line.", {-1150, 170});
        r.hint("Goal", {1300, -200});
        v.push_back({"Sprint.ZarnokMap", equipped("Sprint", "Ada Penwright", "Reach the goal line.", 2, 0), r.take()});
    }
    {
        Room r = sampleRoom(2000, 2000);
        // Scattered, but each in view from the one before, from the start on.
        for (Spot s : {Spot{-450, -200}, Spot{-100, -450}, Spot{250, -250}, Spot{550, 20}, Spot{250, 270}, Spot{-100, 500}})
            r.star(s);
        r.enemy(241, {0, 0}, 20, script::kFlutter);
        v.push_back({"Star Gazer.ZarnokMap",
                     equipped("Star Gazer", "Lumi Harrow",
                              "Six stars are scattered across this sheet of paper; collect any five of them to win.", 3, 3),
                     r.take()});
    }
    {
        Room r = sampleRoom(2600, 1000);
        r.trigger("Spin", {-200, 0}, 120, 900);
        r.trigger("Spin", {500, 0}, 120, 900);
        r.trigger("Race Goal", {1100, 0}, 120, 900);
        r.hint("Fly ahead to the goal line.", {-875, 130}, -90);
        r.hint("Goal", {1100, -250});
        SampleLevel l{"Spin Cycle.ZarnokMap", equipped("Spin Cycle", "Oskar Drift", "The page turns as you fly.", 2, 1),
                      r.take()};
        l.settings.startRotation = 90;
        v.push_back(std::move(l));
    }
    {
        Room r = sampleRoom(2400, 1400);
        // The station in view of the start, then the stars in a trail from it.
        r.station("Rest Stop Station", {-700, 220});
        for (Spot s : {Spot{-350, -20}, Spot{0, -250}, Spot{350, -20}, Spot{700, 220}, Spot{1000, -20}}) r.star(s);
        r.enemy(121, {400, 0}, 40, script::kChaseAndFire);
        v.push_back({"Rest Stop.ZarnokMap",
                     equipped("Rest Stop", "Mira Feldspar", "Save at the station, then gather five stars.", 3, 2),
                     r.take()});
    }
    {
        Room r = sampleRoom(2200, 1200);
        r.enemy(264, {200, 0}, 60, script::kCreep, 48);
        r.trigger("Race Goal", {900, 0}, 120, 1100);
        r.hint("Fly ahead, past the blob, to the goal line.", {-800, 170});
        r.hint("Goal", {900, -300});
        v.push_back({"Extras/Deep Cave.ZarnokMap",
                     equipped("Deep Cave", "Tobin Quill", "A short flight past a blob.", 2, 4), r.take()});
    }
    return v;
}

void generateSampleLevels(const std::string& folder, GeneratorReport& report) {
    for (const SampleLevel& l : sampleLevels()) {
        const std::string path = folder + "/" + l.file;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec || !writeLevelFile(path, l.settings, raisedSceneBytes(l.records)))
            throw std::runtime_error("cannot write " + path);
        report.written.push_back(l.file);
    }
}

}  // namespace resgen
