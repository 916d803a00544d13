// The two sprite lists: creating, linking, hiding, showing, killing and disposal, lookups.
#include <cmath>

#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"

using SpriteRef = ZTEngine::SpriteRef;

// --- Linking --------------------------------------------------------------------------------

void ZTEngine::linkAtHead(SpriteRef& head, const SpriteRef& sprite) {
    sprite->PreviousSprite = nullptr;
    if (head) head->PreviousSprite = sprite.get();
    sprite->NextSprite = head;
    head = sprite;
}

void ZTEngine::unlink(ZTEngineSprite* sprite, SpriteRef& head) {
    SpriteRef next = std::move(sprite->NextSprite);
    ZTEngineSprite* previous = sprite->PreviousSprite;
    if (next) next->PreviousSprite = previous;
    if (head.get() == sprite) head = next;
    if (previous) previous->NextSprite = std::move(next);
    sprite->PreviousSprite = nullptr;
}

SpriteRef ZTEngine::setSpriteList(SpriteRef head) {
    SpriteRef old = std::move(ZTSpriteList_);
    ZTSpriteList_ = std::move(head);
    return old;
}

ZTEngineSprite* ZTEngine::getLastSprite() const {
    ZTEngineSprite* s = ZTSpriteList_.get();
    while (s && s->NextSprite) s = s->NextSprite.get();
    return s;
}

// --- Showing --------------------------------------------------------------------------------

void ZTEngine::showSprite(ZTEngineSprite* sprite) {
#ifndef ZARNOK_ENGINE_EDITOR
    if (!sprite || sprite->keepHidden || !sprite->HiddenFlag) return;
#else
    if (!sprite || !sprite->HiddenFlag) return;
#endif
    if (const SpriteRef parent = sprite->getParent(); parent && parent->HiddenFlag) return;
    const SpriteRef keep = sprite->shared_from_this();
    unlink(sprite, ZTHiddenSpriteList_);
    linkAtHead(ZTSpriteList_, keep);
    if (sprite->Script) sprite->unfreezeScriptTicks(getZTTicks());
#ifndef ZARNOK_ENGINE_EDITOR
    if (EngineGameDelegate* game = getGameDelegate()) game->onKillSprite(sprite);
#endif
    sprite->HiddenFlag = false;
}

// --- Killing and disposal -------------------------------------------------------------------

void ZTEngine::killSprite(ZTEngineSprite* sprite) {
    // The in-progress mark ends kills through a parent chain that loops back.
    if (!sprite || sprite->kissOfDeathFlag || sprite->killInProgress) return;
    const SpriteRef keep = sprite->shared_from_this();
    sprite->killInProgress = true;
    if (sprite->isTargetedFlag || sprite->HasChildrenFlag) {
        for (const SpriteRef* head : {&ZTSpriteList_, &ZTHiddenSpriteList_}) {
            SpriteRef s = *head;
            while (s) {
                SpriteRef next = s->NextSprite;
                if (s->getTarget().get() == sprite) s->TargetSprite.reset();
                if (s->getParent().get() == sprite) killSprite(s.get());
                s = std::move(next);
            }
        }
    }
    ++superSpriteKillCount_;
    sprite->ParentSprite.reset();
    sprite->TargetSprite.reset();
    sprite->Extra1 = sprite->Extra2 = sprite->Extra3 = 0;
    sprite->setColorR(0, 0, 0, 0);
    sprite->SolidState = kSolidNone;
    sprite->kissOfDeathFlag = true;
    sprite->killInProgress = false;
    sprite->GivenName += " (dead)";
    sprite->setScript(nullptr, 0);
#ifndef ZARNOK_ENGINE_EDITOR
    if (EngineGameDelegate* game = getGameDelegate()) game->onKillSprite(sprite);
#endif
}

void ZTEngine::disposeOfDeadSprite(ZTEngineSprite* sprite) {
    if (!sprite || !sprite->kissOfDeathFlag || sprite->deadFlag) return;
    const SpriteRef keep = sprite->shared_from_this();
    SpriteRef& head = ZTHiddenSpriteList_.get() == sprite ? ZTHiddenSpriteList_ : ZTSpriteList_;
    unlink(sprite, head);
    sprite->deadFlag = true;
    ++superSpriteDeathCount_;
}

void ZTEngine::disposeOfDeadSprites() {
    for (SpriteRef* head : {&ZTSpriteList_, &ZTHiddenSpriteList_}) {
        SpriteRef s = *head;
        while (s) {
            SpriteRef next = s->NextSprite;
            if (s->kissOfDeathFlag) disposeOfDeadSprite(s.get());
            s = std::move(next);
        }
    }
}

void ZTEngine::killSpriteList(SpriteRef head) {
    if (!head) return;
    if (head == ZTSpriteList_) ZTSpriteList_.reset();
    if (head == ZTHiddenSpriteList_) ZTHiddenSpriteList_.reset();
    for (SpriteRef s = head; s;) {
        SpriteRef next = s->NextSprite;
        killSprite(s.get());
        s = std::move(next);
    }
    for (SpriteRef s = std::move(head); s;) {
        SpriteRef next = s->NextSprite;
        disposeOfDeadSprite(s.get());
        s = std::move(next);
    }
}

// --- Lookups --------------------------------------------------------------------------------

namespace {

template <typename Match>
ZTEngineSprite* findFromHead(const SpriteRef& head, Match match) {
    for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
        if (match(*s)) return s;
    return nullptr;
}

ZTEngineSprite* tailOf(const SpriteRef& head) {
    ZTEngineSprite* s = head.get();
    while (s && s->getNext()) s = s->getNext().get();
    return s;
}

}  // namespace

// The point lookups answer the highest layer's match, and within a layer the first found from
// the tail. One walk from the tail gives the same answer: a sprite is tested only when its layer
// is above the best match so far, and the walk ends once layer 10 has one.
ZTEngineSprite* ZTEngine::getSpriteContactAtPoint(ZTPoint point) const {
    ZTEngineSprite* best = nullptr;
    int32_t bestLayer = 0;
    for (ZTEngineSprite* s = tailOf(ZTSpriteList_); s && bestLayer < 10; s = s->getPrevious())
        if (s->Layer > bestLayer && s->Layer <= 10 && s->SolidState != kSolidNone && s->pointInContact(point)) {
            best = s;
            bestLayer = s->Layer;
        }
    return best;
}

// --- Creating -------------------------------------------------------------------------------

SpriteRef ZTEngine::newSprite(int32_t type, double x, double y) {
    const auto master = getMasterSpriteNumber(type);
    if (!master) return nullptr;
    SpriteRef sprite = master->newSpriteAtX(x, y);
    linkAtHead(ZTSpriteList_, sprite);
    ++superSpriteCount_;
    return sprite;
}

// --- Hiding ---------------------------------------------------------------------------------

void ZTEngine::hideSprite(ZTEngineSprite* sprite) {
    if (!sprite) return;
    if (const auto& script = sprite->Script;
        script && (script->getNumber() == 57 || script->getNumber() == 72))
        return;  // these scripts keep their sprites on screen
    if (sprite->HiddenFlag) return;
    const SpriteRef keep = sprite->shared_from_this();
    bool endsInDie = false;
    if (const auto script = sprite->Script; script && script->getNumberOfCommands() > 0) {
        const _structTagCommand last = *script->getLastCommand();
        if (last.command == kScriptReturnToPrevious) sprite->doScriptCommand(last, *this);
        endsInDie = last.command == kScriptDie;
    }
#ifndef ZARNOK_ENGINE_EDITOR
    if (endsInDie && !sprite->keepHidden) {
#else
    if (endsInDie) {
#endif
        killSprite(sprite);
        return;
    }
    if (sprite->Script) sprite->freezeScriptTicks(getZTTicks());
    unlink(sprite, ZTSpriteList_);
    linkAtHead(ZTHiddenSpriteList_, keep);
    sprite->HiddenFlag = true;
}

void ZTEngine::showAllHiddenSprites() {
    SpriteRef s = ZTHiddenSpriteList_;
    while (s) {
        SpriteRef next = s->NextSprite;
        showSprite(s.get());
        s = std::move(next);
    }
}

// --- More lookups ---------------------------------------------------------------------------

ZTEngineSprite* ZTEngine::getSpriteWithName(const std::string& name) const {
    return findFromHead(ZTSpriteList_, [&](const ZTEngineSprite& s) {
        return !s.isEditFieldFlag && s.GivenName == name;
    });
}

ZTEngineSprite* ZTEngine::superGetSpriteWithName(const std::string& name) const {
    if (ZTEngineSprite* s = getSpriteWithName(name)) return s;
    return findFromHead(ZTHiddenSpriteList_, [&](const ZTEngineSprite& s) {
        return !s.isEditFieldFlag && s.GivenName == name;
    });
}

ZTEngineSprite* ZTEngine::getSpriteWithExtra1(int32_t value) const {
    return findFromHead(ZTSpriteList_, [&](const ZTEngineSprite& s) { return s.Extra1 == value; });
}

ZTEngineSprite* ZTEngine::getSpriteWithExtra2(int32_t value) const {
    return findFromHead(ZTSpriteList_, [&](const ZTEngineSprite& s) { return s.Extra2 == value; });
}

ZTEngineSprite* ZTEngine::superGetSpriteWithExtra2(int32_t value) const {
    if (ZTEngineSprite* s = getSpriteWithExtra2(value)) return s;
    return findFromHead(ZTHiddenSpriteList_, [&](const ZTEngineSprite& s) { return s.Extra2 == value; });
}

ZTEngineSprite* ZTEngine::getSpriteAtPoint(ZTPoint point) const {
    ZTEngineSprite* best = nullptr;
    int32_t bestLayer = 0;
    for (ZTEngineSprite* s = tailOf(ZTSpriteList_); s && bestLayer < 10; s = s->getPrevious()) {
        const int32_t layer = s->Layer;
        if (layer <= bestLayer || layer > 10) continue;
        if (getLayerDisplayFlag(layer) != 1 || getLayerLockFlag(layer) != 0) continue;
        if (s->pointInRect(point)) {
            best = s;
            bestLayer = layer;
        }
    }
    return best;
}

ZTEngineSprite* ZTEngine::getClosestSpriteType(int32_t type, double x, double y) const {
    ZTEngineSprite* best = nullptr;
    double bestDistance = 0;
    for (ZTEngineSprite* s = ZTSpriteList_.get(); s; s = s->getNext().get()) {
        if (s->kissOfDeathFlag || !s->MasterSprite || s->MasterSprite->getNumber() != type) continue;
        const double d = std::hypot(s->getCenterPositionX() - x, s->getCenterPositionY() - y);
        if (d <= 1) continue;  // the asker itself, or a sprite on top of it
        if (!best || d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}
