// The sending half of network play: the periodic update, the queue of own shots, creation and
// destroy requests, the engine's synchronisation questions, sprite dumps, and a connection lost
// during play. Outside network games every operation answers at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "engine/network_session.h"
#include "engine/zt_engine_master_sprite.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

namespace {

constexpr int32_t kParkedHitPoints = 1000000;  // a sprite awaiting its kill takes no damage
constexpr int32_t kMaxLinkLatencyForMinor = 100;
constexpr int32_t kDisconnectTag = 777;        // the overlay text that shows the reason
constexpr int32_t kLavaHitKind = -1;

// Shot ids and network times wrap: `a` is later than `b` when it lies less than half the range ahead.
bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// The shorter way between two headings, 0 to 180 degrees.
double turnBetween(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

template <class Node>
Node* newNode() {
    return new (std::nothrow) Node;
}

}  // namespace

void GameDelegate::sendPacket(const std::optional<NetworkPacket>& packet, bool reliable) {
    NetworkSession* s = session();
    if (!s || !packet || !packet->getRawPacket()) return;
    s->send(*packet->getRawPacket(), reliable);
}

// ---- The periodic update -------------------------------------------------------------------

PacketBytes GameDelegate::handleUpdate() {
    ZTEngineSprite* ship = (isServer ? Player : Player2).get();
    if (!networked || !ship) return nullptr;
    NetworkSession* s = session();

    ++updateCounter;
    const bool full = updateCounter % 2 == 0;
    if (full) {
        ++stalledUpdateCount;
    } else {
        if (stalledUpdateCount > 3 || (s && s->getLinkLatency() > kMaxLinkLatencyForMinor)) return nullptr;
        const double moved = std::fabs(ship->getPositionX() - lastPositionX) + std::fabs(ship->getPositionY() - lastPositionY);
        const double sped = std::fabs(ship->getSpeedX() - lastSpeedX) + std::fabs(ship->getSpeedY() - lastSpeedY);
        const double turned = turnBetween(ship->getRotation(), lastRotation);
        if (!(turned > 15 || sped > 1.5 || (turned > 10 && (moved > 25 || sped > 1.0)))) return nullptr;
    }

    const _structPlayerData& me = isServer ? p1Data : p2Data;
    std::optional<NetworkPacket> packet = NetworkPacket::initUpdateWithScore(
        me.playerScore, me.playerMissiles, me.playerShield, me.playerWeaponType, me.playerWeaponColor,
        me.playerWeaponUpgraded, ship->getPositionX(), ship->getPositionY(), ship->getSpeedX(), ship->getSpeedY(),
        ship->getRotation(), ship->getSpeedRotation(), recvBulletID, doneBulletID, accelerated, !full, networkTime());
    if (!packet) return nullptr;
    lastPositionX = ship->getPositionX();
    lastPositionY = ship->getPositionY();
    lastSpeedX = ship->getSpeedX();
    lastSpeedY = ship->getSpeedY();
    lastRotation = ship->getRotation();
    accelerated = false;
    if (!full) return packet->getRawPacket();

    // Shots the peer has acknowledged go; the rest travel again, oldest first, as far as they fit.
    while (bulletHead && !later(bulletHead->id, doneBulletID)) bulletHead = std::move(bulletHead->next);
    if (!bulletHead) bulletTail = nullptr;
    for (const _structBulletData* b = bulletHead.get(); b; b = b->next.get())
        if (!packet->addBulletSpriteToUpdate(b->kind, b->time, b->positionX, b->positionY, b->speedX, b->speedY,
                                             b->rotation, b->target))
            break;

    // The client reports the synchronised sprites it simulates; the host follows them. Revealed
    // sprites are not announced: nothing here reveals one.
    if (!isServer) {
        for (ZTEngineSprite* t = SpriteEngine->getSpriteList().get(); t; t = t->getNext().get()) {
            if (t->getUniqueID() == 0 || t->getPlayerNumber() != 0 || t == Player.get() || t == Player2.get() ||
                !doISynchThisSprite(t))
                continue;
            if (!packet->addUpdatedSpriteToUpdate(t->getUniqueID(), t->getPositionX(), t->getPositionY(),
                                                  t->getSpeedX(), t->getSpeedY(), t->getRotation()))
                break;
        }
    }
    return packet->getRawPacket();
}

// ---- Own shots -----------------------------------------------------------------------------

// A new entry at the tail of the shot queue, with the next shot id; none when memory runs out.
_structBulletData* GameDelegate::queueShot(int32_t kind, double x, double y) {
    _structBulletData* entry = newNode<_structBulletData>();
    if (!entry) return nullptr;
    entry->id = ++lastBulletID;
    entry->time = networkTime();
    entry->kind = kind;
    entry->positionX = x;
    entry->positionY = y;
    std::unique_ptr<_structBulletData>& slot = bulletTail ? bulletTail->next : bulletHead;
    slot.reset(entry);
    bulletTail = entry;
    return entry;
}

bool GameDelegate::handleNewBullet(ZTEngineSprite* shot) {
    if (!networked || !shot) return true;
    _structBulletData* entry = queueShot(game::typeOf(*shot), shot->getPositionX(), shot->getPositionY());
    if (!entry) return false;
    entry->speedX = shot->getSpeedX();
    entry->speedY = shot->getSpeedY();
    entry->rotation = shot->getRotation();
    const SpriteRef target = shot->getTarget();
    entry->target = target ? target->getUniqueID() : 0;
    // Both sides know the shot by this id, so that destroy requests can name it.
    shot->setUniqueID(entry->id, entry->id, isServer ? 1 : 2);
    return true;
}

// The peer shows the hit at the centre of the hurt ship.
bool GameDelegate::handleLavaDamage(ZTEngineSprite* ship) {
    if (!networked || !ship) return true;
    return queueShot(kLavaHitKind, ship->getCenterPositionX(), ship->getCenterPositionY()) != nullptr;
}

// ---- Created sprites -----------------------------------------------------------------------

void GameDelegate::onKillSprite(ZTEngineSprite* sprite) {
    // The engine also reports a hidden sprite shown again; only a killed one leaves its entry.
    if (!sprite || !sprite->getKissOfDeathFlag()) return;
    for (_structCreationData* c = creationList.get(); c; c = c->next.get()) {
        if (c->sprite.get() != sprite) continue;
        sprite->setKeepHidden(false);
        c->sprite.reset();
    }
}

// Revealed sprites are not announced in this game (see handleUpdate); the receiving side still
// shows every sprite an Update names.
void GameDelegate::onRevealSprite(ZTEngineSprite*) {}

void GameDelegate::prepareCreateRequest(ZTEngineSprite* created, bool useColor) {
    if (!networked || !isServer || !created) return;
    // The client checks its counter against ours only when nothing is in flight.
    const uint32_t lastID = !pendingList && !creationList ? SpriteEngine->getLastUniqueID() : 0;
    created->setKeepHidden(true);
    SpriteEngine->hideSprite(created);
    _structCreationData* entry = newNode<_structCreationData>();
    if (!entry) return;
    entry->sprite = created->shared_from_this();
    entry->next = std::move(creationList);
    creationList.reset(entry);

    std::optional<NetworkPacket> packet = NetworkPacket::initCreatedSprite(
        game::typeOf(*created), created->getPositionX(), created->getPositionY(), created->getRotation(),
        created->getSpeedX(), created->getSpeedY(), networkTime(), lastID);
    if (packet && useColor)
        packet->setCreatedColorR(created->getColorRed(), created->getColorGreen(), created->getColorBlue(),
                                 created->getColorAlpha());
    sendPacket(packet, true);
}

// ---- Destroy requests ----------------------------------------------------------------------

// The second id of an entry names a sprite only in a merge; otherwise it is a shot's own id,
// which says nothing about the synchronised sprite of the same number.
_structPendingData* GameDelegate::pendingFor(uint32_t spriteID, bool orMergedSecond) const {
    if (spriteID == 0) return nullptr;
    for (_structPendingData* p = pendingList.get(); p; p = p->next.get())
        if (p->sprite == spriteID || (orMergedSecond && p->kind == kDestroyMerge && p->bullet == spriteID)) return p;
    return nullptr;
}

void GameDelegate::freePending(const _structPendingData* entry) {
    if (!entry) return;
    for (std::unique_ptr<_structPendingData>* link = &pendingList; *link; link = &(*link)->next) {
        if (link->get() != entry) continue;
        *link = std::move((*link)->next);
        return;
    }
}

bool GameDelegate::prepareDestroyRequest(ZTEngineSprite* sprite, ZTEngineSprite* bullet, DestroyKind kind,
                                         bool scored, bool frozen, uint32_t remoteTimestamp) {
    int32_t player = isServer && remoteTimestamp == 0 ? 1 : 2;
    if (!networked) return true;
    NetworkSession* s = session();
    if (!isServer && s && s->isRecving()) return true;  // the host's own effect, carried out here
    const uint32_t spriteID = sprite ? sprite->getUniqueID() : 0;
    if (spriteID == 0) return true;
    const uint32_t bulletID = bullet ? bullet->getUniqueID() : 0;
    const uint32_t time = remoteTimestamp != 0 ? remoteTimestamp : networkTime();
    const uint32_t lastID = isServer && !pendingList && !creationList ? SpriteEngine->getLastUniqueID() : 0;

    bool answer = false;
    switch (kind) {
    case kDestroyPickup:
    case kDestroyKill:
        break;
    case kDestroyMerge:
        if (!isServer) return false;  // only the host merges
        if (pendingFor(spriteID, true) || pendingFor(bulletID, true)) return false;
        player = 0;
        break;
    case kDestroySwitch:
    case kDestroyDoor:
        answer = true;
        break;
    default:
        return false;
    }
    if (kind == kDestroyKill && pendingFor(spriteID, true)) return false;

    _structPendingData* entry = newNode<_structPendingData>();
    if (!entry) return false;
    entry->sprite = spriteID;
    entry->bullet = bulletID;
    entry->time = time;
    entry->kind = kind;
    entry->scored = scored;
    entry->frozen = frozen;
    // A request the host re-issues for the client is carried out on its answer, not now.
    entry->carriedOut = answer && remoteTimestamp == 0;
    entry->next = std::move(pendingList);
    pendingList.reset(entry);

    if (kind == kDestroyPickup) {
        // The pickup and what hangs on it vanish at once; the effect waits for the answer.
        const auto fade = [](ZTEngineSprite& t) { t.setColorR(t.getColorRed(), t.getColorGreen(), t.getColorBlue(), 0); };
        fade(*sprite);
        for (const SpriteRef& head : {SpriteEngine->getSpriteList(), SpriteEngine->getHiddenSpriteList()})
            for (ZTEngineSprite* t = head.get(); t; t = t->getNext().get())
                if (t->getParent().get() == sprite) fade(*t);
        sprite->setExtra1(0);
        sprite->setSolidState(game::kSolidInert);
    } else if (kind == kDestroyKill) {
        entry->holdsHitPoints = true;
        entry->hitPoints = sprite->getExtra1();
        sprite->setExtra1(kParkedHitPoints);
    }

    sendPacket(NetworkPacket::initDestroyedSprite(spriteID, bulletID, kind, scored, frozen, time, player, lastID), true);
    return answer;
}

void GameDelegate::processDestroyRequest(ZTEngineSprite* sprite, ZTEngineSprite* bullet, DestroyKind kind,
                                         bool scored, bool frozen, int32_t player) {
    _structPendingData* entry = sprite ? pendingFor(sprite->getUniqueID(), true) : nullptr;
    if (entry) entry->confirmed = true;
    // A switch or door this side operated when it asked is not operated again by the answer.
    const bool alreadyDone = entry && entry->carriedOut && entry->kind == kind;
    // A destroy that leaves the sprite alive gives back the hit points its kill request parked;
    // one point at least, so that it can still be destroyed.
    const bool dies = kind == kDestroyKill && !frozen;
    if (entry && entry->holdsHitPoints && !dies && sprite && sprite->getExtra1() == kParkedHitPoints) {
        sprite->setExtra1(std::max(1, entry->hitPoints));
        entry->holdsHitPoints = false;
    }
    if (scored) scorePointsForKill(sprite, player);
    if (alreadyDone || !sprite) return;

    ZTEngine& e = engine();
    switch (kind) {
    case kDestroyKill:
        if (frozen) {
            playSoundAt("Freeze", *sprite);
            sprite->setSpeedRotation(0);
            sprite->setExtra3(0);
            sprite->setScript(nullptr, now());
            sprite->setColorR(38 / 255.0, 141 / 255.0, 202 / 255.0, 1);
        } else {
            e.showSprite(sprite);
            handleSpriteDeathEffect(sprite);
        }
        break;
    case kDestroyPickup:
        sprite->setExtra1(1);
        getPickup2P(sprite, (player == 1 ? Player : Player2).get());
        break;
    case kDestroySwitch:
        hitSwitch(sprite, false);
        break;
    case kDestroyDoor:
        startScript(*sprite, game::kScriptDoorOpens, e.getZTTicks());
        playSoundAt("Door", *sprite);
        break;
    case kDestroyMerge: {
        ZTEngineSprite* other = bullet;
        if (!other || !game::isSmallBlobType(game::typeOf(*sprite)) || !game::isSmallBlobType(game::typeOf(*other)) ||
            !sprite->getScript() || !other->getScript())
            break;
        // The new blob takes the next identity even while an in-game scene has this side's
        // synchronisation off: the peer's blob takes it too.
        SpriteRef blob = e.newSprite(game::kTypeLargeBlob1, 0, 0);
        e.makeSynchronizedSprite(blob.get(), 0);
        if (blob) {
            blob->setCenterPositionX((sprite->getCenterPositionX() + other->getCenterPositionX()) / 2,
                                     (sprite->getCenterPositionY() + other->getCenterPositionY()) / 2);
            blob->setColorR(0, 0, 0, 1);
            blob->setRotation(sprite->random() % 360);
            if (blob->getUniqueID() != 0) aimAtAShip(*blob);
        }
        startScript(*sprite, game::kScriptRedSpark, e.getZTTicks());
        startScript(*other, game::kScriptRedSpark, e.getZTTicks());
        break;
    }
    default:
        break;
    }
}

bool GameDelegate::isSpriteInContention(ZTEngineSprite* sprite) {
    if (!networked || !sprite || sprite->getUniqueID() == 0) return false;
    if (sprite == Player.get() || sprite == PlayerProxy.get() || sprite == Player2.get() || sprite == Player2Proxy.get())
        return false;
    const _structPendingData* entry = pendingFor(sprite->getUniqueID(), true);
    return entry && !entry->confirmed;
}

// ---- Synchronised sprites ------------------------------------------------------------------

// The host creates every enemy type both sides must see, except the hard pieces of breakables.
bool GameDelegate::doISynchThisMasterSprite(int32_t spriteType) {
    if (spriteType == game::kTypeHardPiece) return false;
    const std::shared_ptr<ZTEngineMasterSprite> type = engine().getMasterSpriteNumber(spriteType);
    return type && type->getDefaultSolidState() == game::kSolidEnemy;
}

bool GameDelegate::doISynchThisSprite(ZTEngineSprite* sprite) const {
    if (!sprite || sprite->getParent()) return false;
    if (game::isUnsyncedEnemyThing(game::typeOf(*sprite))) return false;
    return sprite->getSolidState() == game::kSolidEnemy || (sprite->getHasChildrenFlag() && sprite->getScript());
}

// ---- Sprite dumps --------------------------------------------------------------------------

bool GameDelegate::dumpSpriteList(bool keepLocally) {
    if (!networked) return true;
    std::unique_ptr<_structSpriteNode> dump;
    int32_t count = 0;
    for (const SpriteRef& head : {SpriteEngine->getSpriteList(), SpriteEngine->getHiddenSpriteList()}) {
        for (ZTEngineSprite* t = head.get(); t; t = t->getNext().get()) {
            if (t->getUniqueID() == 0 || t->getPlayerNumber() != 0 || !doISynchThisSprite(t)) continue;
            _structSpriteNode* node = newNode<_structSpriteNode>();
            if (!node) {
                while (dump) dump = std::move(dump->next);
                return false;
            }
            node->uniqueID = t->getUniqueID();
            node->randomSeed = t->getRandSeed();
            node->masterSprite = game::typeOf(*t);
            node->positionX = t->getPositionX();
            node->positionY = t->getPositionY();
            node->speedX = t->getSpeedX();
            node->speedY = t->getSpeedY();
            node->rotation = t->getRotation();
            node->next = std::move(dump);
            dump.reset(node);
            ++count;
        }
    }
    if (keepLocally) {
        while (localSpriteDump) localSpriteDump = std::move(localSpriteDump->next);
        localSpriteDump = std::move(dump);
        localSpriteDumpTaken = true;
        return true;
    }

    // A dump of no sprites still sends its last packet, empty: the round that asked for it then
    // ends as soon as it has its own, not only when its wait runs out.
    const int32_t perPacket = NetworkPacket::getSpriteDumpMax();
    int32_t remaining = count;
    const _structSpriteNode* node = dump.get();
    do {
        std::optional<NetworkPacket> packet = NetworkPacket::initSpriteDumpRequest(spriteDumpRequested, perPacket >= remaining);
        int32_t taken = 0;
        for (; node && taken < perPacket; node = node->next.get(), ++taken)
            if (packet)
                packet->appendSpriteDumpID(node->uniqueID, node->randomSeed, node->masterSprite, node->positionX,
                                           node->positionY, node->speedX, node->speedY, node->rotation);
        remaining -= taken;
        sendPacket(packet, true);
    } while (node);
    spriteDumpRequested = 0;
    while (dump) dump = std::move(dump->next);
    return true;
}

void GameDelegate::checkSpriteList() {
    SpriteListCheck check;
    std::string differences;  // here/there, for the report
    std::unordered_map<uint32_t, const _structSpriteNode*> local;
    for (const _structSpriteNode* n = localSpriteDump.get(); n; n = n->next.get()) local.emplace(n->uniqueID, n);
    for (const _structSpriteNode* r = remoteSpriteDump.get(); r; r = r->next.get()) {
        const auto found = local.find(r->uniqueID);
        if (found == local.end()) {
            check.onlyRemote.push_back(r->uniqueID);
            continue;
        }
        const _structSpriteNode& l = *found->second;
        ++check.paired;
        const bool differs = l.masterSprite != r->masterSprite || l.randomSeed != r->randomSeed ||
                             std::fabs(l.positionX - r->positionX) > SpriteListCheck::kPositionTolerance ||
                             std::fabs(l.positionY - r->positionY) > SpriteListCheck::kPositionTolerance ||
                             std::fabs(l.speedX - r->speedX) > SpriteListCheck::kSpeedTolerance ||
                             std::fabs(l.speedY - r->speedY) > SpriteListCheck::kSpeedTolerance ||
                             turnBetween(l.rotation, r->rotation) > SpriteListCheck::kRotationTolerance;
        if (differs) {
            check.differing.push_back(r->uniqueID);
            char line[256];
            std::snprintf(line, sizeof line,
                          "\n  id %u: type %d/%d seed %u/%u at (%.1f, %.1f)/(%.1f, %.1f) speed (%.2f, %.2f)/(%.2f, %.2f) "
                          "rotation %.1f/%.1f",
                          r->uniqueID, l.masterSprite, r->masterSprite, l.randomSeed, r->randomSeed, l.positionX,
                          l.positionY, r->positionX, r->positionY, l.speedX, l.speedY, r->speedX, r->speedY,
                          l.rotation, r->rotation);
            differences += line;
        }
        local.erase(found);
    }
    for (const _structSpriteNode* n = localSpriteDump.get(); n; n = n->next.get())
        if (local.count(n->uniqueID)) check.onlyLocal.push_back(n->uniqueID);

    while (localSpriteDump) localSpriteDump = std::move(localSpriteDump->next);
    while (remoteSpriteDump) remoteSpriteDump = std::move(remoteSpriteDump->next);
    localSpriteDumpTaken = false;
    remoteSpriteDumpCount = 0;
    spriteDumpTimestamp = 0;
    spriteDumpCompleted = false;

    if (!check.clean())
        std::fprintf(stderr, "zarnok-prime: sprite lists differ: %d paired, %zu differing, %zu only here, %zu only there%s\n",
                     check.paired, check.differing.size(), check.onlyLocal.size(), check.onlyRemote.size(),
                     differences.c_str());
    lastSpriteListCheck = check;
    if (onSpriteListChecked) onSpriteListChecked(lastSpriteListCheck);
}

// ---- Connection ----------------------------------------------------------------------------

void GameDelegate::handleConnect(bool) {}

bool GameDelegate::handleDisconnect(const OptionalText& reason, bool) {
    playSound("Menu");
    if (NetworkSession* s = session()) {
        s->setOpponentName(std::nullopt);
        s->lock();
    }
    engine().disableSynchronizedCounter();
    if (Player) Player->setColorR(0, 0, 0, 0.99);
    goToMenu("KVRDisconnect");
    for (ZTEngineSprite* t = OverlaySpriteList.get(); t; t = t->getNext().get())
        if (t->getExtra2() == kDisconnectTag) {
            t->setName(reason.value_or(""));
            break;
        }
    if (AppDelegate && !AppDelegate->getActiveFlag()) {
        render();
        render();
    }
    return true;
}
