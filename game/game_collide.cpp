// The collision pass: contacts between movers and what they touch, damage to ships and
// enemies, crushing, and the beam's hit test.
#include "game/game_delegate.h"

#include "game/game_roles.h"

void GameDelegate::checkCollide() {}
ZTEngineSprite* GameDelegate::checkSpriteCollide(ZTEngineSprite*, ZTEngineSprite*) { return nullptr; }
bool GameDelegate::handleCollisionBetween(ZTEngineSprite*, ZTEngineSprite*) { return true; }

// The first wall or enemy (not an enemy shot) of the visible list whose contact box holds the point.
ZTEngineSprite* GameDelegate::checkBeamCollide(ZTPoint point) {
    for (ZTEngineSprite* s = SpriteEngine->getSpriteList().get(); s; s = s->getNext().get()) {
        const int32_t solid = s->getSolidState();
        const bool wall = solid == game::kSolidWall;
        const bool enemy = solid == game::kSolidEnemy && s->getExtra2() != game::kEnemyShotExtra2;
        if ((wall || enemy) && s->pointInContact(point)) return s;
    }
    return nullptr;
}
void GameDelegate::crushCheckSprite(ZTEngineSprite*) {}
void GameDelegate::crushDamage(ZTEngineSprite*) {}
