#pragma once
// NetworkPacket: the one message the two copies of the game exchange in network play. A packet is
// a kind number followed by fixed fields, and for Update and SpriteDump a run of appended entries.
// Its bytes are an immutable, shared buffer: wrapping received bytes copies nothing, and an append
// or colour change builds a new buffer, so a buffer handed out never changes under its holder.
// Getters never fail: a packet of another kind, or a field not wholly inside the bytes, reads as
// 0, false or nullopt.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The wire bytes of one packet; shared, never changed after they are made.
using PacketBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Takes over a byte vector as packet bytes (no copy).
PacketBytes makePacketBytes(std::vector<uint8_t> bytes);

// NetworkPacketKind, the big-endian u32 at bytes 0-3.
enum NetworkPacketKind : int32_t {
    kPacketHello = 1,
    kPacketSetup = 2,
    kPacketMatch = 3,
    kPacketUserEvent = 4,
    kPacketUpdate = 5,
    kPacketCreatedSprite = 6,
    kPacketCreatedResponse = 7,
    kPacketDestroyedSprite = 8,
    kPacketDestroyedResponse = 9,
    kPacketGameEvent = 10,
    kPacketGameStats = 11,
    kPacketDumpRequest = 12,
    kPacketDumpResponse = 13,
    kPacketSpriteDumpLast = 14,  // the final chunk of a sprite dump
    kPacketSpriteDumpMore = 15,  // a chunk after which more follow
    kPacketSpriteDumpResponse = 16,
};

// UserEventKind, the event of a UserEvent packet.
enum UserEventKind : int32_t {
    kUserEventStarted = 1,
    kUserEventReady = 2,
    kUserEventNotReady = 3,
    kUserEventPause = 4,
    kUserEventResume = 5,
    kUserEventChat = 6,  // the text field holds the chat line
    kUserEventExitToSetup = 7,
    kUserEventLeaving = 8,
    kUserEventQuitting = 9,
    kUserEventLowBandwidth = 11,
};

// GameEventKind, the event of a GameEvent packet.
enum GameEventKind : int32_t {
    kGameEventPlayerDied = 1,
    kGameEventBeam = 2,       // timestamp non-zero: the beam weapon is on; 0: off
    kGameEventShieldHit = 3,  // the parameter holds the new shield value
};

// DestroyKind, one byte of a DestroyedSprite or DestroyedResponse.
enum DestroyKind : int32_t {
    kDestroyKill = 0,
    kDestroyPickup = 1,
    kDestroySwitch = 2,
    kDestroyDoor = 3,
    kDestroyMerge = 4,  // the second sprite's unique id travels in the bullet field
};

// The largest payload the peer session carries; no packet grows past it.
constexpr int32_t kNetworkPacketMaxBytes = 1476;

class NetworkPacket {
public:
    using Text = std::optional<std::string_view>;  // a text argument; nullopt is nil

    // Construction and access.
    NetworkPacket() = default;                                        // empty: kind 0, no bytes
    static std::optional<NetworkPacket> initWithPacket(PacketBytes bytes);  // nullopt below 4 bytes
    int32_t getPacketKind() const { return packetKind_; }
    const PacketBytes& getRawPacket() const { return rawPacket_; }  // null for an empty packet
    static constexpr int32_t getSpriteDumpMax() { return 45; }  // dump entries per packet

    // Writers of the fixed kinds; nullopt for a refused input or when no buffer can be made.
    static std::optional<NetworkPacket> initHelloWithName(Text name, Text location, int32_t maxLevels);
    static std::optional<NetworkPacket> initSetupWithLevel(int32_t level, int32_t minutes, bool vsFlag);
    // nullopt when the level name is nil or empty.
    static std::optional<NetworkPacket> initMatchWithSeed(uint32_t seed, bool vsFlag, int32_t minutes,
                                                          Text level);
    // nullopt for an event kind outside 1 to 11.
    static std::optional<NetworkPacket> initUserEventWithKind(int32_t kind, Text name, uint32_t timestamp);
    // The 56-byte head of an Update, both entry counts 0.
    static std::optional<NetworkPacket> initUpdateWithScore(
        int32_t score, int32_t missiles, int32_t shield, int32_t weaponType, int32_t weaponColor,
        bool weaponUpgraded, double positionX, double positionY, double speedX, double speedY,
        double rotation, double speedRotation, uint32_t lastRecvBullet, uint32_t lastAckedBullet,
        bool accelerated, bool minorUpdate, uint32_t timestamp);
    static std::optional<NetworkPacket> initCreatedSprite(int32_t masterID, double positionX,
                                                          double positionY, double rotation,
                                                          double speedX, double speedY,
                                                          uint32_t timestamp, uint32_t lastUniqueID);
    static std::optional<NetworkPacket> initCreatedResponse(uint32_t spriteID);
    // Kind 8 (a request) when isRequest, else kind 9 (its confirmation).
    static std::optional<NetworkPacket> initDestroyedPacket(uint32_t spriteID, uint32_t bulletID,
                                                            int32_t destroyKind, bool isScored,
                                                            bool isFrozen, uint32_t timestamp,
                                                            int32_t player, uint32_t lastUniqueID,
                                                            bool isRequest);
    static std::optional<NetworkPacket> initDestroyedSprite(uint32_t spriteID, uint32_t bulletID,
                                                            int32_t destroyKind, bool isScored,
                                                            bool isFrozen, uint32_t timestamp,
                                                            int32_t player, uint32_t lastUniqueID);
    static std::optional<NetworkPacket> initDestroyedResponse(uint32_t spriteID, uint32_t bulletID,
                                                              int32_t destroyKind, bool isScored,
                                                              bool isFrozen, uint32_t timestamp,
                                                              int32_t player);
    // nullopt for an event kind outside 1 to 3.
    static std::optional<NetworkPacket> initGameEventWithKind(int32_t kind, uint32_t timestamp,
                                                              int32_t parameter = 0);
    static std::optional<NetworkPacket> initGameStats(int32_t score, int32_t numShots, int32_t numHits,
                                                      int32_t numPickups);
    static std::optional<NetworkPacket> initDumpRequest(uint32_t timestamp);
    static std::optional<NetworkPacket> initDumpResponse();
    // The 8-byte head of a SpriteDump: kind 14 when last, else 15.
    static std::optional<NetworkPacket> initSpriteDumpRequest(uint32_t timestamp, bool last);
    static std::optional<NetworkPacket> initSpriteDumpResponse();

    // Appends and changes; each builds a new buffer. An append answers false and leaves the
    // packet as it was when the packet would pass 1476 bytes, already holds 255 entries of that
    // sort, is of another kind, or is not a whole head plus whole entries.
    bool addBulletSpriteToUpdate(int32_t kind, uint32_t timestamp, double positionX, double positionY,
                                 double speedX, double speedY, double rotation, uint32_t targetID);
    // Sprite entries follow the bullet entries, so a bullet is refused once a sprite is in.
    bool addUpdatedSpriteToUpdate(uint32_t uniqueID, double positionX, double positionY,
                                  double speedX, double speedY, double rotation);
    bool appendSpriteDumpID(uint32_t uniqueID, uint32_t randSeed, int32_t masterID, double positionX,
                            double positionY, double speedX, double speedY, double rotation);
    // Components 0.0 to 1.0; only on a full-length CreatedSprite, otherwise nothing happens.
    void setCreatedColorR(double r, double g, double b, double a);

    // Hello.
    std::optional<std::string> getHelloName() const;
    std::optional<std::string> getHelloLocation() const;
    int32_t getHelloMaxLevels() const;

    // Setup.
    int32_t getSetupLevel() const;  // 0 = random
    int32_t getSetupMinutes() const;
    bool getSetupVsFlag() const;

    // Match.
    uint32_t getMatchSeed() const;
    bool getMatchVsFlag() const;
    int32_t getMatchMinutes() const;
    std::optional<std::string> getMatchLevel() const;

    // UserEvent.
    int32_t getUserEventKind() const;
    uint32_t getUserEventTimestamp() const;
    std::optional<std::string> getUserEventName() const;

    // Update head.
    uint32_t getUpdateTimestamp() const;
    uint32_t getUpdateRecvBullets() const;  // highest bullet id received from the other side
    int32_t countBulletSprites() const;
    int32_t countUpdatedSprites() const;
    int32_t getUpdateWeaponType() const;     // the magnitude
    bool getUpdateWeaponUpgraded() const;
    int32_t getUpdateWeaponColor() const;
    int32_t getUpdateMissiles() const;
    bool getUpdateAccelerated() const;
    bool getUpdateIsMinor() const;
    int32_t getUpdateScore() const;
    int32_t getUpdateShield() const;
    double getUpdatePositionX() const;
    double getUpdatePositionY() const;
    double getUpdateRotation() const;
    double getUpdateSpeedX() const;
    double getUpdateSpeedY() const;
    double getUpdateSpeedRotation() const;

    // Update bullet entries, index from 0.
    uint32_t getBulletIDByIndex(int32_t index) const;  // first id + index; the index for another kind
    uint32_t getBulletTimestampByIndex(int32_t index) const;
    double getBulletPositionXByIndex(int32_t index) const;
    double getBulletPositionYByIndex(int32_t index) const;
    double getBulletRotationByIndex(int32_t index) const;
    double getBulletSpeedXByIndex(int32_t index) const;
    double getBulletSpeedYByIndex(int32_t index) const;
    uint32_t getBulletTargetIDByIndex(int32_t index) const;  // 0 = no homing target
    int32_t getBulletKindByIndex(int32_t index) const;       // shot type (master sprite number)

    // Update sprite entries, index from 0; located after the bullet entries.
    uint32_t getUpdatedSpriteByIndex(int32_t index) const;  // the sprite's unique id
    double getSpritePositionXByIndex(int32_t index) const;
    double getSpritePositionYByIndex(int32_t index) const;
    double getSpriteRotationByIndex(int32_t index) const;
    double getSpriteSpeedXByIndex(int32_t index) const;
    double getSpriteSpeedYByIndex(int32_t index) const;

    // CreatedSprite and CreatedResponse.
    int32_t getCreatedMasterID() const;
    double getCreatedPositionX() const;
    double getCreatedPositionY() const;
    double getCreatedRotation() const;
    double getCreatedSpeedX() const;
    double getCreatedSpeedY() const;
    double getCreatedColorR() const;
    double getCreatedColorG() const;
    double getCreatedColorB() const;
    double getCreatedColorA() const;  // 0 = no colour given
    uint32_t getCreatedTimestamp() const;
    uint32_t getCreatedLastUniqueID() const;
    uint32_t getCreateResponseSpriteID() const;

    // DestroyedSprite and DestroyedResponse.
    uint32_t getDestroyedSprite() const;
    uint32_t getDestroyedBullet() const;  // bullet or second sprite, 0 = none
    uint32_t getDestroyedTimestamp() const;
    uint32_t getDestroyedLastUniqueID() const;
    int32_t getDestroyedSpriteKind() const;  // a DestroyKind
    bool getDestroyedSpriteIsPickup() const;
    bool getDestroyedSpriteIsSwitch() const;
    bool getDestroyedSpriteIsDoor() const;
    bool getDestroyedSpriteIsScored() const;
    bool getDestroyedSpriteIsFrozen() const;
    int32_t getDestroyedSpritePlayer() const;  // 1 host, 2 client

    // GameEvent and GameStats.
    int32_t getGameEventKind() const;
    uint32_t getGameEventTimestamp() const;
    int32_t getGameEventParameter() const;
    int32_t getGameStatsScore() const;
    int32_t getGameStatsShots() const;
    int32_t getGameStatsHits() const;
    int32_t getGameStatsPickups() const;

    // DumpRequest and SpriteDump.
    uint32_t getDumpTimestamp() const;
    uint32_t getSpriteDumpTimestamp() const;
    int32_t countSpritesInDump() const;  // whole entries after the 8-byte head
    uint32_t getSpriteDumpIDByIndex(int32_t index) const;
    uint32_t getSpriteDumpRandSeedByIndex(int32_t index) const;
    int32_t getSpriteDumpMasterIDByIndex(int32_t index) const;
    double getSpriteDumpPositionXByIndex(int32_t index) const;
    double getSpriteDumpPositionYByIndex(int32_t index) const;
    double getSpriteDumpSpeedXByIndex(int32_t index) const;
    double getSpriteDumpSpeedYByIndex(int32_t index) const;
    double getSpriteDumpRotationByIndex(int32_t index) const;

    enum class FieldId : uint8_t;  // a row of the layout table, which lives beside the code

private:
    int64_t fieldPosition(FieldId f, int32_t index) const;  // -1 when not wholly in the bytes
    uint32_t readRaw(FieldId f, int32_t index = 0) const;
    int32_t readInt(FieldId f, int32_t index = 0) const;  // sign-extended where the field is signed
    double readReal(FieldId f, int32_t index = 0) const;
    bool readFlag(FieldId f, int32_t index = 0) const { return readRaw(f, index) != 0; }
    std::optional<std::string> readText(FieldId f) const;
    void replaceBytes(std::vector<uint8_t>&& bytes);  // the packet's new buffer
    // Copies the bytes with room for one more entry, lets `fill` write it (and the counts) at
    // its offset, and takes the copy; false, with nothing changed, past 1476 bytes.
    bool appendEntry(int32_t entryBytes, const std::function<void(std::vector<uint8_t>&, size_t)>& fill);
    bool isWholeUpdate() const;

    int32_t packetKind_ = 0;
    PacketBytes rawPacket_;
    int32_t cacheNumBullets_ = 0;  // Update only: in step with byte 16
    int32_t cacheNumSprites_ = 0;  // Update only: in step with byte 17
};
