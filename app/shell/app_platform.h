#pragma once
// What the application object takes from the machine: clocks, system facts, display modes,
// the main loop's timers and event pump, the keyboard map, the cursor, the library start-up,
// and the makers of the engine on its screen and of the sound system. The SDL-backed set is
// in sdl_app_platform.h; tests put a recording one in its place and run without a window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sound/sound_sink.h"
#include "platform/events.h"
#include "platform/gl_window.h"
#include "platform/key_map.h"

class EngineHost;
class ZTEngine;

// The engine on its display, as the application object drives it: the GL-free core plus the
// display operations of the engine (full screen, window views, frames) and its scene files.
class AppEngine {
public:
    virtual ~AppEngine() = default;

    virtual ZTEngine& core() = 0;  // lists, clocks, camera

    // Display (the engine's own operations under these names).
    virtual void OGLViewToFullscreen(int width, int height, int rate) = 0;  // the window goes, full screen comes
    virtual void fullscreenToOGLView(const platform::WindowSpec& window) = 0;  // back into a new window
    virtual void setOGLView(const platform::WindowSpec& window) = 0;  // windowed: into a new window, the old one closes
    virtual double getScreenWidth() const = 0;   // pixels of the display or view
    virtual double getScreenHeight() const = 0;
    virtual int getRefreshRate() = 0;           // Hz
    virtual void setSize(double x, double y) = 0;  // logical size and projection
    virtual void setAutomatedRenderTimer(bool on) = 0;
    virtual void setAutomatedHandelingTimer(bool on) = 0;
    virtual void setClearBackgroundFlag(bool on) = 0;

    // Scenes and frames.
    virtual bool loadSpriteListFromFile(const std::string& path) = 0;  // false: missing or unreadable, nothing changed
    virtual void showStartupMessage(const std::string& text) = 0;      // one status line on a cleared screen
    virtual void drawSprites() = 0;
    virtual void swap() = 0;
    virtual void finish() = 0;             // waits for the GL pipeline
    virtual void presentLastFrame() {}     // the frame last drawn to the screen again, drawing nothing
    virtual void resetModelViewMatrix() = 0;
    virtual void exit() = 0;               // the engine's shutdown

    // The game window; none in full screen.
    virtual bool hasWindow() const = 0;
    virtual void centreWindow() = 0;
    virtual void minimizeWindow() = 0;     // the application hides
    virtual void closeWindow() = 0;
    // The window asks for the user's attention (it flashes until focused); false where it cannot.
    virtual bool requestAttention() { return false; }
    virtual void cancelAttention() {}
    // Content position (top left, y downwards) of the window on the desktop; none in full screen.
    virtual std::optional<std::pair<int, int>> windowPosition() const = 0;
    // The frame last drawn, RGBA8, top row first, with its size; empty where there is none.
    virtual std::vector<uint8_t> readFramePixels(int& width, int& height) {
        width = height = 0;
        return {};
    }
};

// The sound system as the application object drives it (ZTSoundSystem in the program).
class AppSound : public SoundSink {
public:
    virtual void loadMusic(const std::string& fileName) = 0;  // "Menu.mp3" from "Music"
    virtual void loadSound(const std::string& fileName) = 0;  // "Click.aif" from "Sounds"
    virtual void exit() = 0;
    virtual uint16_t getDeviceVolume() = 0;                  // the system output, 0 … 256; 0 when unreadable
    virtual void setDeviceVolume(uint16_t volume) = 0;
};

class AppPlatform {
public:
    using TimerId = uint64_t;  // 0 is never a timer

    virtual ~AppPlatform() = default;

    // Clocks.
    virtual uint32_t tickCount() = 0;         // 60 a second
    virtual uint64_t microseconds() = 0;
    virtual uint32_t milliseconds() = 0;      // the library's millisecond clock, low 32 bits
    virtual uint32_t localSeconds() = 0;      // local wall-clock seconds since 1970
    virtual void waitBriefly() = 0;           // the pause inside the blocking loops (about 1 ms)

    // System facts.
    virtual std::string systemProductVersion() = 0;   // "" when unknown
    virtual uint64_t processorClockHz() = 0;          // 0 when unknown
    virtual bool isSecureEventInputEnabled() = 0;     // the system keeps keys from programs
    virtual std::optional<std::pair<int, int>> mainDisplaySize() = 0;
    virtual bool hasDisplayMode(int width, int height) = 0;  // false when the display reports no modes

    // The library runtime (with this loop handed to it) and the markup renderer, once.
    virtual void initLibraries() = 0;

    // The main loop.
    virtual TimerId addRepeatingTimer(double seconds, std::function<void()> fire) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    virtual std::optional<platform::Event> takeOneEvent() = 0;  // no waiting, no timers
    // Takes a quit waiting for the program (a quit signal, the window closed) and nothing else,
    // for the pumps that must not take input; false when none waits.
    virtual bool takeQuitRequest() { return false; }
    // Runs timers and hands every event to `handler` until a quit is requested.
    virtual void runMainLoop(const std::function<void(const platform::Event&)>& handler) = 0;
    virtual void requestQuit() = 0;  // the main loop ends once the current call returns

    // Keyboard, pointer, cursor, sound.
    virtual platform::KeyMap pollKeyMap() = 0;
    // Of the last poll's keys, those still held: a key tapped between two polls is down in the
    // poll alone. A platform without taps of its own answers the poll itself.
    virtual platform::KeyMap heldOfLastPoll(const platform::KeyMap& polled) { return polled; }
    virtual void discardKeyEvents() {}  // the key and text events waiting in the queue are dropped
    virtual uint64_t windowExposures() { return 0; }  // how often a window was uncovered, so far
    virtual std::pair<double, double> pointerLocation() = 0;  // view pixels, origin top left
    virtual void setCursorVisible(bool visible) = 0;
    virtual void setCursorHiddenUntilMouseMoves(bool hidden) = 0;
    virtual void beep() = 0;

    // What the application object has to say when something it asked for could not be done.
    virtual void report(const std::string& text) = 0;

    // Makers. The engine loads the project file at `projectPath`; none when no window at all
    // can be opened (`error` says why).
    virtual std::unique_ptr<AppEngine> initFullscreen(int width, int height, int rate, const std::string& projectPath,
                                                      EngineHost& host, std::string& error) = 0;
    virtual std::unique_ptr<AppEngine> initIntoOGLView(const platform::WindowSpec& window,
                                                       const std::string& projectPath, EngineHost& host,
                                                       std::string& error) = 0;
    virtual std::unique_ptr<AppSound> createSoundSystem(const std::string& resourcesPath) = 0;
};
