// Feeds what the other player sends to a menu controller on the network screens, as the
// session's receive pass hands it on. The first byte picks the screen: 0 the set-up screen as
// host, 1 the set-up screen as the side that joined, 2 the lobby, 3 the network pause menu over
// a running game. The rest is up to 24 packets, each a control byte, a two-byte big-endian
// length and that many bytes; bit 0 of the control byte runs a menu tick after the packet (the
// match start, the handshake). Whatever arrives, the controller starts no level but a
// two-player one, and the match it sets up stays within its bounds.
//
// The controller, its scenes and their folder are made once per process (a folder per input
// would cost more than the input); each input starts from a new network screen controller, a
// fresh fake session and the match defaults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/menu/menu_net_fakes.h"

namespace {

// Stops the run, so that the fuzzer keeps the input, when a rule of the menus breaks.
void check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kMaxPackets = 24;
constexpr size_t kMaxInput = 16384;

// Every level the fake game was asked to load is a two-player level.
void checkLoads(const menu_test::FakeGame& game) {
    for (const std::string& entry : game.log) {
        if (!entry.starts_with("load2PGameVs:")) continue;
        // "load2PGameVs:<vs>:<minutes>:<level>[:<seed>]"
        const size_t level = entry.find(':', entry.find(':', 13) + 1) + 1;
        const size_t end = entry.find(':', level);
        const std::string name = entry.substr(level, end == std::string::npos ? std::string::npos : end - level);
        check(MenuNetwork::isTwoPlayerLevel(name));
    }
}

void checkSide(menu_test::NetSide& side) {
    MenuDelegate& menu = side.f.menu;
    check(menu.getMatchMinutes() >= 1 && menu.getMatchMinutes() <= 4);
    check(menu.getRemoteMaxLevels() >= 1 && menu.getRemoteMaxLevels() <= 6);
    checkLoads(side.f.game);
}

menu_test::NetSide& freshSide(bool hosting) {
    static menu_test::NetSide side;
    std::destroy_at(&side.network);
    std::construct_at(&side.network, side.f.menu);
    menu_test::FakeLobbySession& session = side.session;
    session.log.clear();
    session.sent.clear();
    session.inbox.clear();
    session.messages.clear();
    session.reason = -1;
    session.idlePasses = 0;
    session.connected = true;
    session.hosting = hosting;
    side.f.app.timers.clear();
    side.f.game.running = false;
    side.f.game.overlay = nullptr;
    MenuDelegate& menu = side.f.menu;
    menu.setMatchMinutes(4);
    menu.setRemoteMaxLevels(2);
    menu.setMatchCompetitive(false);
    menu.setMatchLevelNumber(1);
    return side;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const uint8_t screen = data[0] % 4;
    menu_test::NetSide& side = freshSide(screen != 1);
    switch (screen) {
        case 0:
        case 1: side.f.show("KVRNetSetup"); break;
        case 2: side.f.show(menu_scene::kLobbyList); break;
        default: side.showPause(); break;
    }
    size_t at = 1;
    for (size_t n = 0; n < kMaxPackets && at + 3 <= size; ++n) {
        const uint8_t control = data[at];
        const size_t length = std::min(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        at += 3;
        side.f.menu.handlePacket(makePacketBytes(std::vector<uint8_t>(data + at, data + at + length)));
        at += length;
        if (control & 1) side.f.menu.handle();
        checkSide(side);
    }
    return 0;
}
