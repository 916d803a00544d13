// One hand-written wire image per packet kind, read back field by field. The hex is taken from
// the layout tables by hand, never produced by the writer, so a writer and a reader that agree
// with each other but not with the wire format still fail here.
#include <gtest/gtest.h>

#include <functional>

#include "packet_test_support.h"

namespace {

using namespace packet_test;

// One signed 64-bit type holds both the unsigned 32-bit answers, such as 0xDEADBEEF, and the
// negative ones, such as -5, so neither wraps in the tables.
Value I(int64_t v) { return Value(v); }
Value R(double v) { return Value(v); }
Value B(bool v) { return Value(v); }
// The optional is spelled out because the text getters answer nil as well as text, and an expected
// text must be held in the same form as the answer.
Value T(const char* v) { return Value(std::optional<std::string>(v)); }

// A getter's expected answer, and where its field lies in the golden bytes.
struct FieldCheck {
    // Looked up by name in the getter catalogue, and compared with the catalogue's names by
    // GoldensCoverEveryGetter.
    const char* getter;
    // Handed to the lookup for every getter; rows whose getter takes no entry index leave it at 0.
    int32_t index;   // for the entry getters
    // Counted from the very first byte, so the 4 kind bytes are included and the first field of a
    // packet lies at 4.
    int32_t offset;  // of the field in the packet
    // Together with offset this gives the shortest packet in which the field can be read: offset +
    // width bytes. Getters that decode the same byte, such as weapon type and upgraded at byte 18,
    // repeat the same offset and width.
    int32_t width;
    Value expected;
};

// One row per kind. The hex is the reference for both directions: the writer's output is compared
// with it, and the readers are given it instead of the writer's bytes.
struct Golden {
    const char* name;
    int32_t kind;
    // Hex digits with spaces for grouping, where 00*253 means the byte 00 repeated 253 times.
    // Integers are big-endian.
    std::string hex;
    // Builds the same packet through the public writers. It answers an empty optional if any step
    // refuses, so the test reports the row instead of comparing a half-built packet.
    std::function<std::optional<NetworkPacket>()> write;
    // Empty for kinds 13 and 16, whose packets are nothing but the kind.
    std::vector<FieldCheck> fields;
};

// The table is built on the first call and shared by all tests here. The write functions are
// merely stored at that point; a packet comes into being when a test calls one.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> all = {
        {"Hello", 1,
         "00000001"
         " 5A6564 00*253"           // "Zed"
         " 54726F6D73C3B8 00*249"   // "Tromsø"
         " 00*268"                  // reserved
         " 0000000C",
         [] { return NetworkPacket::initHelloWithName("Zed", "Troms\xC3\xB8", 12); },
         {{"getHelloName", 0, 4, 256, T("Zed")},
          {"getHelloLocation", 0, 260, 256, T("Troms\xC3\xB8")},
          {"getHelloMaxLevels", 0, 784, 4, I(12)}}},

        {"Setup", 2, "00000002 00000007 0000000A 00000001",
         [] { return NetworkPacket::initSetupWithLevel(7, 10, true); },
         {{"getSetupLevel", 0, 4, 4, I(7)},
          {"getSetupMinutes", 0, 8, 4, I(10)},
          {"getSetupVsFlag", 0, 12, 4, B(true)}}},

        {"Match", 3, "00000003 DEADBEEF 00000001 00000005 4C6576656C2032 00*249",  // "Level 2"
         [] { return NetworkPacket::initMatchWithSeed(0xDEADBEEF, true, 5, "Level 2"); },
         {{"getMatchSeed", 0, 4, 4, I(0xDEADBEEF)},
          {"getMatchVsFlag", 0, 8, 4, B(true)},
          {"getMatchMinutes", 0, 12, 4, I(5)},
          {"getMatchLevel", 0, 16, 256, T("Level 2")}}},

        {"UserEvent", 4, "00000004 00000006 00012345 686920E29C93 00*250",  // "hi ✓"
         [] { return NetworkPacket::initUserEventWithKind(kUserEventChat, "hi \xE2\x9C\x93", 0x12345); },
         {{"getUserEventKind", 0, 4, 4, I(6)},
          {"getUserEventTimestamp", 0, 8, 4, I(0x12345)},
          {"getUserEventName", 0, 12, 256, T("hi \xE2\x9C\x93")}}},

        {"Update", 5,
         "00000005 00ABCDEF 00000029 00000064"  // timestamp, received bullets, first bullet 99 + 1
         " 01 01 FD FE 1170 01 00"               // counts, weapon 3 upgraded, colour -2, missiles, flags
         " 000004D2 00000064"                    // score, shield
         " FFF34000 012C8000 005A0000 00018000 FFFFC000 00008000"  // x, y, rotation, speeds, spin
         // bullet entry: time, x, y, rotation, speed x, speed y, target, shot type, zero
         " 00ABCD00 000A0000 FFEC0000 002D8000 00020000 FFFD0000 00000309 0011 0000"
         // sprite entry: id, x, y, rotation, speed x, speed y
         " 01020304 00010000 00020000 00050000 00030000 00040000",
         [] {
             // The argument order is not the wire order: the speeds 1.5 and -0.25 come before the
             // rotation 90.0 here, but after it in the bytes. Three values change on the way:
             // 70000 missiles keep their low 16 bits, 0x1170 or 4464; weapon 3 upgraded becomes
             // -3, byte FD; and last bullet 99 is written as first bullet 100.
             auto p = NetworkPacket::initUpdateWithScore(1234, 70000, 100, 3, -2, true, -12.75, 300.5, 1.5,
                                                         -0.25, 90.0, 0.5, 41, 99, true, false, 0xABCDEF);
             // The bullet has to go in before the sprite, because an Update that already has a
             // sprite entry refuses bullets. The fixed part is 56 bytes and a bullet entry 32,
             // which puts the sprite entry at 56 + 32 = 88. In both calls the rotation, 45.5 and
             // 5.0, is passed after the speeds but written before them.
             if (!p || !p->addBulletSpriteToUpdate(17, 0xABCD00, 10.0, -20.0, 2.0, -3.0, 45.5, 777) ||
                 !p->addUpdatedSpriteToUpdate(0x01020304, 1.0, 2.0, 3.0, 4.0, 5.0))
                 return std::optional<NetworkPacket>();
             return p;
         },
         {{"getUpdateTimestamp", 0, 4, 4, I(0xABCDEF)},
          {"getUpdateRecvBullets", 0, 8, 4, I(41)},
          {"getBulletIDByIndex", 0, 12, 4, I(100)},
          {"countBulletSprites", 0, 16, 1, I(1)},
          {"countUpdatedSprites", 0, 17, 1, I(1)},
          {"getUpdateWeaponType", 0, 18, 1, I(3)},
          {"getUpdateWeaponUpgraded", 0, 18, 1, B(true)},
          {"getUpdateWeaponColor", 0, 19, 1, I(-2)},
          {"getUpdateMissiles", 0, 20, 2, I(4464)},
          {"getUpdateAccelerated", 0, 22, 1, B(true)},
          {"getUpdateIsMinor", 0, 23, 1, B(false)},
          {"getUpdateScore", 0, 24, 4, I(1234)},
          {"getUpdateShield", 0, 28, 4, I(100)},
          {"getUpdatePositionX", 0, 32, 4, R(-12.75)},
          {"getUpdatePositionY", 0, 36, 4, R(300.5)},
          {"getUpdateRotation", 0, 40, 4, R(90.0)},
          {"getUpdateSpeedX", 0, 44, 4, R(1.5)},
          {"getUpdateSpeedY", 0, 48, 4, R(-0.25)},
          {"getUpdateSpeedRotation", 0, 52, 4, R(0.5)},
          {"getBulletTimestampByIndex", 0, 56, 4, I(0xABCD00)},
          {"getBulletPositionXByIndex", 0, 60, 4, R(10.0)},
          {"getBulletPositionYByIndex", 0, 64, 4, R(-20.0)},
          {"getBulletRotationByIndex", 0, 68, 4, R(45.5)},
          {"getBulletSpeedXByIndex", 0, 72, 4, R(2.0)},
          {"getBulletSpeedYByIndex", 0, 76, 4, R(-3.0)},
          {"getBulletTargetIDByIndex", 0, 80, 4, I(777)},
          {"getBulletKindByIndex", 0, 84, 2, I(17)},
          {"getUpdatedSpriteByIndex", 0, 88, 4, I(0x01020304)},
          {"getSpritePositionXByIndex", 0, 92, 4, R(1.0)},
          {"getSpritePositionYByIndex", 0, 96, 4, R(2.0)},
          {"getSpriteRotationByIndex", 0, 100, 4, R(5.0)},
          {"getSpriteSpeedXByIndex", 0, 104, 4, R(3.0)},
          {"getSpriteSpeedYByIndex", 0, 108, 4, R(4.0)}}},

        {"CreatedSprite", 6,
         "00000006 0000002A 00644000 FFFF8000 00B40000 FFFF0000 0000C000 FF7F3FFF 11223344 55667788",
         [] {
             // Here the rotation 180.0 is passed before the speeds, unlike in the Update writer,
             // so arguments cannot be copied from one call to the other.
             auto p = NetworkPacket::initCreatedSprite(42, 100.25, -0.5, 180.0, -1.0, 0.75, 0x11223344,
                                                       0x55667788);
             // The colour is no argument of the writer and is set afterwards, once the packet is
             // known to exist. Components are scaled by 255 and truncated: 0.5 gives 127.5 and
             // travels as 7F, 0.25 gives 63.75 and travels as 3F, which is why the table expects
             // 127 / 255 and 63 / 255.
             if (p) p->setCreatedColorR(1.0, 0.5, 0.25, 1.0);
             return p;
         },
         {{"getCreatedMasterID", 0, 4, 4, I(42)},
          {"getCreatedPositionX", 0, 8, 4, R(100.25)},
          {"getCreatedPositionY", 0, 12, 4, R(-0.5)},
          {"getCreatedRotation", 0, 16, 4, R(180.0)},
          {"getCreatedSpeedX", 0, 20, 4, R(-1.0)},
          {"getCreatedSpeedY", 0, 24, 4, R(0.75)},
          {"getCreatedColorR", 0, 28, 1, R(1.0)},
          {"getCreatedColorG", 0, 29, 1, R(127 / 255.0)},
          {"getCreatedColorB", 0, 30, 1, R(63 / 255.0)},
          {"getCreatedColorA", 0, 31, 1, R(1.0)},
          {"getCreatedTimestamp", 0, 32, 4, I(0x11223344)},
          {"getCreatedLastUniqueID", 0, 36, 4, I(0x55667788)}}},

        {"CreatedResponse", 7, "00000007 CAFEF00D", [] { return NetworkPacket::initCreatedResponse(0xCAFEF00D); },
         {{"getCreateResponseSpriteID", 0, 4, 4, I(0xCAFEF00D)}}},

        {"DestroyedSprite", 8, "00000008 000003E8 000007D0 00010000 00000BB8 04 01 00 02",
         [] { return NetworkPacket::initDestroyedSprite(1000, 2000, kDestroyMerge, true, false, 0x10000, 2, 3000); },
         {{"getDestroyedSprite", 0, 4, 4, I(1000)},
          {"getDestroyedBullet", 0, 8, 4, I(2000)},
          {"getDestroyedTimestamp", 0, 12, 4, I(0x10000)},
          {"getDestroyedLastUniqueID", 0, 16, 4, I(3000)},
          {"getDestroyedSpriteKind", 0, 20, 1, I(4)},
          {"getDestroyedSpriteIsPickup", 0, 20, 1, B(false)},
          {"getDestroyedSpriteIsSwitch", 0, 20, 1, B(false)},
          {"getDestroyedSpriteIsDoor", 0, 20, 1, B(false)},
          {"getDestroyedSpriteIsScored", 0, 21, 1, B(true)},
          {"getDestroyedSpriteIsFrozen", 0, 22, 1, B(false)},
          {"getDestroyedSpritePlayer", 0, 23, 1, I(2)}}},

        {"DestroyedResponse", 9, "00000009 00000005 00000000 00000100 00000000 01 00 01 01",
         [] { return NetworkPacket::initDestroyedResponse(5, 0, kDestroyPickup, false, true, 0x100, 1); },
         {{"getDestroyedSprite", 0, 4, 4, I(5)},
          {"getDestroyedBullet", 0, 8, 4, I(0)},
          {"getDestroyedTimestamp", 0, 12, 4, I(0x100)},
          {"getDestroyedLastUniqueID", 0, 16, 4, I(0)},
          {"getDestroyedSpriteKind", 0, 20, 1, I(1)},
          {"getDestroyedSpriteIsPickup", 0, 20, 1, B(true)},
          {"getDestroyedSpriteIsSwitch", 0, 20, 1, B(false)},
          {"getDestroyedSpriteIsDoor", 0, 20, 1, B(false)},
          {"getDestroyedSpriteIsScored", 0, 21, 1, B(false)},
          {"getDestroyedSpriteIsFrozen", 0, 22, 1, B(true)},
          {"getDestroyedSpritePlayer", 0, 23, 1, I(1)}}},

        {"GameEvent", 10, "0000000A 00000003 0000FFFF FFFFFFFB",
         [] { return NetworkPacket::initGameEventWithKind(kGameEventShieldHit, 0xFFFF, -5); },
         {{"getGameEventKind", 0, 4, 4, I(3)},
          {"getGameEventTimestamp", 0, 8, 4, I(0xFFFF)},
          {"getGameEventParameter", 0, 12, 4, I(-5)}}},

        {"GameStats", 11, "0000000B FFFFFF9C 000000FA 0000007D 00000007",
         [] { return NetworkPacket::initGameStats(-100, 250, 125, 7); },
         {{"getGameStatsScore", 0, 4, 4, I(-100)},
          {"getGameStatsShots", 0, 8, 4, I(250)},
          {"getGameStatsHits", 0, 12, 4, I(125)},
          {"getGameStatsPickups", 0, 16, 4, I(7)}}},

        {"DumpRequest", 12, "0000000C 01000000", [] { return NetworkPacket::initDumpRequest(0x01000000); },
         {{"getDumpTimestamp", 0, 4, 4, I(0x01000000)}}},

        {"DumpResponse", 13, "0000000D", [] { return NetworkPacket::initDumpResponse(); }, {}},

        {"SpriteDumpLast", 14,
         "0000000E 00001234"
         // entries: id, seed, master sprite, x, y, speed x, speed y, rotation
         " 0000ABCD 80000001 FFFFFFF9 00028000 FFFD8000 00002000 FFFFE000 010E0000"
         " 00000002 00000003 00000004 00010000 00020000 00030000 00040000 00050000",
         [] {
             // The flag picks the kind: true writes 14, false writes 15. In a dump entry the
             // rotation stands last, after the speeds, not before them as in the entries of an
             // Update.
             auto p = NetworkPacket::initSpriteDumpRequest(0x1234, true);
             // Two entries are needed to pin down the entry size: the first starts at byte 8 and
             // the second at 8 + 32 = 40. The seed 0x80000001 must come back unsigned and the
             // master sprite -7 signed.
             if (!p || !p->appendSpriteDumpID(0xABCD, 0x80000001, -7, 2.5, -2.5, 0.125, -0.125, 270.0) ||
                 !p->appendSpriteDumpID(2, 3, 4, 1.0, 2.0, 3.0, 4.0, 5.0))
                 return std::optional<NetworkPacket>();
             return p;
         },
         {{"getSpriteDumpTimestamp", 0, 4, 4, I(0x1234)},
          {"getSpriteDumpIDByIndex", 0, 8, 4, I(0xABCD)},
          {"getSpriteDumpRandSeedByIndex", 0, 12, 4, I(0x80000001)},
          {"getSpriteDumpMasterIDByIndex", 0, 16, 4, I(-7)},
          {"getSpriteDumpPositionXByIndex", 0, 20, 4, R(2.5)},
          {"getSpriteDumpPositionYByIndex", 0, 24, 4, R(-2.5)},
          {"getSpriteDumpSpeedXByIndex", 0, 28, 4, R(0.125)},
          {"getSpriteDumpSpeedYByIndex", 0, 32, 4, R(-0.125)},
          {"getSpriteDumpRotationByIndex", 0, 36, 4, R(270.0)},
          {"getSpriteDumpIDByIndex", 1, 40, 4, I(2)},
          {"getSpriteDumpRandSeedByIndex", 1, 44, 4, I(3)},
          {"getSpriteDumpMasterIDByIndex", 1, 48, 4, I(4)},
          {"getSpriteDumpPositionXByIndex", 1, 52, 4, R(1.0)},
          {"getSpriteDumpPositionYByIndex", 1, 56, 4, R(2.0)},
          {"getSpriteDumpSpeedXByIndex", 1, 60, 4, R(3.0)},
          {"getSpriteDumpSpeedYByIndex", 1, 64, 4, R(4.0)},
          {"getSpriteDumpRotationByIndex", 1, 68, 4, R(5.0)}}},

        {"SpriteDumpMore", 15, "0000000F 00000007", [] { return NetworkPacket::initSpriteDumpRequest(7, false); },
         {{"getSpriteDumpTimestamp", 0, 4, 4, I(7)}}},

        {"SpriteDumpResponse", 16, "00000010", [] { return NetworkPacket::initSpriteDumpResponse(); }, {}},
    };
    return all;
}

// Whole byte vectors are compared, so the length, the padding after texts and the reserved bytes
// of Hello count as much as the fields.
TEST(PacketGolden, WritersProduceTheHandWrittenBytes) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        const auto p = g.write();
        // Stops the test at this row, since the lines below dereference p; the rows after it are
        // then not tried.
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->getPacketKind(), g.kind);
        EXPECT_EQ(bytesOf(*p), hex(g.hex));
    }
}

TEST(PacketGolden, EveryFieldReadsBack) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        // Wrapped from the hand-written bytes and not taken from write(), so a reading fault shows
        // up even when the writer has the matching fault.
        const NetworkPacket p = wrap(hex(g.hex));
        EXPECT_EQ(p.getPacketKind(), g.kind);
        for (const auto& f : g.fields)
            EXPECT_EQ(show(getter(f.getter).get(p, f.index)), show(f.expected)) << f.getter << " " << f.index;
    }
}

// Received bytes may stop anywhere: a field wholly inside what arrived still reads, every
// field reaching past the end reads 0, NO or nil, and fewer than 4 bytes make no packet.
TEST(PacketGolden, EveryShorterCutReadsOnlyWhatArrived) {
    for (const auto& g : goldens()) {
        const std::vector<uint8_t> full = hex(g.hex);
        // Stops one byte short of the full packet, as EveryFieldReadsBack already covers the full
        // length. Setup cut to 11 bytes, for example, still gives its level (4 + 4 = 8), but its
        // minutes would need 12 bytes and read 0.
        for (size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(std::string(g.name) + " cut to " + std::to_string(length));
            const std::vector<uint8_t> cut(full.begin(), full.begin() + length);
            const auto p = NetworkPacket::initWithPacket(makePacketBytes(cut));
            // Without its 4 kind bytes a packet cannot be told apart, so there is no object to
            // question and the row moves on to the next length.
            if (length < 4) {
                EXPECT_FALSE(p.has_value());
                continue;
            }
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->getPacketKind(), g.kind);
            for (const auto& f : g.fields) {
                // A field arrives whole or not at all; there is no partial value. A Match cut to
                // 271 bytes answers nil for its level, although all of "Level 2" is there, because
                // the field ends at 16 + 256 = 272.
                const bool arrived = f.offset + f.width <= static_cast<int32_t>(length);
                const Value want = arrived ? f.expected : zeroLike(f.expected);
                EXPECT_EQ(show(getter(f.getter).get(*p, f.index)), show(want)) << f.getter << " " << f.index;
            }
        }
    }
}

// The kind must be checked before the length. Bytes 4 to 7 hold the score in GameStats and the
// level in Setup, so a getSetupLevel that looked at the length alone would answer -100 for the
// GameStats row.
TEST(PacketGolden, GettersOfOtherKindsAnswerNothing) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        expectForeignGettersAnswerNothing(wrap(hex(g.hex)));
    }
}

// The golden tables name every getter of the catalogue at least once, so no getter escapes
// the field-by-field reading above (the dump count is checked with the edge cases).
TEST(PacketGolden, GoldensCoverEveryGetter) {
    for (const auto& g : allGetters()) {
        // The count is worked out from the packet's length and not stored in a field, so it has no
        // offset and width to put in a row.
        if (g.name == "countSpritesInDump") continue;
        bool seen = false;
        for (const auto& golden : goldens())
            for (const auto& f : golden.fields) seen = seen || g.name == f.getter;
        // A getter newly added to the catalogue fails here until a golden row names it.
        EXPECT_TRUE(seen) << g.name;
    }
}

}  // namespace
