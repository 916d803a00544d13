#pragma once
// GameDelegate: the gameplay controller. All play logic lives in this one class: the two ships
// and their records, the progress table a saved game stores, the modes of the current game, the
// clocks, the camera and world rotation, the heads-up overlay list and the network
// synchronisation queues. One instance lives for the whole run; the application object makes
// it current while a game is played.
//
// The operations are grouped by behaviour, and each group lives in a source file of its own:
//   game_frame.cpp     frame step, camera, blocking wait, rendering, engine-host answers
//   game_setup.cpp     preparing games, starting play, level loading, transitions, intro
//   game_save.cpp      saved-game files
//   game_overlay.cpp   heads-up overlay, hints, in-game menus, mouse and activation
//   game_end.cpp       game over, aftermath, highscores, end sequence, statistics
//   game_ship.cpp      ship control, weapons, key bindings
//   game_collide.cpp   collisions, damage, beam hits
//   game_pickups.cpp   pickups, scoring, death effects
//   game_switches.cpp  switches, triggers, gates, pen drawing
//   game_bosses.cpp    bosses and the final fight
//   game_tether.cpp    two-player tether and respawn
//   game_net_out.cpp   network play: updates, requests, dumps, disconnects
//   game_net_in.cpp    network play: incoming packets and session events
// The state is public: the play rules of every file and the tests read and set it directly.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/menu/menu_services.h"
#include "app/shell/app_controllers.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_services.h"

class SoundSink;
struct CustomLevel;

// ---- Records ----

// One player's state; p1Data and p2Data.
struct _structPlayerData {
    int32_t playerNumber = 0;                 // 1 or 2, set at game start
    ZTEngine::SpriteRef PlayerSprite;         // the ship
    ZTEngine::SpriteRef PlayerShadow;         // two-player games only
    int32_t lastFireTick = 0;                 // engine ticks
    int32_t lastMissleFireTick = 0;
    int32_t fireDelay = 0;                    // ticks between shots of the current weapon
    int32_t fireCounter = 0;                  // shots of the current burst
    bool beamActive = false;
    double flameScale = 0;
    int32_t playerRespawnTick = 0;            // two-player: when a dead ship returns; 0 alive
    int32_t playerLastKillTick = 0;           // combo timing
    int32_t playerComboMultiplier = 1;
    bool cycleColorKeyHeld = false, cycleTypeKeyHeld = false;
    int32_t playerScore = 0;
    int32_t playerMissiles = 0;
    int32_t playerShield = 0;                 // the ship dies at 0 or below
    int32_t playerWeaponColor = 0;            // 0 none, 1-4, 11/12 in two-player games
    int32_t playerWeaponType = 0;             // 0 none, 1 pellets, 2 beam, 3 wave, 4 homing
    bool playerWeaponUpgraded = false;
    bool hasYellow = false, hasRed = false, hasBlue = false, hasGreen = false;
    bool hasMissiles = false;
    int32_t hasPellets = 0, hasBeam = 0, hasWave = 0, hasHoming = 0;  // 0 no, 1 yes, 2 super
    bool hasShields1 = false, hasShields2 = false;
    bool hasShip2 = false, hasShip3 = false;
    int32_t statShots = 0, statHits = 0, statPickups = 0;
};

// One player's key bindings: virtual key codes 0-127.
struct _structPlayerInputs {
    int32_t fireKey = 0;
    int32_t leftKey = 0;
    int32_t rightKey = 0;
    int32_t forwardKey = 0;
    int32_t backKey = 0;
    int32_t missileKey = 0;
    int32_t cycleColorKey = 0;
    int32_t cycleTypeKey = 0;
};

// One node of the two-player tether.
struct _structTagChain {
    double x = 0, y = 0;    // world units
    double vx = 0, vy = 0;  // per frame
    ZTEngine::SpriteRef link;  // none for the two end nodes
};

// An own shot (or a lava hit, kind -1) not yet acknowledged by the peer.
struct _structBulletData {
    std::unique_ptr<_structBulletData> next;  // younger
    uint32_t id = 0;
    uint32_t time = 0;                        // network ms of firing
    int32_t kind = 0;                         // master sprite number; -1 lava hit
    double positionX = 0, positionY = 0;
    double speedX = 0, speedY = 0;
    double rotation = 0;
    uint32_t target = 0;                      // unique id of a homing target, 0 none
};

// A destroy request awaiting the peer's answer.
struct _structPendingData {
    std::unique_ptr<_structPendingData> next;  // older
    uint32_t sprite = 0;                       // unique ids
    uint32_t bullet = 0;                       // the shot, or the merge's second sprite; 0 none
    uint32_t time = 0;
    DestroyKind kind = kDestroyKill;  // net/network_packet.h
    bool scored = false;
    bool frozen = false;
    bool confirmed = false;
    // A kill request parks the sprite's hit points at 1,000,000; these are given back when the
    // destroy carried out leaves the sprite alive.
    bool holdsHitPoints = false;
    int32_t hitPoints = 0;
    bool carriedOut = false;  // a switch or door this side operated at once, before its answer
};

// A sprite the host created and the client has not confirmed yet.
struct _structCreationData {
    std::unique_ptr<_structCreationData> next;
    ZTEngine::SpriteRef sprite;  // cleared when that sprite is killed
};

// One entry of a sprite dump.
struct _structSpriteNode {
    std::unique_ptr<_structSpriteNode> next;
    uint32_t uniqueID = 0;
    uint32_t randomSeed = 0;
    int32_t masterSprite = 0;  // 0 without a type
    double positionX = 0, positionY = 0;
    double speedX = 0, speedY = 0;
    double rotation = 0;
};

// What the end of a sprite dump round found: ids in both dumps, those whose type, seed or state
// differ beyond the tolerance below, and those only one side had.
struct SpriteListCheck {
    static constexpr double kPositionTolerance = 50;  // per axis, world units
    static constexpr double kSpeedTolerance = 5;      // per axis, units per tick
    static constexpr double kRotationTolerance = 20;  // degrees, the shorter way round
    int32_t paired = 0;
    std::vector<uint32_t> differing;
    std::vector<uint32_t> onlyLocal, onlyRemote;
    bool clean() const { return differing.empty() && onlyLocal.empty() && onlyRemote.empty(); }
};

// The kinds of game the set-ups prepare; the modes below say which one is under way.
enum class GameKind { Solo, Tutorial, Custom, TwoPlayer };

class GameDelegate final : public AppGameController, public MenuGameServices {
public:
    using SpriteRef = ZTEngine::SpriteRef;
    static constexpr int32_t kSavedFlagCount = 2500;
    static constexpr int32_t kChainNodes = 21;
    static constexpr int32_t kRevealedSlots = 32;
    // Every score stays within this of zero: a peer's arrives as any 32-bit number, and the two
    // players' scores added for the cooperative total must still fit.
    static constexpr int32_t kScoreLimit = 1'000'000'000;

    // initInEngine: the engine it plays in, no application object yet, not running, clicks
    // answered, both key-binding records zeroed.
    explicit GameDelegate(ZTEngine& engine);
    ~GameDelegate() override;
    GameDelegate(const GameDelegate&) = delete;
    GameDelegate& operator=(const GameDelegate&) = delete;

    // ---- Wiring (kept, not owned) ----
    void setAppDelegate(GameApplication* app) override { AppObject = app; }
    void setAppServices(GameAppServices* app) { AppDelegate = app; }
    void setMenuServices(GameMenuServices* menu) { menuServices = menu; }
    GameAppServices* getAppServices() const { return AppDelegate; }
    GameMenuServices* getMenuServices() const { return menuServices; }

    // ---- Frame step, camera, wait and rendering (game_frame.cpp) ----
    void handle() override;          // one handling tick of play
    void render() override;          // one frame
    void handleCamera() override;    // eases the camera and the world rotation
    void wait(int32_t ticks) override;  // blocks for system ticks, keeping events and music going
    bool isGameRunning() override { return gameRunningFlag; }
    double getGameRotation() const { return gameRotation; }
    GameKind getGameKind() const;
    bool checkRandSeed(uint32_t seed, uint32_t toSeed) const;  // the two seeds agree

    // ---- Game set-up and level loading (game_setup.cpp) ----
    void loadNewGame() override;
    void loadTutorialGame() override;
    void setGameName(const std::optional<std::string>& name) override;
    // A custom level by its path relative to its "Custom Levels" folder; no folder: the first of
    // the two folders that holds it.
    void preCustomGameLevel(const std::string& fileName, const std::string& folder = {}) override;
    void load2PGameVs(bool vs, int32_t minutes, const std::string& level) override;
    void load2PGameVs(bool vs, int32_t minutes, const std::string& level, uint32_t seed);
    void startGame() override;
    bool loadLevel(const std::string& level, const std::string& startAt);  // false: a name no level has
    void loadCustomGameLevel(const std::string& fileName);
    void levelPreProcessing();
    void customLevelSetUpFlags();
    int32_t getFreeExtra2Value() const;
    void tryAgain() override;
    int32_t getLastSaveSlot() const override;
    void winCustomLevel();
    void transitionFrom(const SpriteRef& oldList, const SpriteRef& newList, double savedX, double savedY);
    void introDraw();
    std::string getOverlayScene() const;                  // the mode's heads-up scene, below the data folder
    std::vector<std::string> customLevelFolders() const;  // beside the resources, then the user's

    // ---- Saved-game file (game_save.cpp) ----
    bool saveGameToFile(int32_t slot) override;   // false: nothing was written, the old file stands
    void loadGameFromFile(int32_t slot) override;
    void recordPlayerDeath();
    std::string getSaveFolder() const;   // savedGamesFolder, else the user's data folder
    int32_t missileCapacityAllowed() const;  // the most a loaded slot may carry in this level

    // ---- Overlay, hints and in-game menus (game_overlay.cpp) ----
    void adjustOverlay() override;
    // The two players of a match, host first: the names the network session gives, or the last
    // it gave this match once it knows them no more (the other player left); "Player 1" and
    // "Player 2" in local games and for a name never told.
    std::pair<std::string, std::string> matchPlayerNames();
    void drawOverlay() override;
    SpriteRef getOverlayList() override { return OverlaySpriteList; }
    void setOverlayList(SpriteRef head) override { OverlaySpriteList = std::move(head); }
    void killOverlayList();
    void goToMenu(const std::string& sceneName) override;
    void pause() override;
    void resume() override;
    void exitGameTo(const std::string& sceneName) override;
    void loadHintMessage() override;
    void mouseDown(const platform::Event& event) override;
    void mouseUp(const platform::Event* event) override;
    void mouseDragged(const platform::Event& event) override;
    void handleActiveEvent(bool activated) override;
    void enterMenuController();        // the menus take over an in-game scene
    void sendUserEvent(int32_t kind, bool onlyConnected);  // pause or resume to the peer, not from a receive
    void fillPauseMap(const SpriteRef& world);  // selectors and world map of a single-player pause

    // ---- Game over, end sequence and statistics (game_end.cpp) ----
    void gameOver();
    void goTo2PAftermath() override;
    void checkHighscore();
    void submitHighscoreName(const std::string& name, const std::string& p2Name, const std::string& p2Address) override;
    void theEnd();
    void checkGameTime() override;
    void unlockBestiarySections();
    void setHardMode(bool hard) override { hardMode = hard; }
    bool isHardMode() const override { return hardMode; }
    int32_t getGameSeconds() const override { return gameSeconds; }
    int32_t getGamePercent() const override { return gamePercent; }
    int32_t getGameBullets() const override { return p1Data.statShots; }
    int32_t getGameDeaths() const override { return playerDeaths; }

    // ---- Ship control, weapons and key bindings (game_ship.cpp) ----
    void updateKeys() override;
    void keyDown(const platform::Event& event) override;  // play polls the keyboard instead
    void setKey(const std::string& action, int32_t code) override;
    int32_t getKey(const std::string& action) const override;
    void setTurnSensitivity(double factor) override;
    void setAccSensitivity(double factor) override;
    int32_t getTurnSensitivity() const override;
    int32_t getAccSensitivity() const override;
    int32_t getWeaponColor() const;
    void setWeaponColor(int32_t color) override;
    int32_t getWeaponType() const;
    void setWeaponType(int32_t type) override;
    std::string getWeaponName() const override;
    void idlePlayerFlames(_structPlayerData& player, bool thrust);
    ZTEngineSprite* getClosestEnemy() const;
    double getBeamHitDistX(double x, double y, double angle, ZTEngineSprite* beam);
    // The steps of one player's control pass.
    bool isSteeredByPeer(const _structPlayerData& player) const;
    void controlPlayer(_structPlayerData& player, const _structPlayerInputs& keys);
    void fireMissile(_structPlayerData& player);
    void fireWeapon(_structPlayerData& player, bool fireDown);
    void fireShot(_structPlayerData& player, int32_t type, bool super, int32_t tick);
    void fireBeamSegment(_structPlayerData& player, bool own);
    void beamOff(_structPlayerData& player, bool tellPeer);
    void sendBeamEvent(uint32_t timestamp);  // networked only; 0 means off
    void inkWithOffset(ZTEngineSprite& sprite, int32_t color);  // weapon colour, slightly varied
    static int32_t ownedLevel(const _structPlayerData& player, int32_t weaponType);  // 0, 1 or 2 (super)

    // ---- Collisions, damage and beam hits (game_collide.cpp) ----
    void checkCollide() override;
    // An enemy without a target and without a parent aims at player 1's ship, in a two-player
    // game at player 2's when its own random number is odd. A synchronised enemy made in play is
    // aimed as it gets its identity, on both sides alike: the collision step sees only the
    // visible list, and a sprite one side's culling hides at once would draw later there.
    void aimAtAShip(ZTEngineSprite& sprite);
    ZTEngineSprite* checkSpriteCollide(ZTEngineSprite* mover, ZTEngineSprite* list);
    bool handleCollisionBetween(ZTEngineSprite* a, ZTEngineSprite* b);
    ZTEngineSprite* checkBeamCollide(ZTPoint point);
    void crushCheckSprite(ZTEngineSprite* ship);
    void crushDamage(ZTEngineSprite* ship);
    // The rules the pass shares.
    enum class ShotKind { projectile, beam, wave };
    bool isShip(const ZTEngineSprite* s) const;          // Player or Player2
    _structPlayerData* playerOf(const ZTEngineSprite* ship);
    bool hasShieldAuthority(const _structPlayerData& player) const;
    void damagePlayer(_structPlayerData& player, int32_t damage);  // with the peer's event
    void hitShip(ZTEngineSprite& ship, int32_t damage);
    void stepHitFlash(ZTEngineSprite& sprite);  // one pass of the red flash after a hit
    int32_t shieldMaximum() const;              // player 1's: 100, 200 or 300 by upgrades
    void shotHitsTarget(ZTEngineSprite& target, int32_t color, int32_t damage, ZTEngineSprite* bullet, ShotKind kind);

    // ---- Pickups, scoring and death effects (game_pickups.cpp) ----
    void getPickupSprite(ZTEngineSprite* sprite);
    void getPickup2P(ZTEngineSprite* sprite, ZTEngineSprite* ship);
    void scorePointsForKill(ZTEngineSprite* sprite, int32_t player);
    void spawnBulletHitX(double x, double y, int32_t type);
    void handleSpriteDeathEffect(ZTEngineSprite* sprite);
    int32_t getStatBullets() const override;
    int32_t getStatKills() const override { return statKills; }
    int32_t getStatLargestScore() const override { return statLargestScore; }
    int32_t getGameStars() const override;
    void spinTrigger(ZTEngineSprite& area);
    void consumePickup(ZTEngineSprite& pickup, bool vanish);
    std::string useSaveStation(ZTEngineSprite& station);  // the scene to open; "" for a used one
    bool dropPoint(ZTEngineSprite& dying, double& x, double& y);
    SpriteRef spriteRefOf(ZTEngineSprite& sprite) const;  // the list's own reference to it

    // ---- Switches, triggers and gates (game_switches.cpp) ----
    void hitSwitch(ZTEngineSprite* sprite, bool silent);
    void penDrawThisSprite(ZTEngineSprite* sprite);
    void triggerActivated(ZTEngineSprite* trigger);
    void addRaceOverlay();
    void killEverywhere(const std::string& name);  // the first of that name in each list
    void closeArena(const char* doorPrefix);        // doors "<prefix>1" … "<prefix>4"
    void openArena(const char* doorPrefix);
    void startPrebossFight();
    void leaveByGate(int32_t gate);

    // ---- Bosses (game_bosses.cpp) ----
    void handleBossDeath(ZTEngineSprite* boss);
    void handleMiniBossDeath(ZTEngineSprite* boss);
    void killBossChildren(ZTEngineSprite* sprite);
    void prepareEndBoss();
    void spawnEndBossMonsters();
    int32_t countBlobs() const;
    bool bossDropPoint(ZTEngineSprite& boss, double spread, uint32_t seedBase, double& x, double& y);
    void stopMonsterTimer();
    bool endSequenceDue = false;  // the end boss died in a collision walk: the ending follows it

    // ---- Two-player tether and respawn (game_tether.cpp) ----
    void setupPlayerChain();
    void handlePlayerChain();
    void checkPlayerSpawn(_structPlayerData& player);
    void chainEnd(_structTagChain& node, ZTEngineSprite& ship, SpriteRef& proxy, bool player1);

    // ---- Network play, outgoing (game_net_out.cpp) ----
    PacketBytes handleUpdate() override;
    bool handleNewBullet(ZTEngineSprite* shot);
    bool handleLavaDamage(ZTEngineSprite* ship);
    void onKillSprite(ZTEngineSprite* sprite) override;
    void onRevealSprite(ZTEngineSprite* sprite);
    void prepareCreateRequest(ZTEngineSprite* created, bool useColor) override;
    bool prepareDestroyRequest(ZTEngineSprite* sprite, ZTEngineSprite* bullet, DestroyKind kind, bool scored,
                               bool frozen, uint32_t remoteTimestamp);
    void processDestroyRequest(ZTEngineSprite* sprite, ZTEngineSprite* bullet, DestroyKind kind, bool scored,
                               bool frozen, int32_t player);
    bool isSpriteInContention(ZTEngineSprite* sprite) override;
    bool doISynchThisMasterSprite(int32_t spriteType) override;
    bool doISynchThisSprite(ZTEngineSprite* sprite) const;
    bool dumpSpriteList(bool keepLocally);
    void checkSpriteList();
    void handleConnect(bool incoming) override;
    bool handleDisconnect(const OptionalText& reason, bool flag) override;
    void sendPacket(const std::optional<NetworkPacket>& packet, bool reliable);  // nothing without a session
    SpriteListCheck lastSpriteListCheck;                              // what the last round found
    std::function<void(const SpriteListCheck&)> onSpriteListChecked;  // told at the end of each round
    // How long past the agreed time a round waits for the peer's dump; a test on a loaded machine
    // lets it wait for the dump itself.
    int32_t spriteDumpWaitMs = 4999;

    // ---- Network play, incoming (game_net_in.cpp) ----
    PacketBytes handlePacket(const PacketBytes& packet) override;
    void handleGameStats(int32_t score, int32_t numShots, int32_t numHits, int32_t numPickups);
    void handleOnline() override;
    void handleOffline() override;
    void handleResults() override;
    void handleMessage() override;
    void handleProbe(uint32_t verdict) override;
    void handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleCancel(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleRefuse(const NetworkAddress& from, const OptionalText& reason) override;
    void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) override;
    // The steps of handlePacket by kind.
    void receiveUpdate(const NetworkPacket& packet);
    void receiveShots(const NetworkPacket& packet, uint32_t nowMs);
    void receiveSpriteStates(const NetworkPacket& packet, int32_t staleMs);
    PacketBytes receiveCreatedSprite(const NetworkPacket& packet);
    void receiveCreatedResponse();
    PacketBytes receiveDestroyRequest(const NetworkPacket& packet);
    PacketBytes receiveMergeRequest(const NetworkPacket& packet);
    void receiveDestroyResponse(const NetworkPacket& packet);
    void receiveGameEvent(const NetworkPacket& packet);
    PacketBytes receiveSpriteDump(const NetworkPacket& packet);
    void endConnection(int32_t reason);

    // ---- Helpers the play rules share (game_frame.cpp) ----
    ZTEngine& engine() const { return *SpriteEngine; }
    SoundSink* sound() const;                        // none before the sound system exists
    void playSound(const std::string& name) const;
    void playSound(const std::string& name, double pan) const;
    void playSoundAt(const std::string& name, const ZTEngineSprite& sprite) const;  // panned to it
    int32_t rnd(int32_t n) const;                    // 0 … n − 1, the program-wide generator
    int32_t now() const;                             // the engine clock, ticks
    NetworkSession* session() const;                 // none outside network play
    uint32_t networkTime() const;
    bool quitting() const;                           // blocking sequences stop at their next frame
    static bool runsScript(const ZTEngineSprite& sprite, int32_t script);
    void startScript(ZTEngineSprite& sprite, int32_t script, int32_t atTick);  // engine script number
    void refreshOverlay();                           // adjustOverlay, counted

    // ==== State ====

    // Links and general flags.
    ZTEngine* SpriteEngine;                 // not owned; fetched again at every game start
    GameAppServices* AppDelegate = nullptr;  // the application object, not retained
    GameMenuServices* menuServices = nullptr;
    GameApplication* AppObject = nullptr;
    int32_t keysHeld = 0;
    bool gameRunningFlag = false;
    bool respondToEventsFlag = true;
    bool bossMode = false;
    int32_t bossMaxHP = 0;

    // Ships.
    SpriteRef Player, Player2;
    SpriteRef PlayerProxy, Player2Proxy;
    SpriteRef Boss;

    // Network synchronisation of play.
    bool accelerated = false;
    bool peerThrust = false;
    bool networked = false;
    bool isServer = false;
    uint32_t lastUpdate = 0;
    int32_t stalledUpdateCount = 0;
    uint32_t lastBulletID = 0, doneBulletID = 0, recvBulletID = 0;
    std::unique_ptr<_structBulletData> bulletHead;
    _structBulletData* bulletTail = nullptr;
    std::unique_ptr<_structPendingData> pendingList;
    std::unique_ptr<_structCreationData> creationList;
    uint32_t randomSeed = 0;
    bool firingBeam = false;
    std::array<uint32_t, kRevealedSlots> revealedSprites{};
    uint32_t spriteDumpTimestamp = 0;
    uint32_t spriteDumpRequested = 0;
    bool spriteDumpCompleted = false;
    std::unique_ptr<_structSpriteNode> localSpriteDump, remoteSpriteDump;
    bool localSpriteDumpTaken = false;  // this round's own dump is taken, also one of no sprites
    bool displayedAftermath = false;
    bool receivedPeerStats = false;
    std::array<std::string, 2> knownPlayerNames;  // the host's and the client's, as last told this match
    int32_t updateCounter = 0;
    double lastPositionX = 0, lastPositionY = 0, lastRotation = 0, lastSpeedX = 0, lastSpeedY = 0;
    uint32_t pausedTime = 0, resumeTime = 0;
    bool remoteDeathSeen = false;      // a PlayerDied of the peer was applied this game
    uint32_t remoteDeathTime = 0;      // its timestamp: older Updates do not revive the ship
    int32_t remoteSpriteDumpCount = 0;                   // entries collected in remoteSpriteDump
    std::array<uint32_t, 4> receivedShotCounts{};        // pellets, super pellets, homing, super homing

    // Modes of the current game.
    bool twoPlayerMode = false;
    bool vsMode = false;
    bool hardMode = false;
    bool customMode = false;
    int32_t customQuestType = 0;  // 0 none, 1 boss, 2 "Race Goal", 3 five stars
    bool customQuestFinished = false;
    std::array<std::unique_ptr<_structTagChain>, kChainNodes> playerChain;

    // Players.
    _structPlayerData p1Data, p2Data;
    _structPlayerInputs p1Inputs, p2Inputs;

    // World and progress.
    SpriteRef activatedTrigger;
    double gameRotation = 0;        // degrees
    double gameTargetRotation = 0;
    std::array<int32_t, kSavedFlagCount> savedFlags{};
    int32_t gamePercent = 0;
    int32_t lastGameSecondTick = 0;
    int32_t gameSeconds = 0;
    int32_t lastWarningTick = 0;
    int32_t playerDeaths = 0;
    int32_t playerMissilesMax = 0;
    int32_t playerStars = 0;

    // Names, slots and clocks.
    std::string currentLevel;
    std::string currentSaveStation;
    std::optional<std::string> currentGameName;
    std::string currentCustomMusic;
    int32_t lastSaveFile = 0;       // 0 none, 999 the custom-level slot
    int32_t menuKey = 0;
    bool menuKeyHeld = false;
    int32_t matchLastSecondTicks = 0;
    int32_t matchMinutes = 0, matchSeconds = 0;  // matchSeconds -1: a custom level without limit
    bool racingGameFlag = false;
    bool seenBossWarning = false;
    int32_t currentHighscoreID = 0;
    SpriteRef OverlaySpriteList;
    std::string currentCustomLevel;   // path relative to its folder; also the best-time key
    std::string currentCustomFolder;  // empty: looked up in customLevelFolders
    std::string savedGamesFolder;     // where the slot files lie; empty: the user's data folder
    int32_t statKills = 0;
    int32_t statLargestScore = 0;
    double shadowScore = 0;
    int32_t endBossMonsterCount = 0;
    GameAppServices::TimerId monsterTimer = 0;
    double turnSensitivity = 1.0, accSensitivity = 1.0;

    // Kept by the frame step.
    bool warningRefreshDue = false;  // a low-shield warning waits for its 40-tick refresh
    int32_t overlayRefreshes = 0;    // refreshes asked through refreshOverlay

private:
    void freeNetworkLists();
    // The destroy handshake's own entries.
    _structPendingData* pendingFor(uint32_t spriteID, bool orMergedSecond) const;  // the newest naming it
    void freePending(const _structPendingData* entry);
    void untie(_structPendingData* entry, uint32_t packetTime);  // the host's claim wins a tie
    bool reachCounter(uint32_t lastUniqueID);                    // false: the peer's counter is out of reach
    _structBulletData* queueShot(int32_t kind, double x, double y);
    // Steps of the set-ups and level loading.
    void resetSoloPlayer();
    // The chosen custom level; nothing, with the reason in `why`, when it cannot be played.
    std::optional<CustomLevel> readCurrentCustomLevel(std::string* why = nullptr) const;
    // Play that cannot start: the menus come back on a page that says what and why, with the way
    // back to the list it was chosen from ("Solo Mission" or "Custom Levels"); no page without
    // a `what`.
    void refuseStart(const std::string& what, const std::string& why, const std::string& backTo);
    static bool safeCustomPath(const std::string& relative);
    void applyCustomLevel(const CustomLevel* level);  // null: the file did not read
    SpriteRef newShip(int32_t type, double x, double y);
    int32_t playerShipType() const;
    bool placeAtMarker(ZTEngineSprite* ship, const std::string& markerName, bool moveCamera);
    SpriteRef newShadow(ZTEngineSprite* ship, double r, double g, double b);
    void placeMapMarkers(int32_t mapArea);
    void preProcessSprite(ZTEngineSprite& sprite);
    void drawLayer(const SpriteRef& head, int32_t layer) const;
    // Steps of the frame step.
    void stepSpriteDumpRound();
    int32_t lastTickOfComingStep() const;
    void announceDueCommands(ZTEngineSprite& sprite, int32_t lastTick);
    void gameSecond(int32_t seconds);
    int32_t secondsSince(int32_t& lastSecondTick) const;
    void warningSpark(const ZTEngineSprite* ship);
    void countdownSeconds(int32_t seconds);
    // Steps of the end sequence.
    void fadeSprite(ZTEngineSprite* sprite, bool in, double grey, int32_t ticksPerFrame);  // none: nothing
    void loadEndScene(const std::string& name);  // in place of the visible list
    void playShortEnding();
    void playLongEnding();
    void playClosing();
};
