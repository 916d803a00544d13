// An atlas of the project file: the image from the data folder's "Textures/", under its name.
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite_map.h"

bool ZTEngine::loadSpriteMap(int32_t number, const std::string& name, const std::string& file) {
    if (number != getNumberOfSpriteMaps()) return false;
    auto map = ZTEngineSpriteMap::newWithFile(dataPath_ + "Textures/" + file, getGL());
    map->setName(name);
    return addSpriteMap(std::move(map));
}
