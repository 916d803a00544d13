// One gameplay controller in a network match, fed packets by hand: the Update it builds (byte
// for byte), when minor updates go out, the shot queue, received shots and their catch-up,
// the remote player's record, created sprites, sprite dumps, and the end of a connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

#include "engine/ds_stream.h"
#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "net/net_address.h"
#include "net_pair.h"

namespace game_test {
namespace {

// The enemy type that the fixture registers with the engine. The tests use it for synchronised
// sprites, as opposed to type 5, which stands for scenery.
constexpr int32_t kEnemy = 200;

// Fixture with one real game controller and no second one. The peer exists as packets: a test
// builds one, passes it through deliver, and then reads the game's fields, the reply, or what the
// session recorded in net.sent, net.reasons and net.disconnects.
class NetPlay : public GameFixture {
protected:
    PairSession net;

    // The app and the host must point to the same session, so that whatever the game sends or asks
    // through either is recorded in one place. The session shares the fixture's clock, so a test
    // that sets clock.ms sets the time for both.
    NetPlay() {
        net.clock = &clock;
        app.net = &net;
        host.net = &net;
        prepareMatchTypes(engine, kEnemy);
    }
    // net belongs to this class and is destroyed before the GameFixture part, while app and host
    // live on in that base. Clearing both pointers here keeps the base teardown from reaching a
    // dead session.
    ~NetPlay() override {
        app.net = nullptr;
        host.net = nullptr;
    }

    // A network match on this side: both ships, this side hosting or not.
    void match(bool hosting) {
        // Called again within one test, this begins a new match on the same fixture; the tables of
        // cases rely on that. The ASSERTs leave this helper alone on failure, so the calling test
        // would still run on.
        startNetworkMatch(game, engine, net, hosting);
        ASSERT_TRUE(game.networked);
        ASSERT_EQ(game.isServer, hosting);
    }

    // Hands the packet to the game in its raw form, as a received one would be, and returns the
    // reply the game built, null when it has none. recving is raised just for the duration of the
    // call, so sends outside it are not taken for sends made while receiving.
    PacketBytes deliver(const std::optional<NetworkPacket>& packet) {
        EXPECT_TRUE(packet);
        net.recving = true;
        PacketBytes reply = game.handlePacket(packet->getRawPacket());
        net.recving = false;
        return reply;
    }
    // Null bytes give nullopt rather than a decoding attempt, so a test can assert on the result
    // whether the game built nothing or built something unreadable.
    static std::optional<NetworkPacket> read(const PacketBytes& bytes) {
        return bytes ? NetworkPacket::initWithPacket(bytes) : std::nullopt;
    }
    // Decodes the reliable sends in the order they were made and drops those that do not decode.
    // The session's list is not cleared, so indices keep counting from the start of the test
    // unless net.sent is cleared by hand.
    std::vector<NetworkPacket> sentReliably() const {
        std::vector<NetworkPacket> v;
        for (const PairSession::Sent& s : net.sent)
            if (s.reliable)
                if (auto p = NetworkPacket::initWithPacket(makePacketBytes(s.bytes))) v.push_back(*p);
        return v;
    }
    // An Update head from the peer; shots and sprites are appended by the caller.
    static std::optional<NetworkPacket> update(uint32_t stamp, int32_t shield = 100, uint32_t lastAcked = 0,
                                               bool minor = false) {
        // lastAcked is the number just before the first shot entry, counted in the peer's own
        // shots: with 4, the first shot appended becomes shot 5. The argument before it, 0 here,
        // is the peer's acknowledgement of our shots; tests that need that one call
        // initUpdateWithScore directly.
        return NetworkPacket::initUpdateWithScore(0, 0, shield, 1, 12, false, 500, 300, 0, 0, 0, 0, 0, lastAcked,
                                                  false, minor, stamp);
    }
    // Filters by kind as well as name, so another sort of sound request that happens to carry the
    // same name is not counted.
    std::vector<SoundRequest> soundsNamed(const std::string& name) const {
        std::vector<SoundRequest> v;
        for (const SoundRequest& r : app.sound.requests)
            if (r.kind == SoundRequest::sound && r.name == name) v.push_back(r);
        return v;
    }
    // Both sides number their shots from 1, so the id alone is ambiguous and the player number is
    // part of the key: 2 for shots the host receives, 1 for shots the client receives.
    ZTEngineSprite* shotWithID(uint32_t id, int32_t player) const {
        return engine.getSpriteByUniqueID(id, player, true, true);
    }
};

// ---- The Update this side builds --------------------------------------------------------------

TEST_F(NetPlay, TheFullAndTheMinorUpdateHaveTheirExactBytes) {
    match(true);
    // The fractions are chosen to be exact in 16.16 fixed point, big-endian. 100.5 is 0x0064 and
    // 0x8000; -12.75 is -13 plus a quarter, so 0xFFF3 and 0x4000.
    game.Player->setPositionX(100.5, -12.75);
    game.Player->setSpeedX(1.5, -0.25);
    game.Player->setRotation(90);
    game.Player->setSpeedRotation(2);
    _structPlayerData& me = game.p1Data;
    me.playerScore = 1234;
    me.playerMissiles = 7;
    me.playerShield = 80;
    me.playerWeaponType = 3;
    me.playerWeaponUpgraded = true;
    me.playerWeaponColor = 11;
    // Stands for five shots already taken from the peer. It has to come back in the third field of
    // the packet as the acknowledgement.
    game.recvBulletID = 5;
    game.accelerated = true;

    // The shot is fired a second before the Update is built, so its own stamp and the packet's
    // stamp differ and cannot be mixed up unnoticed in the bytes.
    clock.ms = 99'000;
    ZTEngine::SpriteRef shot = engine.newSprite(game::kTypePellet, 200, 300);
    shot->setRotation(45);
    shot->setSpeedX(6, 0);
    // Queues the shot for the coming Updates and gives it its identity: the next shot number and
    // the own player number, 1 on the host.
    ASSERT_TRUE(game.handleNewBullet(shot.get()));
    EXPECT_EQ(shot->getUniqueID(), 1u);
    EXPECT_EQ(shot->getPlayerNumber(), 1);

    clock.ms = 100'000;
    // handleUpdate raises the counter first and builds a full update when the result is even. From
    // 1 it goes to 2; from 0 it would go to 1 and be a candidate for a minor one.
    game.updateCounter = 1;  // the next call builds a full update
    const PacketBytes full = game.handleUpdate();
    ASSERT_TRUE(full);
    // The head takes 56 bytes and a shot entry 32, so this packet has 88. The upgraded weapon
    // travels as the negated type: 0xFD is -3 as a signed byte. The pellet type 29 sits in the
    // upper half of its word, like the whole part of a fixed-point number.
    const std::vector<uint8_t> expectedFull = {
        0x00, 0x00, 0x00, 0x05,  // Update
        0x00, 0x01, 0x86, 0xA0,  // stamped 100000
        0x00, 0x00, 0x00, 0x05,  // the peer's shots received up to 5
        0x00, 0x00, 0x00, 0x01,  // the first shot entry is shot 1
        0x01, 0x00,              // one shot, no sprites
        0xFD, 0x0B,              // weapon 3 upgraded, colour 11
        0x00, 0x07, 0x01, 0x00,  // 7 missiles, thrusting, not minor
        0x00, 0x00, 0x04, 0xD2,  // score 1234
        0x00, 0x00, 0x00, 0x50,  // shield 80
        0x00, 0x64, 0x80, 0x00,  // x 100.5
        0xFF, 0xF3, 0x40, 0x00,  // y -12.75
        0x00, 0x5A, 0x00, 0x00,  // rotation 90
        0x00, 0x01, 0x80, 0x00,  // speed x 1.5
        0xFF, 0xFF, 0xC0, 0x00,  // speed y -0.25
        0x00, 0x02, 0x00, 0x00,  // rotation speed 2
        0x00, 0x01, 0x82, 0xB8,  // shot 1 fired at 99000
        0x00, 0xC8, 0x00, 0x00,  // x 200
        0x01, 0x2C, 0x00, 0x00,  // y 300
        0x00, 0x2D, 0x00, 0x00,  // rotation 45
        0x00, 0x06, 0x00, 0x00,  // speed x 6
        0x00, 0x00, 0x00, 0x00,  // speed y 0
        0x00, 0x00, 0x00, 0x00,  // no target
        0x00, 0x1D, 0x00, 0x00,  // a pellet
    };
    EXPECT_EQ(*full, expectedFull);
    EXPECT_FALSE(game.accelerated) << "cleared once an update is built";
    // Counts full updates built since the peer was last heard from; a full update received from
    // the peer sets it back to 0.
    EXPECT_EQ(game.stalledUpdateCount, 1);

    // A turn of 20 degrees is worth a minor update: the head alone, marked minor.
    game.Player->setRotation(110);
    // 62 ms later the stamp goes from 0x000186A0 to 0x000186DE, so a single byte of it changes.
    clock.ms = 100'062;
    const PacketBytes minor = game.handleUpdate();
    ASSERT_TRUE(minor);
    // Keeping the 56 bytes of the head drops the shot entry. The acknowledgement and the number of
    // the first shot stay as they were, although no shot follows.
    std::vector<uint8_t> expectedMinor(expectedFull.begin(), expectedFull.begin() + 56);
    expectedMinor[7] = 0xDE;               // stamped 100062
    expectedMinor[16] = 0x00;              // no shots
    expectedMinor[22] = 0x00;              // no thrust since the last update
    expectedMinor[23] = 0x01;              // minor
    expectedMinor[41] = 0x6E;              // rotation 110
    EXPECT_EQ(*minor, expectedMinor);
    EXPECT_EQ(game.stalledUpdateCount, 1) << "minor updates do not count";
}

// The cases close in on the limits from both sides. A turn of 12 degrees needs help from a move or
// a speed change, 16 is enough alone, and a move without a turn is not enough even at 100. Latency
// blocks the update at 101 and lets it pass at 20.
TEST_F(NetPlay, AMinorUpdateGoesOutOnlyOnANoticeableChangeOverAFastLink) {
    match(false);  // the client steers Player2
    // The turn has to be measured the short way round. From 354 to 6 the plain difference is 348
    // but the turn is 12; from 5 to 355 it is 350 against 10, and without the wrap that first case
    // would be sent.
    struct Case {
        const char* name;
        double lastRotation, rotation;
        double dx, dvx;
        uint32_t latency;
        bool sent;
    } cases[] = {
        {"5 to 355 degrees is 10", 5, 355, 0, 0, 20, false},
        {"10 degrees and a move of 30 is not enough", 5, 355, 30, 0, 20, false},
        {"12 degrees across 0 alone", 354, 6, 0, 0, 20, false},
        {"12 degrees across 0 and a move of 30", 354, 6, 30, 0, 20, true},
        {"12 degrees across 0 and a speed change of 1.2", 354, 6, 0, 1.2, 20, true},
        {"a speed change of 1.6 alone", 0, 0, 0, 1.6, 20, true},
        {"a move of 100 alone", 0, 0, 100, 0, 20, false},
        {"16 degrees alone", 100, 116, 0, 0, 20, true},
        {"16 degrees over a slow link", 100, 116, 0, 0, 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.latency = c.latency;
        ZTEngineSprite& ship = *game.Player2;
        ship.setPositionX(400, 300);
        ship.setSpeedX(0, 0);
        // The last* fields hold the state that the next change is measured against. Setting them
        // back by dx and dvx from the ship's present state gives the wanted difference without
        // running any frames.
        game.lastPositionX = 400 - c.dx;
        game.lastPositionY = 300;
        game.lastSpeedX = -c.dvx;
        game.lastSpeedY = 0;
        game.lastRotation = c.lastRotation;
        ship.setRotation(c.rotation);
        // The counter goes from 0 to 1, which is odd. With a full update due, bytes would come
        // back whatever the change and the case would prove nothing.
        game.updateCounter = 0;  // the next call is a minor candidate
        const PacketBytes bytes = game.handleUpdate();
        EXPECT_EQ(bytes != nullptr, c.sent);
        // Guards against a full update slipping in: the bytes must also be marked minor.
        if (bytes) { EXPECT_TRUE(read(bytes)->getUpdateIsMinor()); }
    }
}

TEST_F(NetPlay, APeerSilentForFourFullUpdatesStopsOnlyTheMinorOnes) {
    match(true);
    // Four is the count at which minor updates stop. The loop then makes six calls: the three odd
    // ones return null, the three even ones build full updates and raise the count from 4 to 7.
    game.stalledUpdateCount = 4;
    for (int i = 0; i < 6; ++i) {
        game.Player->setRotation(game.Player->getRotation() + 40);  // always worth a minor update
        const PacketBytes bytes = game.handleUpdate();
        // Read after the call, since handleUpdate has already moved the counter on by then.
        const bool full = game.updateCounter % 2 == 0;
        ASSERT_EQ(bytes != nullptr, full) << "call " << game.updateCounter;
        if (full) { EXPECT_FALSE(read(bytes)->getUpdateIsMinor()); }
    }
    EXPECT_EQ(game.stalledUpdateCount, 7);
    deliver(update(clock.ms));
    EXPECT_EQ(game.stalledUpdateCount, 0) << "a full update from the peer";
    game.Player->setRotation(game.Player->getRotation() + 40);
    // This is the seventh call, an odd one, so whatever comes back can only be a minor update. It
    // shows that the count of 0 lifted the block.
    EXPECT_TRUE(game.handleUpdate()) << "minor updates go out again";
}

// Shots stay queued until the peer acknowledges them, and full updates repeat them from the oldest
// on. A lost packet therefore loses no shot, at the price of sending some more than once.
TEST_F(NetPlay, UnacknowledgedShotsTravelOldestFirstAsFarAsTheyFit) {
    match(true);
    for (int i = 0; i < 300; ++i) {
        // The x position is the loop index, so shot n lies at x = n - 1. That lets the test tell
        // from an entry's position whether the right shot stands under the id.
        ZTEngine::SpriteRef shot = engine.newSprite(game::kTypePellet, i, 0);
        ASSERT_TRUE(game.handleNewBullet(shot.get()));
    }
    game.updateCounter = 1;
    auto packet = read(game.handleUpdate());
    ASSERT_TRUE(packet);
    // The head of 56 bytes and 44 entries of 32 make 56 + 1408 = 1464 exactly; a 45th entry would
    // go over.
    EXPECT_EQ(packet->countBulletSprites(), 44) << "the packet is full at 1464 bytes";
    EXPECT_EQ(packet->getBulletIDByIndex(0), 1u);
    EXPECT_EQ(packet->getBulletIDByIndex(43), 44u);
    EXPECT_DOUBLE_EQ(packet->getBulletPositionXByIndex(43), 43);

    // The peer acknowledges 44: those are freed and the next full update starts at 45.
    auto ack = NetworkPacket::initUpdateWithScore(0, 0, 100, 1, 12, false, 0, 0, 0, 0, 0, 0, 44, 0, false, false, clock.ms);
    // The 44 in this packet is the argument for our shots, which update() leaves at 0. The one
    // after it concerns the peer's own shots and stays 0 because the packet carries none.
    deliver(ack);
    EXPECT_EQ(game.doneBulletID, 44u);
    game.updateCounter = 1;
    packet = read(game.handleUpdate());
    EXPECT_EQ(packet->getBulletIDByIndex(0), 45u);
    EXPECT_DOUBLE_EQ(packet->getBulletPositionXByIndex(0), 44);
    int queued = 0;
    // Walks with plain pointers, since the queue owns its nodes through bulletHead and next. 300
    // fired less 44 freed leaves 256.
    for (const _structBulletData* b = game.bulletHead.get(); b; b = b->next.get()) ++queued;
    EXPECT_EQ(queued, 256);

    // An acknowledgement of shots never fired is not taken.
    auto bogus = NetworkPacket::initUpdateWithScore(0, 0, 100, 1, 12, false, 0, 0, 0, 0, 0, 0, 5000, 0, false, false, clock.ms);
    // The last shot fired is 300, so 5000 lies ahead of anything sent. Taking it would free shots
    // the peer has not received and they would not be repeated.
    deliver(bogus);
    EXPECT_EQ(game.doneBulletID, 44u);
}

TEST_F(NetPlay, TheClientReportsOnlyTheSynchronisedSpritesItSimulates) {
    match(false);
    ZTEngine::SpriteRef enemy = engine.newSynchronizedSprite(kEnemy, 10, 20, 0);
    // From here on come the candidates that must be left out: a child of another sprite, an
    // enemy's shot, scenery and the own ship. All but the ship are made as synchronised sprites,
    // and the ship is given an identity, so having one cannot be what decides.
    ZTEngine::SpriteRef child = engine.newSynchronizedSprite(kEnemy, 0, 0, 0);
    child->setParent(enemy.get());
    ZTEngine::SpriteRef enemyShot = engine.newSynchronizedSprite(273, 0, 0, 0);
    enemyShot->setSolidState(game::kSolidEnemy);
    ZTEngine::SpriteRef scenery = engine.newSynchronizedSprite(5, 0, 0, 0);
    game.Player2->setUniqueID(77, 77, 0);
    game.updateCounter = 1;
    const auto packet = read(game.handleUpdate());
    ASSERT_TRUE(packet);
    // A count of 1 together with the first enemy's id shows that none of the four others got in.
    ASSERT_EQ(packet->countUpdatedSprites(), 1);
    EXPECT_EQ(packet->getUpdatedSpriteByIndex(0), enemy->getUniqueID());
    EXPECT_DOUBLE_EQ(packet->getSpritePositionXByIndex(0), 10);

    match(true);
    game.updateCounter = 1;
    EXPECT_EQ(read(game.handleUpdate())->countUpdatedSprites(), 0) << "the host's updates carry no sprites";
}

TEST_F(NetPlay, NoUpdateWithoutANetworkMatchAndTheOwnShip) {
    // No match has been started yet, so there is neither a peer nor a ship to report.
    EXPECT_EQ(game.handleUpdate(), nullptr);
    match(true);
    game.Player.reset();
    EXPECT_EQ(game.handleUpdate(), nullptr) << "the host steers Player";
    // A call that builds nothing for want of a ship leaves the counter alone, so the alternation
    // of full and minor updates does not shift.
    EXPECT_EQ(game.updateCounter, 0);
    match(false);
    game.Player2.reset();
    EXPECT_EQ(game.handleUpdate(), nullptr) << "the client steers Player2";
    match(true);
    // Clears just the network flag and keeps the ship, to separate this condition from the missing
    // ship above.
    game.networked = false;
    EXPECT_EQ(game.handleUpdate(), nullptr);
    // Outside a network match the shot is still accepted, but it does not enter the queue: with no
    // peer to acknowledge it, it would stay there.
    EXPECT_TRUE(game.handleNewBullet(engine.newSprite(29, 0, 0).get()));
    EXPECT_EQ(game.bulletHead, nullptr);
}

// ---- Shots received -----------------------------------------------------------------------------

// At 60 Hz a received shot is caught up in steps of 25 ms of its age, each tested for a hit;
// two seconds or more, or no age at all, leave it where it was fired, untested.
TEST_F(NetPlay, AReceivedShotIsCaughtUpByItsAge) {
    // At 60 Hz a step of 25 ms is 1.5 frames. A shot 1000 ms old takes 40 steps to frame 60, and
    // at speed 10 travels 600 units. A wall at frame 60 is met by the last step; one at 61.5 would
    // need a 41st. 600 ms gives 24 steps and 36 frames.
    struct Case {
        const char* name;
        uint32_t ageMs;
        double wallAtFrames;  // a wall on the path this many frames out; <0 none
        bool hits;
        double endsAtFrames;  // where the shot ends when nothing is hit
    } cases[] = {
        {"1000 ms, nothing on the way", 1000, -1, false, 60},
        {"1000 ms, a wall at the firing point", 1000, 0, true, 0},
        {"1000 ms, a wall at the last step", 1000, 60, true, 0},
        {"1000 ms, a wall one step beyond", 1000, 61.5, false, 60},
        {"2000 ms", 2000, 0, false, 0},
        {"0 ms", 0, 0, false, 0},
        {"600 ms", 600, -1, false, 36},
    };
    engine.setScreenRefreshRate(60);
    uint32_t nextId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        match(true);
        // Shot numbers rise from case to case although the match starts anew, so the received
        // counter is set to just before the next one. Otherwise the entry's number and the game's
        // would not follow on from each other.
        game.recvBulletID = nextId - 1;
        const double x0 = 1000, y0 = 2000, vx = 10;
        ZTEngine::SpriteRef wall;
        // In the cases of 2000 ms and 0 ms the wall stands at the firing point itself. A shot that
        // was tested there would hit, so the missing hit shows that no test was made.
        if (c.wallAtFrames >= 0) wall = sprite(1, x0 + 5 + c.wallAtFrames * vx, y0 + 5);
        auto packet = update(clock.ms, 100, nextId - 1);
        ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypePellet, clock.ms - c.ageMs, x0, y0, vx, 0, 0, 0));
        deliver(packet);
        ZTEngineSprite* shot = shotWithID(nextId, 2);
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(shot->getKissOfDeathFlag(), c.hits);
        // The end position is checked for shots that survive; endsAtFrames means nothing in a case
        // that hits.
        if (!c.hits) { EXPECT_NEAR(shot->getPositionX(), x0 + c.endsAtFrames * vx, 1e-6); }
        EXPECT_EQ(game.recvBulletID, nextId);
        if (wall) engine.killSprite(wall.get());
        engine.killSprite(shot);
        // Wall and shot must be gone from the engine before the next case, or the old wall could
        // stop the next shot on the same path.
        engine.disposeOfDeadSprites();
        ++nextId;
    }
}

TEST_F(NetPlay, APauseIsTakenOutOfTheAgeOfShotsFiredBeforeIt) {
    engine.setScreenRefreshRate(60);
    match(true);
    clock.ms = 5500;
    // A pause of 3000 ms, from 2000 to 5000. The shot fired at 1000 is 4500 ms old by the clock,
    // which would be too old to catch up at all; less the pause it is 1500 ms old.
    game.pausedTime = 2000;
    game.resumeTime = 5000;
    auto packet = update(5500);
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypePellet, 1000, 0, 0, 1, 0, 0, 0));  // 1500 ms old
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypePellet, 5100, 0, 500, 1, 0, 0, 0));  // after: 400 ms
    deliver(packet);
    EXPECT_NEAR(shotWithID(1, 2)->getPositionX(), 90, 1e-6) << "1500 ms is 90 frames at 60 Hz";
    // Fired after the game resumed, so nothing is subtracted: 5500 - 5100 = 400 ms, which is 16
    // steps of 1.5 frames, or 24 units at speed 1.
    EXPECT_NEAR(shotWithID(2, 2)->getPositionX(), 24, 1e-6);
}

// For pellets and waves the delay is 125 ms less the time by which the shot came before the
// packet's stamp: 60 ms before gives 65. At 125 nothing is left and the sound is dropped. Missiles
// sound at once, however old.
TEST_F(NetPlay, ShotSoundsAreDelayedToWhenTheyWereFired) {
    struct Case {
        const char* name;
        int32_t type;
        uint32_t beforeStamp;
        const char* sound;
        double delay;  // < 0: no sound
    } cases[] = {
        {"a pellet 60 ms before the stamp", game::kTypePellet, 60, "Pellet", 65},
        {"a pellet at the stamp", game::kTypePellet, 0, "Pellet", 125},
        {"a pellet 124 ms before", game::kTypePellet, 124, "Pellet", 1},
        {"a pellet 125 ms before", game::kTypePellet, 125, "Pellet", -1},
        {"a wave 30 ms before", game::kTypeWave, 30, "Wave", 95},
        {"a missile 10 ms before", game::kTypeMissile, 10, "Missile", 0},
        {"a missile 400 ms before", game::kTypeMissile, 400, "Missile", 0},
    };
    uint32_t nextId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        match(true);
        game.recvBulletID = nextId - 1;
        // Each case looks at its own sounds; a request left from an earlier case would spoil the
        // count of exactly one.
        app.sound.requests.clear();
        // The stamp lies 20 ms behind the clock, so the two can be told apart. Measured from
        // arrival, the first case would give 45 instead of 65.
        const uint32_t stamp = clock.ms - 20;
        auto packet = update(stamp, 100, nextId - 1);
        ASSERT_TRUE(packet->addBulletSpriteToUpdate(c.type, stamp - c.beforeStamp, 400, 300, 0, 0, 0, 0));
        deliver(packet);
        const auto heard = soundsNamed(c.sound);
        if (c.delay < 0) {
            EXPECT_TRUE(heard.empty());
        } else {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_DOUBLE_EQ(heard[0].delay, c.delay);
        }
        ++nextId;
    }
}

TEST_F(NetPlay, ReceivedShotsTakeThePeersInkIdentityAndRole) {
    match(false);  // the host's shots arrive at the client
    ZTEngine::SpriteRef target = engine.newSynchronizedSprite(kEnemy, 900, 900, 0);
    auto packet = update(clock.ms);
    // The target travels as a unique id and is looked up again on this side, which works because
    // synchronised sprites carry the same identity on both machines.
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypeHoming, clock.ms, 10, 10, 1, 1, 30, target->getUniqueID()));
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypeMissile, clock.ms, 10, 10, 1, 1, 30, 0));
    // Entries 3 and 4 leave no shot that can be found by its id, yet they take up their numbers.
    // If they did not count as received, the peer would go on repeating them.
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(-1, clock.ms, 10, 10, 0, 0, 0, 0));
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypeEnemyShot, clock.ms, 10, 10, 0, 0, 0, 0));
    const int32_t before = engine.getSuperSpriteCount();
    deliver(packet);
    ZTEngineSprite* homing = shotWithID(1, 1);
    ASSERT_NE(homing, nullptr);
    EXPECT_EQ(homing->getTarget().get(), target.get());
    EXPECT_NEAR(homing->getColorRed(), 226 / 255.0, 0.1 + 1e-9);
    // The 12 is the colour argument that update() puts into the head. The missile below does not
    // take it but has a colour of its own for player 1.
    EXPECT_EQ(homing->getExtra2(), 12) << "the colour the Update names";
    EXPECT_EQ(homing->getSolidState(), game::kSolidPlayer);
    EXPECT_DOUBLE_EQ(homing->getScaleX(), 0.6);
    ZTEngineSprite* missile = shotWithID(2, 1);
    ASSERT_NE(missile, nullptr);
    EXPECT_EQ(missile->getExtra2(), game::kColorMissile2P1);
    EXPECT_EQ(missile->getColorRed(), 0);
    EXPECT_EQ(shotWithID(3, 1), nullptr) << "a lava hit makes only a spark";
    EXPECT_EQ(shotWithID(4, 1), nullptr) << "an enemy's shot is not a player's";
    EXPECT_EQ(game.recvBulletID, 4u);
    EXPECT_GT(engine.getSuperSpriteCount(), before);

    // The peer repeats them until acknowledged: nothing is made twice.
    const int32_t count = engine.getSuperSpriteCount();
    // The same packet again holds numbers 1 to 4, and 4 has been received, so nothing in it is
    // new. The unchanged count covers the spark as well, which has no shot id to search for.
    deliver(packet);
    EXPECT_EQ(engine.getSuperSpriteCount(), count);
}

// Shot ids are counted modulo 2^32 on both sides.
TEST_F(NetPlay, ShotIdsCarryOnAcrossTheWrap) {
    match(true);
    // Shot 0xFFFFFFFE counts as received, so of the three entries the first is a repeat and the
    // other two are new. A plain greater-than would take the last, numbered 0, for an old one.
    game.recvBulletID = 0xFFFF'FFFEu;
    auto packet = update(clock.ms, 100, 0xFFFF'FFFDu);  // entries 0xFFFFFFFE, 0xFFFFFFFF, 0
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypePellet, clock.ms, i * 50, 0, 0, 0, 0, 0));
    deliver(packet);
    EXPECT_EQ(game.recvBulletID, 0u);
    EXPECT_EQ(shotWithID(0xFFFF'FFFEu, 2), nullptr) << "already applied";
    EXPECT_NE(shotWithID(0xFFFF'FFFFu, 2), nullptr);
    EXPECT_NE(shotWithID(0, 2), nullptr);

    // Sending is put at the same edge: the three shots below become 0xFFFFFFFF, 0 and 1.
    game.lastBulletID = 0xFFFF'FFFEu;
    game.doneBulletID = 0xFFFF'FFFEu;
    for (int i = 0; i < 3; ++i) game.handleNewBullet(engine.newSprite(game::kTypePellet, i, 0).get());
    EXPECT_EQ(game.lastBulletID, 1u);
    // The acknowledgement of 0 covers the first two of the three shots. It is two steps ahead of
    // doneBulletID although it is the smaller number, and it must leave shot 1 queued.
    deliver(NetworkPacket::initUpdateWithScore(0, 0, 100, 1, 12, false, 0, 0, 0, 0, 0, 0, 0, 0, false, false, clock.ms));
    EXPECT_EQ(game.doneBulletID, 0u) << "0 comes after 0xFFFFFFFF";
    game.updateCounter = 1;
    const auto sent = read(game.handleUpdate());
    ASSERT_EQ(sent->countBulletSprites(), 1);
    EXPECT_EQ(sent->getBulletIDByIndex(0), 1u);
}

// ---- The remote player --------------------------------------------------------------------------

TEST_F(NetPlay, AnUpdateOlderThanThePeersDeathDoesNotBringTheShipBack) {
    match(true);
    clock.ms = 50'000;
    // The event is stamped a second before the present, which leaves room for one Update stamped
    // before the death and one stamped after it, both believable as late arrivals.
    deliver(NetworkPacket::initGameEventWithKind(kGameEventPlayerDied, 49'000));
    EXPECT_EQ(game.p2Data.playerShield, 0);
    EXPECT_NE(game.p2Data.playerRespawnTick, 0);
    EXPECT_EQ(game.Player2->getColorAlpha(), 0);

    // Ten milliseconds before the death, with a shield of 80. It arrives after the event, so going
    // by arrival order would revive a ship that the peer has already lost.
    deliver(update(48'990, 80));
    EXPECT_NE(game.p2Data.playerRespawnTick, 0) << "stamped before the death";
    EXPECT_EQ(game.p2Data.playerShield, 0);
    EXPECT_EQ(game.Player2->getColorAlpha(), 0);

    deliver(update(49'010, 80));
    EXPECT_EQ(game.p2Data.playerRespawnTick, 0) << "the peer's ship lives again";
    EXPECT_EQ(game.p2Data.playerShield, 80);
    EXPECT_EQ(game.Player2->getColorAlpha(), 1);
}

TEST_F(NetPlay, AShieldHitOlderThanTheLastUpdateLeavesTheShieldToIt) {
    match(false);
    deliver(update(10'000, 90));
    EXPECT_EQ(game.p1Data.playerShield, 90);
    // The hit is stamped 10 ms before the Update already applied, so that Update's 90 is the newer
    // knowledge. The flash and the sound happen all the same.
    deliver(NetworkPacket::initGameEventWithKind(kGameEventShieldHit, 9'990, 40));
    EXPECT_EQ(game.p1Data.playerShield, 90);
    EXPECT_EQ(game.Player->getExtra3(), game::kHitFlashTicks) << "but it flashes";
    // Newer than the Update, so this one sets the shield, and the negative value is held at 0.
    // With the older hit that makes two sounds.
    deliver(NetworkPacket::initGameEventWithKind(kGameEventShieldHit, 10'010, -5));
    EXPECT_EQ(game.p1Data.playerShield, 0);
    EXPECT_EQ(soundsNamed("Hit").size(), 2u);
}

// The host follows the states the client reports for the synchronised sprites, restarting the
// smoothing only on a noticeable difference; either side shows a sprite an Update names.
TEST_F(NetPlay, SpriteStatesInAnUpdateAreFollowedOnTheHostAndShowTheSprite) {
    // The limits lie between half a degree and one degree for the rotation, and between 0.05 and
    // 0.2 for x. The last case crosses 0 degrees, where the states are one degree apart by the
    // short way.
    struct Case {
        const char* name;
        double rotation;       // the host's sprite
        double dx, entryRotation;
        bool restarts;
    } cases[] = {
        {"0.05 in x and half a degree", 10, 0.05, 10.5, false},
        {"a degree", 10, 0, 11, true},
        {"0.2 in x", 10, 0.2, 10, true},
        {"359.5 against 0.5", 0.5, 0, 359.5, true},
    };
    match(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZTEngine::SpriteRef s = engine.newSynchronizedSprite(kEnemy, 100, 100, 0);
        s->setRotation(c.rotation);
        // Hidden beforehand so that the flag shows whether the packet's entry was applied, even
        // where the difference is too small to restart the smoothing.
        engine.hideSprite(s.get());
        auto packet = update(clock.ms);
        ASSERT_TRUE(packet->addUpdatedSpriteToUpdate(s->getUniqueID(), 100 + c.dx, 100, 0, 0, c.entryRotation));
        // An id that matches no sprite must be passed over without disturbing the entry before it;
        // sprites may be gone here while a packet naming them is under way.
        ASSERT_TRUE(packet->addUpdatedSpriteToUpdate(s->getUniqueID() + 100, 0, 0, 0, 0, 0));  // no such sprite
        deliver(packet);
        EXPECT_FALSE(s->getHiddenFlag());
        // The packet alone does not show a restart. One smoothing step moves the sprite off its
        // old state if a new goal was set, and leaves it alone if none was.
        s->interpolate();
        EXPECT_EQ(s->getRotation() != c.rotation || s->getPositionX() != 100, c.restarts);
    }

    match(false);
    ZTEngine::SpriteRef s = sprite(kEnemy, 100, 100);
    s->setUniqueID(999, 1, 0);
    engine.hideSprite(s.get());
    auto packet = update(clock.ms);
    // The entry names position 0, far from the sprite's 100. If the client followed it, the
    // smoothing step below would pull the sprite away.
    ASSERT_TRUE(packet->addUpdatedSpriteToUpdate(s->getUniqueID(), 0, 0, 0, 0, 0));
    deliver(packet);
    EXPECT_FALSE(s->getHiddenFlag()) << "a sprite the host reveals";
    s->interpolate();
    EXPECT_DOUBLE_EQ(s->getCenterPositionX(), 100) << "the client only shows";
}

TEST_F(NetPlay, ThePeersEventsAndStatisticsReachTheRemoteRecord) {
    match(true);
    deliver(NetworkPacket::initGameEventWithKind(kGameEventBeam, clock.ms));
    EXPECT_TRUE(game.p2Data.beamActive);
    EXPECT_EQ(soundsNamed("Beam").size(), 1u);
    // The stamp doubles as the switch for the beam: any other value turns it on, 0 turns it off.
    deliver(NetworkPacket::initGameEventWithKind(kGameEventBeam, 0));
    EXPECT_FALSE(game.p2Data.beamActive);

    game.p2Data.playerScore = 300;
    const double shadow = game.shadowScore;
    deliver(NetworkPacket::initGameStats(1000, 40, 12, 3));
    EXPECT_TRUE(game.receivedPeerStats);
    EXPECT_EQ(game.p2Data.playerScore, 1000);
    // The shadow score moves by the difference between the new and the old score, 1000 - 300 =
    // 700, not by the whole new score. Setting 300 first is what tells the two apart.
    EXPECT_DOUBLE_EQ(game.shadowScore, shadow + 700);
    EXPECT_EQ(game.p2Data.statShots, 40);
    EXPECT_EQ(game.p2Data.statHits, 12);
    EXPECT_EQ(game.p2Data.statPickups, 3);
    EXPECT_EQ(game.p1Data.statShots, 0) << "the own record is left alone";
}

// The peer's last packets may still arrive once this side has left the match for a menu.
TEST_F(NetPlay, PlayPacketsAfterTheMatchWasLeftChangeNothing) {
    match(true);
    // The connection and the match data are still there; just the running flag is down. The
    // packets are well formed and would be applied in a running match, so the flag alone decides.
    game.gameRunningFlag = false;  // back on the set-up screen or in the lobby
    auto packet = update(clock.ms, 40);
    ASSERT_TRUE(packet->addBulletSpriteToUpdate(game::kTypePellet, clock.ms, 1000, 2000, 10, 0, 0, 0));
    EXPECT_EQ(deliver(packet), nullptr);
    EXPECT_EQ(shotWithID(1, 2), nullptr);
    // The shot is not counted as received either, and the shield stays at its starting 100 instead
    // of the 40 in the packet.
    EXPECT_EQ(game.recvBulletID, 0u);
    EXPECT_EQ(game.p2Data.playerShield, 100);
    deliver(NetworkPacket::initGameStats(1000, 40, 12, 3));
    EXPECT_FALSE(game.receivedPeerStats);
    EXPECT_EQ(game.p2Data.playerScore, 0);
}

// A peer's score may be any 32-bit number: it is held within the score limit, so that the
// cooperative total and the next kill both still fit.
TEST_F(NetPlay, APeersScoreIsHeldWithinTheScoreLimit) {
    match(true);
    game.p1Data.playerScore = 500;
    // The largest and the smallest 32-bit numbers, one through an Update and one through the
    // statistics, so both ways by which a peer's score gets in are covered.
    deliver(NetworkPacket::initUpdateWithScore(std::numeric_limits<int32_t>::max(), 0, 100, 1, 12, false, 500, 300, 0,
                                               0, 0, 0, 0, 0, false, false, clock.ms));
    EXPECT_EQ(game.p2Data.playerScore, GameDelegate::kScoreLimit);
    deliver(NetworkPacket::initGameStats(std::numeric_limits<int32_t>::min(), 1, 1, 1));
    EXPECT_EQ(game.p2Data.playerScore, -GameDelegate::kScoreLimit);
    // The peer's ship dies here at the bottom of the range: the score stays there.
    game.p2Data.playerShield = 0;
    // No shield and no respawn time is how a death not yet dealt with looks to checkPlayerSpawn.
    // Any points it takes off for the death must not push the score below the lower limit.
    game.p2Data.playerRespawnTick = 0;
    game.checkPlayerSpawn(game.p2Data);
    EXPECT_EQ(game.p2Data.playerScore, -GameDelegate::kScoreLimit);
}

TEST_F(NetPlay, APauseFromThePeerPausesHereWithoutAnEcho) {
    match(true);
    deliver(NetworkPacket::initUserEventWithKind(kUserEventPause, std::nullopt, clock.ms));
    EXPECT_EQ(game.pausedTime, clock.ms);
    // The local pause is announced to the peer, so a received one has to be kept apart from it;
    // otherwise the two sides would answer each other's pause.
    EXPECT_TRUE(sentReliably().empty()) << "a received pause is not sent back";
    clock.ms += 500;
    deliver(NetworkPacket::initUserEventWithKind(kUserEventResume, std::nullopt, clock.ms));
    EXPECT_EQ(game.resumeTime, clock.ms);
    EXPECT_TRUE(sentReliably().empty());
}

// ---- Created sprites -----------------------------------------------------------------------------

TEST_F(NetPlay, TheHostsCreatedSpriteWaitsHiddenForTheClientsIdentity) {
    match(true);
    ZTEngine::SpriteRef made = sprite(kEnemy, 100, 100);
    made->setColorR(0.5, 0, 0, 1);
    const uint32_t last = engine.getLastUniqueID();
    // The host cannot give the sprite its identity yet, so it hides it, sends the request reliably
    // and puts it in creationList until the client's response arrives.
    game.prepareCreateRequest(made.get(), true);
    EXPECT_TRUE(made->getHiddenFlag());
    EXPECT_TRUE(made->getKeepHidden());
    const auto sent = sentReliably();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getPacketKind(), kPacketCreatedSprite);
    EXPECT_EQ(sent[0].getCreatedMasterID(), kEnemy);
    EXPECT_EQ(sent[0].getCreatedLastUniqueID(), last) << "nothing in flight: the client checks its counter";
    // The colour goes out as one byte per channel and is cut off, not rounded: 0.5 * 255 = 127.5
    // becomes 127.
    EXPECT_NEAR(sent[0].getCreatedColorR(), 127 / 255.0, 1e-9);

    ZTEngine::SpriteRef killed = sprite(kEnemy, 100, 100);
    game.prepareCreateRequest(killed.get(), false);
    // With a request still open the two counters may rightly differ, so 0 is sent in place of the
    // counter and the client skips the comparison.
    EXPECT_EQ(sentReliably()[1].getCreatedLastUniqueID(), 0u) << "one is in flight";
    // Killed while its request is open. The request has to stay in the list, because the client
    // takes an identity for it in any case.
    engine.killSprite(killed.get());
    EXPECT_FALSE(killed->getKeepHidden());

    // Responses carry no reference to a request, so they are matched by order. The second one
    // below finds the killed sprite's entry and moves the counter on without reviving it.
    deliver(NetworkPacket::initCreatedResponse(1));
    EXPECT_EQ(made->getUniqueID(), last + 1) << "the oldest request is answered first";
    EXPECT_FALSE(made->getHiddenFlag());
    deliver(NetworkPacket::initCreatedResponse(2));
    EXPECT_EQ(engine.getLastUniqueID(), last + 2) << "a killed sprite still takes its step";
    EXPECT_EQ(game.creationList, nullptr);
    // A response too many must not move the counter, or the identities given out from here on
    // would differ from the client's.
    deliver(NetworkPacket::initCreatedResponse(3));
    EXPECT_EQ(engine.getLastUniqueID(), last + 2) << "nothing waits";
}

TEST_F(NetPlay, TheClientMakesWhatTheHostAnnouncesAndTakesAnIdentityForAnything) {
    // The client's counter has to take the same step as the host's for each announcement, whether
    // or not a sprite comes of it. One left out would shift the identities of the sprites that
    // follow.
    match(false);
    struct Case {
        const char* name;
        int32_t type;
        bool made;
    } cases[] = {{"an enemy", kEnemy, true}, {"scenery", 5, false}, {"an unknown type", 4000, false},
                 {"a hard piece", game::kTypeHardPiece, false}};
    // The hard piece is given an enemy's solid state, so its refusal must come from its type and
    // not from being harmless.
    engine.getMasterSpriteNumber(game::kTypeHardPiece)->setDefaultSolidState(game::kSolidEnemy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t last = engine.getLastUniqueID();
        auto packet = NetworkPacket::initCreatedSprite(c.type, 40, 50, 90, 1, 2, clock.ms, 0);
        packet->setCreatedColorR(0, 1, 0, 1);
        const auto reply = read(deliver(packet));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->getPacketKind(), kPacketCreatedResponse);
        EXPECT_EQ(engine.getLastUniqueID(), last + 1);
        ZTEngineSprite* s = engine.getSpriteByUniqueID(last + 1, 0, true, true);
        EXPECT_EQ(s != nullptr, c.made);
        // The reply is sent even when nothing was made, with 0 for the sprite. The host needs it
        // to take the oldest request off its list.
        EXPECT_EQ(reply->getCreateResponseSpriteID(), c.made ? last + 1 : 0u);
        if (s) {
            EXPECT_DOUBLE_EQ(s->getPositionX(), 40);
            EXPECT_DOUBLE_EQ(s->getRotation(), 90);
            EXPECT_DOUBLE_EQ(s->getColorGreen(), 1);
        }
    }
}

TEST_F(NetPlay, ACreatedSpriteReachingTheHostIsIgnored) {
    match(true);
    const uint32_t last = engine.getLastUniqueID();
    // The counter in the packet is five ahead. The host hands out the announcements itself, so it
    // neither replies nor follows that counter.
    EXPECT_EQ(deliver(NetworkPacket::initCreatedSprite(kEnemy, 0, 0, 0, 0, 0, clock.ms, last + 5)), nullptr);
    EXPECT_EQ(engine.getLastUniqueID(), last);
}

TEST_F(NetPlay, ACounterOutOfReachEndsTheMatchAndChangesNothing) {
    match(false);
    const uint32_t last = engine.getLastUniqueID();
    // The first value beyond the permitted lead. Catching up to a counter that a packet can set
    // freely would have no bound, so the match ends with -8 instead.
    const uint32_t far = last + ZTEngine::kMaxSynchronizedLead + 1;
    EXPECT_EQ(deliver(NetworkPacket::initCreatedSprite(kEnemy, 0, 0, 0, 0, 0, clock.ms, far)), nullptr);
    EXPECT_EQ(net.reasons, std::vector<int32_t>{-8});
    EXPECT_EQ(net.disconnects, 1);
    EXPECT_EQ(engine.getLastUniqueID(), last);
    ZTEngine::SpriteRef enemy = engine.newSynchronizedSprite(kEnemy, 0, 0, 0);
    // Worked out anew, because making the enemy has moved the counter. The same distance from the
    // old value would be just within reach.
    const uint32_t farther = engine.getLastUniqueID() + ZTEngine::kMaxSynchronizedLead + 1;
    EXPECT_EQ(deliver(NetworkPacket::initDestroyedSprite(enemy->getUniqueID(), 0, kDestroyKill, true, false, clock.ms, 1,
                                                         farther)),
              nullptr);
    // The counter is checked before the kill is carried out, so a packet that ends the match
    // leaves the sprite as it was.
    EXPECT_FALSE(enemy->getKissOfDeathFlag());
    EXPECT_EQ(net.disconnects, 2);
}

TEST_F(NetPlay, DestroyPacketsOfAnUnknownKindAreIgnored) {
    match(false);
    ZTEngine::SpriteRef enemy = engine.newSynchronizedSprite(kEnemy, 0, 0, 0);
    // Apart from the kind the packet is valid and names a living enemy, so an effect on the sprite
    // or the kill count could come from nothing but the kind.
    EXPECT_EQ(deliver(NetworkPacket::initDestroyedSprite(enemy->getUniqueID(), 0, 9, true, false, clock.ms, 1, 0)), nullptr);
    deliver(NetworkPacket::initDestroyedResponse(enemy->getUniqueID(), 0, -3, true, false, clock.ms, 1));
    EXPECT_FALSE(enemy->getKissOfDeathFlag());
    EXPECT_EQ(game.statKills, 0);
}

// ---- Sprite dumps ---------------------------------------------------------------------------------

TEST_F(NetPlay, ADumpGoesOutIn45EntryPacketsTheLastOneMarked) {
    match(true);
    // The counts lie on the edges of the packet size: 45 fills one packet, 46 needs a second, 91 a
    // third. For 0 the rounded division gives 0 packets and the minimum of 1 applies.
    for (int n : {0, 45, 46, 91}) {
        SCOPED_TRACE(n);
        // Swapping in an empty list returns the old one, which is then killed. Only the n sprites
        // made below are left to be dumped.
        engine.killSpriteList(engine.setSpriteList(nullptr));
        for (int i = 0; i < n; ++i) engine.newSynchronizedSprite(kEnemy, i, 0, 0);
        net.sent.clear();
        game.spriteDumpRequested = 123'456;
        EXPECT_TRUE(game.dumpSpriteList(false));
        EXPECT_EQ(game.spriteDumpRequested, 0u);
        const auto sent = sentReliably();
        ASSERT_EQ(static_cast<int>(sent.size()), std::max(1, (n + 44) / 45)) << "an empty dump still says it ended";
        int entries = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].getPacketKind(), i + 1 == sent.size() ? kPacketSpriteDumpLast : kPacketSpriteDumpMore);
            // The packets carry the time of the request that asked for the dump, although the
            // field itself has been cleared by now.
            EXPECT_EQ(sent[i].getSpriteDumpTimestamp(), 123'456u);
            entries += sent[i].countSpritesInDump();
        }
        EXPECT_EQ(entries, n);
    }
}

TEST_F(NetPlay, ThePeersDumpIsTakenOnlyWhileTheOwnRoundWaitsAndOnlySoFar) {
    match(true);
    const auto chunk = [](bool last, uint32_t firstId, int n) {
        auto p = NetworkPacket::initSpriteDumpRequest(1, last);
        for (int i = 0; i < n; ++i) p->appendSpriteDumpID(firstId + i, 7, kEnemy, 0, 0, 0, 0, 0);
        return p;
    };
    // spriteDumpTimestamp is 0, so no round is open here and a dump has nothing to be compared
    // with. It gets no reply and leaves nothing behind.
    EXPECT_EQ(deliver(chunk(true, 1, 3)), nullptr) << "no round of ours";
    EXPECT_EQ(game.remoteSpriteDump, nullptr);
    EXPECT_FALSE(game.spriteDumpCompleted);

    game.spriteDumpTimestamp = clock.ms + 4000;
    // 23 chunks of 45 make 1035 entries against a limit of 1000. After 22 chunks there are 990, so
    // the last one adds 10 and loses 35; it is still answered and still completes the dump.
    for (int i = 0; i < 23; ++i) {
        const auto reply = read(deliver(chunk(i == 22, 1 + 45 * i, 45)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->getPacketKind(), kPacketSpriteDumpResponse);
        EXPECT_EQ(game.spriteDumpCompleted, i == 22);
    }
    EXPECT_EQ(game.remoteSpriteDumpCount, 1000);
    int n = 0;
    // Counts the list itself, so that the stored number and the real length are known to agree at
    // the limit.
    for (const _structSpriteNode* s = game.remoteSpriteDump.get(); s; s = s->next.get()) ++n;
    EXPECT_EQ(n, 1000);
}

// A round ends once the peer's dump is in, or 4999 ms past the agreed time without it; a longer
// wait holds the round open for a slow peer.
TEST_F(NetPlay, ADumpRoundWaitsForThePeersDumpUntilItsWaitRunsOut) {
    match(true);
    // With one synchronised sprite the own dump is not an empty list, so a non-null
    // localSpriteDump below shows that it was taken.
    ZTEngine::SpriteRef enemy = engine.newSynchronizedSprite(kEnemy, 10, 20, 0);
    ASSERT_TRUE(enemy);
    struct Case {
        int32_t waitMs;
        uint32_t pastAgreedMs;
        bool peerDone, ended;
    } cases[] = {
        {4999, 4900, false, false},   {4999, 5100, false, true},    {4999, 10, true, true},
        {60'000, 5100, false, false}, {60'000, 59'900, false, false}, {60'000, 60'100, false, true},
        {60'000, 5100, true, true},
    };
    for (const Case& c : cases) {
        game.spriteDumpWaitMs = c.waitMs;
        // Puts the agreed time at this moment, so the next frames take the own dump and the wait
        // is counted from here.
        game.spriteDumpTimestamp = game.networkTime();
        game.spriteDumpCompleted = false;
        int told = 0;
        game.onSpriteListChecked = [&](const SpriteListCheck&) { ++told; };
        frame(12);  // the agreed time: the own dump
        ASSERT_NE(game.localSpriteDump, nullptr);
        ASSERT_TRUE(game.localSpriteDumpTaken);
        ASSERT_EQ(told, 0);
        // The values stay about 100 ms clear of the limit on either side, 4900 and 5100 against
        // 4999, so the few frames run around it cannot tip a case over.
        clock.ms += c.pastAgreedMs;  // the frames move the clock a little more
        game.spriteDumpCompleted = c.peerDone;
        frame(12);
        EXPECT_EQ(told, c.ended ? 1 : 0) << c.waitMs << " " << c.pastAgreedMs << " " << c.peerDone;
        EXPECT_EQ(game.spriteDumpTimestamp == 0, c.ended);
        // The callback holds a reference to told, which ends with this pass of the loop. It is
        // also removed before the check below, so closing an open round by hand does not call it.
        game.onSpriteListChecked = nullptr;
        // A round still waiting is closed by hand, which frees the dumps taken, so that the next
        // case starts with none.
        if (!c.ended) game.checkSpriteList();
    }
}

// With no synchronised sprite on either side, the round ends once the peer's empty dump is in,
// not only when a long wait runs out.
TEST_F(NetPlay, ADumpRoundOfNoSpritesEndsWithThePeersEmptyDump) {
    match(true);
    game.spriteDumpWaitMs = 60'000;
    game.spriteDumpTimestamp = game.networkTime();
    int told = 0;
    game.onSpriteListChecked = [&](const SpriteListCheck& c) {
        ++told;
        EXPECT_TRUE(c.clean());
    };
    frame(12);
    // An empty dump leaves localSpriteDump null, just as if none had been taken. This separate
    // flag is what tells the two apart and lets the round end.
    EXPECT_TRUE(game.localSpriteDumpTaken);
    EXPECT_EQ(game.localSpriteDump, nullptr);
    EXPECT_EQ(told, 0);
    // A last packet without entries is the peer's whole dump. It gets its reply like any other and
    // completes the remote side.
    ASSERT_TRUE(deliver(NetworkPacket::initSpriteDumpRequest(1, true)));
    frame(12);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(game.spriteDumpTimestamp, 0u);
    EXPECT_FALSE(game.localSpriteDumpTaken);
    game.onSpriteListChecked = nullptr;
}

TEST_F(NetPlay, TheCheckReportsDifferingAndUnpairedEntriesAndEndsTheRound) {
    match(true);
    // Puts the node at the front of the list, so the entries stand in reverse order of the calls.
    // Pairing goes by the unique id and does not depend on that.
    const auto node = [](std::unique_ptr<_structSpriteNode>& list, uint32_t id, uint32_t seed, int32_t type, double x) {
        auto n = std::make_unique<_structSpriteNode>();
        n->uniqueID = id;
        n->randomSeed = seed;
        n->masterSprite = type;
        n->positionX = x;
        n->next = std::move(list);
        list = std::move(n);
    };
    // Pairs 1 to 4 differ in at most one thing each, so an id in the report points to a single
    // rule. In position, 40 units apart is accepted and 60 is not.
    node(game.localSpriteDump, 1, 10, kEnemy, 0);
    node(game.remoteSpriteDump, 1, 10, kEnemy, 40);  // within the tolerance
    node(game.localSpriteDump, 2, 20, kEnemy, 0);
    node(game.remoteSpriteDump, 2, 21, kEnemy, 0);  // another seed
    node(game.localSpriteDump, 3, 30, kEnemy, 0);
    node(game.remoteSpriteDump, 3, 30, kEnemy + 1, 0);  // another type
    node(game.localSpriteDump, 4, 40, kEnemy, 0);
    node(game.remoteSpriteDump, 4, 40, kEnemy, 60);  // too far apart
    node(game.localSpriteDump, 5, 50, kEnemy, 0);
    node(game.remoteSpriteDump, 6, 60, kEnemy, 0);
    game.spriteDumpTimestamp = 1;
    game.spriteDumpCompleted = true;
    int told = 0;
    game.onSpriteListChecked = [&](const SpriteListCheck&) { ++told; };
    game.checkSpriteList();
    const SpriteListCheck& c = game.lastSpriteListCheck;
    EXPECT_EQ(told, 1);
    // Paired means found on both sides under the same id, so the three that differ are counted as
    // well.
    EXPECT_EQ(c.paired, 4);
    // Compared as a set, since the order of the report is not part of what is promised.
    EXPECT_EQ(std::set<uint32_t>(c.differing.begin(), c.differing.end()), (std::set<uint32_t>{2, 3, 4}));
    EXPECT_EQ(c.onlyLocal, std::vector<uint32_t>{5});
    EXPECT_EQ(c.onlyRemote, std::vector<uint32_t>{6});
    EXPECT_EQ(game.localSpriteDump, nullptr);
    EXPECT_EQ(game.remoteSpriteDump, nullptr);
    EXPECT_EQ(game.spriteDumpTimestamp, 0u);
    EXPECT_FALSE(game.spriteDumpCompleted);
}

// ---- The connection ---------------------------------------------------------------------------------

TEST_F(NetPlay, LobbyPacketsAndTheLeavingEventsEndTheMatchWithTheirReasons) {
    match(true);
    struct Case {
        const char* name;
        std::optional<NetworkPacket> packet;
        int32_t reason;  // 0: the match goes on
    } cases[] = {
        {"Hello", NetworkPacket::initHelloWithName("x", std::nullopt, 3), -8},
        {"Setup", NetworkPacket::initSetupWithLevel(1, 5, false), -8},
        {"Match", NetworkPacket::initMatchWithSeed(1, false, 5, "Arena"), -8},
        {"Leaving", NetworkPacket::initUserEventWithKind(kUserEventLeaving, std::nullopt, 1), -2},
        {"Quitting", NetworkPacket::initUserEventWithKind(kUserEventQuitting, std::nullopt, 1), -3},
        {"LowBandwidth", NetworkPacket::initUserEventWithKind(kUserEventLowBandwidth, std::nullopt, 1), -7},
        {"Chat", NetworkPacket::initUserEventWithKind(kUserEventChat, "hi", 1), 0},
        {"DumpResponse", NetworkPacket::initDumpResponse(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The match is not started again between cases, so the records are cleared to leave each
        // packet's own effect.
        net.reasons.clear();
        net.disconnects = 0;
        EXPECT_EQ(deliver(c.packet), nullptr);
        EXPECT_EQ(net.reasons, c.reason ? std::vector<int32_t>{c.reason} : std::vector<int32_t>{});
        EXPECT_EQ(net.disconnects, c.reason ? 1 : 0);
    }
    // Three bytes cannot even hold the four-byte packet kind at the head, so it has to be turned
    // away before any field is read.
    EXPECT_EQ(game.handlePacket(makePacketBytes({0, 0, 5})), nullptr) << "too short to be a packet";
}

TEST_F(NetPlay, ALostConnectionShowsItsReasonAndStopsSynchronising) {
    match(true);
    game.handleInvite(NetworkAddress{}, std::string("someone"), std::nullopt);
    EXPECT_EQ(net.refusals, std::vector<std::string>{"Game in progress"});

    // The in-game scene with the line that tells why.
    const std::filesystem::path data = std::filesystem::path(app.resources) / "Data";
    std::filesystem::create_directories(data / "Scenes");
    engine.setPath(data.string() + "/");
    // The world is set aside while a scene file with a single sprite is written, then put back;
    // the scratch list is killed in the same step. Without the swap the whole match would end up
    // in the scene.
    ZTEngine::SpriteRef world = engine.setSpriteList(nullptr);
    // Extra value 777 marks the sprite whose name is to be replaced by the reason for the
    // disconnect; the search further down finds it by the same value.
    engine.newSprite(5, 0, 0)->setExtra2(777);
    DSStream out;
    engine.saveSpriteListToStream(out);
    engine.killSpriteList(engine.setSpriteList(std::move(world)));
    testing_support::writeFileBytes((data / "Scenes" / "KVRDisconnect.ZTScene").string(),
                                    std::string(out.data().begin(), out.data().end()));
    // The program is in the background, and the log is emptied so that the swaps counted below
    // come from the disconnect alone.
    app.active = false;
    app.log.clear();
    EXPECT_TRUE(game.handleDisconnect(std::string("Player 2 left the game"), false));
    EXPECT_FALSE(net.opponentName);
    EXPECT_TRUE(net.locked);
    EXPECT_FALSE(engine.spriteSynchronizationEnabled());
    EXPECT_DOUBLE_EQ(game.Player->getColorAlpha(), 0.99);
    EXPECT_EQ(sounds().front(), "Menu");
    EXPECT_EQ(app.count("swap"), 2) << "drawn twice while the program is in the background";
    const ZTEngineSprite* line = nullptr;
    // The scene is loaded into the overlay list, not among the match's sprites, so the marked line
    // has to be looked for there.
    for (const ZTEngineSprite* s = game.getOverlayList().get(); s; s = s->getNext().get())
        if (s->getExtra2() == 777) line = s;
    ASSERT_NE(line, nullptr) << "the disconnect scene is up";
    EXPECT_EQ(line->getName(), "Player 2 left the game");
}

}  // namespace
}  // namespace game_test
