/*
 * Small helpers that turn engine and sprite state into plain numbers, each with a fallback for
 * missing or unusable input.
 */
#include "game/game_roles.h"

#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"

namespace game {

int32_t typeOf(const ZTEngineSprite& sprite) {
    const ZTEngineMasterSprite* type = sprite.getMasterSprite();
    return type ? type->getNumber() : 0;
}

double panFor(const ZTEngine& engine, const ZTEngineSprite& sprite) {
    const double width = engine.getSizeX();
    if (width <= 0) return 0.5;
    // Not clamped: a centre left of the view gives a value below 0.
    return (sprite.getPositionX() + sprite.getSizeX() / 2 + engine.getOffsetX()) / width;
}

int32_t rnd(ZTEngine& engine, int32_t n) {
    // Also keeps the modulo below from dividing by zero.
    if (n < 1) return 0;
    return engine.getRandSource().rand() % n;
}

}  // namespace game
