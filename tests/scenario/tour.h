#pragma once
// A pilot for the solo world: it moves the ship along a level's corridor as the level
// description lays it out, headless and without drawing, and does what a player does there —
// takes pickups, shoots switches, doors and bosses with the weapon they need, flies through
// force fields by its engines, saves at stations, passes gates. The ship is carried along the
// corridor's middle a few units a tick; what would stop a flying ship (a closed door, a wall
// across the way) stops the pilot, which then reports the level as one that cannot be played
// through. Force fields are crossed on the ship's own thrust, by keys.
#include <functional>
#include <string>

#include "data/levels.h"
#include "scenario/scenario.h"

namespace scenario {

class Tour {
public:
    explicit Tour(Scenario& s) : s_(s) {}

    GameDelegate& game() { return s_.game(); }
    const resgen::Level& level();

    // Distance along the present level's corridor of a world point, and the point at a distance.
    double along(double x, double y);
    std::pair<double, double> at(double s, double across = 0);
    double shipAlong();
    double acrossOf(double x, double y);  // from the corridor's middle, + to the right of the way on

    // A live sprite of the level, visible or culled, by name, or by type and link id (Extra2).
    ZTEngineSprite* named(const std::string& name);
    ZTEngineSprite* find(const std::function<bool(const ZTEngineSprite&)>& which);
    ZTEngineSprite* ofType(int32_t type, int32_t extra2);

    // Carries the ship along the corridor's middle to distance `s`; false (with a failure
    // reported) when something in the way does not give way.
    bool walkTo(double s);
    // Over to a sprite from the corridor's middle, until `done` holds, and back.
    bool visit(ZTEngineSprite* target, const std::function<bool()>& done, int limit = 300);
    bool take(ZTEngineSprite* pickup);  // until it is gone
    // Stands off, faces the sprite and fires until `done`, in that colour and weapon type.
    bool shoot(ZTEngineSprite* target, int32_t colour, int32_t weaponType, const std::function<bool()>& done,
               int limit = 600, double standOff = 140);
    bool shootSwitch(const std::string& name, int32_t weaponType = 1, double standOff = 0);
    // A door or wall across the way: shot (colour doors in their colour) until it is open.
    bool openWay(ZTEngineSprite* blocker);
    // A boss fight: the ship keeps its distance and fires until the boss is down. The pilot does
    // not dodge, so it keeps its shield from running out (counted in `refills`).
    bool fight(const std::string& bossName, int limit);
    // Flies through the force field at `s` on the ship's own thrust, by keys.
    bool thrustThrough(double s, int limit);
    // Into the gate of that number; true once its level is loaded.
    bool gate(int32_t number);
    // Touches the station and saves in the next slot through the save menu's rows.
    bool save(const std::string& station);
    // Loads a slot as the load menu does.
    void load(int32_t slot);

    // One tick of play; closes notes ("Right on!") as a player would.
    void tick();
    void keepShield();  // tops the shield up (a pilot that does not dodge)

    // The titles (and every other text) of the notes closed on the way, oldest first.
    bool sawNote(const std::string& text) const;
    void forgetNotes() { notes_.clear(); }

    int refills = 0;
    std::vector<int32_t> gates;  // gate numbers passed, in order
    std::string failure;
    bool fail(const std::string& what);  // reports the first failure; false

private:
    const ZTEngineSprite* blocker(double x, double y);
    void face(double x, double y);
    void placeShip(double x, double y);
    bool stepTo(double x, double y);  // straight there, a step a tick

    Scenario& s_;
    std::vector<std::string> notes_;
};

}  // namespace scenario
