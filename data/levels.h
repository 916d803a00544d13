#pragma once
// The solo world: the eight levels inside the world-map grid, each laid out as rooms, caves and
// passages, with the objects of play placed in them. Every object is a full scene
// record: its solid state, script, layer and Extra values are written out, never taken from
// the type's defaults. The progression lives in the link ids (Extra2 1001 to 3499) that tie
// objects to the progress table.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/canvas.h"
#include "engine/zt_engine_files.h"

namespace resgen {

// A level object: a record of `type` centred at (cx, cy), sized w x h, in plain colour, with its
// play fields set.
SpriteListRecord levelRecord(int32_t type, const std::string& name, double cx, double cy, double w, double h,
                             double rotation, int32_t solid, int32_t script, int32_t layer, int32_t extra1, int32_t extra2);

// Where the world-map grid of markers lies (the cells of every area's map).
constexpr double kWorldLeft = -2200, kWorldTop = -1000, kWorldRight = 5570, kWorldBottom = 5290;
constexpr double kAreaMapScale = 0.02637;

struct Waypoint {
    double x, y;
};

// A wall the area maps are drawn from: a strip from a to b.
struct WallStrip {
    Waypoint a, b;
};

// A piece of floor, for the area maps.
struct Floor {
    double left, top, right, bottom;
};

// What a cell of a level's plan is: rock, a passage, or a part of a room (rooms numbered from 0).
constexpr int kRockCell = -2, kPassageCell = -1;

// A gate as the maps draw it: where it stands, where its own arrival marker stands, and the
// level it leads to ("" when it leaves for the menu).
struct GateMark {
    int32_t number;
    Waypoint at, arrival;
    std::string to;
};

// One step of a way through a level: a thing to open, to own or to pass, the record that is it,
// and where doing it leaves the ship (the next step is looked for from there).
struct PathStep {
    enum class Kind { Switch, Pickup, Door, ColourDoor, Field, CrackedWall, Trigger, Fight, Boss, Gate };
    Kind kind;
    size_t record;
    Waypoint leave;
    std::string what;   // as a player would name it: "the yellow switch of Door 21"
    int32_t entry = 0;  // the progress entry doing it sets; 0 for none (a colour door stays open
                        // only for the visit)
    int hint = -1;      // the first record of the hint on the floor that announces it, if any,
    int hintLines = 0;  // and how many lines (records) it has
};

// A way through a level as the mission takes it: from a marker, with some progress already
// made, step by step to a gate, a boss or the end.
struct Leg {
    std::string name;
    std::string entry;            // the marker the ship comes in at
    std::vector<int32_t> before;  // progress entries set when the leg begins
    std::vector<PathStep> steps;
};

struct Level {
    std::string name;
    std::vector<SpriteListRecord> records;   // ground and walls first, then the objects
    std::vector<WallStrip> walls;
    std::vector<Floor> floors;
    std::map<std::string, Waypoint> points;  // places the pilot and the tests find by name
    std::vector<std::string> plan;           // the map grid's rows, one character a cell
    std::vector<int> cells;                  // per cell, row by row: a room's number, a passage or rock
    std::vector<GateMark> gates;
    std::vector<Leg> legs;
    int32_t mapType = 0;                     // the sprite type of its area map on the pause page
};

// The progress entries with a fixed meaning, and where play reads them.
namespace progress {
constexpr int32_t kMissiles = 1, kFirstBoss = 2, kBlueGun = 3, kGreenGun = 4, kRedGun = 5, kWaveGun = 6,
                  kBeam = 7, kRacePrize = 8, kHoming = 9, kShip2 = 10, kShip3 = 11;
constexpr int32_t kDoorSwitch = 21, kLockSwitch = 22, kForceFieldSwitch = 23, kFirstShield = 24, kLavaRun = 25;
constexpr int32_t kLastStar = 50, kWayToVolcano = 51, kVolcanoBoss = 52, kFactoryMiniBoss = 53, kBlueGunSwitch = 54,
                  kIceBoss = 55, kForestBoss = 56, kWayToEndZone = 63;
constexpr int32_t kFirstStar = 41;  // the ten stars hold 41 to 50
}  // namespace progress

inline constexpr int32_t linkOf(int32_t entry) { return 1000 + entry; }

// The levels in a fixed order: "The Wasteland", "The Volcano", "The Factory", "The Ice Caves",
// "The Forest", "The End Zone", "RaceTrack", "Tutorial".
const std::vector<Level>& levels();
const Level* levelNamed(const std::string& name);
const Level& busiestLevel();  // the one of most records
// The middle of the floor where most of a level's sprites lie within a view's reach of it.
Waypoint busiestPlace(const Level& level);

// The area map of one of the five map areas (1 to 5) is that level's walls, drawn at the
// pause map's scale from the map origin's offset.
const Level* levelOfMapArea(int area);
Waypoint mapOffsetOfArea(int area);
// The level whose area map is drawn as that sprite type; none for other types.
const Level* levelOfMapType(int32_t type);

// An area map shows the whole marker grid at the pause map's scale, centred in its picture: a
// world point lies at (kAreaMapWidth / 2, kAreaMapHeight / 2) + kAreaMapScale x (point - grid
// centre) of the picture. Play puts the picture there, from the map origin.
constexpr double kGridCentreX = (kWorldLeft - 185 + kWorldRight + 185) / 2;
constexpr double kGridCentreY = (kWorldTop - 185 + kWorldBottom + 185) / 2;
constexpr int kAreaMapWidth = 234, kAreaMapHeight = 196;

// The inks of the weapon colours (1 yellow, 2 red, 3 blue, 4 green) as play tints with them;
// white for any other.
Rgba inkOfColour(int32_t colour);

}  // namespace resgen
