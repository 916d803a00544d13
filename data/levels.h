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

struct Level {
    std::string name;
    std::vector<SpriteListRecord> records;   // ground and walls first, then the objects
    std::vector<WallStrip> walls;
    std::vector<Floor> floors;
    std::map<std::string, Waypoint> points;  // places the pilot and the tests find by name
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

}  // namespace resgen
