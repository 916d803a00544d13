// Game over, the two-player aftermath, co-operative highscores, the end sequence and the final
// statistics.
#include "game/game_delegate.h"

#include <cstdio>

#include "app/menu/menu_text_fit.h"
#include "app/prefs/preference_keys.h"
#include "app/sound/sound_sink.h"
#include "engine/engine_gl.h"
#include "engine/network_session.h"
#include "game/game_roles.h"
#include "lib/core/time_text.h"
#include "net/network_packet.h"
#include "platform/preferences.h"

namespace {

// Counted on AppDelegate's tick counter in gameOver, not in world steps, so a slow machine shows
// fewer frames in the same time.
constexpr int32_t kGameOverTicks = 120;  // the world runs on for two seconds after the wreck
// Close enough to opaque that the ship looks unchanged, yet distinct from the alpha of 1 used for
// ordinary drawing.
constexpr double kMatchOverAlpha = 0.99;
constexpr double kColumnGap = 12;  // a name stops this far before the next column
constexpr double kP1Red = 226 / 255.0, kP1Green = 7 / 255.0, kP1Blue = 0;
constexpr double kP2Red = 38 / 255.0, kP2Green = 141 / 255.0, kP2Blue = 202 / 255.0;

// The personal best and the tracker's answers that are not a rank.
constexpr int32_t kRankNotBetter = 99998;

// Text beyond 255 characters is cut off, and snprintf still ends it with a zero. The arguments go
// through C varargs, so callers cast int32_t to int for %d and must not pass a std::string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// Leaves the colour alone, so a label that was held back stays hidden. The null test lets callers
// pass a name lookup straight in, even when the scene has no such sprite.
void setText(ZTEngineSprite* s, const std::string& text) {
    if (s) s->setName(text);
}

// Sets the alpha back to 1 as well as the text, which is what brings back a label that heldBack
// hid earlier.
void shown(ZTEngineSprite* s, const std::string& text) {
    if (!s) return;
    s->setName(text);
    s->setColorR(0, 0, 0, 1);
}

// Hides by alpha only. The sprite keeps its name and stays in the list, so a later call can fill
// it in.
void heldBack(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 0, 0, 0);
}

void inPlayer1Colour(ZTEngineSprite* s, const std::string& text) {
    if (!s) return;
    s->setName(text);
    s->setColorR(kP1Red, kP1Green, kP1Blue, 1);
}

void inPlayer2Colour(ZTEngineSprite* s, const std::string& text) {
    if (!s) return;
    s->setName(text);
    s->setColorR(kP2Red, kP2Green, kP2Blue, 1);
}

// Hits per shot as a whole percentage; none fired reads 0 %.
std::string hitRate(int32_t hits, int32_t shots) {
    if (shots == 0) return "0%";
    // The product is formed in double, so a large hit count cannot overflow, and the cast cuts the
    // fraction off: 2 hits from 3 shots read 66%.
    return format("%d%%", static_cast<int>(static_cast<double>(hits) * 100 / shots));
}

}  // namespace

// ---- Game over ----------------------------------------------------------------------------

void GameDelegate::gameOver() {
    ZTEngine& e = engine();
    // The shield may have gone below zero by now. It is set to 0 before adjustOverlay so that the
    // overlay is rebuilt from a clean zero.
    p1Data.playerShield = 0;
    adjustOverlay();
    if (Player) playSoundAt("BangBig", *Player);
    recordPlayerDeath();
    // Cancelled before the loop below runs the world on, and the number is cleared so that the
    // same timer is not cancelled twice.
    if (monsterTimer) {
        if (AppDelegate) AppDelegate->cancelTimer(monsterTimer);
        monsterTimer = 0;
    }

    // The death effect plays on this separate sprite. The real ship is only made invisible and
    // stays where it was, because handleCamera goes on following Player during the run-on. The
    // wreck waits far outside the field until it is moved to the ship's centre.
    SpriteRef wreck = e.newSprite(game::kTypeShip1, -9000, -9000);
    if (wreck) wreck->setColorR(0, 0, 0, 1);
    if (Player) {
        Player->setExtra3(0);
        p1Data.PlayerSprite = Player;
        p1Data.flameScale = 0;
        idlePlayerFlames(p1Data, false);
        Player->setColorR(0, 0, 0, 0);
        if (wreck) {
            wreck->setCenterPositionX(Player->getCenterPositionX(), Player->getCenterPositionY());
            wreck->setExtra1(0);
            wreck->setSolidState(0);
            handleSpriteDeathEffect(wreck.get());
        }
        Player->setSolidState(0);
        Player->setSpeedX(0, 0);
    }

    if (AppDelegate) {
        const uint32_t start = AppDelegate->tickCount();
        // Steps the world by hand instead of calling handle(), which would see a shield of 0 in a
        // solo game and enter gameOver again. The unsigned subtraction stays right when the tick
        // counter wraps: from 4294967290 to 4 it gives 10.
        while (AppDelegate->tickCount() - start < static_cast<uint32_t>(kGameOverTicks) && !quitting()) {
            e.spriteHandelingTimerFire();
            checkCollide();
            handleCamera();
            render();
            wait(1);
        }
    }

    // Held at 0 until here because checkCollide still runs in the loop above.
    if (Player) Player->setSolidState(4);
    goToMenu("GameOverMessage");
}

// ---- Two-player aftermath -----------------------------------------------------------------

void GameDelegate::goTo2PAftermath() {
    ZTEngine& e = engine();
    // Null in a local game, which skips the exchange of statistics in step 1.
    NetworkSession* net = networked ? session() : nullptr;
    const bool clockRuns = matchMinutes != 0 || matchSeconds != 0;

    // 1. Over the network the own statistics go out once the own clock has run down; the
    //    peer's arriving first waits for that.
    if (net) {
        // Inside the receiving path nothing is sent, so the arrival of the peer's figures does not
        // set off another packet from here. If the own clock still runs, the call ends before any
        // scene is touched, and the call made when the clock reaches 0:00 does the work.
        if (net->isRecving()) {
            if (clockRuns) return;
        } else {
            // The host plays as player 1 and the client as player 2, so each side sends only the
            // record it owns.
            const _structPlayerData& own = isServer ? p1Data : p2Data;
            if (const auto packet = NetworkPacket::initGameStats(own.playerScore, own.statShots, own.statHits,
                                                                 own.statPickups))
                net->send(*packet->getRawPacket(), true);
        }
    }

    // 2. The match-over mark.
    if (Player) Player->setColorR(0, 0, 0, kMatchOverAlpha);

    // 3. The scene; a network one is set up once, its chat with it.
    if (!networked)
        goToMenu(vsMode ? "AftermathMenuComp" : "AftermathMenuCoop");
    else if (!displayedAftermath)
        goToMenu(vsMode ? "KVRAftermathComp" : "KVRAftermathCoop");

    // 4. A network co-operative score placed in the network ranking.
    if (networked && !vsMode && receivedPeerStats && currentHighscoreID > 100) {
        // setSpriteList hands back the list it replaces. With the overlay installed, the scene
        // file loads into it and the name lookup searches it. The world must go back before the
        // block ends; a return in between would leave the overlay in the world's place.
        SpriteRef world = e.setSpriteList(OverlaySpriteList);
        e.loadSpriteListFromFile(e.getPath() + "Scenes/KVRAftermathCoopHighscore.ZTScene");
        if (menuServices) menuServices->fixPaperEdges();
        // The network rank sits above the last two digits: 1203 gives 12, and 503 gives 5, which
        // is padded to " #5" to line up with two-digit ranks.
        const int32_t rank = currentHighscoreID / 100 % 100;
        setText(e.getSpriteWithName("#1"), format("%s#%d", rank <= 9 ? " " : "", static_cast<int>(rank)));
        OverlaySpriteList = e.setSpriteList(std::move(world));
    }

    // 5. The labels, in the overlay.
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    // Finds overlay labels only while the overlay is the engine's current list, that is, until
    // step 9 puts the world back.
    auto named = [&](const char* name) { return e.getSpriteWithName(name); };
    if (networked && !displayedAftermath && menuServices) menuServices->setUpNetworkAftermath();
    // Set only after the set-up above has tested it. On a second network call, made once the
    // peer's figures are in, the scene is kept and just the labels are filled in again.
    displayedAftermath = true;

    // A local game holds both records itself. A network game has only its own until the peer's
    // statistics arrive.
    const bool bothKnown = !networked || receivedPeerStats;
    const auto [hostName, clientName] = matchPlayerNames();

    // 6. Winner and tallies.
    if (vsMode) {
        // Each pass through this branch adds a win, so it must be reached once per match. Over the
        // network a call without the peer's figures takes the other branch, and the win is counted
        // by the later call that has them.
        if (bothKnown) {
            ZTEngineSprite* winner = named("Winner");
            if (p1Data.playerScore > p2Data.playerScore) {
                inPlayer1Colour(winner, hostName);
                if (menuServices) menuServices->setPlayer1Wins(menuServices->getPlayer1Wins() + 1);
            } else if (p1Data.playerScore < p2Data.playerScore) {
                inPlayer2Colour(winner, clientName);
                if (menuServices) menuServices->setPlayer2Wins(menuServices->getPlayer2Wins() + 1);
            } else {
                shown(winner, "Draw!");  // inked: it was held back while the peer's figures were awaited
            }
            const int32_t wins1 = menuServices ? menuServices->getPlayer1Wins() : 0;
            const int32_t wins2 = menuServices ? menuServices->getPlayer2Wins() : 0;
            inPlayer1Colour(named("Wins1"), format("%d", static_cast<int>(wins1)));
            inPlayer2Colour(named("Wins2"), format("%d", static_cast<int>(wins2)));
        } else {
            heldBack(named("Winner"));
            heldBack(named("Wins1"));
            heldBack(named("Wins2"));
        }
    } else {
        // Co-operation keeps no tallies: the labels would show their own names.
        heldBack(named("Wins1"));
        heldBack(named("Wins2"));
    }

    // 7. The two names, heading the players' columns in every two-player aftermath, each cut to
    //    its column (as wide as the first column is from the second).
    ZTEngineSprite* heading1 = named("Player1");
    ZTEngineSprite* heading2 = named("Player2");
    // With headings at 300 and 500 the column is 200 wide, so the first name must end by 488 and
    // the second by 688. If either heading is missing the width is 0 and both names stay uncut.
    const double column = heading1 && heading2 ? heading2->getPositionX() - heading1->getPositionX() : 0;
    inPlayer1Colour(heading1, hostName);
    inPlayer2Colour(heading2, clientName);
    if (column > 0) {
        menu_text::fitCaption(*heading1, "", hostName, "", heading1->getPositionX() + column - kColumnGap);
        menu_text::fitCaption(*heading2, "", clientName, "", heading2->getPositionX() + column - kColumnGap);
    }

    // 8. The statistics.
    const bool column1 = bothKnown || isServer;
    // While the peer's figures are awaited, the host sees column 1 alone and the client column 2
    // alone. In a local game bothKnown already opens both.
    const bool column2 = bothKnown || (networked && !isServer);
    auto label = [&](const char* name, bool show, const std::string& text) {
        ZTEngineSprite* s = named(name);
        if (show) shown(s, text);
        else heldBack(s);
    };
    auto number = [](int32_t n) { return format("%d", static_cast<int>(n)); };
    // The joint score needs both records, so it stays hidden even when one column can be shown.
    label("Score", bothKnown, number(p1Data.playerScore + p2Data.playerScore));
    label("Score1", column1, number(p1Data.playerScore));
    label("Shots1", column1, number(p1Data.statShots));
    label("Pickups1", column1, number(p1Data.statPickups));
    label("Hit%1", column1, hitRate(p1Data.statHits, p1Data.statShots));
    label("Score2", column2, number(p2Data.playerScore));
    label("Shots2", column2, number(p2Data.statShots));
    label("Pickups2", column2, number(p2Data.statPickups));
    label("Hit%2", column2, hitRate(p2Data.statHits, p2Data.statShots));
    setText(named("Level"), currentLevel);
    // Shows the match length chosen in the menu, since the countdown has already brought
    // matchMinutes to 0.
    setText(named("Time"), format("%d:00", static_cast<int>(menuServices ? menuServices->getMatchMinutes() : 0)));

    // 9.
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

// ---- Co-operative highscore ---------------------------------------------------------------

void GameDelegate::checkHighscore() {
    ZTEngine& e = engine();
    if (Player) Player->setColorR(0, 0, 0, kMatchOverAlpha);
    // Must come before goTo2PAftermath, which reads currentHighscoreID to show a network rank. A
    // value of 0 means no place was reached, and values above 100 carry a network rank.
    if (menuServices)
        currentHighscoreID = menuServices->registerHighscore(static_cast<int32_t>(shadowScore), currentLevel);
    goTo2PAftermath();
    // Each render ends in a swap, so drawing twice puts the same picture in both buffers of a
    // double-buffered window.
    render();
    render();
    if (currentHighscoreID == 0) return;

    if (networked) {
        NetworkSession* net = session();
        // Both names are known from the session, so the score is handed in at once without a name
        // field. A missing session or missing peer details become empty strings.
        submitHighscoreName(net ? net->getPlayerName() : std::string(),
                            net ? net->getOpponentName().value_or("") : std::string(),
                            net ? net->getOpponentAddress().value_or("") : std::string());
        return;
    }

    const bool networkPlace = currentHighscoreID > 100;
    // An ID of 1203 is a network place with rank 12, while an ID of 7 is a local place with rank
    // 7. The same split picks the scene below.
    const int32_t rank = networkPlace ? currentHighscoreID / 100 % 100 : currentHighscoreID % 100;
    goToMenu(networkPlace ? "AftermathMenuCoopHighscoreNet" : "AftermathMenuCoopHighscore");
    playSound("Upgrade");
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    setText(e.getSpriteWithName("Score"), format("%d", static_cast<int>(p1Data.playerScore + p2Data.playerScore)));
    setText(e.getSpriteWithName("#"), format("#%d", static_cast<int>(rank)));
    if (ZTEngineSprite* field = e.getSpriteWithName("NameField"); field && menuServices)
        menuServices->setNameField(field);
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

void GameDelegate::submitHighscoreName(const std::string& name, const std::string& p2Name, const std::string& p2Address) {
    // Relies on currentHighscoreID still holding what checkHighscore stored; at 0 the call does
    // nothing.
    if (currentHighscoreID != 0 && menuServices)
        menuServices->update2PlayerOverlay(name, p2Name, p2Address, currentHighscoreID);
}

// ---- End sequence -------------------------------------------------------------------------

void GameDelegate::theEnd() {
    ZTEngine& e = engine();
    // Looked up anew at each use instead of keeping the pointer, because the world steps in
    // between may move or remove the boss.
    auto lastBoss = [&] { return e.getSpriteWithName("LastBoss"); };
    // With stepWorld false the sprites stand still while the camera and the drawing go on, which
    // freezes the world behind the growing blast.
    auto frame = [&](bool stepWorld) {
        if (stepWorld) e.spriteHandelingTimerFire();
        handleCamera();
        render();
        wait(1);
    };

    // The explosion grows from the last boss.
    SpriteRef blast = e.newSprite(game::kTypeEndSequence, 0, 0);
    if (blast) {
        // Kept invisible for the ten world steps below, then placed on the boss a second time
        // before it is shown, in case the boss has moved.
        blast->setColorR(0, 0, 0, 0);
        if (ZTEngineSprite* boss = lastBoss()) blast->setCenterPositionX(boss->getCenterPositionX(), boss->getCenterPositionY());
        blast->setLayer(7);
    }
    if (Player) {
        Player->setSolidState(0);
        Player->setSpeedX(0, 0);
    }
    p1Data.playerShield = 100;
    for (int32_t i = 0; i < 10 && !quitting(); ++i) frame(true);

    if (SoundSink* s = sound()) s->stopMusic();
    if (blast) {
        if (ZTEngineSprite* boss = lastBoss()) blast->setCenterPositionX(boss->getCenterPositionX(), boss->getCenterPositionY());
        blast->setColorR(0, 0, 0, 1);
    }
    killOverlayList();
    for (int32_t i = 0; i < 600 && !quitting(); ++i) {
        // The growth compounds: 1.005 to the power of 600 is about 19.9, so the blast ends roughly
        // twenty times its first size.
        if (blast) blast->scaleX(1.005, 1.005);
        frame(false);
    }

    // Fills both buffers of a double-buffered window with the last picture, because the fade below
    // draws on top of what is there and never redraws the scene.
    render();
    render();
    // Player and the player record each hold a reference of their own. Both are dropped before the
    // lists are killed, so that neither keeps the ship alive through the ending.
    Player.reset();
    p1Data.PlayerSprite.reset();
    e.killSpriteList(e.getSpriteList());
    e.killSpriteList(e.getHiddenSpriteList());
    // From here on handleCamera returns at once, so nothing shifts the view during the end scenes.
    gameRunningFlag = false;
    if (AppDelegate) {
        AppDelegate->changeDelegate(1);
        if (!AppDelegate->hasGameWindow()) AppDelegate->hideCursorUntilMouseMoves();
    }
    if (SoundSink* s = sound()) s->playMusic("Menu");

    // Fade to black over the last frame.
    for (int32_t i = 0; i < 100 && !quitting(); ++i) {
        if (EngineGL* gl = e.getGL()) {
            gl->setTexturing(false);
            // Each pass lays 6 % black over the picture and leaves 94 % of its brightness. The
            // layers add up: about 4.5 % remains after 50 of them and 0.2 % after 100. Texturing
            // is off so that the quad is plain colour, and it is turned on again for the sprites.
            gl->setColor(0, 0, 0, 0.06);
            const EngineVertex black[4] = {{0, 0, 0, 0}, {800, 0, 1, 0}, {800, 600, 1, 1}, {0, 600, 0, 1}};
            gl->quad(black);
            gl->setTexturing(true);
        }
        if (AppDelegate) AppDelegate->swap();
        wait(1);
    }
    e.resetSynchronizedCounter(false, 0);
    // Clears the offset the camera left behind, so that the end scenes are drawn at their own
    // coordinates.
    e.setOffsetX(0, 0);

    // At exactly 99 the short ending still plays.
    if (gamePercent > 99) playLongEnding();
    else playShortEnding();
    if (!quitting()) playClosing();
}

// Blocks until the fade is over, redrawing the sprites at every step but not the overlay. One
// hundred steps at ticksPerFrame 1 take at least 100 ticks, at 2 at least 200. Quitting ends the
// fade early and leaves the sprite at the alpha it had reached.
void GameDelegate::fadeSprite(ZTEngineSprite* sprite, bool in, double grey, int32_t ticksPerFrame) {
    if (!sprite) return;
    // wait() handles events between the steps, and these may drop the sprite from its list. The
    // extra reference keeps it valid until the fade ends.
    const SpriteRef keep = sprite->shared_from_this();
    auto step = [&](double alpha) {
        keep->setColorR(grey, grey, grey, alpha);
        if (AppDelegate) {
            AppDelegate->drawSprites();
            AppDelegate->swap();
        }
        wait(ticksPerFrame);
    };
    if (in) {
        step(0);
        for (int32_t i = 1; i <= 100 && !quitting(); ++i) step(i * 0.01);
    } else {
        for (int32_t i = 100; i >= 1 && !quitting(); --i) step(i * 0.01);
    }
}

// Clears the current list first, so sprite pointers taken from the previous scene must not be used
// afterwards. The endings therefore look their blocks up again after each load.
void GameDelegate::loadEndScene(const std::string& name) {
    ZTEngine& e = engine();
    e.killSpriteList(e.getSpriteList());
    e.loadSpriteListFromFile(e.getPath() + "Scenes/" + name + ".ZTScene");
}

void GameDelegate::playShortEnding() {
    ZTEngine& e = engine();
    loadEndScene("TheEnd");
    // Hidden at the start because it is the one block that fades in, after blocks 1 to 5 have
    // faded out in turn.
    if (ZTEngineSprite* last = e.getSpriteWithName("Block 6")) last->setColorR(0, 0, 0, 0);
    wait(240);
    for (int32_t i = 1; i <= 5 && !quitting(); ++i) {
        fadeSprite(e.getSpriteWithName(format("Block %d", static_cast<int>(i))), false, 0, 1);
        wait(240);
    }
    if (ZTEngineSprite* last = e.getSpriteWithName("Block 6"); last && !quitting()) {
        wait(180);
        // Looked up again because events were handled during the wait. fadeSprite ignores a null
        // result.
        fadeSprite(e.getSpriteWithName("Block 6"), true, 0, 2);
    }
}

void GameDelegate::playLongEnding() {
    ZTEngine& e = engine();
    loadEndScene("TheEnd2");
    fadeSprite(e.getSpriteWithName("Block2"), false, 0, 1);
    wait(600);
    ZTEngineSprite* block = e.getSpriteWithName("Block");
    // Only red is read, on the footing that the block is a neutral grey. The value is copied here
    // and used for the blocks of all later scenes; without a block it is 0, which is black.
    const double grey = block ? block->getColorRed() : 0;
    fadeSprite(block, true, grey, 1);
    // Each Block fades out, the scene stands for 600 ticks, and the Block fades back in, so the
    // next scene is loaded while the Block is fully drawn. TheEnd6 skips the last fade and stays
    // open for playClosing.
    for (const char* scene : {"TheEnd3", "TheEnd4", "TheEnd5"}) {
        // Waits and fades return early on quitting, so this test keeps the remaining scenes from
        // being loaded in a rush.
        if (quitting()) return;
        loadEndScene(scene);
        fadeSprite(e.getSpriteWithName("Block"), false, grey, 1);
        wait(600);
        fadeSprite(e.getSpriteWithName("Block"), true, grey, 1);
    }
    if (quitting()) return;
    loadEndScene("TheEnd6");
    fadeSprite(e.getSpriteWithName("Block"), false, grey, 1);
}

// Loads no scene of its own: it fills in the sprites of the one the short or long ending left
// behind, and skips those that scene lacks.
void GameDelegate::playClosing() {
    ZTEngine& e = engine();
    wait(180);
    // Without "the End" the texts come in black, as the blocks do.
    double grey = 0;
    if (ZTEngineSprite* end = e.getSpriteWithName("the End")) {
        grey = end->getColorRed();
        fadeSprite(end, true, grey, 2);
    }
    // The first entry is the name the sprite has in the scene, the second the text that replaces
    // it. The bullets are player 1's alone, unlike getStatBullets, which adds both players.
    const std::pair<const char*, std::string> texts[] = {
        {"GameTime", hoursMinutesSeconds(gameSeconds)},
        {"100% complete", format("%d%% complete", static_cast<int>(gamePercent))},
        {"Bullets", format("%d Bullets fired", static_cast<int>(p1Data.statShots))},
        {"Deaths", format("Exploded %d times", static_cast<int>(playerDeaths))},
    };
    for (const auto& [name, text] : texts) {
        if (ZTEngineSprite* s = e.getSpriteWithName(name)) {
            s->setName(text);
            fadeSprite(s, true, grey, 1);
        }
    }
    // The notices and their sound appear only until the finished flag is set below, so later
    // endings pass them by. The bestiary is updated at every ending.
    if (AppDelegate && !AppDelegate->getFinishedGameFlag()) {
        playSound("Pickup", 0.9);
        for (const char* notice : {"Crazy Zone arena unlocked!", "Hard mode unlocked!"})
            if (ZTEngineSprite* s = e.getSpriteWithName(notice)) s->setColorR(grey, grey, grey, 1);
        AppDelegate->setFinishedGameFlag(true);
    }
    unlockBestiarySections();
}

// ---- Full-game time -----------------------------------------------------------------------

void GameDelegate::checkGameTime() {
    if (!menuServices) return;
    ZTEngine& e = engine();
    const int32_t rank = menuServices->rankNetTime(gameSeconds);
    // The rank counts from 0 and is shown one higher. Up to 999 it always earns an entry; from
    // 1000 to 9999 it does so only with at most 9 deaths. Rank 1500 with 9 deaths shows #1501,
    // with 10 deaths it leads to the main menu.
    if (rank <= 999 || (rank >= 1000 && rank <= 9999 && playerDeaths <= 9)) {
        menuServices->goToMenu("GameTimeHighscore");
        playSound("Upgrade");
        setText(e.getSpriteWithName("GameTime"), hoursMinutesSeconds(gameSeconds));
        setText(e.getSpriteWithName("#"), format("#%d", static_cast<int>(rank + 1)));
        if (ZTEngineSprite* field = e.getSpriteWithName("NameField")) menuServices->setNameField(field);
    } else if (rank == kRankNotBetter) {
        menuServices->goToMenu("GameTimeOldBetter");
        playSound("Hit");
        // Hard mode keeps its own best time under a separate key. Whatever the key names suggest,
        // the value is read as seconds, and 0 is shown if none is stored.
        int32_t best = 0;
        if (AppDelegate)
            best = AppDelegate->getPreferences().getInt(hardMode ? prefs::key::kChecksum2 : prefs::key::kChecksum).value_or(0);
        setText(e.getSpriteWithName("GameTime"), hoursMinutesSeconds(gameSeconds));
        setText(e.getSpriteWithName("GameTime2"), hoursMinutesSeconds(best));
    } else {
        menuServices->goToMenu("MainMenu");
    }
}

// ---- Bestiary -----------------------------------------------------------------------------

void GameDelegate::unlockBestiarySections() {
    if (!menuServices) return;
    // No range check is made, so the numbers used below must lie within savedFlags.
    auto F = [&](int32_t n) { return savedFlags[static_cast<size_t>(n)]; };
    auto unlock = [&](int32_t pages) { menuServices->unlockBestiary(pages); };
    // One unset flag among the three is enough to unlock this.
    if (!(F(21) && F(22) && F(23))) unlock(9);
    if (F(72) == 1) {
        if (F(25) == 0) unlock(14);
        if (F(51) == 0 && F(5) == 0) unlock(15);
    }
    // This and the next four tests need one flag still at 0 and another at exactly 1; any other
    // value in either unlocks nothing.
    if (F(53) == 0 && F(1) == 1) unlock(19);
    if (F(54) == 0 && F(10) == 1) unlock(21);
    if (F(55) == 0 && F(3) == 1) unlock(22);
    if (F(56) == 0 && F(4) == 1) unlock(26);
    if (F(11) == 0 && F(6) == 1) unlock(30);
    if (F(9) == 1) unlock(32);
    if (F(50) == 1) unlock(33);
}

// ---- Statistics the menus read ------------------------------------------------------------

int32_t GameDelegate::getStatBullets() const { return p1Data.statShots + p2Data.statShots; }

// The ten stars are progress entries 41 to 50.
int32_t GameDelegate::getGameStars() const {
    int32_t stars = 0;
    // Any non-zero entry counts as one star, whatever its value, so the result lies between 0 and
    // 10.
    for (size_t entry = 41; entry <= 50; ++entry) stars += savedFlags[entry] != 0 ? 1 : 0;
    return stars;
}
