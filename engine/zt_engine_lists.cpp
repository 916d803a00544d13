// The two sprite lists: creating, linking, hiding, showing, killing and disposal, lookups.
#include <cmath>

#include "engine/engine_host.h"
#include "engine/sprite_grid.h"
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
    if (&head == &ZTSpriteList_) spriteGrid_->insertAtHead(sprite.get());
}

void ZTEngine::unlink(ZTEngineSprite* sprite, SpriteRef& head) {
    SpriteRef next = std::move(sprite->NextSprite);
    ZTEngineSprite* previous = sprite->PreviousSprite;
    if (next) next->PreviousSprite = previous;
    if (head.get() == sprite) head = next;
    if (previous) previous->NextSprite = std::move(next);
    sprite->PreviousSprite = nullptr;
    if (sprite->grid_) sprite->grid_->remove(sprite);  // the current list's grid, or the one set aside
}

SpriteGrid& ZTEngine::builtGrid() const {
    if (!spriteGrid_->isBuilt()) spriteGrid_->build(ZTSpriteList_.get());
    return *spriteGrid_;
}

// A type's pivot, contact box or size moved: every sprite's hit-test transform (its centre
// follows the pivot) is built again at its next test, whichever lookups built it before, and
// the grid is filed afresh.
void ZTEngine::spriteTypeGeometryChanged() {
    ++typeGeometryEpoch_;  // every list's culling boxes, swapped out or not
    for (const SpriteRef* head : {&ZTSpriteList_, &ZTHiddenSpriteList_})
        for (ZTEngineSprite* s = head->get(); s; s = s->getNext().get()) s->needToAdjustTransform = true;
    if (spriteGrid_) spriteGrid_->clear();
    if (asideGrid_) asideGrid_->clear();
}

// The grid of the list swapped out is set aside, still following its sprites, and taken back
// when that list returns: the game swaps its overlay in and out around the world list several
// times a frame. Any other list gets a grid built from it at the next probe.
SpriteRef ZTEngine::setSpriteList(SpriteRef head) {
    ZTEngineSprite* outgoing = ZTSpriteList_.get();
    if (head.get() != outgoing) {
        const bool returning = head && head.get() == asideHead_ && head->grid_ == asideGrid_.get();
        if (!returning) asideGrid_->clear();
        std::swap(spriteGrid_, asideGrid_);
        asideHead_ = outgoing;
    }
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
    ++undisposedKills_;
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
    --undisposedKills_;
}

void ZTEngine::disposeOfDeadSprites() {
    if (undisposedKills_ == 0) return;  // no list holds a dying sprite
    // Disposal unlinks only the sprite at hand; the one after it stays owned by the list.
    for (SpriteRef* head : {&ZTSpriteList_, &ZTHiddenSpriteList_}) {
        ZTEngineSprite* s = head->get();
        while (s) {
            ZTEngineSprite* next = s->NextSprite.get();
            if (s->kissOfDeathFlag) disposeOfDeadSprite(s);
            s = next;
        }
    }
}

void ZTEngine::killSpriteList(SpriteRef head) {
    if (!head) return;
    if (head == ZTSpriteList_) {
        ZTSpriteList_.reset();
        spriteGrid_->clear();  // the list's sprites are no longer the engine's
    }
    if (head.get() == asideHead_) {
        asideGrid_->clear();
        asideHead_ = nullptr;
    }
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
// is above the best match so far, and the walk ends once layer 10 has one. The grid gives the
// same answer from the sprites filed at the point: the highest layer, then the rank nearest the
// tail.
namespace {

template <typename Accepts>
ZTEngineSprite* topmostFromTail(const SpriteRef& head, Accepts accepts) {
    ZTEngineSprite* best = nullptr;
    int32_t bestLayer = 0;
    for (ZTEngineSprite* s = tailOf(head); s && bestLayer < 10; s = s->getPrevious())
        if (s->getLayer() > bestLayer && s->getLayer() <= 10 && accepts(*s)) {
            best = s;
            bestLayer = s->getLayer();
        }
    return best;
}

}  // namespace

template <typename Accepts>
ZTEngineSprite* ZTEngine::topmostAt(ZTPoint point, Accepts accepts) const {
    ZTEngineSprite* best = nullptr;
    int32_t bestLayer = 0;
    int64_t bestRank = 0;
    const bool placed = builtGrid().forCandidates(point, [&](ZTEngineSprite& s) {
        const int32_t layer = s.Layer;
        if (layer < bestLayer || layer < 1 || layer > 10) return;
        if (layer == bestLayer && s.gridRank_ < bestRank) return;
        if (!accepts(s)) return;
        best = &s;
        bestLayer = layer;
        bestRank = s.gridRank_;
    });
    return placed ? best : topmostFromTail(ZTSpriteList_, accepts);
}

bool ZTEngine::getSpritesNear(std::span<const ZTPoint> points, const ZTEngineSprite* from,
                              std::vector<ZTEngineSprite*>& out) const {
    SpriteGrid& grid = builtGrid();
    if (from && from->grid_ != &grid) {
        out.clear();
        return false;
    }
    return grid.collect(points, from ? from->gridRank_ : INT64_MIN, out);
}

ZTEngineSprite* ZTEngine::getSpriteContactAtPoint(ZTPoint point) const {
    return topmostAt(point, [&](ZTEngineSprite& s) { return s.SolidState != kSolidNone && s.pointInContact(point); });
}

ZTEngineSprite* ZTEngine::getSpriteContactAtPointByWalk(ZTPoint point) const {
    return topmostFromTail(ZTSpriteList_, [&](ZTEngineSprite& s) {
        return s.SolidState != kSolidNone && s.pointInContact(point);
    });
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

bool ZTEngine::isPickable(int32_t layer) const {
    return getLayerDisplayFlag(layer) == 1 && getLayerLockFlag(layer) == 0;
}

ZTEngineSprite* ZTEngine::getSpriteAtPoint(ZTPoint point) const {
    return topmostAt(point, [&](ZTEngineSprite& s) { return isPickable(s.Layer) && s.pointInRect(point); });
}

ZTEngineSprite* ZTEngine::getSpriteAtPointByWalk(ZTPoint point) const {
    return topmostFromTail(ZTSpriteList_, [&](ZTEngineSprite& s) { return isPickable(s.Layer) && s.pointInRect(point); });
}

// Nearest by centre of the sprites of a type: the walk from the head keeps the first strictly
// nearer one, so a tie goes to the sprite nearer the head, and a first distance that is not a
// number is never beaten.
ZTEngineSprite* ZTEngine::getClosestSpriteType(int32_t type, double x, double y) const {
    const std::vector<ZTEngineSprite*>* sameType = builtGrid().ofType(type);
    if (!sameType) return nullptr;
    ZTEngineSprite* first = nullptr;  // the eligible sprite nearest the head
    ZTEngineSprite* best = nullptr;   // the nearest, ties to the head
    double firstDistance = 0, bestDistance = 0;
    for (ZTEngineSprite* s : *sameType) {
        if (s->kissOfDeathFlag || !s->MasterSprite) continue;
        const double d = std::hypot(s->getCenterPositionX() - x, s->getCenterPositionY() - y);
        if (d <= 1) continue;  // the asker itself, or a sprite on top of it
        if (!first || s->gridRank_ < first->gridRank_) {
            first = s;
            firstDistance = d;
        }
        if (std::isnan(d)) continue;
        if (!best || d < bestDistance || (d == bestDistance && s->gridRank_ < best->gridRank_)) {
            best = s;
            bestDistance = d;
        }
    }
    return first && std::isnan(firstDistance) ? first : best;
}

ZTEngineSprite* ZTEngine::getClosestSpriteTypeByWalk(int32_t type, double x, double y) const {
    ZTEngineSprite* best = nullptr;
    double bestDistance = 0;
    for (ZTEngineSprite* s = ZTSpriteList_.get(); s; s = s->getNext().get()) {
        if (s->kissOfDeathFlag || !s->MasterSprite || s->MasterSprite->getNumber() != type) continue;
        const double d = std::hypot(s->getCenterPositionX() - x, s->getCenterPositionY() - y);
        if (d <= 1) continue;
        if (!best || d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}
