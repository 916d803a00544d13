// Preparing each kind of game, starting play, loading levels and custom levels, the restart
// after game over, and the two blocking animations (page transition and intro reveal).
#include "game/game_delegate.h"

void GameDelegate::loadNewGame() {}
void GameDelegate::loadTutorialGame() {}
void GameDelegate::setGameName(const std::optional<std::string>& name) { currentGameName = name; }
void GameDelegate::preCustomGameLevel(const std::string&) {}
void GameDelegate::load2PGameVs(bool, int32_t, const std::string&) {}
void GameDelegate::load2PGameVs(bool, int32_t, const std::string&, uint32_t) {}
void GameDelegate::startGame() {}
void GameDelegate::loadLevel(const std::string&, const std::string&) {}
void GameDelegate::loadCustomGameLevel(const std::string&) {}
void GameDelegate::levelPreProcessing() {}
void GameDelegate::customLevelSetUpFlags() {}
int32_t GameDelegate::getFreeExtra2Value() const { return 0; }
void GameDelegate::tryAgain() {}
int32_t GameDelegate::getLastSaveSlot() const { return gameRunningFlag ? lastSaveFile : -1; }
void GameDelegate::winCustomLevel() {}
void GameDelegate::transitionFrom(const SpriteRef&, const SpriteRef&, double, double) {}
void GameDelegate::introDraw() {}
