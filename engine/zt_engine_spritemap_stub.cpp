// Stand-in for the atlas loader until the atlas class joins the engine: each atlas is counted
// in the table with an empty slot.
#include "engine/zt_engine.h"

bool ZTEngine::loadSpriteMap(int32_t number, const std::string&, const std::string&) {
    if (number != getNumberOfSpriteMaps()) return false;
    return addSpriteMap(nullptr);
}
