// The handling tick (one pass plus the catch-up with the network clock), the handling pass
// and the level checksum.
#include <memory>

#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/mac_roman.h"
#include "lib/core/real_to_int.h"

void ZTEngine::spriteHandelingTimerFire() {
    ++HandelingCounter_;
    const uint32_t now = getSystemTicks();
    if (now - LastHandelingCountTime_ > 59) {
        LastHandelingCountTime_ = now;
        HandelingCounterDisplay_ = HandelingCounter_;
        HandelingCounter_ = 0;
    }
    ZTTicksInternal_ += refreshRateComp_;
    handleSprites();

#ifndef ZARNOK_ENGINE_EDITOR
    const double target = (getNetworkTimestamp() - ZTTicksInitial_) * kTicksPerMillisecond;
    if (ZTTicksPaused_ != 0) return;
    while (target > ZTTicksInternal_) {
        ZTTicksInternal_ += refreshRateComp_;
        handleSprites();
        ++HandelingCounter_;
        EngineGameDelegate* game = getGameDelegate();
        if (!game || !game->isGameRunning()) return;  // outside a game: one extra pass at most
        game->updateKeys();
        game->checkCollide();
        game->handleCamera();
    }
#endif
}

void ZTEngine::handleSprites() {
    if (++cullCounter_ >= 2) {
        handleSpriteCulling();
        cullCounter_ = 0;
    }
    if (ZTSpriteList_) {
        const int32_t now = getZTTicks();
        // Plain pointers: the lists own every sprite until disposal at the end of the pass,
        // and a sprite killed, hidden or shown on the way stays linked in one of them.
        ZTEngineSprite* sprite = ZTSpriteList_.get();
        while (sprite) {
            ZTEngineSprite* next = sprite->NextSprite.get();  // sprites made in the pass wait for the next
            ZTEngineSprite& s = *sprite;
            // Commands come from the script running now, whatever they change on the way.
            const std::shared_ptr<ZTEngineScript> script = s.Script;
#ifndef ZARNOK_ENGINE_EDITOR
            if (s.interpStep <= 9) s.interpolate();  // smoothing in progress
#endif
            if (!s.ParentSprite.expired()) {
                if (const SpriteRef parent = s.getParent(); parent && !parent->HiddenFlag) s.syncWithParent();
            }
            if (s.SpeedRotation != 0 || s.SpeedX != 0 || s.SpeedY != 0) {
                s.setPositionX(s.PositionX + s.SpeedX * refreshRateComp_,
                               s.PositionY + s.SpeedY * refreshRateComp_);
                s.setRotation(s.Rotation + s.SpeedRotation * refreshRateComp_);
            }
            if (script) {
                const int32_t elapsed = now - s.firstCommandTime;
                for (int32_t i = script->getNextCommandNumber(s.lastCommandTime - s.firstCommandTime);
                     i >= 0; ++i) {
                    const _structTagCommand* command = script->getCommandNumber(i);
                    if (!command || command->time > elapsed) break;
                    const _structTagCommand due = *command;
                    s.doScriptCommand(due, *this);
                    if (due.command == kScriptDie) break;
                }
            }
            sprite = next;
        }
    }
    disposeOfDeadSprites();
}

namespace {

// A name's length as the checksum counts it: UTF-16 units.
uint32_t textLength(const std::string& text) {
    uint32_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = utf8::next(text, pos);
        if (!cp) {
            ++pos;
            ++units;
            continue;
        }
        units += *cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace

int32_t ZTEngine::spritelistChecksum() const {
    uint32_t sum = 0;
    for (const ZTEngineSprite* s = ZTSpriteList_.get(); s; s = s->NextSprite.get()) {
        sum += static_cast<uint32_t>(truncToInt32(s->PositionX));
        sum += 3u * static_cast<uint32_t>(s->Extra1);
        sum += 2u * static_cast<uint32_t>(truncToInt32(s->PositionY));
        sum += 4u * static_cast<uint32_t>(s->Extra2);
        sum += static_cast<uint32_t>(s->SolidState);
        sum += textLength(s->GivenName);
    }
    return static_cast<int32_t>(sum);
}
