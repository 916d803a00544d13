// Switches and what shares their name, the named trigger areas (races, boss fights, gates), and
// the pen that draws a sprite into the world.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"

namespace {

// One row sends a gate, known by the number its trigger carries in extra2, to a level and to the
// marker name handed to loadLevel with it.
struct GateRoute {
    int32_t gate;
    const char* level;
    const char* marker;
};

// Rows are searched by gate number, so each number may stand here once; a second row for it would
// not be reached. Many rows point back at each other: gate 1 leads to "Gate 12 Start" and gate 12
// to "Gate 1 Start". 6 and 13 occur as arrival markers but have no row, so leaveByGate ignores a
// gate with either number.
constexpr GateRoute kGateRoutes[] = {
    {1, "The Forest", "Gate 12 Start"},     {2, "The Factory", "Gate 6 Start"},
    {3, "The Factory", "Gate 5 Start"},     {4, "The Volcano", "Gate 8 Start"},
    {5, "The Wasteland", "Gate 3 Start"},   {7, "The Volcano", "Gate 9 Start"},
    {8, "The Wasteland", "Gate 4 Start"},   {9, "The Factory", "Gate 7 Start"},
    {10, "The Ice Caves", "Gate 15 Start"}, {11, "The Forest", "Gate 13 Start"},
    {12, "The Wasteland", "Gate 1 Start"},  {14, "The Ice Caves", "Gate 16 Start"},
    {15, "The Factory", "Gate 10 Start"},   {16, "The Forest", "Gate 14 Start"},
    {17, "RaceTrack", "Gate 18 Start"},     {18, "The Wasteland", "Gate 17 Start"},
    {99, "The Factory", "Gate 100 Start"},  {100, "The End Zone", "Gate 99 Start"},
    {106, "The Wasteland", "Gate 2 Start"},
};
// Has no row in the table: leaveByGate lets this number through and goes to the main menu instead
// of a level.
constexpr int32_t kLeaveGate = 999;

// The result points into the static table and stays valid. Null means that the number has no row,
// which is also the case for kLeaveGate.
const GateRoute* routeOf(int32_t gate) {
    for (const GateRoute& r : kGateRoutes)
        if (r.gate == gate) return &r;
    return nullptr;
}

// Spells names as the table does, so 7 gives "Gate 7 Start". The buffer fits any number: 11 fixed
// characters, up to 11 for the number and the terminator make 23.
std::string gateMarkerName(int32_t gate) {
    char name[32];
    std::snprintf(name, sizeof name, "Gate %d Start", gate);
    return name;
}

}  // namespace

// Uses up the switch first, then works on the sprites that share its name. A silent hit changes
// them and gamePercent just the same, but plays no switch sound and leaves out levelPreProcessing.
void GameDelegate::hitSwitch(ZTEngineSprite* sprite, bool silent) {
    if (!sprite) return;
    ZTEngineSprite& w = *sprite;
    const std::string name = w.getName();
    NetworkSession* s = session();
    // In a session, a hit that does not come from received data needs prepareDestroyRequest to
    // agree. On a refusal the switch keeps its name and can be hit again.
    if (s && !s->isRecving() && !prepareDestroyRequest(&w, nullptr, kDestroySwitch, false, false, 0)) return;
    // A lone space marks a used switch, so a second hit does not raise gamePercent again.
    if (name == " ") return;
    gamePercent += 1;
    if (!silent) playSoundAt("Switch", w);
    // Extra2 can hold a link id, whose distance from kLinkBase is the index into savedFlags. This
    // must run before extra2 is cleared below.
    if (game::isLinkId(w.getExtra2())) savedFlags[w.getExtra2() - game::kLinkBase] = 1;
    // The name goes before the search below, which could otherwise find the switch itself among
    // its targets.
    w.setName(" ");
    w.setExtra1(0);
    w.setExtra2(0);
    w.setColorR(0, 0, 0, w.getColorAlpha());
    // Every sprite of an editor-made level is called "Sprite" until it is named: such a switch,
    // like one with no name, operates only itself.
    if (!name.empty() && name != "Sprite") {
        // Each target is renamed to a space at the end of its pass. That is what ends the loop:
        // the search could otherwise keep returning the same sprite.
        while (ZTEngineSprite* t = SpriteEngine->superGetSpriteWithName(name)) {
            if (game::isDoorType(game::typeOf(*t))) {
                // A door whose opening script already runs is left to finish instead of starting
                // over.
                if (!runsScript(*t, game::kScriptDoorOpens)) startScript(*t, game::kScriptDoorOpens, now());
                t->setExtra2(0);
            } else {
                t->setExtra1(0);
                // Walls keep blocking after they are switched off; other targets become inert.
                if (t->getSolidState() != game::kSolidWall) t->setSolidState(game::kSolidInert);
                t->setColorR(0, 0, 0, t->getColorAlpha());
                t->setScript(nullptr, now());
            }
            t->setName(" ");
        }
    }
    if (!silent) levelPreProcessing();
}

// Holds up the caller for about 40 ticks while a pen darts around the sprite, with an event and
// render loop of its own. The sprite must already have its final layer, because that is read near
// the start and put back later.
void GameDelegate::penDrawThisSprite(ZTEngineSprite* sprite) {
    if (!sprite || !AppDelegate) return;
    // Held until the call ends, since events are handled while the loop still uses the sprite.
    const SpriteRef keep = spriteRefOf(*sprite);
    ZTEngine& e = engine();
    // Game events stay off and the engine stays paused until the last two lines. There is no
    // return in between, so both come back even when no pen could be made.
    respondToEventsFlag = false;
    if (Player) Player->setSpeedRotation(0);
    const uint32_t start = AppDelegate->tickCount();
    e.pauseHandling();

    SpriteRef pen;
    if (ZTEngineSprite* found = e.getSpriteWithExtra2(game::kPenExtra2)) pen = spriteRefOf(*found);
    if (!pen) pen = e.newSprite(game::kTypePenStroke, e.getOffsetX() - 400, e.getOffsetX() - 400);
    if (pen) {
        pen->setExtra2(game::kPenExtra2);
        double goalX = sprite->getCenterPositionX(), goalY = sprite->getCenterPositionY();
        const int32_t layer = sprite->getLayer();
        // Layer 10 lasts until the second stroke is counted. The check after the loop restores the
        // layer when time or a quit ends the drawing sooner.
        sprite->setLayer(10);
        int32_t strokes = 0;
        while (AppDelegate->tickCount() - start <= 39 && !quitting()) {
            const double px = pen->getCenterPositionX(), py = pen->getCenterPositionY();
            // Each pass halves the distance to the goal: from 80 away the pen comes to 40, 20, 10,
            // 5 and then 2.5. Only the last counts as arrival, since the squared distance must be
            // below 25.
            pen->setCenterPositionX(px + (goalX - px) / 2, py + (goalY - py) / 2);
            const double dx = pen->getCenterPositionX() - goalX, dy = pen->getCenterPositionY() - goalY;
            if (dx * dx + dy * dy < 25) {
                goalX = sprite->getCenterPositionX() + rnd(60) - 30;
                goalY = sprite->getCenterPositionY() + rnd(60) - 30;
                if (++strokes == 2) sprite->setLayer(layer);
                playSound("Pen" + std::to_string(rnd(5) + 1));
                pen->setRotation(pen->getRotation() + rnd(8) - 4);
            }
            AppDelegate->sendEvent();
            render();
            wait(1);
        }
        if (strokes < 2) sprite->setLayer(layer);
        pen->setSpeedX(12, 12);
        // The pen is not killed here: it moves off under its vanish script, which gets a start
        // time 10 ticks in the past.
        startScript(*pen, game::kScriptVanish, now() - 10);
    }
    respondToEventsFlag = true;
    e.resumeHandling();
}

// The race clock's scene joins the heads-up display.
void GameDelegate::addRaceOverlay() {
    ZTEngine& e = engine();
    // setSpriteList hands back the list it replaces. The overlay list is thus current while the
    // scene loads, and the exchange at the end stores it again and puts the world back. A return
    // in between would leave the overlay in the world's place.
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    e.disableSynchronizedCounter();
    e.loadSpriteListFromFile(e.getPath() + "Scenes/OverlayRace.ZTScene");
    if (menuServices) menuServices->fixPaperEdges();
    e.enableSynchronizedCounter();
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

void GameDelegate::killEverywhere(const std::string& name) {
    ZTEngine& e = engine();
    if (ZTEngineSprite* s = e.getSpriteWithName(name)) e.killSprite(s);
    // A hidden sprite already marked to die is passed over. The loop stops after one kill, so it
    // does not step on from a killed sprite, and further hidden sprites of that name stay.
    for (ZTEngineSprite* s = e.getHiddenSpriteList().get(); s; s = s->getNext().get())
        if (s->getName() == name && !s->getKissOfDeathFlag()) {
            e.killSprite(s);
            break;
        }
}

// The prefix must end in a space: "Boss Door " gives "Boss Door 1" to "Boss Door 4". Missing doors
// are skipped, so an arena may have fewer than four.
void GameDelegate::closeArena(const char* doorPrefix) {
    for (int32_t i = 1; i <= 4; ++i)
        if (ZTEngineSprite* door = engine().superGetSpriteWithName(std::string(doorPrefix) + std::to_string(i))) {
            door->setLayer(4);
            door->setSolidState(game::kSolidWall);
        }
}

// The trigger's name selects what happens. Tests that include story are skipped in custom levels,
// while the boss warning and the two boss arenas work there too.
void GameDelegate::triggerActivated(ZTEngineSprite* trigger) {
    if (!trigger) {
        activatedTrigger = nullptr;
        return;
    }
    // Keeps the trigger through a level change, in which leaveByGate kills the list of the old
    // level.
    const SpriteRef keep = spriteRefOf(*trigger);
    ZTEngine& e = engine();
    const std::string name = trigger->getName();
    const bool story = !customMode;
    // A message opens once the world has changed: it takes the level list away until play resumes.
    std::string message;
    ZTEngineSprite* ship = Player.get();
    const auto moveShipTo = [&](const char* marker) {
        if (ZTEngineSprite* m = e.superGetSpriteWithName(marker); m && ship)
            ship->setPositionX(m->getPositionX(), m->getPositionY());
    };

    if (story && name == "ForestRace") {
        // One trigger serves as start and finish. The first touch starts the race, and the next is
        // judged by the clock: 10 seconds wins, 26 loses and moves the ship to the end marker, and
        // 2 just ends the race without a message.
        if (!racingGameFlag) {
            matchSeconds = 0;
            matchLastSecondTicks = now();  // the race clock counts from here
            message = "ForestRaceInfoMessage";
            racingGameFlag = true;
            addRaceOverlay();
            moveShipTo("ForestRaceStart");
        } else if (matchSeconds >= 3 && matchSeconds <= 25) {
            // With another name the trigger no longer matches, so a race that was won cannot be
            // started again.
            trigger->setName("no more race");
            message = "ForestRaceWinMessage";
            killEverywhere("Race Door");
            racingGameFlag = false;
        } else if (matchSeconds > 25) {
            message = "ForestRaceLoseMessage";
            moveShipTo("ForestRaceEnd");
            racingGameFlag = false;
        } else {
            racingGameFlag = false;
        }
    }
    if (story && name == "Race Start") {
        racingGameFlag = true;
        matchSeconds = 0;
        matchLastSecondTicks = now();  // the race clock counts from the start line
        addRaceOverlay();
    }
    if (story && name == "Race Finish") {
        // Exactly 40 seconds still wins. The race door goes only on a win.
        if (matchSeconds > 40) {
            message = "RaceLoseMessage";
        } else {
            message = "RaceWinMessage";
            killEverywhere("Race Door");
        }
        racingGameFlag = false;
    }
    if (customMode && name == "Race Goal" && customQuestType == 2) customQuestFinished = true;
    if (name == "Boss Warning") {
        if (!seenBossWarning) message = "BossWarningMessage";
        seenBossWarning = true;
    }
    if (story && name == "Race Info") message = savedFlags[8] == 0 ? "RaceInfoMessage" : "RaceInfoWonMessage";
    if (name == "Mini Boss Start") closeArena("Mini Boss Door ");
    if (story && name == "Preboss Start") startPrebossFight();
    if (name == "Boss Start" && !twoPlayerMode) {
        ZTEngineSprite* boss = e.superGetSpriteWithName("Boss");
        if (!boss) boss = e.superGetSpriteWithName("Boss2");
        // Music, culling and doors wait for a boss to be found; without one the arena stays open.
        if (boss) {
            bossMode = true;
            e.setCullSpritesFlag(false);
            if (SoundSink* s = sound()) s->playMusic("Boss");
            Boss = spriteRefOf(*boss);
            bossMaxHP = boss->getExtra1();
            resume();
            closeArena("Boss Door ");
        }
    }
    if (!message.empty()) goToMenu(message);
    // Comes last because it can replace the whole level.
    if (story && name == "Gate") leaveByGate(trigger->getExtra2());
    activatedTrigger = nullptr;
}

void GameDelegate::startPrebossFight() {
    ZTEngine& e = engine();
    bossMode = true;
    if (SoundSink* s = sound()) s->playMusic("Boss");
    if (!twoPlayerMode) {
        if (ZTEngineSprite* door = e.superGetSpriteWithName("Boss Door")) door->setSolidState(game::kSolidWall);
        if (ZTEngineSprite* marker = e.superGetSpriteWithName("Preboss Start marker"))
            marker->setColorR(0, 0, 0, 0);
        if (ZTEngineSprite* guardian = e.superGetSpriteWithName("Preboss1")) {
            Boss = spriteRefOf(*guardian);
            bossMaxHP = guardian->getExtra1();
            resume();
            startScript(*guardian, game::kScriptGuardian, now());
            guardian->setExtra2(0);
            guardian->setSolidState(game::kSolidEnemy);
            // The layer has to be set before the pen starts, since penDrawThisSprite restores the
            // one it finds.
            guardian->setLayer(3);
            guardian->setTarget(Player.get());
            penDrawThisSprite(guardian);
        }
    }
    // The decoys are collected first because drawing one handles events and can create a pen
    // sprite, which may change the list being walked. This part runs in two-player games as well.
    std::vector<SpriteRef> decoys;
    for (ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get())
        if (s->getName() == "Preboss1Decoy") decoys.push_back(spriteRefOf(*s));
    for (const SpriteRef& d : decoys) {
        startScript(*d, game::kScriptDecoy, now() + rnd(20));
        d->setExtra2(game::kNeverHomedExtra2);
        d->setLayer(3);
        // Extra1 is what bossMaxHP takes from the guardian above; a decoy gets a huge value
        // instead.
        d->setExtra1(99990);
        d->setSolidState(game::kSolidInert);
        d->setTarget(Player.get());
        penDrawThisSprite(d.get());
    }
}

void GameDelegate::leaveByGate(int32_t gate) {
    ZTEngine& e = engine();
    const GateRoute* route = routeOf(gate);
    // A gate without a destination is ignored: flying out would leave no level to play.
    if (!route && gate != kLeaveGate) return;
    ZTEngineSprite* ship = Player.get();
    if (!ship || !AppDelegate) return;
    if (racingGameFlag) {
        racingGameFlag = false;
        resume();
    }
    double heading = ship->getRotation();
    if (ZTEngineSprite* marker = e.superGetSpriteWithName(gateMarkerName(gate))) {
        // The ship leaves opposite to the marker's rotation: 200 gives 20, and 90 gives -90, which
        // becomes 270. Without a marker it keeps its present heading.
        heading = marker->getRotation() - 180;
        if (heading < 0) heading += 360;
    }
    respondToEventsFlag = false;
    ship->setSpeedRotation(0);
    const uint32_t start = AppDelegate->tickCount();
    e.pauseHandling();
    // The exit flight: one step per system tick, so it looks alike on every machine.
    for (uint32_t tick = 0; AppDelegate->tickCount() - start < 60 && tick < 60 && !quitting(); ++tick) {
        // Takes the shorter way round: from 10 to 350 the difference of 340 becomes -20, and the
        // step turns the ship by a fifteenth of that.
        double d = heading - ship->getRotation();
        if (d > 180) d -= 360;
        if (d < -180) d += 360;
        ship->setRotation(ship->getRotation() + d / 15);
        const double a = (ship->getRotation() - 90) * game::kDegToRad;
        // Rotation 0 adds -0.4 to the vertical speed. With the factor 0.94 the speed levels off
        // near 6.3, where thrust and loss balance.
        ship->setSpeedX((ship->getSpeedX() + 0.4 * std::cos(a)) * 0.94, (ship->getSpeedY() + 0.4 * std::sin(a)) * 0.94);
        e.spriteHandelingTimerFire();
        checkCollide();
        AppDelegate->sendEvent();
        render();
        wait(1);
    }
    e.resumeHandling();
    Player = nullptr;
    p1Data.PlayerSprite = nullptr;
    respondToEventsFlag = true;
    const double savedX = e.getOffsetX(), savedY = e.getOffsetY();
    // Detaching the old list lets the next level fill a new one while the old sprites live on for
    // the transition. They are killed only after it, and the view offset is saved above because
    // the transition needs the old one.
    SpriteRef oldList = e.setSpriteList(nullptr);
    // Only kLeaveGate gets here without a route, as other unknown numbers returned at the top.
    if (!route) {
        exitGameTo("MainMenu");
        transitionFrom(oldList, e.getSpriteList(), savedX, savedY);
        e.killSpriteList(oldList);
        return;
    }
    loadLevel(route->level, route->marker);
    transitionFrom(oldList, e.getSpriteList(), savedX, savedY);
    e.killSpriteList(oldList);
    introDraw();
    e.spriteHandelingCounterReset();
}
