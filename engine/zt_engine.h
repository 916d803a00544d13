#pragma once
// ZTEngine: the sprite engine shared by the game and the editor: the resource tables, the
// engine clock, the camera fields, the two sprite lists with their lookups, hiding, showing
// and killing, the handling tick and pass, culling and the synchronised sprite identities;
// then the display with its timers and frames, and the fonts.
//
// The editor's build (ZARNOK_ENGINE_EDITOR) has no network play: no host, no network clock,
// no synchronised identities and no pause of the handling.
//
// The display state, the drawing calls, the font tables, atlas loading and resource/scene
// files live in their own files and reach this class through the seams marked below (a null
// display or font table means a headless engine: nothing is drawn and every text measures 0
// wide).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine_services.h"
#include "engine/world_box.h"

class DSStream;
class EngineGameDelegate;
class EngineGL;
class EngineHost;
class EngineView;
struct EngineDisplayServices;
class NetworkSession;
class SpriteGrid;
class ZTEngineMasterSprite;
class ZTEngineScript;
class ZTEngineSprite;
class ZTEngineFonts;
class ZTEngineSpriteMap;
struct SpriteListRecord;
struct ZTPoint;

// The fonts as the sprites measure text with them; the font tables implement it.
class EngineFonts {
public:
    virtual ~EngineFonts() = default;
    virtual void setCurrentFont(int32_t font) = 0;  // 0-9; any other value selects 0
    virtual int32_t getCurrentFont() const = 0;
    virtual int32_t getTextWidthInt(const std::string& text, double size) const = 0;
};

// The display and GL state; defined with the drawing code.
class EngineDisplay;

class ZTEngine {
public:
    using SpriteRef = std::shared_ptr<ZTEngineSprite>;
    static constexpr int32_t kTableSize = 500;
    static constexpr double kTicksPerMillisecond = 0.085;  // 85 engine ticks a second

#ifndef ZARNOK_ENGINE_EDITOR
    // Creation: the clock must outlive the engine; host and random source may be set later.
    explicit ZTEngine(const EngineClock& clock, EngineHost* host = nullptr);
#else
    explicit ZTEngine(const EngineClock& clock);  // the clock must outlive the engine
#endif
    ~ZTEngine();
    ZTEngine(const ZTEngine&) = delete;
    ZTEngine& operator=(const ZTEngine&) = delete;

    // Services.
#ifndef ZARNOK_ENGINE_EDITOR
    void setHost(EngineHost* host) { host_ = host; }
    EngineHost* getHost() const { return host_; }
    EngineGameDelegate* getGameDelegate() const;  // none without a host or outside a game
    NetworkSession* getNetworkSession() const;
#endif
    void setRandSource(CRandSource* source);     // none: the C library's rand
    CRandSource& getRandSource() const { return *rand_; }
    const EngineClock& getClock() const { return clock_; }
    uint32_t getSystemTicks() const;       // the platform tick count, 60 a second
#ifndef ZARNOK_ENGINE_EDITOR
    uint32_t getNetworkTimestamp() const;  // the host's clock, else the local milliseconds
#endif

    // Seams for the display and the fonts; both may be null.
    void setDisplay(std::shared_ptr<EngineDisplay> display) { display_ = std::move(display); }
    EngineDisplay* getDisplay() const { return display_.get(); }
    void setFonts(std::shared_ptr<EngineFonts> fonts) { fonts_ = std::move(fonts); }
    EngineFonts* getFonts() const { return fonts_.get(); }
    // The edit fields' clipboard; none: copy and paste do nothing.
    void setClipboard(std::shared_ptr<EngineClipboard> clipboard) { clipboard_ = std::move(clipboard); }
    EngineClipboard* getClipboard() const { return clipboard_.get(); }
    void setCurrentFont(int32_t font);
    int32_t getTextWidthInt(const std::string& text, double size) const;
    // The built-in type of text sprites (1 x 1, layer 10, number 1, not in the table).
    const std::shared_ptr<ZTEngineMasterSprite>& getTextMasterSprite() const { return textMasterSprite_; }

    // Data folder, ending in "/".
    const std::string& getPath() const { return dataPath_; }
    void setPath(const std::string& path);

    // Resource tables: atlases from 0, sprite types and scripts from 1. Additions past the
    // table's 500 entries are refused (false).
    bool addSpriteMap(std::shared_ptr<ZTEngineSpriteMap> map);
    ZTEngineSpriteMap* getSpriteMapNumber(int32_t index) const;  // none outside 0-499
    int32_t getNumberOfSpriteMaps() const { return numberOfSpriteMaps_; }
    bool addMasterSprite(std::shared_ptr<ZTEngineMasterSprite> type);  // numbers it
    std::shared_ptr<ZTEngineMasterSprite> getMasterSpriteNumber(int32_t number) const;
    int32_t getNumberOfMasterSprites() const { return numberOfMasterSprites_; }
    bool addScript(std::shared_ptr<ZTEngineScript> script);  // numbers it
    std::shared_ptr<ZTEngineScript> getScriptNumber(int32_t number) const;
    int32_t getNumberOfScripts() const { return numberOfScripts_; }
    void loadSpriteMaps();     // empties the atlas table; atlases in use stay alive
    void loadMasterSprites();  // empties the sprite-type table

    // Project and resource files. A project file: the atlas count, per atlas its name and
    // its image file below "Textures/", the sprite-type count, the script count. Counts
    // beyond what a table holds load only what fits.
    struct SpriteMapEntry {
        std::string name;
        std::string file;  // below the data folder's "Textures/"
    };
    // Data folder = the project's folder, then loadResourcesFromFile; the engine's creation
    // calls it.
    bool loadProject(const std::string& projectPath);
    // Atlases (the table emptied first), then sprite types "Sprites/Sprite %d.ZTSprite" and
    // scripts "Scripts/Script %d.ZTScript" counted on from the tables' counts; script 1
    // becomes "[Not scripted]". False for a missing, empty or cut-off file (what was read
    // before the cut stays).
    bool loadResourcesFromFile(const std::string& path);
    // Creates atlas `number` (always the next free slot) from dataPath + "Textures/" + file,
    // named `name`, and adds it to the table (addSpriteMap); false when it was not added.
    bool loadSpriteMap(int32_t number, const std::string& name, const std::string& file);
    // Name and file of an atlas slot filled from a project file; none otherwise.
    const SpriteMapEntry* getSpriteMapEntry(int32_t index) const;
    // Writes the project file from the tables (only atlases read from a project file, and
    // their count); false when nothing was written.
    bool saveToFile(const std::string& path) const;
    // Makes the path's folder the data folder and writes every sprite-type and script file
    // into it (creating "Sprites/" and "Scripts/"); false when any file was not written.
    bool saveResourcesToFile(const std::string& path);

    // Scenes. Writing: the hidden list head to tail, then the visible list tail to head,
    // dying sprites left out, then "[End of File]". Reading pushes every sprite at the
    // visible head (so the first record read ends at the tail), then attaches each dotted
    // child ("base.ext", not a text sprite) to the visible sprite named "base".
    void saveSpriteListToStream(DSStream& stream) const;
    bool saveSpriteListToFile(const std::string& path) const;  // false when nothing was written
    // Answers the records read (sprites of unknown types are skipped but counted). A stream
    // that ends before "[End of File]" keeps the sprites of the whole records read so far,
    // links no parents and puts the reason in `error` (else cleared). A stream of more than
    // kSceneSpriteLimit records is refused whole: 0, no sprite made, the reason in `error`.
    int32_t loadSpriteListFromStream(DSStream& stream, std::string* error = nullptr);
    // Only for the extensions "ZTScene" and "ZarnokMap"; a missing file reads nothing.
    int32_t loadSpriteListFromFile(const std::string& path, std::string* error = nullptr);

    // Engine clock in ticks of 1/85 s, advanced by the handling passes against the network
    // clock; pausing and resuming shift its base so a pause is not caught up. In the editor's
    // build only the passes advance it.
    int32_t getZTTicks() const;
    double getZTTicksInternal() const { return ZTTicksInternal_; }
#ifndef ZARNOK_ENGINE_EDITOR
    void pauseHandling();
    void resumeHandling();
    double getTicksDue() const;          // ticks the clock lags the network clock; 0 while paused
#endif
    void spriteHandelingCounterReset();  // restarts the per-second statistics (and the network-clock base)
    // The display's refresh rate, and ticks per handling pass (85 / rate).
    void setScreenRefreshRate(int32_t hz);
    int32_t getScreenRefreshRate() const { return ScreenRefreshRate_; }
    double getRefreshRateComp() const { return refreshRateComp_; }
    int32_t getHandelingCounterDisplay() const { return HandelingCounterDisplay_; }

    // Logical view size and camera (scroll offset and rotation in degrees).
    void setSizeX(double x, double y);
    double getSizeX() const { return SizeX_; }
    double getSizeY() const { return SizeY_; }
    void setOffsetX(double x, double y);
    double getOffsetX() const { return OffsetX_; }
    double getOffsetY() const { return OffsetY_; }
    void setRotation(double degrees) { Rotation_ = degrees; }
    double getRotation() const { return Rotation_; }

    // Layers 0-10: only display flag 1 draws and picks; a non-zero lock flag keeps a layer
    // from being picked. Out-of-range layers read as 0 and are not stored.
    void setLayerDisplayFlag(int32_t layer, uint8_t value);
    uint8_t getLayerDisplayFlag(int32_t layer) const;
    void setLayerLockFlag(int32_t layer, uint8_t value);
    uint8_t getLayerLockFlag(int32_t layer) const;

    // Sprite lists: intrusive, doubly linked, insertion at the head, no tail pointer.
    const SpriteRef& getSpriteList() const { return ZTSpriteList_; }
    const SpriteRef& getHiddenSpriteList() const { return ZTHiddenSpriteList_; }
    SpriteRef setSpriteList(SpriteRef head);  // answers the list swapped out
    ZTEngineSprite* getLastSprite() const;
    SpriteRef newSprite(int32_t type, double x, double y);  // none for an unknown type
    void hideSprite(ZTEngineSprite* sprite);
    void showSprite(ZTEngineSprite* sprite);
    void showAllHiddenSprites();
    void killSprite(ZTEngineSprite* sprite);
    void killSpriteList(SpriteRef head);
    void disposeOfDeadSprite(ZTEngineSprite* sprite);
    void disposeOfDeadSprites();
#ifndef ZARNOK_ENGINE_EDITOR
    void logSpriteDetails(const std::string&) const {}
#endif

    // Lookups (none when nothing matches).
    ZTEngineSprite* getSpriteWithName(const std::string& name) const;
    ZTEngineSprite* superGetSpriteWithName(const std::string& name) const;  // then hidden
    ZTEngineSprite* getSpriteWithExtra1(int32_t value) const;
    ZTEngineSprite* getSpriteWithExtra2(int32_t value) const;
    ZTEngineSprite* superGetSpriteWithExtra2(int32_t value) const;
    ZTEngineSprite* getSpriteAtPoint(ZTPoint point) const;         // topmost pickable
    ZTEngineSprite* getSpriteContactAtPoint(ZTPoint point) const;  // topmost solid contact
    ZTEngineSprite* getClosestSpriteType(int32_t type, double x, double y) const;
    // The visible sprites from `from` on (from the head when none) whose contact boxes or drawn
    // rectangles may hold any of the points, in list order: what a walk from `from` that tests
    // those points needs to test. False when `from` is not in the visible list or a point is
    // not finite; the caller walks then.
    bool getSpritesNear(std::span<const ZTPoint> points, const ZTEngineSprite* from,
                        std::vector<ZTEngineSprite*>& out) const;
    // The same lookups by a plain walk of the visible list, as the grid must answer.
    ZTEngineSprite* getSpriteAtPointByWalk(ZTPoint point) const;
    ZTEngineSprite* getSpriteContactAtPointByWalk(ZTPoint point) const;
    ZTEngineSprite* getClosestSpriteTypeByWalk(int32_t type, double x, double y) const;

    // Handling: one tick (a pass plus the catch-up with the network clock; the editor's build
    // makes exactly one pass), one pass.
    void spriteHandelingTimerFire();
    void handleSprites();
    int32_t spritelistChecksum() const;

    // Culling: hides far sprites (while allowed) and shows near ones.
    void handleSpriteCulling();
    void setCullSpritesFlag(bool on) { cullSpritesFlag_ = on; }
    bool getCullSpritesFlag() const { return cullSpritesFlag_; }
    void resetCullingWindow() { hiddenSpritesCountCullCounter_ = 0; }  // a scene was loaded
    // A sprite's hidden flag was set outside hideSprite; culling then always looks for
    // children of hidden parents.
    void noteLooseHiddenFlag() { looseHiddenFlags_ = true; }
    // A sprite type's pivot or contact box changed: the point lookups refile every sprite.
    void spriteTypeGeometryChanged();
    // The sprite's drawn rectangle, turned about its pivot, as a box in the world; measured
    // again only after its geometry or a sprite type's changed.
    ZTWorldBox drawnBox(const ZTEngineSprite& s) const;

#ifndef ZARNOK_ENGINE_EDITOR
    // Synchronised identities: a counter and seed both peers step alike.
    void resetSynchronizedCounter(bool enable, uint32_t randomSeed);
    void enableSynchronizedCounter() { spriteSynchronizationEnabled_ = true; }
    void disableSynchronizedCounter() { spriteSynchronizationEnabled_ = false; }
    bool spriteSynchronizationEnabled() const { return spriteSynchronizationEnabled_; }
    uint32_t getLastUniqueID() const { return lastUniqueID_; }
    uint32_t getLastRandomSeed() const { return lastRandomSeed_; }
    SpriteRef newSynchronizedSprite(int32_t type, double x, double y, int32_t player);
    ZTEngineSprite* makeSynchronizedSprite(ZTEngineSprite* sprite, int32_t player);
    // Brings the counter to a peer's; false (and the host told) for a target further ahead or
    // behind than kMaxSynchronizedLead, which no honest peer reaches.
    bool checkSynchronizedCounter(uint32_t target);
    static constexpr uint32_t kMaxSynchronizedLead = 1u << 20;
    ZTEngineSprite* getSpriteByUniqueID(uint32_t id, int32_t player, bool visSprites,
                                        bool hidSprites) const;
#endif

    // Statistics: sprites created, killed and disposed of.
    int32_t getSuperSpriteCount() const { return superSpriteCount_; }
    int32_t getSuperSpriteKillCount() const { return superSpriteKillCount_; }
    int32_t getSuperSpriteDeathCount() const { return superSpriteDeathCount_; }

    // --- Display, timers and frames (zt_engine_display.cpp) ---------------------------------
    // Creation on a view, windowed or switched to full screen (falling back to the window
    // when the switch fails); both load the project file when a path is given. The view and
    // the services' main loop must outlive the engine.
    void initIntoOGLView(EngineView& view, const std::string& projectPath, const EngineDisplayServices& services);
    void initFullscreenWidth(EngineView& view, int32_t width, int32_t height, int32_t rate,
                             const std::string& projectPath, const EngineDisplayServices& services);
    // Switching; each reloads every atlas, since a new context has none of the old textures.
    void OGLViewToFullscreenWidth(int32_t width, int32_t height, int32_t rate);
    void fullscreenToOGLView(EngineView& view);
    void setOGLView(EngineView& view);  // windowed only: another view, its size and projection
    void removeFullscreen();
    bool getFullscreenFlag() const;
    int32_t getRefreshRate();           // cached until a display change
    double getScreenWidth() const;      // pixels of the display or view
    double getScreenHeight() const;
    void setClearBackgroundFlag(bool on);
    EngineGL* getGL() const;            // the drawing calls; none for a headless engine
    // The engine's own timers on the main loop: render at the refresh rate, handling at 85 Hz.
    void setAutomatedRenderTimer(bool on);
    void setAutomatedHandelingTimer(bool on);
    void renderTimerFire();             // one frame, skipping every second while handling is slow
    void drawSprites();                 // the visible list through the camera, layers 1 to 10
    // The same, called where the view's coordinates are `scale` times the current ones: a
    // sprite whose drawing lies wholly outside the view is left out (drawNothing).
    void drawSprites(double scale);
    // The world the view shows, widened by a margin for edges and outlines, when the view's
    // coordinates are `scale` times those of the caller, which goes on through the camera
    // (with its turn, or with `turned` false only its offset); none for a damaged scale or size.
    std::optional<ZTWorldBox> shownWorld(double scale, bool turned) const;
    void swap();                        // ends a frame
    void fpsStatsReset();
    int32_t getPresentedFrames() const;  // frames that reached the screen since the last reset
    void redrawNextFrame();              // the next frame is drawn even when it looks the same
    void drawFramerate();
    void showStartupMessage(const std::string& text);
    void exit();                        // shutdown

    // --- Fonts and text (zt_engine_fonts.cpp) -----------------------------------------------
    void LoadFontData();                // the ten fonts from the data folder's "Fonts/"
    bool saveFont(int32_t font) const;  // writes its "Fonts/Font %d.ZTFont"; false when not written
    ZTEngineFonts* getFontTables() const;  // none until LoadFontData
    int32_t getCurrentFont() const;
    void DrawText(const std::string& text, double x, double y, double size);  // current font
    double getTextWidth(const std::string& text, double size) const;

private:
    void addSpriteFromRecord(const SpriteListRecord& record);
    void linkChildrenByName();
    void init();  // second stage of both creations
    bool setupFullscreenWidth(int32_t width, int32_t height, int32_t rate);
    void setUpDisplay(EngineView& view, const std::string& projectPath, const EngineDisplayServices& services);
    void rebuildGLState();
    void applyProjection();
    void drawSpriteList(const ZTWorldBox* shown);  // drawSprites, leaving out what lies outside `shown`
    void deleteSpriteMapTextures();
    void reloadSpriteMaps();

    void linkAtHead(SpriteRef& head, const SpriteRef& sprite);
    void unlink(ZTEngineSprite* sprite, SpriteRef& head);
    SpriteGrid& builtGrid() const;
    template <typename Accepts>
    ZTEngineSprite* topmostAt(ZTPoint point, Accepts accepts) const;
    bool isPickable(int32_t layer) const;  // the grid, built from the visible list when dropped
#ifndef ZARNOK_ENGINE_EDITOR
    void stepSynchronizedCounter();
#endif
    void cullingDistances(ZTEngineSprite& s, double cx, double cy, int64_t& dx, int64_t& dy) const;
    void cullingMargins(double& normalX, double& normalY, double& shortX, double& shortY,
                        double& backX, double& backY) const;

    const EngineClock& clock_;
#ifndef ZARNOK_ENGINE_EDITOR
    EngineHost* host_;
#endif
    CLibraryRand cLibraryRand_;
    CRandSource* rand_;
    std::shared_ptr<EngineDisplay> display_;
    std::shared_ptr<EngineFonts> fonts_;
    std::shared_ptr<EngineClipboard> clipboard_;

    // Resource tables.
    std::array<std::shared_ptr<ZTEngineSpriteMap>, kTableSize> ZTSpriteMaps_{};
    int32_t numberOfSpriteMaps_ = 0;
    std::array<std::shared_ptr<ZTEngineMasterSprite>, kTableSize> ZTMasterSprites_{};
    int32_t numberOfMasterSprites_ = 0;
    std::shared_ptr<ZTEngineMasterSprite> textMasterSprite_;
    std::string dataPath_;
    std::array<std::shared_ptr<ZTEngineScript>, kTableSize> ZTScripts_{};
    int32_t numberOfScripts_ = 0;
    std::array<std::optional<SpriteMapEntry>, kTableSize> spriteMapEntries_{};
    // Emptied atlas slots: sprite types still point at them.
    std::vector<std::shared_ptr<ZTEngineSpriteMap>> retiredSpriteMaps_;

    // Clock and counters.
#ifndef ZARNOK_ENGINE_EDITOR
    double ZTTicksInitial_ = 0;
    double ZTTicksPaused_ = 0;
#endif
    double ZTTicksInternal_ = 0;
    int32_t ScreenRefreshRate_ = 85;
    double refreshRateComp_ = 1;
    int32_t HandelingCounter_ = 0;
    int32_t HandelingCounterDisplay_ = 85;
    uint32_t LastHandelingCountTime_ = 0;
    int32_t superSpriteCount_ = 0, superSpriteDeathCount_ = 0, superSpriteKillCount_ = 0;
    // Sprites killed and not yet disposed of (or dropped with a list the engine did not hold).
    int64_t undisposedKills_ = 0;

    // View and camera.
    double SizeX_ = 800, SizeY_ = 600;
    double OffsetX_ = 0, OffsetY_ = 0;
    double Rotation_ = 0;
    std::array<uint8_t, 11> layerDisplayFlag_{};
    std::array<uint8_t, 11> layerLockFlag_{};

    // Lists and culling; the grid indexes the visible list for the point lookups.
    mutable std::unique_ptr<SpriteGrid> spriteGrid_;
    std::unique_ptr<SpriteGrid> asideGrid_;  // the grid of the list last swapped out
    const ZTEngineSprite* asideHead_ = nullptr;  // that list's head; compared, never followed
    SpriteRef ZTSpriteList_;
    SpriteRef ZTHiddenSpriteList_;
    bool cullSpritesFlag_ = false;
    int32_t cullCounter_ = 0;
    int32_t hiddenSpritesCount_ = 0;
    int32_t hiddenSpritesCountCullCounter_ = 0;
    bool looseHiddenFlags_ = false;
    uint64_t typeGeometryEpoch_ = 1;  // counts sprite-type geometry changes, for culling's boxes

#ifndef ZARNOK_ENGINE_EDITOR
    // Synchronised identities.
    uint32_t lastUniqueID_ = 0;
    uint32_t lastRandomSeed_ = 0;
    bool spriteSynchronizationEnabled_ = false;
#endif
};
