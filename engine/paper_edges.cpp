/*
 * Reshapes the two shadow sprite types in place, the corner first because the edge copies its new
 * width; without a corner type neither is touched.
 */
#include "engine/paper_edges.h"

#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"

void shapeShadowTypes(ZTEngine& engine) {
    const auto corner = engine.getMasterSpriteNumber(kShadowCornerType);
    if (!corner) return;
    corner->setPivotX(0);
    corner->setSizeX(corner->getSizeY());
    corner->setPivotY(corner->getSizeY());
    if (const auto edge = engine.getMasterSpriteNumber(kShadowEdgeType)) {
        edge->setSizeX(corner->getSizeX());
        edge->setSpriteMapX(corner->getSpriteMapX());
    }
}
