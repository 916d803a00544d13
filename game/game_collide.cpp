// The collision pass: contacts between movers and what they touch, damage to ships and
// enemies, crushing, and the beam's hit test.
#include "game/game_delegate.h"

void GameDelegate::checkCollide() {}
ZTEngineSprite* GameDelegate::checkSpriteCollide(ZTEngineSprite*, ZTEngineSprite*) { return nullptr; }
bool GameDelegate::handleCollisionBetween(ZTEngineSprite*, ZTEngineSprite*) { return true; }
ZTEngineSprite* GameDelegate::checkBeamCollide(ZTPoint) { return nullptr; }
void GameDelegate::crushCheckSprite(ZTEngineSprite*) {}
void GameDelegate::crushDamage(ZTEngineSprite*) {}
