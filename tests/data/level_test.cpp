// The solo world as described in data/ and as the engine reads it back: gates routed to
// markers that exist, the progress entries on the objects their hints speak of, link ids that
// only switches and their doors (or stars and theirs) share, and enough completion to reach
// 100 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "data/level_space.h"
#include "data/levels.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "gate_routes.h"
#include "generated_set.h"

namespace {

using namespace data_test;
using resgen::Level;
using resgen::levels;

bool isDoor(int32_t type) { return type >= 58 && type <= 61; }
double cx(const SpriteListRecord& r) { return r.x + r.width / 2; }
double cy(const SpriteListRecord& r) { return r.y + r.height / 2; }

std::vector<const SpriteListRecord*> named(const Level& l, const std::string& name) {
    std::vector<const SpriteListRecord*> v;
    for (const SpriteListRecord& r : l.records)
        if (r.name == name) v.push_back(&r);
    return v;
}

// The space of a level at the ship's size, with every door open.
resgen::SpaceGrid space(const Level& l) { return resgen::SpaceGrid(l.records, 30); }

// How far the ship flies from one point of a level to another, every door open; -1 for no way.
double flight(const resgen::SpaceGrid& g, resgen::SpacePoint from, resgen::SpacePoint to) {
    const auto way = g.route(from, to, 150);
    if (way.empty()) return -1;
    double d = 0;
    for (const auto& p : way) d += std::hypot(p.x - from.x, p.y - from.y), from = p;
    return d;
}

resgen::SpacePoint centreOf(const Level& l, const std::string& name) {
    const auto v = named(l, name);
    EXPECT_EQ(v.size(), 1u) << l.name << ": \"" << name << '"';
    return v.empty() ? resgen::SpacePoint{0, 0} : resgen::SpacePoint{cx(*v[0]), cy(*v[0])};
}

// Where the ship comes into a level: its start marker, else the first gate's arrival.
resgen::SpacePoint entry(const Level& l) {
    if (l.name == "The Wasteland") return centreOf(l, "Game Start");
    if (l.name == "Tutorial") return centreOf(l, "Tutorial Start");
    return centreOf(l, "Gate " + std::to_string(named(l, "Gate").at(0)->extra2) + " Start");
}

// How close a point comes to a record's turned rectangle.
double distanceTo(const SpriteListRecord& r, double x, double y) {
    const double a = -r.rotation * std::numbers::pi / 180;
    const double dx = x - cx(r), dy = y - cy(r);
    const double lx = dx * std::cos(a) - dy * std::sin(a), ly = dx * std::sin(a) + dy * std::cos(a);
    return std::hypot(std::max(0.0, std::fabs(lx) - r.width / 2), std::max(0.0, std::fabs(ly) - r.height / 2));
}

TEST(SoloWorld, EveryGateIsRoutedFromBesideItsOwnMarkerToOneThatExists) {
    const std::map<std::string, std::set<int32_t>> gatesOf = {
        {"The Wasteland", {1, 2, 3, 4, 17}}, {"The Factory", {5, 7, 10, 100, 106}}, {"The Volcano", {8, 9}},
        {"The Ice Caves", {11, 15, 16}},    {"The Forest", {12, 14}},              {"RaceTrack", {18}},
        {"The End Zone", {99}},             {"Tutorial", {999}}};
    ASSERT_EQ(levels().size(), gatesOf.size());
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        std::set<int32_t> gates;
        for (const SpriteListRecord* g : named(l, "Gate")) {
            gates.insert(g->extra2);
            EXPECT_EQ(g->spriteType, 164);
            EXPECT_EQ(g->solidState, 4);
            ASSERT_EQ(named(l, "Gate " + std::to_string(g->extra2) + " Start").size(), 1u) << "gate " << g->extra2;
            if (g->extra2 == 999) continue;
            const auto& to = routes().at(g->extra2);
            const Level* there = resgen::levelNamed(to.first);
            ASSERT_NE(there, nullptr);
            EXPECT_EQ(named(*there, to.second).size(), 1u) << "gate " << g->extra2 << " to " << to.second;
        }
        EXPECT_EQ(gates, gatesOf.at(l.name));
    }
    EXPECT_EQ(named(*resgen::levelNamed("The Wasteland"), "Game Start").size(), 1u);
    EXPECT_EQ(named(*resgen::levelNamed("Tutorial"), "Tutorial Start").size(), 1u);
}

TEST(SoloWorld, LiesInsideTheMapGridWithNoMapMarkersAndLoadsWhole) {
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        for (const SpriteListRecord& r : l.records) {
            EXPECT_NE(r.spriteType, 251) << "the game makes the map markers";
            if (r.layer == 1) continue;  // the paper reaches past the walls
            EXPECT_GE(cx(r), resgen::kWorldLeft - 260) << r.name;
            EXPECT_LE(cx(r), resgen::kWorldRight + 260) << r.name;
            EXPECT_GE(cy(r), resgen::kWorldTop - 260) << r.name;
            EXPECT_LE(cy(r), resgen::kWorldBottom + 260) << r.name;
        }
        StillClock clock;
        ZTEngine engine{clock};
        engine.loadProject(projectFile());
        EXPECT_EQ(engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + l.name + ".ZTScene"),
                  static_cast<int32_t>(l.records.size()));
        EXPECT_NE(engine.getSpriteWithName(l.name == "Tutorial" ? "Tutorial Start" : "Gate"), nullptr);
    }
}

TEST(SoloWorld, ProgressEntriesLinksAndTheCompletionAddUp) {
    std::map<int32_t, std::vector<const SpriteListRecord*>> byLink;
    int32_t completion = 0;
    const std::set<int32_t> scored = {125, 126, 127, 128, 129, 131, 132, 133, 135, 136, 137, 277, 278, 279, 280};
    for (const Level& l : levels()) {
        for (const SpriteListRecord& r : l.records) {
            if (r.extra2 >= 1001 && r.extra2 <= 3499) byLink[r.extra2].push_back(&r);
            if (l.name == "Tutorial") continue;
            if (r.spriteType == 62 || r.spriteType == 63) completion += 1;
            if (r.solidState == 4 && scored.count(r.spriteType)) completion += 1;
            if (r.spriteType == 176) completion += 2;
            if (r.name == "Boss" || r.name == "LastBoss") completion += 3;
            if (r.name == "Mini Boss") completion += 2;
        }
    }
    EXPECT_GE(completion, 99);
    std::set<int32_t> fixed;
    for (int32_t e = 1; e <= 11; ++e) fixed.insert(e);
    for (int32_t e = 21; e <= 25; ++e) fixed.insert(e);
    for (int32_t e = 50; e <= 56; ++e) fixed.insert(e);
    fixed.insert(63);
    for (int32_t e : fixed) EXPECT_TRUE(byLink.count(1000 + e)) << "entry " << e << " is on nothing";
    for (const auto& [link, users] : byLink) {
        SCOPED_TRACE(link);
        const int32_t entry = link - 1000;
        EXPECT_FALSE(entry >= 71 && entry <= 76) << "an area's entry";
        EXPECT_LT(entry, 100) << "a map cell's entry";
        // One owner; whatever shares its link opens with it: doors and force fields behind a
        // switch, the End Zone's doors behind a star.
        int owners = 0;
        for (const SpriteListRecord* r : users) {
            const bool follower = isDoor(r->spriteType) || (r->spriteType == 164 && r->name == "Force Field");
            owners += !follower;
        }
        EXPECT_EQ(owners, 1);
        if (link == 1050) {
            EXPECT_EQ(users.size(), 1u) << "the last star shares its link";
        }
        if (link >= 1041 && link <= 1050) {
            for (const SpriteListRecord* r : users) EXPECT_TRUE(r->spriteType == 176 || isDoor(r->spriteType));
        }
    }
    // The race prize is entry 8, behind the race door.
    const Level& race = *resgen::levelNamed("RaceTrack");
    ASSERT_EQ(byLink[1008].size(), 1u);
    const auto g = space(race);
    const resgen::SpacePoint from = centreOf(race, "Gate 18 Start");
    EXPECT_GT(flight(g, from, {cx(*byLink[1008][0]), cy(*byLink[1008][0])}), flight(g, from, centreOf(race, "Race Door")));
}

TEST(SoloWorld, GoalsOfThePauseMapLieInTheirLevels) {
    const struct {
        const char* level;
        double x, y;
    } goals[] = {{"The Wasteland", -1580, 3450}, {"The Volcano", -418, 1018}, {"The Factory", 1714, 3595},
                 {"The Volcano", -1295, 3533},  {"The Ice Caves", -406, 2431}, {"The Forest", 5060, -333},
                 {"The Factory", 3017, -517}};
    for (const auto& goal : goals) {
        SCOPED_TRACE(std::string(goal.level) + " " + std::to_string(goal.x));
        const Level& l = *resgen::levelNamed(goal.level);
        EXPECT_GT(flight(space(l), entry(l), {goal.x, goal.y}), 0)
            << "the ship reaches the goal";
    }
}

TEST(SoloWorld, RacesRunFromTheirStartAndTheForestPostLiesClearOfItsStartLine) {
    const Level& race = *resgen::levelNamed("RaceTrack");
    const auto g = space(race);
    const resgen::SpacePoint from = centreOf(race, "Gate 18 Start");
    double last = 0;
    for (const char* stop : {"Race Info", "Race Start", "Race Finish", "Race Door"}) {
        const double d = flight(g, from, centreOf(race, stop));
        EXPECT_GT(d, last) << stop;
        last = d;
    }
    const Level& forest = *resgen::levelNamed("The Forest");
    const auto post = named(forest, "ForestRace");
    ASSERT_EQ(post.size(), 1u);
    for (const char* marker : {"ForestRaceStart", "ForestRaceEnd"}) {
        const resgen::SpacePoint m = centreOf(forest, marker);
        EXPECT_GT(distanceTo(*post[0], m.x, m.y), 60) << marker;
    }
    EXPECT_EQ(named(forest, "Race Door").size(), 1u);
}

TEST(SoloWorld, TheEndZoneHoldsTheLastFightWithTheEndBossAsOneSprite) {
    const Level& end = *resgen::levelNamed("The End Zone");
    for (int32_t link = 1041; link <= 1049; ++link) {
        int doors = 0;
        for (const SpriteListRecord& r : end.records) doors += isDoor(r.spriteType) && r.extra2 == link;
        EXPECT_EQ(doors, 1) << link;
    }
    for (const char* name : {"Preboss Start", "Preboss Start marker", "Boss Door", "Preboss1"}) EXPECT_EQ(named(end, name).size(), 1u) << name;
    EXPECT_GE(named(end, "Preboss1Decoy").size(), 2u);
    int touchable = 0;
    for (const SpriteListRecord& r : end.records) touchable += r.extra2 == 99998 && r.solidState == 0;
    EXPECT_EQ(touchable, 1);
    // Handed over by its name, ending the game by its type: one sprite carries both.
    int endBosses = 0;
    for (const Level& l : levels())
        for (const SpriteListRecord& r : l.records) endBosses += r.spriteType == 226;
    EXPECT_EQ(endBosses, 1);
    ASSERT_EQ(named(end, "LastBoss").size(), 1u);
    EXPECT_EQ(named(end, "LastBoss")[0]->spriteType, 226);
    for (const char* part : {"LastBoss", "LastBoss.body", "LastBoss.shadow", "LastBoss.lid", "LastBoss.lid.shadow"}) {
        const auto p = named(end, part);
        ASSERT_EQ(p.size(), 1u) << part;
        EXPECT_EQ(p[0]->layer, 0) << part << " shows before the assembly";
        EXPECT_EQ(p[0]->solidState, 0) << part;
    }
}

// Every text of a level lies on the floor the ship flies over, none across a wall or off into the
// rock. A key's caption is written with the key's name, "Enter (keypad)" at the longest.
TEST(SoloWorld, EveryTextIsWrittenOnTheFloor) {
    constexpr double kAdvance = 0.43;  // the fonts' mean advance, as a share of the text's height
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        const resgen::SpaceGrid g(l.records, 0, 10);
        const std::vector<uint8_t> floor = g.reach(entry(l));
        for (const SpriteListRecord& r : l.records) {
            if (r.solidState != 99) continue;
            const bool keyName = r.name.size() > 3 && r.name.compare(r.name.size() - 3, 3, "Key") == 0;
            const double width = kAdvance * r.height * static_cast<double>(keyName ? 14 : r.name.size());
            for (double x = r.x; x <= r.x + width; x += 10) {
                const int i = g.index(x, cy(r));
                EXPECT_TRUE(i >= 0 && floor[static_cast<size_t>(i)])
                    << '"' << r.name << "\" leaves the floor at (" << x << ", " << cy(r) << ")";
                if (i < 0 || !floor[static_cast<size_t>(i)]) break;
            }
        }
    }
}

TEST(SoloWorld, TheTutorialTeachesTheKeysAndLeadsToTheMenu) {
    const Level& t = *resgen::levelNamed("Tutorial");
    for (const char* key : {"FireKey", "MenuKey", "UpKey", "DownKey", "LeftKey", "RightKey"}) {
        const auto k = named(t, key);
        ASSERT_EQ(k.size(), 1u) << key;
        EXPECT_EQ(k[0]->solidState, 99) << key << " is no text";
    }
    std::set<int32_t> types;
    for (const SpriteListRecord& r : t.records) types.insert(r.spriteType);
    for (int32_t type : {130, 134, 62, 162}) EXPECT_TRUE(types.count(type)) << type;
    const auto door = named(t, "Tutorial Door");  // the switch and its door
    ASSERT_EQ(door.size(), 2u);
    // One progress entry, which a save keeps: loaded beyond the door, the door is open.
    EXPECT_GT(door[0]->extra2, 1000);
    EXPECT_EQ(door[0]->extra2, door[1]->extra2);
}

}  // namespace

namespace {

// The map cells of a level: the whole grid of its area's map, or for a level without a map the
// grid's cells over its floor.
std::vector<resgen::SpacePoint> mapCells(const Level& l) {
    double x0 = -1e18, y0 = -1e18, x1 = 1e18, y1 = 1e18;
    const bool mapped = l.name != "The End Zone" && l.name != "Tutorial";
    if (!mapped) {
        x0 = y0 = 1e18, x1 = y1 = -1e18;
        for (const resgen::Floor& f : l.floors)
            x0 = std::min(x0, f.left), y0 = std::min(y0, f.top), x1 = std::max(x1, f.right), y1 = std::max(y1, f.bottom);
    }
    std::vector<resgen::SpacePoint> cells;
    for (int i = 0; i < 22; ++i)
        for (int j = 0; j < 18; ++j) {
            const double x = 370.0 * i - 2200, y = 370.0 * j - 1000;
            if (x >= x0 && x <= x1 && y >= y0 && y <= y1) cells.push_back({x, y});
        }
    return cells;
}

// Whether a flood fill reached a point within `reach` of a spot.
bool reached(const resgen::SpaceGrid& g, const std::vector<uint8_t>& fill, double x, double y, double reach) {
    for (double dy = -reach; dy <= reach; dy += 10)
        for (double dx = -reach; dx <= reach; dx += 10) {
            const int i = g.index(x + dx, y + dy);
            if (i >= 0 && fill[static_cast<size_t>(i)] && std::hypot(dx, dy) <= reach) return true;
        }
    return false;
}

// Flood fill from where the ship comes in, over the standing walls at the ship's size, every door
// open (what the hints name owned): most of the map lies in reach, and so does everything the
// level holds to take, to shoot, to pass through or to save at.
TEST(SoloWorld, EachLevelFillsItsMapAndReachesWhatItHolds) {
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        const resgen::SpaceGrid g = space(l);
        const auto fill = g.reach(entry(l));
        const auto cells = mapCells(l);
        int open = 0;
        for (const auto& c : cells) open += reached(g, fill, c.x, c.y, 0);
        const double share = cells.empty() ? 0 : static_cast<double>(open) / static_cast<double>(cells.size());
        ::testing::Test::RecordProperty(l.name + " map share", std::to_string(share));
        EXPECT_GE(share, 0.6) << open << " of " << cells.size() << " map cells in reach";
        for (const SpriteListRecord& r : l.records) {
            const int32_t t = r.spriteType;
            const bool take = r.solidState == 4 && ((t >= 125 && t <= 137) || t == 176 || (t >= 277 && t <= 280));
            const bool pass = t == 164 && r.layer > 0, save = t == 162 && r.extra2 != 99998;
            const bool shootable = (t >= 58 && t <= 63) || r.name == "Cracked Wall";
            if (!take && !pass && !save && !shootable) continue;
            EXPECT_TRUE(reached(g, fill, cx(r), cy(r), shootable ? 120 : 40)) << '"' << r.name << "\" of type " << t << " at " << cx(r) << "," << cy(r);
        }
    }
}

// A sprite is culled by its centre: whatever blocks the ship or is touched is short enough that
// no part of it shows, or lies in the ship's way, while its centre is beyond the reach (the
// normal margins less half the view: 300 across, 250 up and down), whichever way it is turned.
TEST(SoloWorld, WallsDoorsAndTriggersComeInPiecesWithinTheCullReach) {
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        int pieces = 0;
        for (const SpriteListRecord& r : l.records) {
            if (r.solidState != 1 && r.solidState != 4) continue;
            ++pieces;
            EXPECT_LE(std::max(r.width, r.height), 2 * 250.0) << '"' << r.name << "\" of type " << r.spriteType << " at " << cx(r) << "," << cy(r);
        }
        EXPECT_GT(pieces, 50);
    }
}

// Somewhere in every level the way runs round a piece of rock: rock that floor encloses on all
// sides, so that there are two ways between its sides.
TEST(SoloWorld, EveryLevelHasAWayRoundSomeRock) {
    constexpr int kCols = 22, kRows = 18;
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        std::vector<int> rock(kCols * kRows, 1);
        for (const resgen::Floor& f : l.floors) {
            const int i = static_cast<int>(std::lround(((f.left + f.right) / 2 - resgen::kWorldLeft) / 370));
            const int j = static_cast<int>(std::lround(((f.top + f.bottom) / 2 - resgen::kWorldTop) / 370));
            if (i >= 0 && j >= 0 && i < kCols && j < kRows) rock[j * kCols + i] = 0;
        }
        int islands = 0;
        std::vector<int> seen(rock.size(), 0);
        for (int start = 0; start < kCols * kRows; ++start) {
            if (!rock[start] || seen[start]) continue;
            bool border = false;
            std::vector<int> todo{start};
            seen[start] = 1;
            while (!todo.empty()) {
                const int c = todo.back();
                todo.pop_back();
                const int ci = c % kCols, cj = c / kCols;
                border |= ci == 0 || cj == 0 || ci == kCols - 1 || cj == kRows - 1;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ni = ci + di, nj = cj + dj;
                        if (ni < 0 || nj < 0 || ni >= kCols || nj >= kRows) continue;
                        const int n = nj * kCols + ni;
                        if (rock[n] && !seen[n]) seen[n] = 1, todo.push_back(n);
                    }
            }
            islands += !border;
        }
        EXPECT_GE(islands, 1) << "no loop";
    }
}

}  // namespace

namespace {

// The legs name steps of their own level, with progress entries the table has, from markers the
// level has.
TEST(SoloWorld, EveryLegStepsThroughItsOwnLevelFromAMarkerItHas) {
    for (const Level& l : levels()) {
        SCOPED_TRACE(l.name);
        EXPECT_FALSE(l.legs.empty());
        for (const resgen::Leg& leg : l.legs) {
            EXPECT_EQ(named(l, leg.entry).size(), 1u) << leg.name;
            EXPECT_FALSE(leg.steps.empty()) << leg.name;
            for (int32_t e : leg.before) EXPECT_TRUE(e > 0 && e < 100) << leg.name << ": entry " << e;
            for (const resgen::PathStep& s : leg.steps) {
                EXPECT_LT(s.record, l.records.size()) << leg.name << ": " << s.what;
                EXPECT_TRUE(s.entry >= 0 && s.entry < 100) << leg.name << ": " << s.what << " sets entry " << s.entry;
                if (s.hint >= 0) {
                    EXPECT_LT(static_cast<size_t>(s.hint + s.hintLines), l.records.size() + 1) << s.what;
                    EXPECT_EQ(l.records[static_cast<size_t>(s.hint)].solidState, 99) << s.what << ": a hint is a text";
                }
            }
        }
    }
}

}  // namespace

// "Careful! ... Save your game before you go on": a station lies within a short flight of each
// boss warning, so that the page's advice can be taken.
TEST(SoloWorld, ASaveStationLiesCloseBeforeEveryBossWarning) {
    for (const Level& l : levels()) {
        const auto warnings = named(l, "Boss Warning");
        if (warnings.empty()) continue;
        SCOPED_TRACE(l.name);
        const resgen::SpaceGrid g = space(l);
        double nearest = -1;
        for (const SpriteListRecord& r : l.records) {
            if (r.spriteType != 162 || r.extra2 == 99998) continue;
            const double d = flight(g, {cx(*warnings[0]), cy(*warnings[0])}, {cx(r), cy(r)});
            if (d >= 0 && (nearest < 0 || d < nearest)) nearest = d;
        }
        EXPECT_GE(nearest, 0);
        EXPECT_LE(nearest, 2000) << "the nearest station";
    }
}

// The boss warning lies across the only way to the arena: a ship cannot reach the fight's start
// without flying through it, whichever side of the way it keeps to.
TEST(SoloWorld, NoWayToABossGoesRoundItsWarning) {
    for (const Level& l : levels()) {
        if (named(l, "Boss Warning").empty()) continue;
        SCOPED_TRACE(l.name);
        std::vector<SpriteListRecord> walled = l.records;
        for (SpriteListRecord& r : walled)
            if (r.name == "Boss Warning" || r.name == "Boss Door 2" || r.name == "Mini Boss Door 2")
                r.spriteType = 3, r.solidState = 1, r.script = 0, r.layer = 2;  // the far door opens after the fight
        const resgen::SpaceGrid g(walled, 20);
        const std::string start = named(l, "Boss Start").empty() ? "Mini Boss Start" : "Boss Start";
        EXPECT_GE(flight(space(l), entry(l), centreOf(l, start)), 0) << "the way to the fight";
        EXPECT_LT(flight(g, entry(l), centreOf(l, start)), 0) << "a way round the warning";
    }
}
