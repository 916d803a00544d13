// Two gameplay controllers over the test pair of sessions: the destroy handshake in every
// order, the effects that must come out once on each side, the identities both sides hand
// out, and a long seeded match whose sprite dump round pairs every synchronised sprite.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/ds_stream.h"
#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "net_pair.h"

namespace game_test {
namespace {

// Runs a host and a client controller against each other over a simulated link and checks that
// both reach the same result. A test usually places the same sprite on both sides with both(),
// lets one side or both ask for something, and then moves the clock and pumps the link until the
// requests have been answered. The sides share no game state: agreement shows in equal unique ids
// and random seeds, empty pending lists, and effects that happened once on each. The smaller tests
// look at one request at a time, while the last part plays a whole seeded match and compares the
// two sprite lists.
constexpr int32_t kEnemy = 200;     // solid 3, worth 50 points, 50 hit points
constexpr int32_t kEnemyPoints = 50;

class Handshake : public NetPair {
protected:
    // Each side works from its own engine's type table, so the enemy type has to be set alike in
    // both before the match starts; a difference would give the two sides different scores for one
    // kill.
    Handshake() {
        for (PairSide* s : {&hostSide, &clientSide}) {
            auto type = s->engine.getMasterSpriteNumber(kEnemy);
            type->setDefaultSolidState(game::kSolidEnemy);
            type->setExtra1(kEnemyPoints);
        }
        runningMatch();
    }

    // Either flag counts, so a sprite that is marked for its end but still in the list is already
    // treated as gone.
    static bool gone(const ZTEngineSprite* s) { return s->getKissOfDeathFlag() || s->getDeadFlag(); }
    // Counts since the fixture was made, so a test that loops over cases has to note the number
    // before it acts and compare the difference.
    static int count(const PairSide& s, const std::string& sound) {
        int n = 0;
        for (const std::string& name : s.app.sound.soundNames()) n += name == sound;
        return n;
    }
    // Looks through the hidden list too: a sprite that culling took out of view still exists and
    // has to be counted.
    static int countType(const ZTEngine& e, int32_t type) {
        int n = 0;
        for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
                n += game::typeOf(*s) == type && !gone(s);
        return n;
    }
    // Puts the last kill of both players far into the past on both sides, so that kills following
    // closely in a loop are each worth the plain 50 points the tests expect.
    void noCombo() {
        for (GameDelegate* g : {&host, &client})
            for (_structPlayerData* p : {&g->p1Data, &g->p2Data}) p->playerLastKillTick = -100'000;
    }
    // Both sides keep sending their Updates over the lossy channel while the requests and
    // answers travel; then a few more rounds, so that the last states arrive as well.
    bool exchange() {
        int rounds = 0;
        // Each step is 5 ms, so both sides send an Update every 60 ms, and the limit of 2000 steps
        // allows ten seconds. Hitting the limit returns false, which means that something reliable
        // was still under way.
        for (int step = 0; step < 2000; ++step) {
            advance(5);
            link->pump();
            if (step % 12 == 0) {
                for (PairSide* s : {&hostSide, &clientSide})
                    if (const PacketBytes update = s->game.handleUpdate()) s->session.send(*update, false);
                // A round counts only when no reliable packet is in flight; the ninth such round
                // ends the exchange. Updates may be lost, so one quiet round would not show that
                // the last states got through.
                if (!link->reliableInFlight() && ++rounds > 8) return true;
            }
        }
        return false;
    }
    // Besides the empty pending lists, the id counter and the seed have to match, because the next
    // sprite on either side takes its identity from them.
    void expectSettledAndEmpty() {
        EXPECT_TRUE(exchange()) << "every request and answer arrives";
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
        // The controllers and their totals carry on from case to case, so kills and scores are
        // checked as differences from here.
        const int32_t kills[2] = {host.statKills, client.statKills};
        const int32_t scores[2][2] = {{host.p1Data.playerScore, host.p2Data.playerScore},
                                      {client.p1Data.playerScore, client.p2Data.playerScore}};
        // Both claims are made within these 31 steps of 1 ms, and the loop itself does not pump
        // the link. With claims at 1 and 0 the client wins by a single millisecond; at 0 and 0 the
        // times are equal and the host wins.
        for (int t = 0; t <= 30; ++t) {
            if (t == c.hostClaimAt) {
                // False means that the kill is not carried out yet. Until the answer comes the
                // sprite is in contention, and that has to be over again after the exchange.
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
        // Both controllers keep data for both players, so the points have to appear under the
        // winner on the host as well as on the client.
        EXPECT_EQ((winner == 0 ? host.p1Data : host.p2Data).playerScore, scores[0][winner] + kEnemyPoints);
        EXPECT_EQ((winner == 0 ? client.p1Data : client.p2Data).playerScore, scores[1][winner] + kEnemyPoints);
        EXPECT_FALSE(host.isSpriteInContention(h));
    }
    // Checked once for all cases: it shows that the results held on a link that really lost
    // packets.
    EXPECT_GT(link->dropped, 0) << "Updates were lost meanwhile";
}

TEST_F(Handshake, AClientKillOfASpriteTheHostNoLongerHasIsCarriedOutOnTheClient) {
    auto [h, k] = both(kEnemy, 700, 500);
    // Removes the sprite from the host alone, so the client's request names an id the host can no
    // longer find.
    hostSide.engine.killSprite(h);
    hostSide.engine.disposeOfDeadSprites();
    noCombo();
    const int32_t kills = client.statKills;
    const int hostRequests = link->reliableSent[0];
    EXPECT_FALSE(client.prepareDestroyRequest(k, nullptr, kDestroyKill, true, false, 0));
    expectSettledAndEmpty();
    // Index 0 counts the host's reliable packets, index 1 the client's. The client cannot finish
    // the kill without hearing from the host, even though the host has nothing left to destroy.
    EXPECT_EQ(link->reliableSent[0], hostRequests + 2) << "the request sent back, and the answer to the client's";
    EXPECT_TRUE(gone(k));
    EXPECT_EQ(client.statKills, kills + 1);
    EXPECT_EQ(client.p2Data.playerScore, kEnemyPoints);
}

TEST_F(Handshake, OnlyTheHostMergesAndBothSidesMakeTheSameBlob) {
    auto [ha, ka] = both(game::kTypeSmallBlob1, 600, 400);
    auto [hb, kb] = both(game::kTypeSmallBlob2, 610, 400);
    // Gives all four blobs a running script with another number, so that the spark script found
    // below must come from the merge.
    for (ZTEngineSprite* s : {ha, ka, hb, kb}) s->setScript(s->getEngine()->getScriptNumber(5), 0);

    const int clientSends = link->reliableSent[1];
    // Returns false like an accepted request, so the unchanged send count and the empty pending
    // list are what show that it was dropped.
    EXPECT_FALSE(client.prepareDestroyRequest(ka, kb, kDestroyMerge, false, false, 0));
    EXPECT_EQ(link->reliableSent[1], clientSends) << "a client's merge sends nothing";
    EXPECT_EQ(client.pendingList, nullptr);

    EXPECT_FALSE(host.prepareDestroyRequest(ha, hb, kDestroyMerge, false, false, 0));
    // The same pair in the other order. This also returns false, so the single large blob counted
    // below is the proof that it did not merge twice.
    EXPECT_FALSE(host.prepareDestroyRequest(hb, ha, kDestroyMerge, false, false, 0)) << "either sprite already pending";
    expectSettledAndEmpty();
    for (PairSide* s : {&hostSide, &clientSide}) {
        EXPECT_EQ(countType(s->engine, game::kTypeLargeBlob1), 1);
        for (ZTEngineSprite* blob : {s == &hostSide ? ha : ka, s == &hostSide ? hb : kb})
            EXPECT_EQ(blob->getScript()->getNumber(), game::kScriptRedSpark);
    }
    // The merged blob is the last sprite to get an id, so the host's counter names it. Looking up
    // that same id in both engines shows that the two blobs are one sprite to the match, with the
    // same type and seed.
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
        // Both copies get the same name and values. The shot below carries the same 11 as the two
        // extra fields, and each case has a name of its own, so sprites left over from earlier
        // cases do not share it.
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
        // Checked before any packet is exchanged: the acting side must not wait. The same count is
        // checked again after the exchange, where a second sound would mean that the answer had
        // operated the target again.
        EXPECT_EQ(count(c.byHost ? hostSide : clientSide, sound), before[c.byHost ? 0 : 1] + 1) << "at once";
        expectSettledAndEmpty();
        EXPECT_EQ(count(hostSide, sound), before[0] + 1);
        EXPECT_EQ(count(clientSide, sound), before[1] + 1);
        if (c.door) {
            EXPECT_EQ(h->getScript()->getNumber(), game::kScriptDoorOpens);
            EXPECT_EQ(k->getScript()->getNumber(), game::kScriptDoorOpens);
        } else {
            // A switch adds one to the percentage on each side. Acting on both the hit and the
            // answer would add two.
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
        // Each machine collects for its own ship: on the host that is Player, on the client
        // Player2.
        actor.getPickup2P(pickup, (byHost ? actor.Player : actor.Player2).get());
        EXPECT_EQ(pickup->getColorAlpha(), 0) << "gone from view while it waits";
        EXPECT_EQ((byHost ? actor.p1Data : actor.p2Data).playerShield, 100) << "the effect waits for the answer";
        // Taken after the pickup was touched, so the one sound expected on each side has to come
        // with the answer and not with the touch.
        const int heard[2] = {count(hostSide, "Pickup"), count(clientSide, "Pickup")};
        expectSettledAndEmpty();
        EXPECT_EQ(count(hostSide, "Pickup"), heard[0] + 1);
        EXPECT_EQ(count(clientSide, "Pickup"), heard[1] + 1);
        for (GameDelegate* g : {&host, &client}) {
            // Both sides raise the shield of the same player from 100 to 150 and leave the other
            // at 100, whichever side asked.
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
            // The hit points sit in the first extra field. The freezing shot takes 8 from the 20,
            // and the remaining 12 have to survive the wait for the answer.
            s->setExtra1(20);
            s->setExtra2(0);
            s->setScript(s->getEngine()->getScriptNumber(5), 0);
        }
        GameDelegate& actor = byHost ? host : client;
        ZTEngineSprite* enemy = byHost ? h : k;
        actor.shotHitsTarget(*enemy, game::kColorBlue, 8, nullptr, GameDelegate::ShotKind::projectile);
        // While the request is open the field holds a huge number, so further hits cannot kill the
        // enemy; the real value is put back once the freeze is settled.
        EXPECT_EQ(enemy->getExtra1(), 1000000) << "no damage while the freeze is asked";
        expectSettledAndEmpty();
        for (ZTEngineSprite* s : {h, k}) {
            EXPECT_FALSE(gone(s));
            // A frozen enemy has no script. It was given one above, so a null pointer here shows a
            // change on both sides.
            EXPECT_EQ(s->getScript(), nullptr) << "frozen on both sides";
            EXPECT_NEAR(s->getColorBlue(), 202 / 255.0, 1e-9);
        }
        EXPECT_EQ(enemy->getExtra1(), 12) << "its hit points are back";
        // A shot in the side's own player colour must work as usual again: 12 - 5 = 7. Had the
        // huge number stayed in place, the enemy could hardly be hurt any more.
        actor.shotHitsTarget(*enemy, byHost ? game::kColorPlayer1 : game::kColorPlayer2, 5, nullptr,
                             GameDelegate::ShotKind::projectile);
        EXPECT_EQ(enemy->getExtra1(), 7);
    }
}

// A kill claimed after the peer's freeze loses to it: the enemy stays, frozen, and the side
// that lost keeps the hit points it had.
TEST_F(Handshake, AKillLostToThePeersFreezeGivesTheHitPointsBack) {
    auto [h, k] = both(kEnemy, 700, 500);
    for (ZTEngineSprite* s : {h, k}) {
        s->setExtra1(20);
        s->setExtra2(0);
        s->setScript(s->getEngine()->getScriptNumber(5), 0);
    }
    host.shotHitsTarget(*h, game::kColorBlue, 8, nullptr, GameDelegate::ShotKind::projectile);
    // The host's freeze is 10 ms older than the client's kill, so it wins by its time and not by
    // the rule for a tie.
    advance(10);
    EXPECT_FALSE(client.prepareDestroyRequest(k, nullptr, kDestroyKill, true, false, 0));
    EXPECT_EQ(k->getExtra1(), 1000000);
    expectSettledAndEmpty();
    EXPECT_FALSE(gone(h));
    EXPECT_FALSE(gone(k));
    EXPECT_EQ(k->getScript(), nullptr) << "the freeze won";
    // Hit points are kept by each side for itself: the host's shot took 8 from its copy, while the
    // client had hit nothing and gets its full 20 back.
    EXPECT_EQ(h->getExtra1(), 12);
    EXPECT_EQ(k->getExtra1(), 20);
    EXPECT_EQ(client.statKills, 0);
}

}  // namespace
}  // namespace game_test

namespace game_test {
namespace {

// An in-game scene on one side stops that side's synchronisation but keeps its counter and
// seed, so the sprites the host creates afterwards have the same identity on both sides.
TEST_F(Handshake, AnInGameSceneOnOneSideLeavesBothCountersAndSeedsEqual) {
    // Moves the counters and seeds on from their start values, so that the equality below would
    // notice a side that started them afresh.
    for (int i = 0; i < 3; ++i) both(kEnemy, 100 * i, 0);
    auto [ha, ka] = both(game::kTypeSmallBlob1, 600, 400);
    auto [hb, kb] = both(game::kTypeSmallBlob2, 610, 400);
    for (ZTEngineSprite* s : {ha, ka, hb, kb}) s->setScript(s->getEngine()->getScriptNumber(5), 0);
    // The scene turns off synchronisation on the client alone; the host plays on and keeps handing
    // out ids.
    client.goToMenu("InGameOptionsMenu");
    EXPECT_FALSE(clientSide.engine.spriteSynchronizationEnabled());
    EXPECT_EQ(clientSide.engine.getLastUniqueID(), hostSide.engine.getLastUniqueID());
    EXPECT_EQ(clientSide.engine.getLastRandomSeed(), hostSide.engine.getLastRandomSeed());

    // Two ways for the host to use up identities while the client is in its scene: a new sprite
    // and a merge. Missing either would leave the client's counter behind.
    ZTEngine::SpriteRef made = hostSide.engine.newSprite(kEnemy, 50, 60);
    host.prepareCreateRequest(made.get(), false);
    host.prepareDestroyRequest(ha, hb, kDestroyMerge, false, false, 0);
    expectSettledAndEmpty();
    EXPECT_EQ(countType(clientSide.engine, game::kTypeLargeBlob1), 1) << "merged while the scene was up";
    client.resume();
    // Id 0 means no identity, so this makes sure that the request really gave the sprite one
    // before the copy is looked up by it.
    ASSERT_NE(made->getUniqueID(), 0u);
    const ZTEngineSprite* copy = clientSide.engine.getSpriteByUniqueID(made->getUniqueID(), 0, true, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getRandSeed(), made->getRandSeed());
    EXPECT_DOUBLE_EQ(copy->getPositionX(), made->getPositionX());

    // After resuming, a sprite made on both sides has to come out alike again, which fails if the
    // counters or seeds drifted apart during the scene.
    auto [h, k] = both(kEnemy, 0, 0);
    EXPECT_EQ(h->getUniqueID(), k->getUniqueID());
    EXPECT_EQ(h->getRandSeed(), k->getRandSeed());
}

// An enemy the host makes in play near its own ship, far from the client's view: the client's
// culling may hide its copy before the collision step ever sees it, while the host's copy aims
// (and draws from its stream) at once. Both aim as the identity is given, so the seeds agree
// whichever side sees the sprite, and so do the targets.
TEST_F(Handshake, AnEnemyMadeOutOfOneSidesViewAimsAlikeOnBothSides) {
    for (const bool clientHidesIt : {true, false}) {
        SCOPED_TRACE(clientHidesIt ? "hidden on the client" : "seen on both");
        // Made on the host alone; the client gets its copy through the create request, and the
        // exchange has to finish before the copy can be found.
        ZTEngine::SpriteRef made = hostSide.engine.newSprite(kEnemy, 310, 300);
        host.prepareCreateRequest(made.get(), false);
        expectSettledAndEmpty();
        ASSERT_NE(made->getUniqueID(), 0u);
        ZTEngineSprite* copy = clientSide.engine.getSpriteByUniqueID(made->getUniqueID(), 0, true, true);
        ASSERT_NE(copy, nullptr);
        // Has to come before the first collision check, so that the client's step does not meet
        // the sprite in its visible list.
        if (clientHidesIt) clientSide.engine.hideSprite(copy);  // as culling does far from the view
        for (int i = 0; i < 3; ++i) {
            host.checkCollide();
            client.checkCollide();
        }
        // Drawing from the random stream on one side and not on the other would change just one of
        // these seeds.
        EXPECT_EQ(copy->getRandSeed(), made->getRandSeed());
        ASSERT_NE(made->getTarget(), nullptr);
        ASSERT_NE(copy->getTarget(), nullptr);
        // The two engines hold different sprite objects, so pointers cannot be compared across
        // them. Each side is asked whether its target is its own copy of the first ship, and the
        // two answers have to agree.
        EXPECT_EQ(made->getTarget() == host.Player, copy->getTarget() == client.Player) << "the same ship";
    }
}

// ---- A long match ---------------------------------------------------------------------------

constexpr int32_t kSpawner = 201;
constexpr int32_t kWander = 80, kSpawnSome = 81, kShotLife = 82;
constexpr int32_t kFire = 49, kLeft = 123, kRight = 124, kForward = 126, kBack = 125, kMissile = 50;
constexpr int32_t kDumpKey = 67;

// A whole match on two machines, repeatable because the link, the level and the keys of both
// players come from fixed seeds. The constructor builds equal worlds and loads one level file on
// both; frame() then moves both sides by the same time.
class LongMatch : public NetPair {
protected:
    LongMatch() : NetPair(PairLink::Settings{45, 0.25, 5, 140, 20260101}) {
        // The order matters: this creates the scene folders and the types that writeArena needs,
        // and loadLevel can run only after the file has been written on both sides.
        for (PairSide* s : {&hostSide, &clientSide}) prepareWorld(*s);
        writeArena();
        for (PairSide* s : {&hostSide, &clientSide}) {
            GameDelegate& g = s->game;
            g.load2PGameVs(false, 5, "NetArena", 31337);
            EXPECT_TRUE(g.loadLevel("NetArena", "Game Start 1"));
            g.p1Inputs = {kFire, kLeft, kRight, kForward, kBack, kMissile, 51, 52};
            g.gameRunningFlag = true;
            // Loading and setup come before the match proper, so both clocks start from the
            // engine's present tick.
            g.lastGameSecondTick = g.matchLastSecondTicks = s->engine.getZTTicks();
            s->engine.spriteHandelingCounterReset();
        }
    }

    // The same types and scripts on both sides: wandering enemies worth 50, spawners that make
    // six more each, blobs that merge, short-lived shots and solid ships.
    static void prepareWorld(PairSide& s) {
        ZTEngine& e = s.engine;
        const std::string data = s.app.resources + "/Data/";
        std::filesystem::create_directories(data + "Scenes");
        e.setPath(data);
        // Sets the same square size for picture and contact and puts the pivot in its middle, so
        // that positions and collisions refer to the same centre.
        const auto type = [&](int32_t n, int32_t solid, int32_t extra1, double size) {
            auto t = e.getMasterSpriteNumber(n);
            t->setDefaultSolidState(solid);
            t->setExtra1(extra1);
            t->setSizeX(size);
            t->setSizeY(size);
            t->setPivotX(size / 2);
            t->setPivotY(size / 2);
            t->setContactSizeX(size);
            t->setContactSizeY(size);
            return t;
        };
        type(kEnemy, game::kSolidEnemy, kEnemyPoints, 60);
        type(kSpawner, game::kSolidEnemy, 400, 80);
        type(game::kTypeSmallBlob1, game::kSolidEnemy, 20, 30);
        type(game::kTypeSmallBlob2, game::kSolidEnemy, 20, 30);
        // Large blobs come into being through merges during play and are not placed in the arena,
        // so their movement has to come from the type's default script.
        type(game::kTypeLargeBlob1, game::kSolidEnemy, 40, 50)->setDefaultScript(kWander);
        type(game::kTypeShip1, game::kSolidPlayer, 0, 40);
        for (int32_t shot : {game::kTypePellet, game::kTypeSuperPellet})
            type(shot, 0, 10, 8)->setDefaultScript(kShotLife);
        e.getScriptNumber(kWander)->addCommand(8, 0, 0, 0, 0, 1.2, 1.2);  // a random speed
        e.getScriptNumber(kWander)->addCommand(1, 90, 0, 0, 0, 0, 0);     // and again
        // One enemy at tick 250 of a round of 300, so the first comes at 250 and the sixth at
        // about 1750, still within the 2000 ticks that are played.
        e.getScriptNumber(kSpawnSome)->addCommand(15, 250, kEnemy, 0, 60, 40, 0);
        e.getScriptNumber(kSpawnSome)->addCommand(1, 300, 6, 0, 0, 0, 0);  // six times
        e.getScriptNumber(kShotLife)->addCommand(0, 150, 0, 0, 0, 0, 0);
    }

    void writeArena() {
        ZTEngine& e = hostSide.engine;
        // Sets the host's own sprites aside, so that the new ones go into an empty list and just
        // the arena is saved.
        ZTEngine::SpriteRef saved = e.setSpriteList(nullptr);
        const auto put = [&](int32_t type, double x, double y, int32_t script, const char* name = nullptr) {
            ZTEngine::SpriteRef s = e.newSprite(type, 0, 0);
            s->setCenterPositionX(x, y);
            if (script) s->setScript(e.getScriptNumber(script), 0);
            if (name) s->setName(name);
        };
        put(30, 350, 500, 0, "Game Start 1");
        put(30, 550, 500, 0, "Game Start 2");
        for (int i = 0; i < 12; ++i) put(kEnemy, 120 + 60 * i, 120 + 25 * (i % 4), kWander);
        for (int i = 0; i < 3; ++i) put(kSpawner, 200 + 250 * i, -150, kSpawnSome);
        // The two blobs of a pair stand 15 apart with contact squares of 30, so they overlap from
        // the start and can merge early in the match.
        for (int i = 0; i < 3; ++i) {
            put(game::kTypeSmallBlob1, 150 + 300 * i, 300, kWander);
            put(game::kTypeSmallBlob2, 165 + 300 * i, 300, kWander);
        }
        DSStream out;
        e.saveSpriteListToStream(out);
        // Puts the host's own list back. The call returns the list it replaces, which is the arena
        // just saved, and that one is destroyed.
        e.killSpriteList(e.setSpriteList(std::move(saved)));
        // Both machines get the same bytes; equal ids after loading depend on reading the sprites
        // in the same order.
        for (PairSide* s : {&hostSide, &clientSide})
            testing_support::writeFileBytes(s->app.resources + "/Data/Scenes/NetArena.ZTScene",
                                            std::string(out.data().begin(), out.data().end()));
    }

    // One frame at 85 Hz on both machines: arrivals, each player's keys, the frame step, and
    // the 16-Hz update timer.
    void frame(bool input) {
        // Time is added up in microseconds and then cut to milliseconds, so no rounding error
        // builds up: 11764, 23528 and 35292 give advances of 11, 12 and 12 ms.
        micros_ += 1'000'000 / 85;
        const uint32_t target = static_cast<uint32_t>(micros_ / 1000);
        advance(target - elapsed_);
        elapsed_ = target;
        // Packets are delivered before either side plays its frame, so both act on what has
        // arrived by this moment.
        link->pump();
        for (int side = 0; side < 2; ++side) {
            PairSide& s = side == 0 ? hostSide : clientSide;
            std::mt19937& keys = side == 0 ? hostKeys_ : clientKeys_;
            // New keys are drawn every 25 frames, about 0.3 s, and held in between. Without input
            // the keys are still cleared here, so a key can stay down for up to 24 frames after
            // the players let go.
            if (frames_ % 25 == 0) {
                s.app.keys.clear();
                if (input) {
                    std::uniform_int_distribution<int> d(0, 99);
                    if (d(keys) < 75) s.app.keys.insert(kFire);
                    // One draw decides the turn, so left and right are never held together: below
                    // 20 is left, 20 to 39 right, and the rest straight on.
                    const int turn = d(keys);
                    if (turn < 20) s.app.keys.insert(kLeft);
                    else if (turn < 40) s.app.keys.insert(kRight);
                    if (d(keys) < 12) s.app.keys.insert(kForward);
                    if (d(keys) < 12) s.app.keys.insert(kBack);
                }
            }
            // Set and removed on every frame, apart from the 25-frame rhythm of the other keys, so
            // the dump key is down exactly as long as pressDump_ names this side.
            if (pressDump_ == &s) s.app.keys.insert(kDumpKey);
            else s.app.keys.erase(kDumpKey);
            // The keys are read first, so that the step plays with this frame's input.
            s.game.updateKeys();
            s.game.handle();
        }
        if (elapsed_ >= nextUpdate_) {
            // Adding to the due time, instead of counting from now, keeps the average at one
            // Update every 62 ms although frames come every 11 or 12 ms.
            nextUpdate_ += 62;
            for (PairSide* s : {&hostSide, &clientSide})
                if (const PacketBytes update = s->game.handleUpdate()) s->session.send(*update, false);
        }
        ++frames_;
    }

    // Leaves out sprites without an id and those that belong to a player, and includes hidden
    // ones. A set makes two sides comparable even if their lists are ordered differently.
    static std::set<uint32_t> synchronisedIds(PairSide& s) {
        std::set<uint32_t> ids;
        for (const auto& head : {s.engine.getSpriteList(), s.engine.getHiddenSpriteList()})
            for (ZTEngineSprite* t = head.get(); t; t = t->getNext().get())
                if (t->getUniqueID() != 0 && t->getPlayerNumber() == 0 && s.game.doISynchThisSprite(t)) ids.insert(t->getUniqueID());
        return ids;
    }

    uint64_t micros_ = 0;
    uint32_t elapsed_ = 0, nextUpdate_ = 62;
    int frames_ = 0;
    // The side whose dump key is held in the next frame, or null for neither.
    const PairSide* pressDump_ = nullptr;
    // Different seeds give the two players different moves, while fixed ones make each run of the
    // match the same.
    std::mt19937 hostKeys_{7}, clientKeys_{8};
};

TEST_F(LongMatch, AfterTwoThousandTicksOfSeededPlayADumpRoundPairsEverySynchronisedSprite) {
    const std::set<uint32_t> start = synchronisedIds(hostSide);
    ASSERT_EQ(start, synchronisedIds(clientSide)) << "both load the arena alike";
    // The arena holds 12 enemies, 3 spawners and 6 blobs, 21 in all, so this catches a level that
    // loaded equally empty on both sides.
    ASSERT_GE(start.size(), 21u);

    const int32_t end = hostSide.engine.getZTTicks() + 2000;
    while (hostSide.engine.getZTTicks() < end) frame(true);
    EXPECT_GT(host.statKills + client.statKills, 0) << "the match was played";
    // These lower limits guard against a match in which little happened, where equal lists would
    // prove nothing.
    EXPECT_GT(host.lastBulletID, 100u);
    EXPECT_GT(client.lastBulletID, 100u);
    EXPECT_GT(link->dropped, 0);
    EXPECT_GT(hostSide.engine.getLastUniqueID(), start.size() + 10) << "the host created sprites during play";

    // The players let go; what is in flight lands. Then each side asks for a round in turn.
    for (int i = 0; i < 100; ++i) frame(false);
    for (PairSide* asking : {&hostSide, &clientSide}) {
        SCOPED_TRACE(asking == &hostSide ? "the host asks" : "the client asks");
        int checks = 0;
        asking->game.onSpriteListChecked = [&](const SpriteListCheck&) { ++checks; };
        pressDump_ = asking;
        frame(false);
        pressDump_ = nullptr;
        // The round is set seconds ahead of the key press, so hundreds of frames pass before the
        // check; 1000 frames allow almost twelve seconds.
        for (int i = 0; i < 1000 && checks == 0; ++i) frame(false);
        ASSERT_EQ(checks, 1);
        const SpriteListCheck& c = asking->game.lastSpriteListCheck;
        EXPECT_GT(c.paired, 10);
        // Compared with a separate count of the asking side's list, so a sprite that the check
        // simply passed over would be noticed.
        EXPECT_EQ(c.paired, static_cast<int32_t>(synchronisedIds(*asking).size()));
        EXPECT_TRUE(c.differing.empty()) << c.differing.size() << " differ";
        EXPECT_TRUE(c.onlyLocal.empty()) << c.onlyLocal.size() << " only on the asking side";
        EXPECT_TRUE(c.onlyRemote.empty()) << c.onlyRemote.size() << " only on the other";
    }
    // Equal lists are not enough for the match to go on: the next ids and seeds have to agree too,
    // and no request may still be waiting.
    EXPECT_EQ(hostSide.engine.getLastUniqueID(), clientSide.engine.getLastUniqueID());
    EXPECT_EQ(hostSide.engine.getLastRandomSeed(), clientSide.engine.getLastRandomSeed());
    EXPECT_EQ(host.pendingList, nullptr);
    EXPECT_EQ(client.pendingList, nullptr);
    EXPECT_EQ(host.creationList, nullptr);
    EXPECT_TRUE(hostSide.session.reasons.empty() && clientSide.session.reasons.empty()) << "nobody was cut off";
}

}  // namespace
}  // namespace game_test
