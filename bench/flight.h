#pragma once
// Flying a level in the benchmarks as a player flies it, by the ship's keys: a way through the
// level's open space past its named places, and a pilot that holds the keys that follow it.
#include <array>
#include <cmath>
#include <vector>

#include "data/level_space.h"
#include "data/levels.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "platform/key_map.h"

namespace bench_play {

// Every door of a level open, as in a game that has opened them all: those a switch opens stand
// open from the start (before the game starts), and those a shot of their colour opens are gone
// (once it has).
inline void openSwitchedDoors(GameDelegate& game, const resgen::Level& level) {
    for (const SpriteListRecord& r : level.records)
        if ((game::isDoorType(r.spriteType) || game::isSwitchType(r.spriteType)) && game::isLinkId(r.extra2))
            game.savedFlags[static_cast<size_t>(r.extra2 - game::kLinkBase)] = 1;
}
inline void removeColourDoors(ZTEngine& engine) {
    for (const ZTEngine::SpriteRef& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
        for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
            if (game::isDoorType(game::typeOf(*s)) && !game::isLinkId(s->getExtra2())) engine.killSprite(s);
    engine.disposeOfDeadSprites();
}

// The sprites in the engine's visible list (culling's choice of what may show).
inline int spritesInVisibleList(const ZTEngine& engine) {
    int n = 0;
    for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
    return n;
}

// A way through a level's open space with its doors open: from where the ship starts to each of
// the level's named places, the nearest next, as points to fly through in turn. What else stops a
// ship (cracked walls, moving blocks, force fields) or stops play for a page (save stations,
// gates) is flown round.
inline std::vector<resgen::SpacePoint> routeThrough(const resgen::Level& level, resgen::SpacePoint start) {
    resgen::SpaceGrid space(level.records, 45);
    for (const SpriteListRecord& r : level.records)
        if ((r.solidState == game::kSolidWall && !resgen::isStandingWall(r) && !game::isDoorType(r.spriteType) &&
             !game::isSwitchType(r.spriteType)) ||
            r.name == "Force Field" ||
            // and where touching stops play for a page: stations and gates
            (r.solidState == game::kSolidPickup &&
             (r.spriteType == game::kTypeSaveStation || (r.spriteType == game::kTypeTrigger && r.name == "Gate"))))
            space.closeRect(r.x + r.width / 2, r.y + r.height / 2, r.width, r.height, r.rotation);
    std::vector<resgen::SpacePoint> places;
    for (const auto& [name, p] : level.points) places.push_back({p.x, p.y});
    std::vector<resgen::SpacePoint> way;
    resgen::SpacePoint at = start;
    while (!places.empty()) {
        std::vector<resgen::SpacePoint> best;
        size_t bestIndex = 0;
        double bestLength = 1e300;
        for (size_t i = 0; i < places.size(); ++i) {
            const double straight = std::hypot(places[i].x - at.x, places[i].y - at.y);
            if (straight >= bestLength) continue;
            std::vector<resgen::SpacePoint> leg = space.route(at, places[i], 60);
            if (leg.empty()) continue;
            double length = 0;
            for (size_t k = 1; k < leg.size(); ++k) length += std::hypot(leg[k].x - leg[k - 1].x, leg[k].y - leg[k - 1].y);
            if (length < bestLength) bestLength = length, best = std::move(leg), bestIndex = i;
        }
        places.erase(places.begin() + static_cast<long>(bestIndex));
        if (best.empty()) continue;  // nowhere else to go from here
        way.insert(way.end(), best.begin(), best.end());
        at = way.back();
    }
    return way;
}

// A pilot that flies the ship along a way by its keys, as a player would: it turns towards a
// point a little ahead on the way and thrusts while it faces it, up to a cruising speed. A point
// it makes no headway to for three seconds (something in the way) is passed over; at the end of
// the way it turns back along it.
struct Pilot {
    std::vector<resgen::SpacePoint> way;
    size_t next = 0;
    int step = 1;
    double bestDistance = 1e300;
    int sinceCloser = 0;
    int ends = 0;  // times the far end of the way was reached

    static constexpr int kLeft = platform::vk::LeftArrow, kRight = platform::vk::RightArrow, kForward = platform::vk::UpArrow;

    void bind(GameDelegate& game) {
        game.setKey("Left", kLeft);
        game.setKey("Right", kRight);
        game.setKey("Forward", kForward);
    }
    // The keys to hold for this frame.
    void steer(const ZTEngineSprite& ship, std::array<bool, 128>& held) {
        held = {};
        if (way.size() < 2) return;
        const double x = ship.getCenterPositionX(), y = ship.getCenterPositionY();
        const auto reached = [&](size_t i) { return std::hypot(way[i].x - x, way[i].y - y) < 70; };
        while (reached(next) || sinceCloser > 3 * 85) advance();
        const double d = std::hypot(way[next].x - x, way[next].y - y);
        if (d < bestDistance - 1) bestDistance = d, sinceCloser = 0;
        else ++sinceCloser;
        // Rotation 0 faces up the screen.
        const double wanted = std::atan2(way[next].y - y, way[next].x - x) * 180 / 3.14159265358979 + 90;
        const double turn = std::remainder(wanted - ship.getRotation(), 360.0);
        if (turn > 4) held[kRight] = true;
        if (turn < -4) held[kLeft] = true;
        const double speed = std::hypot(ship.getSpeedX(), ship.getSpeedY());
        held[kForward] = std::abs(turn) < 35 && speed < 5;
    }
    void advance() {
        const bool atFarEnd = step > 0 && next + 1 >= way.size();
        if (atFarEnd) ++ends;
        if (atFarEnd || (step < 0 && next == 0)) step = -step;
        next = static_cast<size_t>(static_cast<long>(next) + step);
        bestDistance = 1e300;
        sinceCloser = 0;
    }
};

}  // namespace bench_play
