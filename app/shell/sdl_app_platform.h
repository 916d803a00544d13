#pragma once
// The application object's platform on the real machine: SDL events, the program's main loop,
// the library clocks, the main display, the GL window under the engine, and the sound system
// on the system's audio output.
#include <deque>
#include <memory>

#include "app/shell/app_platform.h"
#include "lib/core/lib_runtime.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/events.h"
#include "platform/main_loop.h"

class SdlAppPlatform : public AppPlatform {
public:
    SdlAppPlatform();
    ~SdlAppPlatform() override;
    SdlAppPlatform(const SdlAppPlatform&) = delete;
    SdlAppPlatform& operator=(const SdlAppPlatform&) = delete;

    // A quit event of the program's own, taken before anything SDL has pending.
    void postQuitEvent();

    uint32_t tickCount() override;
    uint64_t microseconds() override;
    uint32_t milliseconds() override;
    uint32_t localSeconds() override;
    void waitBriefly() override;

    std::string systemProductVersion() override;
    uint64_t processorClockHz() override;
    bool isSecureEventInputEnabled() override { return false; }  // no such service on Linux desktops
    std::optional<std::pair<int, int>> mainDisplaySize() override;
    bool hasDisplayMode(int width, int height) override;

    void initLibraries() override;

    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override;
    void cancelTimer(TimerId id) override;
    std::optional<platform::Event> takeOneEvent() override;
    bool takeQuitRequest() override;
    void runMainLoop(const std::function<void(const platform::Event&)>& handler) override;
    void requestQuit() override;

    platform::KeyMap pollKeyMap() override;
    platform::KeyMap heldOfLastPoll(const platform::KeyMap&) override { return heldOfLastPoll_; }
    void discardKeyEvents() override;
    uint64_t windowExposures() override { return platform::windowExposures(); }
    std::pair<double, double> pointerLocation() override;
    void setCursorVisible(bool visible) override;
    void setCursorHiddenUntilMouseMoves(bool hidden) override;
    void beep() override {}  // SDL has no system beep
    void report(const std::string& text) override;

    std::unique_ptr<AppEngine> initFullscreen(int width, int height, int rate, const std::string& projectPath,
                                              EngineHost& host, std::string& error) override;
    std::unique_ptr<AppEngine> initIntoOGLView(const platform::WindowSpec& window, const std::string& projectPath,
                                               EngineHost& host, std::string& error) override;
    std::unique_ptr<AppSound> createSoundSystem(const std::string& resourcesPath) override;

private:
    // SDL's events behind the program's own.
    class Events final : public platform::EventSource {
    public:
        std::optional<platform::Event> poll() override;
        void waitForEvent(int64_t timeoutNanos) override;
        platform::SdlEventSource sdl;
        std::deque<platform::Event> own;
        uint64_t taken = 0;  // events handed out so far
    };
    // The main loop lent to the library runtime; an interrupt arrives as a quit event.
    class LibLoop final : public LibEventLoop {
    public:
        explicit LibLoop(SdlAppPlatform& owner) : owner_(owner) {}
        uint64_t addRepeatingTimer(double seconds, std::function<void()> fire) override;
        void removeTimer(uint64_t id) override;
        void requestQuit() override;

    private:
        SdlAppPlatform& owner_;
    };

    platform::SystemClock clock_;
    Events events_;
    platform::MainLoop loop_;
    platform::Display display_;
    LibLoop libLoop_;
    bool librariesStarted_ = false;
    uint64_t takenAtLastBriefWait_ = 0;
    platform::KeyMap heldOfLastPoll_{};
};
