// Resource and scene files: the project file, the sprite-type and script files written for a
// project, and scene streams.
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_fonts.h"
#include "engine/zt_engine_sprite_map.h"

#include <filesystem>
#include <system_error>

#include "engine/ds_stream.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"

namespace {

// The path up to and including its last "/"; empty for a bare file name.
std::string folderOf(const std::string& path) {
    // The slash is kept so that a file name can be appended directly: "a/b/c.x" gives "a/b/".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The full stop that starts a name's extension: the last one of its last "/" part, neither
// leading that part nor ending the name; npos when there is none.
size_t extensionDot(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t partStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    // The comparison with partStart rejects both a leading full stop and one in an earlier folder:
    // in "a.b/c" the stop is at 1 and the last part starts at 4, so there is no extension.
    if (dot == std::string::npos || dot <= partStart || dot + 1 == name.size()) return std::string::npos;
    return dot;
}

// The extension is given without its full stop, and the comparison is case-sensitive.
bool hasExtension(const std::string& path, const std::string& extension) {
    const size_t dot = extensionDot(path);
    return dot != std::string::npos && path.compare(dot + 1, std::string::npos, extension) == 0;
}

}  // namespace

// --- The scene record -----------------------------------------------------------------------

void SpriteListRecord::writeTo(DSStream& s) const {
    // This order is the file format. readAfterName must take the fields in the same order and
    // types, so a change here needs the same change there.
    s.packNSString(name);
    s.packInt(spriteType);
    s.packInt(script);
    for (double v : {x, y, width, height, red, green, blue, alpha, rotation}) s.packDouble(v);
    for (int32_t v : {solidState, layer, tiled, extra1, extra2}) s.packInt(v);
}

void SpriteListRecord::readAfterName(DSStream& s) {
    spriteType = s.unpackInt();
    script = s.unpackInt();
    for (double* v : {&x, &y, &width, &height, &red, &green, &blue, &alpha, &rotation})
        *v = s.unpackDouble();
    for (int32_t* v : {&solidState, &layer, &tiled, &extra1, &extra2}) *v = s.unpackInt();
}

std::optional<SpriteListRecord> readSceneEntry(DSStream& s) {
    // The end marker stands where a name would, with no fields after it, so the name has to be
    // read and tested before anything else.
    std::string name = s.unpackNSString();
    if (name == kSceneEndMarker) return std::nullopt;
    SpriteListRecord record;
    record.name = std::move(name);
    record.readAfterName(s);
    return record;
}

namespace {

std::string cutOffReason(int32_t record, int32_t offset) {
    return "the scene ends inside record " + std::to_string(record) + " (at byte " +
           std::to_string(offset) + ") before \"[End of File]\"";
}

std::string tooManyReason() {
    return "the scene holds more than " + std::to_string(kSceneSpriteLimit) + " sprites, the most a scene may hold";
}

// Walks the records from the stream's position: their number, -1 past the limit; throws
// StreamRangeError (with the records counted so far in `count`) when the stream ends first.
int32_t countRecords(DSStream& s, int32_t& count, int32_t& start) {
    // Both results are reference parameters because they must survive an exception: after a throw,
    // start still holds the offset where the unfinished record begins, and count the whole records
    // before it.
    count = 0;
    start = s.position();
    while (readSceneEntry(s)) {
        // Exactly 10,000 records pass; reading the 10,001st stops the walk, however long the rest
        // of the stream is.
        if (++count > kSceneSpriteLimit) return -1;
        start = s.position();
    }
    return count;
}

}  // namespace

// The stream is left where the walk stopped, so a caller that wants to read the records afterwards
// must rewind it. On success the error text is not touched.
std::optional<int32_t> checkSceneStream(DSStream& s, std::string* error) {
    int32_t count = 0, start = 0;
    try {
        if (countRecords(s, count, start) < 0) {
            if (error) *error = tooManyReason();
            return std::nullopt;
        }
    } catch (const StreamRangeError&) {
        // After three whole records the failure is reported for record 4, with the byte where that
        // record starts. A stream lacking only its end marker is reported the same way.
        if (error) *error = cutOffReason(count + 1, start);
        return std::nullopt;
    }
    return count;
}

std::optional<std::string> parentNameOf(const std::string& name) {
    const size_t dot = extensionDot(name);
    if (dot == std::string::npos) return std::nullopt;
    // Only the last extension is removed, so "A.B.C" is attached to "A.B" and not to "A".
    return name.substr(0, dot);
}

// The type and script are stored as numbers, not pointers, with 0 for none. The parent is not
// stored at all: linkChildrenByName finds it again from the dotted name.
void ZTEngineSprite::writeToStream(DSStream& stream) const {
    SpriteListRecord r;
    r.name = GivenName;
    r.spriteType = MasterSprite ? MasterSprite->getNumber() : 0;
    r.script = Script ? Script->getNumber() : 0;
    r.x = PositionX;
    r.y = PositionY;
    r.width = SizeX;
    r.height = SizeY;
    r.red = Red;
    r.green = Green;
    r.blue = Blue;
    r.alpha = Alpha;
    r.rotation = Rotation;
    r.solidState = SolidState;
    r.layer = Layer;
    r.tiled = TiledFlag ? 1 : 0;
    r.extra1 = Extra1;
    r.extra2 = Extra2;
    r.writeTo(stream);
}

// --- Scenes ---------------------------------------------------------------------------------

void ZTEngine::saveSpriteListToStream(DSStream& stream) const {
    // Hidden sprites are written first, from the head of their list, then the others from last to
    // first. Sprites flagged with the kiss of death are left out of both.
    for (ZTEngineSprite* s = ZTHiddenSpriteList_.get(); s; s = s->getNext().get())
        if (!s->getKissOfDeathFlag()) s->writeToStream(stream);
    for (ZTEngineSprite* s = getLastSprite(); s; s = s->getPrevious())
        if (!s->getKissOfDeathFlag()) s->writeToStream(stream);
    // The stream carries no count, so readers depend on this marker to know that the scene is
    // complete.
    stream.packNSString(kSceneEndMarker);
}

bool ZTEngine::saveSpriteListToFile(const std::string& path) const {
    DSStream stream;
    saveSpriteListToStream(stream);
    return stream.writeToFile(path);
}

void ZTEngine::addSpriteFromRecord(const SpriteListRecord& r) {
    // Created at (0, 0) and then set up field by field: the setters derive state from each
    // other (a text sprite is measured again by its solid state and by its font).
    const int32_t type = r.spriteType == 0 ? 1 : r.spriteType;
#ifndef ZARNOK_ENGINE_EDITOR
    const SpriteRef s = r.script != 0 ? newSynchronizedSprite(type, 0, 0, 0) : newSprite(type, 0, 0);
#else
    const SpriteRef s = newSprite(type, 0, 0);  // scenes carry no synchronised identities here
#endif
    // A sprite that could not be made is skipped silently; the loader still counts its record.
    if (!s) return;
    s->setName(r.name);
    s->setScript(getScriptNumber(r.script), getZTTicks());
    s->setColorR(r.red, r.green, r.blue, r.alpha);
    s->setRotation(r.rotation);
    s->setSolidState(r.solidState);
    s->setPositionX(r.x, r.y);
    s->setSizeX(r.width, r.height);
    s->setLayer(r.layer);
    // Only the lowest byte decides: 257 turns tiling on, 256 does not.
    s->setTiledFlag((r.tiled & 0xFF) != 0);
    s->setExtra1(r.extra1);
    s->setExtra2(r.extra2);
}

// Runs once all the records are in, since a child may come before its parent in the stream.
void ZTEngine::linkChildrenByName() {
    for (ZTEngineSprite* s = getLastSprite(); s; s = s->getPrevious()) {
        // A text sprite's name is the text it shows, so a full stop in it, as in "Level 1.5", must
        // not make it a child.
        if (s->getSolidState() == kSolidText) continue;
        if (const auto parent = parentNameOf(s->getName())) s->setParent(getSpriteWithName(*parent));
    }
}

int32_t ZTEngine::loadSpriteListFromStream(DSStream& stream, std::string* error) {
    // A scene past the limit is refused whole, before any sprite is made; a cut-off one loads up
    // to its cut, as below.
    const int32_t from = stream.position();
    bool tooMany = false;
    try {
        int32_t counted = 0, at = 0;
        // This first pass only checks the limit. A cut-off stream throws here and is ignored,
        // because the second pass meets the same cut and reports it.
        tooMany = countRecords(stream, counted, at) < 0;
    } catch (const StreamRangeError&) {
    }
    // Goes back to the scene's first record wherever the count ended: after the marker, at the
    // limit or at a cut.
    stream.skipBackward(stream.position() - from);
    if (tooMany) {
        if (error) *error = tooManyReason();
        return 0;
    }
    // Reached only by a scene within the limit, so a refused one leaves the engine's state alone.
    resetCullingWindow();
    int32_t count = 0;
    int32_t start = stream.position();
    try {
        // A record is read whole before its sprite is made, so a cut-off record leaves none.
        while (const auto record = readSceneEntry(stream)) {
            addSpriteFromRecord(*record);
            ++count;
            start = stream.position();
        }
    } catch (const StreamRangeError&) {
        // The sprites made before the cut remain and are counted, but this path returns without
        // linking children to parents.
        if (error) *error = cutOffReason(count + 1, start);
        return count;
    }
    linkChildrenByName();
    // An empty text tells a valid scene with no sprites from a refused one, since both return 0.
    if (error) error->clear();
    return count;
}

int32_t ZTEngine::loadSpriteListFromFile(const std::string& path, std::string* error) {
    // A wrong extension or a file that cannot be opened also returns 0 with an empty error; only a
    // scene's contents produce a reason.
    if (error) error->clear();
    if (!hasExtension(path, "ZTScene") && !hasExtension(path, "ZarnokMap")) return 0;
    auto stream = DSStream::initFromFile(path);
    if (!stream) return 0;
    return loadSpriteListFromStream(*stream, error);
}

// --- Resource tables ------------------------------------------------------------------------

void ZTEngine::loadSpriteMaps() {
    for (int32_t i = 0; i < kTableSize; ++i) {
        auto& slot = ZTSpriteMaps_[static_cast<size_t>(i)];
        // The old atlases are moved to the retired list, not destroyed, so they outlive the table
        // that held them.
        if (slot) retiredSpriteMaps_.push_back(std::move(slot));
        slot.reset();
        spriteMapEntries_[static_cast<size_t>(i)].reset();
    }
    numberOfSpriteMaps_ = 0;
}

void ZTEngine::loadMasterSprites() {
    for (auto& slot : ZTMasterSprites_) slot.reset();
    numberOfMasterSprites_ = 0;
}

// Returns null both for an index outside the table and for an empty slot. The pointer leads into
// the table itself, so it must not be kept across loadSpriteMaps.
const ZTEngine::SpriteMapEntry* ZTEngine::getSpriteMapEntry(int32_t index) const {
    if (index < 0 || index >= kTableSize) return nullptr;
    const auto& entry = spriteMapEntries_[static_cast<size_t>(index)];
    return entry ? &*entry : nullptr;
}

// --- Project file ---------------------------------------------------------------------------

bool ZTEngine::loadProject(const std::string& projectPath) {
    // The folder is set before anything is loaded from it; an empty path leaves the current folder
    // in place.
    if (!projectPath.empty()) setPath(folderOf(projectPath));
    return loadResourcesFromFile(projectPath);
}

bool ZTEngine::loadResourcesFromFile(const std::string& path) {
    // The atlas table is emptied before the file is opened, so a missing project still leaves no
    // old atlases in it.
    loadSpriteMaps();
    auto stream = DSStream::initFromFile(path);
    if (!stream) {  // every count reads as 0
        showStartupMessage("starting up..");
        showStartupMessage("starting up...");
        return false;
    }
    bool complete = true;
    // Records whether the ".." message has been shown, so it appears exactly once even when the
    // stream ends among the atlases.
    bool typesAnnounced = false;
    try {
        // Every entry is read, so the counts after it are found even when the table is
        // full; only those that fit are loaded.
        const int32_t atlases = stream->unpackInt();
        for (int32_t i = 0; i < atlases; ++i) {
            std::string name = stream->unpackNSString();
            std::string file = stream->unpackNSString();
            // The next free number, read before the call because loading changes the count. An
            // atlas that fails to load uses no number, so the following entry takes its place.
            const int32_t number = numberOfSpriteMaps_;
            if (number < kTableSize && loadSpriteMap(number, name, file))
                spriteMapEntries_[static_cast<size_t>(number)] = SpriteMapEntry{std::move(name), std::move(file)};
        }
        showStartupMessage("starting up..");
        typesAnnounced = true;
        // The project holds just the number of types; their data lies in numbered files. Stopping
        // at the first one that cannot be added therefore leaves the stream in step for the script
        // count.
        const int32_t types = stream->unpackInt();
        for (int32_t n = 1; n <= types; ++n)
            if (!addMasterSprite(ZTEngineMasterSprite::newWithFile("Sprite " + std::to_string(n) + ".ZTSprite", this)))
                break;
        const int32_t scripts = stream->unpackInt();
        for (int32_t n = 1; n <= scripts; ++n)
            if (!addScript(ZTEngineScript::newWithFile(dataPath_ + "Scripts/Script " + std::to_string(n) + ".ZTScript")))
                break;
    } catch (const StreamRangeError&) {
        // What was loaded before the cut is kept; only the result tells the caller that the
        // project was incomplete.
        complete = false;
    }
    if (!typesAnnounced) showStartupMessage("starting up..");
    // Script 1 gets this name whatever its own file says.
    if (const auto notScripted = getScriptNumber(1)) notScripted->setName("[Not scripted]");
    stream.reset();
    showStartupMessage("starting up...");
    return complete;
}

bool ZTEngine::saveToFile(const std::string& path) const {
    // The count comes before the entries in the file, so the slots that have an entry are counted
    // first. The loop below must skip the same slots, or the reader would lose its place.
    int32_t written = 0;
    for (int32_t i = 0; i < numberOfSpriteMaps_; ++i)
        if (getSpriteMapEntry(i)) ++written;
    DSStream s;
    s.packInt(written);
    for (int32_t i = 0; i < numberOfSpriteMaps_; ++i) {
        if (const SpriteMapEntry* entry = getSpriteMapEntry(i)) {
            s.packNSString(entry->name);
            s.packNSString(entry->file);
        }
    }
    s.packInt(numberOfMasterSprites_);
    s.packInt(numberOfScripts_);
    return s.writeToFile(path);
}

// Writes the types, scripts and active fonts below the project's folder. The project file with the
// counts is written separately, by saveToFile.
bool ZTEngine::saveResourcesToFile(const std::string& path) {
    setPath(folderOf(path));
    // Failures to create a folder are not reported here; they show when a file inside it cannot be
    // saved.
    std::error_code ignored;
    std::filesystem::create_directories(dataPath_ + "Sprites", ignored);
    std::filesystem::create_directories(dataPath_ + "Scripts", ignored);
    // Each save below stands to the left of "&& ok", so one failure does not stop the remaining
    // files from being written.
    bool ok = true;
    for (int32_t n = 1; n <= numberOfMasterSprites_; ++n)
        if (const auto type = getMasterSpriteNumber(n))
            ok = type->saveToFile("Sprite " + std::to_string(n) + ".ZTSprite") && ok;
    for (int32_t n = 1; n <= numberOfScripts_; ++n)
        if (const auto script = getScriptNumber(n))
            ok = script->saveToFile(dataPath_ + "Scripts/Script " + std::to_string(n) + ".ZTScript") && ok;
    if (const ZTEngineFonts* fonts = getFontTables()) {
        std::filesystem::create_directories(dataPath_ + "Fonts", ignored);
        for (int32_t f = 0; f < ZTEngineFonts::kFonts; ++f)
            if (fonts->isFontActive(f)) ok = saveFont(f) && ok;
    }
    return ok;
}

bool ZTEngine::loadSpriteMap(int32_t number, const std::string& name, const std::string& file) {
    // Atlases can only be appended: the number must be the next free one, so the table has no
    // gaps.
    if (number != numberOfSpriteMaps_) return false;
    auto map = ZTEngineSpriteMap::newWithFile(dataPath_ + "Textures/" + file, getGL());
    if (!map) return false;
    // The name is set before the atlas is handed over, because the local pointer is given up by
    // the move.
    map->setName(name);
    return addSpriteMap(std::move(map));
}
