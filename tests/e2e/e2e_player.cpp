// e2e_player: the game for the end-to-end network tests. The program's own libraries on the real
// platform (headless on SDL's offscreen and dummy drivers), with its network settings from the
// command line and a script that plays it as a player would: clicks by caption, typed text, held
// keys. What it saw goes, one line at a time, to a trace file the test reads as it runs.
//
//   e2e_player --tracker 127.0.0.1:P --gateway none --ssdp "" --names FILE --peer-port N (0: any)
//              --script FILE --trace FILE [--screenshot FILE] [--seal-check off]
// With "--seal-check off" the peer session takes every well-formed datagram as sealed: only for a
// run that shows what the seals keep out.
//
// Script lines (blank lines and lines starting with '#' are skipped; an argument with blanks,
// or a caption with trailing blanks, is written in double quotes):
//   screen NAME            waits until NAME shows ("(play)" while play is current)
//   click CAPTION          waits until a button of that caption shows, then clicks it
//   shows TEXT             waits until a sprite of that name (or text) shows
//   type TEXT              key events, as typed
//   key NAME               holds the key (Return, Escape) for a tenth of a second
//   sees NAME              waits until a lobby row has listed NAME, clickable (watched throughout)
//   invite NAME            the same, then clicks that row
//   text TAG TEXT          waits until the sprite tagged TAG shows TEXT
//   match                  waits until a network match runs, then traces its terms
//   play SECONDS SEED      steers, thrusts and fires by a seeded pattern while the match runs
//   dump                   asks for a sprite dump round (keypad "*") and traces what it found,
//                          with the agreed time on this side's clock and the sprites in one dump only
// Each dump this side sends in answer to the peer's round is traced with the synchronised sprites
// it had hidden then ("answered dump hidden=..."). Throughout a network game the synchronised
// sprites that came or went since the last step are traced ("synced +ID,ID" and "synced -ID,ID");
// the game's end changes none of them.
//   disconnect             waits until "KVRDisconnect" shows, then traces its text
//   sleep SECONDS / trace TEXT / quit
// Every wait gives up after 90 seconds: the trace then ends with "FAIL", a screenshot is taken
// and the program quits with status 1.
#include <netinet/in.h>
#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/menu/menu_delegate.h"
#include "app/menu/overlay_list_swap.h"
#include "app/prefs/preference_keys.h"
#include "app/shell/game_application.h"
#include "app/shell/game_network_services.h"
#include "program/menu_wiring.h"
#include "app/shell/resources_folder.h"
#include "app/shell/sdl_app_platform.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "net/net_resolver.h"
#include "net/net_transport.h"
#include "net/peer_session.h"
#include "net/peer_session_private.h"
#include "net/port_map.h"
#include "net/tracker_settings.h"
#include "platform/image_encode.h"
#include "platform/key_map.h"
#include "platform/preferences.h"

namespace {

double waitLimitSeconds = 90;  // --wait-limit

// The real platform with the script's hand on the keyboard and the pointer.
class ScriptedPlatform final : public AppPlatform {
public:
    explicit ScriptedPlatform(SdlAppPlatform& real) : real_(real) {}

    uint32_t tickCount() override { return real_.tickCount(); }
    uint64_t microseconds() override { return real_.microseconds(); }
    uint32_t milliseconds() override { return real_.milliseconds(); }
    uint32_t localSeconds() override { return real_.localSeconds(); }
    void waitBriefly() override { real_.waitBriefly(); }
    std::string systemProductVersion() override { return real_.systemProductVersion(); }
    uint64_t processorClockHz() override { return real_.processorClockHz(); }
    bool isSecureEventInputEnabled() override { return false; }
    std::optional<std::pair<int, int>> mainDisplaySize() override { return real_.mainDisplaySize(); }
    bool hasDisplayMode(int w, int h) override { return real_.hasDisplayMode(w, h); }
    void initLibraries() override { real_.initLibraries(); }
    TimerId addRepeatingTimer(double s, std::function<void()> fire) override {
        return real_.addRepeatingTimer(s, std::move(fire));
    }
    void cancelTimer(TimerId id) override { real_.cancelTimer(id); }
    std::optional<platform::Event> takeOneEvent() override { return real_.takeOneEvent(); }
    bool takeQuitRequest() override { return real_.takeQuitRequest(); }
    void runMainLoop(const std::function<void(const platform::Event&)>& handler) override { real_.runMainLoop(handler); }
    void requestQuit() override { real_.requestQuit(); }

    platform::KeyMap pollKeyMap() override {
        platform::KeyMap map{};  // the real keyboard is nobody's here
        for (const int code : keys)
            if (code >= 0 && code < 128) map[static_cast<size_t>(code) / 8] |= static_cast<uint8_t>(1u << (code % 8));
        return map;
    }
    std::pair<double, double> pointerLocation() override { return pointer; }
    void setCursorVisible(bool v) override { real_.setCursorVisible(v); }
    void setCursorHiddenUntilMouseMoves(bool h) override { real_.setCursorHiddenUntilMouseMoves(h); }
    void beep() override {}
    void report(const std::string& text) override { real_.report(text); }
    std::unique_ptr<AppEngine> initFullscreen(int w, int h, int rate, const std::string& project, EngineHost& host,
                                              std::string& error) override {
        return real_.initFullscreen(w, h, rate, project, host, error);
    }
    std::unique_ptr<AppEngine> initIntoOGLView(const platform::WindowSpec& window, const std::string& project,
                                               EngineHost& host, std::string& error) override {
        return real_.initIntoOGLView(window, project, host, error);
    }
    std::unique_ptr<AppSound> createSoundSystem(const std::string& resources) override {
        return real_.createSoundSystem(resources);
    }

    std::set<int> keys;
    std::pair<double, double> pointer{-1, -1};

private:
    SdlAppPlatform& real_;
};

// One script line: the command and its arguments.
struct Line {
    int number = 0;
    std::string command;
    std::vector<std::string> args;
    std::string text() const {
        std::string t = command;
        for (const std::string& a : args) t += " \"" + a + "\"";
        return t;
    }
};

std::vector<Line> readScript(const std::string& path) {
    std::vector<Line> lines;
    std::ifstream in(path);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::vector<std::string> words;
        size_t i = 0;
        while (i < raw.size()) {
            if (raw[i] == ' ') {
                ++i;
            } else if (raw[i] == '"') {
                const size_t end = raw.find('"', i + 1);
                words.push_back(raw.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
                i = end == std::string::npos ? raw.size() : end + 1;
            } else {
                const size_t end = raw.find(' ', i);
                words.push_back(raw.substr(i, end == std::string::npos ? std::string::npos : end - i));
                i = end == std::string::npos ? raw.size() : end;
            }
        }
        if (words.empty() || words[0][0] == '#') continue;
        Line l;
        l.number = number;
        l.command = words[0];
        l.args.assign(words.begin() + 1, words.end());
        lines.push_back(l);
    }
    return lines;
}

class Driver {
public:
    Driver(GameApplication& app, ScriptedPlatform& platform, std::vector<Line> script, const std::string& tracePath,
           std::string screenshotPath)
        : app_(app), platform_(platform), script_(std::move(script)), screenshot_(std::move(screenshotPath)) {
        trace_ = std::fopen(tracePath.c_str(), "w");
        for (const Line& l : script_)
            if ((l.command == "sees" || l.command == "invite") && !l.args.empty()) watched_.insert(l.args[0]);
    }
    ~Driver() {
        if (trace_) std::fclose(trace_);
    }

    // One step, 60 times a second: traces what changed, then works on the script's line.
    void tick() {
        if (done_ || app_.getStartingUpFlag() || !menu()) return;
        ++ticks_;
        const std::string shown = screen();
        if (shown != lastScreen_) {
            trace("screen " + shown);
            lastScreen_ = shown;
            snapshotAt_ = ticks_ + 20;  // once the screen has been drawn
        } else if (ticks_ == snapshotAt_ || ticks_ % 600 == 0) {
            snapshot();
        }
        watchLobby(shown);
        watchDumpAnswer();
        watchSynchronised();
        if (keyUntil_ != 0) {
            if (ticks_ < keyUntil_) return;
            platform_.keys.erase(heldKey_);
            keyUntil_ = 0;
        }
        if (steerUntil_ != 0) {
            steer();
            return;
        }
        if (at_ >= script_.size()) return finish(0);
        const Line& l = script_[at_];
        if (lineStart_ == 0) lineStart_ = now();
        if (run(l)) {
            ++at_;
            lineStart_ = 0;
        } else if (now() - lineStart_ > waitLimitSeconds * 1000) {
            trace("FAIL line " + std::to_string(l.number) + ": " + l.text() + " (screen " + shown + ")");
            finish(1);
        }
    }

    int status() const { return status_; }

private:
    uint32_t now() { return platform_.milliseconds(); }

    MenuDelegate* menu() { return dynamic_cast<MenuDelegate*>(app_.getMenuDelegate()); }
    GameDelegate* game() { return dynamic_cast<GameDelegate*>(app_.getGameDelegateController()); }
    ZTEngine* engine() { return app_.getSpriteEngine() ? &app_.getSpriteEngine()->core() : nullptr; }
    bool playing() {
        GameDelegate* g = game();
        return g && app_.getCurrentDelegate() == static_cast<SceneDelegate*>(g);
    }
    // The sprites of the screen shown: the in-game page while a game runs, else the menu's.
    template <typename F>
    auto onScreen(F&& f) {
        ZTEngine& e = *engine();
        GameDelegate* g = game();
        OverlayListSwap swap(e, g, g && g->isGameRunning());
        return f(e);
    }

    // The screen shown: the menu controller's scene, "(play)" while play is current, and for
    // the pages play shows over the world the scene they come from, told by what they hold.
    std::string screen() {
        if (playing()) return "(play)";
        GameDelegate* g = game();
        if (g && g->isGameRunning()) {
            return onScreen([g](ZTEngine& e) -> std::string {
                if (e.getSpriteWithExtra2(777)) return "KVRDisconnect";
                if (e.getSpriteWithName("Lobby ")) return g->vsMode ? "KVRAftermathComp" : "KVRAftermathCoop";
                if (e.getSpriteWithName("ModalBlock")) return "KVRPauseMenu";
                return "(page)";
            });
        }
        MenuDelegate* m = menu();
        return m ? m->getCurrentMenu() : std::string();
    }

    void trace(const std::string& text) {
        if (!trace_) return;
        std::fprintf(trace_, "%u %s\n", now(), text.c_str());
        std::fflush(trace_);
    }

    // The last frame, as the screenshot and, named after the screen, as that screen's.
    void snapshot() {
        AppEngine* e = app_.getSpriteEngine();
        if (screenshot_.empty() || !e) return;
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = e->readFramePixels(w, h);
        if (pixels.empty()) return;
        platform::writePngFile(screenshot_, uint32_t(w), uint32_t(h), pixels);
        std::string name = lastScreen_;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        const size_t dot = screenshot_.rfind('.');
        platform::writePngFile(screenshot_.substr(0, dot) + "-" + name + ".png", uint32_t(w), uint32_t(h), pixels);
    }

    void finish(int status) {
        if (done_) return;
        done_ = true;
        status_ = status;
        platform_.keys.clear();
        snapshot();
        trace(status == 0 ? "END" : "END failed");
        app_.menuQuit();
    }

    bool clickCaption(const std::string& caption) {
        const auto at = onScreen([&](ZTEngine& e) -> std::optional<std::pair<double, double>> {
            const ZTEngineSprite* s = e.getSpriteWithName(caption);
            if (!s || s->getColorAlpha() <= 0) return std::nullopt;
            return pointOn(e, *s);
        });
        if (!at) return false;
        click(at->first, at->second);
        return true;
    }

    // A lobby row (text sprite "Player%d" rewritten by the lobby) naming the player, clickable.
    std::optional<std::pair<double, double>> lobbyRow(const std::string& name) {
        ZTEngine& e = *engine();
        for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
            if (s->getExtra2() != 1) continue;
            const std::string text = s->getName();
            const size_t at = text.find(" " + name);
            if (at == std::string::npos) continue;
            const size_t end = at + 1 + name.size();
            if (end < text.size() && text[end] != ' ') continue;
            return pointOn(e, *s);
        }
        return std::nullopt;
    }

    // A point where a click finds the sprite itself: its centre, else the first point of a
    // grid over its box and to the right of its position (texts measure from there).
    static std::pair<double, double> pointOn(const ZTEngine& e, const ZTEngineSprite& s) {
        const auto hits = [&](double x, double y) {
            return e.getSpriteAtPoint({static_cast<float>(x), static_cast<float>(y)}) == &s;
        };
        const double cx = s.getCenterPositionX(), cy = s.getCenterPositionY();
        if (hits(cx, cy)) return {cx, cy};
        for (double dy = 0; dy <= 40; dy += 4)
            for (double dx = 0; dx <= 120; dx += 4)
                for (const double sy : {1.0, -1.0})
                    if (hits(s.getPositionX() + dx, s.getPositionY() + sy * dy))
                        return {s.getPositionX() + dx, s.getPositionY() + sy * dy};
        return {cx, cy};
    }

    void click(double x, double y) {
        const std::string hit = onScreen([&](ZTEngine& e) {
            const ZTEngineSprite* s = e.getSpriteAtPoint({static_cast<float>(x), static_cast<float>(y)});
            return s ? std::string(s->getName()) : std::string("nothing");
        });
        trace("click " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " on " + hit);
        platform_.pointer = {x, y};
        for (const platform::EventKind kind : {platform::EventKind::MouseDown, platform::EventKind::MouseUp}) {
            platform::Event e;
            e.kind = kind;
            e.x = x;
            e.y = y;
            e.button = platform::MouseButton::Left;
            e.clickCount = 1;
            app_.sendEvent(&e);
        }
    }

    void key(int code, const std::string& text) {
        platform::Event e;
        e.kind = platform::EventKind::KeyDown;
        e.keyCode = code;
        e.text = text;
        app_.sendEvent(&e);
        e.kind = platform::EventKind::KeyUp;
        e.text.clear();
        app_.sendEvent(&e);
    }

    void type(const std::string& text) {
        namespace vk = platform::vk;
        static const std::map<char, int> letters = {
            {'a', vk::A}, {'b', vk::B}, {'c', vk::C}, {'d', vk::D}, {'e', vk::E}, {'f', vk::F}, {'g', vk::G},
            {'h', vk::H}, {'i', vk::I}, {'j', vk::J}, {'k', vk::K}, {'l', vk::L}, {'m', vk::M}, {'n', vk::N},
            {'o', vk::O}, {'p', vk::P}, {'q', vk::Q}, {'r', vk::R}, {'s', vk::S}, {'t', vk::T}, {'u', vk::U},
            {'v', vk::V}, {'w', vk::W}, {'x', vk::X}, {'y', vk::Y}, {'z', vk::Z}, {' ', vk::Space}};
        for (const char c : text) {
            const auto k = letters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            key(k == letters.end() ? vk::None : k->second, std::string(1, c));
        }
    }

    std::string taggedText(int32_t tag) {
        return onScreen([&](ZTEngine& e) {
            const ZTEngineSprite* s = e.getSpriteWithExtra2(tag);
            return s ? std::string(s->getName()) : std::string("(none)");
        });
    }

    // Players the script waits to see listed: each is traced the first time its row shows,
    // whatever the script is doing then (an invitation may come before the wait for it).
    void watchLobby(const std::string& shown) {
        if (shown != "KVRNetLobby_List" && shown != "KVRNetLobby_Chat") return;
        for (const std::string& name : watched_)
            if (!seen_.count(name) && lobbyRow(name)) {
                seen_.insert(name);
                trace("sees " + name);
            }
    }

    // The synchronised sprites this side kept hidden (out of its view, so it reported no state of
    // theirs) on the last frame before its dump for the peer's round left, traced once it has
    // gone as "answered dump hidden=ID,ID" ("-" for none).
    void watchDumpAnswer() {
        GameDelegate* g = game();
        if (!g || !g->isGameRunning() || !g->networked) return;
        if (g->spriteDumpRequested != 0) {
            answering_ = true;
            hiddenWhileAnswering_.clear();  // as the last frame before the dump left
            for (ZTEngineSprite* t = engine()->getHiddenSpriteList().get(); t; t = t->getNext().get())
                if (t->getUniqueID() != 0 && t->getPlayerNumber() == 0 && g->doISynchThisSprite(t))
                    hiddenWhileAnswering_.insert(t->getUniqueID());
            return;
        }
        if (!answering_) return;
        std::string ids;
        for (const uint32_t id : hiddenWhileAnswering_) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        trace("answered dump hidden=" + (ids.empty() ? std::string("-") : ids));
        answering_ = false;
        hiddenWhileAnswering_.clear();
    }

    // The synchronised sprites, as a dump takes them, that came or went since the last step of a
    // network game (when it ends, the last of them stay as they were).
    void watchSynchronised() {
        GameDelegate* g = game();
        if (!g || !g->isGameRunning() || !g->networked) return;
        std::set<uint32_t> current;
        for (const auto& head : {engine()->getSpriteList(), engine()->getHiddenSpriteList()})
            for (ZTEngineSprite* t = head.get(); t; t = t->getNext().get())
                if (t->getUniqueID() != 0 && t->getPlayerNumber() == 0 && g->doISynchThisSprite(t))
                    current.insert(t->getUniqueID());
        std::vector<uint32_t> came, went;
        for (const uint32_t id : current)
            if (!synchronised_.count(id)) came.push_back(id);
        for (const uint32_t id : synchronised_)
            if (!current.count(id)) went.push_back(id);
        if (!came.empty()) trace("synced +" + idList(came));
        if (!went.empty()) trace("synced -" + idList(went));
        synchronised_ = std::move(current);
    }

    static std::string idList(const std::vector<uint32_t>& ids) {
        std::string text;
        for (const uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
        return text.empty() ? "-" : text;
    }

    // Seeded steering: every half second a new choice of turning, thrust and fire.
    void steer() {
        GameDelegate* g = game();
        if (!g || !playing() || now() >= steerUntil_) {
            platform_.keys.clear();
            steerUntil_ = 0;
            trace("played");
            return;
        }
        if (now() < nextChoice_) return;
        nextChoice_ = now() + 500;
        platform_.keys.clear();
        const int turn = static_cast<int>(rng_() % 3);
        if (turn == 1) platform_.keys.insert(g->getKey("Left"));
        if (turn == 2) platform_.keys.insert(g->getKey("Right"));
        if (rng_() % 3 != 0) platform_.keys.insert(g->getKey("Forward"));
        if (rng_() % 2 == 0) platform_.keys.insert(g->getKey("Fire"));
    }

    // Works on one line; true once it is done.
    bool run(const Line& l) {
        const auto arg = [&](size_t i) { return i < l.args.size() ? l.args[i] : std::string(); };
        if (l.command == "screen") return screen() == arg(0);
        if (l.command == "click") return clickCaption(arg(0));
        if (l.command == "shows") {
            return onScreen([&](ZTEngine& e) {
                const ZTEngineSprite* s = e.getSpriteWithName(arg(0));
                return s != nullptr && s->getColorAlpha() > 0;
            });
        }
        if (l.command == "type") {
            type(arg(0));
            return true;
        }
        if (l.command == "key") {  // held for a tenth of a second, as the menus poll it
            static const std::map<std::string, int> keys = {{"Return", platform::vk::Return},
                                                            {"Escape", platform::vk::Escape}};
            const auto k = keys.find(arg(0));
            if (k == keys.end()) return true;
            heldKey_ = k->second;
            platform_.keys.insert(heldKey_);
            keyUntil_ = ticks_ + 6;
            return true;
        }
        if (l.command == "sees") return seen_.count(arg(0)) != 0;
        if (l.command == "invite") {
            const auto row = seen_.count(arg(0)) ? lobbyRow(arg(0)) : std::nullopt;
            if (!row) return false;
            click(row->first, row->second);
            return true;
        }
        if (l.command == "text") {
            const std::string shown = taggedText(std::atoi(arg(0).c_str()));
            if (shown.find(arg(1)) == std::string::npos) return false;
            trace("text " + arg(0) + " " + shown);
            return true;
        }
        if (l.command == "match") {
            GameDelegate* g = game();
            if (!g || !g->isGameRunning() || !g->networked || !playing()) return false;
            char line[256];
            std::snprintf(line, sizeof line, "match host=%d vs=%d seconds=%d level=%s seed=%u", g->isServer ? 1 : 0,
                          g->vsMode ? 1 : 0, g->matchMinutes * 60 + g->matchSeconds, g->currentLevel.c_str(),
                          g->randomSeed);
            trace(line);
            return true;
        }
        if (l.command == "play") {
            GameDelegate* g = game();
            if (!g || !g->isGameRunning()) return false;
            rng_.seed(static_cast<uint32_t>(std::strtoul(arg(1).c_str(), nullptr, 10)));
            steerUntil_ = now() + static_cast<uint32_t>(std::atof(arg(0).c_str()) * 1000);
            nextChoice_ = 0;
            steer();
            return true;
        }
        if (l.command == "dump") return dump();
        if (l.command == "disconnect") {
            if (screen() != "KVRDisconnect") return false;
            trace("disconnect " + taggedText(777));
            return true;
        }
        if (l.command == "sleep") {
            return now() - lineStart_ >= static_cast<uint32_t>(std::atof(arg(0).c_str()) * 1000);
        }
        if (l.command == "trace") {
            trace(arg(0));
            return true;
        }
        if (l.command == "quit") {
            finish(0);
            return true;
        }
        trace("FAIL line " + std::to_string(l.number) + ": unknown command " + l.command);
        finish(1);
        return true;
    }

    // Holds keypad "*" until the round starts, then waits for its end on this side.
    bool dump() {
        GameDelegate* g = game();
        if (!g || !g->isGameRunning()) return false;
        if (!dumpAsked_) {
            dumpAsked_ = true;
            dumpChecked_ = false;
            dumpAt_ = 0;
            g->onSpriteListChecked = [this](const SpriteListCheck&) { dumpChecked_ = true; };
            // The round ends when the peer's dump is in, however slowly a loaded machine sends it.
            dumpWaitBefore_ = g->spriteDumpWaitMs;
            g->spriteDumpWaitMs = static_cast<int32_t>(waitLimitSeconds * 1000);
            platform_.keys.insert(0x43);  // keypad "*"
            return false;
        }
        if (g->spriteDumpTimestamp != 0) {
            platform_.keys.erase(0x43);
            // The agreed time, on this side's clock (which the peer's trace shares).
            dumpAt_ = now() - static_cast<uint32_t>(static_cast<int32_t>(g->networkTime() - g->spriteDumpTimestamp));
        }
        if (!dumpChecked_) return false;
        platform_.keys.erase(0x43);
        g->onSpriteListChecked = nullptr;
        g->spriteDumpWaitMs = dumpWaitBefore_;
        dumpAsked_ = false;
        const SpriteListCheck& c = g->lastSpriteListCheck;
        trace("dump paired=" + std::to_string(c.paired) + " differing=" + std::to_string(c.differing.size()) +
              " onlyLocal=" + std::to_string(c.onlyLocal.size()) + " onlyRemote=" + std::to_string(c.onlyRemote.size()) +
              " at=" + std::to_string(dumpAt_) + " onlyLocalIds=" + idList(c.onlyLocal) +
              " onlyRemoteIds=" + idList(c.onlyRemote));
        return true;
    }

    GameApplication& app_;
    ScriptedPlatform& platform_;
    std::vector<Line> script_;
    std::string screenshot_;
    std::FILE* trace_ = nullptr;
    size_t at_ = 0;
    uint32_t lineStart_ = 0;
    uint64_t ticks_ = 0, snapshotAt_ = 0;
    std::string lastScreen_;
    bool done_ = false;
    int status_ = 0;
    uint32_t steerUntil_ = 0, nextChoice_ = 0;
    std::mt19937 rng_;
    bool dumpAsked_ = false, dumpChecked_ = false;
    int32_t dumpWaitBefore_ = 0;
    uint32_t dumpAt_ = 0;
    std::set<uint32_t> synchronised_;
    bool answering_ = false;
    std::set<uint32_t> hiddenWhileAnswering_;
    std::set<std::string> watched_, seen_;
    int heldKey_ = 0;
    uint64_t keyUntil_ = 0;
};

// "name address" lines: the only names this program can look up.
std::map<std::string, uint32_t> readNames(const std::string& path) {
    std::map<std::string, uint32_t> names;
    std::ifstream in(path);
    std::string name, address;
    while (in >> name >> address) {
        in_addr a{};
        if (inet_pton(AF_INET, address.c_str(), &a) == 1) names[name] = a.s_addr;
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    const auto option = [&](const std::string& name) {
        const auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    };

    if (!option("--wait-limit").empty()) waitLimitSeconds = std::atof(option("--wait-limit").c_str());
    SdlAppPlatform real;
    ScriptedPlatform platform(real);
    GameControllerFactory controllers;
    platform::Preferences store = platform::Preferences::forDomain(prefs::kGameDomain);
    GameNetworkSessionSettings sessions;
    sessions.peerPort = static_cast<uint16_t>(std::atoi(option("--peer-port").c_str()));
    NT_SessionSettings peer = NT_GetSessionSettings();
    peer.defaultPort = sessions.peerPort;  // 0: the system chooses, never the game's own port
    NT_SetSessionSettings(peer);
    if (option("--seal-check") == "off") NT_SetSealCheck(false);
    GameNetworkServices network(store, sessions);

    // The network settings of the command line, over whatever the preferences said.
    TrackerSettings tracker;
    tracker.server = option("--tracker");
    TrackerSettings_Set(tracker);
    NetTransportSettings transport = NetEndpoint_GetSettings();
    transport.gateway = option("--gateway").empty() ? "none" : option("--gateway");
    transport.loopbackCountsAsNetwork = true;  // a namespace of its own has nothing else
    // Loopback is this machine's only interface and the way out, with or without a namespace.
    transport.localAddresses = std::vector<std::string>{"127.0.0.1"};
    transport.routeProbeHost = "127.0.0.1";
    NetEndpoint_SetSettings(transport);
    PortMapSettings router = PortMap_GetSettings();
    router.ssdpTarget = option("--ssdp");
    PortMap_SetSettings(router);
    const std::map<std::string, uint32_t> names = readNames(option("--names"));
    NetNameLookup lookup;
    lookup.hostsForName = [names](const std::string& name, uint32_t* hosts, int max) {
        const auto it = names.find(name);
        if (it == names.end() || max < 1) return 0;
        hosts[0] = it->second;
        return 1;
    };
    lookup.nameForHost = [](uint32_t, std::string*) { return false; };
    NetEndpoint_SetNameLookup(lookup);

    GameApplication app({platform, controllers, network, store, findResourcesFolder()});
    controllers.setApplication(&app);
    Driver driver(app, platform, readScript(option("--script")), option("--trace"), option("--screenshot"));
    platform.addRepeatingTimer(1.0 / 60, [&driver] { driver.tick(); });
    const int status = app.run();
    return status != 0 ? status : driver.status();
}
