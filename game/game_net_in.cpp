// The receiving half of network play: packets from the other player during a match, the peer's
// end-of-match statistics, and the session's events while play runs. Every packet is read
// through NetworkPacket's bounded getters; a packet naming something this side lacks is
// skipped or answered, never trusted to exist.
#include <algorithm>
#include <cmath>

#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

namespace {

constexpr int32_t kDisconnectLeft = -2;
constexpr int32_t kDisconnectQuit = -3;
constexpr int32_t kDisconnectLowBandwidth = -7;
constexpr int32_t kDisconnectUnexpected = -8;
constexpr int32_t kLavaHitKind = -1;
constexpr int32_t kShotSoundWindowMs = 125;  // shots fired longer before the stamp make no sound
constexpr int32_t kMaxCatchUpSteps = 80;     // shots two seconds old or more are not caught up
constexpr int32_t kMaxRemoteDumpEntries = 1000;

bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
bool earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Index into the received-shot counters that thin out the sounds of a burst; -1 for none.
int32_t shotCounter(int32_t type) {
    switch (type) {
    case game::kTypePellet: return 0;
    case game::kTypeSuperPellet: return 1;
    case game::kTypeHoming: return 2;
    case game::kTypeSuperHoming: return 3;
    default: return -1;
    }
}

bool isReceivedShotType(int32_t type) {
    switch (type) {
    case game::kTypePellet:
    case game::kTypeSuperPellet:
    case game::kTypeHoming:
    case game::kTypeSuperHoming:
    case game::kTypeWave:
    case game::kTypeSuperWave:
    case game::kTypeMissile:
    case game::kTypeBeamSegment:
    case kLavaHitKind:
        return true;
    default:
        return false;
    }
}

bool knownDestroyKind(int32_t kind) { return kind >= kDestroyKill && kind <= kDestroyMerge; }

// The fields a destroy packet or an own entry carries.
struct Claim {
    uint32_t sprite = 0, bullet = 0, time = 0;
    DestroyKind kind = kDestroyKill;
    bool scored = false, frozen = false;
};

Claim claimOf(const NetworkPacket& p) {
    return {p.getDestroyedSprite(), p.getDestroyedBullet(), p.getDestroyedTimestamp(),
            static_cast<DestroyKind>(p.getDestroyedSpriteKind()), p.getDestroyedSpriteIsScored(),
            p.getDestroyedSpriteIsFrozen()};
}

Claim claimOf(const _structPendingData& e) { return {e.sprite, e.bullet, e.time, e.kind, e.scored, e.frozen}; }

PacketBytes responseWith(const Claim& c, int32_t player) {
    const auto packet = NetworkPacket::initDestroyedResponse(c.sprite, c.bullet, c.kind, c.scored, c.frozen, c.time, player);
    return packet ? packet->getRawPacket() : nullptr;
}

PacketBytes bytesOf(const std::optional<NetworkPacket>& packet) { return packet ? packet->getRawPacket() : nullptr; }

}  // namespace

// ---- Dispatch ------------------------------------------------------------------------------

PacketBytes GameDelegate::handlePacket(const PacketBytes& bytes) {
    // The peer's last packets of a match left for a menu find no play to change.
    if (!networked || !gameRunningFlag || !bytes) return nullptr;
    const std::optional<NetworkPacket> wrapped = NetworkPacket::initWithPacket(bytes);
    if (!wrapped) return nullptr;
    const NetworkPacket& p = *wrapped;
    switch (p.getPacketKind()) {
    case kPacketHello:
    case kPacketSetup:
    case kPacketMatch:
        endConnection(kDisconnectUnexpected);
        return nullptr;
    case kPacketUserEvent:
        switch (p.getUserEventKind()) {
        case kUserEventPause: pause(); break;
        case kUserEventResume: resume(); break;
        case kUserEventLeaving: endConnection(kDisconnectLeft); break;
        case kUserEventQuitting: endConnection(kDisconnectQuit); break;
        case kUserEventLowBandwidth: endConnection(kDisconnectLowBandwidth); break;
        default: break;
        }
        return nullptr;
    case kPacketUpdate:
        receiveUpdate(p);
        return nullptr;
    case kPacketCreatedSprite:
        return receiveCreatedSprite(p);
    case kPacketCreatedResponse:
        receiveCreatedResponse();
        return nullptr;
    case kPacketDestroyedSprite:
        return receiveDestroyRequest(p);
    case kPacketDestroyedResponse:
        receiveDestroyResponse(p);
        return nullptr;
    case kPacketGameEvent:
        receiveGameEvent(p);
        return nullptr;
    case kPacketGameStats:
        handleGameStats(p.getGameStatsScore(), p.getGameStatsShots(), p.getGameStatsHits(), p.getGameStatsPickups());
        return nullptr;
    case kPacketDumpRequest:
        spriteDumpRequested = p.getDumpTimestamp();
        return bytesOf(NetworkPacket::initDumpResponse());
    case kPacketSpriteDumpLast:
    case kPacketSpriteDumpMore:
        return receiveSpriteDump(p);
    default:
        return nullptr;
    }
}

void GameDelegate::endConnection(int32_t reason) {
    NetworkSession* s = session();
    if (!s) return;
    s->setDisconnectReason(reason);
    s->onDisconnect(std::nullopt);
}

// A counter the engine refuses to reach ends the match through the engine's host; the packet
// that asked for it changes nothing more.
bool GameDelegate::reachCounter(uint32_t lastUniqueID) {
    return lastUniqueID == 0 || SpriteEngine->checkSynchronizedCounter(lastUniqueID);
}

// ---- Update --------------------------------------------------------------------------------

void GameDelegate::receiveUpdate(const NetworkPacket& p) {
    NetworkSession* s = session();
    const uint32_t stamp = p.getUpdateTimestamp();
    lastUpdate = stamp;
    const uint32_t nowMs = networkTime();
    const int64_t latency = s ? s->getLinkLatency() : 0;
    const int64_t stale = std::max<int64_t>(0, static_cast<int64_t>(static_cast<int32_t>(nowMs - stamp)) - latency);

    if (!p.getUpdateIsMinor()) stalledUpdateCount = 0;
    // An acknowledgement beyond the last shot queued names shots that do not exist.
    const uint32_t acked = p.getUpdateRecvBullets();
    if (later(acked, doneBulletID) && !later(acked, lastBulletID)) doneBulletID = acked;

    _structPlayerData& remote = isServer ? p2Data : p1Data;
    shadowScore -= remote.playerScore;
    remote.playerScore = std::clamp(p.getUpdateScore(), -kScoreLimit, kScoreLimit);
    remote.playerMissiles = p.getUpdateMissiles();
    // The peer's PlayerDied travels reliably and this Update unreliably: one stamped before the
    // death already applied describes the ship as it was and neither revives nor arms it.
    const bool beforeDeath = remoteDeathSeen && earlier(stamp, remoteDeathTime);
    if (!beforeDeath) {
        if (p.getUpdateShield() > 0 && remote.playerRespawnTick != 0) {
            remote.playerRespawnTick = now() - 1;
            checkPlayerSpawn(remote);
        }
        if (remote.playerRespawnTick == 0) remote.playerShield = p.getUpdateShield();
        if (remote.playerShield <= 0) {
            remote.playerShield = 0;
            remote.beamActive = false;
        }
    }
    remote.playerWeaponType = p.getUpdateWeaponType();
    remote.playerWeaponColor = p.getUpdateWeaponColor();
    remote.playerWeaponUpgraded = p.getUpdateWeaponUpgraded();
    peerThrust = p.getUpdateAccelerated();
    shadowScore += remote.playerScore;
    refreshOverlay();

    if (ZTEngineSprite* ship = (isServer ? Player2 : Player).get())
        ship->setInterpolationX(p.getUpdatePositionX(), p.getUpdatePositionY(), p.getUpdateRotation(),
                                p.getUpdateSpeedX(), p.getUpdateSpeedY(), p.getUpdateSpeedRotation(),
                                static_cast<int32_t>(std::min<int64_t>(stale, INT32_MAX)));
    receiveShots(p, nowMs);
    receiveSpriteStates(p, static_cast<int32_t>(std::min<int64_t>(stale, INT32_MAX)));
}

void GameDelegate::receiveShots(const NetworkPacket& p, uint32_t nowMs) {
    ZTEngine& e = engine();
    const uint32_t stamp = p.getUpdateTimestamp();
    const int32_t count = p.countBulletSprites();
    const _structPlayerData& remote = isServer ? p2Data : p1Data;
    const ZTEngineSprite* remoteShip = (isServer ? Player2 : Player).get();
    const double refresh = e.getRefreshRate();

    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = p.getBulletIDByIndex(i);
        const uint32_t fired = p.getBulletTimestampByIndex(i);
        double age = static_cast<int32_t>(nowMs - fired);
        if (pausedTime != 0 && resumeTime != 0 && !later(fired, pausedTime))
            age -= static_cast<int32_t>(resumeTime - pausedTime);
        age = std::max(0.0, age);
        const double frames = age * refresh * 0.001;
        const int32_t beforeStamp = static_cast<int32_t>(stamp - fired);
        const int32_t delay = beforeStamp >= 0 && beforeStamp < kShotSoundWindowMs ? kShotSoundWindowMs - beforeStamp : 0;

        if (!later(id, recvBulletID)) continue;
        recvBulletID = id;
        const int32_t type = p.getBulletKindByIndex(i);
        if (!isReceivedShotType(type)) continue;  // only shots travel in an Update
        const double x = p.getBulletPositionXByIndex(i), y = p.getBulletPositionYByIndex(i);
        const double vx = p.getBulletSpeedXByIndex(i), vy = p.getBulletSpeedYByIndex(i);

        const auto soundAt = [&](const std::string& name, const ZTEngineSprite& at, double soundDelay) {
            if (SoundSink* sink = sound()) sink->playSound(name, game::panFor(e, at), soundDelay);
        };
        if (type == kLavaHitKind) {
            const double sx = x + (rnd(40) - 20), sy = y + (rnd(40) - 20);
            spawnBulletHitX(sx, sy, 2);
            if (delay > 0 && remoteShip) soundAt("Hit", *remoteShip, delay);
            continue;
        }

        // A beam segment is laid out by the beam itself; the others fly from where they were fired.
        const bool beam = type == game::kTypeBeamSegment;
        SpriteRef shot = beam ? e.newSprite(type, 0, 0) : e.newSprite(type, x, y);
        if (!shot) continue;
        if (!beam) {
            shot->setSpeedX(vx, vy);
            shot->setRotation(p.getBulletRotationByIndex(i));
            shot->setUniqueID(id, id, isServer ? 2 : 1);
        }

        // The remote player's ink, a little varied: blue, then green, then red are drawn.
        const double db = rnd(20) * 0.01 - 0.1, dg = rnd(20) * 0.01 - 0.1, dr = rnd(20) * 0.01 - 0.1;
        if (isServer) shot->setColorR(38 / 255.0 + dr, 141 / 255.0 + dg, 202 / 255.0 + db, 1);
        else shot->setColorR(226 / 255.0 + dr, 7 / 255.0 + dg, 0 + db, 1);
        shot->setExtra2(remote.playerWeaponColor);
        shot->setSolidState(game::kSolidPlayer);
        if (beam) continue;

        ZTEngineSprite* target = nullptr;
        if (const uint32_t targetID = p.getBulletTargetIDByIndex(i)) {
            target = e.getSpriteByUniqueID(targetID, 0, true, true);
            if (!target) target = getClosestEnemy();
        }

        // A burst sounds thinned out: counted k means the counter is a multiple of k before it rises.
        const auto counted = [&](int32_t k) {
            const int32_t c = shotCounter(type);
            const bool sounds = count == 1 || receivedShotCounts[c] % k == 0;
            if (count != 1) ++receivedShotCounts[c];
            return sounds;
        };
        const auto soundShot = [&](const char* name) {
            if (delay > 0) soundAt(name, *shot, delay);
        };
        switch (type) {
        case game::kTypeSuperPellet:
            shot->setExtra1(3);
            [[fallthrough]];
        case game::kTypePellet:
            if (counted(4)) soundShot("Pellet");
            break;
        case game::kTypeHoming:
            shot->scaleX(0.6, 0.6);
            [[fallthrough]];
        case game::kTypeSuperHoming:
            shot->setTarget(target);
            if (counted(3)) soundShot("Homing");
            break;
        case game::kTypeWave:
        case game::kTypeSuperWave:
            shot->scaleX(0.6, type == game::kTypeWave ? 0.4 : 0.6);
            shot->setSpeedRotation(0);
            soundShot("Wave");
            break;
        case game::kTypeMissile:
            shot->scaleX(0.7, 0.7);
            shot->setColorR(0, 0, 0, 1);
            shot->setExtra2(isServer ? game::kColorMissile2P2 : game::kColorMissile2P1);
            soundAt("Missile", *shot, 0);
            break;
        default:
            break;
        }

        // Catch-up: the shot flies the frames it is behind in steps of 25 ms, hitting what lies on the way.
        const double steps = age * 0.04;
        if (steps > 0 && steps < kMaxCatchUpSteps) {
            for (int32_t k = 0; k <= steps; ++k) {
                shot->setPositionX(x + k * frames * vx / steps, y + k * frames * vy / steps);
                if (ZTEngineSprite* hit = checkSpriteCollide(shot.get(), e.getSpriteList().get())) {
                    handleCollisionBetween(shot.get(), hit);
                    break;
                }
            }
        }
    }
}

void GameDelegate::receiveSpriteStates(const NetworkPacket& p, int32_t staleMs) {
    ZTEngine& e = engine();
    const int32_t count = p.countUpdatedSprites();
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = p.getUpdatedSpriteByIndex(i);
        ZTEngineSprite* s = id ? e.getSpriteByUniqueID(id, 0, true, true) : nullptr;
        if (!s) continue;
        e.showSprite(s);
        if (!isServer) continue;  // the host's Updates carry no states to follow
        const double x = p.getSpritePositionXByIndex(i), y = p.getSpritePositionYByIndex(i);
        const double vx = p.getSpriteSpeedXByIndex(i), vy = p.getSpriteSpeedYByIndex(i);
        const double r = p.getSpriteRotationByIndex(i);
        if (std::fabs(s->getPositionX() - x) >= 0.1 || std::fabs(s->getPositionY() - y) >= 0.1 ||
            std::fabs(s->getSpeedX() - vx) >= 0.1 || std::fabs(s->getSpeedY() - vy) >= 0.1 ||
            std::fabs(s->getRotation() - r) >= 1.0)
            s->setInterpolationX(x, y, r, vx, vy, s->getSpeedRotation(), staleMs);
    }
}

// ---- Created sprites -----------------------------------------------------------------------

PacketBytes GameDelegate::receiveCreatedSprite(const NetworkPacket& p) {
    if (isServer) return nullptr;  // only the host creates
    if (!reachCounter(p.getCreatedLastUniqueID())) return nullptr;
    ZTEngine& e = engine();
    const int32_t type = p.getCreatedMasterID();
    // The identity is taken whatever comes of it, so both counters stay level; a type this
    // side does not synchronise is not made.
    SpriteRef s = doISynchThisMasterSprite(type) ? e.newSprite(type, 0, 0) : nullptr;
    e.makeSynchronizedSprite(s.get(), 0);
    if (s) {
        s->setPositionX(p.getCreatedPositionX(), p.getCreatedPositionY());
        s->setSpeedX(p.getCreatedSpeedX(), p.getCreatedSpeedY());
        s->setRotation(p.getCreatedRotation());
        if (p.getCreatedColorA() != 0) {
            s->setColorR(p.getCreatedColorR(), p.getCreatedColorG(), p.getCreatedColorB(), p.getCreatedColorA());
            s->setExtra3(0);
        }
        aimAtAShip(*s);  // as the host does when this identity reaches it
    }
    return bytesOf(NetworkPacket::initCreatedResponse(s ? s->getUniqueID() : 0));
}

void GameDelegate::receiveCreatedResponse() {
    if (!isServer || !creationList) return;
    // Responses come in the order of the requests: the oldest entry, at the end, is answered.
    std::unique_ptr<_structCreationData>* last = &creationList;
    while ((*last)->next) last = &(*last)->next;
    ZTEngine& e = engine();
    if (ZTEngineSprite* s = (*last)->sprite.get()) {
        e.makeSynchronizedSprite(s, 0);
        s->setKeepHidden(false);
        e.showSprite(s);
        aimAtAShip(*s);  // as the client did when it made its copy
    } else {
        e.makeSynchronizedSprite(nullptr, 0);
    }
    last->reset();
}

// ---- Destroy handshake ---------------------------------------------------------------------

void GameDelegate::untie(_structPendingData* entry, uint32_t packetTime) {
    if (entry && entry->time == packetTime) entry->time += isServer ? static_cast<uint32_t>(-1) : 1u;
}

PacketBytes GameDelegate::receiveMergeRequest(const NetworkPacket& p) {
    ZTEngine& e = engine();
    const Claim c = claimOf(p);
    const int32_t own = isServer ? 1 : 2;
    ZTEngineSprite* first = e.getSpriteByUniqueID(c.sprite, 0, true, true);
    ZTEngineSprite* second = e.getSpriteByUniqueID(c.bullet, 0, true, true);
    _structPendingData* a = pendingFor(c.sprite, false);
    _structPendingData* b = pendingFor(c.bullet, false);
    untie(a, c.time);
    untie(b, c.time);
    const bool aOlder = a && earlier(a->time, c.time);
    const bool bOlder = b && earlier(b->time, c.time);
    if (aOlder || bOlder) {
        // The own claim came first: each sprite gets the own entry's destroy.
        const _structPendingData* winner = aOlder && bOlder ? (earlier(a->time, b->time) ? a : b) : (aOlder ? a : b);
        const Claim reply = claimOf(*winner);
        const Claim ca = a ? claimOf(*a) : Claim{}, cb = b ? claimOf(*b) : Claim{};
        if (first && a) processDestroyRequest(first, nullptr, ca.kind, ca.scored, ca.frozen, own);
        if (second && b) processDestroyRequest(second, nullptr, cb.kind, cb.scored, cb.frozen, own);
        return responseWith(reply, own);
    }
    const int32_t player = p.getDestroyedSpritePlayer();
    if (first && second) processDestroyRequest(first, second, kDestroyMerge, c.scored, c.frozen, player);
    return responseWith(c, player);
}

PacketBytes GameDelegate::receiveDestroyRequest(const NetworkPacket& p) {
    const Claim c = claimOf(p);
    if (!knownDestroyKind(c.kind)) return nullptr;
    if (!isServer && !reachCounter(p.getDestroyedLastUniqueID())) return nullptr;
    if (c.kind == kDestroyMerge) return receiveMergeRequest(p);

    ZTEngine& e = engine();
    const int32_t player = p.getDestroyedSpritePlayer();
    ZTEngineSprite* sprite = e.getSpriteByUniqueID(c.sprite, 0, true, true);
    ZTEngineSprite* shot = c.bullet ? e.getSpriteByUniqueID(c.bullet, player, true, true) : nullptr;
    if (shot) e.killSprite(shot);

    if (!isServer) {
        _structPendingData* own = pendingFor(c.sprite, false);
        untie(own, c.time);
        if (!own || !earlier(own->time, c.time)) {
            if (sprite) processDestroyRequest(sprite, shot, c.kind, c.scored, c.frozen, player);
            return responseWith(c, player);
        }
        // The own claim is older: it is carried out here, and goes back as the answer.
        const Claim mine = claimOf(*own);
        if (sprite) processDestroyRequest(sprite, nullptr, mine.kind, mine.scored, mine.frozen, 2);
        return responseWith(mine, 2);
    }

    _structPendingData* own = pendingFor(c.sprite, true);
    if (!own) {
        if (sprite) {
            // The host decides: the client's destroy goes out as the host's own request.
            prepareDestroyRequest(sprite, shot, c.kind, c.scored, c.frozen, c.time);
        } else {
            // A sprite gone here may live on the client: the request goes back so that it is
            // carried out there too, and the answer finds this entry.
            if (_structPendingData* entry = new (std::nothrow) _structPendingData) {
                entry->sprite = c.sprite;
                entry->bullet = c.bullet;
                entry->time = c.time;
                entry->kind = c.kind;
                entry->scored = c.scored;
                entry->frozen = c.frozen;
                entry->next = std::move(pendingList);
                pendingList.reset(entry);
            }
            sendPacket(NetworkPacket::initDestroyedSprite(c.sprite, c.bullet, c.kind, c.scored, c.frozen, c.time,
                                                          player, 0),
                       true);
        }
        return responseWith(c, player);
    }
    untie(own, c.time);
    if (earlier(own->time, c.time)) {
        // The host's claim is older and stands; the client carries it out on the host's request.
        if (own->kind != kDestroyMerge && own->bullet != 0)
            if (ZTEngineSprite* ownShot = e.getSpriteByUniqueID(own->bullet, 1, true, true)) e.killSprite(ownShot);
        return responseWith(claimOf(*own), 1);
    }
    // The client's claim is older: the host takes it over and carries it out on the client's answer.
    own->sprite = c.sprite;
    own->bullet = 0;
    own->kind = c.kind;
    own->scored = c.scored;
    own->frozen = c.frozen;
    own->time = c.time;
    own->carriedOut = false;
    return responseWith(c, 2);
}

void GameDelegate::receiveDestroyResponse(const NetworkPacket& p) {
    const Claim c = claimOf(p);
    if (!knownDestroyKind(c.kind)) return;
    ZTEngine& e = engine();
    const int32_t player = p.getDestroyedSpritePlayer();
    ZTEngineSprite* sprite = e.getSpriteByUniqueID(c.sprite, 0, true, true);
    if (c.kind == kDestroyMerge) {
        if (isServer) {
            ZTEngineSprite* second = e.getSpriteByUniqueID(c.bullet, 0, true, true);
            if (sprite && second) processDestroyRequest(sprite, second, kDestroyMerge, c.scored, c.frozen, player);
            freePending(pendingFor(c.sprite, true));
        } else {
            freePending(pendingFor(c.sprite, false));
            freePending(pendingFor(c.bullet, false));
        }
        return;
    }
    if (isServer) {
        ZTEngineSprite* shot = c.bullet ? e.getSpriteByUniqueID(c.bullet, player, true, true) : nullptr;
        if (shot) e.killSprite(shot);
        if (sprite) processDestroyRequest(sprite, shot, c.kind, c.scored, c.frozen, player);
    }
    // The client carried the destroy out on the host's request.
    freePending(pendingFor(c.sprite, false));
}

// ---- Game events and statistics ------------------------------------------------------------

void GameDelegate::receiveGameEvent(const NetworkPacket& p) {
    _structPlayerData& remote = isServer ? p2Data : p1Data;
    ZTEngineSprite* ship = (isServer ? Player2 : Player).get();
    const uint32_t stamp = p.getGameEventTimestamp();
    switch (p.getGameEventKind()) {
    case kGameEventPlayerDied:
        if (!remoteDeathSeen || later(stamp, remoteDeathTime)) remoteDeathTime = stamp;
        remoteDeathSeen = true;
        remote.playerShield = 0;
        checkPlayerSpawn(remote);
        break;
    case kGameEventBeam:
        if (stamp == 0) {
            remote.beamActive = false;
        } else {
            if (ship) playSoundAt("Beam", *ship);
            remote.beamActive = true;
        }
        break;
    case kGameEventShieldHit:
        if (ship && ship->getExtra3() == 0) ship->setExtra3(game::kHitFlashTicks);
        if (!later(lastUpdate, stamp)) {
            remote.playerShield = std::max(0, p.getGameEventParameter());
            refreshOverlay();
        }
        playSound("Hit");
        break;
    default:
        break;
    }
}

void GameDelegate::handleGameStats(int32_t score, int32_t numShots, int32_t numHits, int32_t numPickups) {
    if (!gameRunningFlag) return;  // the match was left: no aftermath, no second highscore
    _structPlayerData& remote = isServer ? p2Data : p1Data;
    score = std::clamp(score, -kScoreLimit, kScoreLimit);
    shadowScore += static_cast<double>(score) - remote.playerScore;
    remote.playerScore = score;
    remote.statShots = numShots;
    remote.statHits = numHits;
    remote.statPickups = numPickups;
    receivedPeerStats = true;
    if (vsMode) goTo2PAftermath();
    else checkHighscore();
}

// ---- Sprite dumps --------------------------------------------------------------------------

// The peer's dump is taken only while this side's own round waits for it, and only so far.
PacketBytes GameDelegate::receiveSpriteDump(const NetworkPacket& p) {
    if (spriteDumpTimestamp == 0) return nullptr;
    const int32_t count = p.countSpritesInDump();
    for (int32_t i = 0; i < count && remoteSpriteDumpCount < kMaxRemoteDumpEntries; ++i) {
        _structSpriteNode* node = new (std::nothrow) _structSpriteNode;
        if (!node) break;
        node->uniqueID = p.getSpriteDumpIDByIndex(i);
        node->randomSeed = p.getSpriteDumpRandSeedByIndex(i);
        node->masterSprite = p.getSpriteDumpMasterIDByIndex(i);
        node->positionX = p.getSpriteDumpPositionXByIndex(i);
        node->positionY = p.getSpriteDumpPositionYByIndex(i);
        node->speedX = p.getSpriteDumpSpeedXByIndex(i);
        node->speedY = p.getSpriteDumpSpeedYByIndex(i);
        node->rotation = p.getSpriteDumpRotationByIndex(i);
        node->next = std::move(remoteSpriteDump);
        remoteSpriteDump.reset(node);
        ++remoteSpriteDumpCount;
    }
    if (p.getPacketKind() == kPacketSpriteDumpLast) spriteDumpCompleted = true;
    return bytesOf(NetworkPacket::initSpriteDumpResponse());
}

// ---- Session events during play ------------------------------------------------------------

void GameDelegate::handleOnline() {}
void GameDelegate::handleOffline() {}
void GameDelegate::handleResults() {}
void GameDelegate::handleMessage() {}
void GameDelegate::handleProbe(uint32_t) {}

void GameDelegate::handleInvite(const NetworkAddress& from, const OptionalText&, const OptionalText&) {
    if (NetworkSession* s = session()) s->refuse(from, "Game in progress");
}

void GameDelegate::handleCancel(const NetworkAddress&, const OptionalText&, const OptionalText&) {}
void GameDelegate::handleRefuse(const NetworkAddress&, const OptionalText&) {}
void GameDelegate::handlePing(uint32_t, const std::string&, const NetworkAddress&) {}
