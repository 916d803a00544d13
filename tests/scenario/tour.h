#pragma once
// A pilot for the solo world: it moves the ship through a level's rooms and passages, headless
// and without drawing, and does what a player does there — takes pickups, shoots switches,
// doors and bosses with the weapon they need, flies through force fields by its engines, saves
// at stations, passes gates. Its way is planned over the space the level's walls leave open at
// the ship's size (data/level_space.h), with the doors and walls that stand shut at that moment
// closed; the ship is carried along the way a few units a tick. What would stop a flying ship
// (a closed door, a wall across the way) stops the pilot, which then reports the level as one
// that cannot be played through. Force fields are crossed on the ship's own thrust, by keys.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "data/level_space.h"
#include "data/levels.h"
#include "scenario/scenario.h"

namespace scenario {

class Tour {
public:
    explicit Tour(Scenario& s) : s_(s) {}

    GameDelegate& game() { return s_.game(); }
    const resgen::Level& level();
    // A named place of the present level (Level::points).
    resgen::Waypoint point(const std::string& name);

    // A live sprite of the level, visible or culled, by name, or by type and link id (Extra2).
    ZTEngineSprite* named(const std::string& name);
    ZTEngineSprite* find(const std::function<bool(const ZTEngineSprite&)>& which);
    ZTEngineSprite* ofType(int32_t type, int32_t extra2);

    // Flies the ship to a point by the way that is open now; false (with a failure reported)
    // when there is none or something in the way does not give way. Stops early once `done`.
    // Gates, stations and pickups on the way are flown round, but for `target`; a point that
    // lies in a wall is gone to as near as the open way comes, within `snap`.
    bool goTo(double x, double y, const std::function<bool()>& done = {}, const ZTEngineSprite* target = nullptr,
              double snap = 150);
    bool goTo(const std::string& pointName);
    // Over to a sprite until `done` holds.
    bool visit(ZTEngineSprite* target, const std::function<bool()>& done, int limit = 300);
    bool take(ZTEngineSprite* pickup);  // until it is gone
    // Comes within a shot of the sprite in plain sight of it (waves pass through walls), faces
    // it and fires until `done`, in that colour and weapon type.
    bool shoot(ZTEngineSprite* target, int32_t colour, int32_t weaponType, const std::function<bool()>& done,
               int limit = 600, double standOff = 110);
    bool shootSwitch(const std::string& name, int32_t weaponType = 1, double standOff = 110);
    // A door or wall across the way: shot (colour doors in their colour) until it is open.
    bool openWay(ZTEngineSprite* blocker);
    // A boss fight: the ship keeps its distance and fires until the boss is down. The pilot does
    // not dodge, so it keeps its shield from running out (counted in `refills`).
    bool fight(const std::string& bossName, int limit);
    // Flies towards a point on the ship's own thrust, by keys, until it is there.
    bool thrustTo(double x, double y, int limit);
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
    const ZTEngineSprite* blocker(double x, double y, const ZTEngineSprite* except = nullptr);
    const ZTEngineSprite* fieldAt(double x, double y);
    // The level's standing space with what stands shut now closed, `except` left open.
    resgen::SpaceGrid openNow(const ZTEngineSprite* except);
    const resgen::SpaceGrid& standing();  // the level's walls alone, at the ship's size
    const resgen::SpaceGrid& sight();     // the level's walls alone, for a shot's line
    bool inSight(const ZTEngineSprite& target);
    void face(double x, double y);
    void placeShip(double x, double y);
    bool stepTo(double x, double y, const ZTEngineSprite* except = nullptr);  // straight there, a step a tick

    Scenario& s_;
    std::vector<std::string> notes_;
    std::map<std::string, std::unique_ptr<resgen::SpaceGrid>> standing_, sight_;
};

}  // namespace scenario
