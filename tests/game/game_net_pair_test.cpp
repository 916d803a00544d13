// Two gameplay controllers over the test pair of sessions: the destroy handshake in every
// order, the effects that must come out once on each side, the identities both sides hand
// out, and a long seeded match whose sprite dump round pairs every synchronised sprite.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "net_pair.h"

namespace game_test {
namespace {

constexpr int32_t kEnemy = 200;     // solid 3, worth 50 points, 50 hit points
constexpr int32_t kEnemyPoints = 50;

class Handshake : public NetPair {
protected:
    Handshake() {
        for (PairSide* s : {&hostSide, &clientSide}) {
            auto type = s->engine.getMasterSpriteNumber(kEnemy);
            type->setDefaultSolidState(game::kSolidEnemy);
            type->setExtra1(kEnemyPoints);
        }
        runningMatch();
    }

    static bool gone(const ZTEngineSprite* s) { return s->getKissOfDeathFlag() || s->getDeadFlag(); }
    static int count(const PairSide& s, const std::string& sound) {
        int n = 0;
        for (const std::string& name : s.app.sound.soundNames()) n += name == sound;
        return n;
    }
    static int countType(const ZTEngine& e, int32_t type) {
        int n = 0;
        for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
                n += game::typeOf(*s) == type && !gone(s);
        return n;
    }
    void noCombo() {
        for (GameDelegate* g : {&host, &client})
            for (_structPlayerData* p : {&g->p1Data, &g->p2Data}) p->playerLastKillTick = -100'000;
    }
    void expectSettledAndEmpty() {
        EXPECT_TRUE(settle()) << "every request and answer arrives";
        EXPECT_EQ(host.pendingList, nullptr);
        EXPECT_EQ(client.pendingList, nullptr);
        EXPECT_EQ(hostSide.engine.getLastUniqueID(), clientSide.engine.getLastUniqueID());
        EXPECT_EQ(hostSide.engine.getLastRandomSeed(), clientSide.engine.getLastRandomSeed());
    }
};

// Kills claimed by one side or both: whoever claimed first (the host on a tie) has the kill,
// and each side carries it out once and scores it once for that player.
TEST_F(Handshake, AKillGoesToTheEarlierClaimOnceOnEachSide) {
    struct Case {
        const char* name;
        int hostClaimAt, clientClaimAt;  // ms from now; -1 no claim
        int winner;                      // the player scored
    } cases[] = {
        {"host only", 0, -1, 1},
        {"client only", -1, 0, 2},
        {"host first", 0, 30, 1},
        {"client first", 30, 0, 2},
        {"tie", 0, 0, 1},
        {"client first by one ms", 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [h, k] = both(kEnemy, 700, 500);
        ASSERT_EQ(h->getUniqueID(), k->getUniqueID());
        noCombo();
        const int32_t kills[2] = {host.statKills, client.statKills};
        const int32_t scores[2][2] = {{host.p1Data.playerScore, host.p2Data.playerScore},
                                      {client.p1Data.playerScore, client.p2Data.playerScore}};
        for (int t = 0; t <= 30; ++t) {
            if (t == c.hostClaimAt) {
                EXPECT_FALSE(host.prepareDestroyRequest(h, nullptr, kDestroyKill, true, false, 0));
                EXPECT_TRUE(host.isSpriteInContention(h));
            }
            if (t == c.clientClaimAt) {
                EXPECT_FALSE(client.prepareDestroyRequest(k, nullptr, kDestroyKill, true, false, 0));
            }
            advance(1);
        }
        expectSettledAndEmpty();
        EXPECT_TRUE(gone(h));
        EXPECT_TRUE(gone(k));
        EXPECT_EQ(host.statKills, kills[0] + 1);
        EXPECT_EQ(client.statKills, kills[1] + 1);
        const int winner = c.winner - 1;
        EXPECT_EQ((winner == 0 ? host.p1Data : host.p2Data).playerScore, scores[0][winner] + kEnemyPoints);
        EXPECT_EQ((winner == 0 ? client.p1Data : client.p2Data).playerScore, scores[1][winner] + kEnemyPoints);
        EXPECT_FALSE(host.isSpriteInContention(h));
    }
}

TEST_F(Handshake, AClientKillOfASpriteTheHostNoLongerHasIsCarriedOutOnTheClient) {
    auto [h, k] = both(kEnemy, 700, 500);
    hostSide.engine.killSprite(h);
    hostSide.engine.disposeOfDeadSprites();
    noCombo();
    const int32_t kills = client.statKills;
    const int hostRequests = link->reliableSent[0];
    EXPECT_FALSE(client.prepareDestroyRequest(k, nullptr, kDestroyKill, true, false, 0));
    expectSettledAndEmpty();
    EXPECT_EQ(link->reliableSent[0], hostRequests + 2) << "the request sent back, and the answer to the client's";
    EXPECT_TRUE(gone(k));
    EXPECT_EQ(client.statKills, kills + 1);
    EXPECT_EQ(client.p2Data.playerScore, kEnemyPoints);
}

TEST_F(Handshake, OnlyTheHostMergesAndBothSidesMakeTheSameBlob) {
    auto [ha, ka] = both(game::kTypeSmallBlob1, 600, 400);
    auto [hb, kb] = both(game::kTypeSmallBlob2, 610, 400);
    for (ZTEngineSprite* s : {ha, ka, hb, kb}) s->setScript(s->getEngine()->getScriptNumber(5), 0);

    const int clientSends = link->reliableSent[1];
    EXPECT_FALSE(client.prepareDestroyRequest(ka, kb, kDestroyMerge, false, false, 0));
    EXPECT_EQ(link->reliableSent[1], clientSends) << "a client's merge sends nothing";
    EXPECT_EQ(client.pendingList, nullptr);

    EXPECT_FALSE(host.prepareDestroyRequest(ha, hb, kDestroyMerge, false, false, 0));
    EXPECT_FALSE(host.prepareDestroyRequest(hb, ha, kDestroyMerge, false, false, 0)) << "either sprite already pending";
    expectSettledAndEmpty();
    for (PairSide* s : {&hostSide, &clientSide}) {
        EXPECT_EQ(countType(s->engine, game::kTypeLargeBlob1), 1);
        for (ZTEngineSprite* blob : {s == &hostSide ? ha : ka, s == &hostSide ? hb : kb})
            EXPECT_EQ(blob->getScript()->getNumber(), game::kScriptRedSpark);
    }
    const ZTEngineSprite* hBlob = hostSide.engine.getSpriteByUniqueID(hostSide.engine.getLastUniqueID(), 0, true, true);
    const ZTEngineSprite* kBlob = clientSide.engine.getSpriteByUniqueID(hostSide.engine.getLastUniqueID(), 0, true, true);
    ASSERT_TRUE(hBlob && kBlob);
    EXPECT_EQ(game::typeOf(*hBlob), game::kTypeLargeBlob1);
    EXPECT_EQ(game::typeOf(*kBlob), game::kTypeLargeBlob1);
    EXPECT_EQ(hBlob->getRandSeed(), kBlob->getRandSeed());
}

// Switches and doors act at once on the side that hits them and still tell the other side,
// which acts on the request; the answer operates nothing a second time.
TEST_F(Handshake, SwitchesAndDoorsActAtOnceAndOnceOnEachSide) {
    struct Case {
        const char* name;
        bool door;
        bool byHost;
    } cases[] = {{"host switch", false, true}, {"client switch", false, false},
                 {"host door", true, true},    {"client door", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t type = c.door ? game::kTypeColorDoor : game::kTypeSwitch1;
        auto [h, k] = both(type, 800, 200);
        for (ZTEngineSprite* s : {h, k}) {
            s->setName(c.name);
            s->setExtra1(11);
            s->setExtra2(11);
        }
        GameDelegate& actor = c.byHost ? host : client;
        ZTEngineSprite* target = c.byHost ? h : k;
        const int sends = link->reliableSent[c.byHost ? 0 : 1];
        const char* sound = c.door ? "Door" : "Switch";
        const int before[2] = {count(hostSide, sound), count(clientSide, sound)};
        const int32_t percent[2] = {host.gamePercent, client.gamePercent};
        actor.shotHitsTarget(*target, 11, 1, nullptr, GameDelegate::ShotKind::projectile);
        EXPECT_EQ(link->reliableSent[c.byHost ? 0 : 1], sends + 1) << "the request goes out";
        EXPECT_EQ(count(c.byHost ? hostSide : clientSide, sound), before[c.byHost ? 0 : 1] + 1) << "at once";
        expectSettledAndEmpty();
        EXPECT_EQ(count(hostSide, sound), before[0] + 1);
        EXPECT_EQ(count(clientSide, sound), before[1] + 1);
        if (c.door) {
            EXPECT_EQ(h->getScript()->getNumber(), game::kScriptDoorOpens);
            EXPECT_EQ(k->getScript()->getNumber(), game::kScriptDoorOpens);
        } else {
            EXPECT_EQ(host.gamePercent, percent[0] + 1);
            EXPECT_EQ(client.gamePercent, percent[1] + 1);
        }
    }
}

TEST_F(Handshake, APickupVanishesAtOnceAndIsCollectedOnceOnEachSideOnTheAnswer) {
    for (bool byHost : {true, false}) {
        SCOPED_TRACE(byHost ? "host collects" : "client collects");
        auto [h, k] = both(game::kTypeShieldRefill, 300, 300);
        for (ZTEngineSprite* s : {h, k}) s->setExtra1(1);
        for (GameDelegate* g : {&host, &client}) g->p1Data.playerShield = g->p2Data.playerShield = 100;
        GameDelegate& actor = byHost ? host : client;
        ZTEngineSprite* pickup = byHost ? h : k;
        actor.getPickup2P(pickup, (byHost ? actor.Player : actor.Player2).get());
        EXPECT_EQ(pickup->getColorAlpha(), 0) << "gone from view while it waits";
        EXPECT_EQ((byHost ? actor.p1Data : actor.p2Data).playerShield, 100) << "the effect waits for the answer";
        expectSettledAndEmpty();
        for (GameDelegate* g : {&host, &client}) {
            EXPECT_EQ((byHost ? g->p1Data : g->p2Data).playerShield, 150);
            EXPECT_EQ((byHost ? g->p2Data : g->p1Data).playerShield, 100);
        }
    }
}

// A freeze is a kill request that leaves the enemy alive: once both sides have frozen it, the
// side that froze it can hurt it again.
TEST_F(Handshake, AFrozenEnemyTakesDamageAgainOnTheFreezingSide) {
    for (bool byHost : {true, false}) {
        SCOPED_TRACE(byHost ? "host freezes" : "client freezes");
        auto [h, k] = both(kEnemy, 700, 500);
        for (ZTEngineSprite* s : {h, k}) {
            s->setExtra1(20);
            s->setExtra2(0);
            s->setScript(s->getEngine()->getScriptNumber(5), 0);
        }
        GameDelegate& actor = byHost ? host : client;
        ZTEngineSprite* enemy = byHost ? h : k;
        actor.shotHitsTarget(*enemy, game::kColorBlue, 8, nullptr, GameDelegate::ShotKind::projectile);
        EXPECT_EQ(enemy->getExtra1(), 1000000) << "no damage while the freeze is asked";
        expectSettledAndEmpty();
        for (ZTEngineSprite* s : {h, k}) {
            EXPECT_FALSE(gone(s));
            EXPECT_EQ(s->getScript(), nullptr) << "frozen on both sides";
            EXPECT_NEAR(s->getColorBlue(), 202 / 255.0, 1e-9);
        }
        EXPECT_EQ(enemy->getExtra1(), 12) << "its hit points are back";
        actor.shotHitsTarget(*enemy, byHost ? game::kColorPlayer1 : game::kColorPlayer2, 5, nullptr,
                             GameDelegate::ShotKind::projectile);
        EXPECT_EQ(enemy->getExtra1(), 7);
    }
}

}  // namespace
}  // namespace game_test
