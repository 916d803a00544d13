// zarnok-prime: the game. It takes no command-line options.
//
// ZARNOK_RESOURCES names the resources folder (see resources_folder.h). For automated runs,
// ZARNOK_TEST_QUIT_AFTER_TICKS=N posts a quit event N ticks (of 1/60 second) after the main loop
// has started, once the start-up is over, as if the window had been closed, and
// ZARNOK_TEST_SIGNAL_AFTER_TICKS=N:S sends the program the signal S after N such ticks, as if
// from outside; ZARNOK_TEST_NETWORK_AFTER_TICKS=N:NAME starts networking under the player name
// NAME after N such ticks, as the network lobby does; ZARNOK_TEST_PEER_PORT=N gives peer sessions
// port N in place of the game's own (0: one the system chooses).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "net/peer_session.h"
#include "platform/gl_window.h"
#include "program/game_program.h"

namespace {

// Runs `act` once, `ticks` ticks of 1/60 second after the main loop first runs its timers (the
// start-up's waits run none). The first tick marks that moment and a single timer waits out the
// rest, so that the measured program is not woken 60 times a second only to count.
void afterTicks(SdlAppPlatform& platform, long ticks, std::function<void()> act) {
    if (ticks <= 0) return;
    auto first = std::make_shared<AppPlatform::TimerId>(0);
    *first = platform.addRepeatingTimer(1.0 / 60, [&platform, ticks, first, act = std::move(act)] {
        platform.cancelTimer(*first);
        if (ticks == 1) {
            act();
            return;
        }
        auto rest = std::make_shared<AppPlatform::TimerId>(0);
        *rest = platform.addRepeatingTimer(static_cast<double>(ticks - 1) / 60, [&platform, rest, act] {
            platform.cancelTimer(*rest);
            act();
        });
    });
}

}  // namespace

int main(int, char**) {
    platform::chooseRasteriserThreads();
    GameProgram program;
    SdlAppPlatform& platform = program.platform;
    GameApplication& app = program.app;

    if (const char* ticks = std::getenv("ZARNOK_TEST_QUIT_AFTER_TICKS")) {
        afterTicks(platform, std::strtol(ticks, nullptr, 10), [&platform] { platform.postQuitEvent(); });
    }
    if (const char* after = std::getenv("ZARNOK_TEST_SIGNAL_AFTER_TICKS")) {
        char* rest = nullptr;
        const long limit = std::strtol(after, &rest, 10);
        const int sig = *rest == ':' ? static_cast<int>(std::strtol(rest + 1, nullptr, 10)) : 0;
        if (sig > 0) afterTicks(platform, limit, [sig] { ::kill(::getpid(), sig); });
    }
    if (const char* port = std::getenv("ZARNOK_TEST_PEER_PORT")) {
        NT_SessionSettings peer = NT_GetSessionSettings();
        peer.defaultPort = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
        NT_SetSessionSettings(peer);
    }
    if (const char* after = std::getenv("ZARNOK_TEST_NETWORK_AFTER_TICKS")) {
        char* rest = nullptr;
        const long limit = std::strtol(after, &rest, 10);
        const std::string name = *rest == ':' ? std::string(rest + 1) : std::string();
        afterTicks(platform, limit, [&app, name] { app.startNetworking(name); });
    }
    return app.run();
}
