// The program's own controllers on the recording platform: the gameplay controller is made by the
// wiring, the menus reach it, and its blocking wait runs on the application's one-event pump.
#include <gtest/gtest.h>

#include <memory>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_network.h"
#include "program/menu_wiring.h"
#include "app_fakes.h"
#include "game/game_delegate.h"
#include "net/network_packet.h"

namespace app_test {
namespace {

// Builds a whole application on a recording platform and network and checks how its game and menu
// controllers reach each other. The constructor makes the application, links the controller
// factory back to it and runs both launch calls, and only then do the tests use the controllers.
// Results are read from the shared log, the platform's queue and tick count, or the preferences
// store. The application is declared last, so it is destroyed first, while the objects it was
// given still exist.
struct WiredRig {
    testing_support::TempDir dir;
    Log log;
    FakePlatform platform{log};
    GameControllerFactory controllers;
    FakeNetwork network{log};
    platform::Preferences store{dir.file("preferences.plist")};
    std::unique_ptr<GameApplication> application;

    WiredRig() {
        application = std::make_unique<GameApplication>(
            GameApplication::Parts{platform, controllers, network, store, dir.path().string(), nullptr});
        // The application takes the factory in its constructor, so the link back can only be set
        // once the application exists. It is set before the launch calls.
        controllers.setApplication(application.get());
        application->applicationWillFinishLaunching();
        application->applicationDidFinishLaunching();
    }
    // The cast gives null for a controller of another type, so the first test asserts the same
    // cast before it calls this.
    GameDelegate& game() { return *dynamic_cast<GameDelegate*>(application->getGameDelegateController()); }
    MenuDelegate& menu() { return *dynamic_cast<MenuDelegate*>(application->getMenuDelegate()); }
};

TEST(GameWiring, TheProgramMakesTheGameplayControllerAndTheMenusReachIt) {
    WiredRig rig;
    ASSERT_NE(dynamic_cast<GameDelegate*>(rig.application->getGameDelegateController()), nullptr);
    GameDelegate& game = rig.game();
    EXPECT_EQ(game.getAppServices()->getSpriteEngine(), &rig.platform.engine->core());

    // The menus read the game's menu key binding through their services.
    game.setKey("Menu", 42);
    rig.menu().setMenuKeyFromBinding();
    EXPECT_EQ(rig.menu().getMenuKey(), 42);

    // In a window the cursor hides until the mouse moves.
    game.getAppServices()->hideCursorUntilMouseMoves();
    EXPECT_TRUE(rig.log.contains("platform.cursorHiddenUntilMouseMoves 1"));

    // The repeating timers the final fight uses can be cancelled.
    int fired = 0;
    const auto id = game.getAppServices()->addRepeatingTimer(0.5, [&] { ++fired; });
    // Firing by id brings the count to 1. A timer still registered after the cancel would make it
    // 2 in fireTimers.
    rig.platform.fireTimer(id);
    game.getAppServices()->cancelTimer(id);
    rig.platform.fireTimers();
    EXPECT_EQ(fired, 1);
}

TEST(GameWiring, ThePeerBecomingReadyFlashesTheWindowOnlyWhileTheGameIsInactive) {
    WiredRig rig;
    ASSERT_NE(dynamic_cast<MenuNetwork*>(rig.menu().getNetworkScreens()), nullptr);
    // Hands the menus the raw bytes of a packet, so the event takes the route of a received one.
    const auto peer = [&](int32_t kind) {
        const auto packet = NetworkPacket::initUserEventWithKind(kind, std::nullopt, 1);
        rig.menu().handlePacket(packet->getRawPacket());
    };
    rig.application->applicationDidBecomeActive();
    peer(kUserEventReady);
    // The log keeps its entries, so the check for absence has to come before the event that adds
    // one.
    EXPECT_FALSE(rig.log.contains("engine.requestAttention"));
    rig.application->applicationDidResignActive();
    peer(kUserEventNotReady);
    EXPECT_TRUE(rig.log.contains("engine.requestAttention"));
}

TEST(GameWiring, TheGameplayPlacesCoopScoresInTheMenusTableWhichTheProgramSaves) {
    WiredRig rig;
    GameMenuServices* menus = rig.game().getMenuServices();
    ASSERT_NE(menus, nullptr);
    // The place returned, 1, is the one the next call names, so "Duo" and 500 end up under the
    // "High #1" keys.
    EXPECT_EQ(menus->registerHighscore(500, "Factory"), 1);
    menus->update2PlayerOverlay("Duo", "", "", 1);
    EXPECT_EQ(menus->rankNetTime(100), 9999999) << "no tracker: unreachable";

    ASSERT_TRUE(rig.application->savePreferences());
    EXPECT_EQ(rig.store.getString("High #1 Name"), "Duo");
    EXPECT_EQ(rig.store.getInt("High #1 Score"), 500);
}

TEST(GameWiring, WaitDropsInputDeliversFocusAndQuitAndFiresNoTimer) {
    WiredRig rig;
    GameDelegate& game = rig.game();
    int fired = 0;
    rig.platform.addRepeatingTimer(1.0 / 60, [&] { ++fired; });

    // The input is queued ahead of the focus change, so the wait must get past both events to
    // deliver it.
    rig.platform.queue(keyEvent(platform::vk::Return, "\r"));
    rig.platform.queue(mouseEvent(platform::EventKind::MouseDown));
    rig.platform.queue(plainEvent(platform::EventKind::Deactivated));
    const uint32_t start = rig.platform.tickCount();
    game.wait(30);
    EXPECT_GE(rig.platform.tickCount() - start, 30u);
    EXPECT_FALSE(rig.application->getActiveFlag()) << "the focus change arrived";
    EXPECT_TRUE(rig.platform.events.empty()) << "the input was taken and dropped";
    EXPECT_EQ(fired, 0);

    rig.platform.queue(plainEvent(platform::EventKind::Quit));
    const uint32_t beforeQuit = rig.platform.tickCount();
    game.wait(6000);
    EXPECT_TRUE(rig.application->isQuitting());
    EXPECT_LE(rig.platform.tickCount() - beforeQuit, 2u) << "a quit ends the wait at once";
    // No second quit is queued: this wait must end because the application is already quitting.
    // The start tick is not taken again, so both waits share the two ticks.
    game.wait(6000);
    EXPECT_LE(rig.platform.tickCount() - beforeQuit, 2u);
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace app_test
