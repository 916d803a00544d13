// Feeds what the other player sends to a gameplay controller in a network match, as the
// session's receive pass hands it on. The match is always the same: "Arena", cooperative, both
// ships placed, the shot types small and solid, an enemy type and a wall type. The first byte
// picks the side: even hosts, odd joined. The rest is up to 24 packets, each a control byte, a
// two-byte big-endian length and that many bytes; the control byte's low six bits move the
// clock by that many milliseconds times four and run a frame step when not zero. Every reply is
// read back as a packet; the controller's own counts stay within what a packet can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/game/net_pair.h"

namespace {

// Stops the run, so that the fuzzer keeps the input, when a rule of the controller breaks.
void check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kMaxPackets = 24;
constexpr size_t kMaxInput = 16384;
constexpr int32_t kEnemy = 200;

// The folder and preferences the controller may write to, once per process: a folder per input
// would cost more than the input.
struct Files {
    testing_support::TempDir dir;
    platform::Preferences preferences{dir.file("preferences.plist")};
};

Files& files() {
    static Files f;
    return f;
}

// The gameplay controller on a headless engine over a blank project, as the game tests set it
// up, in the network match above.
struct PlayRig {
    FakeClock clock;
    ClockHost host{clock};
    SeededRand rand;
    ZTEngine engine{clock, &host};
    game_test::FakeGameApp app{clock};
    game_test::FakeGameMenu menu;
    GameDelegate game{engine};
    game_test::PairSession net;

    explicit PlayRig(bool hosting) {
        clock.ms = 100'000;
        app.advanceMs(0);
        engine.setRandSource(&rand);
        game_test::addBlankProject(engine);
        engine.setScreenRefreshRate(85);
        app.engine = &engine;
        app.preferences = &files().preferences;
        app.resources = files().dir.file("resources");
        host.game = &game;
        game.setAppServices(&app);
        game.setMenuServices(&menu);
        engine.spriteHandelingCounterReset();

        net.clock = &clock;
        app.net = &net;
        host.net = &net;
        game_test::prepareMatchTypes(engine, kEnemy);
        game_test::startNetworkMatch(game, engine, net, hosting);
        check(game.networked && game.isServer == hosting);
        sprite(kEnemy, 400, 200);
        sprite(1, 400, 400);
    }
    ~PlayRig() {
        app.net = nullptr;
        host.net = nullptr;
    }

    ZTEngine::SpriteRef sprite(int32_t type, double centreX, double centreY) {
        ZTEngine::SpriteRef s = engine.newSprite(type, 0, 0);
        s->setCenterPositionX(centreX, centreY);
        return s;
    }
    void deliver(const uint8_t* bytes, size_t length) {
        net.recving = true;
        const PacketBytes reply = game.handlePacket(makePacketBytes(std::vector<uint8_t>(bytes, bytes + length)));
        net.recving = false;
        if (reply) check(reply->size() <= size_t(kNetworkPacketMaxBytes));
    }
    // Moves every clock by `ms` and runs one frame step.
    void step(uint32_t ms) {
        app.advanceMs(ms);
        game.handle();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    PlayRig rig((data[0] & 1) == 0);
    size_t at = 1;
    for (size_t n = 0; n < kMaxPackets && at + 3 <= size; ++n) {
        const uint8_t control = data[at];
        const size_t length = std::min(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        at += 3;
        rig.deliver(data + at, length);
        at += length;
        if (const uint32_t ms = uint32_t(control & 0x3F) * 4) rig.step(ms);
    }
    for (const game_test::PairSession::Sent& s : rig.net.sent) check(s.bytes.size() <= size_t(kNetworkPacketMaxBytes));
    return 0;
}
