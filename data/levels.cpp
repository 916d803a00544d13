// The eight solo levels, each laid out as rooms, caves and passages on the map grid (a plan),
// with the objects of play put in the cells the plan marks, and the ways the mission takes
// through each (its legs), step by step, as a player who reads only the screen follows them.
#include "data/levels.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "data/canvas.h"
#include "data/rng.h"
#include "data/scene_builder.h"
#include "data/scenes.h"
#include "data/scripts.h"

namespace resgen {

namespace {

using namespace progress;
using Kind = PathStep::Kind;

// Solid states and layers in play.
constexpr int32_t kInert = 0, kWall = 1, kEnemy = 3, kTouch = 4, kText = 99;
constexpr int32_t kGroundLayer = 1, kFloorLayer = 2, kWallLayer = 3, kItemLayer = 4, kEnemyLayer = 5;
constexpr int32_t kHidden = 0;  // parts that wait for the end boss to assemble
constexpr double kDegrees = std::numbers::pi / 180;
// Wall pieces: at most a map cell's side long, so that a piece near the view is never culled.
constexpr double kWallPiece = 370, kWallThickness = 32;

// Sprite types, by role.
constexpr int32_t kBlock = 2, kLongWall = 3, kBoulder = 6, kMarkerType = 43, kGround = 1, kDesk = 8;
constexpr int32_t kColourDoor = 58, kSwitchDoor = 59, kFieldDoor = 60, kCageDoor = 61, kSwitch = 62;
constexpr int32_t kTrigger = 164, kStation = 162, kStar = 176;
constexpr int32_t kGateRing = 66, kArrivalPad = 67, kCrackedWall = 69;
constexpr int32_t kLava = 76, kMud = 289;
constexpr int32_t kShieldRefill = 157, kMissileRefill = 158, kBigShieldRefill = 284;
// Scenery strewn on the rooms' floors.
constexpr int32_t kPebbles = 184, kDryBush = 185, kEmberCrack = 186, kAshHeap = 187, kCog = 188, kPipePlate = 189,
                  kIceCrystals = 190, kFrost = 191, kTreeTop = 192;
// Weapon colours that open colour doors and operate switches.
constexpr int32_t kYellow = 1, kRed = 2, kBlue = 3, kGreen = 4;
// Floor texts: the caption font, in ink.
constexpr int32_t kHintFont = 1;
constexpr double kHintSize = 22;

std::string numbered(const char* format, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, i);
    return buf;
}

const char* inkName(int32_t colour) {
    switch (colour) {
        case kYellow: return "yellow";
        case kRed: return "red";
        case kBlue: return "blue";
        case kGreen: return "green";
        default: return "";
    }
}

// The grey of what no ink opens: cages, arena doors, fields only stronger engines cross.
constexpr Rgba kNoInk{0.72f, 0.72f, 0.76f, 1};

struct Placed {
    double x, y, angle;  // angle: the direction of travel there, degrees
};

Placed moved(Placed p, double dx, double dy) { return {p.x + dx, p.y + dy, p.angle}; }
Waypoint where(Placed p) { return {p.x, p.y}; }

void tint(SpriteListRecord& r, Rgba c) {
    r.red = c.r;
    r.green = c.g;
    r.blue = c.b;
}

// The objects of play, placed at points of a level however it is laid out: `span` is the width
// of the way that a door, a field or a trigger closes. The placing calls answer the index of the
// record they put, for the level's legs to name.
class Builder {
public:
    explicit Builder(std::string name) { level_.name = std::move(name); }

    // A record of `type` centred at a place, sized w x h, every field set.
    SpriteListRecord& put(int32_t type, const std::string& name, Placed p, double w, double h, double rotation,
                          int32_t solid, int32_t script, int32_t layer, int32_t extra1 = 0, int32_t extra2 = 0) {
        level_.records.push_back(levelRecord(type, name, p.x, p.y, w, h, rotation, solid, script, layer, extra1, extra2));
        return level_.records.back();
    }
    size_t last() const { return level_.records.size() - 1; }
    const SpriteListRecord& record(size_t i) const { return level_.records.at(i); }
    static Waypoint centre(const SpriteListRecord& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
    Waypoint centreOf(size_t i) const { return centre(record(i)); }

    // A start marker: the ship is put on its centre, facing its rotation - 90.
    void markerAt(const std::string& name, Placed p, double heading) {
        SpriteListRecord& r = put(kMarkerType, name, p, 32, 32, heading + 90, kInert, 0, kFloorLayer);
        r.alpha = 0;
    }
    // A gate: the trigger in a ring drawn on the floor, the place it leads to written beside it,
    // and its own arrival marker on a pad, facing away from it.
    size_t gateAt(int32_t number, Placed g, Placed arrival, const std::string& to) {
        put(kGateRing, "Gate Ring", g, 150, 150, 0, kInert, script::kSlowTurn, kFloorLayer);
        put(kArrivalPad, "Arrival", arrival, 96, 96, 0, kInert, 0, kFloorLayer);
        markerAt(numbered("Gate %d Start", number), arrival, std::atan2(arrival.y - g.y, arrival.x - g.x) / kDegrees);
        put(kTrigger, "Gate", g, 110, 110, g.angle, kTouch, 0, kFloorLayer, 1, number);
        const size_t gate = last();
        // The caption on the side away from the arrival pad, or below when they stand side by side.
        const double ay = arrival.y - g.y;
        const double side = std::fabs(ay) > 40 ? (ay > 0 ? -1 : 1) : 1;
        hintAt(to.empty() ? "Back to the menu" : "To " + to, moved(g, 0, side * 105), kHintSize);
        level_.gates.push_back({number, where(g), where(arrival), to});
        return gate;
    }
    void triggerAt(const std::string& name, Placed p, double depth, double span, int32_t extra2 = 0) {
        put(kTrigger, name, p, depth, span, p.angle, kTouch, 0, kFloorLayer, 1, extra2);
    }
    // A field across the way that pushes the ship towards `push` degrees; it shows as a band of
    // chevrons in the ink of the switch that turns it off (grey: no switch does). The band is a
    // door of the field's name, so that the switch folds it away with the field.
    size_t forceFieldAt(Placed p, double push, double span, int32_t link, int32_t colour,
                        const std::string& name = "Force Field") {
        put(kTrigger, name, p, 140, span, push, kTouch, 0, kFloorLayer, 1, link);
        SpriteListRecord& band = put(kFieldDoor, name, p, 140, span, push, kInert, 0, kWallLayer, 0, link);
        tint(band, colour ? inkOfColour(colour) : kNoInk);
        return last();
    }
    // A door across the way: a colour door opens to a shot of its colour; a switch door to the
    // switch of its name, and carries the switch's link so that it stays open. Each is drawn in
    // the ink that opens it.
    size_t colourDoorAt(Placed p, double span, int32_t colour) {
        tint(put(kColourDoor, "Colour Door", p, 32, span, p.angle, kWall, 0, kWallLayer, 40, colour), inkOfColour(colour));
        return last();
    }
    size_t switchDoorAt(const std::string& name, Placed p, double span, int32_t link, int32_t colour) {
        tint(put(kSwitchDoor, name, p, 32, span, p.angle, kWall, 0, kWallLayer, 0, link), inkOfColour(colour));
        return last();
    }
    size_t switchPoint(const std::string& name, Placed p, int32_t colour, int32_t link) {
        tint(put(kSwitch, name, p, 44, 44, 0, kWall, 0, kWallLayer, colour, link), inkOfColour(colour));
        return last();
    }
    // An arena door: open (never drawn, not solid) until its fight closes it.
    void arenaDoorAt(const std::string& name, Placed p, double span) {
        tint(put(kSwitchDoor, name, p, 32, span, p.angle, kInert, 0, kHidden), kNoInk);
    }
    size_t pickupAt(int32_t type, Placed p, int32_t link) {
        put(type, "Pickup", p, 32, 32, 0, kTouch, 0, kItemLayer, 1, link);
        return last();
    }
    size_t refillAt(int32_t type, Placed p) {
        put(type, "Refill", p, type == kBigShieldRefill ? 32 : 24, type == kBigShieldRefill ? 32 : 24, 0, kTouch, 0, kItemLayer, 1);
        return last();
    }
    size_t starAt(int32_t number, Placed p) {
        put(kStar, "Star", p, 32, 32, 0, kTouch, script::kSlowTurn, kItemLayer, 1, linkOf(kFirstStar + number - 1));
        return last();
    }
    size_t stationAt(const std::string& name, Placed p) {
        put(kStation, name, p, 64, 64, 0, kTouch, 0, kWallLayer, 1);
        return last();
    }
    void enemyAt(int32_t type, Placed p, int32_t hp, int32_t script_, double size = 40) {
        put(type, "Monster", p, size, size, 0, kEnemy, script_, kEnemyLayer, hp);
    }
    size_t bossAt(const std::string& name, int32_t type, Placed p, int32_t hp, int32_t link, int32_t script_, double size) {
        put(type, name, p, size, size, 0, kEnemy, script_, kEnemyLayer, hp, link);
        return last();
    }
    // Lava and slowing ground across the way, `length` long.
    void groundAt(int32_t type, Placed p, double length, double span) {
        put(type, "Ground", p, length, span, p.angle, kTouch, 0, kFloorLayer, 1);
    }
    // A wall that shots bring down (missiles fastest), across the way, drawn cracked.
    size_t crackedWallAt(Placed p, double span, int32_t link) {
        SpriteListRecord& r = put(kCrackedWall, "Cracked Wall", p, span, 40, p.angle + 90, kWall, 0, kWallLayer, 120, link);
        r.tiled = 1;
        return last();
    }
    // A block that slides up across the way from `p` and back.
    void crusherAt(Placed p) { put(kBlock, "Crusher", p, 110, 110, 0, kWall, script::kCrusher, kWallLayer, 0); }
    // A line of text on the floor, from its left end.
    SpriteListRecord& labelAt(const std::string& name, Placed p, double size, int32_t font = kHintFont) {
        SpriteListRecord& r = put(kGround, name, p, 10, size, 0, kText, 0, kItemLayer, font);
        r.width = measure().textWidth(name, font, size);
        tint(r, palette::ink);
        return r;
    }
    // A hint on the floor, centred on a place; lines apart by '\n'. Answers its first line.
    size_t hintAt(const std::string& text, Placed p, double size = kHintSize) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const double lead = size * 1.25;
        size_t first = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const double w = measure().textWidth(lines[i], kHintFont, size);
            const double y = p.y - lead * (static_cast<double>(lines.size()) / 2 - static_cast<double>(i)) + (lead - size) / 2;
            SpriteListRecord& r = labelAt(lines[i], {p.x - w / 2 + 5, y + size / 2, 0}, size);
            r.x = p.x - w / 2;
            r.y = y;
            if (i == 0) first = last();
        }
        return first;
    }
    // A point the pilot and the tests find by name.
    void point(const std::string& name, Placed p) { level_.points[name] = {p.x, p.y}; }

    // ---- the legs ----
    Leg& leg(const std::string& name, const std::string& entry, std::vector<int32_t> before = {}) {
        level_.legs.push_back({name, entry, std::move(before), {}});
        return level_.legs.back();
    }
    // A step. A hint given to `announce` names it; without one, a step that will not show in the
    // view where the step before leaves the ship gets a hint there, saying what it is and which
    // way it lies.
    void step(Leg& leg, Kind kind, size_t record, Waypoint leave, const std::string& what, int32_t entry = 0) {
        if (pendingHint_ < 0) guide(leg, kind, record, what, entry);
        PathStep s{kind, record, leave, what, entry, pendingHint_, pendingHintLines_};
        pendingHint_ = -1;
        pendingHintLines_ = 0;
        leg.steps.push_back(std::move(s));
    }
    void announce(const std::string& text, Placed at) {
        pendingHint_ = static_cast<int>(hintAt(text, at));
        pendingHintLines_ = static_cast<int>(last()) - pendingHint_ + 1;
    }

    Level take() { return std::move(level_); }

protected:
    // Which way a point lies from another, as a compass names it.
    static std::string direction(Waypoint from, Waypoint to) {
        static const char* names[] = {"east", "north-east", "north", "north-west", "west", "south-west", "south", "south-east"};
        const double a = std::atan2(from.y - to.y, to.x - from.x) / kDegrees;
        const int sector = static_cast<int>(std::lround((a < 0 ? a + 360 : a) / 45)) % 8;
        return std::hypot(to.x - from.x, to.y - from.y) > 1500 ? std::string("far to the ") + names[sector]
                                                                 : std::string("to the ") + names[sector];
    }
    void guide(Leg& leg, Kind kind, size_t target, const std::string& what, int32_t entry) {
        Waypoint from{0, 0};
        if (leg.steps.empty()) {
            bool found = false;
            for (const SpriteListRecord& r : level_.records)
                if (r.name == leg.entry) from = centre(r), found = true;
            if (!found) return;
        } else {
            const PathStep& before = leg.steps.back();
            // A switch's own door or field opens in view of it.
            if (before.kind == Kind::Switch && (kind == Kind::Door || kind == Kind::Field) && before.entry == entry) return;
            from = before.leave;
        }
        const SpriteListRecord& r = record(target);
        const Waypoint to = centre(r);
        if (std::fabs(to.x - from.x) <= 380 && std::fabs(to.y - from.y) <= 280) return;
        std::string thing;
        switch (kind) {
            case Kind::Switch: thing = std::string("The ") + inkName(r.extra1) + " switch of the next door"; break;
            case Kind::ColourDoor: thing = std::string("The ") + inkName(r.extra2) + " door"; break;
            case Kind::Field: thing = "The force field"; break;
            case Kind::Fight: thing = "The arena"; break;
            case Kind::Boss: thing = "The boss"; break;
            default:
                thing = what;
                if (!thing.empty()) thing[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(thing[0])));
                break;
        }
        // Below the place, clear of the hints already put down there.
        Placed at{from.x, from.y + 100, 0};
        for (const Waypoint& h : guides_)
            if (std::fabs(h.x - at.x) < 200 && std::fabs(h.y - at.y) < 60) at.y += 60;
        guides_.push_back({at.x, at.y});
        announce(thing + ":\n" + direction(from, to) + ".", at);
    }

    static const SceneBuilder& measure() {
        static const SceneBuilder b;
        return b;
    }
    // A wall from a to b in pieces short enough for the cull reach, each reaching half the
    // wall's thickness past its ends so that pieces overlap where they meet.
    void wall(Waypoint a, Waypoint b) {
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len <= 0) return;
        const int pieces = static_cast<int>(std::ceil(len / kWallPiece - 1e-9));
        for (int k = 0; k < pieces; ++k) {
            const double t0 = static_cast<double>(k) / pieces, t1 = static_cast<double>(k + 1) / pieces;
            const Placed mid{a.x + (b.x - a.x) * (t0 + t1) / 2, a.y + (b.y - a.y) * (t0 + t1) / 2, 0};
            SpriteListRecord& r = put(kLongWall, "Wall", mid, len / pieces + kWallThickness, kWallThickness,
                                      std::atan2(b.y - a.y, b.x - a.x) / kDegrees, kWall, 0, kWallLayer, 0);
            r.tiled = 1;
        }
        level_.walls.push_back({a, b});
    }

    Level level_;
    int pendingHint_ = -1, pendingHintLines_ = 0;
    std::vector<Waypoint> guides_;
};

// The look of a level laid out as rooms: the paper of its ways, a tint for each room, how rough
// its cave walls are, and the scenery its rooms are dressed with.
struct Theme {
    Rgba paper;
    std::vector<Rgba> tints;
    double rough = 0;               // how far the corners of cave walls stray, units
    std::vector<int32_t> scenery;   // sprite types strewn on the rooms' floors
};

// A switch and the door it opens, as a leg steps through them.
struct Lock {
    std::string name;
    int32_t colour, link;
    size_t sw, door;
    Waypoint beyond;  // the middle of the cell the door opens into
};

// A level drawn on the map grid: one character a map cell (kCell units square, centred where the
// pause map's markers stand), '#' for rock and anything else for floor, where a letter or a
// sign also names the cell so that objects can be put there. Walls run along every side between
// floor and rock, one piece a cell side, each piece reaching half a wall's thickness past its
// corners so that the pieces overlap where they meet.
class Plan : public Builder {
public:
    static constexpr double kCell = 370;
    static constexpr int kCols = 22, kRows = 18;
    static constexpr double kMouth = 140;  // how far short of a passage's middle its door stands

    Plan(std::string name, std::vector<std::string> rows, Theme theme) : Builder(std::move(name)), rows_(std::move(rows)), theme_(std::move(theme)) {
        if (rows_.size() != kRows) throw std::logic_error(level_.name + ": a plan has 18 rows");
        for (const std::string& r : rows_)
            if (r.size() != kCols) throw std::logic_error(level_.name + ": a plan row has 22 cells: \"" + r + '"');
        level_.plan = rows_;
        rooms();
        ground();
        walls();
        scenery();
    }

    // The middle of the cell marked `c`, moved by (dx, dy); its direction of travel runs along
    // the cell's way (0: east and west, 90: north and south).
    Placed at(char c, double dx = 0, double dy = 0) const {
        const auto [i, j] = cellOf(c);
        return {centreX(i) + dx, centreY(j) + dy, runsNorthSouth(i, j) ? 90.0 : 0.0};
    }
    // The same, turned the other way: for things that close a way running across the cell.
    Placed across(char c, double dx = 0, double dy = 0) const {
        Placed p = at(c, dx, dy);
        p.angle = p.angle == 0 ? 90 : 0;
        return p;
    }
    // What closes a cell's way reaches past the walls, however rough they are.
    double span() const { return kCell + 2 * theme_.rough + 20; }
    // The middle of the cell one on from `c`, away from `from`.
    Waypoint beyond(char from, char c) const {
        const auto [fi, fj] = cellOf(from);
        const auto [i, j] = cellOf(c);
        const int di = (i > fi) - (i < fi), dj = (j > fj) - (j < fj);
        if (di && dj) throw std::logic_error(level_.name + ": '" + std::string(1, c) + "' is not in line with '" + from + "'");
        return {centreX(i + di), centreY(j + dj)};
    }

    size_t gate(int32_t number, char g, char arrival, const std::string& to) { return gateAt(number, at(g), at(arrival), to); }
    void marker(const std::string& name, char c, double heading) { markerAt(name, at(c), heading); }
    void trigger(const std::string& name, char c, double depth = 120, int32_t extra2 = 0) {
        triggerAt(name, at(c), depth, span(), extra2);
    }
    // A field across the way in cell `c`, at its mouth, that holds back whoever comes from the
    // cell `from`.
    size_t forceField(char from, char c, int32_t link, int32_t colour) {
        const auto [fi, fj] = cellOf(from);
        const auto [i, j] = cellOf(c);
        const double push = std::atan2(static_cast<double>(fj - j), static_cast<double>(fi - i)) / kDegrees;
        return forceFieldAt(mouth(from, c), push, span(), link, colour);
    }
    size_t colourDoor(char c, int32_t colour) { return colourDoorAt(at(c), span(), colour); }
    size_t colourDoor(char from, char c, int32_t colour) { return colourDoorAt(mouth(from, c), span(), colour); }
    size_t switchDoor(const std::string& name, char c, int32_t link, int32_t colour) {
        return switchDoorAt(name, at(c), span(), link, colour);
    }
    void arenaDoor(const std::string& name, char c) { arenaDoorAt(name, at(c), span()); }
    size_t crackedWall(char c, int32_t link) { return crackedWallAt(at(c), span(), link); }
    void ground(int32_t type, char c, double length) { groundAt(type, at(c), length, span() - 60); }
    // A door at the mouth of a dead end, the cell marked `c`: whatever lies there is caged.
    size_t cage(char c, int32_t doorType, const std::string& doorName, int32_t extra1, int32_t extra2, Rgba ink) {
        const auto [i, j] = cellOf(c);
        const int ways[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        int found = -1;
        for (int k = 0; k < 4; ++k)
            if (floorAt(i + ways[k][0], j + ways[k][1])) {
                if (found >= 0) throw std::logic_error(level_.name + ": a cage in a cell that is no dead end");
                found = k;
            }
        if (found < 0) throw std::logic_error(level_.name + ": a cage with no way in");
        const Placed door{centreX(i) + ways[found][0] * (kCell / 2 - 30), centreY(j) + ways[found][1] * (kCell / 2 - 30),
                          ways[found][0] ? 0.0 : 90.0};
        tint(put(doorType, doorName, door, 32, span(), door.angle, kWall, 0, kWallLayer, extra1, extra2), ink);
        return last();
    }
    // Where a thing across the way in cell `c` stands: at the mouth of the way on the side of
    // the cell `from`, so that it shows from there.
    Placed mouth(char from, char c) const {
        const Waypoint b = beyond(from, c);
        const Placed p = at(c);
        const double len = std::hypot(b.x - p.x, b.y - p.y);
        return moved(p, -(b.x - p.x) / len * kMouth, -(b.y - p.y) / len * kMouth);
    }
    // A place `back` short of the mouth of the way in cell `c` on the side of the cell `from`,
    // `across` off the way's middle (east or south).
    Placed shortOfMouth(char from, char c, double back, double across) const {
        const Waypoint b = beyond(from, c);
        const Placed p = at(c), m = mouth(from, c);
        const double len = std::hypot(b.x - p.x, b.y - p.y), ux = (b.x - p.x) / len, uy = (b.y - p.y) / len;
        return {m.x - ux * back + std::fabs(uy) * across, m.y - uy * back + std::fabs(ux) * across, m.angle};
    }
    static constexpr double kSwitchBack = 60;  // how far short of its door a switch stands
    // A switch and the door it opens: the door across the way in cell `door` at its mouth, the
    // switch just short of it in the cell `near`, `across` off the way's middle, so that a pilot
    // who shoots the switch sees the door open; both in the switch's ink.
    Lock lock(const std::string& name, char near, double across, char door, int32_t colour, int32_t link) {
        Lock l{name, colour, link, 0, 0, beyond(near, door)};
        l.sw = switchPoint(name, shortOfMouth(near, door, kSwitchBack, across), colour, link);
        l.door = switchDoorAt(name, mouth(near, door), span(), link, colour);
        return l;
    }

    // ---- steps of a leg ----
    void through(Leg& leg, const Lock& l) {
        const std::string ink = inkName(l.colour);
        const int32_t entry = l.link > 1000 ? l.link - 1000 : 0;  // a lock of no progress entry opens for the visit
        step(leg, Kind::Switch, l.sw, centreOf(l.sw), "the " + ink + " switch of " + l.name, entry);
        step(leg, Kind::Door, l.door, l.beyond, "the " + ink + " door " + l.name, entry);
    }
    void collect(Leg& leg, size_t pickup, const std::string& what) {
        const int32_t link = record(pickup).extra2;
        step(leg, Kind::Pickup, pickup, centreOf(pickup), what, link > 1000 ? link - 1000 : 0);
    }
    // A door, a field or a cracked wall in the cell `c`, passed from the cell `from`.
    void pass(Leg& leg, Kind kind, size_t record, char from, char c, const std::string& what) {
        const int32_t link = this->record(record).extra2;
        step(leg, kind, record, beyond(from, c), what, link > 1000 ? link - 1000 : 0);
    }
    void exitBy(Leg& leg, size_t gate) {
        const GateMark* mark = nullptr;
        for (const GateMark& g : level_.gates)
            if (g.number == record(gate).extra2) mark = &g;
        step(leg, Kind::Gate, gate, centreOf(gate), mark && !mark->to.empty() ? "the gate to " + mark->to : "the gate");
    }

    // A guard in every room that holds no place the ship arrives or saves at and no fight,
    // and none of the cells in `quiet`: one of `types` in turn, standing off the room's middle,
    // turning to fire at the ship.
    void garrison(const std::vector<int32_t>& types, int32_t hp, const std::string& quietCells = "") {
        std::vector<uint8_t> quiet(static_cast<size_t>(roomCount_), 1);
        auto still = [&](double x, double y) {
            const int i = static_cast<int>(std::lround((x - kWorldLeft) / kCell));
            const int j = static_cast<int>(std::lround((y - kWorldTop) / kCell));
            if (i >= 0 && j >= 0 && i < kCols && j < kRows && room_[j * kCols + i] >= 0) quiet[static_cast<size_t>(room_[j * kCols + i])] = 0;
        };
        for (const SpriteListRecord& r : level_.records) {
            const bool keep = r.spriteType == kStation || r.name.find("Start") != std::string::npos ||
                              r.name.find("Boss") != std::string::npos || r.name == "Preboss1";
            if (keep) still(r.x + r.width / 2, r.y + r.height / 2);
        }
        for (char c : quietCells) {
            const Placed p = at(c);
            still(p.x, p.y);
        }
        int n = 0;
        for (int room = 0; room < roomCount_; ++room) {
            if (!quiet[static_cast<size_t>(room)]) continue;
            const Waypoint middle = level_.points.at(numbered("Room %d", room + 1));
            enemyAt(types[static_cast<size_t>(n++) % types.size()], {middle.x + 120, middle.y + 120, 0}, hp, script::kTurret, 36);
        }
    }
    // A crusher in a way running east and west: it slides from the lower wall up and back.
    void crusher(char c) {
        const Placed p = at(c);
        if (p.angle != 0) throw std::logic_error(level_.name + ": a crusher slides up and down");
        crusherAt(moved(p, 0, kCell / 2 - 60));
    }

private:
    bool floorAt(int i, int j) const { return i >= 0 && j >= 0 && i < kCols && j < kRows && rows_[static_cast<size_t>(j)][static_cast<size_t>(i)] != '#'; }
    static double centreX(int i) { return kWorldLeft + kCell * i; }
    static double centreY(int j) { return kWorldTop + kCell * j; }
    bool runsNorthSouth(int i, int j) const { return !floorAt(i - 1, j) && !floorAt(i + 1, j) && (floorAt(i, j - 1) || floorAt(i, j + 1)); }

    std::pair<int, int> cellOf(char c) const {
        std::pair<int, int> found{-1, -1};
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kCols; ++i)
                if (rows_[static_cast<size_t>(j)][static_cast<size_t>(i)] == c) {
                    if (found.first >= 0) throw std::logic_error(level_.name + ": two cells are marked '" + std::string(1, c) + "'");
                    found = {i, j};
                }
        if (found.first < 0) throw std::logic_error(level_.name + ": no cell is marked '" + std::string(1, c) + "'");
        return found;
    }

    // A corner of the grid, strayed a little in a cave: both walls that meet there move with it.
    Waypoint corner(int i, int j) const {
        double x = centreX(i) - kCell / 2, y = centreY(j) - kCell / 2;
        if (theme_.rough > 0) {
            Rng rng(static_cast<uint64_t>(i * 7919 + j * 104729 + 17));
            x += rng.signedUnit() * theme_.rough;
            y += rng.signedUnit() * theme_.rough;
        }
        return {x, y};
    }

    // A room: floor cells that lie in a 2 x 2 square of floor, joined; the rest are passages.
    void rooms() {
        room_.assign(kCols * kRows, -1);
        auto inSquare = [&](int i, int j) {
            for (int di = -1; di <= 0; ++di)
                for (int dj = -1; dj <= 0; ++dj)
                    if (floorAt(i + di, j + dj) && floorAt(i + di + 1, j + dj) && floorAt(i + di, j + dj + 1) &&
                        floorAt(i + di + 1, j + dj + 1))
                        return true;
            return false;
        };
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kCols; ++i) {
                if (!floorAt(i, j) || !inSquare(i, j) || room_[j * kCols + i] >= 0) continue;
                std::vector<std::pair<int, int>> todo{{i, j}};
                room_[j * kCols + i] = roomCount_;
                while (!todo.empty()) {
                    const auto [ci, cj] = todo.back();
                    todo.pop_back();
                    const int next[4][2] = {{ci + 1, cj}, {ci - 1, cj}, {ci, cj + 1}, {ci, cj - 1}};
                    for (const auto& n : next)
                        if (floorAt(n[0], n[1]) && inSquare(n[0], n[1]) && room_[n[1] * kCols + n[0]] < 0) {
                            room_[n[1] * kCols + n[0]] = roomCount_;
                            todo.push_back({n[0], n[1]});
                        }
                }
                ++roomCount_;
            }
        level_.cells.assign(kCols * kRows, kRockCell);
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kCols; ++i)
                if (floorAt(i, j)) level_.cells[static_cast<size_t>(j * kCols + i)] = room_[j * kCols + i] >= 0 ? room_[j * kCols + i] : kPassageCell;
        // Each room's middle: its cell nearest the middle of all its cells.
        for (int room = 0; room < roomCount_; ++room) {
            double sx = 0, sy = 0;
            int n = 0;
            for (int j = 0; j < kRows; ++j)
                for (int i = 0; i < kCols; ++i)
                    if (room_[j * kCols + i] == room) sx += i, sy += j, ++n;
            double best = 1e18;
            Placed middle{0, 0, 0};
            for (int j = 0; j < kRows; ++j)
                for (int i = 0; i < kCols; ++i) {
                    const double d = std::hypot(i - sx / n, j - sy / n);
                    if (room_[j * kCols + i] == room && d < best) best = d, middle = {centreX(i), centreY(j), 0};
                }
            point(numbered("Room %d", room + 1), middle);
        }
    }

    // A sheet of paper under every floor cell, in its room's tint; the desk under the rock, and
    // round the grid as far as a view can see past its edge.
    void ground() {
        for (int j = -2; j < kRows + 2; ++j)
            for (int i = -2; i < kCols + 2; ++i) {
                if (!floorAt(i, j)) {
                    put(kDesk, "Rock", {centreX(i), centreY(j), 0}, kCell + 4, kCell + 4, 0, kInert, 0, kGroundLayer);
                    continue;
                }
                const int room = room_[j * kCols + i];
                const Rgba tint = room < 0 || theme_.tints.empty() ? theme_.paper : theme_.tints[static_cast<size_t>(room) % theme_.tints.size()];
                SpriteListRecord& r = put(kGround, "Ground", {centreX(i), centreY(j), 0}, kCell + 4, kCell + 4, 0, kInert, 0, kGroundLayer);
                r.red = tint.r, r.green = tint.g, r.blue = tint.b;
                level_.floors.push_back({centreX(i) - kCell / 2, centreY(j) - kCell / 2, centreX(i) + kCell / 2, centreY(j) + kCell / 2});
            }
    }

    void walls() {
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kCols; ++i) {
                if (!floorAt(i, j)) continue;
                if (!floorAt(i, j - 1)) wall(corner(i, j), corner(i + 1, j));
                if (!floorAt(i, j + 1)) wall(corner(i, j + 1), corner(i + 1, j + 1));
                if (!floorAt(i - 1, j)) wall(corner(i, j), corner(i, j + 1));
                if (!floorAt(i + 1, j)) wall(corner(i + 1, j), corner(i + 1, j + 1));
            }
    }

    // Each room its own look: a few pieces of the theme's scenery, a different set and number
    // for each room, strewn on its floor under everything that plays (the paper's layer is
    // drawn in no fixed order, so they lie on the one above it).
    void scenery() {
        if (theme_.scenery.empty()) return;
        for (int room = 0; room < roomCount_; ++room) {
            Rng rng(static_cast<uint64_t>(room * 31 + 7) ^ seedFromName(level_.name.c_str()));
            const int32_t type = theme_.scenery[static_cast<size_t>(room) % theme_.scenery.size()];
            const int32_t other = theme_.scenery[static_cast<size_t>(room / 2 + 1) % theme_.scenery.size()];
            for (int j = 0; j < kRows; ++j)
                for (int i = 0; i < kCols; ++i) {
                    if (room_[j * kCols + i] != room) continue;
                    const int pieces = 1 + static_cast<int>(rng.unit() * 2.5);
                    for (int k = 0; k < pieces; ++k) {
                        const double size = 40 + rng.unit() * 70;
                        const Placed p{centreX(i) + rng.signedUnit() * 120, centreY(j) + rng.signedUnit() * 120, 0};
                        SpriteListRecord& r = put(k % 2 ? other : type, "Scenery", p, size, size, rng.unit() * 360, kInert, 0, kFloorLayer);
                        r.alpha = 0.55f;
                    }
                }
        }
    }

    std::vector<std::string> rows_;
    Theme theme_;
    std::vector<int> room_;
    int roomCount_ = 0;
};

// Progress entries with no fixed meaning, for the locks: clear of the area flags (71 to 76)
// and of the map cells (100 on). Saved games keep the entries the locks had, so each lock keeps
// its place in this order; new locks take the entries after the last one.
std::vector<int32_t> lockEntries() {
    std::vector<int32_t> v;
    for (int32_t e = 30; e <= 40; ++e) v.push_back(e);
    for (int32_t e = 57; e <= 62; ++e) v.push_back(e);
    for (int32_t e = 64; e <= 70; ++e) v.push_back(e);
    for (int32_t e = 77; e <= 99; ++e) v.push_back(e);
    return v;
}

// The next lock's link id.
int32_t nextLock(std::vector<int32_t>& links) {
    if (links.empty()) throw std::logic_error("no progress entries left for the locks");
    const int32_t link = linkOf(links.front());
    links.erase(links.begin());
    return link;
}

Level wasteland(std::vector<int32_t>& links) {
    // The first area teaches before it tests. Along the top, from the start in the east, one
    // idea a room: a switch opens its door; red ink opens the red door; a force field and the
    // switch that turns it off. Then the same ideas mixed, down through a cave with a station to
    // the arena of the first boss at the goal (-1580, 3450). Behind the boss, the yard of the
    // volcano gate and the missiles (a cracked wall beside them to try them on), and past one more
    // lock the wide plain with the factory's two gates, the forest's gate caged behind green ink,
    // side rooms and a loop round the rocks.
    Plan c("The Wasteland",
           {"###..#..#.1#..#..#.T##",
            "###..#..#..#..#..#..Gg",
            "###f.Le.Kk.Fc.Rr.ASy##",
            "###l##################",
            "....o.#..#.......h..##",
            "......#..Pp.........Jj",
            "......#..#..##......##",
            "......####..##...#..##",
            "##w######.......##...#",
            "##u###.##.#######.....",
            "..v###Y#....####......",
            "...#4Ez##.......#..#..",
            ".ZqW.M..........#..#..",
            "...#...##...##.....n..",
            "####X#####..##.####5##",
            "#2...#......#....#...#",
            "#....#..##.......#...#",
            "######.......##..#...#"},
           {palette::paper,
            {{0.96f, 0.93f, 0.84f, 1}, {0.93f, 0.9f, 0.82f, 1}, {0.97f, 0.92f, 0.86f, 1}, {0.92f, 0.93f, 0.86f, 1}},
            40,
            {kPebbles, kDryBush, kBoulder}});
    // The start: the first switch and its door in view, the ink and the gun the ship carries
    // beside it, the station above.
    c.markerAt("Game Start", c.at('S', 0, -80), 180);
    c.hintAt("Shoot the yellow switch:\nit opens the yellow door.", c.at('S', 60, 60));
    c.labelAt("Fire:", c.at('S', -60, -270), 20);
    c.labelAt("FireKey", c.at('S', 10, -272), 22, 2);
    c.stationAt("Wasteland Station", c.at('T'));
    c.pickupAt(130, c.at('y', -40, -90), 0);  // yellow ink and pellets, as the ship has them
    c.pickupAt(134, c.at('y', -40, 70), 0);
    const size_t raceGate = c.gate(17, 'g', 'G', "the race track");
    (void)raceGate;
    const Lock door21 = c.lock("Door 21", 'S', -80, 'A', kYellow, linkOf(kDoorSwitch));
    // Red ink opens red doors.
    c.hintAt("Red ink opens red doors.", c.at('r', 190, 110));
    const size_t redInk = c.pickupAt(131, c.at('r', 60, -60), linkOf(kRedGun));
    const size_t redDoor = c.colourDoor('r', 'R', kRed);
    // A force field, and the switch that turns it off: on the wall beside the field's mouth, clear
    // of its band, so that both are in view from where it is shot.
    const size_t fieldSwitch = c.switchPoint("Force Field", c.shortOfMouth('c', 'F', 95, -260), kYellow, linkOf(kForceFieldSwitch));
    const size_t field = c.forceField('c', 'F', linkOf(kForceFieldSwitch), kYellow);
    // The ideas mixed: a red switch, a yellow one, a red one by its door below.
    const Lock lock22 = c.lock("Lock 22", 'k', -80, 'K', kRed, linkOf(kLockSwitch));
    c.starAt(1, c.at('1'));
    c.enemyAt(120, c.at('k', 250, -330), 30, script::kWander);
    const Lock lock1 = c.lock("Wasteland Lock 1", 'e', -80, 'L', kYellow, nextLock(links));
    c.enemyAt(121, c.at('e', 330, -300), 40, script::kChaseAndFire);
    const Lock lock2 = c.lock("Wasteland Lock 2", 'f', -80, 'l', kRed, nextLock(links));
    // The cave down to the arena.
    c.stationAt("Cave Station", c.at('o'));
    c.enemyAt(193, c.at('o', -1100, 500), 20, script::kRush, 36);
    c.trigger("Boss Warning", 'w');
    c.arenaDoor("Boss Door 1", 'u');
    c.trigger("Boss Start", 'v');
    const size_t bossStart = c.last();
    const size_t boss = c.bossAt("Boss", 273, c.at('Z', 120, 0), 500, linkOf(kFirstBoss), script::kChaseAndFire, 120);
    c.arenaDoor("Boss Door 2", 'W');
    const Lock way51 = c.lock("Way 51", 'q', -80, 'W', kYellow, linkOf(kWayToVolcano));
    // The yard: the missiles, the gate to the volcano, a cracked wall to try them on.
    const size_t missiles = c.pickupAt(129, c.at('M', 0, -120), linkOf(16));
    const size_t volcanoGate = c.gateAt(4, c.at('4'), c.at('E'), "the Volcano");
    c.crackedWall('X', linkOf(26));
    c.hintAt("A cracked wall: blast it.", c.at('M', -130, 150), 20);
    c.starAt(2, c.at('2'));
    const Lock lock3 = c.lock("Wasteland Lock 3", 'z', 80, 'Y', kYellow, nextLock(links));
    c.refillAt(kShieldRefill, c.at('Y', 0, -370));
    c.refillAt(kMissileRefill, c.at('Y', 60, -300));
    // The plain: the factory's gates side by side, the forest's behind green ink.
    const size_t factoryTop = c.gateAt(2, c.at('h', -150, 0), c.at('h', -150, 200), "the Factory");
    const size_t factoryFloor = c.gateAt(3, c.at('h', 150, 0), c.at('h', 150, 200), "the Factory's floor");
    const size_t forestGate = c.gate(1, 'j', 'J', "the Forest");
    const size_t greenCage = c.cage('j', kColourDoor, "Colour Door", 40, kGreen, inkOfColour(kGreen));
    const Lock lock4 = c.lock("Wasteland Lock 4", 'p', -80, 'P', kRed, nextLock(links));
    c.refillAt(kBigShieldRefill, c.at('P', -370, -200));
    c.refillAt(kMissileRefill, c.at('P', -500, 300));
    const Lock lock5 = c.lock("Wasteland Lock 5", 'n', 80, '5', kYellow, nextLock(links));
    c.refillAt(kBigShieldRefill, c.at('5', 0, 500));
    c.refillAt(kMissileRefill, c.at('5', -300, 700));
    (void)lock4;
    (void)lock5;
    c.enemyAt(264, c.at('n', -1850, 740), 60, script::kCreep, 48);
    c.enemyAt(121, c.at('h', 0, 900), 40, script::kChaseAndFire);
    c.garrison({273, 272}, 25, "SyrckefoZMTh2");

    // The mission's ways through it.
    Leg& first = c.leg("from the start to the volcano gate", "Game Start");
    c.through(first, door21);
    c.collect(first, redInk, "the red ink");
    c.pass(first, Kind::ColourDoor, redDoor, 'r', 'R', "the red door");
    c.announce("A force field pushes you back.\nShoot its switch to turn it off.", c.at('c', 190, 110));
    c.step(first, Kind::Switch, fieldSwitch, c.centreOf(fieldSwitch), "the yellow switch of the force field", kForceFieldSwitch);
    c.pass(first, Kind::Field, field, 'c', 'F', "the force field");
    c.through(first, lock22);
    c.through(first, lock1);
    c.through(first, lock2);
    c.announce("The first boss waits below.\nSave at the station first.", c.at('o', -260, 120));
    c.step(first, Kind::Fight, bossStart, c.centreOf(boss), "the arena of the first boss");
    c.step(first, Kind::Boss, boss, c.centreOf(boss), "the first boss", kFirstBoss);
    c.announce("The boss kept this switch:\nit opens the way on.", c.at('Z', 0, 180));
    c.through(first, way51);
    c.collect(first, missiles, "the missiles");
    c.exitBy(first, volcanoGate);
    const std::vector<int32_t> done = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, 30, 31, kFirstBoss, kWayToVolcano, 16};
    c.exitBy(c.leg("back from the volcano, and out again", "Gate 4 Start", done), volcanoGate);
    Leg& lower = c.leg("from the factory's top to its floor", "Gate 2 Start", done);
    c.exitBy(lower, factoryFloor);
    c.exitBy(c.leg("from the factory's floor to its top", "Gate 3 Start", done), factoryTop);
    std::vector<int32_t> green = done;
    green.push_back(kGreenGun);
    Leg& forest = c.leg("from the forest's gate, through green ink, back to the forest", "Gate 1 Start", green);
    c.step(forest, Kind::ColourDoor, greenCage, where(c.at('j', -60, 0)), "the green door");
    c.exitBy(forest, forestGate);
    c.exitBy(c.leg("from the forest's gate to the factory", "Gate 1 Start", green), factoryTop);
    (void)lock3;
    return c.take();
}

Level volcano(std::vector<int32_t>& links) {
    // The hall of the gate from the wasteland round a rock, the locked tunnel to the arena at the
    // goal (-418, 1018), below it the cave of the gate to the factory, the hot tunnel with its
    // crusher, the lava cave and its locked rooms down to the blue ink at (-1295, 3533).
    Plan c("The Volcano",
           {"################...G.g",
            "#########xRoQlPk......",
            "#########q######......",
            "##.....##$#.......##..",
            "##.....##w#...e...##..",
            "##...Z.vu.#..L........",
            "##.....####.........T.",
            "##.....####M..........",
            "####U########.......#4",
            "#...H.h..####.........",
            "3........VCyY...##....",
            "#############...##....",
            "..B..##.....#..N......",
            ".....zrd....#.....j...",
            ".....##.....######p###",
            ".S...##.....#.........",
            "...m.##.....ni........",
            ".....##.....#........."},
           {{0.97f, 0.92f, 0.88f, 1},
            {{0.98f, 0.88f, 0.82f, 1}, {0.95f, 0.86f, 0.8f, 1}, {0.99f, 0.9f, 0.78f, 1}, {0.93f, 0.84f, 0.84f, 1}},
            55,
            {kEmberCrack, kAshHeap, kBoulder}});
    const size_t wastelandGate = c.gate(8, 'g', 'G', "the Wasteland");
    c.stationAt("Volcano Station", c.at('T'));
    c.ground(kLava, 'L', 300);
    const size_t missiles = c.pickupAt(129, c.at('M'), linkOf(kMissiles));
    c.enemyAt(193, c.at('e'), 20, script::kRush, 36);
    const struct {
        char sw;
        double across;
        char door;
    } top[] = {{'k', -80, 'P'}, {'l', -80, 'Q'}, {'o', -80, 'R'}, {'x', -80, 'q'}},
      deep[] = {{'j', 80, 'p'}, {'i', -80, 'n'}, {'d', -80, 'r'}};
    std::vector<Lock> volcanoLocks, deepLocks;
    for (int i = 0; i < 4; ++i)
        volcanoLocks.push_back(c.lock("Volcano Lock " + std::to_string(i + 1), top[i].sw, top[i].across, top[i].door, kRed, nextLock(links)));
    c.stationAt("Arena Station", c.at('$'));  // where the warning says to save
    c.trigger("Boss Warning", 'w');
    c.arenaDoor("Boss Door 1", 'u');
    c.trigger("Boss Start", 'v');
    const size_t bossStart = c.last();
    const size_t boss = c.bossAt("Boss", 121, c.at('Z'), 800, linkOf(kVolcanoBoss), script::kChaseAndFire, 110);  // at the goal
    c.arenaDoor("Boss Door 2", 'U');
    const size_t factoryGate = c.gate(9, 'h', 'H', "the Factory");
    c.starAt(3, c.at('3'));
    c.ground(kLava, 'V', 300);  // the hot tunnel: a light ship burns here
    c.crusher('C');
    const Lock lava = c.lock("Lava 25", 'y', 80, 'Y', kRed, linkOf(kLavaRun));
    c.starAt(4, c.at('4'));
    c.ground(kLava, 'N', 500);
    for (int i = 0; i < 3; ++i)
        deepLocks.push_back(c.lock("Volcano Deep Lock " + std::to_string(i + 1), deep[i].sw, deep[i].across, deep[i].door, kRed, nextLock(links)));
    const Lock blue54{"Blue 54", kRed, linkOf(kBlueGunSwitch), c.switchPoint("Blue 54", c.at('r', -140, -120), kRed, linkOf(kBlueGunSwitch)),
                      c.switchDoor("Blue 54", 'z', linkOf(kBlueGunSwitch), kRed), c.beyond('r', 'z')};
    const size_t blueInk = c.pickupAt(132, c.at('B'), linkOf(kBlueGun));  // at the goal
    c.pickupAt(127, c.at('S'), linkOf(kFirstShield));
    c.pickupAt(129, c.at('m'), linkOf(17));
    c.garrison({274, 273}, 25);

    const std::vector<int32_t> wasteland = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, 30, 31, kFirstBoss, kWayToVolcano, 16};
    Leg& upper = c.leg("from the wasteland's gate to the boss, out to the factory", "Gate 8 Start", wasteland);
    c.collect(upper, missiles, "the missiles");
    for (const Lock& l : volcanoLocks) c.through(upper, l);
    c.step(upper, Kind::Fight, bossStart, c.centreOf(boss), "the arena");
    c.step(upper, Kind::Boss, boss, c.centreOf(boss), "the volcano's boss", kVolcanoBoss);
    c.exitBy(upper, factoryGate);
    c.exitBy(c.leg("back from the wasteland, and out again", "Gate 8 Start", wasteland), wastelandGate);
    std::vector<int32_t> sturdy = wasteland;
    for (int32_t e : {kMissiles, 35, 36, 37, 38, kVolcanoBoss, kFactoryMiniBoss, kShip2, 14}) sturdy.push_back(e);
    Leg& lower = c.leg("from the factory's gate through the hot tunnel to the blue ink", "Gate 9 Start", sturdy);
    c.through(lower, lava);
    for (const Lock& l : deepLocks) c.through(lower, l);
    c.through(lower, blue54);
    c.collect(lower, blueInk, "the blue ink");
    c.exitBy(lower, factoryGate);
    return c.take();
}

Level factory(std::vector<int32_t>& links) {
    // Above: the yard of the gates from the wasteland and the volcano, the store behind the blue
    // door, the locked workshops to the third ship at the goal (3017, -517) behind a field only
    // its engines cross, and the way to the end zone. Below, behind a cracked wall: the floor of
    // the gate from the wasteland's yard, the crusher's shed and the locked run to the mini boss
    // at (1714, 3595).
    Plan c("The Factory",
           {"a....#z#....#.........",
            "..6..#.Ee...F.Y.......",
            ".....#Z#....#.........",
            ".....###############H#",
            ".##T.#5#....#..#..#..s",
            ".....#..m..pP..#.rR...",
            ".....D......#..#..#...",
            "..7..#......#.qQ..#...",
            "b....#...C.c#..#..#...",
            "##K###################",
            "....#+#..#......######",
            "......#.x#......iow.$.",
            ".V....k..#.M....#####.",
            "v.....#..#......#...#.",
            "..##..#.L###O####.....",
            "..##..#..#.g..h.#...#.",
            "......###############.",
            "......1I2J3N4S8U9W0X.."},
           {{0.95f, 0.95f, 0.93f, 1},
            {{0.92f, 0.93f, 0.94f, 1}, {0.95f, 0.94f, 0.9f, 1}, {0.9f, 0.92f, 0.9f, 1}, {0.96f, 0.93f, 0.93f, 1}},
            0,
            {kCog, kPipePlate, kBlock}});
    c.marker("Gate 6 Start", '6', 0);  // arriving from the wasteland's gate 2
    const size_t wastelandTop = c.gate(106, 'a', '6', "the Wasteland");
    c.stationAt("Factory Station", c.at('T'));
    const size_t volcanoGate = c.gate(7, 'b', '7', "the Volcano");
    const size_t blueDoor = c.colourDoor('D', kBlue);
    const size_t iceGate = c.gate(10, 'c', 'C', "the Ice Caves");  // behind blue ink
    c.pickupAt(135, c.at('m'), linkOf(kBeam));
    c.starAt(5, c.at('5'));
    const struct {
        char sw;
        double across;
        char door;
    } upper[] = {{'p', 80, 'P'}, {'q', 80, 'Q'}, {'r', -80, 'R'}};
    std::vector<Lock> factoryLocks, floorLocks;
    for (int i = 0; i < 3; ++i)
        factoryLocks.push_back(c.lock("Factory Lock " + std::to_string(i + 1), upper[i].sw, upper[i].across, upper[i].door, kYellow, nextLock(links)));
    // The third ship: its switch sits in a corner behind a wall that only waves pass through.
    const Lock ship11{"Ship 11", kGreen, linkOf(27), c.switchPoint("Ship 11", c.at('s', 135, -135), kGreen, linkOf(27)), 0,
                      where(c.at('H', 0, -370))};
    c.put(kBlock, "Wall", c.at('s', 75, -75), 40, 200, 45, kWall, 0, kWallLayer);
    const size_t ship11Door = c.switchDoorAt("Ship 11", c.at('H', 0, Plan::kMouth), c.span(), linkOf(27), kGreen);
    const size_t ship3 = c.pickupAt(126, c.at('Y'), linkOf(kShip3));  // at the goal
    // It pushes back whoever comes from the third ship's room; only that ship's engines cross it.
    const size_t field = c.forceFieldAt(c.at('F'), 0, c.span(), 0, 0);
    c.hintAt("Only stronger engines\nget through this field.", c.at('F', -330, 120));
    const Lock end63 = c.lock("End 63", 'e', -80, 'E', kYellow, linkOf(kWayToEndZone));
    const size_t endGate = c.gate(100, 'z', 'Z', "the End Zone");
    c.crackedWall('K', linkOf(28));
    const size_t wastelandFloor = c.gate(5, 'v', 'V', "the Wasteland");
    c.starAt(6, c.at('+'));
    c.crusher('k');
    c.enemyAt(197, c.at('x'), 60, script::kChase);
    c.stationAt("Lower Station", c.at('L'));
    const char floorCells[7][2] = {{'1', 'I'}, {'2', 'J'}, {'3', 'N'}, {'4', 'S'}, {'8', 'U'}, {'9', 'W'}, {'0', 'X'}};
    for (int i = 0; i < 7; ++i)
        floorLocks.push_back(c.lock("Factory Floor Lock " + std::to_string(i + 1), floorCells[i][0], 80, floorCells[i][1], kYellow, nextLock(links)));
    c.stationAt("Arena Station", c.at('$'));  // where the warning says to save
    c.trigger("Boss Warning", 'w');
    c.arenaDoor("Mini Boss Door 1", 'o');
    c.trigger("Mini Boss Start", 'i');
    const size_t miniStart = c.last();
    const size_t mini = c.bossAt("Mini Boss", 197, c.at('M'), 300, linkOf(kFactoryMiniBoss), script::kChaseAndFire, 90);  // at the goal
    c.arenaDoor("Mini Boss Door 2", 'O');
    const size_t ship2 = c.pickupAt(125, c.at('g'), linkOf(kShip2));
    c.pickupAt(278, c.at('h'), linkOf(14));
    c.garrison({273, 276}, 25);

    std::vector<int32_t> progress = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, 30, 31, kFirstBoss, kWayToVolcano, 16,
                                     kMissiles, 35, 36, 37, 38, kVolcanoBoss};
    c.exitBy(c.leg("from the volcano's gate to the wasteland's", "Gate 7 Start", progress), wastelandTop);
    Leg& floor = c.leg("from the wasteland's floor gate to the mini boss and the sturdier ship", "Gate 5 Start", progress);
    for (const Lock& l : floorLocks) c.through(floor, l);
    c.step(floor, Kind::Fight, miniStart, c.centreOf(mini), "the mini boss's arena");
    c.step(floor, Kind::Boss, mini, c.centreOf(mini), "the mini boss", kFactoryMiniBoss);
    c.collect(floor, ship2, "the sturdier ship");
    c.exitBy(floor, wastelandFloor);
    for (int32_t e : {61, 62, 64, 65, 66, 67, 68, kFactoryMiniBoss, kShip2, 14}) progress.push_back(e);
    c.exitBy(c.leg("from the wasteland's top gate to the volcano", "Gate 6 Start", progress), volcanoGate);
    for (int32_t e : {kLavaRun, 39, 40, 57, kBlueGunSwitch, kBlueGun}) progress.push_back(e);
    Leg& blue = c.leg("from the volcano's gate through the blue door to the ice caves", "Gate 7 Start", progress);
    c.step(blue, Kind::ColourDoor, blueDoor, where(c.at('D', 370, 0)), "the blue door");
    c.exitBy(blue, iceGate);
    c.exitBy(c.leg("back from the ice caves, and out again", "Gate 10 Start", progress), iceGate);
    for (int32_t e : {29, kGreenGun, 69, 70, 77, 78, 79, kIceBoss, kWaveGun, 80, 81, 82, kForestBoss}) progress.push_back(e);
    Leg& third = c.leg("from the wasteland's top gate to the third ship and the end zone", "Gate 6 Start", progress);
    c.step(third, Kind::ColourDoor, blueDoor, where(c.at('D', 370, 0)), "the blue door");
    for (const Lock& l : factoryLocks) c.through(third, l);
    c.step(third, Kind::Switch, ship11.sw, c.centreOf(ship11.sw), "the green switch of Ship 11, behind a wall waves pass", 27);
    c.step(third, Kind::Door, ship11Door, ship11.beyond, "the green door Ship 11", 27);
    c.collect(third, ship3, "the third ship");
    c.pass(third, Kind::Field, field, 'Y', 'F', "the field only the third ship crosses");
    c.through(third, end63);
    c.exitBy(third, endGate);
    progress.push_back(kShip3);
    progress.push_back(kWayToEndZone);
    c.exitBy(c.leg("back from the end zone, and out again", "Gate 100 Start", progress), endGate);
    return c.take();
}

Level iceCaves(std::vector<int32_t>& links) {
    // The frozen hall of the gate from the factory round an ice block, the great cave of the
    // green ink behind door 29, below it the icy maze round its core of dead ends, its way out
    // locked four times, the arena at the goal (-406, 2431), and behind green ink the cave of
    // the gate to the forest.
    Plan c("The Ice Caves",
           {".............#.....G.g",
            ".##..........#........",
            "...n.........#...##...",
            ".........h.H.Yi..##...",
            ".##..........#.....f..",
            ".........j...#T.I...#7",
            "#########J############",
            "#.....###.............",
            "#.....#######.####.##.",
            "#....Zvuw.#..#...#..#.",
            "#.....###$#.##.#.#.##.",
            "#.....###.#....#....#.",
            "###U#####.###.###.#...",
            "###D#####.#...#...#.#.",
            "K.k...###W#.#.#.#.###.",
            "S....m###y#8#...#...#.",
            "......###X###########.",
            "......###q.Rr.Pp......"},
           {{0.94f, 0.96f, 0.98f, 1},
            {{0.9f, 0.95f, 0.99f, 1}, {0.93f, 0.97f, 0.97f, 1}, {0.88f, 0.93f, 0.98f, 1}, {0.95f, 0.95f, 0.99f, 1}},
            25,
            {kIceCrystals, kFrost, kBoulder}});
    const size_t factoryGate = c.gate(15, 'g', 'G', "the Factory");
    c.stationAt("Ice Station", c.at('T'));
    c.ground(291, 'I', 360);
    c.enemyAt(241, c.at('f'), 20, script::kFlutter);
    c.starAt(7, c.at('7'));
    const Lock ice29 = c.lock("Ice 29", 'i', 80, 'Y', kBlue, linkOf(29));
    const size_t greenInk = c.pickupAt(133, c.at('n'), linkOf(kGreenGun));
    const size_t oneWay = c.gate(11, 'h', 'H', "the Forest");  // one way
    const Lock iceLock1 = c.lock("Ice Lock 1", 'j', 80, 'J', kBlue, nextLock(links));
    c.starAt(8, c.at('8'));
    const struct {
        char sw;
        double across;
        char door;
    } deep[] = {{'p', 80, 'P'}, {'r', -80, 'R'}, {'q', -80, 'X'}, {'y', 80, 'W'}};
    std::vector<Lock> iceLocks;
    for (int i = 0; i < 4; ++i)
        iceLocks.push_back(c.lock("Ice Deep Lock " + std::to_string(i + 1), deep[i].sw, deep[i].across, deep[i].door, kBlue, nextLock(links)));
    c.stationAt("Arena Station", c.at('$'));  // where the warning says to save
    c.trigger("Boss Warning", 'w');
    c.arenaDoor("Boss Door 1", 'u');
    c.trigger("Boss Start", 'v');
    const size_t bossStart = c.last();
    const size_t boss = c.bossAt("Boss", 265, c.at('Z'), 700, linkOf(kIceBoss), script::kChaseAndFire, 100);  // at the goal
    c.arenaDoor("Boss Door 2", 'U');
    const size_t greenDoor = c.colourDoor('D', kGreen);
    const size_t forestGate = c.gate(16, 'k', 'K', "the Forest");
    c.pickupAt(128, c.at('S'), linkOf(12));
    c.pickupAt(129, c.at('m'), linkOf(18));
    c.garrison({276, 272}, 25);

    std::vector<int32_t> progress = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, 30, 31, kFirstBoss, kWayToVolcano, 16,
                                     kMissiles, 35, 36, 37, 38, kVolcanoBoss, 61, 62, 64, 65, 66, 67, 68, kFactoryMiniBoss,
                                     kShip2, 14, kLavaRun, 39, 40, 57, kBlueGunSwitch, kBlueGun};
    c.exitBy(c.leg("from the factory's gate, and back", "Gate 15 Start", progress), factoryGate);
    Leg& boss1 = c.leg("from the factory's gate to the green ink and the boss, out to the forest", "Gate 15 Start", progress);
    c.through(boss1, ice29);
    c.collect(boss1, greenInk, "the green ink");
    c.through(boss1, iceLock1);
    for (const Lock& l : iceLocks) c.through(boss1, l);
    c.step(boss1, Kind::Fight, bossStart, c.centreOf(boss), "the arena");
    c.step(boss1, Kind::Boss, boss, c.centreOf(boss), "the ice caves' boss", kIceBoss);
    c.pass(boss1, Kind::ColourDoor, greenDoor, 'U', 'D', "the green door");
    c.exitBy(boss1, forestGate);
    for (int32_t e : {29, kGreenGun, 69, 70, 77, 78, 79, kIceBoss}) progress.push_back(e);
    Leg& back = c.leg("from the forest's gate through green ink to the one-way gate", "Gate 16 Start", progress);
    c.step(back, Kind::ColourDoor, greenDoor, where(c.at('D', 0, -370)), "the green door");
    c.exitBy(back, oneWay);
    return c.take();
}

Level forest(std::vector<int32_t>& links) {
    // The glade of the gates among its trees, a path locked three times winding down to the
    // race ring round the thicket with the last star caged in it, two locked clearings with the
    // ninth star, and a way locked three more times up to the arena by the goal (5060, -333).
    Plan c("The Forest",
           {"a.A......#...#mH.U....",
            ".......T.#...#####....",
            "...#.....#..kK$Wuv..Z.",
            "....M.#..#...#####....",
            ".........#...#####....",
            ".p....B.b#...#########",
            "#P########...#........",
            ".......q.#...Jj.......",
            "#######Q##...#........",
            ".r.......##########I##",
            "#R########...#..#..i..",
            ".............#..#.....",
            "S...s........#.gL.....",
            ".#####0####..#..#.....",
            "F##########..#..#.....",
            ".##########..#..#.....",
            "E..........hfO..#.....",
            "........e....#..#...#9"},
           {{0.95f, 0.97f, 0.93f, 1},
            {{0.9f, 0.96f, 0.88f, 1}, {0.94f, 0.97f, 0.86f, 1}, {0.88f, 0.94f, 0.9f, 1}, {0.93f, 0.95f, 0.84f, 1}},
            45,
            {kTreeTop, kDryBush, kTreeTop, kBoulder}});
    const size_t iceGate = c.gate(14, 'a', 'A', "the Ice Caves");
    c.marker("Gate 13 Start", 'M', 90);  // where the one-way gate from the ice caves arrives
    c.put(kArrivalPad, "Arrival", c.at('M'), 96, 96, 0, kInert, 0, kFloorLayer);
    c.stationAt("Forest Station", c.at('T'));
    const size_t wastelandGate = c.gate(12, 'b', 'B', "the Wasteland");
    const size_t wave = c.pickupAt(136, c.at('p'), linkOf(kWaveGun));
    const struct {
        char sw;
        double across;
        char door;
    } path[] = {{'p', 80, 'P'}, {'q', 80, 'Q'}, {'r', -80, 'R'}},
      clearings[] = {{'f', 80, 'O'}, {'g', -80, 'L'}},
      deep[] = {{'i', 80, 'I'}, {'j', -80, 'J'}, {'k', -80, 'K'}};
    std::vector<Lock> pathLocks, clearingLocks, deepLocks;
    for (int i = 0; i < 3; ++i)
        pathLocks.push_back(c.lock("Forest Path Lock " + std::to_string(i + 1), path[i].sw, path[i].across, path[i].door, kGreen, nextLock(links)));
    c.ground(290, 's', 360);
    // The forest race: the post starts it and puts the ship on the start line beyond it (the
    // post stays active); the post again within 25 seconds opens the race door.
    c.trigger("ForestRace", 'F', 120);
    c.marker("ForestRaceStart", 'S', -90);
    c.marker("ForestRaceEnd", 'E', 90);
    // The race prize, the last star, caged in the thicket.
    c.starAt(10, c.at('0'));
    c.cage('0', kCageDoor, "Race Door", 0, 0, kNoInk);
    c.hintAt("Win the race\nto open this door.", c.at('0', 420, 0));
    c.pickupAt(137, c.at('h'), linkOf(kHoming));
    c.enemyAt(260, c.at('e'), 40, script::kPulse);
    for (int i = 0; i < 2; ++i)
        clearingLocks.push_back(c.lock("Forest Lock " + std::to_string(i + 1), clearings[i].sw, clearings[i].across,
                                       clearings[i].door, kGreen, nextLock(links)));
    c.starAt(9, c.at('9'));
    for (int i = 0; i < 3; ++i)
        deepLocks.push_back(c.lock("Deep Forest Lock " + std::to_string(i + 1), deep[i].sw, deep[i].across, deep[i].door, kGreen, nextLock(links)));
    // It hunts only once it is in sight: a boss that hovered after the ship from the start
    // would follow it through the trees.
    c.stationAt("Arena Station", c.at('$'));  // where the warning says to save
    c.trigger("Boss Warning", 'W');
    c.arenaDoor("Boss Door 1", 'u');
    c.trigger("Boss Start", 'v');
    const size_t bossStart = c.last();
    const size_t boss = c.bossAt("Boss", 285, c.at('Z'), 700, linkOf(kForestBoss), script::kChaseAndFire, 100);
    c.arenaDoor("Boss Door 2", 'U');
    c.pickupAt(280, c.at('H'), linkOf(13));
    c.pickupAt(129, c.at('m'), linkOf(19));
    c.garrison({272, 273}, 25);

    std::vector<int32_t> progress = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, 30, 31, kFirstBoss, kWayToVolcano, 16,
                                     kMissiles, 35, 36, 37, 38, kVolcanoBoss, 61, 62, 64, 65, 66, 67, 68, kFactoryMiniBoss,
                                     kShip2, 14, kLavaRun, 39, 40, 57, kBlueGunSwitch, kBlueGun, 29, kGreenGun, 69, 70, 77, 78, 79, kIceBoss};
    c.exitBy(c.leg("from the ice caves' gate, and back", "Gate 14 Start", progress), iceGate);
    Leg& toBoss = c.leg("from the one-way gate to the boss, out to the wasteland", "Gate 13 Start", progress);
    c.collect(toBoss, wave, "the wave gun");
    for (const Lock& l : pathLocks) c.through(toBoss, l);
    for (const Lock& l : clearingLocks) c.through(toBoss, l);
    for (const Lock& l : deepLocks) c.through(toBoss, l);
    c.step(toBoss, Kind::Fight, bossStart, c.centreOf(boss), "the arena");
    c.step(toBoss, Kind::Boss, boss, c.centreOf(boss), "the forest's boss", kForestBoss);
    c.exitBy(toBoss, wastelandGate);
    for (int32_t e : {kWaveGun, 80, 81, 82, 83, 84, 85, 86, 87, kForestBoss}) progress.push_back(e);
    c.exitBy(c.leg("from the wasteland's gate, and back", "Gate 12 Start", progress), wastelandGate);
    return c.take();
}

Level endZone() {
    // The hall of the gate from the factory with its gallery, the passage of the nine star
    // doors, and the arena of the last fight behind the door that closes on it.
    Plan c("The End Zone",
           {"######################", "######################", "######################",
            "######################", "######################", "######################",
            "######################", "######################", "######################",
            "..T...........#.......",
            "........##....#.....Z.",
            "..............#.......",
            "....###########m......",
            "....123456789Dv...P...",
            "....###########.......",
            "....###########.......",
            ".G..###########.....L.",
            "g...###########......."},
           {{0.95f, 0.95f, 0.95f, 1}, {{0.93f, 0.93f, 0.96f, 1}, {0.96f, 0.94f, 0.9f, 1}, {0.91f, 0.9f, 0.9f, 1}}, 0,
            {kCog, kPipePlate, kFrost}});
    const size_t factoryGate = c.gate(99, 'g', 'G', "the Factory");
    c.stationAt("End Station", c.at('T'));
    // A door for each of the first nine stars, in the ink of the star's area.
    const int32_t colours[] = {kYellow, kYellow, kRed, kRed, kYellow, kYellow, kBlue, kBlue, kGreen};
    Leg& last = c.leg("from the factory's gate through the star doors to the last fight", "Gate 99 Start");
    c.announce("A door for each star you found:\nthe stars open them.", c.at('1', -370, -260));
    for (int i = 0; i < 9; ++i) {
        const char cell = static_cast<char>('1' + i);
        const Placed p = c.at(cell);
        tint(c.put(kSwitchDoor, numbered("Star Door %d", i + 1), p, 32, c.span(), p.angle, kWall, 0, kWallLayer, 0,
                   linkOf(kFirstStar + i)),
             inkOfColour(colours[i]));
        c.step(last, Kind::Door, c.last(), where(c.at(cell, 370, 0)), numbered("star door %d", i + 1), kFirstStar + i);
    }
    // The way back closes behind the ship at the start of the last fight.
    const Placed door = c.at('D');
    SpriteListRecord& boss = c.put(kSwitchDoor, "Boss Door", door, 32, c.span(), door.angle, kInert, 0, kWallLayer);
    boss.alpha = 0.35;
    c.trigger("Preboss Start", 'v');
    c.step(last, Kind::Trigger, c.last(), where(c.at('v', 370, 0)), "the line of the last fight");
    c.put(kMarkerType, "Preboss Start marker", c.at('m'), 32, 32, 0, kInert, 0, kFloorLayer);
    // The guardian and its decoys wait unseen until the pen draws them in.
    c.put(121, "Preboss1", c.at('P'), 100, 100, 0, kInert, 0, kHidden, 400);
    const double decoys[4][2] = {{-260, -200}, {240, -220}, {-240, 230}, {260, 210}};
    for (const auto& d : decoys) c.put(121, "Preboss1Decoy", c.at('P', d[0], d[1]), 60, 60, 0, kInert, 0, kHidden, 1);
    // The last save before the end boss: touchable only just before it assembles.
    c.put(kStation, "Last Station", c.at('L'), 64, 64, 0, kInert, 0, kWallLayer, 1, 99998);
    // The end boss is one sprite by name and type; its parts hang on it by their names.
    c.put(226, "LastBoss", c.at('Z'), 160, 160, 0, kInert, 0, kHidden, 3000);
    c.put(264, "LastBoss.body", c.at('Z'), 90, 90, 0, kInert, 0, kHidden, 1500);
    c.put(240, "LastBoss.shadow", c.at('Z', 10, 10), 170, 170, 0, kInert, 0, kHidden);
    c.put(273, "LastBoss.lid", c.at('Z'), 70, 70, 0, kInert, 0, kHidden, 800);
    c.put(240, "LastBoss.lid.shadow", c.at('Z', 5, 6), 80, 80, 0, kInert, 0, kHidden);
    last.before = {kDoorSwitch, kRedGun, kForceFieldSwitch, kLockSwitch, kFirstBoss, kWayToVolcano, kVolcanoBoss, kFactoryMiniBoss,
                   kBlueGun, kGreenGun, kIceBoss, kForestBoss, kShip2, kShip3, kWayToEndZone};
    c.exitBy(c.leg("from the factory's gate, and back", "Gate 99 Start", last.before), factoryGate);
    return c.take();
}

Level raceTrack() {
    // A ring of wide lanes round an infield, with rocks to fly round, barred beside the start
    // line so that the race runs the whole way round to the finish; the start, the finish and the board before the start
    // stand in a narrow tunnel, and the prize is caged just past the finish.
    Plan c("RaceTrack",
           {".......########.....g.",
            ".......########.......",
            ".......F.*#.S.I....G..",
            ".......########.......",
            ".......########.......",
            ".....############.....",
            ".....############.....",
            ".....############.....",
            ".....############..#..",
            ".....############.....",
            ".....############.....",
            ".....############.....",
            ".....############.....",
            "......................",
            "..............C.......",
            "......#..M............",
            "......................",
            "......................"},
           {{0.96f, 0.94f, 0.88f, 1}, {{0.95f, 0.92f, 0.84f, 1}, {0.93f, 0.9f, 0.86f, 1}}, 30, {kPebbles, kBoulder}});
    const size_t home = c.gate(18, 'g', 'G', "the Wasteland");
    Leg& race = c.leg("from the wasteland's gate round the track to the prize", "Gate 18 Start");
    // The start and the finish are narrows in the lane, each closed by its line.
    c.announce("The race starts in the tunnel\nto the west.", c.at('G', -60, 150));
    c.trigger("Race Info", 'I');
    c.step(race, Kind::Trigger, c.last(), c.centreOf(c.last()), "the race's board");
    c.announce("The start line:\nthen once round the track.", c.at('I', 0, 120));
    c.trigger("Race Start", 'S');
    c.step(race, Kind::Trigger, c.last(), c.centreOf(c.last()), "the start line");
    c.ground(kMud, 'M', 300);
    c.crusher('C');
    c.trigger("Race Finish", 'F');
    const size_t finish = c.last();
    c.point("Before Finish", c.at('F', -200, 0));
    c.point("After Finish", c.at('F', 200, 0));
    c.hintAt("The finish line", c.at('F', -300, 120));
    const size_t door = c.cage('*', kCageDoor, "Race Door", 0, 0, kNoInk);
    c.hintAt("Win the race\nto open this door.", c.at('*', -250, -120));
    const size_t prize = c.pickupAt(277, c.at('*'), linkOf(kRacePrize));
    c.announce("Round the track, through\nthe finish line, fast!", c.at('S', 0, 120));
    c.step(race, Kind::Trigger, finish, where(c.at('F', 200, 0)), "the finish line");
    c.step(race, Kind::Door, door, c.centreOf(prize), "the race door, open to a winner");
    c.collect(race, prize, "the prize");
    c.exitBy(race, home);
    return c.take();
}

Level tutorial(std::vector<int32_t>& links) {
    // The room of the keys, behind the door the room of the station, and the gate's room.
    Plan c("Tutorial",
           {"S.y.#....#..##########",
            "...p#.T..#..##########",
            "....#....#.G##########",
            "...aA.#e....##########",
            "....#.#..#.g##########",
            "....#....#..##########",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################",
            "######################"},
           {{0.96f, 0.95f, 0.9f, 1}, {{0.95f, 0.95f, 0.9f, 1}, {0.93f, 0.95f, 0.92f, 1}}, 0, {}});
    c.marker("Tutorial Start", 'S', 0);
    // The keys, as the player has bound them: each label is renamed to its key.
    const struct {
        const char* text;
        const char* key;
    } keys[] = {{"Forward", "UpKey"}, {"Back", "DownKey"}, {"Left", "LeftKey"}, {"Right", "RightKey"}, {"Fire", "FireKey"},
                {"Menu", "MenuKey"}};
    for (int i = 0; i < 6; ++i) {
        const Placed p = c.at('S', 120, 260 + 110.0 * i);
        c.labelAt(std::string(keys[i].text) + ":", p, 24);
        SpriteListRecord& key = c.put(kGround, keys[i].key, moved(p, 150, 0), 10, 28, 0, 99, 0, kItemLayer, 2);
        key.red = 0.8;
        key.green = key.blue = 0.1;
    }
    Leg& leg = c.leg("from the keys to the gate back to the menu", "Tutorial Start");
    c.collect(leg, c.pickupAt(130, c.at('y'), 0), "the yellow ink");
    c.collect(leg, c.pickupAt(134, c.at('p'), 0), "the pellet gun");
    // On the way down from the pellets to the switch, in view with it; the way comes down beside
    // the door's wall, so that the door shows whenever the switch does.
    c.hintAt("Shoot the switch to open the door.", c.at('a', -100, -10), 22);
    // Linked, so that a game saved beyond the door finds it open again.
    const Lock door = c.lock("Tutorial Door", 'a', 80, 'A', kYellow, nextLock(links));
    c.through(leg, door);
    c.labelAt("Fly through a save station to save.", c.at('T', -100, -120), 22);
    c.stationAt("Tutorial Station", c.at('T'));
    c.enemyAt(120, c.at('e'), 30, script::kWander);
    c.hintAt("Through the gate, back to the menu.", c.at('g', -40, -120), 22);
    c.exitBy(leg, c.gate(999, 'g', 'G', ""));
    return c.take();
}

}  // namespace

const std::vector<Level>& levels() {
    static const std::vector<Level> all = [] {
        std::vector<int32_t> links = lockEntries();
        std::vector<Level> v;
        v.push_back(wasteland(links));
        v.push_back(volcano(links));
        v.push_back(factory(links));
        v.push_back(iceCaves(links));
        v.push_back(forest(links));
        v.push_back(endZone());
        v.push_back(raceTrack());
        v.push_back(tutorial(links));
        const int32_t mapTypes[] = {235, 237, 236, 238, 239, 231, 230, 232};
        for (size_t i = 0; i < v.size(); ++i) v[i].mapType = mapTypes[i];
        return v;
    }();
    return all;
}

std::vector<SceneSpec> buildLevelScenes() {
    std::vector<SceneSpec> v;
    for (const Level& l : levels()) v.push_back({l.name, l.records});
    return v;
}

const Level* levelNamed(const std::string& name) {
    for (const Level& l : levels())
        if (l.name == name) return &l;
    return nullptr;
}

const Level& busiestLevel() {
    const Level* busiest = &levels().front();
    for (const Level& l : levels())
        if (l.records.size() > busiest->records.size()) busiest = &l;
    return *busiest;
}

Waypoint busiestPlace(const Level& level) {
    Waypoint best{0, 0};
    size_t most = 0;
    for (const Floor& f : level.floors) {
        const Waypoint c{(f.left + f.right) / 2, (f.top + f.bottom) / 2};
        size_t near = 0;
        for (const SpriteListRecord& r : level.records)
            near += std::fabs(r.x + r.width / 2 - c.x) < 700 && std::fabs(r.y + r.height / 2 - c.y) < 550;
        if (near > most) most = near, best = c;
    }
    return best;
}

const Level* levelOfMapType(int32_t type) {
    static const std::pair<int32_t, const char*> maps[] = {{235, "The Wasteland"}, {236, "The Factory"}, {237, "The Volcano"},
                                                           {238, "The Ice Caves"}, {239, "The Forest"},   {230, "RaceTrack"},
                                                           {231, "The End Zone"},  {232, "Tutorial"}};
    for (const auto& [t, name] : maps)
        if (t == type) return levelNamed(name);
    return nullptr;
}

Rgba inkOfColour(int32_t colour) {
    switch (colour) {
        case 1: return {246 / 255.0f, 178 / 255.0f, 26 / 255.0f, 1};
        case 2: return {226 / 255.0f, 7 / 255.0f, 0, 1};
        case 3: return {38 / 255.0f, 141 / 255.0f, 202 / 255.0f, 1};
        case 4: return {0, 170 / 255.0f, 0, 1};
        default: return palette::white;
    }
}

const Level* levelOfMapArea(int area) {
    static const char* names[] = {"", "The Wasteland", "The Factory", "The Volcano", "The Ice Caves", "The Forest"};
    return area >= 1 && area <= 5 ? levelNamed(names[area]) : nullptr;
}

Waypoint mapOffsetOfArea(int area) {
    static const Waypoint offsets[] = {{0, 0}, {73, 26}, {63, 24}, {58, 39}, {50, 37}, {76, 15}};
    return area >= 1 && area <= 5 ? offsets[area] : Waypoint{0, 0};
}

SpriteListRecord levelRecord(int32_t type, const std::string& name, double cx, double cy, double w, double h,
                             double rotation, int32_t solid, int32_t script, int32_t layer, int32_t extra1, int32_t extra2) {
    SpriteListRecord r;
    r.name = name;
    r.spriteType = type;
    r.script = script;
    r.x = cx - w / 2;
    r.y = cy - h / 2;
    r.width = w;
    r.height = h;
    r.red = r.green = r.blue = r.alpha = 1;
    r.rotation = rotation;
    r.solidState = solid;
    r.layer = layer;
    r.extra1 = extra1;
    r.extra2 = extra2;
    return r;
}

}  // namespace resgen
