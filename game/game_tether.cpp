// The chain that ties the two ships together in two-player games, and the death and respawn of
// a ship there.
#include "game/game_delegate.h"

void GameDelegate::setupPlayerChain() {}
void GameDelegate::handlePlayerChain() {}
void GameDelegate::checkPlayerSpawn(_structPlayerData&) {}
