#pragma once
// MenuPlayActions: the buttons that start games (new game, tutorial, saved games, custom levels,
// local two-player matches), the two-player set-up selectors, the buttons of the in-game menus
// over a running game (pause, save, hints, weapons, game over, aftermath, highscore entry), and
// Return / Enter on the same buttons, and the buttons of the lobby, the invitation screens, the
// network set-up and the network pause (what they cause on the other side: MenuNetwork).
#include <string>

#include "app/menu/menu_extensions.h"

class MenuDelegate;
class MenuGameServices;
class MenuHighscores;
class MenuNetwork;
class ZTEngineSprite;

class MenuPlayActions final : public MenuGameActions {
public:
    // `highscores` takes the full-game time of "Submit" (none: it goes nowhere).
    MenuPlayActions(MenuDelegate& menu, MenuListScreens* lists, MenuHighscores* highscores);
    void setNetwork(MenuNetwork* network) { network_ = network; }  // none: the network buttons do nothing

    // MenuGameActions
    bool dispatchCaption(const std::string& caption, ZTEngineSprite& clicked, const ZTEngineSprite& copy) override;
    void clickEnter() override;

    // Shared with the Return key.
    void saveInSlot(int32_t slot);     // the in-game save menu: save, show the list, resume
    void startNewGame();               // "Play ": the new game with the typed name
    void submitTime();                 // "Submit": the full-game time under the typed name

private:
    bool networkCaption(const std::string& caption, ZTEngineSprite& clicked);
    bool networkEnter();               // Return on the network screens outside play; true when it acted
    void goToLobby();
    bool startingCaption(const std::string& caption);
    bool setupSelector(const std::string& caption);
    bool inGameCaption(const std::string& caption, ZTEngineSprite& clicked);
    void playAgain(bool versus);
    void submitCoopName();
    void pressFeedback(ZTEngineSprite& button);
    void startPlay();                  // the click, frame statistics, held keys, the game current
    void playSound(const std::string& name) const;
    MenuGameServices* game() const;
    bool gameRunning() const;

    MenuDelegate& menu_;
    MenuListScreens* lists_;
    MenuHighscores* highscores_;
    MenuNetwork* network_ = nullptr;
};
