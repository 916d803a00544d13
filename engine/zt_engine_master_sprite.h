#pragma once
// A sprite type: the rectangle of a texture atlas it is cut from, its unscaled size, pivot
// and contact box, and the defaults of every new sprite of the type. The engine's table owns
// its types (numbered from 1); file "Sprite %d.ZTSprite" in the data folder's "Sprites/".
// Geometry is unscaled and measured from the top-left corner of the sprite, y downward.
#include <cstdint>
#include <memory>
#include <string>

class ZTEngine;
class ZTEngineSprite;
class ZTEngineSpriteMap;

class ZTEngineMasterSprite : public std::enable_shared_from_this<ZTEngineMasterSprite> {
public:
    // Creation: the defaults (120 x 120, pivot 60, atlas 1, layer 1, "No Name"), or those
    // overwritten by a sprite-type file (a file name below "Sprites/", not a path).
    explicit ZTEngineMasterSprite(ZTEngine* engine);  // initInEngine
    static std::shared_ptr<ZTEngineMasterSprite> newWithFile(const std::string& fileName,
                                                             ZTEngine* engine);
    // A missing, empty or cut-off file leaves the defaults with an empty name.
    void initWithFile(const std::string& fileName, ZTEngine* engine);
    bool saveToFile(const std::string& fileName) const;  // false when nothing was written

    // A new sprite of this type at a top-left position, with the type's defaults and its
    // default script started; the caller links it into a list. The type must be shared.
    std::shared_ptr<ZTEngineSprite> newSpriteAtX(double x, double y);

    // Atlas rectangle, in atlas pixels.
    double getSpriteMapX() const { return SpriteMapX; }
    void setSpriteMapX(double v) { SpriteMapX = v; }
    double getSpriteMapY() const { return SpriteMapY; }
    void setSpriteMapY(double v) { SpriteMapY = v; }
    // Unscaled size; never below 1.
    double getSizeX() const { return SizeX; }
    void setSizeX(double v);
    double getSizeY() const { return SizeY; }
    void setSizeY(double v);
    // Pivot, the point sprites turn about (sprites already made are not moved).
    double getPivotX() const { return PivotX; }
    void setPivotX(double v) { PivotX = v; hitRegionsChanged(); }
    double getPivotY() const { return PivotY; }
    void setPivotY(double v) { PivotY = v; hitRegionsChanged(); }
    // Contact box for collisions and clicks; its size never below 0.000001.
    double getContactX() const { return ContactX; }
    void setContactX(double v) { ContactX = v; hitRegionsChanged(); }
    double getContactY() const { return ContactY; }
    void setContactY(double v) { ContactY = v; hitRegionsChanged(); }
    double getContactSizeX() const { return ContactSizeX; }
    void setContactSizeX(double v);
    double getContactSizeY() const { return ContactSizeY; }
    void setContactSizeY(double v);

    // Defaults of new sprites.
    int32_t getDefaultScript() const { return defaultScriptNumber; }
    void setDefaultScript(int32_t v) { defaultScriptNumber = v; }
    int32_t getDefaultSolidState() const { return defaultSolidState; }
    void setDefaultSolidState(int32_t v) { defaultSolidState = v; }
    int32_t getDefaultLayer() const { return defaultLayer; }
    void setDefaultLayer(int32_t v) { defaultLayer = v; }
    int32_t getExtra1() const { return Extra1; }
    void setExtra1(int32_t v) { Extra1 = v; }
    int32_t getExtra2() const { return Extra2; }
    void setExtra2(int32_t v) { Extra2 = v; }

    // Identity.
    const std::string& getName() const { return GivenName; }
    void setName(const std::string& name) { GivenName = name; }
    int32_t getNumber() const { return Number; }
    void setNumber(int32_t v) { Number = v; hitRegionsChanged(); }  // the engine numbers a type entering its table

    // Atlas: the number also fetches the engine's atlas (none for an empty or unknown slot);
    // setting the atlas itself leaves the number alone.
    int32_t getSpriteMapNumber() const { return SpriteMapNumber; }
    void setSpriteMapNumber(int32_t number);
    ZTEngineSpriteMap* getSpriteMap() const { return SpriteMap; }
    void setSpriteMap(ZTEngineSpriteMap* map) { SpriteMap = map; }
    ZTEngine* getEngine() const { return Engine; }

private:
    void hitRegionsChanged() const;  // the engine's lookups refile the type's sprites
    void setDefaults(ZTEngine* engine);

    double SpriteMapX = 0, SpriteMapY = 0;
    double SizeX = 120, SizeY = 120;
    double ContactX = 0, ContactY = 0;
    double ContactSizeX = 120, ContactSizeY = 120;
    double PivotX = 60, PivotY = 60;
    int32_t defaultScriptNumber = 0;
    int32_t defaultSolidState = 0;
    int32_t defaultLayer = 1;
    int32_t Extra1 = 0, Extra2 = 0;
    std::string GivenName = "No Name";
    int32_t SpriteMapNumber = 1;
    int32_t Number = 0;
    ZTEngineSpriteMap* SpriteMap = nullptr;  // owned by the engine's atlas table
    ZTEngine* Engine = nullptr;              // owns this type
};
