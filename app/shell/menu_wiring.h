#pragma once
// The menu controller as the program creates it: MenuDelegate on the engine, reaching the
// application object through MenuAppServices. The gameplay controller is still the absent one.
#include <memory>

#include "app/shell/absent_controllers.h"
#include "app/shell/app_controllers.h"

class GameApplication;
class MenuLists;

class GameControllerFactory final : public ControllerFactory {
public:
    GameControllerFactory();
    ~GameControllerFactory() override;

    void setApplication(GameApplication* app) { app_ = app; }  // before the start-up runs

    std::unique_ptr<AppMenuController> createMenuController(ZTEngine& engine) override;
    std::unique_ptr<AppGameController> createGameController(ZTEngine& engine) override;

private:
    class MenuServices;
    GameApplication* app_ = nullptr;
    std::unique_ptr<MenuServices> services_;
    std::unique_ptr<MenuLists> lists_;
    AbsentControllerFactory absent_;
};
