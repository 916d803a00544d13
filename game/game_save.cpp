// Saved-game files: writing a slot from the present state, reading one back, counting deaths.
#include "game/game_delegate.h"

bool GameDelegate::saveGameToFile(int32_t) { return false; }
void GameDelegate::loadGameFromFile(int32_t) {}
void GameDelegate::recordPlayerDeath() {}
