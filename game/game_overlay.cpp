// The heads-up overlay, the hint lines, the in-game menus over the frozen world, and the mouse
// and activation events of play.
#include "game/game_delegate.h"

void GameDelegate::adjustOverlay() {}
void GameDelegate::drawOverlay() {}
void GameDelegate::killOverlayList() {}
void GameDelegate::goToMenu(const std::string&) {}
void GameDelegate::pause() {}
void GameDelegate::resume() {}
void GameDelegate::exitGameTo(const std::string&) {}
void GameDelegate::loadHintMessage() {}
void GameDelegate::mouseDown(const platform::Event&) {}
void GameDelegate::mouseUp(const platform::Event*) {}
void GameDelegate::mouseDragged(const platform::Event&) {}
void GameDelegate::handleActiveEvent(bool) {}
