#pragma once
// What the application object needs of the two scene delegates beyond SceneDelegate, and the
// maker that creates them at start-up (`initInEngine:`). The menu controller and the gameplay
// controller implement these; until the gameplay controller exists the program runs with the
// absent one of absent_controllers.h.
#include <cstdint>
#include <memory>

#include "app/prefs/game_preferences.h"
#include "app/shell/scene_delegate.h"
#include "engine/engine_host.h"
#include "engine/zt_engine.h"

class TrackerVersionClient;

class AppMenuController : public SceneDelegate, public prefs::MenuSettings {
public:
    // What the title menu shows of the tracker's version answer (none: nothing to show).
    virtual void setNewVersion(const OptionalText& version) = 0;
    virtual void setHighscoreURL(const OptionalText& url) = 0;
    virtual void setNewVersionURL(const OptionalText& url) = 0;
    virtual void fixPaperEdges() = 0;        // fits the paper edges of the scene shown
    virtual void reloadCurrentMenu() = 0;    // lays the current menu out again
    virtual void setInputField(ZTEngineSprite* field, int32_t width) = 0;  // null, 0: none
    virtual void setNameField(ZTEngineSprite* field) = 0;                 // null: none
    // The tracker client, opened on demand; none while the network is off or it cannot open.
    virtual TrackerVersionClient* getVesker() = 0;
    virtual void releaseVesker() = 0;        // closes it in an orderly way
};

class AppGameController : public SceneDelegate, public EngineGameDelegate, public prefs::GameplaySettings {
public:
    // The overlay list drawn over play (none when there is none).
    virtual ZTEngine::SpriteRef getOverlayList() = 0;
};

class ControllerFactory {
public:
    virtual ~ControllerFactory() = default;
    virtual std::unique_ptr<AppMenuController> createMenuController(ZTEngine& engine) = 0;
    virtual std::unique_ptr<AppGameController> createGameController(ZTEngine& engine) = 0;
};
