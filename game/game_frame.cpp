// The frame step of play, the camera, the blocking wait, rendering, and the helpers every play
// rule shares.
#include "game/game_delegate.h"

#include <algorithm>
#include <cmath>

#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

GameDelegate::GameDelegate(ZTEngine& engine) : SpriteEngine(&engine) {}

GameDelegate::~GameDelegate() { freeNetworkLists(); }

namespace {

constexpr int32_t kTicksPerSecond = 85;
constexpr int32_t kWarningRefreshTicks = 40;  // the shield text turns back after a warning
constexpr int32_t kDumpRequestKey = 67;       // keypad "*"
constexpr int32_t kLowBandwidthReason = -7;
constexpr int32_t kWarningSparkType = 9;

// Map markers are seen within 450 × 350 of the ship, on the sprites' positions.
bool markerNear(const ZTEngineSprite& marker, const ZTEngineSprite& ship) {
    const double dx = marker.getPositionX() - ship.getPositionX();
    const double dy = marker.getPositionY() - ship.getPositionY();
    return dx * dx < 202'500 && dy * dy < 122'500;
}

// Network times are compared as the signed distance between them, so that a time a little
// ahead never reads as long past.
int32_t since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }

}  // namespace

void GameDelegate::handle() {
    ZTEngine& e = engine();
    NetworkSession* net = session();

    // 1. A peer that stops answering our updates while datagrams still arrive ends the match.
    if (networked && net && stalledUpdateCount > 15 && net->getMillsecondsSinceLastRecv() <= 500) {
        net->setDisconnectReason(kLowBandwidthReason);
        if (AppDelegate) AppDelegate->hostAgain();
        handleDisconnect(std::string("Not enough bandwidth to continue"), false);
        return;
    }

    // 2. The sprite-list consistency check.
    if (networked) stepSpriteDumpRound();

    // 3. Map cells seen, and the sounds of the script commands the coming pass runs.
    const int32_t lastDueTick = lastTickOfComingStep();
    SpriteRef sprite = e.getSpriteList();
    while (sprite) {
        SpriteRef next = sprite->getNext();
        ZTEngineSprite& s = *sprite;
        const int32_t type = game::typeOf(s);
        if (type == game::kTypeMapMarker && game::isLinkId(s.getExtra2()) && Player && markerNear(s, *Player)) {
            savedFlags[s.getExtra2() - game::kLinkBase] = 1;
            if (!runsScript(s, game::kScriptVanish)) startScript(s, game::kScriptVanish, now());
        }
        if (s.getScript()) announceDueCommands(s, lastDueTick);
        sprite = std::move(next);
    }

    // 4. Move the world, with the camera turned by the world rotation.
    if (!networked && e.getTicksDue() > kTicksPerSecond) e.spriteHandelingCounterReset();
    e.setRotation(gameRotation);
    e.spriteHandelingTimerFire();
    e.setRotation(0);

    // 5. Collisions, then the camera.
    checkCollide();
    handleCamera();

    // 6. The shield text goes back to black once the warning is 40 ticks old.
    if (warningRefreshDue && now() - lastWarningTick >= kWarningRefreshTicks) {
        warningRefreshDue = false;
        refreshOverlay();
    }

    // 7. The game second.
    if (const int32_t seconds = secondsSince(lastGameSecondTick)) gameSecond(seconds);

    // 8. A trigger area the ship entered.
    if (activatedTrigger) {
        const SpriteRef trigger = activatedTrigger;
        triggerActivated(trigger.get());
    }

    // 9. Culling keeps both ships current.
    if (Player) Player->setHasMovedFlag(true);
    if (Player2) Player2->setHasMovedFlag(true);

    // 10. Death. Game over runs its own sequence; nothing of this step may follow it.
    if (twoPlayerMode) {
        checkPlayerSpawn(p1Data);
        checkPlayerSpawn(p2Data);
    } else if (p1Data.playerShield <= 0) {
        gameOver();
        return;
    }

    // 11. Shadows stay under their ships.
    for (_structPlayerData* p : {&p1Data, &p2Data}) {
        if (!twoPlayerMode || !p->PlayerShadow || !p->PlayerSprite) continue;
        p->PlayerShadow->setCenterPositionX(p->PlayerSprite->getCenterPositionX(),
                                            p->PlayerSprite->getCenterPositionY());
        p->PlayerShadow->setRotation(p->PlayerSprite->getRotation());
    }

    // 12. The race clock counts up.
    if (racingGameFlag)
        if (const int32_t seconds = secondsSince(matchLastSecondTicks)) {
            matchSeconds += seconds;
            refreshOverlay();
        }

    // 13. Only matches and time-limited custom levels have a countdown.
    if (twoPlayerMode) {
        handlePlayerChain();
    } else if (!customMode || matchSeconds < 0) {
        return;
    }

    // 14. The countdown.
    // A won level's clock stays at the second it was won in, as its play time does.
    if ((matchSeconds > 0 || matchMinutes > 0) && !(customMode && customQuestFinished))
        if (const int32_t seconds = secondsSince(matchLastSecondTicks)) countdownSeconds(seconds);
}

void GameDelegate::stepSpriteDumpRound() {
    const uint32_t t = networkTime();
    if (spriteDumpTimestamp != 0) {
        if ((localSpriteDumpTaken && spriteDumpCompleted) || since(t, spriteDumpTimestamp) > spriteDumpWaitMs)
            checkSpriteList();
        else if (since(t, spriteDumpTimestamp) >= 0 && !localSpriteDumpTaken)
            dumpSpriteList(true);
    } else if (spriteDumpRequested != 0) {
        if (since(t, spriteDumpRequested) >= 0) dumpSpriteList(false);
    } else if (AppDelegate && AppDelegate->getKey(kDumpRequestKey)) {
        spriteDumpTimestamp = t + 4000;
        spriteDumpCompleted = false;
        if (NetworkSession* net = session())
            if (const auto packet = NetworkPacket::initDumpRequest(spriteDumpTimestamp); packet && packet->getRawPacket())
                net->send(*packet->getRawPacket(), true);
    }
}

// The engine tick the coming handling step ends on: one pass, then the catch-up passes that
// bring the clock level with the network clock.
int32_t GameDelegate::lastTickOfComingStep() const {
    const ZTEngine& e = engine();
    const double step = e.getRefreshRateComp();
    double end = e.getZTTicksInternal() + step;
    const double target = e.getZTTicksInternal() + std::max(0.0, e.getTicksDue());
    if (step > 0 && target > end) end += step * std::ceil((target - end) / step);
    return static_cast<int32_t>(std::clamp(std::floor(end), -2147483648.0, 2147483647.0));
}

// Sounds of the commands that fall due before `lastTick`, played before the engine runs them.
void GameDelegate::announceDueCommands(ZTEngineSprite& s, int32_t lastTick) {
    const std::shared_ptr<ZTEngineScript> script = s.getScript();
    const int32_t first = s.getFirstCommandTime();
    const int32_t scriptNumber = script->getNumber();
    for (int32_t i = script->getNextCommandNumber(s.getLastCommandTime() - first); i >= 0; ++i) {
        const _structTagCommand* c = script->getCommandNumber(i);
        if (!c || c->time > lastTick - first) break;
        switch (c->command) {
            case game::kCommandFire:
                if (game::isEnemyFireType(c->intValue)) playSoundAt("EnemyFire", s);
                break;
            case game::kCommandSpawn:
                if (c->intValue == game::kTypeLargePuff) playSoundAt("BangMedium", s);
                break;
            case game::kCommandSetId:
                if (scriptNumber == game::kScriptBigBang && c->intValue == game::kTypeLargePuff)
                    playSoundAt("BangBig", s);
                break;
            case game::kCommandSetColor:
                if (s.getExtra3() > 0) s.setExtra3(c->value1 + c->value2 + c->value3 > 0 ? 0 : game::kHitFlashTicks);
                break;
            default:
                break;
        }
    }
}

// The clocks of seconds step once more than a second of ticks has passed since their last step,
// which at the handling rate makes a second 86 ticks. A step takes every whole second of 86 ticks
// that has passed. A frame on time ends its second within one frame's ticks, which go with it;
// what a late frame, or a network game catching up on its engine clock after it was held up, is
// past that is kept for the next second, so that both sides of a match keep one clock.
int32_t GameDelegate::secondsSince(int32_t& lastSecondTick) const {
    constexpr int32_t kSecond = kTicksPerSecond + 1;
    const int32_t passed = now() - lastSecondTick;
    if (passed <= kTicksPerSecond) return 0;
    const int32_t seconds = passed / kSecond;
    const int32_t over = passed - seconds * kSecond;
    lastSecondTick = over <= engine().getRefreshRateComp() ? now() : lastSecondTick + seconds * kSecond;
    return seconds;
}

void GameDelegate::gameSecond(int32_t seconds) {
    // Low shield: player 2's record keeps its last values outside two-player games.
    const int32_t p1Level = 25 + 25 * (p1Data.hasShields1 ? 1 : 0);
    if (p1Data.playerShield < p1Level || p2Data.playerShield < 50) {
        lastWarningTick = now();
        warningRefreshDue = true;
        p1Data.playerShield = std::max(0, p1Data.playerShield);
        p2Data.playerShield = std::max(0, p2Data.playerShield);
        refreshOverlay();
        if (p1Data.playerShield < p1Level && p1Data.playerShield > 0) {
            playSound("Warning", twoPlayerMode ? 0.0 : 0.5);
            warningSpark(Player.get());
        }
        if (twoPlayerMode && p2Data.playerShield <= 49 && p2Data.playerShield > 0) {
            playSound("Warning", 1.0);
            warningSpark(Player2.get());
        }
    }

    // A star quest is won with five stars or more.
    if (customMode && customQuestType > 0) {
        if (customQuestType == 3 && playerStars >= 5) customQuestFinished = true;
        if (customQuestFinished) winCustomLevel();
    }

    // A won level's time stays the one it was won in; until then the clock shows the play time.
    const bool won = customMode && customQuestFinished;
    if (!won) gameSeconds += seconds;
    if (customMode && matchSeconds == -1 && !won) refreshOverlay();
    if (AppDelegate && AppDelegate->hasGameWindow()) AppDelegate->hideCursorUntilMouseMoves();
}

void GameDelegate::warningSpark(const ZTEngineSprite* ship) {
    if (!ship) return;
    const double x = ship->getCenterPositionX() + (rnd(20) - 10);
    const double y = ship->getCenterPositionY() + (rnd(20) - 10);
    spawnBulletHitX(x, y, kWarningSparkType);
}

void GameDelegate::countdownSeconds(int32_t seconds) {
    for (; seconds > 0 && (matchSeconds > 0 || matchMinutes > 0); --seconds) {
        if (matchSeconds > 0) {
            --matchSeconds;
        } else {
            matchSeconds = 59;
            --matchMinutes;
        }
    }
    if (matchMinutes == 0 && matchSeconds <= 10) playSound("Tick");
    refreshOverlay();
    if (matchMinutes != 0 || matchSeconds != 0) return;

    if (twoPlayerMode) {
        playSound("TimeUp");
        if (vsMode || networked)
            goTo2PAftermath();
        else
            checkHighscore();
    } else if (customMode) {
        if (Player) Player->setColorR(0, 0, 0, 0);
        goToMenu("CustomTimeOutMessage");
    }
}

void GameDelegate::refreshOverlay() {
    ++overlayRefreshes;
    adjustOverlay();
}

void GameDelegate::handleCamera() {
    if (!gameRunningFlag) return;
    ZTEngine& e = engine();

    // The followed point: the ship's centre, or the midpoint of both ships.
    const bool both = twoPlayerMode;
    if (Player && (!both || Player2)) {
        double x = Player->getCenterPositionX(), y = Player->getCenterPositionY();
        if (both) {
            x = (x + Player2->getCenterPositionX()) / 2;
            y = (y + Player2->getCenterPositionY()) / 2;
        }
        const double ox = e.getOffsetX(), oy = e.getOffsetY();
        e.setOffsetX(ox - 0.1 * (x + ox - 400), oy - 0.1 * (y + oy - 300));
    }

    // The world turns the shortest way, 2.5 % of what remains per call.
    double difference = gameTargetRotation - gameRotation;
    if (difference > 180) difference -= 360;
    if (difference < -180) difference += 360;
    gameRotation += 0.025 * difference;
}

void GameDelegate::render() {
    ZTEngine& e = engine();
    e.setRotation(gameRotation);
    if (AppDelegate) AppDelegate->drawSprites();
    e.setRotation(0);
    drawOverlay();
    if (AppDelegate) AppDelegate->swap();
}

void GameDelegate::wait(int32_t ticks) {
    if (!AppDelegate || ticks <= 0) return;
    const uint32_t start = AppDelegate->tickCount();
    while (AppDelegate->tickCount() - start < static_cast<uint32_t>(ticks)) {
        if (AppDelegate->isQuitting()) return;
        AppDelegate->sendEvent();
        if (SoundSink* s = sound()) s->handleMusic();
        AppDelegate->waitBriefly();
    }
}

bool GameDelegate::quitting() const { return AppDelegate && AppDelegate->isQuitting(); }

bool GameDelegate::runsScript(const ZTEngineSprite& s, int32_t number) {
    return s.getScript() && s.getScript()->getNumber() == number;
}

void GameDelegate::startScript(ZTEngineSprite& s, int32_t number, int32_t atTick) {
    s.setScript(engine().getScriptNumber(number), atTick);
}

GameKind GameDelegate::getGameKind() const {
    if (twoPlayerMode) return GameKind::TwoPlayer;
    if (customMode) return GameKind::Custom;
    if (currentLevel == "Tutorial") return GameKind::Tutorial;
    return GameKind::Solo;
}

bool GameDelegate::checkRandSeed(uint32_t seed, uint32_t toSeed) const { return seed == toSeed; }

// Long lists are freed one node at a time, never by a chain of destructors.
template <class Node>
static void freeList(std::unique_ptr<Node>& head) {
    while (head) head = std::move(head->next);
}

void GameDelegate::freeNetworkLists() {
    freeList(bulletHead);
    bulletTail = nullptr;
    freeList(pendingList);
    freeList(creationList);
    freeList(localSpriteDump);
    freeList(remoteSpriteDump);
    localSpriteDumpTaken = false;
    remoteSpriteDumpCount = 0;
}

SoundSink* GameDelegate::sound() const { return AppDelegate ? AppDelegate->getSoundSystem() : nullptr; }

void GameDelegate::playSound(const std::string& name) const {
    if (SoundSink* s = sound()) s->playSound(name);
}

void GameDelegate::playSound(const std::string& name, double pan) const {
    if (SoundSink* s = sound()) s->playSound(name, pan);
}

void GameDelegate::playSoundAt(const std::string& name, const ZTEngineSprite& sprite) const {
    playSound(name, game::panFor(*SpriteEngine, sprite));
}

int32_t GameDelegate::rnd(int32_t n) const { return game::rnd(*SpriteEngine, n); }

int32_t GameDelegate::now() const { return SpriteEngine->getZTTicks(); }

NetworkSession* GameDelegate::session() const { return AppDelegate ? AppDelegate->getNetworkSession() : nullptr; }

uint32_t GameDelegate::networkTime() const { return AppDelegate ? AppDelegate->getNetworkTimestamp() : 0; }
