#pragma once
// The shadow of a paper sheet is drawn from a corner type and an edge type whose shapes are set
// at run time: the corner square with its pivot at its lower-left corner, the edge as wide as the
// corner and cut from the same atlas column. The menus and the editor both need them so.
#include <cstdint>

class ZTEngine;

inline constexpr int32_t kShadowEdgeType = 293;
inline constexpr int32_t kShadowCornerType = 294;

void shapeShadowTypes(ZTEngine& engine);
