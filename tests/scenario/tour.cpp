#include "scenario/tour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "app/menu/menu_delegate.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "game/game_scene_catalog.h"

namespace scenario {

namespace {

constexpr double kStep = 8;  // units a tick: about a ship's top speed
constexpr double kDegrees = std::numbers::pi / 180;
constexpr double kShipRadius = 22;

bool gone(const ZTEngineSprite& s) { return s.getKissOfDeathFlag() || s.getDeadFlag(); }

// How close a point comes to a sprite's turned rectangle (0 inside).
double distanceTo(const ZTEngineSprite& s, double x, double y) {
    const double r = -s.getRotation() * kDegrees;
    const double dx = x - s.getCenterPositionX(), dy = y - s.getCenterPositionY();
    const double lx = dx * std::cos(r) - dy * std::sin(r), ly = dx * std::sin(r) + dy * std::cos(r);
    const double ex = std::max(0.0, std::fabs(lx) - s.getSizeX() / 2);
    const double ey = std::max(0.0, std::fabs(ly) - s.getSizeY() / 2);
    return std::hypot(ex, ey);
}

}  // namespace

const resgen::Level& Tour::level() {
    const resgen::Level* l = resgen::levelNamed(game().currentLevel);
    if (!l) throw std::logic_error("no solo level \"" + game().currentLevel + "\"");
    return *l;
}

namespace {

// Where along a corridor a point lies: of the stretches it lies beside, the one whose place
// comes closest to `near` (a point beside a corner lies beside both stretches).
double alongPath(const std::vector<resgen::Waypoint>& path, double x, double y, std::optional<double> near) {
    double best = 1e18, at = 0, s = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const auto a = path[i], b = path[i + 1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const double t = std::clamp(((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / (len * len), 0.0, 1.0);
        const double d = std::hypot(a.x + t * (b.x - a.x) - x, a.y + t * (b.y - a.y) - y);
        const double here = s + t * len;
        const double score = near && d <= resgen::kCorridorWidth / 2 + 10 ? std::fabs(here - *near) - 1e9 : d;
        if (score < best) best = score, at = here;
        s += len;
    }
    return at;
}

}  // namespace

double Tour::along(double x, double y) {
    const ZTEngineSprite* ship = game().Player.get();
    if (!ship) return alongPath(level().path, x, y, std::nullopt);
    return alongPath(level().path, x, y, alongPath(level().path, ship->getCenterPositionX(), ship->getCenterPositionY(), std::nullopt));
}

std::pair<double, double> Tour::at(double s, double across) {
    const auto& path = level().path;
    double start = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const auto a = path[i], b = path[i + 1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (s <= start + len || i + 2 == path.size()) {
            const double dx = (b.x - a.x) / len, dy = (b.y - a.y) / len, t = s - start;
            return {a.x + dx * t - dy * across, a.y + dy * t + dx * across};
        }
        start += len;
    }
    return {path[0].x, path[0].y};
}

double Tour::shipAlong() {
    const ZTEngineSprite* ship = game().Player.get();
    return ship ? alongPath(level().path, ship->getCenterPositionX(), ship->getCenterPositionY(), std::nullopt) : 0;
}

ZTEngineSprite* Tour::find(const std::function<bool(const ZTEngineSprite&)>& which) {
    ZTEngine& e = s_.engine();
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
    if (failure.empty()) {
        failure = game().currentLevel + " at " + std::to_string(static_cast<int>(shipAlong())) + ": " + what;
        s_.check(false, failure);
    }
    return false;
}

const ZTEngineSprite* Tour::blocker(double x, double y) {
    return find([&](const ZTEngineSprite& p) {
        return p.getSolidState() == game::kSolidWall && &p != game().Player.get() && !game::isSwitchType(game::typeOf(p)) &&
               distanceTo(p, x, y) < kShipRadius;
    });
}

void Tour::placeShip(double x, double y) {
    ZTEngineSprite* ship = game().Player.get();
    if (!ship) return;
    ship->setCenterPositionX(x, y);
    ship->setSpeedX(0, 0);
    ship->setSpeedRotation(0);
}

void Tour::face(double x, double y) {
    ZTEngineSprite* ship = game().Player.get();
    if (!ship) return;
    ship->setRotation(std::atan2(y - ship->getCenterPositionY(), x - ship->getCenterPositionX()) / kDegrees + 90);
}

void Tour::keepShield() {
    if (game().p1Data.playerShield >= 40) return;
    game().p1Data.playerShield = 100;
    ++refills;
}

void Tour::tick() {
    s_.run(1);
    GameDelegate& g = game();
    if (g.gameRunningFlag && s_.app().getCurrentDelegate() != static_cast<SceneDelegate*>(&g) &&
        s_.onPage(game_scene::kMessageButton)) {
        ZTEngine& e = s_.engine();
        ZTEngine::SpriteRef world = e.setSpriteList(g.OverlaySpriteList);
        for (const ZTEngineSprite* p = e.getSpriteList().get(); p; p = p->getNext().get()) notes_.push_back(p->getName());
        g.OverlaySpriteList = e.setSpriteList(std::move(world));
        s_.clickOnPage(game_scene::kMessageButton);
    }
}

bool Tour::sawNote(const std::string& text) const { return std::find(notes_.begin(), notes_.end(), text) != notes_.end(); }

bool Tour::walkTo(double target) {
    const std::string here = game().currentLevel;
    int waited = 0;
    for (int guard = 0; guard < 20000; ++guard) {
        if (!failure.empty()) return false;
        if (!game().Player || game().currentLevel != here) return fail("the level changed on the way");
        ZTEngineSprite& ship = *game().Player;
        const double sx = ship.getCenterPositionX(), sy = ship.getCenterPositionY();
        const double now = along(sx, sy);
        const auto [mx, my] = at(now);
        double nx, ny;
        if (std::hypot(mx - sx, my - sy) > 1) {  // back to the middle first
            const double d = std::hypot(mx - sx, my - sy), k = std::min(1.0, kStep / d);
            nx = sx + (mx - sx) * k, ny = sy + (my - sy) * k;
        } else if (std::fabs(target - now) < 0.5) {
            return true;
        } else {
            const double next = now + std::clamp(target - now, -kStep, kStep);
            std::tie(nx, ny) = at(next);
        }
        // A force field is crossed on the engines.
        if (const ZTEngineSprite* field = find([&](const ZTEngineSprite& p) {
                return p.getName() == "Force Field" && p.getSolidState() == game::kSolidPickup &&
                       distanceTo(p, nx, ny) < kShipRadius;
            })) {
            const double fs = along(field->getCenterPositionX(), field->getCenterPositionY());
            if (!thrustThrough(target > now ? fs + 140 : fs - 140, 20 * 60)) return false;
            continue;
        }
        if (const ZTEngineSprite* b = blocker(nx, ny)) {
            // What moves or opens is waited for; what stands does not give way.
            const bool moving = b->getScript() || b->getSpeedX() != 0 || b->getSpeedY() != 0;
            if (!moving || ++waited > 8 * 60) return fail("the way is shut by \"" + b->getName() + "\" of type " + std::to_string(game::typeOf(*b)) + " at " +
                            std::to_string(b->getCenterPositionX()) + "," + std::to_string(b->getCenterPositionY()) + " size " +
                            std::to_string(b->getSizeX()) + "x" + std::to_string(b->getSizeY()) + " turned " +
                            std::to_string(b->getRotation()));
            tick();
            continue;
        }
        waited = 0;
        face(nx, ny);
        placeShip(nx, ny);
        tick();
        keepShield();
    }
    return fail("the walk never ended");
}

double Tour::acrossOf(double x, double y) {
    const double s = along(x, y);
    const double length = along(level().path.back().x, level().path.back().y);
    const double s0 = std::min(s, length - 1);
    const auto [px, py] = at(s0);
    const auto [qx, qy] = at(s0 + 1);
    const double d = std::hypot(qx - px, qy - py);
    return d > 0 ? ((x - px) * -(qy - py) + (y - py) * (qx - px)) / d : 0;
}

bool Tour::stepTo(double tx, double ty) {
    for (int i = 0; i < 2000; ++i) {
        ZTEngineSprite* ship = game().Player.get();
        if (!ship) return fail("no ship");
        const double sx = ship->getCenterPositionX(), sy = ship->getCenterPositionY();
        const double d = std::hypot(tx - sx, ty - sy);
        if (d < 0.5) return true;
        const double k = std::min(1.0, kStep / d);
        const double nx = sx + (tx - sx) * k, ny = sy + (ty - sy) * k;
        if (const ZTEngineSprite* b = blocker(nx, ny))
            return fail("\"" + b->getName() + "\" stands in the way aside at " + std::to_string(b->getCenterPositionX()) + "," +
                        std::to_string(b->getCenterPositionY()) + " going to " + std::to_string(tx) + "," + std::to_string(ty));
        placeShip(nx, ny);
        tick();
        keepShield();
    }
    return fail("never got there");
}

bool Tour::visit(ZTEngineSprite* target, const std::function<bool()>& done, int limit) {
    if (!target) return fail("nothing to visit");
    const auto keep = target->shared_from_this();
    const double tx = target->getCenterPositionX(), ty = target->getCenterPositionY();
    const double st = along(tx, ty);
    if (!walkTo(st)) return false;
    const std::string here = game().currentLevel;
    for (int i = 0; i < limit; ++i) {
        if (done()) break;
        if (!game().Player || game().currentLevel != here) return done() ? true : fail("the level changed");
        ZTEngineSprite& ship = *game().Player;
        const double sx = ship.getCenterPositionX(), sy = ship.getCenterPositionY();
        const double d = std::hypot(tx - sx, ty - sy), k = d > 0 ? std::min(1.0, kStep / d) : 0;
        const double nx = sx + (tx - sx) * k, ny = sy + (ty - sy) * k;
        if (const ZTEngineSprite* b = blocker(nx, ny)) return fail("\"" + b->getName() + "\" stands before it");
        placeShip(nx, ny);
        tick();
        keepShield();
    }
    if (!done()) {
        const ZTEngineSprite* ship = game().Player.get();
        std::string page;
        {
            ZTEngine& e = s_.engine();
            ZTEngine::SpriteRef world = e.setSpriteList(game().OverlaySpriteList);
            for (const ZTEngineSprite* p = e.getSpriteList().get(); p; p = p->getNext().get()) page += p->getName() + "|";
            game().OverlaySpriteList = e.setSpriteList(std::move(world));
        }
        std::string seen;
        for (const std::string& n : notes_) seen += n + "|";
        return fail("saves heard " + std::to_string(s_.sounds("SaveStation").size()) + "; notes " + seen + "; page " + page + "; " + "nothing happened at \"" + keep->getName() + "\" (solid " + std::to_string(keep->getSolidState()) +
                    ", alpha " + std::to_string(keep->getColorAlpha()) + ", layer " + std::to_string(keep->getLayer()) +
                    ", hidden " + std::to_string(keep->getHiddenFlag()) + ", extra1 " + std::to_string(keep->getExtra1()) +
                    "; ship solid " + std::to_string(ship ? ship->getSolidState() : -1) + ")");
    }
    return true;
}

bool Tour::take(ZTEngineSprite* pickup) {
    if (!pickup) return fail("no such pickup");
    const auto p = pickup->shared_from_this();
    return visit(pickup, [p] { return gone(*p) || p->getSolidState() != game::kSolidPickup; });
}

bool Tour::shoot(ZTEngineSprite* target, int32_t colour, int32_t weaponType, const std::function<bool()>& done,
                 int limit, double standOff) {
    if (!target) return fail("nothing to shoot");
    GameDelegate& g = game();
    const auto t = target->shared_from_this();
    const double st = along(t->getCenterPositionX(), t->getCenterPositionY());
    const double from = std::max(0.0, shipAlong() <= st ? st - standOff : st + standOff);
    if (!walkTo(from)) return false;
    // Shots fly a short way: the pilot goes halfway over to what stands against a wall.
    const auto [cx, cy] = at(from);
    const double hx = (cx + t->getCenterPositionX()) / 2, hy = (cy + t->getCenterPositionY()) / 2;
    if (!stepTo(hx, hy)) return false;
    const bool owned = colour == 1 ? g.p1Data.hasYellow : colour == 2 ? g.p1Data.hasRed : colour == 3 ? g.p1Data.hasBlue
                                                                                                     : g.p1Data.hasGreen;
    if (!owned) return fail("no ink of colour " + std::to_string(colour) + " for \"" + t->getName() + "\"");
    if (GameDelegate::ownedLevel(g.p1Data, weaponType) == 0) return fail("no weapon " + std::to_string(weaponType));
    g.setWeaponColor(colour);
    g.setWeaponType(weaponType);
    s_.hold("Fire");
    for (int i = 0; i < limit && !done(); ++i) {
        if (!g.Player) break;
        placeShip(hx, hy);
        face(t->getCenterPositionX(), t->getCenterPositionY());
        tick();
        keepShield();
    }
    s_.release("Fire");
    tick();
    if (!done()) return fail("\"" + t->getName() + "\" did not give way to colour " + std::to_string(colour));
    return true;
}

bool Tour::shootSwitch(const std::string& name, int32_t weaponType, double standOff) {
    ZTEngineSprite* sw = find([&](const ZTEngineSprite& p) { return p.getName() == name && game::isSwitchType(game::typeOf(p)); });
    if (!sw) return fail("no switch \"" + name + "\"");
    const auto p = sw->shared_from_this();
    if (!shoot(sw, sw->getExtra1(), weaponType, [p] { return p->getName() == " "; }, 600, standOff)) return false;
    if (const ZTEngineSprite* left = named(name))
        return fail("\"" + name + "\" of type " + std::to_string(game::typeOf(*left)) + " stayed when its switch was hit");
    return true;
}

bool Tour::openWay(ZTEngineSprite* b) {
    if (!b) return fail("nothing across the way");
    const auto p = b->shared_from_this();
    const int32_t colour = game::typeOf(*b) == 58 ? b->getExtra2() : game().p1Data.playerWeaponColor;
    return shoot(b, colour, 1, [p] { return gone(*p) || p->getSolidState() != game::kSolidWall || p->getScript(); }, 20 * 60,
                 200);
}

bool Tour::fight(const std::string& bossName, int limit) {
    GameDelegate& g = game();
    ZTEngineSprite* boss = named(bossName);
    if (!boss) return fail("no \"" + bossName + "\"");
    const auto b = boss->shared_from_this();
    const auto down = [&] { return gone(*b) || b->getSolidState() != game::kSolidEnemy; };
    const double side = shipAlong() <= along(b->getCenterPositionX(), b->getCenterPositionY()) ? -1 : 1;
    g.setWeaponType(1);
    s_.hold("Fire");
    int i = 0;
    for (; i < limit && !down() && g.gameRunningFlag; ++i) {
        if (!g.Player) break;
        if (s_.app().getCurrentDelegate() == static_cast<SceneDelegate*>(&g)) {
            // Within a short shot of the boss, on its near side.
            const auto [hx, hy] = at(std::max(0.0, along(b->getCenterPositionX(), b->getCenterPositionY()) + side * 130));
            placeShip(hx, hy);
            face(b->getCenterPositionX(), b->getCenterPositionY());
        }
        tick();
        keepShield();
    }
    s_.release("Fire");
    if (!down())
        return fail("\"" + bossName + "\" is still up after " + std::to_string(i) + " ticks (hit points " +
                    std::to_string(b->getExtra1()) + ", lock " + std::to_string(b->getExtra2()) + ", at " +
                    std::to_string(b->getCenterPositionX()) + "," + std::to_string(b->getCenterPositionY()) + ", shots fired " +
                    std::to_string(g.p1Data.statShots) + ", colour " + std::to_string(g.p1Data.playerWeaponColor) + ")");
    return true;
}

bool Tour::thrustThrough(double target, int limit) {
    GameDelegate& g = game();
    if (!g.Player) return false;
    const double from = shipAlong();
    const double dir = target > from ? 1 : -1;
    const auto [fx, fy] = at(from);
    const auto [tx, ty] = at(from + dir * 40);
    placeShip(fx, fy);
    face(tx, ty);
    s_.hold("Forward");
    int i = 0;
    for (; i < limit && (shipAlong() - target) * dir < 0; ++i) {
        tick();
        keepShield();
        if (!g.Player) break;
    }
    s_.release("Forward");
    if ((shipAlong() - target) * dir < 0) return fail("the force field holds the ship back");
    return true;
}

bool Tour::gate(int32_t number) {
    GameDelegate& g = game();
    ZTEngineSprite* gate = find([&](const ZTEngineSprite& p) {
        return p.getName() == "Gate" && game::typeOf(p) == game::kTypeTrigger && p.getExtra2() == number;
    });
    if (!gate) return fail("no gate " + std::to_string(number));
    const std::string from = g.currentLevel;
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
    if (!visit(station, [&] { return s_.onPage("Game 1") != nullptr; })) return false;
    auto* menu = dynamic_cast<MenuDelegate*>(s_.app().getMenuDelegate());
    const int32_t slot = std::max(0, g.lastSaveFile) + 1;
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
    g.loadGameFromFile(slot);
    s_.app().changeDelegate(2);
    g.startGame();
    s_.tick(2);
}

}  // namespace scenario
