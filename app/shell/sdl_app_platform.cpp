/*
 * Joins the application object to the real machine: window and engine, sound, timers, events and
 * clocks. Events flow from a queue of the program's own, then from SDL, into one main loop, which
 * also runs the timers of the sound system and the library runtime. Quit requests from the library
 * enter that same queue as ordinary events. The engine and sound objects created here keep
 * references to the platform, so it must outlive them. initLibraries() comes before quit signals
 * are looked for, since the pumps skip that step until it has run.
 */
#include "app/shell/sdl_app_platform.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/shell/bundle_info.h"
#include "app/sound/snd_mixer.h"
#include "app/sound/sound_system.h"
#include "engine/engine_display.h"
#include "engine/engine_gl.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "lib/core/lib_clock.h"
#include "lib/markup/iml.h"
#include "platform/audio_output.h"
#include "platform/file_io.h"
#include "platform/gl_window.h"
#include "platform/processor_clock.h"

namespace {

// One millisecond, the longest waitBriefly() asks to wait for an event and the time it otherwise
// sleeps.
constexpr int64_t kBriefWaitNanos = 1'000'000;
// The game's paper (#F4F1E6): the window shows it from the start until the first picture is drawn.
constexpr std::array<float, 4> kPaper{0xF4 / 255.0f, 0xF1 / 255.0f, 0xE6 / 255.0f, 1};

// The resources folder of a project file ".../Data/Project.ZTProject".
std::string resourcesOf(const std::string& projectPath) {
    // Two steps up: "/opt/z/Data/Project.ZTProject" gives "/opt/z/Data", then "/opt/z".
    return std::filesystem::path(projectPath).parent_path().parent_path().string();
}

// The engine in the game's GL window; the window stays until the engine has gone.
class SdlAppEngine final : public AppEngine {
public:
    // Members are built in the order they are declared, not the order written here: the window
    // first, then the view on it, and the engine after its clock. The loop and the resource folder
    // go into services_ in the body, before either init call passes services_ to the engine.
    SdlAppEngine(std::unique_ptr<platform::GLWindow> window, platform::MainLoop& loop, const std::string& resources,
                 EngineHost& host, AppPlatform& platform)
        : window_(std::move(window)), view_(*window_), core_(clock_, &host), platform_(platform) {
        services_.loop = &loop;
        services_.resourceFolder = resources;
        core_.setClipboard(makeDesktopClipboard());
    }
    void initIntoOGLView(const std::string& projectPath) { core_.initIntoOGLView(view_, projectPath, services_); }
    // A display error is only reported, not returned, so the caller gets an engine either way.
    void initFullscreen(int width, int height, int rate, const std::string& projectPath) {
        core_.initFullscreenWidth(view_, width, height, rate, projectPath, services_);
        reportDisplayError();
    }

    ZTEngine& core() override { return core_; }

    void OGLViewToFullscreen(int width, int height, int rate) override {
        core_.OGLViewToFullscreenWidth(width, height, rate);
        reportDisplayError();
    }
    // Fullscreen is left first, and only then is the window's size compared with the request. If
    // they differ, say 800x600 against 1024x768, the window is resized and the engine is given the
    // view again to take up the new size. With equal sizes both steps are skipped and the window
    // is just placed.
    void fullscreenToOGLView(const platform::WindowSpec& request) override {
        core_.fullscreenToOGLView(view_);
        if (window_->width() != request.width || window_->height() != request.height) {
            window_->setContentSize(request.width, request.height);
            core_.setOGLView(view_);
        }
        placeWindow(request);
    }
    void setOGLView(const platform::WindowSpec& request) override {
        // Does nothing while fullscreen or after closeWindow(); leaving fullscreen is the job of
        // fullscreenToOGLView().
        if (!hasWindow()) return;
        window_->setContentSize(request.width, request.height);
        core_.setOGLView(view_);
        placeWindow(request);
    }
    double getScreenWidth() const override { return core_.getScreenWidth(); }
    double getScreenHeight() const override { return core_.getScreenHeight(); }
    int getRefreshRate() override { return core_.getRefreshRate(); }
    void setSize(double x, double y) override { core_.setSizeX(x, y); }
    void setAutomatedRenderTimer(bool on) override { core_.setAutomatedRenderTimer(on); }
    void setAutomatedHandelingTimer(bool on) override { core_.setAutomatedHandelingTimer(on); }
    void setClearBackgroundFlag(bool on) override { core_.setClearBackgroundFlag(on); }

    // The engine answers with a number, and zero or less is taken as failure.
    bool loadSpriteListFromFile(const std::string& path) override { return core_.loadSpriteListFromFile(path) > 0; }
    void showStartupMessage(const std::string& text) override { core_.showStartupMessage(text); }
    void drawSprites() override { core_.drawSprites(); }
    void swap() override { core_.swap(); }
    void finish() override { window_->finish(); }
    // Shows the window's picture again without drawing the sprites; skipped once the window counts
    // as closed.
    void presentLastFrame() override {
        if (!closed_) window_->present();
    }
    void resetModelViewMatrix() override {
        // The engine may have no GL to offer, in which case there is no matrix to reset.
        if (EngineGL* gl = core_.getGL()) gl->loadIdentity();
    }
    void exit() override { core_.exit(); }

    // True only for an open window on the desktop: a fullscreen one answers false, so centring,
    // resizing through setOGLView() and asking for the position all do nothing then.
    bool hasWindow() const override { return !closed_ && !window_->isFullscreen(); }
    void centreWindow() override {
        if (hasWindow()) window_->centre();
    }
    void minimizeWindow() override { window_->minimize(); }
    bool requestAttention() override { return !closed_ && window_->requestAttention(); }
    void cancelAttention() override {
        if (!closed_) window_->cancelAttention();
    }
    // Closed for the program; the window itself goes with the engine, whose view it is.
    void closeWindow() override {
        // Nothing sets this back, so from here on the window is no longer presented, centred or
        // resized through setOGLView(), although the object still exists.
        closed_ = true;
        window_->minimize();
    }
    std::optional<std::pair<int, int>> windowPosition() const override {
        if (!hasWindow()) return std::nullopt;
        return window_->position();
    }
    // Both arguments are outputs: they are overwritten with the window's current size, which is
    // the size the pixels are read at.
    std::vector<uint8_t> readFramePixels(int& width, int& height) override {
        width = window_->width();
        height = window_->height();
        return window_->readPixels(0, 0, width, height);
    }

private:
    void placeWindow(const platform::WindowSpec& request) {
        // A position needs both coordinates, otherwise the window is centred. The test is for
        // presence, not value, so an x of 0 is a valid position.
        if (request.x && request.y) window_->setPosition(*request.x, *request.y);
        else window_->centre();
        window_->setTitle(request.title);
        window_->raise();
    }
    void reportDisplayError() {
        // Silent when the engine has no display or the display has no error text.
        if (const EngineDisplay* d = core_.getDisplay(); d && !d->lastError.empty()) platform_.report(d->lastError);
    }

    // The order of these members matters, as they are destroyed from the bottom up: the engine
    // goes first, then its clock, services and view, and the window last. Moving core_ above any
    // of them would leave the engine with something already destroyed.
    std::unique_ptr<platform::GLWindow> window_;
    GLWindowView view_;
    EngineDisplayServices services_;
    SteadyEngineClock clock_;
    ZTEngine core_;
    AppPlatform& platform_;
    bool closed_ = false;
};

// The sound system's timers on the main loop.
class LoopSoundHost final : public SoundHost {
public:
    explicit LoopSoundHost(AppPlatform& platform) : platform_(platform) {}
    uint32_t tickCount() override { return platform_.tickCount(); }
    std::unique_ptr<SoundTimer> startRepeatingTimer(double seconds, std::function<void()> fire) override {
        // The returned object stands for the timer: it keeps the id, and the sound system stops
        // the timer by destroying it.
        return std::make_unique<Timer>(platform_, platform_.addRepeatingTimer(seconds, std::move(fire)));
    }

private:
    class Timer final : public SoundTimer {
    public:
        Timer(AppPlatform& platform, AppPlatform::TimerId id) : platform_(platform), id_(id) {}
        // Cancelling here ties the callback to the object's life, so the platform must still exist
        // when the last timer goes.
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
    // The output and the timer host are built before the sound system, which takes both by
    // reference, and are destroyed after it.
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
        // Without a mixer the volume reads as 0, and setDeviceVolume() drops the value it is
        // given.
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
    // The program's own events go first, so a posted quit is not held up behind pending input.
    // `taken` rises only when an event is really handed out, which waitBriefly() relies on.
    if (!own.empty()) {
        platform::Event e = own.front();
        own.pop_front();
        ++taken;
        return e;
    }
    std::optional<platform::Event> e = sdl.poll();
    if (e) ++taken;
    return e;
}

void SdlAppPlatform::Events::waitForEvent(int64_t timeoutNanos) {
    // With an event of our own waiting there must be no wait: SDL knows nothing of that queue and
    // would not wake for it.
    if (own.empty()) sdl.waitForEvent(timeoutNanos);
}

uint64_t SdlAppPlatform::LibLoop::addRepeatingTimer(double seconds, std::function<void()> fire) {
    // Library timers go onto the same main loop as the program's, so they fire only while that
    // loop runs them.
    return owner_.addRepeatingTimer(seconds, std::move(fire));
}

void SdlAppPlatform::LibLoop::removeTimer(uint64_t id) { owner_.cancelTimer(id); }

// Posted as an event rather than stopping the loop, so the quit reaches whoever takes events and
// is handled there like any other.
void SdlAppPlatform::LibLoop::requestQuit() { owner_.postQuitEvent(); }

// ---- Platform ----

SdlAppPlatform::SdlAppPlatform() : loop_(clock_, events_), libLoop_(*this) {}

SdlAppPlatform::~SdlAppPlatform() {
    // The library holds a pointer to libLoop_, a member of this object, so it is withdrawn before
    // the member dies. If initLibraries() never ran, nothing was lent.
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
// A loop that takes events between its pauses is woken by the next one; a loop that takes none
// (a sequence run inside a click, which leaves the queue to the main loop) would find the queue
// never empty and spin, so it sleeps its pause out.
void SdlAppPlatform::waitBriefly() {
    // Compares the count of events handed out with the count at the last pause. If it went from 5
    // to 7, the caller takes events and may wait on the queue; if it is still 7 at the next pause,
    // it sleeps the full millisecond.
    const bool takesEvents = events_.taken != takenAtLastBriefWait_;
    takenAtLastBriefWait_ = events_.taken;
    if (takesEvents) events_.waitForEvent(kBriefWaitNanos);
    else std::this_thread::sleep_for(std::chrono::nanoseconds(kBriefWaitNanos));
}

// The kernel release ("6.1.0-18-amd64"), which reads as a number by its leading part.
std::string SdlAppPlatform::systemProductVersion() {
    const auto bytes = platform::readWholeFile("/proc/sys/kernel/osrelease", 256);
    // An unreadable file gives an empty text, not an error.
    if (!bytes) return "";
    // The file ends in a line break, which is trimmed below so that the text can be shown or
    // compared as it is.
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

uint64_t SdlAppPlatform::processorClockHz() { return platform::readProcessorClockHz(); }

std::optional<std::pair<int, int>> SdlAppPlatform::mainDisplaySize() {
    const auto mode = display_.desktopMode();
    // None when the display cannot tell its desktop mode, so callers need a size of their own to
    // fall back on.
    if (!mode) return std::nullopt;
    return std::make_pair(mode->width, mode->height);
}

bool SdlAppPlatform::hasDisplayMode(int width, int height) { return display_.hasMode(width, height); }

void SdlAppPlatform::initLibraries() {
    if (librariesStarted_) return;
    // Set before the work, so that a repeated call returns at once; the destructor and both quit
    // checks read it too.
    librariesStarted_ = true;
    Lib_SetEventLoop(&libLoop_);
    (void)Iml_Init();
}

AppPlatform::TimerId SdlAppPlatform::addRepeatingTimer(double seconds, std::function<void()> fire) {
    return loop_.addRepeatingTimer(seconds, std::move(fire));
}

void SdlAppPlatform::cancelTimer(TimerId id) { loop_.cancelTimer(id); }

// The pump of the blocking sequences (the start-up's waits among them) fires no timers, so a quit
// signal is handed over here as well as by the library's idle timer.
std::optional<platform::Event> SdlAppPlatform::takeOneEvent() {
    // Comes before the event is taken, so that a quit posted by this call can be returned by the
    // same takeOneEvent().
    if (librariesStarted_) Lib_DeliverQuitSignal();
    return loop_.takeOneEvent();
}

bool SdlAppPlatform::takeQuitRequest() {
    if (librariesStarted_) Lib_DeliverQuitSignal();
    // Looks for a quit anywhere in the own queue and removes just that one, leaving the other
    // events in their order for the next poll. Only if there is none is SDL asked. This goes round
    // poll() and does not raise `taken`, so a loop that merely checks for quits still sleeps in
    // waitBriefly().
    const auto quit = std::find_if(events_.own.begin(), events_.own.end(),
                                   [](const platform::Event& e) { return e.kind == platform::EventKind::Quit; });
    if (quit != events_.own.end()) {
        events_.own.erase(quit);
        return true;
    }
    return events_.sdl.takeQuit();
}

void SdlAppPlatform::runMainLoop(const std::function<void(const platform::Event&)>& handler) {
    // The handler is installed only for the length of the run and cleared afterwards, so nothing
    // it captured from the caller is called later.
    loop_.setEventHandler(handler);
    loop_.run();
    loop_.setEventHandler(nullptr);
}

// Asks the main loop itself to end, whereas postQuitEvent() sends an event for the handler to act
// on.
void SdlAppPlatform::requestQuit() { loop_.requestQuit(); }

// The poll also gets heldOfLastPoll_ by pointer, and heldOfLastPoll() returns that member whatever
// map it is passed.
platform::KeyMap SdlAppPlatform::pollKeyMap() { return platform::pollKeyMap(&heldOfLastPoll_); }

void SdlAppPlatform::discardKeyEvents() { platform::discardKeyEvents(); }

std::pair<double, double> SdlAppPlatform::pointerLocation() {
    const auto [x, y] = events_.sdl.pointerLocation();
    return {x, y};
}

void SdlAppPlatform::setCursorVisible(bool visible) { events_.sdl.setCursorVisible(visible); }

void SdlAppPlatform::setCursorHiddenUntilMouseMoves(bool hidden) { events_.sdl.setCursorHiddenUntilMouseMoves(hidden); }

void SdlAppPlatform::report(const std::string& text) { std::fprintf(stderr, "zarnok-prime: %s\n", text.c_str()); }

std::unique_ptr<AppEngine> SdlAppPlatform::initFullscreen(int width, int height, int rate,
                                                          const std::string& projectPath, EngineHost& host,
                                                          std::string& error) {
    // A window of the size asked for, to fall back on when the switch fails.
    platform::WindowSpec request;
    request.title = std::string(kBundleName);
    request.width = width;
    request.height = height;
    request.firstColour = kPaper;
    auto window = platform::GLWindow::open(request, error);
    // Null means that no window could be opened. A failed switch to fullscreen is not such a case:
    // the engine is still returned and the display's error goes to report().
    if (!window) return nullptr;
    // The engine takes over the window but only refers to the loop and this platform.
    auto engine = std::make_unique<SdlAppEngine>(std::move(window), loop_, resourcesOf(projectPath), host, *this);
    engine->initFullscreen(width, height, rate, projectPath);
    return engine;
}

std::unique_ptr<AppEngine> SdlAppPlatform::initIntoOGLView(const platform::WindowSpec& request,
                                                           const std::string& projectPath, EngineHost& host,
                                                           std::string& error) {
    // Works on a copy, since the request is const; the paper colour replaces any first colour the
    // caller had set.
    platform::WindowSpec spec = request;
    spec.firstColour = kPaper;
    auto window = platform::GLWindow::open(spec, error);
    if (!window) return nullptr;
    // Raised while the pointer is still ours, as the engine takes the window on the next line.
    window->raise();
    auto engine = std::make_unique<SdlAppEngine>(std::move(window), loop_, resourcesOf(projectPath), host, *this);
    engine->initIntoOGLView(projectPath);
    return engine;
}

std::unique_ptr<AppSound> SdlAppPlatform::createSoundSystem(const std::string& resourcesPath) {
    // The sound's timers are started and cancelled through this platform, so the returned object
    // has to be destroyed before it.
    return std::make_unique<SystemAppSound>(resourcesPath, *this);
}
