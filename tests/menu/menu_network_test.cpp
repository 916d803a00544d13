// The network lobby, invitations, the set-up screen and the match start, with two menu
// controllers over a pair of fake sessions.
#include <climits>

#include <gtest/gtest.h>

#include "app/menu/menu_text_fit.h"
#include "menu_net_fakes.h"
#include "net/tracker_settings.h"

namespace menu_test {
namespace {

// The start of a row: ping marks, a space and the name. Sprites are found by their whole text, so
// a test appends the tags itself, as in rowOf("Cat") + " [Paris]".
std::string rowOf(const std::string& name, uint32_t ping = 0) {
    return MenuNetwork::pingIndicator(static_cast<int32_t>(ping), false) + " " + name;
}

// The seed is what follows the last colon: "load2PGameVs:1:4:Forest:2748" gives 2748.
int32_t readSeed(const std::string& load) { return std::stoi(load.substr(load.rfind(':') + 1)); }

// Entries read load2PGameVs, then competitive (1 or 0), minutes, level and seed. They keep the
// order of the log, so back() is the match loaded last.
std::vector<std::string> loads(const FakeGame& game) {
    std::vector<std::string> out;
    for (const std::string& e : game.log)
        if (e.starts_with("load2PGameVs:")) out.push_back(e);
    return out;
}

// ---- Two controllers: connection, set-up and the match start ------------------------------

TEST(NetworkMatch, HelloSetupReadyAndPlayStartTheSameMatchOnBothSides) {
    NetPair p;
    p.connect();
    NetSide& host = p.host;
    NetSide& guest = p.guest;

    // Both show the set-up screen with both names: the host as player 1.
    EXPECT_EQ(host.f.menu.getCurrentMenu(), "KVRNetSetup");
    EXPECT_EQ(guest.f.menu.getCurrentMenu(), "KVRNetSetup");
    EXPECT_TRUE(host.f.find("Bob"));  // the P2Name sprite
    EXPECT_EQ(host.network.getP2Name(), "Bob");
    EXPECT_EQ(guest.network.getP1Name(), "Ann");
    EXPECT_EQ(guest.network.getP2Name(), "Bob");
    EXPECT_TRUE(host.session.logged("opponent:Bob"));
    EXPECT_TRUE(guest.session.logged("opponent:Ann"));
    // Exactly one packet: an extra greeting, or a Setup sent too early, would fail here.
    EXPECT_EQ(host.session.sentKinds(), std::vector<int32_t>{kPacketHello});

    // The guest is ready; the host changes the mode: one Setup, the host's own state cleared,
    // and the guest follows and must say Ready again.
    guest.f.click("Ready! ");
    p.exchange();
    EXPECT_TRUE(host.network.getPeerIsReady());
    // The host's button changes as soon as the guest is ready, though the host has not pressed
    // anything itself.
    EXPECT_EQ(host.caption("Play! "), "Play! ");
    // Set directly, because the host's button now reads "Play! " and a click on it would start the
    // match.
    host.network.setPlayerIsReady(true);
    // Emptied so that the next check sees just the packets this one click sends.
    host.session.sent.clear();
    ASSERT_TRUE(host.f.click("<  "));
    EXPECT_EQ(host.session.sentKinds(), std::vector<int32_t>{kPacketSetup});
    EXPECT_FALSE(host.network.getPlayerIsReady());
    p.exchange();
    // The host's click stepped the mode from cooperative to competitive, and the guest took it
    // from the Setup packet alone.
    EXPECT_TRUE(guest.f.menu.getMatchCompetitive());
    EXPECT_EQ(guest.tagText(kTagMatchMode), "Competitive");
    EXPECT_FALSE(guest.network.getPlayerIsReady());
    EXPECT_FALSE(host.network.getPeerIsReady());

    // Ready again, and the host starts the match.
    guest.f.click("Ready! ");
    p.exchange();
    ASSERT_TRUE(host.f.find("Play! "));
    // This is 2^32 + 0xABC microseconds. The seed expected below is 0xABC, so the bit above the
    // lower 32 must not reach it.
    host.f.app.nowUs = 0x100000ABCull;
    ASSERT_TRUE(host.f.click("Play! "));
    // One tick of the host starts both sides: while it waits for the guest's Started, its empty
    // receive passes run the guest, which takes the Match, loads it and answers.
    host.f.menu.handle();

    const auto hostLoads = loads(host.f.game), guestLoads = loads(guest.f.game);
    ASSERT_EQ(hostLoads.size(), 1u);
    ASSERT_EQ(guestLoads.size(), 1u);
    EXPECT_EQ(hostLoads[0], guestLoads[0]);
    // The entries were just found equal, so checking the host's seed covers the guest's too.
    EXPECT_EQ(readSeed(hostLoads[0]), 0xABC);
    EXPECT_TRUE(hostLoads[0].starts_with("load2PGameVs:1:4:"));
    EXPECT_TRUE(host.f.app.logged("changeDelegate:2"));
    EXPECT_TRUE(guest.f.app.logged("changeDelegate:2"));
    for (NetSide* side : {&host, &guest}) {
        const std::vector<int32_t> events = side->session.sentUserEvents();
        // One each: a second Started would stay behind in the other side's inbox and be read
        // during play.
        EXPECT_EQ(std::count(events.begin(), events.end(), kUserEventStarted), 1);
        EXPECT_TRUE(side->session.inbox.empty());  // each took the other's Started
    }
}

// Both press Play before either has ticked, so each side has a match of its own in hand. The
// host's must win: level 2 with seed 111, not the guest's level 3 with seed 222.
TEST(NetworkMatch, BothPressingPlayTogetherPlayTheHostsMatch) {
    // The guest's tick may come before or after the host's Match arrives.
    for (const bool guestTicksFirst : {false, true}) {
        SCOPED_TRACE(guestTicksFirst);
        NetPair p;
        p.connect();
        p.guest.f.click("Ready! ");
        p.host.f.click("Ready! ");
        p.exchange();
        // Different clocks give different seeds, which shows whose match each side ended up with.
        p.host.f.app.nowUs = 111;
        p.guest.f.app.nowUs = 222;
        p.host.f.menu.setMatchLevelNumber(2);
        p.guest.f.menu.setMatchLevelNumber(3);
        ASSERT_TRUE(p.host.f.click("Play! "));
        ASSERT_TRUE(p.guest.f.click("Play! "));
        // Only one side is ticked by the test; the other runs through the idle callback of the
        // first.
        if (guestTicksFirst) p.guest.f.menu.handle();
        else p.host.f.menu.handle();

        const auto hostLoads = loads(p.host.f.game), guestLoads = loads(p.guest.f.game);
        ASSERT_FALSE(hostLoads.empty());
        ASSERT_FALSE(guestLoads.empty());
        // The host loads once. The guest may have loaded its own match before the host's arrived,
        // so for the guest only the last load counts.
        EXPECT_EQ(hostLoads.size(), 1u);
        EXPECT_EQ(guestLoads.back(), hostLoads.back());  // what each plays when the handshake ends
        EXPECT_EQ(hostLoads.back(), "load2PGameVs:0:4:Factory:111");
        EXPECT_TRUE(p.guest.f.app.logged("changeDelegate:2"));
    }
}

// The packets go straight into a single menu. getHandleMatchGame tells whether a Match was
// accepted and waits for the next tick, so a refused one shows up before anything is loaded.
TEST(NetworkMatch, AMatchDuringPlayOrForAnUnknownLevelStartsNothing) {
    NetSide side;
    side.session.connected = true;
    side.f.show("KVRNetSetup");
    // "../x" would become a scene path: the connection ends as an unexpected packet.
    side.deliver(NetworkPacket::initMatchWithSeed(7, true, 3, "../x"));
    EXPECT_FALSE(side.network.getHandleMatchGame());
    EXPECT_EQ(side.session.reason, -8);
    EXPECT_TRUE(side.session.logged("disconnect"));
    EXPECT_EQ(side.f.menu.getCurrentMenu(), "KVRDisconnect");
    EXPECT_EQ(side.tagText(777), "Unexpected network state or packet");

    // 1,000 minutes become the longest match; a Match over a running game is ignored.
    side.session.connected = true;
    // The bad level above closed the connection and changed the screen, so both are put back
    // before the next packet.
    side.f.show("KVRNetSetup");
    side.deliver(NetworkPacket::initMatchWithSeed(7, true, 1000, "Volcano"));
    ASSERT_TRUE(side.network.getHandleMatchGame());
    // No peer sends Started here; the fake session's idle limit closes the connection in such a
    // case.
    side.f.menu.handle();
    // The 1,000 minutes arrive as 4, while mode, level and seed pass through unchanged.
    EXPECT_EQ(loads(side.f.game), std::vector<std::string>{"load2PGameVs:1:4:Volcano:7"});

    NetSide playing;
    playing.session.connected = true;
    // The same packet as a valid one, but with the pause menu over a game: the running game alone
    // is the reason to ignore it.
    playing.showPause();
    playing.deliver(NetworkPacket::initMatchWithSeed(7, true, 2, "Volcano"));
    EXPECT_FALSE(playing.network.getHandleMatchGame());
}

TEST(NetworkMatch, TheHandshakeEndsWhenTheConnectionIsLost) {
    NetSide side;
    side.session.connected = true;
    side.f.show("KVRNetSetup");
    side.deliver(NetworkPacket::initMatchWithSeed(5, false, 2, "Forest"));
    // Runs at each delay of the waiting loop. Dropping the connection at the third and then
    // counting exactly three delays shows that the loop checks it every time round.
    side.f.app.onDelay = [&] {
        if (side.f.app.delays == 3) side.session.connected = false;
    };
    side.f.menu.handle();
    EXPECT_EQ(side.f.app.delays, 3);
    // Losing the peer during the wait does not cancel the change to play when no loss was reported
    // to the menu; compare the second half below.
    EXPECT_TRUE(side.f.app.logged("changeDelegate:2"));

    // A loss reported during the wait has put the game's disconnect screen up: it stays with
    // the menus, and play does not go on under it.
    NetSide lost;
    lost.session.connected = true;
    lost.f.show("KVRNetSetup");
    lost.deliver(NetworkPacket::initMatchWithSeed(5, false, 2, "Forest"));
    // The fake game is marked as running from here, which sends the loss reported below to the
    // game instead of to the menus' own disconnect screen.
    lost.f.game.onStartGame = [&] { lost.f.game.running = true; };
    lost.f.app.onDelay = [&] {
        // Reports the loss once, on the second delay; without this check later delays would report
        // it again.
        if (lost.f.app.delays != 2) return;
        lost.session.connected = false;
        lost.f.menu.handleDisconnect(std::string("Player 1 left the game"), false);
    };
    lost.f.menu.handle();
    EXPECT_TRUE(lost.f.game.logged("handleDisconnect:Player 1 left the game"));
    EXPECT_FALSE(lost.f.app.logged("changeDelegate:2"));
}

// ---- Packets reaching a menu ----------------------------------------------------------------

TEST(NetworkPackets, SetupOnlyOnTheSetupScreenAndClamped) {
    // The first packet arrives in the lobby and asks for 2 minutes and competitive play. The
    // values still read 4 and cooperative, so it was ignored as a whole.
    NetSide side;
    side.session.connected = true;
    side.f.show(kLobbyList);
    side.deliver(NetworkPacket::initSetupWithLevel(3, 2, true));
    EXPECT_FALSE(side.f.menu.getMatchCompetitive());
    EXPECT_EQ(side.f.menu.getMatchMinutes(), 4);

    side.f.show("KVRNetSetup");
    // With six levels on the other side, level 3 is available to both and can be shown by name.
    side.f.menu.setRemoteMaxLevels(6);
    // Set so that the packet can be seen to clear it: a changed set-up needs a new Ready from this
    // player.
    side.network.setPlayerIsReady(true);
    side.deliver(NetworkPacket::initSetupWithLevel(3, 1000, true));
    EXPECT_TRUE(side.f.menu.getMatchCompetitive());
    EXPECT_EQ(side.f.menu.getMatchMinutes(), 4);
    EXPECT_EQ(side.tagText(kTagMatchMinutes), "4:00");
    EXPECT_EQ(side.tagText(kTagMatchLevel), "Volcano");
    EXPECT_FALSE(side.network.getPlayerIsReady());
    EXPECT_EQ(side.caption("Ready! "), "Ready! ");
    // The lower end: -3 minutes become 1, and level 0 is the random pick, shown as "Random".
    side.deliver(NetworkPacket::initSetupWithLevel(0, -3, false));
    EXPECT_EQ(side.f.menu.getMatchMinutes(), 1);
    EXPECT_EQ(side.tagText(kTagMatchLevel), "Random");
    EXPECT_EQ(side.tagText(774), "Waiting for both players to click Ready");
}

// A peer's level number at either end of the range still wraps like any other at the selector.
TEST(NetworkPackets, SetupLevelAtTheLimitsWrapsAtTheSelector) {
    // With six levels the selector runs from 0, the random pick, to 6. A step that ends below goes
    // to 6 and one above goes to 0, which is not a modulo: -5 and ">" gives -4 and so 6. At
    // INT32_MIN and INT32_MAX the step itself must not overflow.
    struct Case {
        int32_t sent;
        const char* caption;
        int32_t after;
    } cases[] = {{INT32_MIN, "<", 6}, {INT32_MAX, ">", 0}, {-1, ">", 0}, {-5, ">", 6}};
    for (const Case& c : cases) {
        NetSide side;
        side.session.connected = true;
        side.f.show("KVRNetSetup");
        side.f.menu.setRemoteMaxLevels(6);
        side.deliver(NetworkPacket::initSetupWithLevel(c.sent, 2, false));
        // The number is kept as it was sent; it is brought into range only when the player uses
        // the arrows.
        EXPECT_EQ(side.f.menu.getMatchLevelNumber(), c.sent);
        ASSERT_TRUE(side.f.click(c.caption)) << c.sent;
        EXPECT_EQ(side.f.menu.getMatchLevelNumber(), c.after) << c.sent << c.caption;
    }
}

TEST(NetworkPackets, HelloLevelCountsAreClampedSoTheRandomPickHasALevel) {
    // Counts are held between 1 and 6: 0 and -4 become 1, 99 becomes 6 and 3 stays.
    struct Case {
        int32_t announced, kept;
    } cases[] = {{0, 1}, {-4, 1}, {3, 3}, {99, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        NetSide side;
        side.session.connected = true;
        side.deliver(NetworkPacket::initHelloWithName("Cat", "Oslo", c.announced));
        EXPECT_EQ(side.f.menu.getRemoteMaxLevels(), c.kept);
        EXPECT_EQ(side.network.getP1Name(), "Cat");  // this side joined: the sender hosts
        // Number 0 asks for a random level. With a count of at least 1 there is one to pick, so
        // the answer must not be the locked one.
        EXPECT_EQ(side.f.menu.get2PLevelNameNumber(0) == MenuDelegate::kLockedLevel, false);
    }
}

TEST(NetworkPackets, KindsTheMenusDoNotTakeAreIgnoredAndPlayPacketsGoToTheGame) {
    NetSide side;
    side.session.connected = true;
    side.f.show("KVRNetSetup");
    // The packets are long enough to carry a kind, so it is the kind that gets them ignored; the
    // short and null packets follow separately.
    for (int32_t kind : {0, 12, 13, 14, 15, 16, 17, 200}) {
        std::vector<uint8_t> bytes(24, 0);
        bytes[3] = static_cast<uint8_t>(kind);
        EXPECT_EQ(side.f.menu.handlePacket(makePacketBytes(bytes)), nullptr) << kind;
    }
    // Three bytes end just before the kind, so the menu must reject this before reading it.
    EXPECT_EQ(side.f.menu.handlePacket(makePacketBytes({0, 0, 1})), nullptr);
    EXPECT_EQ(side.f.menu.handlePacket(nullptr), nullptr);
    // Ignored means without a trace: nothing was sent in reply and the game was not called.
    EXPECT_TRUE(side.session.sent.empty());
    EXPECT_TRUE(side.f.game.log.empty());

    // Play packets are passed on with the engine's synchronisation on for the call.
    side.f.engine.disableSynchronizedCounter();
    const auto reply = side.deliver(NetworkPacket::initGameEventWithKind(kGameEventPlayerDied, 9, 0));
    EXPECT_NE(reply, nullptr);
    // The final 1 is the synchronisation state the fake game reads through syncOn during the call.
    // It was off before, and the next check finds it off again.
    EXPECT_TRUE(side.f.game.logged("handlePacket:10:1"));
    EXPECT_FALSE(side.f.engine.spriteSynchronizationEnabled());
    side.deliver(NetworkPacket::initGameStats(1, 2, 3, 4));
    EXPECT_TRUE(side.f.game.logged("handleGameStats:1:2:3:4"));

    // User events: pause without a game does nothing; the peer's leaving names the reason.
    side.f.game.log.clear();
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventPause, std::nullopt, 1));
    EXPECT_TRUE(side.f.game.log.empty());
    // Leaving and low bandwidth differ in the code handed to the session, -2 and -7; the fake
    // keeps the latest.
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventLeaving, std::nullopt, 1));
    EXPECT_EQ(side.session.reason, -2);
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventLowBandwidth, std::nullopt, 1));
    EXPECT_EQ(side.session.reason, -7);
}

// ---- The set-up screen, the pause menu and their chat ----------------------------------------

TEST(NetworkSetup, ReadyButtonsFollowBothSidesAndThePauseResumesOnlyTogether) {
    NetSide side;
    side.session.connected = true;
    side.session.hosting = true;
    side.f.show("KVRNetSetup");
    // The host's button goes from Ready to Cancel by its own click, and then to Play when the peer
    // is ready too.
    ASSERT_TRUE(side.f.click("Ready! "));
    EXPECT_EQ(side.session.sentUserEvents(), std::vector<int32_t>{kUserEventReady});
    EXPECT_EQ(side.caption("Cancel! "), "Cancel! ");
    EXPECT_EQ(side.tagText(774), "Waiting for the other player to click Ready");
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventReady, std::nullopt, 1));
    EXPECT_EQ(side.caption("Play! "), "Play! ");
    EXPECT_EQ(side.tagText(774), "The other player is ready, click Play to start");
    // The window is active at this point, so the change on screen is enough.
    EXPECT_FALSE(side.f.app.logged("attention"));

    // Inactive, the peer's readiness asks for attention.
    side.f.app.active = false;
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventNotReady, std::nullopt, 1));
    EXPECT_TRUE(side.f.app.logged("attention"));
    // The button reads "Ready! " and not "Cancel! ", so the peer's withdrawal also took back the
    // Ready this side had given.
    EXPECT_EQ(side.caption("Ready! "), "Ready! ");
    side.f.app.active = true;

    // A locked level refuses Ready.
    side.f.menu.setRemoteMaxLevels(2);
    // The other side has two levels, so level 4 is locked for the pair. The click only makes the
    // "Hit" sound and sends nothing.
    side.f.menu.setMatchLevelNumber(4);
    side.session.sent.clear();
    side.f.sound.requests.clear();
    ASSERT_TRUE(side.f.click("Ready! "));
    EXPECT_TRUE(side.session.sent.empty());
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Hit"});

    // The network pause: one button, Ready, then Cancel, then Resume once the peer is ready.
    side.showPause();
    EXPECT_EQ(side.f.menu.getCurrentMenu(), "KVRPauseMenu");
    EXPECT_EQ(side.caption("ModalBlock"), "ModalBlock");
    // The pause button ends in two spaces, which sets it apart from "Ready! " on the set-up
    // screen.
    ASSERT_TRUE(side.f.click("Ready  "));
    EXPECT_TRUE(side.f.find("Cancel  "));
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventReady, std::nullopt, 1));
    EXPECT_TRUE(side.f.find("Resume"));
    side.f.game.log.clear();
    side.f.sound.requests.clear();
    // A click on the block around the menu, or beside the menu as below, must not count as Resume,
    // even though both players are ready by now.
    ASSERT_TRUE(side.f.click("ModalBlock"));
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Hit"});
    side.f.app.pointer = {2, 598};  // beside the menu
    side.f.press();
    EXPECT_FALSE(side.f.game.logged("resume"));
    ASSERT_TRUE(side.f.click("Resume"));
    EXPECT_TRUE(side.f.game.logged("resume"));
}

TEST(NetworkSetup, ReturnOverPlayEntersBothNamesAndGoesBackToTheLobby) {
    NetSide side;
    side.session.connected = side.session.hosting = true;
    side.f.menu.goToMenu(kLobbyList);
    // As host this side is player 1, so Ann comes first and the name in the Hello below becomes
    // player 2.
    side.f.menu.handleConnect(true);
    side.deliver(NetworkPacket::initHelloWithName("Bob", "Rome", 5));
    side.f.showInGameMenu("KVRAftermathCoopHighscore", {button("OK")});
    side.f.menu.setCurrentMenuName("KVRAftermathCoopHighscore");
    side.f.menu.clickEnter();
    // Both names come from the connection, not from a typed field, and the address is the fixed
    // one the fake session gives for its opponent.
    EXPECT_TRUE(side.f.game.logged("submitHighscoreName:Ann|Bob|127.0.0.1:5001"));
    EXPECT_TRUE(side.f.game.logged("goTo2PAftermath"));

    side.f.showInGameMenu("KVRAftermathComp", {button("Lobby ")});
    side.f.menu.clickEnter();
    EXPECT_TRUE(side.f.game.logged("exitGameTo:KVRNetLobby_List"));

    // The names of that match outlive its session: a later local entry takes the typed name.
    side.f.app.session = nullptr;  // networking stopped on the way back to the main menu
    side.f.app.lobby = nullptr;
    side.f.game.log.clear();
    side.f.menu.setCurrentMenuName("2PCoopMenu");  // where the local match started
    side.f.showInGameMenu("AftermathMenuCoopHighscore", {button("OK"), label("NameField")});
    side.f.menu.setNameField(side.f.find("NameField"));
    side.f.menu.getNameField()->setName("Duo");
    side.f.menu.clickEnter();
    // One typed name, with the second name and the address empty: nothing of Ann, Bob or the
    // earlier address may remain.
    EXPECT_TRUE(side.f.game.logged("submitHighscoreName:Duo||"));
    EXPECT_TRUE(side.f.game.logged("goTo2PAftermath"));
}

TEST(NetworkSetup, ChatLinesKeepTheLastFourAndReturnSendsThem) {
    NetSide side;
    side.session.connected = true;
    side.session.hosting = true;
    side.f.show("KVRNetSetup");
    ZTEngineSprite* input = side.f.menu.getInputField();
    ASSERT_NE(input, nullptr);
    // Five lines for four rows: "one" is pushed out and "two" becomes the oldest shown.
    for (const char* line : {"one", "two", "three", "four", "five"}) {
        side.f.menu.getInputField()->setName(line);
        side.f.app.nowMs += 1000;
        side.f.menu.clickEnter();
    }
    // The parentheses make this five copies of the chat event, one for each line sent.
    EXPECT_EQ(side.session.sentUserEvents(), std::vector<int32_t>(5, kUserEventChat));
    // A line of one's own is kept with a space after it, so it is looked up as "five "; index 0 is
    // the newest.
    EXPECT_EQ(side.caption("five "), "five ");
    EXPECT_EQ(side.caption("two "), "two ");
    EXPECT_FALSE(side.f.find("one "));
    EXPECT_TRUE(side.network.getPauseChatSender(0).starts_with("Ann @ "));
    EXPECT_EQ(side.f.menu.getInputField()->getName(), "");
    EXPECT_EQ(side.f.game.log, std::vector<std::string>{});  // no button pressed

    // A line from the other side, long after the last: "Pen2"; a quick one a random pen.
    side.f.sound.requests.clear();
    // A minute of silence makes the next line sound as "Pen2". The one 4,999 ms later still counts
    // as quick; its pen is random, so only the start of the name is checked.
    side.f.app.nowMs += 60000;
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventChat, "hi", 1));
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Pen2"});
    EXPECT_EQ(side.network.getPauseChatString(0), "hi");
    side.f.app.nowMs += 4999;
    side.deliver(NetworkPacket::initUserEventWithKind(kUserEventChat, "again", 1));
    ASSERT_EQ(side.f.sounds().size(), 2u);
    EXPECT_TRUE(side.f.sounds()[1].starts_with("Pen"));
}

// ---- The lobby list ------------------------------------------------------------------------

struct LobbySide : NetSide {
    LobbySide() {
        // A side in the lobby has no opponent yet; tests that need one set connected themselves.
        session.connected = false;
        f.app.session = nullptr;  // the lobby scene first, the session once networking runs
        f.show(kLobbyList);
        f.app.session = &session;
    }
    // Puts a new list on the tracker and tells the menu, as the arrival of results would; both the
    // rows and the list sounds follow from this call.
    void rebuild(const std::vector<ListedPlayer>& listed) {
        session.players = listed;
        f.menu.handleResults();
    }
};

// Each player gets a port of their own from 5000 up, since the fake lobby tells players apart by
// port.
std::vector<ListedPlayer> numberedPlayers(int count) {
    std::vector<ListedPlayer> players;
    for (int i = 0; i < count; ++i) players.push_back({"P" + std::to_string(i), static_cast<uint16_t>(5000 + i)});
    return players;
}

TEST(NetworkLobby, TheLastPageStaysFullAndTheScrollButtonsFollow) {
    LobbySide side;
    // Asks for more than there is: 16 players on 14 rows allow an offset of at most 16 - 14 = 2,
    // which shows P2 to P15.
    side.network.setLobbyPlayerOffset(5);
    side.rebuild(numberedPlayers(16));
    EXPECT_EQ(side.network.getLobbyPlayerOffset(), 2);
    EXPECT_TRUE(side.f.find(rowOf("P2")));
    EXPECT_TRUE(side.f.find(rowOf("P15")));
    EXPECT_FALSE(side.f.find(rowOf("P1")));
    EXPECT_EQ(side.f.find("ScrollPlayerUp")->getColorAlpha(), 1);
    // At the end of the list the button is dimmed and no longer solid, so it takes no clicks; when
    // the whole list fits, as further down, both fade out completely.
    EXPECT_EQ(side.f.find("ScrollPlayerDown")->getColorAlpha(), 0.5);
    EXPECT_EQ(side.f.find("ScrollPlayerDown")->getSolidState(), 0);

    // Scrolling up, then the list shrinks: the offset drops to 0 and both buttons go.
    ASSERT_TRUE(side.f.click("ScrollPlayerUp"));
    EXPECT_EQ(side.network.getLobbyPlayerOffset(), 1);
    // Ten players fit on 14 rows, so the offset of 1 left by the click has to fall back to 0, or
    // P0 would be out of reach.
    side.rebuild(numberedPlayers(10));
    EXPECT_EQ(side.network.getLobbyPlayerOffset(), 0);
    EXPECT_EQ(side.f.find("ScrollPlayerUp")->getColorAlpha(), 0);
    EXPECT_EQ(side.f.find("ScrollPlayerDown")->getColorAlpha(), 0);
    EXPECT_EQ(side.caption("Player11"), "<none>");  // renamed: every row was filled or emptied
}

TEST(NetworkLobby, RowsShowPingIdleVersionAndWhoCanBeInvited) {
    // A fixed present, from which each case counts back its idle time; 52 hours back reads as 2d
    // 4h.
    constexpr uint32_t now = 1800000000;
    // The cases sit on both sides of each limit: 50 ms shows five marks and 51 four, 300 ms two
    // and 301 one, and 1,799 s idle can still be invited while 1,800 s cannot. The version "1.O.1"
    // has a letter O, so "1.0.1" with a zero is a different one.
    struct Case {
        const char* what;
        ListedPlayer player;
        std::string text;
        bool clickable;
    } cases[] = {
        {"unanswered ping", {"A", 5001}, MenuNetwork::pingIndicator(0, false) + " A", true},
        {"50 ms", {"A", 5001, "1.O.1", "", "", false, false, 0, 50}, " \u00b6\u00b6\u00b6\u00b6\u00b6  A", true},
        {"51 ms", {"A", 5001, "1.O.1", "", "", false, false, 0, 51}, " \u00a0\u00b6\u00b6\u00b6\u00b6  A", true},
        {"300 ms", {"A", 5001, "1.O.1", "", "", false, false, 0, 300}, " \u00a0\u00a0\u00a0\u00b6\u00b6  A", true},
        {"301 ms", {"A", 5001, "1.O.1", "", "", false, false, 0, 301}, " \u00a0\u00a0\u00a0\u00a0\u00b6  A", true},
        {"in a game", {"A", 5001, "1.O.1", "", "Z", false, false, 0, 40}, rowOf("A") + " vs Z", false},
        {"idle 3 h 5 min", {"A", 5001, "1.O.1", "", "", false, false, now - 3 * 3600 - 5 * 60}, rowOf("A") + " [Idle 3h 05m]", false},
        {"idle 52 h", {"A", 5001, "1.O.1", "", "", false, false, now - 52 * 3600}, rowOf("A") + " [Idle 2d 4h]", false},
        {"idle 59 s", {"A", 5001, "1.O.1", "", "", false, false, now - 59}, rowOf("A") + " [Idle 0m]", true},
        {"idle 1,799 s", {"A", 5001, "1.O.1", "", "", false, false, now - 1799}, rowOf("A") + " [Idle 29m]", true},
        {"idle 1,800 s", {"A", 5001, "1.O.1", "", "", false, false, now - 1800}, rowOf("A") + " [Idle 30m]", false},
        {"a digit zero", {"A", 5001, "1.0.1"}, rowOf("A") + " [1.0.1]", false},
        {"no version", {"A", 5001, std::nullopt}, rowOf("A") + " [?]", false},
        {"ignoring", {"A", 5001, "1.O.1", "Oslo", "", true}, rowOf("A") + " [Oslo]", false},
        {"own record", {"Me", 5001, "1.O.1", "Bergen", "", false, true}, rowOf("Me") + " [Bergen]", false},
        {"restrictive NAT", {"A", 6666}, rowOf("A") + " [Restrictive NAT]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LobbySide side;
        // The time is set before the rows are built, because the idle tag is worked out then.
        side.f.app.nowSeconds = now;
        side.rebuild({c.player});
        ZTEngineSprite* row = side.f.find(c.text);
        ASSERT_NE(row, nullptr);
        // A row can be clicked only when it carries the button tag; the others lose the tag and
        // are dimmed to half. A restrictive NAT is just a warning: that row stays a button.
        EXPECT_EQ(row->getExtra2(), c.clickable ? kTagButton : 0);
        EXPECT_EQ(row->getColorAlpha(), c.clickable ? 1 : 0.5);
    }
    LobbySide own;
    own.rebuild({{"Me", 5001, "1.O.1", "Bergen", "", false, true}});
    // This side's location is learned from its own record in the list.
    EXPECT_EQ(own.network.getMyLocation(), "Bergen");
}

// A name of any length leaves the row on its sheet, its tags shown after the cut name.
TEST(NetworkLobby, ALongNameIsCutSoTheRowStaysOnItsSheetWithItsTags) {
    LobbySide side;
    // The sheet starts at x 40 and is 720 wide, so rows must end before 760 less the page margin.
    // The scene was already shown by the constructor, so it is written and shown again.
    side.writeLobby(kLobbyList, 14, 3, "Expand Chat", {{"sheet", menu_scene::kPaperType, 0, 0, 40, 20, 720, 560, 2}});
    side.f.show(kLobbyList);
    side.f.app.session = &side.session;
    const std::string tags = " [Oslo] [9.9]";
    // The second name has three two-byte letters from byte 120 on, near where the cut may fall, to
    // catch one being split in the middle.
    for (const std::string& name : {std::string(300, 'n'), std::string(120, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(100, 'n')}) {
        side.rebuild({{name, 5001, "9.9", "Oslo"}});
        const ZTEngineSprite* row = nullptr;
        // The list is walked because the text after the cut is not known beforehand; the row is
        // recognised by how it starts.
        for (const ZTEngineSprite* s = side.f.engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getName().rfind(rowOf("nnn"), 0) == 0) row = s;
        ASSERT_NE(row, nullptr);
        const std::string text = row->getName();
        SCOPED_TRACE(text);
        // Makes sure the subtractions below stay above zero.
        ASSERT_GT(text.size(), tags.size() + 3);
        // The name gives way, not the tags: the row ends in the dots followed by both tags in
        // full.
        EXPECT_EQ(text.substr(text.size() - tags.size() - 3), "..." + tags);
        EXPECT_LE(row->getPositionX() + row->getSizeX(), 40 + 720 - menu_text::kPageMargin);
        // Looks at the byte just before the dots. A lead byte such as 0xC3 has both top bits set
        // and would mean its second byte was cut off; 'n' gives 0x40 and 0xA9 gives 0x80, and both
        // pass.
        EXPECT_NE(static_cast<unsigned char>(text[text.size() - tags.size() - 4]) & 0xC0, 0xC0u) << "no split character";
    }
    side.rebuild({{"Ann", 5001, "9.9", "Oslo"}});
    EXPECT_TRUE(side.f.find(rowOf("Ann") + tags)) << "a short name is left whole";
}

// A chat line of any length stays on its sheet, on the lobby and on the set-up screen alike: its
// text is cut at the sheet's edge, its sender's label where the text begins.
TEST(NetworkLobby, ALongChatLineIsCutAtTheSheetsEdge) {
    // The " end" after the 200 letters is there to be lost: text that ends in dots proves the cut.
    const std::string longName(60, 'a'), longLine = std::string(200, 'w') + " end";
    // The label starts at 150 and the text at 320, both at height 300, so the sender has 170 to
    // fit into and the text runs to the edge of the sheet.
    const std::vector<SceneSprite> line = {
        {"sheet", menu_scene::kPaperType, 0, 0, 40, 20, 720, 560, 2}, {"Name1", 1, 0, kSolidText, 150, 300},
        {"Text1", 1, 0, kSolidText, 320, 300}, {"InputArea", 1, 0, kSolidText, 150, 340}};
    // The chat line's two sprites, found where the scene put them.
    const auto shownIn = [](const ZTEngine::SpriteRef& head) {
        // The sprites' names change with the chat, so they are found by place: at height 300, x
        // 150 is the label and the other one the text.
        std::pair<const ZTEngineSprite*, const ZTEngineSprite*> found{};
        for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
            if (s->getPositionY() == 300) (s->getPositionX() == 150 ? found.first : found.second) = s;
        return found;
    };
    const auto shown = [&](MenuFixture& f) { return shownIn(f.engine.getSpriteList()); };
    // The last argument is false where the sender's name is short, so that no cut is expected of
    // the label.
    const auto check = [](std::pair<const ZTEngineSprite*, const ZTEngineSprite*> chat, bool longSender = true) {
        const auto [label, text] = chat;
        ASSERT_NE(label, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->getName().starts_with("www") && text->getName().ends_with("...")) << text->getName();
        EXPECT_LE(text->getPositionX() + text->getSizeX(), 40 + 720 - menu_text::kPageMargin);
        if (longSender)
            EXPECT_TRUE(label->getName().starts_with("aaa") && label->getName().ends_with("...")) << label->getName();
        EXPECT_LT(label->getPositionX() + label->getSizeX(), text->getPositionX());
    };
    {
        SCOPED_TRACE("the lobby");
        LobbySide side;
        side.session.messages = {{longName, longLine}};
        side.f.writeScene(kLobbyList, line);
        side.f.show(kLobbyList);
        side.f.app.session = &side.session;
        side.f.menu.handleMessage();
        check(shown(side.f));
    }
    {
        SCOPED_TRACE("the set-up screen");
        // On the set-up screen the sender of a typed line is this player, so the long name is
        // given as this side's own.
        NetSide side(longName);
        side.session.connected = true;
        side.session.hosting = true;
        side.f.writeScene("KVRNetSetup", line);
        side.f.show("KVRNetSetup");
        ASSERT_NE(side.f.menu.getInputField(), nullptr);
        side.f.menu.getInputField()->setName(longLine);
        side.f.menu.clickEnter();
        check(shown(side.f));
        // Only the drawing is shortened; the stored line keeps all its letters and the added
        // space.
        EXPECT_EQ(side.network.getPauseChatString(0), longLine + " ") << "kept whole";
    }
    {
        SCOPED_TRACE("the pause of a match, the line coming while it is open");
        NetSide side;
        side.session.connected = true;
        std::vector<SceneSprite> pause = line;
        for (SceneSprite resume : {button("Resume"), button("Resume")}) {
            // Moved away from height 300, by which shownIn picks the chat sprites.
            resume.y = 500;
            pause.push_back(resume);
        }
        side.f.showInGameMenu("KVRPauseMenu", pause);
        side.network.setUpNetworkPause();
        side.deliver(NetworkPacket::initUserEventWithKind(kUserEventChat, longLine, 1));
        // The pause is an overlay of the game with a sprite list of its own, so the line is looked
        // for there and not in the menu engine's list.
        check(shownIn(side.f.game.overlay), false);
    }
}

TEST(NetworkLobby, ListSoundsChatLinesAndTheTrackerGoingOffline) {
    LobbySide side;
    side.f.sound.requests.clear();
    // The sound tells the direction of the change: "Pen2" when the list grows, "Pen3" when it
    // shrinks.
    side.rebuild(numberedPlayers(2));
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Pen2"});
    side.f.sound.requests.clear();
    side.rebuild(numberedPlayers(1));
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Pen3"});

    side.session.messages = {{"Cat [Oslo]", "hello"}};
    side.session.motd = "Welcome";
    side.f.sound.requests.clear();
    side.f.menu.handleMessage();
    // The label is the sender's with the time added; 12:34 is the fixed time the fake gives each
    // message.
    EXPECT_EQ(side.caption("Cat [Oslo] @ 12:34"), "Cat [Oslo] @ 12:34");
    EXPECT_EQ(side.caption("hello"), "hello");
    EXPECT_EQ(side.f.find("Welcome")->getExtra1(), kHighlightedFont);
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Pen1"});
    side.f.sound.requests.clear();
    side.f.menu.handleMessage();
    EXPECT_TRUE(side.f.sounds().empty());  // the same newest message makes no second sound

    // Going offline puts the status in place of the chat. The messages are not lost: they return
    // with handleOnline.
    side.f.menu.handleOffline();
    EXPECT_TRUE(side.network.getTrackerDown());
    EXPECT_TRUE(side.f.find("Unable to contact tracker"));
    EXPECT_FALSE(side.f.find("hello"));
    side.f.menu.handleOnline();
    EXPECT_TRUE(side.f.find("hello"));

    // Return posts the lobby chat line to the tracker and empties the input.
    side.f.menu.getInputField()->setName("anyone?");
    side.f.menu.clickEnter();
    EXPECT_TRUE(side.session.logged("message:anyone?|Ann"));
    EXPECT_EQ(side.f.menu.getInputField()->getName(), "");
    side.session.log.clear();
    // The field is empty after the first post, so a second Return must send nothing at all.
    side.f.menu.clickEnter();
    EXPECT_TRUE(side.session.log.empty());
}

// Nobody to reach: the status line says why, and a typed line stays in the field.
TEST(NetworkLobby, WithoutATrackerOrSessionTheLobbySaysWhyAndKeepsTheTypedLine) {
    // Three ways to have nobody to reach, each with its own wording: no tracker set up beyond the
    // default, no session at all, and a tracker that stopped answering.
    enum class Lack { Tracker, Session, TrackerOffline };
    struct Case {
        Lack lack;
        const char* status;
    };
    const Case cases[] = {
        {Lack::Tracker, "The tracker tracker.invalid:42024 cannot be reached"},
        {Lack::Session, "Networking is unavailable: it could not be started"},
        {Lack::TrackerOffline, "Unable to contact tracker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LobbySide side;
        // A greeting from the tracker is present in each case, to show that the status takes its
        // place.
        side.session.motd = "Welcome";
        switch (c.lack) {
            case Lack::Tracker: TrackerSettings_Set({kTrackerDefaultServer}); break;  // the fixture puts it back
            case Lack::Session:
                side.f.app.session = nullptr;
                side.f.app.lobby = nullptr;
                break;
            case Lack::TrackerOffline: side.f.menu.handleOffline(); break;
        }
        side.f.menu.handleMessage();
        const ZTEngineSprite* status = side.f.find(c.status);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->getExtra1(), kHighlightedFont);
        EXPECT_FALSE(side.f.find("Welcome"));

        side.f.menu.getInputField()->setName("anyone?");
        side.f.sound.requests.clear();
        side.session.log.clear();
        side.f.menu.clickEnter();
        // The typed line survives, so the player can send it later; the "Hit" sound tells that it
        // was not posted.
        EXPECT_EQ(side.f.menu.getInputField()->getName(), "anyone?");
        EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Hit"});
        EXPECT_FALSE(side.session.logged("message:anyone?|Ann"));
    }
}

TEST(NetworkLobby, TheChatLayoutShowsSixRowsAndTenLines) {
    LobbySide side;
    // Four messages, one more than the list face holds, so "four" can only be seen once the chat
    // is expanded.
    side.session.messages = {{"Cat", "one"}, {"Dan", "two"}, {"Eve", "three"}, {"Fay", "four"}};
    // Set before the face changes: the new face has a box of its own and must come up ticked.
    side.f.menu.setIgnoreInvitations(true);
    ASSERT_TRUE(side.f.click("Expand Chat"));
    EXPECT_EQ(side.f.menu.getCurrentMenu(), kLobbyList);  // the same screen, another face
    EXPECT_EQ(side.f.menu.getMaxFitLobbyPlayers(), 6);
    EXPECT_TRUE(side.f.find("four"));
    EXPECT_EQ(MenuFixture::typeOf(side.f.find("Ignore Invitations")), kTickedBoxType);
    // Eight players on six rows show P0 to P5; one step down brings P6. Back on the face with 14
    // rows they all fit, so P7 is there without scrolling.
    side.rebuild(numberedPlayers(8));
    EXPECT_TRUE(side.f.find(rowOf("P5")));
    EXPECT_FALSE(side.f.find(rowOf("P6")));
    EXPECT_EQ(side.f.find("ScrollPlayerDown")->getSolidState(), 1);
    ASSERT_TRUE(side.f.click("ScrollPlayerDown"));
    EXPECT_TRUE(side.f.find(rowOf("P6")));
    ASSERT_TRUE(side.f.click("Collapse Chat"));
    EXPECT_EQ(side.f.menu.getMaxFitLobbyPlayers(), 14);
    EXPECT_TRUE(side.f.find(rowOf("P7")));
}

TEST(NetworkLobby, TheNameScreenLeadsIntoTheLobby) {
    NetSide side;
    // Without a name the way to the lobby leads through the name screen. Once a name is entered,
    // the second visit at the end skips it.
    side.f.menu.setNetworkName(std::nullopt);
    side.f.writeScene("KVRPlayMenu", {button("2P Internet")});
    side.f.writeScene("KVRNetPlayMenu", {label("NameField"), button("Enter")});
    side.f.show("KVRPlayMenu");
    ASSERT_TRUE(side.f.click("2P Internet"));
    EXPECT_EQ(side.f.menu.getCurrentMenu(), "KVRNetPlayMenu");
    ASSERT_NE(side.f.menu.getNameField(), nullptr);
    side.f.sound.requests.clear();
    // Return on an empty name is refused with the "Hit" sound and starts no networking.
    side.f.menu.clickEnter();  // no name yet
    EXPECT_EQ(side.f.sounds(), std::vector<std::string>{"Hit"});
    side.f.menu.getNameField()->setName("Zed");
    ASSERT_TRUE(side.f.click("Enter"));
    EXPECT_EQ(side.f.menu.getNetworkName(), "Zed");
    EXPECT_EQ(side.f.menu.getCurrentMenu(), kLobbyList);
    EXPECT_TRUE(side.f.app.logged("startNetworking:Zed"));
    side.f.show("KVRPlayMenu");
    ASSERT_TRUE(side.f.click("2P Internet"));  // named: straight into the lobby
    EXPECT_EQ(side.f.menu.getCurrentMenu(), kLobbyList);
}

TEST(NetworkLobby, ChatSpritesAndRowsAreNeverButtons) {
    // A player named "Quit" in a row or a chat line is text: clicking it quits nothing.
    LobbySide side;
    side.session.messages = {{"Quit", "Quit"}};
    side.f.menu.handleMessage();
    // The other version keeps this row from being a button, so a press on it may not invite
    // either.
    side.rebuild({{"Quit", 5001, "1.0.1"}});
    ASSERT_TRUE(side.f.find("Quit"));
    side.f.pointAt(*side.f.find("Quit"));
    side.f.press();
    ASSERT_TRUE(side.f.find(rowOf("Quit") + " [1.0.1]"));
    side.f.pointAt(*side.f.find(rowOf("Quit") + " [1.0.1]"));
    side.f.press();
    EXPECT_FALSE(side.f.app.logged("quit"));
    EXPECT_FALSE(side.session.logged("invite:Quit"));
}

// ---- Invitations ----------------------------------------------------------------------------

enum class Start { Lobby, Inviting, Invited, Paused };
// "Same" is Cat, the player already inviting or invited, and "Other" is Dan. "ReadingFirst" and
// "ReadingLast" say how this side's own address compares with Cat's.
enum class Event {
    InviteFromOther, InviteFromSame, InviteFromSameReadingFirst, InviteFromSameReadingLast, Cancel, Refuse, Offline, Delisted, DelistedWhilePlaying,
    ClickAccept, ClickRefuse, ClickCancel, JoinFails,
};

// One row of the table: the state to reach, what happens in it, and what the menu and the session
// must show afterwards.
struct InvitationCase {
    const char* what;
    Start start;
    Event event;
    bool ignoring;
    std::string screen;  // after the event
    std::string call;    // the session's logged call, "" for none
    std::string shown;   // the tagged reason or label, "" for not checked
};

TEST(NetworkInvitations, TheInvitationStateMachine) {
    const InvitationCase cases[] = {
        {"crossed invitations join", Start::Inviting, Event::InviteFromSame, false, "KVRNetSetup", "joinHash:Cat", ""},
        {"crossed invitations: the side whose address reads first joins", Start::Inviting,
         Event::InviteFromSameReadingFirst, false, "KVRNetSetup", "joinHash:Cat", ""},
        {"crossed invitations: the other side waits to be joined", Start::Inviting, Event::InviteFromSameReadingLast,
         false, "KVRInviting", "", ""},
        {"busy", Start::Inviting, Event::InviteFromOther, false, "KVRInviting", "refuse:5002:Player is busy.", ""},
        {"ignoring", Start::Lobby, Event::InviteFromOther, true, kLobbyList, "refuse:5002:Player is refusing invitations.", ""},
        {"received", Start::Lobby, Event::InviteFromOther, false, "KVRInvited", "", "Dan [Rome]"},
        {"cancelled by the inviter", Start::Invited, Event::Cancel, false, kLobbyList, "", ""},
        {"refused", Start::Inviting, Event::Refuse, false, "KVRRefused", "lock", "No thanks"},
        {"tracker offline", Start::Inviting, Event::Offline, false, "KVRRefused", "lock", "Tracker has gone offline."},
        {"invited player gone", Start::Inviting, Event::Delisted, false, "KVRRefused", "lock", "Player is no longer available."},
        {"inviter gone", Start::Invited, Event::Delisted, false, kLobbyList, "", ""},
        {"accept", Start::Invited, Event::ClickAccept, false, "KVRNetSetup", "joinHash:Cat", ""},
        {"refuse", Start::Invited, Event::ClickRefuse, false, kLobbyList, "refuse:5001:Player refused.", ""},
        {"cancel", Start::Inviting, Event::ClickCancel, false, kLobbyList, "cancel:5001", ""},
        {"join fails", Start::Invited, Event::JoinFails, false, "KVRJoinFailed", "refuse:5001:Join failed (Connection timed out)", "Connection timed out"},
        {"in the network pause", Start::Paused, Event::InviteFromOther, false, "KVRPauseMenu", "refuse:5002:Game in progress", ""},
        {"no watch while a game runs", Start::Invited, Event::DelistedWhilePlaying, false, "KVRInvited", "", ""},
    };
    const NetworkAddress cat = loopbackAddress(5001), dan = loopbackAddress(5002);
    for (const InvitationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new side for every case, so no invitation or screen carries over from the one before.
        LobbySide side;
        side.f.menu.setIgnoreInvitations(c.ignoring);
        side.rebuild({{"Cat", 5001, "1.O.1", "Paris"}, {"Dan", 5002, "1.O.1", "Rome"}});
        switch (c.start) {
            case Start::Lobby: break;
            case Start::Inviting: {
                // The invitation is made by a real click on Cat's row, so the row must be a button
                // for these cases to start.
                ZTEngineSprite* row = side.f.find(rowOf("Cat") + " [Paris]");
                ASSERT_NE(row, nullptr);
                side.f.pointAt(*row);
                side.f.press();
                ASSERT_EQ(side.f.menu.getCurrentMenu(), "KVRInviting");
                EXPECT_EQ(side.tagText(776), "Cat [Paris]");
                EXPECT_TRUE(side.session.logged("invite:Cat"));
                break;
            }
            case Start::Invited:
                // Inactive for the moment of arrival, since an invitation asks for attention only
                // then.
                side.f.app.active = false;
                side.f.menu.handleInvite(cat, "Cat", "Paris");
                ASSERT_EQ(side.f.menu.getCurrentMenu(), "KVRInvited");
                EXPECT_TRUE(side.f.app.logged("attention"));
                side.f.app.active = true;
                break;
            case Start::Paused:
                side.session.connected = true;
                side.showPause();
                break;
        }
        // Drops what led up to the state, such as "invite:Cat", so that the checks below see the
        // event's own calls.
        side.session.log.clear();
        switch (c.event) {
            case Event::InviteFromOther: side.f.menu.handleInvite(dan, "Dan", "Rome"); break;
            case Event::InviteFromSame: side.f.menu.handleInvite(cat, "Cat", "Paris"); break;
            case Event::InviteFromSameReadingFirst:
                side.session.ownPort = 5000;
                side.f.menu.handleInvite(cat, "Cat", "Paris");
                break;
            case Event::InviteFromSameReadingLast:
                side.session.ownPort = 5009;
                side.f.menu.handleInvite(cat, "Cat", "Paris");
                break;
            case Event::Cancel:
                side.f.menu.handleCancel(dan, "Dan", std::nullopt);  // not the inviter: nothing
                ASSERT_EQ(side.f.menu.getCurrentMenu(), "KVRInvited");
                side.f.menu.handleCancel(cat, "Cat", std::nullopt);
                EXPECT_TRUE(side.f.app.logged("cancelAttention:1"));
                break;
            case Event::Refuse: side.f.menu.handleRefuse(cat, std::string("No thanks")); break;
            case Event::Offline: side.f.menu.handleOffline(); break;
            case Event::Delisted:
                // No message tells of the departure: the next tick finds the address missing from
                // the tracker's list and ends the invitation.
                side.session.players.clear();
                side.f.menu.handle();
                break;
            case Event::DelistedWhilePlaying:
                // With a game running the tick leaves the invitation alone, although the list is
                // just as empty as in the case above.
                side.f.game.running = true;
                side.session.players.clear();
                side.f.menu.handle();
                break;
            case Event::ClickAccept: ASSERT_TRUE(side.f.click("Accept")); break;
            case Event::ClickRefuse: ASSERT_TRUE(side.f.click("Refuse")); break;
            case Event::ClickCancel: ASSERT_TRUE(side.f.click("Cancel ")); break;
            case Event::JoinFails:
                // The fake reports the failure from inside the click, so the screen with the
                // reason is already up when the click returns.
                side.session.joinSucceeds = false;
                ASSERT_TRUE(side.f.click("Accept"));
                break;
        }
        EXPECT_EQ(side.f.menu.getCurrentMenu(), c.screen);
        // Where no call is expected, a lone "advertise" is still allowed, since returning to the
        // lobby may list this side again.
        if (!c.call.empty()) EXPECT_TRUE(side.session.logged(c.call)) << ::testing::PrintToString(side.session.log);
        else EXPECT_TRUE(side.session.log.empty() || side.session.log == std::vector<std::string>{"advertise"})
                 << ::testing::PrintToString(side.session.log);
        if (c.shown == "Dan [Rome]") { EXPECT_EQ(side.tagText(776), c.shown); }
        else if (c.screen == "KVRRefused") { EXPECT_EQ(side.tagText(775), c.shown); }
        else if (c.screen == "KVRJoinFailed") { EXPECT_EQ(side.tagText(777), c.shown); }
        // The pending state goes with the two invitation screens and must be gone on all others,
        // or later invitations would be turned away as busy.
        const bool pendingAfter = c.screen == "KVRInviting" || c.screen == "KVRInvited";
        EXPECT_EQ(side.network.isInvitationPending(), pendingAfter);
    }
}

// Set up with one player, an invitation from anyone, the same player's own crossed one too, is
// answered as busy and leaves the set-up screen as it is.
TEST(NetworkInvitations, AnInvitationWhileSetUpWithAPlayerIsBusy) {
    LobbySide side;
    side.rebuild({{"Cat", 5001, "1.O.1", "Paris"}});
    side.f.app.session = &side.session;
    side.session.connected = true;
    side.f.show("KVRNetSetup");
    side.session.log.clear();
    // Cat is the very player this side is set up with, so not even a matching address may start a
    // join here.
    side.f.menu.handleInvite(loopbackAddress(5001), "Cat", "Paris");
    EXPECT_EQ(side.f.menu.getCurrentMenu(), "KVRNetSetup");
    EXPECT_TRUE(side.session.logged("refuse:5001:Player is busy.")) << ::testing::PrintToString(side.session.log);
    EXPECT_FALSE(side.network.isInvitationPending());
}

// The screens over the lobby have their own desk and page; their "Lobby" button lies where
// the lobby's "Back" is, and only the page on top answers.
TEST(NetworkInvitations, ThePageOverTheLobbyTakesTheClick) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "connection lost");
        LobbySide side;
        // Placed exactly under the "Lobby" button of the later screens, so a click that fell
        // through would press it.
        SceneSprite back = button("Back");
        back.x = 100;  // where the screens over the lobby have their "Lobby"
        back.y = 560;
        side.writeLobby(kLobbyList, 14, 3, "Expand Chat", {back});
        side.f.show(kLobbyList);
        side.rebuild({{"Cat", 5001, "1.O.1", "Paris"}});
        ASSERT_NE(side.f.find("Back"), nullptr);
        // A refusal counts only while an invitation is out, so Cat is invited first; the lost
        // connection needs no such start.
        if (refused) {
            ZTEngineSprite* row = side.f.find(rowOf("Cat") + " [Paris]");
            ASSERT_NE(row, nullptr);
            side.f.pointAt(*row);
            side.f.press();
            ASSERT_EQ(side.f.menu.getCurrentMenu(), "KVRInviting");
        }
        if (refused) {
            side.f.menu.handleRefuse(loopbackAddress(5001), std::string("No thanks"));
        } else {
            side.session.connected = true;
            side.f.menu.handleDisconnect(std::string("Player 2 left the game"), false);
        }
        const std::string over = refused ? "KVRRefused" : "KVRDisconnect";
        ASSERT_EQ(side.f.menu.getCurrentMenu(), over);
        ASSERT_TRUE(side.f.click("Lobby"));
        EXPECT_EQ(side.f.menu.getCurrentMenu(), kLobbyList);
        // Either button could lead away from this page, so the screen alone does not prove which
        // was pressed; a call to stop networking would give "Back" away.
        EXPECT_FALSE(side.f.app.logged("stopNetworking")) << "Back would have left the lobby";
    }
}

TEST(NetworkInvitations, ALostConnectionShowsWhyAndTheIgnoreBoxTells) {
    NetSide side;
    side.session.connected = true;
    side.f.show("KVRNetSetup");
    side.f.menu.handleDisconnect(std::string("Player 2 left the game"), false);
    EXPECT_EQ(side.f.menu.getCurrentMenu(), "KVRDisconnect");
    EXPECT_EQ(side.tagText(777), "Player 2 left the game");
    // The opponent's name is withdrawn from the lobby, so this player is no longer listed as being
    // in a game.
    EXPECT_TRUE(side.session.logged("opponent:nil"));
    EXPECT_EQ(std::count(side.session.log.begin(), side.session.log.end(), "lock"), 2);

    // Under a running game the gameplay controller takes the loss.
    NetSide playing;
    playing.session.connected = true;
    playing.showPause();
    // The same loss with a game running: the text goes to the game, and the menu keeps its pause
    // screen instead of opening KVRDisconnect.
    playing.f.menu.handleDisconnect(std::string("gone"), false);
    EXPECT_TRUE(playing.f.game.logged("handleDisconnect:gone"));
    EXPECT_EQ(playing.f.menu.getCurrentMenu(), "KVRPauseMenu");

    LobbySide lobby;
    // One click has three effects that must agree: the menu's setting, the flag told to the lobby,
    // and the tick in the box.
    ASSERT_TRUE(lobby.f.click("Ignore Invitations "));
    EXPECT_TRUE(lobby.f.menu.getIgnoreInvitations());
    EXPECT_TRUE(lobby.session.logged("ignore:1"));
    EXPECT_EQ(MenuFixture::typeOf(lobby.f.find("Ignore Invitations")), kTickedBoxType);
}

}  // namespace
}  // namespace menu_test
