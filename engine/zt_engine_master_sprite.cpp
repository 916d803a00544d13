/*
 * Describes a sprite type, loads and saves it as a file, and creates sprites that start with its
 * values. Construction and loading both begin with setDefaults, so a failed read leaves a usable
 * type. Loading and the contact size setters report through hitRegionsChanged, which makes the
 * engine renew its hit-test data. Engine may be null: there is then no atlas, no script and nobody
 * to notify.
 */
#include "engine/zt_engine_master_sprite.h"

#include "engine/ds_stream.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"

namespace {

constexpr double kMinSize = 1.0;
constexpr double kMinContactSize = 0.000001;

// Sizes from a file: zero, negative or NaN sizes would make every derived scale infinite or
// NaN, so they get the setters' minimums; any positive value is kept as it is.
double fileSize(double v, double minimum) { return v > 0 ? v : minimum; }

// The larger of the value and the minimum; NaN counts as below it.
double atLeast(double v, double minimum) { return v >= minimum ? v : minimum; }

}  // namespace

ZTEngineMasterSprite::ZTEngineMasterSprite(ZTEngine* engine) { setDefaults(engine); }

// The default is a 120 x 120 sprite with its pivot at 60, half the size, and a contact box of the
// same size.
void ZTEngineMasterSprite::setDefaults(ZTEngine* engine) {
    SpriteMapX = SpriteMapY = 0;
    SizeX = SizeY = 120;
    PivotX = PivotY = 60;
    ContactX = ContactY = 0;
    ContactSizeX = ContactSizeY = 120;
    defaultScriptNumber = defaultSolidState = 0;
    defaultLayer = 1;
    Extra1 = Extra2 = 0;
    Number = 0;
    GivenName = "No Name";
    // Must be set before setSpriteMapNumber, which finds the atlas through it.
    Engine = engine;
    setSpriteMapNumber(1);
    hitRegionsChanged();
}

void ZTEngineMasterSprite::hitRegionsChanged() const {
    if (Engine) Engine->spriteTypeGeometryChanged();
}

std::shared_ptr<ZTEngineMasterSprite> ZTEngineMasterSprite::newWithFile(
    const std::string& fileName, ZTEngine* engine) {
    // Shared ownership is required here, because newSpriteAtX calls shared_from_this.
    auto type = std::make_shared<ZTEngineMasterSprite>(engine);
    type->initWithFile(fileName, engine);
    return type;
}

void ZTEngineMasterSprite::initWithFile(const std::string& fileName, ZTEngine* engine) {
    setDefaults(engine);
    // A type whose file is missing or cut short ends up with an empty name, not "No Name".
    GivenName.clear();
    const std::string path = (engine ? engine->getPath() : std::string()) + "Sprites/" + fileName;
    auto stream = DSStream::initFromFile(path);
    if (!stream) return;
    // A second object takes the values, so a read that fails midway leaves this one at its
    // defaults.
    ZTEngineMasterSprite read(engine);
    try {
        read.SpriteMapX = stream->unpackDouble();
        read.SpriteMapY = stream->unpackDouble();
        read.SizeX = fileSize(stream->unpackDouble(), kMinSize);
        read.SizeY = fileSize(stream->unpackDouble(), kMinSize);
        read.PivotX = stream->unpackDouble();
        read.PivotY = stream->unpackDouble();
        read.ContactX = stream->unpackDouble();
        read.ContactY = stream->unpackDouble();
        read.ContactSizeX = fileSize(stream->unpackDouble(), kMinContactSize);
        read.ContactSizeY = fileSize(stream->unpackDouble(), kMinContactSize);
        // Goes through the setter so that the atlas pointer is found along with the number.
        read.setSpriteMapNumber(stream->unpackInt());
        read.defaultScriptNumber = stream->unpackInt();
        read.defaultSolidState = stream->unpackInt();
        read.defaultLayer = stream->unpackInt();
        read.Extra1 = stream->unpackInt();
        read.Extra2 = stream->unpackInt();
        read.GivenName = stream->unpackNSString();
    } catch (const StreamRangeError&) {
        return;  // a cut-off file counts as no file
    }
    // The file holds no Number. setDefaults has already put it at 0, so it has to be assigned
    // after loading.
    read.Number = Number;
    *this = read;  // the shared-ownership link is not copied
    // The copy bypasses the setters, so the new geometry is reported once here.
    hitRegionsChanged();
}

bool ZTEngineMasterSprite::saveToFile(const std::string& fileName) const {
    DSStream s;
    // The pivot comes before the contact box in the file.
    for (double v : {SpriteMapX, SpriteMapY, SizeX, SizeY, PivotX, PivotY, ContactX, ContactY,
                     ContactSizeX, ContactSizeY})
        s.packDouble(v);
    // Ten doubles and these six integers take 80 + 24 bytes, so the name starts at byte 104. The
    // order must match initWithFile.
    for (int32_t v : {SpriteMapNumber, defaultScriptNumber, defaultSolidState, defaultLayer,
                      Extra1, Extra2})
        s.packInt(v);
    s.packNSString(GivenName);
    const std::string path = (Engine ? Engine->getPath() : std::string()) + "Sprites/" + fileName;
    return s.writeToFile(path);
}

std::shared_ptr<ZTEngineSprite> ZTEngineMasterSprite::newSpriteAtX(double x, double y) {
    // The order matters: several setters derive fields from the type.
    auto sprite = std::make_shared<ZTEngineSprite>(
        Engine ? static_cast<int32_t>(Engine->getSystemTicks()) : 0);
    // Throws std::bad_weak_ptr if no shared_ptr owns this type.
    sprite->setMasterSprite(shared_from_this());
    sprite->setPositionX(x, y);
    sprite->setLayer(defaultLayer);
    sprite->setSolidState(defaultSolidState);
    sprite->setSizeX(SizeX, SizeY);
    sprite->setExtra1(Extra1);
    sprite->setExtra2(Extra2);
    // The script starts on the getZTTicks clock, the one handleSprites measures command times
    // against, not on the system ticks given to the constructor.
    if (Engine) sprite->setScript(Engine->getScriptNumber(defaultScriptNumber), Engine->getZTTicks());
    else sprite->setScript(nullptr, 0);
    // The sprite is in no list yet; ZTEngine::newSprite links and counts it.
    return sprite;
}

// Stricter than loading: 0.5 becomes 1 here, while a file's 0.5 is kept.
void ZTEngineMasterSprite::setSizeX(double v) { SizeX = atLeast(v, kMinSize); }
void ZTEngineMasterSprite::setSizeY(double v) { SizeY = atLeast(v, kMinSize); }
void ZTEngineMasterSprite::setContactSizeX(double v) { ContactSizeX = atLeast(v, kMinContactSize); hitRegionsChanged(); }
void ZTEngineMasterSprite::setContactSizeY(double v) { ContactSizeY = atLeast(v, kMinContactSize); hitRegionsChanged(); }

void ZTEngineMasterSprite::setSpriteMapNumber(int32_t number) {
    // The number is kept even when no atlas is found, so saving still writes it.
    SpriteMapNumber = number;
    SpriteMap = Engine ? Engine->getSpriteMapNumber(number) : nullptr;
}
