// Synchronised sprite identities: both peers step one counter and seed alike, so sprites they
// create in the same order get the same unique ID and random seed.
#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"

namespace {
constexpr uint32_t kSeedStep = 0x43216789u;
}

void ZTEngine::resetSynchronizedCounter(bool enable, uint32_t randomSeed) {
    spriteSynchronizationEnabled_ = enable;
    lastRandomSeed_ = randomSeed;
    lastUniqueID_ = 0;
}

void ZTEngine::stepSynchronizedCounter() {
    ++lastUniqueID_;
    lastRandomSeed_ += kSeedStep;
}

ZTEngine::SpriteRef ZTEngine::newSynchronizedSprite(int32_t type, double x, double y, int32_t player) {
    SpriteRef sprite = newSprite(type, x, y);
    if (spriteSynchronizationEnabled_) {
        // The step is made even without a sprite, so both peers' counters stay alike.
        stepSynchronizedCounter();
        if (sprite) sprite->setUniqueID(lastUniqueID_, lastRandomSeed_, player);
    }
    return sprite;
}

ZTEngineSprite* ZTEngine::makeSynchronizedSprite(ZTEngineSprite* sprite, int32_t player) {
    stepSynchronizedCounter();
    if (sprite) sprite->setUniqueID(lastUniqueID_, lastRandomSeed_, player);
    return sprite;
}

bool ZTEngine::checkSynchronizedCounter(uint32_t target) {
    // Either way a step costs a walk of both lists at most; a distance no honest peer reaches
    // is refused before any step is made.
    const uint32_t distance = target > lastUniqueID_ ? target - lastUniqueID_ : lastUniqueID_ - target;
    if (distance > kMaxSynchronizedLead) {
        if (host_) host_->onUnexpectedNetworkState();
        return false;
    }
    if (target > lastUniqueID_) {
        lastUniqueID_ = target;
        lastRandomSeed_ += distance * kSeedStep;  // the same as stepping one by one, mod 2^32
        return true;
    }
    while (lastUniqueID_ > target) {
        // Identities handed out beyond the peer's counter are revoked with their sprites.
        if (ZTEngineSprite* s = getSpriteByUniqueID(lastUniqueID_, 0, true, true)) {
            s->uniqueID = 0;
            killSprite(s);
        }
        --lastUniqueID_;
        lastRandomSeed_ -= kSeedStep;
    }
    return true;
}

ZTEngineSprite* ZTEngine::getSpriteByUniqueID(uint32_t id, int32_t player, bool visSprites,
                                              bool hidSprites) const {
    for (const auto& [search, head] : {std::pair{visSprites, &ZTSpriteList_}, std::pair{hidSprites, &ZTHiddenSpriteList_}}) {
        if (!search) continue;
        for (ZTEngineSprite* s = head->get(); s; s = s->NextSprite.get())
            if (s->uniqueID == id && s->playerNumber == player) return s;
    }
    return nullptr;
}
