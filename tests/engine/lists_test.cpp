/*
 * Checks how the engine keeps its visible and hidden sprite lists and what the lookups over them
 * answer. Each test starts from a fresh fixture, spawns sprites, moves them with hide, show, kill
 * or a list swap, and reads the names back from head to tail. Death comes in two steps that the
 * tests keep apart: killSprite marks and renames at once, and a later handleSprites unlinks what
 * was marked. Where a host is attached, game.log also records what the game was told and in which
 * order.
 */
#include <gtest/gtest.h>

#include "engine_fakes.h"

namespace {

using namespace engine_test;
using Strings = std::vector<std::string>;

struct Lists : EngineFixture, testing::Test {
    // The pivot sits in the middle of the 20 by 20 box, so a sprite spawned at (x, y) has its
    // centre at (x + 10, y + 10). The distances and probe points below rely on this.
    int32_t box = addType(20, 20, 10, 10);
};

TEST_F(Lists, NewSpritesShownAndHiddenOnesAllGoToTheHead) {
    spawn(box, 0, 0, "a");
    ZTEngineSprite* b = spawn(box, 0, 0, "b");
    spawn(box, 0, 0, "c");
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"c", "b", "a"}));
    EXPECT_EQ(engine.getLastSprite()->getName(), "a");
    // An unknown type number and number 0 both yield null, and neither failed call may raise the
    // count, which stays at the three sprites spawned above.
    EXPECT_EQ(engine.newSprite(99, 0, 0), nullptr);
    EXPECT_EQ(engine.newSprite(0, 0, 0), nullptr);
    EXPECT_EQ(engine.getSuperSpriteCount(), 3);

    engine.hideSprite(b);
    EXPECT_TRUE(b->getHiddenFlag());
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"c", "a"}));
    EXPECT_EQ(names(engine.getHiddenSpriteList()), (Strings{"b"}));
    engine.hideSprite(engine.getSpriteList().get());
    EXPECT_EQ(names(engine.getHiddenSpriteList()), (Strings{"c", "b"}));
    // A shown sprite does not return to its old place between c and a; it enters at the head. The
    // hidden list still holds c, which is why c ends up in front once everything is shown.
    engine.showSprite(b);
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"b", "a"}));
    EXPECT_FALSE(b->getHiddenFlag());
    engine.showAllHiddenSprites();
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"c", "b", "a"}));
    EXPECT_EQ(engine.getHiddenSpriteList(), nullptr);
    // The names only prove the forward links, so this walk checks that each back link was repaired
    // too after the moves between lists.
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
        if (s->getNext()) {
            EXPECT_EQ(s->getNext()->getPrevious(), s);
        }
    }
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Lists, HidingRulesOfScriptsAndKeptSprites) {
    const int32_t endsInDie = addScript({{14, 0, 0, 5, 0, 0, 0}, {0, 10, 0, 0, 0, 0, 0}});
    // The table below looks up scripts 57 and 72 by number, so the script table has to reach that
    // far first.
    padScriptsTo(72);
    attachHost();

    struct Case { const char* name; int32_t script; bool keepHidden; bool hidden; bool dying; };
    // A plain sprite is hidden. One whose script ends in command 0 is killed instead, unless it is
    // marked to be kept hidden, and scripts 57 and 72 refuse hiding altogether.
    const Case cases[] = {
        {"plain", 0, false, true, false},
        {"die", endsInDie, false, false, true},
        {"die kept", endsInDie, true, true, false},
        {"57", 57, false, false, false},
        {"72", 72, false, false, false},
    };
    for (const Case& c : cases) {
        ZTEngineSprite* s = spawn(box, 0, 0, c.name);
        s->setScript(engine.getScriptNumber(c.script), 0);
        s->setKeepHidden(c.keepHidden);
        engine.hideSprite(s);
        EXPECT_EQ(s->getHiddenFlag(), c.hidden) << c.name;
        EXPECT_EQ(s->getKissOfDeathFlag(), c.dying) << c.name;
        engine.showSprite(s);
        // A sprite marked to be kept hidden ignores showSprite as well; the others must be out of
        // hiding here, whether they were shown again or were not hidden in the first place.
        EXPECT_TRUE(c.keepHidden ? s->getHiddenFlag() : !s->getHiddenFlag()) << c.name;
    }
    // Only two of the five cases reach the game. The dying sprite already carries its new name
    // when the game hears of it, and the kept one is hidden without a word.
    EXPECT_EQ(game.log, (Strings{"kill:plain:hidden", "kill:die (dead)"}));
}
#endif

TEST_F(Lists, HidingASpriteEndingInReturnGoesBackToItsPreviousScriptFirst) {
    const int32_t first = addScript({{14, 0, 0, 5, 0, 0, 0}, {14, 50, 0, 5, 0, 0, 0}});
    // The second script ends in command 18, which sends the sprite back to the script it ran
    // before. Hiding has to take that step first, so the sprite is hidden while holding the first
    // script and not the one it was running.
    const int32_t second = addScript({{14, 0, 0, 1, 0, 0, 0}, {18, 20, 0, 0, 0, 0, 0}});
    ZTEngineSprite* s = spawn(box, 0, 0, "s");
    s->setScript(engine.getScriptNumber(first), 0);
    s->setScript(engine.getScriptNumber(second), 0);
    engine.hideSprite(s);
    EXPECT_TRUE(s->getHiddenFlag());
    EXPECT_EQ(s->getScript()->getNumber(), first);
}

TEST_F(Lists, StartingAScriptOnAHiddenUnscriptedSpriteShowsIt) {
    const int32_t script = addScript({{14, 0, 0, 5, 0, 0, 0}});
    ZTEngineSprite* s = spawn(box, 0, 0, "s");
    engine.hideSprite(s);
    s->setScript(engine.getScriptNumber(1), 0);  // "[Not scripted]" counts as none
    EXPECT_TRUE(s->getHiddenFlag());
    // A real script brings the sprite out of hiding, so starting one also changes list membership:
    // the sprite is back in the visible list without any call to showSprite.
    s->setScript(engine.getScriptNumber(script), 0);
    EXPECT_FALSE(s->getHiddenFlag());
    EXPECT_EQ(engine.getSpriteList().get(), s);
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Lists, ChildrenFollowTheirParentsIntoHidingAndDeath) {
    attachHost();
    ZTEngineSprite* parent = spawn(box, 0, 0, "parent");
    ZTEngineSprite* child = spawn(box, 0, 0, "child");
    child->setParent(parent);
    engine.hideSprite(child);
    engine.hideSprite(parent);
    engine.showSprite(child);  // its parent is hidden: it stays
    EXPECT_TRUE(child->getHiddenFlag());
    engine.killSprite(parent);
    EXPECT_TRUE(child->getKissOfDeathFlag());
    // The child is reported before its parent, and both names already end in "(dead)", so a kill
    // callback cannot recognise a sprite by its old name. Neither sprite left the hidden list to
    // die.
    EXPECT_EQ(game.log, (Strings{"kill:child (dead):hidden", "kill:parent (dead):hidden"}));
}
#endif

TEST_F(Lists, KillingMarksAndRenamesAndClearsTargets) {
    ZTEngineSprite* s = spawn(box, 0, 0, "Boss");
    ZTEngineSprite* hunter = spawn(box, 0, 0, "hunter");
    // The hunter points at the sprite about to die. Its target must be cleared at the kill,
    // because the dead sprite is disposed of later and the pointer would outlive it.
    hunter->setTarget(s);
    s->setExtra1(5);
    s->setExtra2(6);
    s->setExtra3(7);
    s->setSolidState(3);
    engine.killSprite(s);  // no host: still marked and renamed
    EXPECT_TRUE(s->getKissOfDeathFlag());
    EXPECT_EQ(s->getName(), "Boss (dead)");
    EXPECT_EQ(engine.getSpriteWithName("Boss"), nullptr);
    EXPECT_EQ(s->getExtra1() + s->getExtra2() + s->getExtra3() + s->getSolidState(), 0);
    EXPECT_EQ(s->getColorAlpha(), 0);
    EXPECT_EQ(s->getScript(), nullptr);
    EXPECT_EQ(hunter->getTarget(), nullptr);
    EXPECT_EQ(engine.getSuperSpriteKillCount(), 1);
    // Killing a sprite that is already marked must do nothing, or the kill count would run ahead
    // of the death count.
    engine.killSprite(s);
    EXPECT_EQ(engine.getSuperSpriteKillCount(), 1);
    EXPECT_EQ(engine.getSpriteList()->getNext().get(), s);  // still linked until the pass ends
    engine.handleSprites();
    EXPECT_EQ(engine.getSpriteWithName("Boss (dead)"), nullptr);
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"hunter"}));
    // The kill count rises when a sprite is marked and the death count when it is disposed of, so
    // the two differ between a kill and the end of the next pass.
    EXPECT_EQ(engine.getSuperSpriteDeathCount(), 1);
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Lists, KillingThroughALoopingParentChainEnds) {
    attachHost();
    ZTEngineSprite* a = spawn(box, 0, 0, "a");
    ZTEngineSprite* b = spawn(box, 0, 0, "b");
    b->setParent(a);
    // Now a is the child of b and b the child of a. A kill that follows children has to notice
    // that a is already dying when b leads back to it, or it would not end.
    a->setParent(b);
    ZTEngineSprite* self = spawn(box, 0, 0, "self");
    self->setParent(self);
    engine.killSprite(a);
    engine.killSprite(self);
    EXPECT_TRUE(a->getKissOfDeathFlag());
    EXPECT_TRUE(b->getKissOfDeathFlag());
    // Each sprite is reported once despite the loops, children first: b before a, and self a
    // single time although it is its own child.
    EXPECT_EQ(game.log, (Strings{"kill:b (dead)", "kill:a (dead)", "kill:self (dead)"}));
    EXPECT_EQ(engine.getSuperSpriteKillCount(), 3);
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Lists, DisposalWaitsForTheEndOfThePassAndTheWalkGoesOn) {
    attachHost();
    const int32_t die = addScript({{0, 0, 0, 0, 0, 0, 0}});
    ZTEngineSprite* last = spawn(box, 0, 0, "last");
    // A speed of 1 makes last act as a witness: it sits behind both dying sprites, so its x can
    // only become 1 if the pass gets beyond them.
    last->setSpeedX(1, 0);
    ZTEngineSprite* victim = spawn(box, 0, 0, "victim");
    ZTEngineSprite* killer = spawn(box, 0, 0, "killer");
    killer->setScript(engine.getScriptNumber(die), 0);
    // When the killer dies, the game kills the next sprite of the walk.
    game.onKill = [&](ZTEngineSprite* s) {
        // The callback runs again for the victim's own death, so the check on the killer keeps it
        // from acting twice.
        if (s == killer) {
            engine.killSprite(victim);
            EXPECT_EQ(killer->getNext().get(), victim);  // nothing unlinked during the pass
        }
    };
    // This reference keeps the victim alive after the engine lets go of it, so its flags and links
    // can still be read below.
    auto keep = victim->shared_from_this();
    engine.handleSprites();
    EXPECT_EQ(last->getPositionX(), 1);  // reached after both deaths
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"last"}));
    EXPECT_TRUE(keep->getDeadFlag());  // a holder elsewhere keeps an inert sprite
    EXPECT_EQ(keep->getNext(), nullptr);
}
#endif

TEST_F(Lists, KillingTheOnlyHiddenSpriteEmptiesTheHiddenList) {
    ZTEngineSprite* v = spawn(box, 0, 0, "v");
    ZTEngineSprite* h = spawn(box, 0, 0, "h");
    engine.hideSprite(h);
    engine.killSprite(h);
    engine.handleSprites();
    EXPECT_EQ(engine.getHiddenSpriteList(), nullptr);
    EXPECT_EQ(engine.getSpriteList().get(), v);
    EXPECT_EQ(v->getNext(), nullptr);
}

// setSpriteList returns the list it replaces, and the caller has to hold on to it. Killing a list,
// unlike killing one sprite, disposes of its sprites at once, with no handleSprites, and leaves
// the list the engine currently holds untouched.
TEST_F(Lists, KillingASwappedOutList) {
    spawn(box, 0, 0, "world");
    auto world = engine.setSpriteList(nullptr);
    spawn(box, 0, 0, "o1");
    spawn(box, 0, 0, "o2");
    auto overlay = engine.setSpriteList(world);
    // A second reference to the head, so that its dead flag can be read once the list is gone.
    auto o2 = overlay;
    engine.killSpriteList(overlay);
    EXPECT_TRUE(o2->getDeadFlag());
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"world"}));
    engine.killSpriteList(engine.getSpriteList());
    EXPECT_EQ(engine.getSpriteList(), nullptr);
}

// Lookups match case and return the sprite nearest the head when several share a name. Only the
// variants starting with super also reach hidden sprites.
TEST_F(Lists, NameAndExtraLookups) {
    ZTEngineSprite* a = spawn(box, 0, 0, "Same");
    a->setExtra2(1500);
    ZTEngineSprite* b = spawn(box, 0, 0, "Same");
    b->setExtra1(4);
    ZTEngineSprite* h = spawn(box, 0, 0, "Hidden");
    h->setExtra2(2000);
    engine.hideSprite(h);
    EXPECT_EQ(engine.getSpriteWithName("Same"), b);  // nearest the head
    EXPECT_EQ(engine.getSpriteWithName("same"), nullptr);
    EXPECT_EQ(engine.getSpriteWithName("Hidden"), nullptr);
    EXPECT_EQ(engine.superGetSpriteWithName("Hidden"), h);
    EXPECT_EQ(engine.getSpriteWithExtra1(4), b);
    EXPECT_EQ(engine.getSpriteWithExtra2(1500), a);
    EXPECT_EQ(engine.getSpriteWithExtra2(2000), nullptr);
    EXPECT_EQ(engine.superGetSpriteWithExtra2(2000), h);
}

TEST_F(Lists, PointLookupsByLayerFlagsAndSolidity) {
    ZTEngineSprite* low = spawn(box, 0, 0, "low");
    low->setLayer(2);
    low->setSolidState(1);
    ZTEngineSprite* high = spawn(box, 0, 0, "high");
    high->setLayer(5);
    // Spawned last, this one stands at the head. It shares layer 2 with low and loses to it, since
    // a tie goes to the sprite nearer the tail.
    ZTEngineSprite* tail = spawn(box, 0, 0, "sameLayerNewer");
    tail->setLayer(2);
    tail->setSolidState(1);
    const ZTPoint p{10, 10};
    EXPECT_EQ(engine.getSpriteAtPoint(p), high);
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), low);  // high is not solid; low nearer the tail
    engine.setLayerLockFlag(5, 1);
    EXPECT_EQ(engine.getSpriteAtPoint(p), low);
    engine.setLayerLockFlag(5, 0);
    engine.setLayerDisplayFlag(5, 2);
    EXPECT_EQ(engine.getSpriteAtPoint(p), low);
    engine.setLayerLockFlag(2, 1);
    EXPECT_EQ(engine.getSpriteAtPoint(p), nullptr);
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), low);  // contact ignores the flags
    EXPECT_EQ(engine.getSpriteAtPoint({50, 50}), nullptr);

    // Layers outside 1 to 10 are never found, however high.
    engine.setLayerLockFlag(2, 0);
    // Layer 11 would beat layer 2 if the highest number simply won. The sprite on layer 5 stays
    // out of the answer because its display flag is still 2.
    for (int32_t layer : {0, 11}) {
        ZTEngineSprite* outside = spawn(box, 0, 0, "outside");
        outside->setLayer(layer);
        outside->setSolidState(1);
        EXPECT_EQ(engine.getSpriteAtPoint(p), low) << layer;
        EXPECT_EQ(engine.getSpriteContactAtPoint(p), low) << layer;
    }
}

TEST_F(Lists, ClosestOfAType) {
    const int32_t other = addType(20, 20, 10, 10);
    spawn(box, 100, 0, "far");         // centre (110, 10)
    spawn(box, -10, -10, "onTop");      // centre (0, 0): distance 0, ignored
    // Its centre is (20, 10), about 22 away and closer than both ties, so it would win if the type
    // were not compared.
    spawn(other, 10, 0, "otherType");
    ZTEngineSprite* tieTail = spawn(box, 40, -10, "tieTail");  // distance 50
    ZTEngineSprite* tieHead = spawn(box, -10, 40, "tieHead");  // distance 50, nearer the head
    EXPECT_EQ(engine.getClosestSpriteType(box, 0, 0), tieHead);
    engine.killSprite(tieHead);
    // The killed sprite is still linked, as no pass has run, yet the lookup must already skip it.
    EXPECT_EQ(engine.getClosestSpriteType(box, 0, 0), tieTail);
    engine.hideSprite(tieTail);
    EXPECT_EQ(engine.getClosestSpriteType(box, 0, 0)->getName(), "far");
    EXPECT_EQ(engine.getClosestSpriteType(77, 0, 0), nullptr);
}

TEST_F(Lists, ChecksumOfTheVisibleList) {
    EXPECT_EQ(engine.spritelistChecksum(), 0);
    ZTEngineSprite* s = spawn(box, 10.9, -3.5, "abc");
    s->setExtra1(1);
    s->setExtra2(2);
    s->setSolidState(1);
    // With x cut to 10 and y to -3, the sum is 10 + 3*1 - 2*3 + 4*2 + 1 + 3 = 19. The last 3 is
    // the name's length, counted in characters and not in bytes.
    EXPECT_EQ(engine.spritelistChecksum(), 19);
    s->setName("\xC3\xA9t\xC3\xA9");  // three characters in five bytes
    EXPECT_EQ(engine.spritelistChecksum(), 19);

    s->setExtra1(0x7FFFFFFF);  // the sum wraps instead of overflowing
    s->setExtra2(0x7FFFFFFF);
    // Worked out in unsigned arithmetic, where wrapping is well defined: seven times 0x7FFFFFFF
    // plus 8 comes to 0x80000001 modulo 2^32.
    const uint32_t expected = 10u + 3u * 0x7FFFFFFFu - 6u + 4u * 0x7FFFFFFFu + 1u + 3u;
    EXPECT_EQ(static_cast<uint32_t>(engine.spritelistChecksum()), expected);
}

}  // namespace
