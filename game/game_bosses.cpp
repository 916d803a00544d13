// Boss fights: the deaths of bosses and mini bosses, and the waves of the final fight.
#include "game/game_delegate.h"

void GameDelegate::handleBossDeath(ZTEngineSprite*) {}
void GameDelegate::handleMiniBossDeath(ZTEngineSprite*) {}
void GameDelegate::killBossChildren(ZTEngineSprite*) {}
void GameDelegate::prepareEndBoss() {}
void GameDelegate::spawnEndBossMonsters() {}
int32_t GameDelegate::countBlobs() const { return 0; }
