#include "net/network_packet.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include "lib/core/mac_roman.h"
#include "lib/core/real_to_int.h"

// ---------------------------------------------------------------------------------------------
// The layout of every kind, written down once: the writers store and the getters read through
// these rows, so a field's offset, width and encoding cannot disagree between the two sides.

enum class NetworkPacket::FieldId : uint8_t {
    HelloName, HelloLocation, HelloMaxLevels,
    SetupLevel, SetupMinutes, SetupVsFlag,
    MatchSeed, MatchVsFlag, MatchMinutes, MatchLevel,
    UserEventKind, UserEventTimestamp, UserEventName,
    UpdateTimestamp, UpdateRecvBullets, UpdateFirstBullet, UpdateBulletCount, UpdateSpriteCount,
    UpdateWeaponType, UpdateWeaponColor, UpdateMissiles, UpdateAccelerated, UpdateIsMinor,
    UpdateScore, UpdateShield, UpdatePositionX, UpdatePositionY, UpdateRotation, UpdateSpeedX,
    UpdateSpeedY, UpdateSpeedRotation,
    BulletTimestamp, BulletPositionX, BulletPositionY, BulletRotation, BulletSpeedX, BulletSpeedY,
    BulletTargetID, BulletKind,
    SpriteID, SpritePositionX, SpritePositionY, SpriteRotation, SpriteSpeedX, SpriteSpeedY,
    CreatedMasterID, CreatedPositionX, CreatedPositionY, CreatedRotation, CreatedSpeedX,
    CreatedSpeedY, CreatedColorR, CreatedColorG, CreatedColorB, CreatedColorA, CreatedTimestamp,
    CreatedLastUniqueID,
    CreateResponseSpriteID,
    DestroyedSprite, DestroyedBullet, DestroyedTimestamp, DestroyedLastUniqueID, DestroyedKind,
    DestroyedScored, DestroyedFrozen, DestroyedPlayer,
    GameEventKind, GameEventTimestamp, GameEventParameter,
    GameStatsScore, GameStatsShots, GameStatsHits, GameStatsPickups,
    DumpTimestamp,
    SpriteDumpTimestamp, DumpEntryID, DumpEntryRandSeed, DumpEntryMasterID, DumpEntryPositionX,
    DumpEntryPositionY, DumpEntrySpeedX, DumpEntrySpeedY, DumpEntryRotation,
    Count
};

namespace {

using Id = NetworkPacket::FieldId;

// How a field's bytes stand for a value.
enum class Value : uint8_t {
    U8,      // unsigned byte
    I8,      // low 8 bits, read sign-extended
    I16,     // low 16 bits, read sign-extended
    U32,
    I32,
    Flag8,   // 0 or 1; any non-zero byte reads as true
    Flag32,  // the same in a 32-bit word
    Fixed,   // a real as signed 16.16 fixed point
    Colour,  // a component 0.0-1.0 as value × 255, truncated, low 8 bits
    Text,    // UTF-8, at most 255 bytes, NUL-terminated in a 256-byte field
};

constexpr int32_t widthOf(Value v) {
    switch (v) {
    case Value::U8: case Value::I8: case Value::Flag8: case Value::Colour: return 1;
    case Value::I16: return 2;
    case Value::U32: case Value::I32: case Value::Flag32: case Value::Fixed: return 4;
    case Value::Text: return 256;
    }
    return 0;
}

// Where a field's offset counts from.
enum class Area : uint8_t { Head, BulletEntry, SpriteEntry, DumpEntry };

struct Field {
    Id id;
    int32_t firstKind, lastKind;  // the kinds that carry the field
    Area area;
    int32_t offset;  // in the packet, or in the entry
    Value value;
};

constexpr int32_t kHello = kPacketHello, kSetup = kPacketSetup, kMatch = kPacketMatch,
                  kUser = kPacketUserEvent, kUpdate = kPacketUpdate,
                  kCreated = kPacketCreatedSprite, kCreatedResp = kPacketCreatedResponse,
                  kDestroyed = kPacketDestroyedSprite, kDestroyedResp = kPacketDestroyedResponse,
                  kGameEvent = kPacketGameEvent, kStats = kPacketGameStats,
                  kDumpReq = kPacketDumpRequest, kDumpLast = kPacketSpriteDumpLast,
                  kDumpMore = kPacketSpriteDumpMore;

using enum Value;
using A = Area;

constexpr Field kLayout[] = {
    // Hello
    {Id::HelloName, kHello, kHello, A::Head, 4, Text},
    {Id::HelloLocation, kHello, kHello, A::Head, 260, Text},
    {Id::HelloMaxLevels, kHello, kHello, A::Head, 784, I32},  // 516-783 reserved, zero
    // Setup
    {Id::SetupLevel, kSetup, kSetup, A::Head, 4, I32},
    {Id::SetupMinutes, kSetup, kSetup, A::Head, 8, I32},
    {Id::SetupVsFlag, kSetup, kSetup, A::Head, 12, Flag32},
    // Match
    {Id::MatchSeed, kMatch, kMatch, A::Head, 4, U32},
    {Id::MatchVsFlag, kMatch, kMatch, A::Head, 8, Flag32},
    {Id::MatchMinutes, kMatch, kMatch, A::Head, 12, I32},
    {Id::MatchLevel, kMatch, kMatch, A::Head, 16, Text},
    // UserEvent
    {Id::UserEventKind, kUser, kUser, A::Head, 4, I32},
    {Id::UserEventTimestamp, kUser, kUser, A::Head, 8, U32},
    {Id::UserEventName, kUser, kUser, A::Head, 12, Text},
    // Update head
    {Id::UpdateTimestamp, kUpdate, kUpdate, A::Head, 4, U32},
    {Id::UpdateRecvBullets, kUpdate, kUpdate, A::Head, 8, U32},
    {Id::UpdateFirstBullet, kUpdate, kUpdate, A::Head, 12, U32},
    {Id::UpdateBulletCount, kUpdate, kUpdate, A::Head, 16, U8},
    {Id::UpdateSpriteCount, kUpdate, kUpdate, A::Head, 17, U8},
    {Id::UpdateWeaponType, kUpdate, kUpdate, A::Head, 18, I8},  // negated when upgraded
    {Id::UpdateWeaponColor, kUpdate, kUpdate, A::Head, 19, I8},
    {Id::UpdateMissiles, kUpdate, kUpdate, A::Head, 20, I16},
    {Id::UpdateAccelerated, kUpdate, kUpdate, A::Head, 22, Flag8},
    {Id::UpdateIsMinor, kUpdate, kUpdate, A::Head, 23, Flag8},
    {Id::UpdateScore, kUpdate, kUpdate, A::Head, 24, I32},
    {Id::UpdateShield, kUpdate, kUpdate, A::Head, 28, I32},
    {Id::UpdatePositionX, kUpdate, kUpdate, A::Head, 32, Fixed},
    {Id::UpdatePositionY, kUpdate, kUpdate, A::Head, 36, Fixed},
    {Id::UpdateRotation, kUpdate, kUpdate, A::Head, 40, Fixed},
    {Id::UpdateSpeedX, kUpdate, kUpdate, A::Head, 44, Fixed},
    {Id::UpdateSpeedY, kUpdate, kUpdate, A::Head, 48, Fixed},
    {Id::UpdateSpeedRotation, kUpdate, kUpdate, A::Head, 52, Fixed},
    // Update bullet entry (bytes 30-31 zero)
    {Id::BulletTimestamp, kUpdate, kUpdate, A::BulletEntry, 0, U32},
    {Id::BulletPositionX, kUpdate, kUpdate, A::BulletEntry, 4, Fixed},
    {Id::BulletPositionY, kUpdate, kUpdate, A::BulletEntry, 8, Fixed},
    {Id::BulletRotation, kUpdate, kUpdate, A::BulletEntry, 12, Fixed},
    {Id::BulletSpeedX, kUpdate, kUpdate, A::BulletEntry, 16, Fixed},
    {Id::BulletSpeedY, kUpdate, kUpdate, A::BulletEntry, 20, Fixed},
    {Id::BulletTargetID, kUpdate, kUpdate, A::BulletEntry, 24, U32},
    {Id::BulletKind, kUpdate, kUpdate, A::BulletEntry, 28, I16},
    // Update sprite entry
    {Id::SpriteID, kUpdate, kUpdate, A::SpriteEntry, 0, U32},
    {Id::SpritePositionX, kUpdate, kUpdate, A::SpriteEntry, 4, Fixed},
    {Id::SpritePositionY, kUpdate, kUpdate, A::SpriteEntry, 8, Fixed},
    {Id::SpriteRotation, kUpdate, kUpdate, A::SpriteEntry, 12, Fixed},
    {Id::SpriteSpeedX, kUpdate, kUpdate, A::SpriteEntry, 16, Fixed},
    {Id::SpriteSpeedY, kUpdate, kUpdate, A::SpriteEntry, 20, Fixed},
    // CreatedSprite
    {Id::CreatedMasterID, kCreated, kCreated, A::Head, 4, I32},
    {Id::CreatedPositionX, kCreated, kCreated, A::Head, 8, Fixed},
    {Id::CreatedPositionY, kCreated, kCreated, A::Head, 12, Fixed},
    {Id::CreatedRotation, kCreated, kCreated, A::Head, 16, Fixed},
    {Id::CreatedSpeedX, kCreated, kCreated, A::Head, 20, Fixed},
    {Id::CreatedSpeedY, kCreated, kCreated, A::Head, 24, Fixed},
    {Id::CreatedColorR, kCreated, kCreated, A::Head, 28, Colour},
    {Id::CreatedColorG, kCreated, kCreated, A::Head, 29, Colour},
    {Id::CreatedColorB, kCreated, kCreated, A::Head, 30, Colour},
    {Id::CreatedColorA, kCreated, kCreated, A::Head, 31, Colour},
    {Id::CreatedTimestamp, kCreated, kCreated, A::Head, 32, U32},
    {Id::CreatedLastUniqueID, kCreated, kCreated, A::Head, 36, U32},
    // CreatedResponse
    {Id::CreateResponseSpriteID, kCreatedResp, kCreatedResp, A::Head, 4, U32},
    // DestroyedSprite and DestroyedResponse
    {Id::DestroyedSprite, kDestroyed, kDestroyedResp, A::Head, 4, U32},
    {Id::DestroyedBullet, kDestroyed, kDestroyedResp, A::Head, 8, U32},
    {Id::DestroyedTimestamp, kDestroyed, kDestroyedResp, A::Head, 12, U32},
    {Id::DestroyedLastUniqueID, kDestroyed, kDestroyedResp, A::Head, 16, U32},
    {Id::DestroyedKind, kDestroyed, kDestroyedResp, A::Head, 20, I8},
    {Id::DestroyedScored, kDestroyed, kDestroyedResp, A::Head, 21, Flag8},
    {Id::DestroyedFrozen, kDestroyed, kDestroyedResp, A::Head, 22, Flag8},
    {Id::DestroyedPlayer, kDestroyed, kDestroyedResp, A::Head, 23, I8},
    // GameEvent
    {Id::GameEventKind, kGameEvent, kGameEvent, A::Head, 4, I32},
    {Id::GameEventTimestamp, kGameEvent, kGameEvent, A::Head, 8, U32},
    {Id::GameEventParameter, kGameEvent, kGameEvent, A::Head, 12, I32},
    // GameStats
    {Id::GameStatsScore, kStats, kStats, A::Head, 4, I32},
    {Id::GameStatsShots, kStats, kStats, A::Head, 8, I32},
    {Id::GameStatsHits, kStats, kStats, A::Head, 12, I32},
    {Id::GameStatsPickups, kStats, kStats, A::Head, 16, I32},
    // DumpRequest
    {Id::DumpTimestamp, kDumpReq, kDumpReq, A::Head, 4, U32},
    // SpriteDump head and entry
    {Id::SpriteDumpTimestamp, kDumpLast, kDumpMore, A::Head, 4, U32},
    {Id::DumpEntryID, kDumpLast, kDumpMore, A::DumpEntry, 0, U32},
    {Id::DumpEntryRandSeed, kDumpLast, kDumpMore, A::DumpEntry, 4, U32},
    {Id::DumpEntryMasterID, kDumpLast, kDumpMore, A::DumpEntry, 8, I32},
    {Id::DumpEntryPositionX, kDumpLast, kDumpMore, A::DumpEntry, 12, Fixed},
    {Id::DumpEntryPositionY, kDumpLast, kDumpMore, A::DumpEntry, 16, Fixed},
    {Id::DumpEntrySpeedX, kDumpLast, kDumpMore, A::DumpEntry, 20, Fixed},
    {Id::DumpEntrySpeedY, kDumpLast, kDumpMore, A::DumpEntry, 24, Fixed},
    {Id::DumpEntryRotation, kDumpLast, kDumpMore, A::DumpEntry, 28, Fixed},
};

// The length of each fixed kind, and the head of each growing kind, indexed by kind.
constexpr int32_t kKindLength[] = {
    0,    // no kind 0
    788,  // Hello
    16,   // Setup
    272,  // Match
    268,  // UserEvent
    56,   // Update head; then 32 per bullet entry and 24 per sprite entry
    40,   // CreatedSprite
    8,    // CreatedResponse
    24,   // DestroyedSprite
    24,   // DestroyedResponse
    16,   // GameEvent
    20,   // GameStats
    8,    // DumpRequest
    4,    // DumpResponse
    8,    // SpriteDumpLast head; then 32 per entry
    8,    // SpriteDumpMore head
    4,    // SpriteDumpResponse
};
constexpr int32_t kBulletEntryBytes = 32;
constexpr int32_t kSpriteEntryBytes = 24;
constexpr int32_t kDumpEntryBytes = 32;
constexpr int32_t kMaxEntriesOfASort = 255;  // an Update's count bytes
constexpr int32_t kTextBytes = 255;          // the rest of a text field is its NUL

constexpr int32_t kUpdateHead = kKindLength[kPacketUpdate];
constexpr int32_t kDumpHead = kKindLength[kPacketSpriteDumpLast];

constexpr const Field& row(Id id) { return kLayout[static_cast<size_t>(id)]; }

constexpr int32_t areaSize(const Field& f) {
    switch (f.area) {
    case A::Head: return kKindLength[f.firstKind];
    case A::BulletEntry: return kBulletEntryBytes;
    case A::SpriteEntry: return kSpriteEntryBytes;
    case A::DumpEntry: return kDumpEntryBytes;
    }
    return 0;
}

// Every row sits at its own index, and inside its kind (or its entry) for every kind it names.
constexpr bool layoutIsSound() {
    if (std::size(kLayout) != static_cast<size_t>(Id::Count)) return false;
    for (size_t i = 0; i < std::size(kLayout); ++i) {
        const Field& f = kLayout[i];
        if (static_cast<size_t>(f.id) != i) return false;
        if (f.offset < (f.area == A::Head ? 4 : 0)) return false;
        for (int32_t k = f.firstKind; k <= f.lastKind; ++k)
            if (kKindLength[k] != kKindLength[f.firstKind]) return false;
        if (f.offset + widthOf(f.value) > areaSize(f)) return false;
    }
    return kDumpHead + NetworkPacket::getSpriteDumpMax() * kDumpEntryBytes <= kNetworkPacketMaxBytes &&
           kDumpHead + (NetworkPacket::getSpriteDumpMax() + 1) * kDumpEntryBytes > kNetworkPacketMaxBytes;
}
static_assert(layoutIsSound());

// ---------------------------------------------------------------------------------------------
// Value conversions: the one pair for 16.16 fixed point and the one for colour bytes.

// A real as 16.16: truncated toward zero; beyond ±32768 it saturates, and NaN travels as 0.
int32_t fixedFromReal(double v) { return truncToInt32(v * 65536.0); }
double realFromFixed(int32_t v) { return v / 65536.0; }

uint8_t colourByte(double component) { return static_cast<uint8_t>(truncToInt32(component * 255.0)); }

// The longest start of a text that fits a text field and ends at a character boundary: a cut
// inside a multi-byte character would make the whole field unreadable at the other end.
std::string_view cutText(std::string_view text) {
    if (text.size() <= static_cast<size_t>(kTextBytes)) return text;
    size_t cut = kTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

bool isValidUtf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size())
        if (!utf8::next(s, pos)) return false;
    return true;
}

void storeBE(std::vector<uint8_t>& b, size_t at, uint32_t v, int32_t width) {
    for (int32_t i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}

uint32_t loadBE(const uint8_t* p, int32_t width) {
    uint32_t v = 0;
    for (int32_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Stores into a packet (base 0) or an entry (base: where the entry starts).
void storeInt(std::vector<uint8_t>& b, size_t base, Id id, int64_t v) {
    const Field& f = row(id);
    switch (f.value) {
    case Flag8: case Flag32: v = v != 0; break;
    case U8: case I8: case I16: case U32: case I32: break;
    default: std::abort();  // not an integer field
    }
    storeBE(b, base + f.offset, static_cast<uint32_t>(v), widthOf(f.value));
}

void storeReal(std::vector<uint8_t>& b, size_t base, Id id, double v) {
    const Field& f = row(id);
    switch (f.value) {
    case Fixed: storeBE(b, base + f.offset, static_cast<uint32_t>(fixedFromReal(v)), 4); break;
    case Colour: b[base + f.offset] = colourByte(v); break;
    default: std::abort();  // not a real field
    }
}

// A nil text leaves the field empty.
void storeText(std::vector<uint8_t>& b, Id id, NetworkPacket::Text text) {
    const Field& f = row(id);
    if (f.value != Text || f.area != A::Head) std::abort();
    if (!text) return;
    const std::string_view cut = cutText(*text);
    std::memcpy(b.data() + f.offset, cut.data(), cut.size());
}

// Makes a packet of a fixed kind (or the head of a growing one): zeroes, the kind, then `fill`.
template <class Fill>
std::optional<NetworkPacket> build(int32_t kind, Fill&& fill) {
    try {
        std::vector<uint8_t> b(kKindLength[kind], 0);
        storeBE(b, 0, static_cast<uint32_t>(kind), 4);
        fill(b);
        return NetworkPacket::initWithPacket(makePacketBytes(std::move(b)));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

PacketBytes makePacketBytes(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// ---------------------------------------------------------------------------------------------
// Construction

std::optional<NetworkPacket> NetworkPacket::initWithPacket(PacketBytes bytes) {
    if (!bytes || bytes->size() < 4) return std::nullopt;
    NetworkPacket p;
    p.packetKind_ = static_cast<int32_t>(loadBE(bytes->data(), 4));
    p.rawPacket_ = std::move(bytes);
    if (p.packetKind_ == kPacketUpdate) {
        p.cacheNumBullets_ = static_cast<int32_t>(p.readRaw(Id::UpdateBulletCount));
        p.cacheNumSprites_ = static_cast<int32_t>(p.readRaw(Id::UpdateSpriteCount));
    }
    return p;
}

void NetworkPacket::replaceBytes(std::vector<uint8_t>&& bytes) {
    rawPacket_ = makePacketBytes(std::move(bytes));
}

// ---------------------------------------------------------------------------------------------
// Writers

std::optional<NetworkPacket> NetworkPacket::initHelloWithName(Text name, Text location, int32_t maxLevels) {
    return build(kPacketHello, [&](std::vector<uint8_t>& b) {
        storeText(b, Id::HelloName, name);
        storeText(b, Id::HelloLocation, location);
        storeInt(b, 0, Id::HelloMaxLevels, maxLevels);
    });
}

std::optional<NetworkPacket> NetworkPacket::initSetupWithLevel(int32_t level, int32_t minutes, bool vsFlag) {
    return build(kPacketSetup, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::SetupLevel, level);
        storeInt(b, 0, Id::SetupMinutes, minutes);
        storeInt(b, 0, Id::SetupVsFlag, vsFlag);
    });
}

std::optional<NetworkPacket> NetworkPacket::initMatchWithSeed(uint32_t seed, bool vsFlag, int32_t minutes,
                                                              Text level) {
    if (!level || level->empty()) return std::nullopt;
    return build(kPacketMatch, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::MatchSeed, seed);
        storeInt(b, 0, Id::MatchVsFlag, vsFlag);
        storeInt(b, 0, Id::MatchMinutes, minutes);
        storeText(b, Id::MatchLevel, level);
    });
}

std::optional<NetworkPacket> NetworkPacket::initUserEventWithKind(int32_t kind, Text name, uint32_t timestamp) {
    if (kind < kUserEventStarted || kind > kUserEventLowBandwidth) return std::nullopt;
    return build(kPacketUserEvent, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::UserEventKind, kind);
        storeInt(b, 0, Id::UserEventTimestamp, timestamp);
        storeText(b, Id::UserEventName, name);
    });
}

std::optional<NetworkPacket> NetworkPacket::initUpdateWithScore(
    int32_t score, int32_t missiles, int32_t shield, int32_t weaponType, int32_t weaponColor,
    bool weaponUpgraded, double positionX, double positionY, double speedX, double speedY,
    double rotation, double speedRotation, uint32_t lastRecvBullet, uint32_t lastAckedBullet,
    bool accelerated, bool minorUpdate, uint32_t timestamp) {
    return build(kPacketUpdate, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::UpdateTimestamp, timestamp);
        storeInt(b, 0, Id::UpdateRecvBullets, lastRecvBullet);
        storeInt(b, 0, Id::UpdateFirstBullet, static_cast<uint32_t>(lastAckedBullet + 1u));
        storeInt(b, 0, Id::UpdateWeaponType, weaponUpgraded ? -int64_t{weaponType} : weaponType);
        storeInt(b, 0, Id::UpdateWeaponColor, weaponColor);
        storeInt(b, 0, Id::UpdateMissiles, missiles);
        storeInt(b, 0, Id::UpdateAccelerated, accelerated);
        storeInt(b, 0, Id::UpdateIsMinor, minorUpdate);
        storeInt(b, 0, Id::UpdateScore, score);
        storeInt(b, 0, Id::UpdateShield, shield);
        storeReal(b, 0, Id::UpdatePositionX, positionX);
        storeReal(b, 0, Id::UpdatePositionY, positionY);
        storeReal(b, 0, Id::UpdateRotation, rotation);
        storeReal(b, 0, Id::UpdateSpeedX, speedX);
        storeReal(b, 0, Id::UpdateSpeedY, speedY);
        storeReal(b, 0, Id::UpdateSpeedRotation, speedRotation);
    });
}

std::optional<NetworkPacket> NetworkPacket::initCreatedSprite(int32_t masterID, double positionX,
                                                              double positionY, double rotation,
                                                              double speedX, double speedY,
                                                              uint32_t timestamp, uint32_t lastUniqueID) {
    return build(kPacketCreatedSprite, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::CreatedMasterID, masterID);
        storeReal(b, 0, Id::CreatedPositionX, positionX);
        storeReal(b, 0, Id::CreatedPositionY, positionY);
        storeReal(b, 0, Id::CreatedRotation, rotation);
        storeReal(b, 0, Id::CreatedSpeedX, speedX);
        storeReal(b, 0, Id::CreatedSpeedY, speedY);
        storeInt(b, 0, Id::CreatedTimestamp, timestamp);
        storeInt(b, 0, Id::CreatedLastUniqueID, lastUniqueID);
    });
}

std::optional<NetworkPacket> NetworkPacket::initCreatedResponse(uint32_t spriteID) {
    return build(kPacketCreatedResponse,
                 [&](std::vector<uint8_t>& b) { storeInt(b, 0, Id::CreateResponseSpriteID, spriteID); });
}

std::optional<NetworkPacket> NetworkPacket::initDestroyedPacket(uint32_t spriteID, uint32_t bulletID,
                                                                int32_t destroyKind, bool isScored,
                                                                bool isFrozen, uint32_t timestamp,
                                                                int32_t player, uint32_t lastUniqueID,
                                                                bool isRequest) {
    return build(isRequest ? kPacketDestroyedSprite : kPacketDestroyedResponse, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::DestroyedSprite, spriteID);
        storeInt(b, 0, Id::DestroyedBullet, bulletID);
        storeInt(b, 0, Id::DestroyedTimestamp, timestamp);
        storeInt(b, 0, Id::DestroyedLastUniqueID, lastUniqueID);
        storeInt(b, 0, Id::DestroyedKind, destroyKind);
        storeInt(b, 0, Id::DestroyedScored, isScored);
        storeInt(b, 0, Id::DestroyedFrozen, isFrozen);
        storeInt(b, 0, Id::DestroyedPlayer, player);
    });
}

std::optional<NetworkPacket> NetworkPacket::initDestroyedSprite(uint32_t spriteID, uint32_t bulletID,
                                                                int32_t destroyKind, bool isScored,
                                                                bool isFrozen, uint32_t timestamp,
                                                                int32_t player, uint32_t lastUniqueID) {
    return initDestroyedPacket(spriteID, bulletID, destroyKind, isScored, isFrozen, timestamp, player,
                               lastUniqueID, true);
}

std::optional<NetworkPacket> NetworkPacket::initDestroyedResponse(uint32_t spriteID, uint32_t bulletID,
                                                                  int32_t destroyKind, bool isScored,
                                                                  bool isFrozen, uint32_t timestamp,
                                                                  int32_t player) {
    return initDestroyedPacket(spriteID, bulletID, destroyKind, isScored, isFrozen, timestamp, player, 0,
                               false);
}

std::optional<NetworkPacket> NetworkPacket::initGameEventWithKind(int32_t kind, uint32_t timestamp,
                                                                  int32_t parameter) {
    if (kind < kGameEventPlayerDied || kind > kGameEventShieldHit) return std::nullopt;
    return build(kPacketGameEvent, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::GameEventKind, kind);
        storeInt(b, 0, Id::GameEventTimestamp, timestamp);
        storeInt(b, 0, Id::GameEventParameter, parameter);
    });
}

std::optional<NetworkPacket> NetworkPacket::initGameStats(int32_t score, int32_t numShots, int32_t numHits,
                                                          int32_t numPickups) {
    return build(kPacketGameStats, [&](std::vector<uint8_t>& b) {
        storeInt(b, 0, Id::GameStatsScore, score);
        storeInt(b, 0, Id::GameStatsShots, numShots);
        storeInt(b, 0, Id::GameStatsHits, numHits);
        storeInt(b, 0, Id::GameStatsPickups, numPickups);
    });
}

std::optional<NetworkPacket> NetworkPacket::initDumpRequest(uint32_t timestamp) {
    return build(kPacketDumpRequest,
                 [&](std::vector<uint8_t>& b) { storeInt(b, 0, Id::DumpTimestamp, timestamp); });
}

std::optional<NetworkPacket> NetworkPacket::initDumpResponse() {
    return build(kPacketDumpResponse, [](std::vector<uint8_t>&) {});
}

std::optional<NetworkPacket> NetworkPacket::initSpriteDumpRequest(uint32_t timestamp, bool last) {
    return build(last ? kPacketSpriteDumpLast : kPacketSpriteDumpMore,
                 [&](std::vector<uint8_t>& b) { storeInt(b, 0, Id::SpriteDumpTimestamp, timestamp); });
}

std::optional<NetworkPacket> NetworkPacket::initSpriteDumpResponse() {
    return build(kPacketSpriteDumpResponse, [](std::vector<uint8_t>&) {});
}

// ---------------------------------------------------------------------------------------------
// Appends and changes. Each works on a copy and swaps it in only when it is complete, so a
// refusal or a failed allocation leaves the packet as it was.

bool NetworkPacket::appendEntry(int32_t entryBytes,
                               const std::function<void(std::vector<uint8_t>&, size_t)>& fill) {
    if (static_cast<int64_t>(rawPacket_->size()) + entryBytes > kNetworkPacketMaxBytes) return false;
    try {
        std::vector<uint8_t> b(*rawPacket_);
        const size_t at = b.size();
        b.resize(at + entryBytes, 0);
        fill(b, at);
        replaceBytes(std::move(b));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Only a well-formed Update grows: a head and exactly the entries its counts name.
bool NetworkPacket::isWholeUpdate() const {
    return packetKind_ == kPacketUpdate && rawPacket_ &&
           static_cast<int64_t>(rawPacket_->size()) ==
               kUpdateHead + int64_t{kBulletEntryBytes} * cacheNumBullets_ +
                   int64_t{kSpriteEntryBytes} * cacheNumSprites_;
}

bool NetworkPacket::addBulletSpriteToUpdate(int32_t kind, uint32_t timestamp, double positionX,
                                            double positionY, double speedX, double speedY,
                                            double rotation, uint32_t targetID) {
    // Sprite entries are found after the bullets, so no bullet may follow a sprite.
    if (!isWholeUpdate() || cacheNumSprites_ > 0 || cacheNumBullets_ >= kMaxEntriesOfASort) return false;
    const bool added = appendEntry(kBulletEntryBytes, [&](std::vector<uint8_t>& b, size_t at) {
        storeInt(b, at, Id::BulletTimestamp, timestamp);
        storeReal(b, at, Id::BulletPositionX, positionX);
        storeReal(b, at, Id::BulletPositionY, positionY);
        storeReal(b, at, Id::BulletRotation, rotation);
        storeReal(b, at, Id::BulletSpeedX, speedX);
        storeReal(b, at, Id::BulletSpeedY, speedY);
        storeInt(b, at, Id::BulletTargetID, targetID);
        storeInt(b, at, Id::BulletKind, kind);
        storeInt(b, 0, Id::UpdateBulletCount, cacheNumBullets_ + 1);
    });
    if (added) ++cacheNumBullets_;
    return added;
}

bool NetworkPacket::addUpdatedSpriteToUpdate(uint32_t uniqueID, double positionX, double positionY,
                                             double speedX, double speedY, double rotation) {
    if (!isWholeUpdate() || cacheNumSprites_ >= kMaxEntriesOfASort) return false;
    const bool added = appendEntry(kSpriteEntryBytes, [&](std::vector<uint8_t>& b, size_t at) {
        storeInt(b, at, Id::SpriteID, uniqueID);
        storeReal(b, at, Id::SpritePositionX, positionX);
        storeReal(b, at, Id::SpritePositionY, positionY);
        storeReal(b, at, Id::SpriteRotation, rotation);
        storeReal(b, at, Id::SpriteSpeedX, speedX);
        storeReal(b, at, Id::SpriteSpeedY, speedY);
        storeInt(b, 0, Id::UpdateSpriteCount, cacheNumSprites_ + 1);
    });
    if (added) ++cacheNumSprites_;
    return added;
}

bool NetworkPacket::appendSpriteDumpID(uint32_t uniqueID, uint32_t randSeed, int32_t masterID,
                                       double positionX, double positionY, double speedX, double speedY,
                                       double rotation) {
    if ((packetKind_ != kPacketSpriteDumpLast && packetKind_ != kPacketSpriteDumpMore) || !rawPacket_)
        return false;
    // Only a head and whole entries grow.
    const int64_t size = static_cast<int64_t>(rawPacket_->size());
    if (size < kDumpHead || (size - kDumpHead) % kDumpEntryBytes != 0) return false;
    return appendEntry(kDumpEntryBytes, [&](std::vector<uint8_t>& b, size_t at) {
        storeInt(b, at, Id::DumpEntryID, uniqueID);
        storeInt(b, at, Id::DumpEntryRandSeed, randSeed);
        storeInt(b, at, Id::DumpEntryMasterID, masterID);
        storeReal(b, at, Id::DumpEntryPositionX, positionX);
        storeReal(b, at, Id::DumpEntryPositionY, positionY);
        storeReal(b, at, Id::DumpEntrySpeedX, speedX);
        storeReal(b, at, Id::DumpEntrySpeedY, speedY);
        storeReal(b, at, Id::DumpEntryRotation, rotation);
    });
}

void NetworkPacket::setCreatedColorR(double r, double g, double b, double a) {
    if (packetKind_ != kPacketCreatedSprite || !rawPacket_ ||
        rawPacket_->size() < static_cast<size_t>(kKindLength[kPacketCreatedSprite]))
        return;
    try {
        std::vector<uint8_t> bytes(*rawPacket_);
        storeReal(bytes, 0, Id::CreatedColorR, r);
        storeReal(bytes, 0, Id::CreatedColorG, g);
        storeReal(bytes, 0, Id::CreatedColorB, b);
        storeReal(bytes, 0, Id::CreatedColorA, a);
        replaceBytes(std::move(bytes));
    } catch (const std::bad_alloc&) {
    }
}

// ---------------------------------------------------------------------------------------------
// Reading through the layout

int64_t NetworkPacket::fieldPosition(FieldId id, int32_t index) const {
    const Field& f = row(id);
    if (!rawPacket_ || packetKind_ < f.firstKind || packetKind_ > f.lastKind || index < 0) return -1;
    int64_t at = 0;
    switch (f.area) {
    case A::Head: break;
    case A::BulletEntry: at = kUpdateHead + int64_t{kBulletEntryBytes} * index; break;
    case A::SpriteEntry:
        at = kUpdateHead + int64_t{kBulletEntryBytes} * cacheNumBullets_ + int64_t{kSpriteEntryBytes} * index;
        break;
    case A::DumpEntry: at = kDumpHead + int64_t{kDumpEntryBytes} * index; break;
    }
    at += f.offset;
    if (at + widthOf(f.value) > static_cast<int64_t>(rawPacket_->size())) return -1;
    return at;
}

uint32_t NetworkPacket::readRaw(FieldId id, int32_t index) const {
    const int64_t at = fieldPosition(id, index);
    if (at < 0) return 0;
    return loadBE(rawPacket_->data() + at, widthOf(row(id).value));
}

int32_t NetworkPacket::readInt(FieldId id, int32_t index) const {
    const uint32_t raw = readRaw(id, index);
    switch (row(id).value) {
    case I8: return static_cast<int8_t>(raw);
    case I16: return static_cast<int16_t>(raw);
    default: return static_cast<int32_t>(raw);
    }
}

double NetworkPacket::readReal(FieldId id, int32_t index) const {
    const uint32_t raw = readRaw(id, index);
    return row(id).value == Colour ? raw / 255.0 : realFromFixed(static_cast<int32_t>(raw));
}

std::optional<std::string> NetworkPacket::readText(FieldId id) const {
    const int64_t at = fieldPosition(id, 0);
    if (at < 0) return std::nullopt;
    // Byte 255 ends the text whatever it holds.
    const std::string_view field(reinterpret_cast<const char*>(rawPacket_->data() + at), kTextBytes);
    const std::string_view text = field.substr(0, field.find('\0'));
    if (text.empty() || !isValidUtf8(text)) return std::nullopt;
    return std::string(text);
}

// ---------------------------------------------------------------------------------------------
// Getters

std::optional<std::string> NetworkPacket::getHelloName() const { return readText(Id::HelloName); }
std::optional<std::string> NetworkPacket::getHelloLocation() const { return readText(Id::HelloLocation); }
int32_t NetworkPacket::getHelloMaxLevels() const { return readInt(Id::HelloMaxLevels); }

int32_t NetworkPacket::getSetupLevel() const { return readInt(Id::SetupLevel); }
int32_t NetworkPacket::getSetupMinutes() const { return readInt(Id::SetupMinutes); }
bool NetworkPacket::getSetupVsFlag() const { return readFlag(Id::SetupVsFlag); }

uint32_t NetworkPacket::getMatchSeed() const { return readRaw(Id::MatchSeed); }
bool NetworkPacket::getMatchVsFlag() const { return readFlag(Id::MatchVsFlag); }
int32_t NetworkPacket::getMatchMinutes() const { return readInt(Id::MatchMinutes); }
std::optional<std::string> NetworkPacket::getMatchLevel() const { return readText(Id::MatchLevel); }

int32_t NetworkPacket::getUserEventKind() const { return readInt(Id::UserEventKind); }
uint32_t NetworkPacket::getUserEventTimestamp() const { return readRaw(Id::UserEventTimestamp); }
std::optional<std::string> NetworkPacket::getUserEventName() const { return readText(Id::UserEventName); }

uint32_t NetworkPacket::getUpdateTimestamp() const { return readRaw(Id::UpdateTimestamp); }
uint32_t NetworkPacket::getUpdateRecvBullets() const { return readRaw(Id::UpdateRecvBullets); }
int32_t NetworkPacket::countBulletSprites() const { return readInt(Id::UpdateBulletCount); }
int32_t NetworkPacket::countUpdatedSprites() const { return readInt(Id::UpdateSpriteCount); }
int32_t NetworkPacket::getUpdateWeaponType() const { return std::abs(readInt(Id::UpdateWeaponType)); }
bool NetworkPacket::getUpdateWeaponUpgraded() const { return readInt(Id::UpdateWeaponType) < 0; }
int32_t NetworkPacket::getUpdateWeaponColor() const { return readInt(Id::UpdateWeaponColor); }
int32_t NetworkPacket::getUpdateMissiles() const { return readInt(Id::UpdateMissiles); }
bool NetworkPacket::getUpdateAccelerated() const { return readFlag(Id::UpdateAccelerated); }
bool NetworkPacket::getUpdateIsMinor() const { return readFlag(Id::UpdateIsMinor); }
int32_t NetworkPacket::getUpdateScore() const { return readInt(Id::UpdateScore); }
int32_t NetworkPacket::getUpdateShield() const { return readInt(Id::UpdateShield); }
double NetworkPacket::getUpdatePositionX() const { return readReal(Id::UpdatePositionX); }
double NetworkPacket::getUpdatePositionY() const { return readReal(Id::UpdatePositionY); }
double NetworkPacket::getUpdateRotation() const { return readReal(Id::UpdateRotation); }
double NetworkPacket::getUpdateSpeedX() const { return readReal(Id::UpdateSpeedX); }
double NetworkPacket::getUpdateSpeedY() const { return readReal(Id::UpdateSpeedY); }
double NetworkPacket::getUpdateSpeedRotation() const { return readReal(Id::UpdateSpeedRotation); }

uint32_t NetworkPacket::getBulletIDByIndex(int32_t index) const {
    return readRaw(Id::UpdateFirstBullet) + static_cast<uint32_t>(index);
}
uint32_t NetworkPacket::getBulletTimestampByIndex(int32_t i) const { return readRaw(Id::BulletTimestamp, i); }
double NetworkPacket::getBulletPositionXByIndex(int32_t i) const { return readReal(Id::BulletPositionX, i); }
double NetworkPacket::getBulletPositionYByIndex(int32_t i) const { return readReal(Id::BulletPositionY, i); }
double NetworkPacket::getBulletRotationByIndex(int32_t i) const { return readReal(Id::BulletRotation, i); }
double NetworkPacket::getBulletSpeedXByIndex(int32_t i) const { return readReal(Id::BulletSpeedX, i); }
double NetworkPacket::getBulletSpeedYByIndex(int32_t i) const { return readReal(Id::BulletSpeedY, i); }
uint32_t NetworkPacket::getBulletTargetIDByIndex(int32_t i) const { return readRaw(Id::BulletTargetID, i); }
int32_t NetworkPacket::getBulletKindByIndex(int32_t i) const { return readInt(Id::BulletKind, i); }

uint32_t NetworkPacket::getUpdatedSpriteByIndex(int32_t i) const { return readRaw(Id::SpriteID, i); }
double NetworkPacket::getSpritePositionXByIndex(int32_t i) const { return readReal(Id::SpritePositionX, i); }
double NetworkPacket::getSpritePositionYByIndex(int32_t i) const { return readReal(Id::SpritePositionY, i); }
double NetworkPacket::getSpriteRotationByIndex(int32_t i) const { return readReal(Id::SpriteRotation, i); }
double NetworkPacket::getSpriteSpeedXByIndex(int32_t i) const { return readReal(Id::SpriteSpeedX, i); }
double NetworkPacket::getSpriteSpeedYByIndex(int32_t i) const { return readReal(Id::SpriteSpeedY, i); }

int32_t NetworkPacket::getCreatedMasterID() const { return readInt(Id::CreatedMasterID); }
double NetworkPacket::getCreatedPositionX() const { return readReal(Id::CreatedPositionX); }
double NetworkPacket::getCreatedPositionY() const { return readReal(Id::CreatedPositionY); }
double NetworkPacket::getCreatedRotation() const { return readReal(Id::CreatedRotation); }
double NetworkPacket::getCreatedSpeedX() const { return readReal(Id::CreatedSpeedX); }
double NetworkPacket::getCreatedSpeedY() const { return readReal(Id::CreatedSpeedY); }
double NetworkPacket::getCreatedColorR() const { return readReal(Id::CreatedColorR); }
double NetworkPacket::getCreatedColorG() const { return readReal(Id::CreatedColorG); }
double NetworkPacket::getCreatedColorB() const { return readReal(Id::CreatedColorB); }
double NetworkPacket::getCreatedColorA() const { return readReal(Id::CreatedColorA); }
uint32_t NetworkPacket::getCreatedTimestamp() const { return readRaw(Id::CreatedTimestamp); }
uint32_t NetworkPacket::getCreatedLastUniqueID() const { return readRaw(Id::CreatedLastUniqueID); }
uint32_t NetworkPacket::getCreateResponseSpriteID() const { return readRaw(Id::CreateResponseSpriteID); }

uint32_t NetworkPacket::getDestroyedSprite() const { return readRaw(Id::DestroyedSprite); }
uint32_t NetworkPacket::getDestroyedBullet() const { return readRaw(Id::DestroyedBullet); }
uint32_t NetworkPacket::getDestroyedTimestamp() const { return readRaw(Id::DestroyedTimestamp); }
uint32_t NetworkPacket::getDestroyedLastUniqueID() const { return readRaw(Id::DestroyedLastUniqueID); }
int32_t NetworkPacket::getDestroyedSpriteKind() const { return readInt(Id::DestroyedKind); }
bool NetworkPacket::getDestroyedSpriteIsPickup() const { return getDestroyedSpriteKind() == kDestroyPickup; }
bool NetworkPacket::getDestroyedSpriteIsSwitch() const { return getDestroyedSpriteKind() == kDestroySwitch; }
bool NetworkPacket::getDestroyedSpriteIsDoor() const { return getDestroyedSpriteKind() == kDestroyDoor; }
bool NetworkPacket::getDestroyedSpriteIsScored() const { return readFlag(Id::DestroyedScored); }
bool NetworkPacket::getDestroyedSpriteIsFrozen() const { return readFlag(Id::DestroyedFrozen); }
int32_t NetworkPacket::getDestroyedSpritePlayer() const { return readInt(Id::DestroyedPlayer); }

int32_t NetworkPacket::getGameEventKind() const { return readInt(Id::GameEventKind); }
uint32_t NetworkPacket::getGameEventTimestamp() const { return readRaw(Id::GameEventTimestamp); }
int32_t NetworkPacket::getGameEventParameter() const { return readInt(Id::GameEventParameter); }
int32_t NetworkPacket::getGameStatsScore() const { return readInt(Id::GameStatsScore); }
int32_t NetworkPacket::getGameStatsShots() const { return readInt(Id::GameStatsShots); }
int32_t NetworkPacket::getGameStatsHits() const { return readInt(Id::GameStatsHits); }
int32_t NetworkPacket::getGameStatsPickups() const { return readInt(Id::GameStatsPickups); }

uint32_t NetworkPacket::getDumpTimestamp() const { return readRaw(Id::DumpTimestamp); }
uint32_t NetworkPacket::getSpriteDumpTimestamp() const { return readRaw(Id::SpriteDumpTimestamp); }

int32_t NetworkPacket::countSpritesInDump() const {
    if ((packetKind_ != kPacketSpriteDumpLast && packetKind_ != kPacketSpriteDumpMore) || !rawPacket_ ||
        rawPacket_->size() < static_cast<size_t>(kDumpHead))
        return 0;
    return static_cast<int32_t>((rawPacket_->size() - kDumpHead) / kDumpEntryBytes);
}

uint32_t NetworkPacket::getSpriteDumpIDByIndex(int32_t i) const { return readRaw(Id::DumpEntryID, i); }
uint32_t NetworkPacket::getSpriteDumpRandSeedByIndex(int32_t i) const {
    return readRaw(Id::DumpEntryRandSeed, i);
}
int32_t NetworkPacket::getSpriteDumpMasterIDByIndex(int32_t i) const { return readInt(Id::DumpEntryMasterID, i); }
double NetworkPacket::getSpriteDumpPositionXByIndex(int32_t i) const {
    return readReal(Id::DumpEntryPositionX, i);
}
double NetworkPacket::getSpriteDumpPositionYByIndex(int32_t i) const {
    return readReal(Id::DumpEntryPositionY, i);
}
double NetworkPacket::getSpriteDumpSpeedXByIndex(int32_t i) const { return readReal(Id::DumpEntrySpeedX, i); }
double NetworkPacket::getSpriteDumpSpeedYByIndex(int32_t i) const { return readReal(Id::DumpEntrySpeedY, i); }
double NetworkPacket::getSpriteDumpRotationByIndex(int32_t i) const {
    return readReal(Id::DumpEntryRotation, i);
}
