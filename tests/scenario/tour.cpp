/*
 * Pilots the ship through a level for a test, tick by tick, and reports the first thing that stops
 * it. Travel goes through goTo, which plans a route over the level's wall grid with the live
 * obstacles closed, then carries the ship along it in short steps. Visiting, shooting, saving and
 * passing gates build on that, each with a predicate that tells when the job is done. Every loop
 * advances the game through tick, so sprites, the ship and even the level can change between two
 * rounds. The first failure is kept in `failure`, and goTo refuses to go on once it is set.
 */
#include "scenario/tour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/menu/menu_delegate.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "game/game_scene_catalog.h"

namespace scenario {

namespace {

constexpr double kStep = 8;  // units a tick: about a ship's top speed
constexpr double kDegrees = std::numbers::pi / 180;
constexpr double kShipRadius = 22;
constexpr double kClearance = 40;  // the way keeps this far from walls, so that no step grazes one
constexpr double kSnap = 150;      // how far from the open way a target may stand

// Either flag counts as gone. find skips such sprites, and take, openWay and fight accept this as
// an end of their work.
bool gone(const ZTEngineSprite& s) { return s.getKissOfDeathFlag() || s.getDeadFlag(); }

// How close a point comes to a sprite's turned rectangle (0 inside).
double distanceTo(const ZTEngineSprite& s, double x, double y) {
    // The point is turned back by the sprite's rotation, so the rectangle can be measured along
    // its own axes. For a 100x20 wall at 0,0 turned by 90 degrees, the point 0,60 becomes lx 60,
    // ly 0, which is 10 beyond the half length of 50.
    const double r = -s.getRotation() * kDegrees;
    const double dx = x - s.getCenterPositionX(), dy = y - s.getCenterPositionY();
    const double lx = dx * std::cos(r) - dy * std::sin(r), ly = dx * std::sin(r) + dy * std::cos(r);
    const double ex = std::max(0.0, std::fabs(lx) - s.getSizeX() / 2);
    const double ey = std::max(0.0, std::fabs(ly) - s.getSizeY() / 2);
    return std::hypot(ex, ey);
}

// A script counts even while the speed is zero. This decides whether goTo waits for a wall or
// gives up, and whether openNow leaves it out of the closed space.
bool moves(const ZTEngineSprite& s) { return s.getScript() || s.getSpeedX() != 0 || s.getSpeedY() != 0; }

std::string where(double x, double y) { return std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)); }

}  // namespace

const resgen::Level& Tour::level() {
    // Looked up afresh on each call, so the answer follows the game through a gate or a load.
    const resgen::Level* l = resgen::levelNamed(game().currentLevel);
    if (!l) throw std::logic_error("no solo level \"" + game().currentLevel + "\"");
    return *l;
}

resgen::Waypoint Tour::point(const std::string& name) {
    const auto it = level().points.find(name);
    // An unknown name throws instead of going through fail, so `failure` stays empty.
    if (it == level().points.end()) throw std::logic_error(level().name + " has no point \"" + name + "\"");
    return it->second;
}

ZTEngineSprite* Tour::find(const std::function<bool(const ZTEngineSprite&)>& which) {
    ZTEngine& e = s_.engine();
    // The visible list is searched before the hidden one, and the first match wins. The result is
    // a bare pointer, so callers that run ticks while using it take a shared_from_this first.
    for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
        for (ZTEngineSprite* p = head.get(); p; p = p->getNext().get())
            if (!gone(*p) && which(*p)) return p;
    return nullptr;
}

ZTEngineSprite* Tour::named(const std::string& name) {
    return find([&](const ZTEngineSprite& p) { return p.getName() == name; });
}

ZTEngineSprite* Tour::ofType(int32_t type, int32_t extra2) {
    return find([&](const ZTEngineSprite& p) { return game::typeOf(p) == type && p.getExtra2() == extra2; });
}

bool Tour::fail(const std::string& what) {
    // Later failures are dropped, because they usually follow from the first. The result is false
    // in both cases, so callers can return the call directly.
    if (failure.empty()) {
        const ZTEngineSprite* ship = game().Player.get();
        failure = game().currentLevel + (ship ? " at " + where(ship->getCenterPositionX(), ship->getCenterPositionY()) : "") + ": " + what;
        s_.check(false, failure);
    }
    return false;
}

// What the ship would run into by a step to (x, y): a wall it comes within reach of, unless the
// step takes it away from one it already grazes.
const ZTEngineSprite* Tour::blocker(double x, double y, const ZTEngineSprite* except) {
    const ZTEngineSprite* ship = game().Player.get();
    return find([&](const ZTEngineSprite& p) {
        // Switches do not block even when they are solid walls, in line with openNow, which does
        // not close them either.
        if (p.getSolidState() != game::kSolidWall || &p == ship || &p == except || game::isSwitchType(game::typeOf(p))) return false;
        const double d = distanceTo(p, x, y);
        // With a wall 15 units away, a step that leaves it 18 away is allowed and one that leaves
        // it 12 away is not. Equal distance blocks too, so the ship cannot slide along a wall it
        // is already within 22 units of.
        return d < kShipRadius && (!ship || d <= distanceTo(p, ship->getCenterPositionX(), ship->getCenterPositionY()));
    });
}

const ZTEngineSprite* Tour::fieldAt(double x, double y) {
    return find([&](const ZTEngineSprite& p) {
        // A field in another solid state is not reported, so goTo does not switch to the engines
        // for it.
        return p.getName() == "Force Field" && p.getSolidState() == game::kSolidPickup && distanceTo(p, x, y) < kShipRadius;
    });
}

const resgen::SpaceGrid& Tour::standing() {
    auto& g = standing_[level().name];
    // Built once per level name from the level's records, not from live sprites. Doors and other
    // changing things must therefore be added per plan, as openNow does.
    if (!g) g = std::make_unique<resgen::SpaceGrid>(level().records, kClearance);
    return *g;
}

const resgen::SpaceGrid& Tour::sight() {
    auto& g = sight_[level().name];
    // A clearance of 4 instead of 40 lets a shot's line pass through gaps that the ship's way
    // would refuse.
    if (!g) g = std::make_unique<resgen::SpaceGrid>(level().records, 4, 10);
    return *g;
}

resgen::SpaceGrid Tour::openNow(const ZTEngineSprite* except) {
    // Works on a copy, since closing rectangles in the cached grid would leave doors shut in every
    // later plan.
    resgen::SpaceGrid g = standing();
    ZTEngine& e = s_.engine();
    for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
        for (ZTEngineSprite* p = head.get(); p; p = p->getNext().get()) {
            // The target is left out because its own rectangle would otherwise close the very
            // place the route should end at.
            if (gone(*p) || p == except || p == game().Player.get()) continue;
            // Gates, stations and pickups are flown round unless they are where the pilot goes.
            const int32_t type = game::typeOf(*p);
            const bool avoided = p->getSolidState() == game::kSolidPickup &&
                                 ((type == game::kTypeTrigger && p->getName() == "Gate") || type == game::kTypeSaveStation ||
                                  (type >= 125 && type <= 137) || type == 176 || (type >= 277 && type <= 280));
            // Only solid walls at rest are closed, besides the avoided things. Moving walls stay
            // open in the plan, and goTo waits in front of them when it gets there.
            if (!avoided && (p->getSolidState() != game::kSolidWall || moves(*p) || game::isSwitchType(type))) continue;
            g.closeRect(p->getCenterPositionX(), p->getCenterPositionY(), p->getSizeX(), p->getSizeY(), p->getRotation());
        }
    return g;
}

bool Tour::inSight(const ZTEngineSprite& target) {
    const ZTEngineSprite* ship = game().Player.get();
    if (!ship) return false;
    const double sx = ship->getCenterPositionX(), sy = ship->getCenterPositionY();
    const double tx = target.getCenterPositionX(), ty = target.getCenterPositionY();
    // At a distance of 130 the tested line is 100 units long. Within 30 units it shrinks to the
    // ship's own position.
    const double d = std::hypot(tx - sx, ty - sy);
    // Up to the near side of the target: its own middle may sit in a wall.
    const double k = d > 30 ? (d - 30) / d : 0;
    return sight().clearLine({sx, sy}, {sx + (tx - sx) * k, sy + (ty - sy) * k});
}

void Tour::placeShip(double x, double y) {
    ZTEngineSprite* ship = game().Player.get();
    if (!ship) return;
    ship->setCenterPositionX(x, y);
    // Speed and spin are cleared so that motion left from earlier ticks does not add to the
    // carried step.
    ship->setSpeedX(0, 0);
    ship->setSpeedRotation(0);
}

void Tour::face(double x, double y) {
    ZTEngineSprite* ship = game().Player.get();
    if (!ship) return;
    // atan2 gives 0 along +x, while the ship's rotation 0 points towards smaller y, hence the 90.
    // A target straight to the right gives 90, one straight towards larger y gives 180.
    ship->setRotation(std::atan2(y - ship->getCenterPositionY(), x - ship->getCenterPositionX()) / kDegrees + 90);
}

// Called after a tick, so the next one starts with at least 70: a shield of 69 goes back to 100
// and adds one to `refills`, while 70 is left alone.
void Tour::keepShield() {
    // Hard mode's hits take more than 40 at once.
    if (game().p1Data.playerShield >= 70) return;
    game().p1Data.playerShield = 100;
    ++refills;
}

void Tour::tick() {
    s_.run(1);
    GameDelegate& g = game();
    // A note is recognised by the game still running while another delegate is in front and the
    // page shows the message button. Other pages, such as the save menu, are left open for the
    // caller.
    if (g.gameRunningFlag && s_.app().getCurrentDelegate() != static_cast<SceneDelegate*>(&g) &&
        s_.onPage(game_scene::kMessageButton)) {
        ZTEngine& e = s_.engine();
        // The overlay list is put into the engine just to be walked, and what was there is held in
        // `world`. Both must be back in place before the click, which acts on the page.
        ZTEngine::SpriteRef world = e.setSpriteList(g.OverlaySpriteList);
        for (const ZTEngineSprite* p = e.getSpriteList().get(); p; p = p->getNext().get()) notes_.push_back(p->getName());
        g.OverlaySpriteList = e.setSpriteList(std::move(world));
        s_.clickOnPage(game_scene::kMessageButton);
    }
}

// Compares whole texts, not parts of them. A note stays on record until forgetNotes is called.
bool Tour::sawNote(const std::string& text) const { return std::find(notes_.begin(), notes_.end(), text) != notes_.end(); }

bool Tour::goTo(double x, double y, const std::function<bool()>& done, const ZTEngineSprite* target, double snap) {
    // Leaving this level is a failure unless `done` already holds. That is why `done` is tested
    // first each round: for a gate, the level change is the success.
    const std::string here = game().currentLevel;
    const auto finished = [&] { return done && done(); };
    // A new plan is made only after a force field has been crossed, so this bounds the number of
    // crossings in one trip.
    for (int plan = 0; plan < 20; ++plan) {
        if (finished()) return true;
        if (!failure.empty()) return false;
        if (!game().Player || game().currentLevel != here) return fail("the level changed on the way");
        const ZTEngineSprite& ship = *game().Player;
        // Planned from where the ship is now, with the doors as they stand at this moment.
        const std::vector<resgen::SpacePoint> way =
            openNow(target).route({ship.getCenterPositionX(), ship.getCenterPositionY()}, {x, y}, snap);
        if (way.empty()) return fail("no open way to " + where(x, y));
        bool again = false;
        for (const resgen::SpacePoint& p : way) {
            int waited = 0;
            for (int guard = 0; guard < 20000; ++guard) {
                if (finished()) return true;
                if (!failure.empty()) return false;
                if (!game().Player || game().currentLevel != here) return fail("the level changed on the way");
                // Fetched again each round, since the tick before may have changed or removed the
                // player.
                ZTEngineSprite& s = *game().Player;
                const double sx = s.getCenterPositionX(), sy = s.getCenterPositionY();
                const double d = std::hypot(p.x - sx, p.y - sy);
                if (d < 0.5) break;
                // At 20 units k is 0.4, a step of 8. At 5 units k is capped at 1, so the ship
                // lands on the point instead of overshooting.
                const double k = std::min(1.0, kStep / d);
                const double nx = sx + (p.x - sx) * k, ny = sy + (p.y - sy) * k;
                // A force field is crossed on the engines, to well past its far side.
                if (const ZTEngineSprite* field = fieldAt(nx, ny)) {
                    // Aims 200 units beyond the field's centre on the line from the ship: from 0,0
                    // with a field at 60,0 the goal is 260,0. The lower bound of 1 avoids a
                    // division by zero when the ship sits on the centre.
                    const double fx = field->getCenterPositionX(), fy = field->getCenterPositionY();
                    const double fd = std::max(1.0, std::hypot(fx - sx, fy - sy));
                    if (!thrustTo(fx + (fx - sx) / fd * 200, fy + (fy - sy) / fd * 200, 20 * 60)) return false;
                    // The thrust has taken the ship off the planned way, so the remaining points
                    // are dropped and a new route is made.
                    again = true;
                    break;
                }
                if (const ZTEngineSprite* b = blocker(nx, ny)) {
                    // What moves or opens is waited for; what stands does not give way.
                    if (!moves(*b) || ++waited > 8 * 60)
                        return fail("the way is shut by \"" + b->getName() + "\" of type " + std::to_string(game::typeOf(*b)) + " at " +
                                    where(b->getCenterPositionX(), b->getCenterPositionY()) + " size " +
                                    std::to_string(static_cast<int>(b->getSizeX())) + "x" + std::to_string(static_cast<int>(b->getSizeY())) +
                                    " turned " + std::to_string(static_cast<int>(b->getRotation())));
                    tick();
                    continue;
                }
                waited = 0;
                // Must come before placeShip. face measures from the ship's present position, and
                // after the move that would be the same point, giving 90 every time.
                face(nx, ny);
                placeShip(nx, ny);
                tick();
                keepShield();
            }
            if (again) break;
        }
        // All points were reached. `done` may still not hold here, so callers that need it check
        // for themselves.
        if (!again) return true;
    }
    return fail("the way to " + where(x, y) + " never ended");
}

bool Tour::goTo(const std::string& pointName) {
    const resgen::Waypoint p = point(pointName);
    return goTo(p.x, p.y);
}

bool Tour::stepTo(double tx, double ty, const ZTEngineSprite* except) {
    for (int i = 0; i < 2000; ++i) {
        ZTEngineSprite* ship = game().Player.get();
        if (!ship) return fail("no ship");
        const double sx = ship->getCenterPositionX(), sy = ship->getCenterPositionY();
        const double d = std::hypot(tx - sx, ty - sy);
        if (d < 0.5) return true;
        const double k = std::min(1.0, kStep / d);
        const double nx = sx + (tx - sx) * k, ny = sy + (ty - sy) * k;
        if (const ZTEngineSprite* b = blocker(nx, ny, except))
            return fail("\"" + b->getName() + "\" stands in the way at " + where(b->getCenterPositionX(), b->getCenterPositionY()) +
                        " going to " + where(tx, ty));
        placeShip(nx, ny);
        tick();
        keepShield();
    }
    return fail("never got there");
}

bool Tour::visit(ZTEngineSprite* target, const std::function<bool()>& done, int limit) {
    if (!target) return fail("nothing to visit");
    // Keeps the sprite alive while ticks run, since the game may drop it and the failure text
    // still reads it.
    const auto keep = target->shared_from_this();
    // The position is taken once, so a target that moves is visited where it stood at the start.
    // `done` must be callable here, whereas goTo also accepts an empty one.
    const double tx = target->getCenterPositionX(), ty = target->getCenterPositionY();
    // goTo may end short of a target whose middle lies in a wall. The loop below covers the rest
    // in a straight line, stopped only by blocker.
    if (!goTo(tx, ty, done, target)) return false;
    const std::string here = game().currentLevel;
    for (int i = 0; i < limit; ++i) {
        if (done()) break;
        if (!game().Player || game().currentLevel != here) return done() ? true : fail("the level changed");
        ZTEngineSprite& ship = *game().Player;
        const double sx = ship.getCenterPositionX(), sy = ship.getCenterPositionY();
        // On the spot k is 0, so the ship is held there while ticks pass and the game gets time to
        // react to the touch.
        const double d = std::hypot(tx - sx, ty - sy), k = d > 0 ? std::min(1.0, kStep / d) : 0;
        const double nx = sx + (tx - sx) * k, ny = sy + (ty - sy) * k;
        if (const ZTEngineSprite* b = blocker(nx, ny)) return fail("\"" + b->getName() + "\" stands before \"" + keep->getName() + "\"");
        placeShip(nx, ny);
        tick();
        keepShield();
    }
    // Asked once more, because the last tick allowed by the limit may have brought the result.
    if (!done()) {
        const ZTEngineSprite* ship = game().Player.get();
        std::string seen;
        for (const std::string& n : notes_) seen += n + "|";
        return fail("notes " + seen + "; nothing happened at \"" + keep->getName() + "\" (solid " + std::to_string(keep->getSolidState()) +
                    ", alpha " + std::to_string(keep->getColorAlpha()) + ", layer " + std::to_string(keep->getLayer()) +
                    ", hidden " + std::to_string(keep->getHiddenFlag()) + ", extra1 " + std::to_string(keep->getExtra1()) +
                    "; ship solid " + std::to_string(ship ? ship->getSolidState() : -1) + ")");
    }
    return true;
}

bool Tour::take(ZTEngineSprite* pickup) {
    if (!pickup) return fail("no such pickup");
    const auto p = pickup->shared_from_this();
    // Leaving the pickup state counts as taken, even if the sprite itself stays in the list.
    return visit(pickup, [p] { return gone(*p) || p->getSolidState() != game::kSolidPickup; });
}

bool Tour::shoot(ZTEngineSprite* target, int32_t colour, int32_t weaponType, const std::function<bool()>& done,
                 int limit, double standOff) {
    if (!target) return fail("nothing to shoot");
    GameDelegate& g = game();
    const auto t = target->shared_from_this();
    const bool throughWalls = weaponType == 3;
    // Needs both range and a clear line, except for weapon type 3, which needs range alone. It
    // also serves as goTo's `done`, so the flight ends at the first place a shot is possible.
    const auto inShot = [&] {
        const ZTEngineSprite* ship = g.Player.get();
        return ship && std::hypot(t->getCenterPositionX() - ship->getCenterPositionX(), t->getCenterPositionY() - ship->getCenterPositionY()) <= standOff &&
               (throughWalls || inSight(*t));
    };
    // Along the way to it, closed as it stands but for the target itself.
    if (!inShot() && !goTo(t->getCenterPositionX(), t->getCenterPositionY(), inShot, t.get(), standOff + 100)) return false;
    // goTo also returns true when it reaches the end of its way without a clear line, so this has
    // to be tested again.
    if (!inShot()) return fail("never within a shot of \"" + t->getName() + "\"");
    // Any colour other than 1, 2 or 3 is checked as green.
    const bool owned = colour == 1 ? g.p1Data.hasYellow : colour == 2 ? g.p1Data.hasRed : colour == 3 ? g.p1Data.hasBlue
                                                                                                     : g.p1Data.hasGreen;
    if (!owned) return fail("no ink of colour " + std::to_string(colour) + " for \"" + t->getName() + "\"");
    if (GameDelegate::ownedLevel(g.p1Data, weaponType) == 0) return fail("no weapon " + std::to_string(weaponType));
    g.setWeaponColor(colour);
    g.setWeaponType(weaponType);
    // The ship is put back here before each tick, so neither drift nor a push spoils the range. It
    // then turns to where the target is at that moment.
    const double hx = g.Player->getCenterPositionX(), hy = g.Player->getCenterPositionY();
    s_.hold("Fire");
    for (int i = 0; i < limit && !done(); ++i) {
        // Breaks instead of returning, so that the fire key is released below on this path too.
        if (!g.Player) break;
        placeShip(hx, hy);
        face(t->getCenterPositionX(), t->getCenterPositionY());
        tick();
        keepShield();
    }
    s_.release("Fire");
    // One tick with the key up, so the release takes effect before the caller goes on.
    tick();
    if (!done()) return fail("\"" + t->getName() + "\" did not give way to colour " + std::to_string(colour));
    return true;
}

bool Tour::shootSwitch(const std::string& name, int32_t weaponType, double standOff) {
    ZTEngineSprite* sw = find([&](const ZTEngineSprite& p) { return p.getName() == name && game::isSwitchType(game::typeOf(p)); });
    if (!sw) return fail("no switch \"" + name + "\"");
    const auto p = sw->shared_from_this();
    // The switch's Extra1 is the colour it must be hit with. A hit is recognised by the switch's
    // name turning into a single space.
    if (!shoot(sw, sw->getExtra1(), weaponType, [p] { return p->getName() == " "; }, 600, standOff)) return false;
    // The switch and what it opens share a name, so no live sprite may still carry it once the hit
    // has worked.
    if (const ZTEngineSprite* left = named(name))
        return fail("\"" + name + "\" of type " + std::to_string(game::typeOf(*left)) + " stayed when its switch was hit");
    return true;
}

bool Tour::openWay(ZTEngineSprite* b) {
    if (!b) return fail("nothing across the way");
    const auto p = b->shared_from_this();
    // Type 58 carries its colour in Extra2. Anything else is shot in the colour the player has set
    // at the time.
    const int32_t colour = game::typeOf(*b) == 58 ? b->getExtra2() : game().p1Data.playerWeaponColor;
    // A wall that has been given a script counts as open although it is still solid. goTo then
    // sees it as moving and waits for it.
    return shoot(b, colour, 1, [p] { return gone(*p) || p->getSolidState() != game::kSolidWall || p->getScript(); }, 20 * 60, 130);
}

bool Tour::fight(const std::string& bossName, int limit) {
    GameDelegate& g = game();
    ZTEngineSprite* boss = named(bossName);
    if (!boss) return fail("no \"" + bossName + "\"");
    const auto b = boss->shared_from_this();
    // The boss is down when it is gone or no longer in the enemy state, so one that stays in the
    // list after its defeat also counts.
    const auto down = [&] { return gone(*b) || b->getSolidState() != game::kSolidEnemy; };
    // The colour is left as it is, so the caller must set the right one before the fight.
    g.setWeaponType(1);
    s_.hold("Fire");
    int i = 0;
    for (; i < limit && !down() && g.gameRunningFlag; ++i) {
        if (!g.Player) break;
        // While a note or another page is in front, the ship is not steered and only the tick
        // runs, which closes notes.
        if (s_.app().getCurrentDelegate() == static_cast<SceneDelegate*>(&g)) {
            // Within a short shot of the boss, on the side the ship is on, where that is open.
            const double bx = b->getCenterPositionX(), by = b->getCenterPositionY();
            const double sx = g.Player->getCenterPositionX(), sy = g.Player->getCenterPositionY();
            const double d = std::max(1.0, std::hypot(sx - bx, sy - by));
            // Puts the ship 130 units from the boss on its present side. With the boss at 0,0 and
            // the ship at 300,400 the distance is 500 and the place is 78,104.
            const double hx = bx + (sx - bx) / d * 130, hy = by + (sy - by) / d * 130;
            // The move is a single jump, not steps of 8, so the whole line is checked against the
            // level's walls and the end point against live ones. Otherwise the ship is held where
            // it is.
            if (standing().clearLine({sx, sy}, {hx, hy}) && !blocker(hx, hy)) placeShip(hx, hy);
            else placeShip(sx, sy);
            face(bx, by);
        }
        tick();
        keepShield();
    }
    s_.release("Fire");
    if (!down())
        return fail("\"" + bossName + "\" is still up after " + std::to_string(i) + " ticks (hit points " +
                    std::to_string(b->getExtra1()) + ", lock " + std::to_string(b->getExtra2()) + ", at " +
                    where(b->getCenterPositionX(), b->getCenterPositionY()) + ", shots fired " +
                    std::to_string(g.p1Data.statShots) + ", colour " + std::to_string(g.p1Data.playerWeaponColor) + ")");
    return true;
}

bool Tour::thrustTo(double tx, double ty, int limit) {
    GameDelegate& g = game();
    if (!g.Player) return false;
    const double fx = g.Player->getCenterPositionX(), fy = g.Player->getCenterPositionY();
    // True while the ship is more than 60 units from the goal and has not passed it. From 0,0 to
    // 200,0 it ends at 150,0, and also at 210,80, where the distance is about 81 but the product
    // is negative, so a ship that drifts wide still stops.
    const auto short_ = [&] {
        const double sx = g.Player->getCenterPositionX(), sy = g.Player->getCenterPositionY();
        return std::hypot(tx - sx, ty - sy) > 60 && (tx - sx) * (tx - fx) + (ty - sy) * (ty - fy) > 0;
    };
    // Placing the ship where it already is clears its speed and spin, so the run starts from rest.
    // The heading is set once and not corrected on the way.
    placeShip(fx, fy);
    face(tx, ty);
    s_.hold("Forward");
    for (int i = 0; i < limit && g.Player && short_(); ++i) {
        tick();
        keepShield();
    }
    s_.release("Forward");
    // The player is tested first because short_ reads its position.
    if (!g.Player || short_()) return fail("the force field holds the ship back");
    return true;
}

bool Tour::gate(int32_t number) {
    GameDelegate& g = game();
    ZTEngineSprite* gate = find([&](const ZTEngineSprite& p) {
        return p.getName() == "Gate" && game::typeOf(p) == game::kTypeTrigger && p.getExtra2() == number;
    });
    if (!gate) return fail("no gate " + std::to_string(number));
    const std::string from = g.currentLevel;
    // The end of the game counts as passing too, for a gate that leads to no further level.
    const bool ok = visit(gate, [&] { return g.currentLevel != from || !g.gameRunningFlag; }, 400);
    if (ok) gates.push_back(number);
    return ok;
}

bool Tour::save(const std::string& stationName) {
    GameDelegate& g = game();
    ZTEngineSprite* station = find([&](const ZTEngineSprite& p) {
        return p.getName() == stationName && game::typeOf(p) == game::kTypeSaveStation;
    });
    if (!station) return fail("no station \"" + stationName + "\"");
    // The touch has worked once the save page with its "Game 1" row is up. tick leaves that page
    // alone unless it shows the message button.
    if (!visit(station, [&] { return s_.onPage("Game 1") != nullptr; })) return false;
    auto* menu = dynamic_cast<MenuDelegate*>(s_.app().getMenuDelegate());
    // With no slot used yet, whether that is 0 or a negative number, the first save goes to 1.
    // After slot 3 comes 4.
    const int32_t slot = std::max(0, g.lastSaveFile) + 1;
    // Turns the slot into a row of the page shown: slot 4 with an offset of 3 is row 1. The menu
    // is not paged, so a slot outside its three rows is a failure.
    const int32_t row = slot - menu->getSavedGameOffset();
    if (row < 1 || row > 3) return fail("slot " + std::to_string(slot) + " is not on the save menu's page");
    s_.clickOnPage("Game " + std::to_string(row));
    s_.run(2);
    if (g.lastSaveFile != slot) return fail("not saved in slot " + std::to_string(slot));
    if (s_.app().getCurrentDelegate() != static_cast<SceneDelegate*>(&g)) return fail("play did not resume after saving");
    return true;
}

void Tour::load(int32_t slot) {
    GameDelegate& g = game();
    s_.step("load slot " + std::to_string(slot));
    // The slot is read before the delegate changes and play starts, so startGame finds the loaded
    // state. The pilot's own record of notes, gates, refills and failure carries over a load.
    g.loadGameFromFile(slot);
    s_.app().changeDelegate(2);
    g.startGame();
    s_.tick(2);
}

}  // namespace scenario
