#pragma once
// Two gameplay controllers joined by a pair of network sessions in one process. The reliable
// channel delivers every message once and in order after a delay; the unreliable one drops,
// delays and so reorders datagrams, drawn from a seed. The pump hands each arrival to the
// other side's handlePacket with that session's isRecving set, and sends the reply back on the
// channel the message came by, as the real session does.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/game_roles.h"
#include "game_fixture.h"
#include "net/network_packet.h"

namespace game_test {

class PairLink;

struct PairSession final : NetworkSession {
    PairLink* link = nullptr;
    int side = 0;  // 0 the host, 1 the client
    const FakeClock* clock = nullptr;
    bool connected = true;
    bool recving = false;
    uint32_t latency = 20;
    std::optional<std::string> opponentName = std::string("peer");
    bool locked = false;
    std::vector<int32_t> reasons;   // setDisconnectReason, in order
    int disconnects = 0;            // onDisconnect
    std::vector<std::string> refusals;
    struct Sent {
        std::vector<uint8_t> bytes;
        bool reliable;
    };
    std::vector<Sent> sent;  // everything sent, in order

    bool isHosting() const override { return side == 0; }
    bool isConnected() const override { return connected; }
    bool isRecving() const override { return recving; }
    uint32_t getTimestamp() const override { return clock ? clock->ms : 0; }
    uint32_t getLinkLatency() const override { return latency; }
    uint32_t getMillsecondsSinceLastRecv() const override { return 0; }
    bool send(const std::vector<uint8_t>& packet, bool reliable) override;
    void setDisconnectReason(int32_t reason) override { reasons.push_back(reason); }
    void onDisconnect(const std::optional<std::string>&) override { ++disconnects; }
    std::string getPlayerName() const override { return side == 0 ? "host" : "client"; }
    std::optional<std::string> getOpponentName() const override { return opponentName; }
    std::optional<std::string> getOpponentAddress() const override { return std::nullopt; }
    bool lock() override { return locked = true; }
    void setOpponentName(const std::optional<std::string>& name) override { opponentName = name; }
    bool refuse(const NetworkAddress&, const std::string& reason) override {
        refusals.push_back(reason);
        return true;
    }
};

class PairLink {
public:
    struct Settings {
        uint32_t reliableDelayMs = 45;
        double dropChance = 0.25;           // unreliable datagrams lost
        uint32_t minDelayMs = 5, maxDelayMs = 140;  // unreliable delays: later ones overtake
        uint32_t seed = 1;
    };

    PairLink(const FakeClock& clock, Settings settings) : clock_(clock), settings_(settings), rng_(settings.seed) {}

    void attach(int side, PairSession& session, GameDelegate& game) {
        sessions_[side] = &session;
        games_[side] = &game;
        session.link = this;
        session.side = side;
        session.clock = &clock_;
    }

    void post(int from, const std::vector<uint8_t>& bytes, bool reliable) {
        const int to = 1 - from;
        InFlight m{0, order_++, to, reliable, bytes};
        if (reliable) {
            ++reliableSent[from];
            m.due = std::max(clock_.ms + settings_.reliableDelayMs, lastReliableDue_[to]);
            lastReliableDue_[to] = m.due;
        } else {
            ++unreliableSent[from];
            if (std::uniform_real_distribution<double>(0, 1)(rng_) < settings_.dropChance) {
                ++dropped;
                return;
            }
            m.due = clock_.ms + std::uniform_int_distribution<uint32_t>(settings_.minDelayMs, settings_.maxDelayMs)(rng_);
        }
        flight_.push_back(std::move(m));
    }

    // Delivers every message due by now, earliest first; answers how many arrived.
    int pump() {
        int delivered = 0;
        for (;;) {
            auto next = flight_.end();
            for (auto it = flight_.begin(); it != flight_.end(); ++it)
                if (it->due <= clock_.ms && (next == flight_.end() || it->due < next->due ||
                                             (it->due == next->due && it->order < next->order)))
                    next = it;
            if (next == flight_.end()) return delivered;
            InFlight m = std::move(*next);
            flight_.erase(next);
            PairSession& to = *sessions_[m.to];
            to.recving = true;
            const PacketBytes reply = games_[m.to]->handlePacket(makePacketBytes(m.bytes));
            to.recving = false;
            ++delivered;
            if (reply && !reply->empty()) post(m.to, *reply, m.reliable);
        }
    }

    bool idle() const { return flight_.empty(); }
    bool reliableInFlight() const {
        for (const InFlight& m : flight_)
            if (m.reliable) return true;
        return false;
    }

    int reliableSent[2] = {0, 0};
    int unreliableSent[2] = {0, 0};
    int dropped = 0;

private:
    struct InFlight {
        uint32_t due;
        uint64_t order;
        int to;
        bool reliable;
        std::vector<uint8_t> bytes;
    };
    const FakeClock& clock_;
    Settings settings_;
    std::mt19937 rng_;
    std::vector<InFlight> flight_;
    uint64_t order_ = 0;
    uint32_t lastReliableDue_[2] = {0, 0};
    PairSession* sessions_[2] = {nullptr, nullptr};
    GameDelegate* games_[2] = {nullptr, nullptr};
};

inline bool PairSession::send(const std::vector<uint8_t>& packet, bool reliable) {
    sent.push_back({packet, reliable});
    if (link) link->post(side, packet, reliable);
    return true;
}

// The sprite types a single controller's network match fights with: small shots, tested at
// their centre, with a hit point so that they hit; an enemy type worth 50; a small wall type.
inline void prepareMatchTypes(ZTEngine& engine, int32_t enemyType) {
    auto enemy = engine.getMasterSpriteNumber(enemyType);
    enemy->setDefaultSolidState(game::kSolidEnemy);
    enemy->setExtra1(50);
    for (int32_t type : {game::kTypePellet, game::kTypeMissile, game::kTypeWave, 1}) {
        auto t = engine.getMasterSpriteNumber(type);
        t->setSizeX(10);
        t->setSizeY(10);
        t->setPivotX(5);
        t->setPivotY(5);
        t->setContactSizeX(10);
        t->setContactSizeY(10);
        if (type != 1) t->setExtra1(1);
    }
    engine.getMasterSpriteNumber(1)->setDefaultSolidState(game::kSolidWall);
}

// A network match on one controller: "Arena", cooperative, both ships placed, this side
// hosting or not.
inline void startNetworkMatch(GameDelegate& game, ZTEngine& engine, PairSession& net, bool hosting) {
    net.side = hosting ? 0 : 1;
    game.load2PGameVs(false, 5, "Arena", 99);
    const auto ship = [&](double x) {
        ZTEngine::SpriteRef s = engine.newSprite(27, 0, 0);
        s->setCenterPositionX(x, 300);
        return s;
    };
    game.Player = ship(300);
    game.Player2 = ship(500);
    game.p1Data.PlayerSprite = game.Player;
    game.p2Data.PlayerSprite = game.Player2;
    game.p1Data.playerNumber = 1;
    game.p2Data.playerNumber = 2;
    game.gameRunningFlag = true;
    engine.resetSynchronizedCounter(true, game.randomSeed);
}

// One player's machine: its own engine, application stand-in, menus, controller and session,
// on the clock both share.
struct PairSide {
    testing_support::TempDir dir;
    platform::Preferences preferences{dir.file("preferences.plist")};
    ClockHost host;
    SeededRand rand;
    ZTEngine engine;
    FakeGameApp app;
    FakeGameMenu menu;
    GameDelegate game{engine};
    PairSession session;

    explicit PairSide(FakeClock& clock) : host(clock), engine(clock, &host), app(clock) {
        engine.setRandSource(&rand);
        addBlankProject(engine);
        engine.setScreenRefreshRate(85);
        app.engine = &engine;
        app.preferences = &preferences;
        app.resources = dir.file("resources");
        app.net = &session;
        host.game = &game;
        host.net = &session;
        game.setAppServices(&app);
        game.setMenuServices(&menu);
    }
};

// Both machines and the link between them; the host is side 0.
class NetPair : public ::testing::Test {
protected:
    FakeClock clock;
    PairSide hostSide{clock}, clientSide{clock};
    std::unique_ptr<PairLink> link;
    GameDelegate& host = hostSide.game;
    GameDelegate& client = clientSide.game;

    explicit NetPair(PairLink::Settings settings = {}) {
        clock.ms = 100'000;
        clock.ticks = 6'000;
        link = std::make_unique<PairLink>(clock, settings);
        link->attach(0, hostSide.session, host);
        link->attach(1, clientSide.session, client);
    }

    // A running network match on both sides, no level loaded: ships at the given centres.
    void runningMatch(double hostX = 300, double hostY = 300, double clientX = 500, double clientY = 300) {
        for (PairSide* s : {&hostSide, &clientSide}) {
            GameDelegate& g = s->game;
            g.load2PGameVs(false, 5, "Arena", 4242);
            g.Player = s->engine.newSprite(27, 0, 0);
            g.Player->setCenterPositionX(hostX, hostY);
            g.Player2 = s->engine.newSprite(27, 0, 0);
            g.Player2->setCenterPositionX(clientX, clientY);
            g.p1Data.PlayerSprite = g.Player;
            g.p2Data.PlayerSprite = g.Player2;
            g.p1Data.playerNumber = 1;
            g.p2Data.playerNumber = 2;
            g.gameRunningFlag = true;
            s->engine.resetSynchronizedCounter(true, g.randomSeed);
            s->engine.spriteHandelingCounterReset();
        }
        ASSERT_TRUE(host.networked && host.isServer);
        ASSERT_TRUE(client.networked && !client.isServer);
    }

    // The same synchronised sprite made on both sides, in the same order.
    std::pair<ZTEngineSprite*, ZTEngineSprite*> both(int32_t type, double x, double y) {
        ZTEngine::SpriteRef a = hostSide.engine.newSynchronizedSprite(type, 0, 0, 0);
        ZTEngine::SpriteRef b = clientSide.engine.newSynchronizedSprite(type, 0, 0, 0);
        a->setCenterPositionX(x, y);
        b->setCenterPositionX(x, y);
        return {a.get(), b.get()};
    }

    void advance(uint32_t ms) {
        clock.ms += ms;
        clock.ticks = static_cast<uint32_t>(static_cast<uint64_t>(clock.ms) * 60 / 1000);
    }

    // Moves the clock and delivers what is due until nothing is in flight, within a bound.
    bool settle(uint32_t stepMs = 5, int maxSteps = 4000) {
        for (int i = 0; i < maxSteps && !link->idle(); ++i) {
            advance(stepMs);
            link->pump();
        }
        return link->idle();
    }
};

}  // namespace game_test
