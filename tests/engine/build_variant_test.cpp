// The two builds of the engine side by side: the game's, with network play, and the editor's,
// without it. Each case runs in both test programs and says what each build answers.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "drawing_fixture.h"
#include "engine/ds_stream.h"

namespace {

using namespace engine_test;

#ifdef ZARNOK_ENGINE_EDITOR
// Fixed at compile time by the macro the test program is built with, so one binary checks one
// column of the table below: editor or game.
constexpr bool kEditorBuild = true;
#else
constexpr bool kEditorBuild = false;
#endif

// A plain struct, not a gtest fixture class, so the single TEST below can create a fresh one for
// each table row and no row sees another's engine state.
struct Variant : DrawingFixture {
    int32_t box = addType(10, 10, 5, 5);

    // A sprite moving one unit a pass at 85 Hz (one tick a pass).
    ZTEngineSprite* mover() {
        // Starting at x 0 with speed 1, the sprite's x equals the number of passes made, which is
        // what the cases below read back.
        engine.setScreenRefreshRate(85);
        ZTEngineSprite* s = spawn(box, 0, 0, "mover");
        s->setSpeedX(1, 0);
        return s;
    }
};

// One row of the table: a scenario and the single number each build must give for it. Where a case
// has two things to check, it folds both into that number.
struct Case {
    const char* what;
    // Gets a fresh Variant from the caller. Parts of a body sit under the build macro because the
    // editor's build has no host or other network-play members to call.
    std::function<double(Variant&)> run;
    double editor;
    double game;
};

const Case kCases[] = {
    {"a handling tick with the clock far ahead: one pass, or the game catches up",
     [](Variant& f) {
         ZTEngineSprite* s = f.mover();
#ifndef ZARNOK_ENGINE_EDITOR
         f.attachHost();
         f.host.ms = 1000;  // 85 ticks ahead of the engine clock
#endif
         // Set in both builds: the editor's clock is a full second ahead too, yet its expected x
         // is 1, a single pass.
         f.clock.ms = 1000;
         f.engine.spriteHandelingTimerFire();
         return s->getPositionX();
     },
     1, 85},
    {"a hostless handling tick: one pass, or one extra pass at most",
     [](Variant& f) {
         ZTEngineSprite* s = f.mover();
         f.clock.ms = 1000;
         f.engine.spriteHandelingTimerFire();
         // Adds the passes seen in x to the engine's tick count: 1 + 1 for the editor, 2 + 2 for
         // the game.
         return s->getPositionX() + f.engine.getZTTicksInternal();
     },
     1 + 1, 2 + 2},
    {"the counter reset leaves no network base to catch up with",
     [](Variant& f) {
         ZTEngineSprite* s = f.mover();
#ifndef ZARNOK_ENGINE_EDITOR
         f.attachHost();
         f.host.ms = 5000;
         // Must come between the two host times: the expected 85 ticks are the 1000 ms since 5000,
         // whereas 6000 ms counted from zero would be 510.
         f.engine.spriteHandelingCounterReset();
         f.host.ms = 6000;  // 85 ticks later
#else
         f.engine.spriteHandelingCounterReset();
#endif
         f.engine.spriteHandelingTimerFire();
         // Packs two results into one number, x in the thousands and the counter display below:
         // 1085 for the editor, 85085 for the game. The display must read 85 in both.
         return s->getPositionX() * 1000 + f.engine.getHandelingCounterDisplay();
     },
     1 * 1000 + 85, 85 * 1000 + 85},
    {"a loaded scripted sprite has ID 0 and turns with the even-ID period",
     [](Variant& f) {
         const int32_t script = f.addScript({{14, 1000, 0, 0, 0, 0, 0}});
         ZTEngineSprite* s = f.spawn(f.box, 0, 0, "scripted");
         s->setScript(f.engine.getScriptNumber(script), 0);
         DSStream stream;
         f.engine.saveSpriteListToStream(stream);
         // Empties the engine's list before loading, so the lookup by name below can find only the
         // loaded sprite. From here on s must not be used.
         f.engine.killSpriteList(f.engine.setSpriteList(nullptr));
#ifndef ZARNOK_ENGINE_EDITOR
         f.engine.resetSynchronizedCounter(true, 1);  // the first loaded gets ID 1, odd
#endif
         DSStream in(stream.mutableData());
         f.engine.loadSpriteListFromStream(in);
         f.clock.ticks = 150;  // the second even-ID period, the first odd-ID one
         return f.engine.getSpriteWithName("scripted")->pickDirection();
     },
     1, -1},
    {"hiding a sprite whose script ends in DIE kills it, even one kept hidden in the game",
     [](Variant& f) {
         const int32_t die = f.addScript({{14, 1000, 0, 0, 0, 0, 0}, {0, 2000, 0, 0, 0, 0, 0}});
         ZTEngineSprite* s = f.spawn(f.box, 0, 0, "doomed");
         s->setScript(f.engine.getScriptNumber(die), 0);
#ifndef ZARNOK_ENGINE_EDITOR
         // With this flag set, the game's build is expected to leave the death flag clear, hence 0
         // against the editor's 1.
         s->setKeepHidden(true);
#endif
         f.engine.hideSprite(s);
         return s->getKissOfDeathFlag() ? 1.0 : 0.0;
     },
     1, 0},
    {"showing and killing: callbacks made",
     [](Variant& f) {
#ifndef ZARNOK_ENGINE_EDITOR
         f.attachHost();
#endif
         ZTEngineSprite* s = f.spawn(f.box, 0, 0, "s");
         f.engine.hideSprite(s);
         f.engine.showSprite(s);
         f.engine.killSprite(s);
#ifndef ZARNOK_ENGINE_EDITOR
         return static_cast<double>(f.game.log.size());
#else
         // The editor's build has no callback log to count, so the end state is checked instead:
         // -1 can never match the expected 0.
         return s->getHiddenFlag() || !s->getKissOfDeathFlag() ? -1.0 : 0.0;  // shown, then killed
#endif
     },
     0, 2},
    {"SPAWN and FIRE of a client in a network game: sprites created",
     [](Variant& f) {
         ZTEngineSprite* s = f.spawn(f.box, 0, 0, "spawner");
#ifndef ZARNOK_ENGINE_EDITOR
         // Static because the host keeps a pointer to it, and the Variant owning that host
         // outlives this lambda's frame.
         static FakeSession session;
         session.hosting = false;
         f.attachHost();
         f.host.session = &session;
         f.game.synchedTypes = {f.box};
#endif
         // Taken after the spawner exists, so the difference counts only what the two commands
         // create.
         const int32_t before = f.engine.getSuperSpriteCount();
         s->doScriptCommand({15, 0, f.box, 0, 0, 0, 0}, f.engine);
         s->doScriptCommand({21, 0, f.box, 1, 0, 0, 0}, f.engine);
         return static_cast<double>(f.engine.getSuperSpriteCount() - before);
     },
     2, 0},
    {"setSpeedX stores the speeds",
     [](Variant& f) {
         ZTEngineSprite* s = f.spawn(f.box, 0, 0, "s");
         s->setSpeedX(2, -3);
         // Tens and units keep the two speeds apart: 2 * 10 - 3 = 17, while swapped ones would
         // give -28.
         return s->getSpeedX() * 10 + s->getSpeedY();
     },
     17, 17},
    {"two refresh-rate calls: display modes read",
     [](Variant& f) {
         FakeView view;
         f.engine.initIntoOGLView(view, "", f.services());
         // Read after the initialisation, so any queries made there are left out of the count.
         const int before = view.rateQueries;
         f.engine.getRefreshRate();
         f.engine.getRefreshRate();
         const double reads = view.rateQueries - before;
         // The view is local to this lambda and the engine is not, so the engine is shut down
         // while the view still exists.
         f.engine.exit();
         return reads;
     },
     2, 0},
};

TEST(EngineBuilds, WhatEachBuildDoes) {
    for (const Case& c : kCases) {
        Variant f;
        // The results are whole numbers held in doubles, so exact comparison is sound. EXPECT lets
        // the remaining rows run after a mismatch, and the row's text tells which one failed.
        EXPECT_EQ(c.run(f), kEditorBuild ? c.editor : c.game) << c.what;
    }
}

// The editor's build lacks every network-play member. The same checks hold them present in the
// game's build, so none of them can pass by being mistyped.
template <typename E>
concept HasEngineNetworkPlay = requires(E& e, ZTEngineSprite* s) { e.newSynchronizedSprite(1, 0.0, 0.0, 0); }
  || requires(E& e, ZTEngineSprite* s) { e.makeSynchronizedSprite(s, 0); }
  || requires(E& e) { e.checkSynchronizedCounter(1u); }
  || requires(E& e) { e.resetSynchronizedCounter(true, 1u); }
  || requires(E& e) { e.getSpriteByUniqueID(1u, 0, true, true); }
  || requires(E& e) { e.getLastUniqueID(); }
  || requires(E& e) { e.spriteSynchronizationEnabled(); }
  || requires(E& e) { e.enableSynchronizedCounter(); }
  || requires(E& e) { e.disableSynchronizedCounter(); }
  || requires(E& e) { e.pauseHandling(); }
  || requires(E& e) { e.resumeHandling(); }
  || requires(E& e) { e.logSpriteDetails(std::string()); }
  || requires(E& e, EngineHost* h) { e.setHost(h); }
  || requires(E& e) { e.getHost(); }
  || requires(E& e) { e.getGameDelegate(); }
  || requires(E& e) { e.getNetworkSession(); }
  || requires(E& e) { e.getNetworkTimestamp(); };

// Needs all the calls to compile, where the concept above is satisfied by any one. Negating this
// one would pass with a single member missing, so the editor's check uses the other. A new
// network-play member belongs in both lists. The calls are only type-checked, never run.
template <typename E>
concept HasEveryEngineNetworkPlayMember = requires(E& e, ZTEngineSprite* s, EngineHost* h) {
    e.newSynchronizedSprite(1, 0.0, 0.0, 0);
    e.makeSynchronizedSprite(s, 0);
    e.checkSynchronizedCounter(1u);
    e.resetSynchronizedCounter(true, 1u);
    e.getSpriteByUniqueID(1u, 0, true, true);
    e.getLastUniqueID();
    e.spriteSynchronizationEnabled();
    e.enableSynchronizedCounter();
    e.disableSynchronizedCounter();
    e.pauseHandling();
    e.resumeHandling();
    e.logSpriteDetails(std::string());
    e.setHost(h);
    e.getHost();
    e.getGameDelegate();
    e.getNetworkSession();
    e.getNetworkTimestamp();
};

template <typename S>
concept HasSpriteNetworkPlay = requires(S& s) { s.setUniqueID(1u, 1u, 0); }
  || requires(S& s) { s.getUniqueID(); }
  || requires(S& s) { s.getPlayerNumber(); }
  || requires(S& s) { s.getRandSeed(); }
  || requires(S& s) { s.random(); }
  || requires(uint32_t* seed, CRandSource& r) { S::randomWithSeed(seed, r); }
  || requires(S& s) { s.setInterpolationX(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0); }
  || requires(S& s) { s.interpolate(); }
  || requires(S& s) { s.setKeepHidden(true); }
  || requires(S& s) { s.getKeepHidden(); }
  || requires(S& s) { s.logSpriteDetails(); };

// The sprite's counterpart of the all-members check, to be kept in step with the list above it.
template <typename S>
concept HasEverySpriteNetworkPlayMember = requires(S& s, uint32_t* seed, CRandSource& r) {
    s.setUniqueID(1u, 1u, 0);
    s.getUniqueID();
    s.getPlayerNumber();
    s.getRandSeed();
    s.random();
    // Called through the type, so it must be a static member.
    S::randomWithSeed(seed, r);
    s.setInterpolationX(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0);
    s.interpolate();
    s.setKeepHidden(true);
    s.getKeepHidden();
    s.logSpriteDetails();
};

#ifdef ZARNOK_ENGINE_EDITOR
static_assert(!HasEngineNetworkPlay<ZTEngine>);
static_assert(!HasSpriteNetworkPlay<ZTEngineSprite>);
// The constructor taking a host is tested apart from the member lists. EngineHost is named here
// too, so it must stay declared in the editor's build.
static_assert(!std::is_constructible_v<ZTEngine, const EngineClock&, EngineHost*>);
#else
static_assert(HasEveryEngineNetworkPlayMember<ZTEngine>);
static_assert(HasEverySpriteNetworkPlayMember<ZTEngineSprite>);
static_assert(std::is_constructible_v<ZTEngine, const EngineClock&, EngineHost*>);
#endif

}  // namespace
