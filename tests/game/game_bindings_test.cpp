// Key bindings and sensitivities as the preferences and the key-binding menu use them.
#include <gtest/gtest.h>

#include "game/game_delegate.h"
#include "support/engine_stand_ins.h"

namespace {

TEST(GameBindings, EveryActionNameReachesItsOwnBinding) {
    FakeClock clock;
    ZTEngine engine(clock);
    GameDelegate game(engine);
    const char* actions[] = {"Fire",      "Left",      "Right",     "Forward",    "Backward",   "Missile",
                             "CycleColor", "CycleType", "Fire2",     "Left2",      "Right2",     "Forward2",
                             "Backward2", "Missile2",  "CycleColor2", "CycleType2", "Menu"};
    for (const char* a : actions) EXPECT_EQ(game.getKey(a), 0) << a << " starts zeroed";
    // The codes run from 1 to 17 in table order and no two are alike, so two names sharing a field
    // would show up as the later code under the earlier name. The three fields read directly pin
    // names to members: Backward is fifth, CycleType2 sixteenth, Menu last.
    int code = 1;
    for (const char* a : actions) game.setKey(a, code++);
    code = 1;
    for (const char* a : actions) EXPECT_EQ(game.getKey(a), code++) << a;
    EXPECT_EQ(game.p1Inputs.backKey, 5);
    EXPECT_EQ(game.p2Inputs.cycleTypeKey, 16);
    EXPECT_EQ(game.menuKey, 17);

    // An unknown name must read as 0 and its write must land nowhere, so the first and last
    // bindings are read again for a stray 99.
    game.setKey("Fire3", 99);
    game.setKey("Menu2", 99);
    game.setKey("", 99);
    EXPECT_EQ(game.getKey("Fire3"), 0);
    EXPECT_EQ(game.getKey("Menu2"), 0);
    EXPECT_EQ(game.getKey("Fire"), 1);
    EXPECT_EQ(game.getKey("Menu"), 17);
}

TEST(GameBindings, SensitivitiesAreClampedAndSurviveARoundTrip) {
    FakeClock clock;
    ZTEngine engine(clock);
    GameDelegate game(engine);
    // The ends test the clamp to 10 and 100. In doubles 0.29 * 100 and 0.57 * 100 fall just under
    // 29 and 57, so plain truncation would give 28 and 56.
    struct Case {
        double factor;
        int32_t percent;
    } cases[] = {{0.05, 10}, {0.29, 29}, {0.57, 57}, {1.0, 100}, {3.0, 100}};
    for (const Case& c : cases) {
        game.setTurnSensitivity(c.factor);
        game.setAccSensitivity(c.factor);
        EXPECT_EQ(game.getTurnSensitivity(), c.percent) << c.factor;
        EXPECT_EQ(game.getAccSensitivity(), c.percent) << c.factor;
        // Feeds the percentage back as a factor, so a rounding loss would show as drift.
        game.setTurnSensitivity(game.getTurnSensitivity() * 0.01);
        EXPECT_EQ(game.getTurnSensitivity(), c.percent) << "read and written again: " << c.factor;
    }
}

}  // namespace
