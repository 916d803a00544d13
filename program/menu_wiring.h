#pragma once
// The two controllers as the program creates them: MenuDelegate and GameDelegate on the engine,
// reaching the application object and each other through the services they declare
// (MenuAppServices, MenuGameServices, GameAppServices, GameMenuServices), forwarded here.
#include <memory>

#include "app/shell/absent_controllers.h"
#include "app/shell/app_controllers.h"

class GameApplication;
class GameDelegate;
class MenuDelegate;
class MenuHighscores;
class MenuPlayActions;
class MenuLists;
class VeskerMenuTrackerService;
class MenuNetwork;

class GameControllerFactory final : public ControllerFactory {
public:
    GameControllerFactory();
    ~GameControllerFactory() override;

    void setApplication(GameApplication* app) { app_ = app; }  // before the start-up runs

    std::unique_ptr<AppMenuController> createMenuController(ZTEngine& engine) override;
    std::unique_ptr<AppGameController> createGameController(ZTEngine& engine) override;

private:
    class MenuServices;
    class GameServices;
    class GameMenuForward;
    GameApplication* app_ = nullptr;
    MenuDelegate* menu_ = nullptr;  // owned by the application object
    GameDelegate* game_ = nullptr;
    std::unique_ptr<MenuServices> services_;
    std::unique_ptr<GameServices> gameServices_;
    std::unique_ptr<GameMenuForward> gameMenu_;
    std::unique_ptr<MenuLists> lists_;
    std::unique_ptr<VeskerMenuTrackerService> tracker_;  // the menus' own tracker client
    std::unique_ptr<MenuHighscores> highscores_;
    std::unique_ptr<MenuNetwork> network_;
    std::unique_ptr<MenuPlayActions> actions_;
    AbsentControllerFactory absent_;
};
