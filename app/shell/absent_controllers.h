#pragma once
// Stand-ins for scene delegates the program does not have yet: every scene operation does
// nothing (handleUpdate and handlePacket answer null), and the settings they would own are
// kept as the preferences hand them over, so a run never saves defaults over stored values.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/app_controllers.h"

// Every SceneDelegate operation as a no-op, on top of either controller interface.
template <class Interface>
class QuietScene : public Interface {
public:
    void setAppDelegate(GameApplication* app) override { app_ = app; }
    void handle() override {}
    void render() override {}
    void updateKeys() override {}
    void keyDown(const platform::Event&) override {}
    void mouseDown(const platform::Event&) override {}
    void mouseUp(const platform::Event*) override {}
    void mouseDragged(const platform::Event&) override {}
    void handleActiveEvent(bool) override {}
    void goToMenu(const std::string&) override {}
    PacketBytes handleUpdate() override { return nullptr; }
    PacketBytes handlePacket(const PacketBytes&) override { return nullptr; }
    void handleConnect(bool) override {}
    bool handleDisconnect(const OptionalText&, bool) override { return false; }
    void handleOnline() override {}
    void handleOffline() override {}
    void handleResults() override {}
    void handleMessage() override {}
    void handleProbe(uint32_t) override {}
    void handleInvite(const NetworkAddress&, const OptionalText&, const OptionalText&) override {}
    void handleCancel(const NetworkAddress&, const OptionalText&, const OptionalText&) override {}
    void handleRefuse(const NetworkAddress&, const OptionalText&) override {}
    void handlePing(uint32_t, const std::string&, const NetworkAddress&) override {}

protected:
    GameApplication* app_ = nullptr;
};

// No menus: nothing is shown, the menu settings are kept.
class AbsentMenuController final : public QuietScene<AppMenuController> {
public:
    void setNewVersion(const OptionalText&) override {}
    void setHighscoreURL(const OptionalText&) override {}
    void setNewVersionURL(const OptionalText&) override {}
    void fixPaperEdges() override {}
    void reloadCurrentMenu() override {}
    void setInputField(ZTEngineSprite*, int32_t) override {}
    void setNameField(ZTEngineSprite*) override {}
    TrackerVersionClient* getVesker() override { return nullptr; }
    void releaseVesker() override {}

    void setSavedGameOffset(int32_t offset) override { savedGameOffset_ = offset; }
    int32_t getSavedGameOffset() const override { return savedGameOffset_; }
    void setMuteMusicInMenusFlag(bool muted) override { muteMusic_ = muted; }
    bool getMuteMusicInMenusFlag() const override { return muteMusic_; }
    void unlockBestiary(int32_t sections) override;
    int32_t getUnlockedBestiary() const override { return bestiary_; }
    void setNetworkName(const std::optional<std::string>& name) override { networkName_ = name; }
    std::optional<std::string> getNetworkName() const override { return networkName_; }
    void loadHighscores() override {}  // the stored tables stay as they are
    void saveHighscores() override {}

private:
    int32_t savedGameOffset_ = 0;
    bool muteMusic_ = false;
    int32_t bestiary_ = 0;
    std::optional<std::string> networkName_;
};

// No gameplay: no game ever runs, the control settings are kept.
class AbsentGameController final : public QuietScene<AppGameController> {
public:
    ZTEngine::SpriteRef getOverlayList() override { return nullptr; }

    bool isGameRunning() override { return false; }
    void checkCollide() override {}
    void handleCamera() override {}
    void onKillSprite(ZTEngineSprite*) override {}
    bool doISynchThisMasterSprite(int32_t) override { return false; }
    bool isSpriteInContention(ZTEngineSprite*) override { return false; }
    void prepareCreateRequest(ZTEngineSprite*, bool) override {}

    void setTurnSensitivity(double factor) override;
    void setAccSensitivity(double factor) override;
    int32_t getTurnSensitivity() const override;
    int32_t getAccSensitivity() const override;
    void setKey(const std::string& action, int32_t code) override { keys_[action] = code; }
    int32_t getKey(const std::string& action) const override;

private:
    double turn_ = 1.0, acc_ = 1.0;
    std::map<std::string, int32_t> keys_;
};

// Makes the stand-ins.
class AbsentControllerFactory final : public ControllerFactory {
public:
    std::unique_ptr<AppMenuController> createMenuController(ZTEngine&) override;
    std::unique_ptr<AppGameController> createGameController(ZTEngine&) override;
};
