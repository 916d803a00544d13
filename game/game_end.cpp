// Game over, the two-player aftermath, co-operative highscores, the end sequence and the final
// statistics.
#include "game/game_delegate.h"

void GameDelegate::gameOver() {}
void GameDelegate::goTo2PAftermath() {}
void GameDelegate::checkHighscore() {}
void GameDelegate::submitHighscoreName(const std::string&, const std::string&, const std::string&) {}
void GameDelegate::theEnd() {}
void GameDelegate::checkGameTime() {}
void GameDelegate::unlockBestiarySections() {}
