// Wraps arbitrary bytes as a received packet and reads it through every getter, then tries
// every change a packet allows. Any read outside the bytes shows up under the sanitizers; the
// checks below stop on answers that break the packet's own rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "net/network_packet.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Keeps the optimiser from dropping a getter's answer.
volatile uint64_t sink;
// Kept apart from the integer sink, because converting a negative real to an unsigned type is
// undefined.
volatile double realSink;
// Each call reads and writes a volatile, which the compiler may not remove. Anything that is not a
// number is taken as a nullable handle with a size, and an empty one adds 0.
template <class T>
void use(const T& v) {
    // A real is kept as a real: a negative one has no unsigned value.
    if constexpr (std::is_floating_point_v<T>) realSink = realSink + v;
    else if constexpr (std::is_arithmetic_v<T>) sink = sink + static_cast<uint64_t>(v);
    else sink = sink + (v ? v->size() : 0);
}

// Calls the getters without looking at the packet kind first, so each one also meets bytes laid
// out for another kind and packets too short for its field.
void readEverything(const NetworkPacket& p) {
    use(p.getPacketKind());
    use(p.getHelloName()); use(p.getHelloLocation()); use(p.getHelloMaxLevels());
    use(p.getSetupLevel()); use(p.getSetupMinutes()); use(p.getSetupVsFlag());
    use(p.getMatchSeed()); use(p.getMatchVsFlag()); use(p.getMatchMinutes()); use(p.getMatchLevel());
    use(p.getUserEventKind()); use(p.getUserEventTimestamp()); use(p.getUserEventName());
    use(p.getUpdateTimestamp()); use(p.getUpdateRecvBullets()); use(p.getUpdateWeaponType());
    use(p.getUpdateWeaponUpgraded()); use(p.getUpdateWeaponColor()); use(p.getUpdateMissiles());
    use(p.getUpdateAccelerated()); use(p.getUpdateIsMinor()); use(p.getUpdateScore());
    use(p.getUpdateShield()); use(p.getUpdatePositionX()); use(p.getUpdatePositionY());
    use(p.getUpdateRotation()); use(p.getUpdateSpeedX()); use(p.getUpdateSpeedY());
    use(p.getUpdateSpeedRotation());
    use(p.getCreatedMasterID()); use(p.getCreatedPositionX()); use(p.getCreatedPositionY());
    use(p.getCreatedRotation()); use(p.getCreatedSpeedX()); use(p.getCreatedSpeedY());
    use(p.getCreatedColorR()); use(p.getCreatedColorG()); use(p.getCreatedColorB());
    use(p.getCreatedColorA()); use(p.getCreatedTimestamp()); use(p.getCreatedLastUniqueID());
    use(p.getCreateResponseSpriteID());
    use(p.getDestroyedSprite()); use(p.getDestroyedBullet()); use(p.getDestroyedTimestamp());
    use(p.getDestroyedLastUniqueID()); use(p.getDestroyedSpriteKind()); use(p.getDestroyedSpriteIsPickup());
    use(p.getDestroyedSpriteIsSwitch()); use(p.getDestroyedSpriteIsDoor());
    use(p.getDestroyedSpriteIsScored()); use(p.getDestroyedSpriteIsFrozen());
    use(p.getDestroyedSpritePlayer());
    use(p.getGameEventKind()); use(p.getGameEventTimestamp()); use(p.getGameEventParameter());
    use(p.getGameStatsScore()); use(p.getGameStatsShots()); use(p.getGameStatsHits());
    use(p.getGameStatsPickups());
    use(p.getDumpTimestamp()); use(p.getSpriteDumpTimestamp());

    const int32_t bullets = p.countBulletSprites(), sprites = p.countUpdatedSprites();
    const int32_t dumped = p.countSpritesInDump();
    check(bullets >= 0 && bullets <= 255 && sprites >= 0 && sprites <= 255);
    // A dump takes 8 bytes and 32 for each entry, so a count of 3 needs at least 104 bytes. A
    // count of 0 asks for no size, since a packet may be as short as 4 bytes.
    check(dumped >= 0 && (dumped == 0 || p.getRawPacket()->size() >= 8 + 32u * dumped));
    // Every entry the counts name, one past them, and indices far outside.
    const int32_t most = std::max({bullets, sprites, dumped}) + 1;
    // The three groups of getters share one range. With counts of 2, 5 and 0 the loop runs from -2
    // to 6, so the groups with the smaller counts are asked well past their ends.
    for (int32_t i = -2; i <= most; ++i) {
        use(p.getBulletIDByIndex(i)); use(p.getBulletTimestampByIndex(i)); use(p.getBulletPositionXByIndex(i));
        use(p.getBulletPositionYByIndex(i)); use(p.getBulletRotationByIndex(i)); use(p.getBulletSpeedXByIndex(i));
        use(p.getBulletSpeedYByIndex(i)); use(p.getBulletTargetIDByIndex(i)); use(p.getBulletKindByIndex(i));
        use(p.getUpdatedSpriteByIndex(i)); use(p.getSpritePositionXByIndex(i));
        use(p.getSpritePositionYByIndex(i)); use(p.getSpriteRotationByIndex(i));
        use(p.getSpriteSpeedXByIndex(i)); use(p.getSpriteSpeedYByIndex(i));
        use(p.getSpriteDumpIDByIndex(i)); use(p.getSpriteDumpRandSeedByIndex(i));
        use(p.getSpriteDumpMasterIDByIndex(i)); use(p.getSpriteDumpPositionXByIndex(i));
        use(p.getSpriteDumpPositionYByIndex(i)); use(p.getSpriteDumpSpeedXByIndex(i));
        use(p.getSpriteDumpSpeedYByIndex(i)); use(p.getSpriteDumpRotationByIndex(i));
    }
    // These indices catch offset arithmetic done in 32 bits: 1 << 26 times a 32-byte entry is
    // 2^31, one more than INT32_MAX, and could wrap to an offset that looks valid.
    for (int32_t i : {INT32_MIN, INT32_MAX, 1 << 26}) {
        use(p.getBulletSpeedYByIndex(i)); use(p.getSpriteSpeedYByIndex(i)); use(p.getSpriteDumpRotationByIndex(i));
    }
}

// A change either answers no and leaves the bytes alone, or builds new bytes within the limit.
void changeEverything(NetworkPacket p) {
    // The handle is kept along with a separate copy of its contents, so the last check can tell
    // whether a change wrote into the old bytes instead of building new ones.
    const PacketBytes original = p.getRawPacket();
    const std::vector<uint8_t> copy = *original;
    // Compares handles, not contents: a refusal must keep the same handle and a success must bring
    // another. By the dump sizes checked above, 45 entries take 1448 bytes and a 46th would need
    // 1480, so that append has to be refused.
    const auto grew = [&](bool added, const PacketBytes& before) {
        if (!added) check(p.getRawPacket() == before);
        else check(p.getRawPacket() != before && p.getRawPacket()->size() <= 1476);
    };
    PacketBytes before = p.getRawPacket();
    grew(p.addBulletSpriteToUpdate(1, 2, 3, 4, 5, 6, 7, 8), before);
    // Taken again before each change, because an earlier success has already replaced the packet's
    // bytes.
    before = p.getRawPacket();
    grew(p.addUpdatedSpriteToUpdate(1, 2, 3, 4, 5, 6), before);
    before = p.getRawPacket();
    grew(p.appendSpriteDumpID(1, 2, 3, 4, 5, 6, 7, 8), before);
    // Its outcome is not tested directly; the full read and the comparison after it cover the
    // result.
    p.setCreatedColorR(0.25, 0.5, 0.75, 1.0);
    // The second read holds the counts to the same limits after the additions, so a count raised
    // without room for its entry stops here.
    readEverything(p);
    check(*original == copy);  // bytes once made never change
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes are copied into a vector of their own, so a read past the packet's end leaves that
    // allocation and the sanitizer sees it.
    const auto p = NetworkPacket::initWithPacket(makePacketBytes(std::vector<uint8_t>(data, data + size)));
    // Tested both ways: four bytes or more must be accepted whatever they hold, and fewer must be
    // refused.
    check(p.has_value() == (size >= 4));
    if (!p) return 0;
    readEverything(*p);
    changeEverything(*p);
    return 0;
}
