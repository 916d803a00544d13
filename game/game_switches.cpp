// Switches, doors and gates, the named trigger areas, races, and the pen-drawing reveal.
#include "game/game_delegate.h"

void GameDelegate::hitSwitch(ZTEngineSprite*, bool) {}
void GameDelegate::penDrawThisSprite(ZTEngineSprite*) {}
void GameDelegate::triggerActivated(ZTEngineSprite*) {}
