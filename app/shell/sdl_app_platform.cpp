#include "app/shell/sdl_app_platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/shell/bundle_info.h"
#include "app/shell/screen_rules.h"
#include "app/sound/snd_mixer.h"
#include "app/sound/sound_system.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "lib/core/lib_clock.h"
#include "lib/markup/iml.h"
#include "platform/audio_output.h"
#include "platform/file_io.h"
#include "platform/gl_window.h"
#include "platform/processor_clock.h"

namespace {

constexpr int64_t kBriefWaitNanos = 1'000'000;

const char* stepText(platform::FullscreenStep step) {
    switch (step) {
        case platform::FullscreenStep::FindingMode: return "   ERROR finding a display mode:%s";
        case platform::FullscreenStep::SwitchingMode: return "   ERROR switching resolution:%s";
        case platform::FullscreenStep::GoingFullscreen: return "   ERROR going full screen:%s";
        case platform::FullscreenStep::BuildingFrame: return "   ERROR creating ZTOpenGLContext:%s";
        default: return "%s";
    }
}

std::string fullscreenErrorText(const platform::FullscreenError& e) {
    std::string text = stepText(e.step);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, e.detail);
    return text;
}

// The engine in the game's GL window. Until the engine's own display code takes its place,
// frames are presented as they stand and scene files are not read.
class SdlAppEngine final : public AppEngine {
public:
    SdlAppEngine(std::unique_ptr<platform::GLWindow> window, const std::string& projectPath, EngineHost& host,
                 AppPlatform& platform)
        : window_(std::move(window)), core_(clock_, &host), platform_(platform) {
        const std::filesystem::path project(projectPath);
        if (!projectPath.empty()) core_.setPath(project.parent_path().string() + "/");
        window_->setSwapInterval(1);
        core_.setScreenRefreshRate(getRefreshRate());
    }

    ZTEngine& core() override { return core_; }

    void OGLViewToFullscreen(int width, int height, int rate) override {
        if (!window_) return;
        platform::FullscreenError error;
        if (!window_->enterFullscreen(width, height, std::min(rate, displayRate()), error))
            platform_.report(fullscreenErrorText(error));
        displayChanged();
    }
    void fullscreenToOGLView(const platform::WindowSpec& spec) override {
        if (!window_) return;
        window_->leaveFullscreen(spec.width, spec.height);
        placeWindow(spec);
        displayChanged();
    }
    void setOGLView(const platform::WindowSpec& spec) override {
        if (!window_ || window_->isFullscreen()) return;
        window_->setContentSize(spec.width, spec.height);
        placeWindow(spec);
        displayChanged();
    }
    double getScreenWidth() const override { return window_ ? window_->width() : 0; }
    double getScreenHeight() const override { return window_ ? window_->height() : 0; }
    int getRefreshRate() override {
        if (refreshRate_ == 0) {
            const int rate = displayRate();
            refreshRate_ = rate != 0 ? rate : 60;
            core_.setScreenRefreshRate(refreshRate_);
        }
        return refreshRate_;
    }
    void setSize(double x, double y) override { core_.setSizeX(x, y); }
    void setAutomatedRenderTimer(bool) override {}      // the engine runs no timers of its own here
    void setAutomatedHandelingTimer(bool) override {}
    void setClearBackgroundFlag(bool on) override { clearBackground_ = on; }

    bool loadSpriteListFromFile(const std::string&) override { return false; }
    void drawSprites() override {}
    void swap() override {
        if (window_) window_->present();
    }
    void finish() override {
        if (window_) window_->finish();
    }
    void resetModelViewMatrix() override {}
    void exit() override {
        core_.disposeOfDeadSprites();
        core_.killSpriteList(core_.getSpriteList());
        core_.killSpriteList(core_.getHiddenSpriteList());
        core_.disposeOfDeadSprites();
        if (window_ && window_->isFullscreen()) window_->leaveFullscreen(window_->width(), window_->height());
    }

    bool hasWindow() const override { return window_ && !window_->isFullscreen(); }
    void centreWindow() override {
        if (hasWindow()) window_->centre();
    }
    void minimizeWindow() override {
        if (window_) window_->minimize();
    }
    void closeWindow() override { window_.reset(); }
    std::optional<std::pair<int, int>> windowPosition() const override {
        if (!hasWindow()) return std::nullopt;
        return window_->position();
    }

private:
    // The display's rate; a display that tells none is classed by the processor.
    int displayRate() const {
        const std::optional<int> rate = window_ ? window_->display().refreshRate() : std::nullopt;
        if (!rate) return 60;
        if (*rate != 0) return *rate;
        return refreshRateForProcessor(platform_.processorClockHz());
    }
    void displayChanged() {
        refreshRate_ = 0;
        core_.setScreenRefreshRate(getRefreshRate());
    }
    void placeWindow(const platform::WindowSpec& spec) {
        if (spec.x && spec.y) window_->setPosition(*spec.x, *spec.y);
        else window_->centre();
        window_->setTitle(spec.title);
        window_->raise();
    }

    std::unique_ptr<platform::GLWindow> window_;
    SteadyEngineClock clock_;
    ZTEngine core_;
    AppPlatform& platform_;
    int refreshRate_ = 0;
    bool clearBackground_ = true;
};

// The sound system's timers on the main loop.
class LoopSoundHost final : public SoundHost {
public:
    explicit LoopSoundHost(AppPlatform& platform) : platform_(platform) {}
    uint32_t tickCount() override { return platform_.tickCount(); }
    std::unique_ptr<SoundTimer> startRepeatingTimer(double seconds, std::function<void()> fire) override {
        return std::make_unique<Timer>(platform_, platform_.addRepeatingTimer(seconds, std::move(fire)));
    }

private:
    class Timer final : public SoundTimer {
    public:
        Timer(AppPlatform& platform, AppPlatform::TimerId id) : platform_(platform), id_(id) {}
        ~Timer() override { platform_.cancelTimer(id_); }

    private:
        AppPlatform& platform_;
        AppPlatform::TimerId id_;
    };
    AppPlatform& platform_;
};

// ZTSoundSystem on the system's audio output.
class SystemAppSound final : public AppSound {
public:
    SystemAppSound(const std::string& resourcesPath, AppPlatform& platform)
        : output_(platform::makeSystemAudioOutput()), host_(platform), sound_(resourcesPath, *output_, host_) {}

    void playSound(const std::string& name) override { sound_.playSound(name); }
    void playSound(const std::string& name, double pan) override { sound_.playSound(name, pan); }
    void playSound(const std::string& name, double pan, double delay) override { sound_.playSound(name, pan, delay); }
    void playMusic(const std::string& name) override { sound_.playMusic(name); }
    void stopMusic() override { sound_.stopMusic(); }
    void pauseMusic() override { sound_.pauseMusic(); }
    void unpauseMusic() override { sound_.unpauseMusic(); }
    void handleMusic() override { sound_.handleMusic(); }
    short getMusicVolume() const override { return sound_.getMusicVolume(); }
    void setMusicVolume(short v) override { sound_.setMusicVolume(v); }
    short getSoundVolume() const override { return sound_.getSoundVolume(); }
    void setSoundVolume(short v) override { sound_.setSoundVolume(v); }

    void loadMusic(const std::string& fileName) override { sound_.loadMusic(fileName); }
    void loadSound(const std::string& fileName) override { sound_.loadSound(fileName); }
    void exit() override { sound_.exit(); }
    uint16_t getDeviceVolume() override {
        SndMixerPrivate* mixer = sound_.getMixer();
        return mixer ? Snd_GetDeviceVolume(mixer) : 0;
    }
    void setDeviceVolume(uint16_t volume) override {
        if (SndMixerPrivate* mixer = sound_.getMixer()) Snd_SetDeviceVolume(mixer, volume);
    }

private:
    std::unique_ptr<platform::AudioOutput> output_;  // outlives the sound system
    LoopSoundHost host_;
    ZTSoundSystem sound_;
};

}  // namespace

// ---- Events ----

std::optional<platform::Event> SdlAppPlatform::Events::poll() {
    if (!own.empty()) {
        platform::Event e = own.front();
        own.pop_front();
        return e;
    }
    return sdl.poll();
}

void SdlAppPlatform::Events::waitForEvent(int64_t timeoutNanos) {
    if (own.empty()) sdl.waitForEvent(timeoutNanos);
}

uint64_t SdlAppPlatform::LibLoop::addRepeatingTimer(double seconds, std::function<void()> fire) {
    return owner_.addRepeatingTimer(seconds, std::move(fire));
}

void SdlAppPlatform::LibLoop::removeTimer(uint64_t id) { owner_.cancelTimer(id); }

void SdlAppPlatform::LibLoop::requestQuit() { owner_.postQuitEvent(); }

// ---- Platform ----

SdlAppPlatform::SdlAppPlatform() : loop_(clock_, events_), libLoop_(*this) {}

SdlAppPlatform::~SdlAppPlatform() {
    if (librariesStarted_) Lib_SetEventLoop(nullptr);
}

void SdlAppPlatform::postQuitEvent() {
    platform::Event quit;
    quit.kind = platform::EventKind::Quit;
    events_.own.push_back(quit);
}

uint32_t SdlAppPlatform::tickCount() { return Lib_GetTicks(); }
uint64_t SdlAppPlatform::microseconds() { return Lib_GetMicroseconds(); }
uint32_t SdlAppPlatform::milliseconds() { return static_cast<uint32_t>(Lib_GetMilliseconds()); }
uint32_t SdlAppPlatform::localSeconds() { return Lib_GetLocalSeconds(); }
void SdlAppPlatform::waitBriefly() { events_.waitForEvent(kBriefWaitNanos); }

// The kernel release ("6.1.0-18-amd64"), which reads as a number by its leading part.
std::string SdlAppPlatform::systemProductVersion() {
    const auto bytes = platform::readWholeFile("/proc/sys/kernel/osrelease", 256);
    if (!bytes) return "";
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

uint64_t SdlAppPlatform::processorClockHz() { return platform::readProcessorClockHz(); }

std::optional<std::pair<int, int>> SdlAppPlatform::mainDisplaySize() {
    const auto mode = display_.desktopMode();
    if (!mode) return std::nullopt;
    return std::make_pair(mode->width, mode->height);
}

bool SdlAppPlatform::hasDisplayMode(int width, int height) { return display_.hasMode(width, height); }

void SdlAppPlatform::initLibraries() {
    if (librariesStarted_) return;
    librariesStarted_ = true;
    Lib_SetEventLoop(&libLoop_);
    (void)Iml_Init();
}

AppPlatform::TimerId SdlAppPlatform::addRepeatingTimer(double seconds, std::function<void()> fire) {
    return loop_.addRepeatingTimer(seconds, std::move(fire));
}

void SdlAppPlatform::cancelTimer(TimerId id) { loop_.cancelTimer(id); }

std::optional<platform::Event> SdlAppPlatform::takeOneEvent() { return loop_.takeOneEvent(); }

void SdlAppPlatform::runMainLoop(const std::function<void(const platform::Event&)>& handler) {
    loop_.setEventHandler(handler);
    loop_.run();
    loop_.setEventHandler(nullptr);
}

void SdlAppPlatform::requestQuit() { loop_.requestQuit(); }

platform::KeyMap SdlAppPlatform::pollKeyMap() { return platform::pollKeyMap(); }

void SdlAppPlatform::setCursorVisible(bool visible) { events_.sdl.setCursorVisible(visible); }

void SdlAppPlatform::setCursorHiddenUntilMouseMoves(bool hidden) { events_.sdl.setCursorHiddenUntilMouseMoves(hidden); }

void SdlAppPlatform::report(const std::string& text) { std::fprintf(stderr, "zarnok-prime: %s\n", text.c_str()); }

std::unique_ptr<AppEngine> SdlAppPlatform::initFullscreen(int width, int height, int rate,
                                                          const std::string& projectPath, EngineHost& host,
                                                          std::string& error) {
    platform::WindowSpec fallback;
    fallback.title = std::string(kBundleName);
    fallback.width = width;
    fallback.height = height;
    platform::FullscreenError fullscreenError;
    auto window = platform::GLWindow::openFullscreen(fallback, width, height, rate, fullscreenError, error);
    if (!window) return nullptr;
    if (fullscreenError.step != platform::FullscreenStep::None) report(fullscreenErrorText(fullscreenError));
    return std::make_unique<SdlAppEngine>(std::move(window), projectPath, host, *this);
}

std::unique_ptr<AppEngine> SdlAppPlatform::initIntoOGLView(const platform::WindowSpec& spec,
                                                           const std::string& projectPath, EngineHost& host,
                                                           std::string& error) {
    auto window = platform::GLWindow::open(spec, error);
    if (!window) return nullptr;
    window->raise();
    return std::make_unique<SdlAppEngine>(std::move(window), projectPath, host, *this);
}

std::unique_ptr<AppSound> SdlAppPlatform::createSoundSystem(const std::string& resourcesPath) {
    return std::make_unique<SystemAppSound>(resourcesPath, *this);
}
