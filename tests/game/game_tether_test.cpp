// The two-player chain: its spring, damping, end share and link sizes; a ship's death, its proxy
// on the chain and its return; which side moves which ship and tells the peer.
#include <gtest/gtest.h>

#include <cmath>

#include "game/game_roles.h"
#include "game_fixture.h"
#include "net/network_packet.h"

namespace {

using game_test::GameFixture;

// Both ships must be placed and entered in the player data before setupPlayerChain(), which
// strings the chain between them. Node 0 belongs to player 1 and node 10 to player 2.
class Tether : public GameFixture {
protected:
    Tether() {
        runningSolo(400, 300);
        game.twoPlayerMode = true;
        game.p1Data.playerNumber = 1;
        game.p2Data.playerNumber = 2;
        game.Player2 = sprite(game::kTypeShip2, 480, 300);
        game.p2Data.PlayerSprite = game.Player2;
        for (ZTEngineSprite* s : {game.Player.get(), game.Player2.get()}) {
            s->setColorR(0, 0, 0, 1);
            s->setSolidState(game::kSolidPlayer);
        }
        game.setupPlayerChain();
    }
    _structTagChain& node(int i) { return *game.playerChain[i]; }
    // Puts every node on a line at `spacing` apart from player 1's centre, at rest.
    void layOut(double spacing) {
        for (int i = 0; i <= 10; ++i) {
            node(i).x = 400 + i * spacing, node(i).y = 300;
            node(i).vx = node(i).vy = 0;
        }
        // Player 2's ship moves along with node 10; otherwise the chain's end and its ship would
        // disagree about where the chain stops.
        game.Player2->setCenterPositionX(400 + 10 * spacing, 300);
    }
};

TEST_F(Tether, ElevenNodesNineLinksEvenlySpaced) {
    for (int i = 0; i <= 10; ++i) {
        // The ships are 80 apart and eleven nodes leave ten gaps, hence 8 for each. The two end
        // nodes sit on the ships and carry no link sprite.
        EXPECT_DOUBLE_EQ(node(i).x, 400 + 8 * i) << i;
        EXPECT_EQ(node(i).link != nullptr, i >= 1 && i <= 9) << i;
    }
    EXPECT_EQ(game::typeOf(*node(5).link), game::kTypeChainLink);
    EXPECT_EQ(node(5).link->getLayer(), 2);
    game.setupPlayerChain();
    int links = 0;
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        links += game::typeOf(*s) == game::kTypeChainLink && !s->getKissOfDeathFlag() ? 1 : 0;
    EXPECT_EQ(links, 9) << "a new chain replaces the old one";
}

TEST_F(Tether, SpringDampingEndShareAndLinkSizes) {
    layOut(10);
    game.handlePlayerChain();
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(node(i).vx, 0) << "no link longer than 10: no pull";
    EXPECT_DOUBLE_EQ(node(5).link->getSizeX(), 10);

    // One stretched link of 15 between nodes 4 and 5.
    layOut(10);
    // Nodes 5 to 10 shift together, so only the gap between 4 and 5 grows to 15 and the others
    // keep their slack length of 10.
    for (int i = 5; i <= 10; ++i) node(i).x += 5;
    game.Player2->setCenterPositionX(node(10).x, 300);
    game.handlePlayerChain();
    // The link is 5 too long, which gives a pull of 0.25; damping by 0.96 leaves 0.24, equal and
    // opposite on the two nodes.
    EXPECT_NEAR(node(4).vx, 0.25 * 0.96, 1e-12) << "pulled toward node 5, then damped";
    EXPECT_NEAR(node(5).vx, -0.25 * 0.96, 1e-12);
    // At length 15 the size is 6 + 40/15, about 8.67; at length 10 the same formula gives the 10
    // checked above.
    EXPECT_NEAR(node(5).link->getSizeX(), 6 + 4 * 10 / 15.0, 1e-12) << "thinner when stretched";

    // Both ends stretched: the ends' pull reaches the ships by a tenth.
    layOut(15);
    game.Player->setSpeedX(0, 0);
    game.Player2->setSpeedX(0, 0);
    game.handlePlayerChain();
    // An end node hands its pull to the ship instead of keeping it: 0.25 times 0.1 is 0.025,
    // without the damping, and the node's own speed stays 0.
    EXPECT_NEAR(game.Player->getSpeedX(), 0.25 * 0.1, 1e-12);
    EXPECT_NEAR(game.Player2->getSpeedX(), -0.25 * 0.1, 1e-12);
    EXPECT_EQ(node(0).vx, 0);
    EXPECT_EQ(node(10).vx, 0);
}

TEST_F(Tether, OnlyTheOwnedShipIsPulledInANetworkGame) {
    // The host moves player 1 and the client player 2; the other ship must keep its speed of 0
    // although its end is stretched just as far.
    for (bool host : {true, false}) {
        game.networked = true;
        game.isServer = host;
        layOut(15);
        game.Player->setSpeedX(0, 0);
        game.Player2->setSpeedX(0, 0);
        game.handlePlayerChain();
        EXPECT_EQ(game.Player->getSpeedX() != 0, host) << host;
        EXPECT_EQ(game.Player2->getSpeedX() != 0, !host) << host;
    }
}

TEST_F(Tether, ADeadShipRidesItsProxyAndComesBackWithPellets) {
    FakeSession session;
    app.net = &session;
    game.networked = true;
    game.isServer = true;
    game.p1Data.playerWeaponType = 4;
    game.p1Data.playerWeaponUpgraded = true;
    game.p1Data.playerShield = 0;
    // The same call handles both death and return: with the shield at 0 it hides the ship, makes
    // it inert and sets the tick of its return.
    game.checkPlayerSpawn(game.p1Data);
    EXPECT_EQ(game.Player->getColorAlpha(), 0);
    EXPECT_EQ(game.Player->getSolidState(), game::kSolidInert);
    EXPECT_EQ(game.p1Data.playerRespawnTick, engine.getZTTicks() + 340);
    ASSERT_EQ(session.sent.size(), 1u);
    auto died = NetworkPacket::initWithPacket(makePacketBytes(session.sent[0]));
    ASSERT_TRUE(died);
    EXPECT_EQ(died->getGameEventKind(), kGameEventPlayerDied);
    game.checkPlayerSpawn(game.p1Data);
    EXPECT_EQ(session.sent.size(), 1u) << "told once";

    game.p2Data.playerShield = 0;
    game.checkPlayerSpawn(game.p2Data);
    EXPECT_EQ(session.sent.size(), 1u) << "player 2 is the client's to tell";

    game.handlePlayerChain();
    ASSERT_TRUE(game.PlayerProxy);
    ASSERT_TRUE(game.Player2Proxy) << "both dead: both proxies carry the chain";
    EXPECT_EQ(game.PlayerProxy->getExtra2(), game::kProxyExtra2);
    EXPECT_EQ(game.PlayerProxy->getColorAlpha(), 0);
    // At 3 to the left for ten ticks the proxy gets from 400 to about 370 at most, so the bound of
    // 380 leaves room for the chain pulling back.
    game.PlayerProxy->setSpeedX(-3, 0);
    for (int i = 0; i < 10; ++i) {
        engine.spriteHandelingTimerFire();
        game.handlePlayerChain();
    }
    EXPECT_LT(node(0).x, 380) << "the proxy drags node 0";
    // Taken before the next call, because the ship is put where node 0 stood when that call began.
    const double endX = node(0).x;
    game.handlePlayerChain();
    EXPECT_NEAR(game.Player->getCenterPositionX(), endX, 1e-9) << "the ship waits where the chain left it";

    while (engine.getZTTicks() <= game.p1Data.playerRespawnTick) engine.spriteHandelingTimerFire();
    app.sound.requests.clear();
    game.checkPlayerSpawn(game.p1Data);
    EXPECT_EQ(game.Player->getColor(), (ZTColor{0, 0, 0, 1}));
    EXPECT_EQ(game.p1Data.playerShield, 100);
    // The upgraded weapon 4 from before the death is lost; the ship returns with weapon 1, not
    // upgraded.
    EXPECT_EQ(game.p1Data.playerWeaponType, 1);
    EXPECT_FALSE(game.p1Data.playerWeaponUpgraded);
    EXPECT_EQ(game.Player->getSolidState(), game::kSolidPlayer);
    EXPECT_EQ(sounds(), std::vector<std::string>{"SaveStation"});
    // The proxy goes in this chain step, not in the respawn itself. Player 2 has had no further
    // checkPlayerSpawn() call, so that ship is still dead and keeps its proxy.
    game.handlePlayerChain();
    EXPECT_FALSE(game.PlayerProxy) << "killed once the ship is back";
    EXPECT_TRUE(game.Player2Proxy);
}

}  // namespace
