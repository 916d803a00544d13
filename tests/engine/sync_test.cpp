/*
 * Checks the counter that numbers synchronised sprites and the random seed that moves with it.
 * Creating a sprite steps both; a target from a peer then moves them forwards or back, where going
 * back kills the sprites whose numbers are withdrawn. Targets too far away are refused and
 * reported to the host. The last test covers finding a sprite by number and player in the visible
 * and hidden lists.
 */
#include <gtest/gtest.h>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

// What one counter step adds to the seed. The sums are unsigned 32-bit and wrap: four steps from 0
// give 0x0C859E24.
constexpr uint32_t kStep = 0x43216789u;

struct Sync : EngineFixture, testing::Test {
    // Base classes are constructed before members, so the engine is ready when this type is added.
    int32_t type = addType(10, 10, 5, 5);
};

TEST_F(Sync, CounterAndSeedStepTogether) {
    engine.resetSynchronizedCounter(true, 0);
    auto a = engine.newSynchronizedSprite(type, 0, 0, 0);
    // The failed creation uses up number 2, so the next sprite gets 3. Without that step the
    // numbering would depend on whether a creation succeeded.
    auto none = engine.newSynchronizedSprite(77, 0, 0, 0);  // no such type: still a step
    ZTEngineSprite* b = engine.makeSynchronizedSprite(spawn(type, 0, 0, "b"), 2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(engine.getLastUniqueID(), 3u);
    EXPECT_EQ(engine.getLastRandomSeed(), 3u * kStep);
    EXPECT_EQ(a->getUniqueID(), 1u);
    EXPECT_EQ(a->getRandSeed(), kStep);
    EXPECT_EQ(b->getUniqueID(), 3u);
    EXPECT_EQ(b->getPlayerNumber(), 2);

    // While disabled, newSynchronizedSprite still makes a sprite, but with identity 0 and without
    // a step.
    engine.disableSynchronizedCounter();
    auto plain = engine.newSynchronizedSprite(type, 0, 0, 0);
    EXPECT_EQ(plain->getUniqueID(), 0u);
    EXPECT_EQ(engine.getLastUniqueID(), 3u);
    engine.makeSynchronizedSprite(nullptr, 0);  // a step even without sprite or enabling
    EXPECT_EQ(engine.getLastUniqueID(), 4u);
    EXPECT_EQ(engine.getLastRandomSeed(), 4u * kStep);

    engine.resetSynchronizedCounter(false, 0xFFFFFFFFu);
    engine.makeSynchronizedSprite(nullptr, 0);
    EXPECT_EQ(engine.getLastRandomSeed(), kStep - 1);  // wraps
}

TEST_F(Sync, SteppingBackRevokesOnlyEngineSynchronisedHolders) {
    attachHost();
    engine.resetSynchronizedCounter(true, 7);
    for (int i = 1; i <= 5; ++i) engine.newSynchronizedSprite(type, 0, 0, 0)->setName("s" + std::to_string(i));
    ZTEngineSprite* shot = spawn(type, 0, 0, "shot");
    shot->setUniqueID(5, 1, 1);  // a player's own shot with the same number
    ZTEngineSprite* hidden = engine.getSpriteByUniqueID(4, 0, true, false);
    engine.hideSprite(hidden);

    // Withdraws 5 and then 4, highest first, in the visible and the hidden list alike. The shot
    // survives because it belongs to player 1, and number 3 is the target itself, so it stays.
    EXPECT_TRUE(engine.checkSynchronizedCounter(3));
    EXPECT_EQ(engine.getLastUniqueID(), 3u);
    EXPECT_EQ(engine.getLastRandomSeed(), 7 + 3 * kStep);
    EXPECT_EQ(game.log, (std::vector<std::string>{"kill:s5 (dead)", "kill:s4 (dead):hidden"}));
    EXPECT_EQ(hidden->getUniqueID(), 0u);
    EXPECT_FALSE(shot->getKissOfDeathFlag());
    EXPECT_NE(engine.getSpriteByUniqueID(3, 0, true, true), nullptr);
}

TEST_F(Sync, SteppingForwardCreatesNothing) {
    engine.resetSynchronizedCounter(true, 0);
    engine.makeSynchronizedSprite(nullptr, 0);
    // Going from 1 to 6 adds five steps to the seed as well, so later sprites get the numbers and
    // seeds that follow 6.
    EXPECT_TRUE(engine.checkSynchronizedCounter(6));
    EXPECT_EQ(engine.getLastUniqueID(), 6u);
    EXPECT_EQ(engine.getLastRandomSeed(), 6 * kStep);
    EXPECT_EQ(engine.getSpriteList(), nullptr);
    EXPECT_TRUE(engine.checkSynchronizedCounter(6));
    EXPECT_EQ(engine.getLastUniqueID(), 6u);
}

TEST_F(Sync, ATargetNoPeerCanHaveIsRefusedAndReported) {
    attachHost();
    engine.resetSynchronizedCounter(true, 0);
    engine.makeSynchronizedSprite(nullptr, 0);
    // A refusal leaves counter and seed untouched and tells the host once.
    EXPECT_FALSE(engine.checkSynchronizedCounter(0xFFFFFFF0u));
    EXPECT_EQ(engine.getLastUniqueID(), 1u);
    EXPECT_EQ(engine.getLastRandomSeed(), kStep);
    EXPECT_EQ(host.unexpected, 1);
    // The limit itself is still accepted, counted from the current number 1.
    EXPECT_TRUE(engine.checkSynchronizedCounter(1 + ZTEngine::kMaxSynchronizedLead));
}

TEST_F(Sync, ATargetFarBehindIsRefusedBeforeAnyStep) {
    attachHost();
    engine.resetSynchronizedCounter(true, 0);
    auto kept = engine.newSynchronizedSprite(type, 0, 0, 0);  // ID 1
    // A peer that raised the counter and then sends 0 would have it walk back a million IDs.
    EXPECT_TRUE(engine.checkSynchronizedCounter(1 + ZTEngine::kMaxSynchronizedLead));
    // From 1 + kMaxSynchronizedLead down to 0 is one step more than the limit allows.
    EXPECT_FALSE(engine.checkSynchronizedCounter(0));
    EXPECT_EQ(host.unexpected, 1);
    EXPECT_EQ(engine.getLastUniqueID(), 1 + ZTEngine::kMaxSynchronizedLead);
    EXPECT_EQ(kept->getUniqueID(), 1u);
    EXPECT_FALSE(kept->getKissOfDeathFlag());
    // The furthest step back an honest peer can ask for is still made.
    EXPECT_TRUE(engine.checkSynchronizedCounter(1));
    EXPECT_EQ(engine.getLastUniqueID(), 1u);
    EXPECT_EQ(engine.getLastRandomSeed(), kStep);
    EXPECT_FALSE(kept->getKissOfDeathFlag());
}

TEST_F(Sync, LookupByIdentity) {
    ZTEngineSprite* v = spawn(type, 0, 0, "v");
    // Both sprites carry number 9 and differ in player, 0 and 2, so a lookup has to match both
    // values.
    v->setUniqueID(9, 0, 0);
    ZTEngineSprite* h = spawn(type, 0, 0, "h");
    h->setUniqueID(9, 0, 2);
    engine.hideSprite(h);
    EXPECT_EQ(engine.getSpriteByUniqueID(9, 0, true, true), v);
    // The two flags choose the visible and the hidden list. The sprite exists but is hidden, so
    // searching only the visible list misses it.
    EXPECT_EQ(engine.getSpriteByUniqueID(9, 2, true, false), nullptr);
    EXPECT_EQ(engine.getSpriteByUniqueID(9, 2, false, true), h);
    // With neither list chosen the result is null, although a visible sprite matches.
    EXPECT_EQ(engine.getSpriteByUniqueID(9, 0, false, false), nullptr);
}

}  // namespace
