// The project reader's atlas step: an atlas loaded from the data folder's "Textures/" with the
// engine's drawing calls (none for a headless engine, which loads no texture).
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite_map.h"

bool ZTEngine::loadSpriteMap(int32_t number, const std::string& name, const std::string& file) {
    if (number != getNumberOfSpriteMaps()) return false;
    auto map = ZTEngineSpriteMap::newWithFile(dataPath_ + "Textures/" + file, getGL());
    map->setName(name);
    return addSpriteMap(std::move(map));
}
