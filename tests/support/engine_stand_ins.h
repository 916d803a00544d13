#pragma once
// Stand-ins for what an engine takes from outside, shared by the engine's, the menus' and the
// gameplay's tests and benchmarks: a clock set by hand, a seeded generator, a host answering with
// that clock, fonts whose glyphs are a fixed part of the text height wide, and a network session
// that records its reliable sends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_host.h"
#include "engine/engine_services.h"
#include "engine/network_session.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"

struct FakeClock final : EngineClock {
    uint32_t ms = 0;
    uint32_t ticks = 0;
    uint32_t milliseconds() const override { return ms; }
    uint32_t systemTicks() const override { return ticks; }
};

// A fixed stream in place of the C library's generator, so every run draws alike.
struct SeededRand final : CRandSource {
    uint32_t state = 12345;
    SeededRand() = default;
    explicit SeededRand(uint32_t seed) : state(seed) {}
    int32_t rand() override {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 1) & 0x7fffffff);
    }
};

// The host of a gameplay test: the hand-set clock as the network clock, and the controller and
// session the test says a game runs on.
struct ClockHost final : EngineHost {
    const FakeClock& clock;
    EngineGameDelegate* game = nullptr;
    NetworkSession* net = nullptr;
    explicit ClockHost(const FakeClock& c) : clock(c) {}
    uint32_t getNetworkTimestamp() override { return clock.ms; }
    EngineGameDelegate* getGameDelegate() override { return game; }
    NetworkSession* getNetworkSession() override { return net; }
    // As the application does: the match ends as unexpected network state.
    void onUnexpectedNetworkState() override {
        if (!net) return;
        net->setDisconnectReason(-8);
        net->onDisconnect(std::nullopt);
    }
};

struct FixedFonts final : EngineFonts {
    double glyphWidth = 0.5;
    int32_t current = 0;
    void setCurrentFont(int32_t font) override { current = font >= 0 && font <= 9 ? font : 0; }
    int32_t getCurrentFont() const override { return current; }
    int32_t getTextWidthInt(const std::string& text, double size) const override {
        return static_cast<int32_t>(static_cast<double>(text.size()) * glyphWidth * size);
    }
};

struct FakeSession final : NetworkSession {
    bool hosting = false;
    bool connected = true;
    bool recving = false;  // as if a packet handler were running
    std::string playerName;
    std::optional<std::string> opponentName;
    std::vector<std::vector<uint8_t>> sent;  // the reliable sends, in order
    bool isHosting() const override { return hosting; }
    bool isConnected() const override { return connected; }
    bool isRecving() const override { return recving; }
    uint32_t getTimestamp() const override { return 0; }
    uint32_t getLinkLatency() const override { return 1; }
    uint32_t getMillsecondsSinceLastRecv() const override { return 0; }
    bool send(const std::vector<uint8_t>& packet, bool reliable) override {
        if (reliable) sent.push_back(packet);
        return true;
    }
    void setDisconnectReason(int32_t) override {}
    void onDisconnect(const std::optional<std::string>&) override {}
    std::string getPlayerName() const override { return playerName; }
    std::optional<std::string> getOpponentName() const override { return opponentName; }
    std::optional<std::string> getOpponentAddress() const override { return std::nullopt; }
    bool lock() override { return true; }
};

// Sprite types 1 … count, each 20 x 20 with its pivot in the middle.
inline void addSquareSpriteTypes(ZTEngine& engine, int count) {
    for (int i = 1; i <= count; ++i) {
        auto t = std::make_shared<ZTEngineMasterSprite>(&engine);
        t->setSizeX(20);
        t->setSizeY(20);
        t->setPivotX(10);
        t->setPivotY(10);
        t->setContactSizeX(20);
        t->setContactSizeY(20);
        engine.addMasterSprite(t);
    }
}
