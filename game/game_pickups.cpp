// Pickups collected by the ships, scoring and combos, hit sparks, and what a destroyed sprite
// leaves behind.
#include "game/game_delegate.h"

void GameDelegate::getPickupSprite(ZTEngineSprite*) {}
void GameDelegate::getPickup2P(ZTEngineSprite*, ZTEngineSprite*) {}
void GameDelegate::scorePointsForKill(ZTEngineSprite*, int32_t) {}
void GameDelegate::spawnBulletHitX(double, double, int32_t) {}
void GameDelegate::handleSpriteDeathEffect(ZTEngineSprite*) {}
int32_t GameDelegate::getStatBullets() const { return p1Data.statShots + p2Data.statShots; }
int32_t GameDelegate::getGameStars() const {
    int32_t stars = 0;
    for (int32_t entry = 41; entry <= 50; ++entry) stars += savedFlags[entry] != 0 ? 1 : 0;
    return stars;
}
