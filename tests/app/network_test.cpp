// Starting and stopping networking, the periodic update, the network clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/game_network_services.h"
#include "app_fakes.h"
#include "net/net_transport.h"
#include "net/tracker_settings.h"

namespace app_test {
namespace {

using Calls = std::vector<std::string>;

// Each case gets a fresh rig, with the fake network's answers set before start-up. Failed hosting
// takes back both the session and the timer, while a session that could not be made leaves the
// timer in place.
TEST(Networking, StartingHostsWithThePlayersName) {
    struct Case {
        const char* what;
        bool canBeMade, hosts;
        bool result, sessionAfter, timerAfter;
    };
    const Case cases[] = {
        {"hosting", true, true, true, true, true},
        {"hosting fails", true, false, false, false, false},
        {"no session", false, true, false, false, true},  // the timer runs on and sends nothing
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.network.sessionsCanBeMade = c.canBeMade;
        rig.network.hostResult = c.hosts;
        rig.startUp();
        EXPECT_EQ(rig.app().startNetworking("Ace"), c.result) << c.what;
        EXPECT_EQ(rig.app().getNetworkSession() != nullptr, c.sessionAfter) << c.what;
        // Start-up accounts for two timers, so a third is the one networking added, under id 3.
        EXPECT_EQ(rig.platform.timerIds().size(), c.timerAfter ? 3u : 2u) << c.what;
        if (c.timerAfter) {
            // A sixteenth of a second, so sixteen updates a second.
            EXPECT_DOUBLE_EQ(rig.platform.timerInterval(3), 0.0625) << c.what;
        }
    }
}

// The second start hosts again under the new name on the same session object. The old timer is
// cancelled before its successor is added, so two update timers never run side by side; ids are
// not reused, hence #4 after #3.
TEST(Networking, StartingAgainKeepsTheSessionAndRenewsTheTimer) {
    AppRig rig;
    rig.startUp();
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    FakeSession* first = rig.network.session;
    rig.log.clear();
    ASSERT_TRUE(rig.app().startNetworking("Bea"));
    EXPECT_EQ(rig.network.session, first);
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("platform.cancelTimer #3", "platform.addTimer #4 0.062500",
                                                    "session.setPlayerName Bea", "session.host"));
}

TEST(Networking, TheUpdateTimerSendsWhatTheDelegateBuildsUnreliably) {
    AppRig rig;
    rig.startUp();
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    rig.log.clear();
    // The delegate has built no packet yet, so it is asked but nothing is sent.
    rig.platform.fireTimer(3);
    EXPECT_EQ(rig.log.only({"menu.handleUpdate", "session.send"}), Calls{"menu.handleUpdate"});
    // With 56 bytes to offer, the same timer now leads to one send of 56 bytes, marked reliable=0.
    rig.menu().update = makePacketBytes(std::vector<uint8_t>(56, 0));
    rig.log.clear();
    rig.platform.fireTimer(3);
    EXPECT_EQ(rig.log.only({"menu.handleUpdate", "session.send"}),
              (Calls{"menu.handleUpdate", "session.send 56 bytes reliable=0"}));
}

TEST(Networking, TheNetworkClockIsTheSessionsWhileOneExists) {
    AppRig rig;
    rig.startUp();
    EXPECT_EQ(rig.app().getNetworkTimestamp(), rig.platform.milliseconds());
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    // 4242 is the fake session's own clock; before the start and after the stop the platform's
    // milliseconds count instead.
    EXPECT_EQ(rig.app().getNetworkTimestamp(), 4242u);
    rig.app().stopNetworking();
    EXPECT_EQ(rig.app().getNetworkTimestamp(), rig.platform.milliseconds());
}

TEST(Networking, StoppedFromInsideItsOwnReceivePassTheSessionGoesAfterThePass) {
    AppRig rig;
    rig.network.online = true;
    rig.startUp();
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    bool alive = true;
    // The session reports its destruction through this flag, so the test can tell when it goes
    // without touching the freed object.
    rig.network.session->alive = &alive;
    // Runs while the session's receive call is still on the stack. Stopping must hide the session
    // from the application at once, yet destroying it here would pull the object from under its
    // own running method.
    rig.network.session->onRecv = [&] {
        rig.app().stopNetworking();  // e.g. the menus leaving the lobby on a disconnect
        EXPECT_TRUE(alive);
        EXPECT_EQ(rig.app().getNetworkSession(), nullptr);
    };
    // Timer 1 drives the receive pass; by the time it returns, the stopped session must be gone.
    rig.platform.fireTimer(1);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(rig.log.contains("menu.handle"));
}

TEST(Networking, AnImpossibleCounterFromThePeerEndsTheMatch) {
    AppRig rig;
    rig.startUp();
    rig.app().onUnexpectedNetworkState();  // no session: nothing to end
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    // Drops the start-up lines, so the exact list below holds only what ending the match did. The
    // reason comes before the disconnect, which carries no text of its own.
    rig.log.clear();
    rig.app().onUnexpectedNetworkState();
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("session.setDisconnectReason -8", "session.onDisconnect nil"));
}

TEST(EngineHostCalls, TheEngineReachesTheGameAndTheSession) {
    AppRig rig;
    rig.startUp();
    EngineHost& host = rig.app();
    // Both sides are compared as the interface type, since a base class pointer may differ from
    // the address of the whole object.
    EXPECT_EQ(host.getGameDelegate(), static_cast<EngineGameDelegate*>(&rig.game()));
    EXPECT_EQ(host.getNetworkSession(), nullptr);
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    EXPECT_EQ(host.getNetworkSession(), static_cast<NetworkSession*>(rig.network.session));
}

}  // namespace

// The program's sessions report to whichever scene delegate is current, and the preference
// "Tracker Server" names the tracker.
TEST(Networking, TheProgramsSessionsReportToTheCurrentDelegate) {
    AppRig rig;
    rig.store.setString("Tracker Server", "127.0.0.1:42024");
    rig.store.setString("Router Gateway", "none");
    // The constructor below copies the preferences into process-wide settings, so the transport's
    // are kept here and put back once checked, before a session is made.
    const NetTransportSettings before = NetEndpoint_GetSettings();
    GameNetworkServices services(rig.store);
    EXPECT_EQ(TrackerSettings_Get().server, "127.0.0.1:42024");
    EXPECT_EQ(NetEndpoint_GetSettings().gateway, "none");
    NetEndpoint_SetSettings(before);
    rig.startUp();
    std::unique_ptr<AppNetworkSession> session = services.createSession();
    ASSERT_TRUE(session);
    session->setAppDelegate(&rig.app());
    EXPECT_NE(session->getLobby(), nullptr);
    rig.log.clear();
    // A text given with the disconnect reaches the menu as it is; without one, the reason set
    // before it supplies the words, here -4.
    session->onDisconnect(std::string("Gone"));
    session->setDisconnectReason(-4);
    session->onDisconnect(std::nullopt);
    EXPECT_EQ(rig.log.only({"menu.handleDisconnect"}),
              (Calls{"menu.handleDisconnect Gone", "menu.handleDisconnect Restrictive NAT vs. NAT conflict"}));
    EXPECT_TRUE(session->send(std::vector<uint8_t>{1, 2, 3}, true)) << "nothing to send through yet";
    session.reset();
    // The tracker settings outlive the services object too, so they are reset for the tests that
    // follow in this process.
    TrackerSettings_Set({});
}

}  // namespace app_test
