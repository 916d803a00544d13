// The network menus on the recording platform: a player looking at another program is asked
// for attention by the game window.
#include <gtest/gtest.h>

#include <memory>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_network.h"
#include "app/shell/menu_wiring.h"
#include "app_fakes.h"
#include "net/network_packet.h"

namespace app_test {
namespace {

// Drives the real launch sequence and then hands packets straight to the menu delegate, so no
// session or peer is needed. The active case runs first because the log is not cleared between the
// two checks.
TEST(MenuNetworkWiring, ThePeerBecomingReadyFlashesTheWindowOnlyWhileTheGameIsInactive) {
    testing_support::TempDir dir;
    Log log;
    FakePlatform platform{log};
    GameControllerFactory controllers;
    FakeNetwork network{log};
    platform::Preferences store{dir.file("preferences.plist")};
    // The application and the controller factory need each other: the factory goes in here and
    // learns of the application just after. Being declared last, the application is also destroyed
    // before everything it was built from.
    auto application = std::make_unique<GameApplication>(
        GameApplication::Parts{platform, controllers, network, store, dir.path().string(), nullptr});
    controllers.setApplication(application.get());
    application->applicationWillFinishLaunching();
    application->applicationDidFinishLaunching();
    auto* menu = dynamic_cast<MenuDelegate*>(application->getMenuDelegate());
    ASSERT_NE(menu, nullptr);
    // A null result covers both no network screens at all and screens of another type.
    ASSERT_NE(dynamic_cast<MenuNetwork*>(menu->getNetworkScreens()), nullptr);

    const auto ready = [&](int32_t kind) {
        const auto packet = NetworkPacket::initUserEventWithKind(kind, std::nullopt, 1);
        menu->handlePacket(packet->getRawPacket());
    };
    application->applicationDidBecomeActive();
    ready(kUserEventReady);
    EXPECT_FALSE(log.contains("engine.requestAttention"));
    // Only the activity state and the event kind change before the second packet.
    application->applicationDidResignActive();
    ready(kUserEventNotReady);
    EXPECT_TRUE(log.contains("engine.requestAttention"));
}

}  // namespace
}  // namespace app_test
