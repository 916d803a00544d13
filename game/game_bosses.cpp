// Boss fights: the deaths of bosses and mini bosses, and the waves of the final fight.
#include <string>

#include "app/sound/sound_sink.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"

namespace {

// The music of an area, played again when its boss is beaten.
const char* areaMusic(const std::string& level) {
    // Names must match exactly. Two levels share the Factory track, and a name not listed gives
    // null, on which handleBossDeath leaves the playing music as it is.
    if (level == "The Factory" || level == "The End Zone") return "Factory";
    if (level == "The Forest") return "Forest";
    if (level == "The Wasteland") return "Wasteland";
    if (level == "The Ice Caves") return "Ice Caves";
    if (level == "The Volcano") return "Volcano";
    return nullptr;
}

// Both ways of using this limit test at most 41 points: bossDropPoint makes one draw and up to 40
// redraws, while the other loops count attempts from 0 to 40 inclusive.
constexpr int32_t kMaxRedraws = 40;

}  // namespace

// Looks up the prefix followed by 1 to 4 and skips numbers without a sprite, so an arena may have
// fewer than four doors. The prefix must bring its own trailing space.
void GameDelegate::openArena(const char* doorPrefix) {
    for (int32_t i = 1; i <= 4; ++i)
        if (ZTEngineSprite* door = engine().superGetSpriteWithName(std::string(doorPrefix) + std::to_string(i))) {
            door->setSolidState(game::kSolidInert);
            door->setLayer(10);
        }
}

// A boss's drop point: around its centre, drawn again from its own stream while the point is
// in a wall. Answers false when the drop must be skipped.
bool GameDelegate::bossDropPoint(ZTEngineSprite& x, double spread, uint32_t seedBase, double& px, double& py) {
    ZTEngine& e = engine();
    const auto contactAt = [&](double ax, double ay) {
        return e.getSpriteContactAtPoint(ZTPoint{static_cast<float>(ax), static_cast<float>(ay)});
    };
    // A spread of 70 gives a span of 140, so a non-negative draw lands between 70 below the centre
    // and 69 above it.
    const int32_t span = static_cast<int32_t>(spread * 2);
    px = x.getCenterPositionX() - spread + x.random() % span;
    py = x.getCenterPositionY() - spread + x.random() % span;
    ZTEngineSprite* c = contactAt(px, py);
    // Just a wall causes a redraw. Any other contact ends the loop, and outside a networked game
    // the final test then refuses the point unless that contact is inert.
    for (uint32_t attempt = 0; attempt < kMaxRedraws && c && c->getSolidState() == game::kSolidWall; ++attempt) {
        // Each attempt starts from its own seed value, held in a local copy. Redraws stay within
        // 70 of the centre whatever spread the caller gave.
        uint32_t seed = x.getRandSeed() + attempt + seedBase;
        px = x.getCenterPositionX() - 70 + ZTEngineSprite::randomWithSeed(&seed, e.getRandSource()) % 140;
        py = x.getCenterPositionY() - 70 + ZTEngineSprite::randomWithSeed(&seed, e.getRandSource()) % 140;
        c = contactAt(px, py);
    }
    // A networked game places it anyway, so both sides number their synchronised sprites alike.
    return networked || !c || c->getSolidState() == game::kSolidInert;
}

void GameDelegate::handleBossDeath(ZTEngineSprite* boss) {
    if (!boss) return;
    ZTEngineSprite& x = *boss;
    // Holds the sprite for the whole function, because the delegate's own reference in Boss is
    // cleared a few lines below.
    const SpriteRef keep = spriteRefOf(x);
    ZTEngine& e = engine();
    playSoundAt("BangBig", x);
    Boss = nullptr;
    bossMode = false;
    if (!twoPlayerMode) resume();
    // Undoes the switch made in spawnEndBossMonsters, which turns culling off when the last fight
    // begins.
    e.setCullSpritesFlag(true);
    gamePercent += 3;

    // Outside custom mode the end boss leaves here: no drops, doors or music. The flag is raised
    // if player 1 still has shield, and checkCollide later clears it and calls theEnd.
    if (game::typeOf(x) == game::kTypeEndBoss && !customMode) {
        refreshOverlay();
        // The end sequence runs its own passes: it starts once the walk that killed the boss is over.
        if (p1Data.playerShield > 0) endSequenceDue = true;
        return;
    }

    // Cleared before killBossChildren, which handles the boss as the first of its own list and
    // would otherwise test the link id the boss carried.
    x.setExtra2(0);
    x.setSolidState(game::kSolidInert);
    startScript(x, game::kScriptBossDies, now());
    killBossChildren(&x);

    const _structPlayerData& me = p1Data;
    // The bound is drawn anew before each pass. With non-negative draws it lies between 5 and 9,
    // so there are at least five passes and at most nine; moving it out of the loop would shift
    // every later draw.
    for (int32_t i = 0; i < x.random() % 5 + 5; ++i) {
        int32_t drop = game::kTypeShieldRefill;
        // The coin is tossed only when the tests before it hold, so how many draws are used
        // depends on the player's state. The missile choice comes second and overrides a big
        // refill.
        if (me.playerShield < shieldMaximum() && (me.hasShields1 || me.hasShields2) && (x.random() & 1) != 0)
            drop = game::kTypeBigShieldRefill;
        if (me.hasMissiles && me.playerMissiles < playerMissilesMax && (x.random() & 1) != 0)
            drop = game::kTypeMissileRefill;
        double px, py;
        if (!bossDropPoint(x, 70, 3 * i + 1, px, py)) continue;
        if (SpriteRef item = e.newSynchronizedSprite(drop, 0, 0, 0)) {
            item->setCenterPositionX(px, py);
            item->setRotation(x.random() % 50 - 25);
        }
    }
    if (twoPlayerMode) {
        // The values serve as seed offsets 1, 4, 7 and 10 for the four stars. All of them carry
        // the same link id.
        for (int32_t k : {0, 3, 6, 9}) {
            double px, py;
            if (!bossDropPoint(x, 100, k + 1, px, py)) continue;
            if (SpriteRef star = e.newSynchronizedSprite(game::kTypeStar, 0, 0, 0)) {
                star->setCenterPositionX(px, py);
                star->setRotation(x.random() % 50 - 25);
                star->setExtra2(game::kFirstLinkId);
                star->setColorR(0, 0, 0, 1);
            }
        }
    }
    openArena("Boss Door ");
    if (SoundSink* s = sound()) {
        // A custom game plays its own track even where the level name would match an area.
        if (customMode) s->playMusic(currentCustomMusic);
        else if (const char* music = areaMusic(currentLevel)) s->playMusic(music);
    }
    levelPreProcessing();
    if (customMode && customQuestType == 1) customQuestFinished = true;
}

// Unlike handleBossDeath, this leaves Boss, bossMode, culling and the music alone, and the sprite
// keeps its extra2 so that killBossChildren can record a link id held there.
void GameDelegate::handleMiniBossDeath(ZTEngineSprite* boss) {
    if (!boss) return;
    ZTEngineSprite& x = *boss;
    const SpriteRef keep = spriteRefOf(x);
    ZTEngine& e = engine();
    playSoundAt("BangBig", x);
    x.setSolidState(game::kSolidInert);
    killBossChildren(&x);
    gamePercent += 2;
    const _structPlayerData& me = p1Data;
    // The bound is drawn again before each pass: for non-negative draws two to five passes are
    // possible.
    for (int32_t i = 0; i < x.random() % 4 + 2; ++i) {
        int32_t drop = me.playerShield < shieldMaximum() ? game::kTypeShieldRefill : 0;
        // With a full shield drop is still 0 here, so a player short of missiles gets one whatever
        // the coin says. If neither is needed, drop stays 0 and nothing is placed.
        if (me.hasMissiles && me.playerMissiles < playerMissilesMax && ((x.random() & 1) != 0 || drop == 0))
            drop = game::kTypeMissileRefill;
        double px = 0, py = 0;
        bool free = false;
        for (int32_t attempt = 0; attempt <= kMaxRedraws && !free; ++attempt) {
            px = x.getPositionX() - 50 + x.random() % 100;
            py = x.getPositionY() - 50 + x.random() % 100;
            // Stricter than bossDropPoint: a point touching any sprite is refused, inert ones
            // included.
            free = !e.getSpriteContactAtPoint(ZTPoint{static_cast<float>(px), static_cast<float>(py)});
        }
        if (!free || drop == 0) continue;  // a crowded arena skips the drop
        if (SpriteRef item = e.newSynchronizedSprite(drop, 0, 0, 0)) {
            item->setCenterPositionX(px, py);
            item->setRotation(x.random() % 50 - 25);
        }
    }
    openArena("Mini Boss Door ");
    levelPreProcessing();
}

// Works through a growing queue that starts with the sprite itself, level by level. Children are
// looked for in the visible list, so hidden ones are not reached.
void GameDelegate::killBossChildren(ZTEngineSprite* sprite) {
    if (!sprite) return;
    // Iterative: the descendants of a boss, each made inert once.
    std::vector<SpriteRef> todo{spriteRefOf(*sprite)};
    for (size_t i = 0; i < todo.size() && i < 10000; ++i) {
        // Refers to the sprite and not to its slot in the vector, so the push_back below may move
        // the slots without harm.
        ZTEngineSprite& s = *todo[i];
        // Must precede the search for children: with its parent link cut, a sprite already handled
        // cannot be found again, even if parent links form a ring.
        s.setParent(nullptr);
        // The flag has to be saved before extra2 is cleared, since the link id is its index.
        if (game::isLinkId(s.getExtra2())) savedFlags[s.getExtra2() - game::kLinkBase] = 1;
        s.setExtra2(0);
        // A sprite that is practically invisible has its script removed instead of playing the
        // death script.
        if (s.getColorAlpha() > 0.0001) startScript(s, game::kScriptBossDies, now());
        else s.setScript(nullptr, now());
        s.setSolidState(game::kSolidInert);
        for (ZTEngineSprite* c = engine().getSpriteList().get(); c; c = c->getNext().get())
            if (c->getParent().get() == &s) todo.push_back(spriteRefOf(*c));
    }
}

void GameDelegate::prepareEndBoss() {
    ZTEngine& e = engine();
    bossMode = false;
    Boss = nullptr;
    resume();
    // Both lists are walked because a decoy may be hidden at this moment.
    for (const SpriteRef* head : {&e.getSpriteList(), &e.getHiddenSpriteList()})
        for (ZTEngineSprite* s = head->get(); s; s = s->getNext().get()) {
            if (s->getName() != "Preboss1Decoy") continue;
            startScript(*s, game::kScriptAlreadyUsed, now());
            s->setExtra2(0);
            s->setLayer(3);
            s->setExtra1(99990);
            s->setSolidState(game::kSolidInert);
            s->setSpeedX(0, 0);
            s->setColorR(s->getColorRed(), s->getColorRed(), s->getColorRed(), s->getColorAlpha());
            s->setExtra3(0);
        }
    endBossMonsterCount = 0;
    // Cancels a timer left from an earlier start; otherwise two would run and the waves would come
    // twice as fast.
    stopMonsterTimer();
    // The callback uses this delegate directly, so the timer must be cancelled before the delegate
    // goes away.
    if (AppDelegate) monsterTimer = AppDelegate->addRepeatingTimer(5.0, [this] { spawnEndBossMonsters(); });
}

void GameDelegate::stopMonsterTimer() {
    // Zero stands for no timer, which makes a repeated call harmless.
    if (monsterTimer && AppDelegate) AppDelegate->cancelTimer(monsterTimer);
    monsterTimer = 0;
}

void GameDelegate::spawnEndBossMonsters() {
    // Returns before the count is raised, so the waves wait while play is not current.
    if (!AppDelegate || !AppDelegate->isPlayCurrent()) return;
    ZTEngine& e = engine();
    // The count rises by 2 per tick: 2 to 18 send nine waves, 20 makes the arena marker touchable,
    // and 22 brings in the last boss and stops the timer.
    const int32_t c = endBossMonsterCount + 2;
    endBossMonsterCount = c;
    if (c == 20) {
        if (ZTEngineSprite* marker = e.superGetSpriteWithExtra2(game::kArenaTouchableExtra2))
            marker->setSolidState(game::kSolidPickup);
        return;
    }
    ZTEngineSprite* ship = Player.get();
    if (c > 20) {
        if (ZTEngineSprite* marker = e.superGetSpriteWithExtra2(game::kArenaTouchableExtra2))
            marker->setSolidState(game::kSolidInert);
        stopMonsterTimer();
        ZTEngineSprite* lastBoss = e.superGetSpriteWithName("LastBoss");
        const auto ground = [&](double x, double y) {
            if (SpriteRef g = e.newSprite(game::kTypeSlowGround, x, y)) {
                g->setColorR(0, 0, 0, 1);
                penDrawThisSprite(g.get());
            }
        };
        if (ship) ground(ship->getPositionX() + rnd(400) - 200, ship->getPositionY() + rnd(200) - 100);
        if (lastBoss) ground(lastBoss->getCenterPositionX() - 200, lastBoss->getCenterPositionY());
        if (ZTEngineSprite* pen = e.superGetSpriteWithExtra2(game::kPenExtra2)) pen->setColorR(0, 0, 0, 0);
        struct Part {
            const char* name;
            int32_t solid, layer, script;
        } parts[] = {{"LastBoss", 3, 8, game::kScriptLastBoss},
                     {"LastBoss.body", 3, 8, 0},
                     {"LastBoss.shadow", 0, 5, 0},
                     {"LastBoss.lid", 3, 9, game::kScriptLastBossLid},
                     {"LastBoss.lid.shadow", 0, 5, 0}};
        // Parts not found are skipped, hidden ones are shown, and a script of 0 leaves the part's
        // script unchanged.
        for (const Part& p : parts) {
            ZTEngineSprite* s = e.superGetSpriteWithName(p.name);
            if (!s) continue;
            if (s->getHiddenFlag()) e.showSprite(s);
            s->setSolidState(p.solid);
            s->setLayer(p.layer);
            if (p.script) startScript(*s, p.script, now());
        }
        if (lastBoss) {
            Boss = spriteRefOf(*lastBoss);
            // The boss's extra1 at this moment becomes the full mark of its health.
            bossMaxHP = lastBoss->getExtra1();
            bossMode = true;
            e.setCullSpritesFlag(false);
            resume();
        }
        return;
    }
    // Wave sizes by count: 2 gives one monster, 4 and 6 two, 8 and 10 three, 12 four, 14 and 16
    // five, 18 six.
    const int32_t n = c > 17 ? 6 : c > 13 ? 5 : c > 11 ? 4 : c > 7 ? 3 : c > 2 ? 2 : 1;
    // The rnd(7) below must match the number of entries.
    static constexpr int32_t kMonsters[] = {264, 51, 197, 241, 260, 196, 285};
    for (int32_t i = 0; i < n && ship; ++i) {
        const int32_t type = kMonsters[rnd(7)];
        double x = 0, y = 0;
        bool free = false;
        for (int32_t attempt = 0; attempt <= kMaxRedraws && !free; ++attempt) {
            x = ship->getCenterPositionX() + rnd(500) - 250;
            y = ship->getCenterPositionY() + rnd(300) - 150;
            const double dx = x - ship->getCenterPositionX(), dy = y - ship->getCenterPositionY();
            // Keeps monsters more than 100 from the ship's centre: an offset of 60 and 80 gives
            // exactly 10000 and is refused.
            free = dx * dx + dy * dy > 10000 &&
                   !e.getSpriteContactAtPoint(ZTPoint{static_cast<float>(x), static_cast<float>(y)});
        }
        if (!free) continue;  // a crowded arena skips the monster
        if (SpriteRef m = e.newSprite(type, x, y)) {
            m->setColorR(0, 0, 0, 1);
            penDrawThisSprite(m.get());
        }
    }
}

int32_t GameDelegate::countBlobs() const {
    int32_t blobs = 0;
    for (ZTEngineSprite* s = SpriteEngine->getSpriteList().get(); s; s = s->getNext().get())
        blobs += game::isBlobType(game::typeOf(*s)) ? 1 : 0;
    return blobs;
}
