#include "app/shell/game_application.h"

#include <algorithm>
#include <utility>
#include <cstdlib>

#include "app/shell/bundle_info.h"
#include "app/shell/game_network_services.h"
#include "app/shell/screen_rules.h"
#include "app/shell/version_compare.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "engine/zt_engine_sprite_map.h"
#include "lib/core/real_to_int.h"
#include "net/tracker_settings.h"

namespace {

constexpr double kLogicalWidth = 800, kLogicalHeight = 600;
constexpr double kNetworkUpdateSeconds = 0.0625;
constexpr uint32_t kIdleSeconds = 900;
constexpr uint32_t kFirstScreenTicks = 240;    // the first loading screen stays at least this long
constexpr uint32_t kStartupTicks = 540;        // the whole start-up, when it is quicker
constexpr uint32_t kLongestFinalWait = 120;
constexpr uint32_t kVersionPollWaitTicks = 3;
constexpr size_t kMaxVersionTextBytes = 255;
constexpr int32_t kDisconnectUnexpectedState = -8;
constexpr uint32_t kInstallationFaultTicks = 180;  // how long a broken installation's message stays up

const char* const kMusicFiles[] = {"Boss.mp3",    "Wasteland.mp3", "Factory.mp3", "Ice Caves.mp3",
                                   "Volcano.mp3", "Forest.mp3",    "Menu.mp3"};

// The sounds in loading order; the music is kept going after the ones marked.
struct SoundFile {
    const char* name;
    bool thenMusic;
};
const SoundFile kSoundFiles[] = {
    {"Silence.aif", true},     {"Pellet.aif", false},     {"EnemyFire.aif", false}, {"Hit.aif", false},
    {"Homing.aif", false},     {"Wave.aif", false},       {"Tick.aif", false},      {"Warning.aif", false},
    {"BangSmall.aif", true},   {"BangMedium.aif", false}, {"BangBig.aif", false},   {"Beam.aif", false},
    {"BulletHit.aif", false},  {"Click.aif", false},      {"Missile.aif", false},   {"Pickup.aif", true},
    {"SaveStation.aif", false}, {"Switch.aif", false},    {"Menu.aif", false},      {"Freeze.aif", false},
    {"Door.aif", false},       {"Pen1.aif", false},       {"Pen2.aif", false},      {"Pen3.aif", true},
    {"Pen4.aif", false},       {"Pen5.aif", false},       {"Paper1.aif", false},    {"Paper2.aif", false},
    {"Paper3.aif", false},     {"Upgrade.aif", false},    {"TimeUp.aif", true},
};

bool isLeftButton(const platform::Event& e) { return e.button == platform::MouseButton::Left; }

OptionalText versionText(const std::string& text) { return std::string(cutUtf8(text, kMaxVersionTextBytes)); }

}  // namespace

const std::string* TrackerRecord::find(const std::string& key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

// The sound system's volumes as the preferences read and write them.
class GameApplication::SoundSettingsOf final : public prefs::SoundSettings {
public:
    explicit SoundSettingsOf(AppSound& sound) : sound_(sound) {}
    void setMusicVolume(int16_t v) override { sound_.setMusicVolume(v); }
    void setSoundVolume(int16_t v) override { sound_.setSoundVolume(v); }
    int16_t getMusicVolume() const override { return sound_.getMusicVolume(); }
    int16_t getSoundVolume() const override { return sound_.getSoundVolume(); }

private:
    AppSound& sound_;
};

GameApplication::GameApplication(const Parts& parts)
    : platform_(parts.platform),
      controllers_(parts.controllers),
      network_(parts.network),
      store_(parts.preferences),
      preferences_(parts.preferences),
      resourcesPath_(parts.resourcesPath),
      installationFault_(parts.installationFault) {
    // The network's servers reach the file with their defaults, so that a player finds them
    // there (an empty gateway asks the kernel for its default one).
    preferences_.writeWhenMissing({{kTrackerServerPreference, kTrackerDefaultServer}, {kRouterGatewayPreference, ""}});
}

GameApplication::~GameApplication() {
    if (engine_) shutdown();
    stopNetworking();
}

// ---- Entry point ----

int GameApplication::run() {
    applicationWillFinishLaunching();
    applicationDidFinishLaunching();
    if (!engine_) return EXIT_FAILURE;  // no window could be opened: nothing to run
    if (!quitAccepted_) platform_.runMainLoop([this](const platform::Event& e) { sendEvent(&e); });
    applicationWillTerminate();
    return EXIT_SUCCESS;
}

void GameApplication::applicationDidFinishLaunching() { starup(); }

// ---- Start-up ----

void GameApplication::starup() {
    // 1-2: the generator is never seeded; it is only moved on by a number taken from the clock.
    startingUpFlag_ = true;
    const uint32_t t0 = platform_.tickCount();
    for (uint32_t n = t0 % 10000; n > 0; --n) (void)std::rand();

    // 3-5: system facts, libraries, display preferences.
    getSystemInformation();
    platform_.initLibraries();
    if (store_.loadState() == platform::Preferences::LoadState::SetAside)
        platform_.report("The preferences file " + store_.path() + " was damaged; it was kept as " +
                         store_.setAsidePath() + " and the defaults are used.");
    const prefs::DisplayPreferences display = prefs::readDisplayPreferences(store_);
    fullScreenFlag_ = display.fullscreen;
    changeSysVolFlag_ = display.changeSystemVolume;
    centerWindow_ = false;
    activeFlag_ = true;
    std::tie(width_, height_) = screenSizeForResolution(display.screenResolution);
    screenResolution_ = chosenResolution_ = width_;

    // 6-7: the engine, full screen or in a window, loading the project.
    const std::string projectPath = resourcesPath_ + "/Data/Project.ZTProject";
    std::string error;
    if (fullScreenFlag_) {
        const int rate = refreshRateForProcessor(platform_.processorClockHz());
        if (!checkFullscreenModeWidth(width_, height_)) std::tie(width_, height_) = screenSizeForResolution(800);
        engine_ = platform_.initFullscreen(width_, height_, rate, projectPath, *this, error);
        if (engine_) screenResolution_ = truncToInt32(engine_->getScreenWidth());
    } else {
        fitWindowSizeToDisplay();
        screenResolution_ = width_;
        const auto size = platform_.mainDisplaySize().value_or(std::make_pair(width_, height_));
        const auto [x, y] = prefs::startupWindowOrigin(store_, size.first, size.second, width_, height_);
        engine_ = platform_.initIntoOGLView(windowAt(x, y), projectPath, *this, error);
    }
    if (!engine_) {
        platform_.report("The game window could not be opened: " + error);
        startingUpFlag_ = false;
        return;
    }
    ZTEngine& core = engine_->core();

    // Nothing the start-up opens may be missing or damaged: the window would wait on it for ever.
    // A quit asked for meanwhile ends the check, and the start-up gives way below.
    const auto quitAsked = [this] {
        sendEvent(nullptr);
        return quitAfterStartUp_;
    };
    if (const auto fault = installationFault_ ? installationFault_(resourcesPath_, quitAsked) : std::nullopt) {
        platform_.report(*fault);
        engine_->showStartupMessage(*fault);
        waitTicks(kInstallationFaultTicks);
        startingUpFlag_ = false;
        shutdown();  // the window closes; nothing was loaded, so nothing is saved
        return;
    }
    reportMissingTextures();
    if (startUpGivesWay()) return;

    // 8: the application's timers drive the engine; the first loading screen.
    engine_->setSize(kLogicalWidth, kLogicalHeight);
    engine_->setAutomatedRenderTimer(false);
    engine_->setAutomatedHandelingTimer(false);
    engine_->setClearBackgroundFlag(false);
    engine_->loadSpriteListFromFile(core.getPath() + "Scenes/LoadingScreen.ZTScene");

    // 9: sound, and the system volume raised while the game runs.
    sound_ = platform_.createSoundSystem(resourcesPath_);
    soundSettings_ = std::make_unique<SoundSettingsOf>(*sound_);
    if (changeSysVolFlag_) {
        saveSystemVolume();
        setDeviceVolume(255);
    }

    // 10-11: the menu controller, and the version question to the tracker.
    menu_ = controllers_.createMenuController(core);
    menu_->setAppDelegate(this);
    menu_->setNewVersion(std::nullopt);
    menu_->setHighscoreURL(std::nullopt);
    menu_->setNewVersionURL(std::nullopt);
    menu_->fixPaperEdges();
    if (networkTrackerUsable()) {
        menu_->getVesker()->requestVersion(std::string(kTrackerProduct));
        pollVersionReply(50, false);
    }
    if (startUpGivesWay()) return;

    // 12-15: music, the gameplay controller, more polls, the first screen's least time.
    loadingMessage("Loading music...");
    for (const char* file : kMusicFiles) {
        sound_->loadMusic(file);
        if (startUpGivesWay()) return;
    }
    game_ = controllers_.createGameController(core);
    game_->setAppDelegate(this);
    pollVersionReply(70, false);
    if (const uint32_t elapsed = platform_.tickCount() - t0; elapsed < kFirstScreenTicks)
        waitTicks(kFirstScreenTicks - elapsed);
    if (startUpGivesWay()) return;

    // 16-18: the second loading screen, preferences, menu music.
    core.killSpriteList(core.getSpriteList());
    engine_->loadSpriteListFromFile(core.getPath() + "Scenes/LoadingScreen2.ZTScene");
    menu_->fixPaperEdges();
    loadingMessage("Loading preferences...");
    loadPreferences();
    if (!menu_->getMuteMusicInMenusFlag()) {
        sound_->playMusic("Menu");
        if (!activeFlag_) sound_->pauseMusic();
    }

    // 19-20: sounds, keeping the music going between them.
    loadingMessage("Loading sound...");
    pollVersionReply(50, true);
    for (const SoundFile& file : kSoundFiles) {
        if (startUpGivesWay()) return;
        sound_->loadSound(file.name);
        if (file.thenMusic) sound_->handleMusic();
    }

    // 21: the version check.
    if (networkTrackerUsable()) {
        loadingMessage("Checking version...");
        pollVersionReply(80, true);
        if (versionReplyArrived()) applyVersionRecord();
    }
    if (startUpGivesWay()) return;

    // 22-28: the menus take over.
    changeDelegate(1);
    loadingMessage(" ");
    if (const uint32_t elapsed = platform_.tickCount() - t0; elapsed < kStartupTicks)
        waitTicks(std::min(kStartupTicks - elapsed, kLongestFinalWait));
    if (startUpGivesWay()) return;
    setupTimers();
    if (current_) current_->goToMenu(platform_.isSecureEventInputEnabled() ? "KeysWarningMessage" : "MainMenu");
    core.spriteHandelingCounterReset();
    frameSkipFlag_ = false;
    engine_->drawSprites();
    engine_->swap();
    engine_->drawSprites();
    startingUpFlag_ = false;
    if (quitAfterStartUp_) terminate();
}

// A quit asked while the loading screens are up ends the start-up at its next step: what was
// made is shut down again, and the preferences are saved only once they were loaded.
bool GameApplication::startUpGivesWay() {
    sendEvent(nullptr);  // a quit waiting in the queue, or a quit signal, arrives here
    if (!quitAfterStartUp_) return false;
    startingUpFlag_ = false;
    terminate();
    return true;
}

// A texture that cannot be read leaves its sprites blank; the game goes on, and says so once.
void GameApplication::reportMissingTextures() {
    ZTEngine& core = engine_->core();
    for (int32_t i = 0; i < core.getNumberOfSpriteMaps(); ++i) {
        const ZTEngineSpriteMap* map = core.getSpriteMapNumber(i);
        if (map && !map->hasTexture() && !map->getLoadError().empty())
            platform_.report("texture " + std::to_string(i) + ": " + map->getLoadError());
    }
}

bool GameApplication::networkTrackerUsable() {
    return menu_ && network_.isNetworkAvailable() && menu_->getVesker() != nullptr;
}

bool GameApplication::versionReplyArrived() { return versionRecord_.entries.size() > 1; }

// Each loop polls at least once, and stops as soon as the answer is in.
void GameApplication::pollVersionReply(int times, bool musicAfterWait) {
    if (!networkTrackerUsable()) return;
    for (int i = 0; i < times && !quitAfterStartUp_; ++i) {
        waitTicks(kVersionPollWaitTicks);
        if (musicAfterWait) sound_->handleMusic();
        versionRecord_ = menu_->getVesker()->getVersionResult(std::string(kTrackerProduct));
        if (versionReplyArrived()) break;
    }
}

void GameApplication::applyVersionRecord() {
    const std::string* version = versionRecord_.find("$VERSION");
    const OptionalText received = version ? versionText(*version) : std::nullopt;
    if (const std::string* url = versionRecord_.find("$URL$DOWNLOAD")) menu_->setNewVersionURL(versionText(*url));
    if (const std::string* url = versionRecord_.find("$URL$HIGHSCORES")) menu_->setHighscoreURL(versionText(*url));
    if (received && compareVersions(kBundleVersion, *received) < 0) menu_->setNewVersion(received);
}

void GameApplication::waitTicks(uint32_t ticks) {
    const uint32_t start = platform_.tickCount();
    while (platform_.tickCount() - start < ticks && !(startingUpFlag_ && quitAfterStartUp_)) {
        sendEvent(nullptr);
        if (sound_) sound_->handleMusic();
        platform_.waitBriefly();
    }
}

void GameApplication::loadingMessage(const std::string& text) {
    if (!engine_) return;
    for (ZTEngineSprite* s = engine_->core().getSpriteList().get(); s; s = s->getNext().get()) {
        if (s->getExtra2() == kSolidText) {
            s->setName(text);
            break;
        }
    }
    engine_->drawSprites();
    engine_->swap();
}

// ---- Timers ----

void GameApplication::cancelTimer(AppPlatform::TimerId& id) {
    if (id != 0) platform_.cancelTimer(id);
    id = 0;
}

void GameApplication::setupTimers() {
    cancelTimer(handlingTimer_);
    cancelTimer(renderTimer_);
    const int rate = getRefreshRate();
    const double interval = 1.0 / (rate > 0 ? rate : 60);
    handlingTimer_ = platform_.addRepeatingTimer(interval, [this] { delegateHandle(); });
    renderTimer_ = platform_.addRepeatingTimer(interval, [this] { delegateRender(); });
}

platform::KeyMap GameApplication::checkKeys() {
    const platform::KeyMap map = platform_.pollKeyMap();
    setKeys(map);
    return map;
}

void GameApplication::setKeys(const platform::KeyMap& map) {
    for (int k = 0; k < 127; ++k) myKeys_[k] = platform::isKeyDown(map, k) ? 1 : 0;
}

uint8_t GameApplication::getKey(int code) const { return code >= 0 && code < 128 ? myKeys_[code] : 0; }

void GameApplication::touchLastInputTime() { lastInputTime_ = platform_.localSeconds(); }

void GameApplication::delegateHandle() {
    if (centerWindow_ && engine_) {
        engine_->centreWindow();
        centerWindow_ = false;
    }
    if (activeFlag_) {
        const platform::KeyMap polled = checkKeys();
        if (current_) current_->updateKeys();
        // The passes that catch play up with the clock in this tick read the keys again: a key
        // tapped since the last tick has acted once, and only the keys still held go on acting.
        setKeys(platform_.heldOfLastPoll(polled));
    }
    if (activeFlag_ || (session_ && session_->isOnline())) {
        if (session_) {
            // A delegate may stop networking while the session delivers to it.
            AppNetworkSession* receiving = session_.get();
            ++recvDepth_;
            receiving->recv();
            --recvDepth_;
            if (recvDepth_ == 0) retiredSessions_.clear();
        }
        if (current_) current_->handle();
    }
    if (session_ && session_->isOnline()) {
        const uint32_t elapsed = platform_.localSeconds() - lastInputTime_;
        if (!markedIdle_ && elapsed >= kIdleSeconds) {
            markedIdle_ = true;
            session_->setIdleSince(lastInputTime_);
            session_->advertise();
        } else if (markedIdle_ && elapsed < kIdleSeconds) {
            markedIdle_ = false;
            session_->setIdleSince(0);
            session_->advertise();
        }
    }
}

// A late tick is still drawn; the one after it is dropped. A dropped tick never causes another.
void GameApplication::delegateRender() {
    if (!activeFlag_) {
        // Nothing is drawn while inactive, but a window uncovered meanwhile shows its last frame.
        const uint64_t exposures = platform_.windowExposures();
        if (engine_ && exposures != exposuresShown_) engine_->presentLastFrame();
        exposuresShown_ = exposures;
        return;
    }
    exposuresShown_ = platform_.windowExposures();  // a frame drawn now answers them
    const uint64_t elapsed = platform_.microseconds() - lastRenderMicroseconds_;
    if (frameSkipFlag_) {
        frameSkipFlag_ = false;
    } else {
        const int rate = getRefreshRate();
        if (rate > 0 && static_cast<double>(elapsed) > 1'200'000.0 / rate) frameSkipFlag_ = true;
        if (current_) current_->render();
    }
    lastRenderMicroseconds_ = platform_.microseconds();
}

void GameApplication::handleUpdate() {
    if (!session_ || !current_) return;
    if (const PacketBytes packet = current_->handleUpdate()) session_->send(*packet, false);
}

// ---- Events ----

void GameApplication::sendEvent(const platform::Event* event) {
    using platform::EventKind;
    if (!event) {
        // A delegate waiting inside its own event pumps nothing, but a quit gets through: the
        // loop it waits in then ends at its next look.
        if (processingEventFlag_) {
            if (platform_.takeQuitRequest()) terminate();
            return;
        }
        const std::optional<platform::Event> next = platform_.takeOneEvent();
        if (!next) return;
        const bool input = next->kind == EventKind::KeyDown ||
                           ((next->kind == EventKind::MouseDown || next->kind == EventKind::MouseUp ||
                             next->kind == EventKind::MouseDragged) &&
                            isLeftButton(*next));
        if (!input) dispatchPlatformEvent(*next);
        return;
    }
    const platform::Event& e = *event;
    switch (e.kind) {
        case EventKind::MouseDown:
            if (!isLeftButton(e)) break;
            leftButtonHeld_ = true;
            if (activeFlag_ && current_) {
                processingEventFlag_ = true;
                current_->mouseDown(e);
                processingEventFlag_ = false;
            }
            dispatchPlatformEvent(e);
            touchLastInputTime();
            return;
        case EventKind::MouseUp:
        case EventKind::MouseDragged:
            if (!isLeftButton(e)) break;
            if (current_) {
                processingEventFlag_ = true;
                if (e.kind == EventKind::MouseUp)
                    current_->mouseUp(&e);
                else
                    current_->mouseDragged(e);
                processingEventFlag_ = false;
            }
            dispatchPlatformEvent(e);
            if (e.kind == EventKind::MouseUp) {
                leftButtonHeld_ = false;
                if (std::exchange(hideOnRelease_, false)) hide();
            }
            return;
        case EventKind::KeyDown:
            // Never passed on: play reads the keyboard only by polling.
            if (activeFlag_) {
                processingEventFlag_ = true;
                if (!performKeyEquivalent(e) && current_ && current_ == menu_.get()) menu_->keyDown(e);
                processingEventFlag_ = false;
            }
            touchLastInputTime();
            return;
        default:
            break;
    }
    dispatchPlatformEvent(e);
}

// What the platform does with an event the program passes on.
void GameApplication::dispatchPlatformEvent(const platform::Event& event) {
    using platform::EventKind;
    switch (event.kind) {
        case EventKind::Activated: applicationDidBecomeActive(); break;
        case EventKind::Deactivated:
            // A release may not come once the window has lost the pointer's owner.
            leftButtonHeld_ = false;
            if (std::exchange(hideOnRelease_, false)) hide();
            applicationDidResignActive();
            break;
        case EventKind::Unhidden: applicationDidUnhide(); break;
        case EventKind::Quit: terminate(); break;
        default: break;
    }
}

// During play a key bound to a game action belongs to the game: a shortcut made with it (as
// the key or as a modifier held for it) is not run.
bool GameApplication::shortcutUsesBoundKey(const platform::Event& e) const {
    namespace mod = platform::modifier;
    namespace vk = platform::vk;
    if (!game_ || current_ != game_.get()) return false;
    std::vector<int> keys = {e.keyCode};
    if (e.modifiers & mod::Control) keys.push_back(vk::Control);
    if (e.modifiers & mod::Option) keys.push_back(vk::Option);
    if (e.modifiers & mod::Command) keys.push_back(vk::Command);
    if (e.modifiers & mod::Shift) keys.push_back(vk::Shift);
    auto bound = [&](const std::string& action) {
        return std::find(keys.begin(), keys.end(), game_->getKey(action)) != keys.end();
    };
    for (const prefs::KeyBinding& b : prefs::kKeyBindings)
        if (bound(b.action)) return true;
    return bound("CycleColor2") || bound("CycleType2");
}

// The main menu's key equivalents: F1 about, Ctrl+Q quit, F11 or Alt+Enter full screen, Ctrl+H hide.
bool GameApplication::performKeyEquivalent(const platform::Event& e) {
    namespace mod = platform::modifier;
    namespace vk = platform::vk;
    if (e.isRepeat || shortcutUsesBoundKey(e)) return false;
    const bool control = (e.modifiers & mod::Control) != 0;
    const bool option = (e.modifiers & mod::Option) != 0;
    if (control && (e.text == "q" || e.text == "Q")) {
        menuQuit();
        return true;
    }
    if (control && (e.text == "h" || e.text == "H")) {
        hide();
        return true;
    }
    if (e.keyCode == vk::F1 && !control && !option) {
        presentAboutScreen();
        return true;
    }
    if ((e.keyCode == vk::F11 && !control && !option) ||
        (option && !control && (e.keyCode == vk::Return || e.keyCode == vk::KeypadEnter))) {
        toggleFullscreen();
        return true;
    }
    return false;
}

// ---- Current delegate ----

void GameApplication::changeDelegate(int which) {
    if (!engine_) return;
    engine_->setSize(kLogicalWidth, kLogicalHeight);
    ZTEngine& core = engine_->core();
    if (which == 1) {
        platform_.setCursorHiddenUntilMouseMoves(false);
        platform_.setCursorVisible(true);
        current_ = menu_.get();
        if (menu_) menu_->mouseUp(nullptr);
        core.spriteHandelingCounterReset();
        engine_->resetModelViewMatrix();
    } else if (which == 2) {
        if (menu_) {
            menu_->setInputField(nullptr, 0);
            menu_->setNameField(nullptr);
        }
        if (!engine_->hasWindow()) platform_.setCursorVisible(false);
        engine_->resetModelViewMatrix();
        current_ = game_.get();
        core.spriteHandelingCounterReset();
    } else {
        platform_.setCursorVisible(true);
        if (game_)
            if (ZTEngine::SpriteRef overlay = game_->getOverlayList()) core.killSpriteList(overlay);
        current_ = nullptr;
    }
}

void GameApplication::reloadMenuUnlessPlaying() {
    if (menu_ && current_ == menu_.get() && !(game_ && game_->isGameRunning())) menu_->reloadCurrentMenu();
}

// ---- Activation, hiding, quitting ----

void GameApplication::applicationDidBecomeActive() {
    if (activeFlag_) return;
    activeFlag_ = true;
    if (sound_) sound_->unpauseMusic();
    if (engine_ && engine_->hasWindow() && current_) current_->handleActiveEvent(true);
}

void GameApplication::applicationDidResignActive() {
    if (!activeFlag_) return;
    if (sound_) sound_->pauseMusic();
    activeFlag_ = false;
    if (engine_) {
        for (int i = 0; i < 2; ++i) {
            if (current_) current_->render();
            engine_->finish();
        }
        if (current_) current_->handleActiveEvent(false);
    }
}

void GameApplication::applicationDidUnhide() {
    reloadMenuUnlessPlaying();
    if (fullScreenFlag_) setFullscreenFlag(true);
}

bool GameApplication::applicationShouldTerminate() {
    if (startingUpFlag_) {
        quitAfterStartUp_ = true;  // refused for now: the start-up gives way at its next step
        return false;
    }
    changeDelegate(0);
    return current_ == nullptr;
}

void GameApplication::applicationWillTerminate() {
    if (engine_) shutdown();
}

// An accepted quit only ends the main loop: the shutdown runs once every caller has returned,
// so nothing is torn down under a blocking sequence that pumped the quit.
void GameApplication::terminate() {
    if (!applicationShouldTerminate()) return;
    quitAccepted_ = true;
    platform_.requestQuit();
}

void GameApplication::menuQuit() { terminate(); }

void GameApplication::hide() {
    if (!engine_) return;
    if (leftButtonHeld_) {
        hideOnRelease_ = true;
        return;
    }
    if (!engine_->hasWindow()) setFullscreenFlag(false);
    engine_->minimizeWindow();
}

void GameApplication::presentAboutScreen() {
    if (session_ && session_->isOnline()) {
        platform_.beep();
        return;
    }
    if (game_ && game_->isGameRunning())
        game_->goToMenu("CreditsMenu");
    else if (menu_)
        menu_->goToMenu("CreditsMenu");
}

void GameApplication::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    stopNetworking();
    if (menu_) menu_->releaseVesker();
    platform_.setCursorVisible(true);
    cancelTimer(handlingTimer_);
    cancelTimer(renderTimer_);
    savePreferences();
    if (changeSysVolFlag_) setDeviceVolume(savedSystemVolume_);
    if (sound_) sound_->exit();
    soundSettings_.reset();
    sound_.reset();
    engine_->exit();
    if (engine_->hasWindow()) engine_->closeWindow();
    // The controllers were made on the engine: they go before it.
    current_ = nullptr;
    game_.reset();
    menu_.reset();
    engine_.reset();
}

// ---- Display ----

bool GameApplication::checkFullscreenModeWidth(int width, int height) {
    return platform_.hasDisplayMode(width, height);
}

int GameApplication::getRefreshRate() const { return engine_ ? engine_->getRefreshRate() : 0; }

bool GameApplication::hasGameWindow() const { return engine_ && engine_->hasWindow(); }

std::pair<double, double> GameApplication::getPointerLocation() { return platform_.pointerLocation(); }

void GameApplication::unhideCursor() { platform_.setCursorVisible(true); }

void GameApplication::hideCursorUntilMouseMoves() { platform_.setCursorHiddenUntilMouseMoves(true); }

AppPlatform::TimerId GameApplication::addRepeatingTimer(double seconds, std::function<void()> fire) {
    return platform_.addRepeatingTimer(seconds, std::move(fire));
}

void GameApplication::cancelRepeatingTimer(AppPlatform::TimerId id) {
    if (id != 0) platform_.cancelTimer(id);
}

platform::WindowSpec GameApplication::windowAt(int x, int y) const {
    platform::WindowSpec request;
    request.title = std::string(kBundleName);
    request.width = width_;
    request.height = height_;
    request.x = x;
    // Stored origins count from the bottom of the display, upwards.
    const auto display = platform_.mainDisplaySize();
    request.y = display ? display->second - y - height_ : y;
    if (display) {
        // A stored place off the display (another display, a smaller mode) comes back onto it.
        request.x = std::clamp(*request.x, 0, std::max(0, display->first - width_));
        request.y = std::clamp(*request.y, 0, std::max(0, display->second - height_));
    }
    return request;
}

// A window's title bar needs room above its content: the content must be lower than the display.
void GameApplication::fitWindowSizeToDisplay() {
    const auto display = platform_.mainDisplaySize();
    if (!display) return;
    for (const int32_t smaller : {1024, 800, 640}) {
        if (width_ <= display->first && height_ < display->second) return;
        if (smaller < width_) std::tie(width_, height_) = screenSizeForResolution(smaller);
    }
}

platform::WindowSpec GameApplication::storedWindow() {
    const prefs::StoredWindowOrigin stored = prefs::readWindowOrigin(store_);
    const int x = stored.x.value_or(0), y = stored.y.value_or(0);
    if (x == 0 && y == 0) centerWindow_ = true;
    return windowAt(x, y);
}

std::optional<std::pair<double, double>> GameApplication::getWindowOrigin() const {
    if (!engine_) return std::nullopt;
    const auto position = engine_->windowPosition();
    if (!position) return std::nullopt;
    const auto display = platform_.mainDisplaySize();
    const double height = engine_->getScreenHeight();
    const double y = display ? display->second - position->second - height : position->second;
    return std::make_pair(static_cast<double>(position->first), y);
}

void GameApplication::setFullscreenFlag(bool fullscreen) {
    if (!engine_) return;
    if (fullscreen && engine_->hasWindow()) {
        const int rate = refreshRateForProcessor(platform_.processorClockHz());
        if (!checkFullscreenModeWidth(width_, height_)) std::tie(width_, height_) = screenSizeForResolution(800);
        engine_->OGLViewToFullscreen(width_, height_, rate);
        engine_->setSize(kLogicalWidth, kLogicalHeight);
        screenResolution_ = truncToInt32(engine_->getScreenWidth());
        reloadMenuUnlessPlaying();
    } else if (!fullscreen && !engine_->hasWindow()) {
        // The window takes back the size the player chose, whatever mode full screen had to use.
        std::tie(width_, height_) = screenSizeForResolution(chosenResolution_);
        fitWindowSizeToDisplay();
        screenResolution_ = width_;
        engine_->fullscreenToOGLView(storedWindow());
        engine_->setSize(kLogicalWidth, kLogicalHeight);
        engine_->centreWindow();
        reloadMenuUnlessPlaying();
    }
    fullScreenFlag_ = fullscreen;
    setupTimers();
}

void GameApplication::toggleFullscreen() {
    if (!engine_) return;
    const bool playing = game_ && game_->isGameRunning();
    if (!engine_->hasWindow()) {
        setFullscreenFlag(false);
        platform_.setCursorVisible(true);
        if (menu_ && current_ == menu_.get()) {
            if (!playing) menu_->reloadCurrentMenu();
            platform_.setCursorHiddenUntilMouseMoves(false);
        } else {
            platform_.setCursorHiddenUntilMouseMoves(true);
        }
    } else {
        setFullscreenFlag(true);
        platform_.setCursorHiddenUntilMouseMoves(false);
        if (game_ && current_ == game_.get()) {
            platform_.setCursorVisible(false);
        } else {
            platform_.setCursorVisible(true);
            if (menu_ && !playing) menu_->reloadCurrentMenu();
        }
    }
}

void GameApplication::setScreenResolution(int32_t resolution) {
    std::tie(width_, height_) = screenSizeForResolution(resolution);
    screenResolution_ = chosenResolution_ = width_;
    if (!engine_) return;
    if (engine_->hasWindow()) {
        fitWindowSizeToDisplay();
        screenResolution_ = width_;
        platform::WindowSpec request;
        request.title = std::string(kBundleName);
        request.width = width_;
        request.height = height_;
        engine_->setOGLView(request);
    } else {
        engine_->OGLViewToFullscreen(width_, height_, refreshRateForProcessor(platform_.processorClockHz()));
        screenResolution_ = truncToInt32(engine_->getScreenWidth());
        if (screenResolution_ < prefs::kMinScreenResolution || screenResolution_ > prefs::kMaxScreenResolution) {
            const int failedWidth = width_, failedHeight = height_;
            const int32_t got = screenResolution_;
            // One fallback to 800 x 600; when that cannot be set either, the display stays as it is.
            std::tie(width_, height_) = screenSizeForResolution(800);
            screenResolution_ = width_;
            engine_->OGLViewToFullscreen(width_, height_, refreshRateForProcessor(platform_.processorClockHz()));
            const int32_t fallback = truncToInt32(engine_->getScreenWidth());
            if (fallback >= prefs::kMinScreenResolution && fallback <= prefs::kMaxScreenResolution) {
                screenResolution_ = fallback;
            } else {
                platform_.report("Full-screen resolution " + std::to_string(failedWidth) + " x " +
                                 std::to_string(failedHeight) + " could not be set (the screen is " +
                                 std::to_string(got) + " wide), nor 800 x 600 (" + std::to_string(fallback) +
                                 " wide).");
            }
        }
    }
    engine_->setSize(kLogicalWidth, kLogicalHeight);
}

// ---- Networking ----

bool GameApplication::startNetworking(const std::string& playerName) {
    cancelTimer(networkTimer_);
    networkTimer_ = platform_.addRepeatingTimer(kNetworkUpdateSeconds, [this] { handleUpdate(); });
    if (!session_) {
        session_ = network_.createSession();
        if (!session_) return false;
        session_->setAppDelegate(this);
    }
    session_->setPlayerName(playerName);
    if (session_->host()) return true;
    stopNetworking();
    return false;
}

void GameApplication::stopNetworking() {
    cancelTimer(networkTimer_);
    if (!session_) return;
    // Released once its receive pass, which may have led here, has returned.
    if (recvDepth_ > 0) retiredSessions_.push_back(std::move(session_));
    session_.reset();
}

uint32_t GameApplication::getNetworkTimestamp() {
    return session_ ? session_->getTimestamp() : platform_.milliseconds();
}

EngineGameDelegate* GameApplication::getGameDelegate() { return game_.get(); }

NetworkSession* GameApplication::getNetworkSession() { return session_.get(); }

void GameApplication::onUnexpectedNetworkState() {
    if (!session_) return;
    session_->setDisconnectReason(kDisconnectUnexpectedState);
    session_->onDisconnect(std::nullopt);
}

// ---- System volume, preferences, system facts ----

void GameApplication::saveSystemVolume() {
    if (sound_) savedSystemVolume_ = sound_->getDeviceVolume();
}

void GameApplication::setDeviceVolume(uint16_t volume) {
    if (sound_) sound_->setDeviceVolume(volume);
}

prefs::PreferenceOwners GameApplication::preferenceOwners() { return {*game_, *menu_, *soundSettings_, *this}; }

void GameApplication::loadPreferences() {
    if (game_ && menu_ && soundSettings_) preferences_.loadPreferences(preferenceOwners());
}

bool GameApplication::savePreferences() {
    if (!game_ || !menu_ || !soundSettings_ || !preferences_.isLoaded()) return true;  // nothing to save yet
    if (preferences_.savePreferences(preferenceOwners())) return true;
    if (store_.loadState() == platform::Preferences::LoadState::Unreadable)
        platform_.report("The preferences were not saved: " + store_.path() +
                         " could not be read, and is left as it is.");
    else
        platform_.report("The preferences could not be written to " + store_.path() + ".");
    return false;
}

void GameApplication::getSystemInformation() {
    systemVersion_ = std::strtod(platform_.systemProductVersion().c_str(), nullptr);
}

std::string GameApplication::getBundleVersion() const { return std::string(kBundleVersion); }

double GameApplication::getSystemVersion() {
    if (systemVersion_ == 0) getSystemInformation();
    return systemVersion_;
}
