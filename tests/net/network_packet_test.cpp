// Limits, conversions, texts and the sharing of packet bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "packet_test_support.h"

namespace {

using namespace packet_test;

// The fixed part of an Update, 56 bytes, with both entry counts 0. Its last bullet is 0, so the
// ids of added bullets start at 1.
NetworkPacket emptyUpdate() {
    return *NetworkPacket::initUpdateWithScore(0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, false, false, 0);
}

// Most values are derived from i, so an entry read back tells which one it is: bullet 43 has kind
// 43, time 1043, y -43 and x speed 21.5. The answer is false when the packet refuses the entry.
bool addBullet(NetworkPacket& p, int32_t i) {
    return p.addBulletSpriteToUpdate(i, 1000u + i, i, -i, 0.5 * i, 0, 1.0, 0);
}

// Sprite i gets id 500 + i, y 2i and rotation -i, so the id, the position and the rotation each
// betray a read from the wrong entry.
bool addSprite(NetworkPacket& p, int32_t i) {
    return p.addUpdatedSpriteToUpdate(500u + i, i, 2.0 * i, 0, 0, -1.0 * i);
}

// Entry i gets id 9000 + i and seed 7i, with i itself as master sprite, x and y.
bool addDumpEntry(NetworkPacket& p, int32_t i) {
    return p.appendSpriteDumpID(9000u + i, 7u * i, i, i, 0, 0, 0, 0);
}

// Copies count bytes starting at from. Nothing is checked: the packet must have bytes, and from +
// count must not pass their end.
std::vector<uint8_t> slice(const NetworkPacket& p, size_t from, size_t count) {
    const auto& b = *p.getRawPacket();
    return {b.begin() + from, b.begin() + from + count};
}

// The limits and corner cases of the wire format, one row each.
TEST(NetworkPacket, EdgeCases) {
    // The sentence of a row becomes its trace in a failure message. A failing ASSERT leaves the
    // row's own function and no more, so the rows after it still run.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"fewer than 4 bytes make no packet; 4 bytes of kind 13 a DumpResponse",
         [] {
             EXPECT_FALSE(NetworkPacket::initWithPacket(makePacketBytes(hex("00 00 00"))));
             // No bytes at all are treated like too few: the answer is an empty optional, not a
             // packet without bytes.
             EXPECT_FALSE(NetworkPacket::initWithPacket(nullptr));
             const auto p = NetworkPacket::initWithPacket(makePacketBytes(hex("0000000D")));
             ASSERT_TRUE(p);
             EXPECT_EQ(p->getPacketKind(), kPacketDumpResponse);
         }},
        {"a 10-byte Update answers 0 for its counts and every field from byte 10",
         [] {
             // The timestamp is complete, but the received bullets have 2 of their 4 bytes, so
             // they read 0 and not 0x0102.
             const NetworkPacket p = wrap(hex("00000005 00ABCDEF 0102"));
             EXPECT_EQ(p.getUpdateTimestamp(), 0xABCDEFu);
             EXPECT_EQ(p.getUpdateRecvBullets(), 0u);
             EXPECT_EQ(p.countBulletSprites(), 0);
             EXPECT_EQ(p.countUpdatedSprites(), 0);
             EXPECT_EQ(p.getBulletIDByIndex(0), 0u);
             EXPECT_EQ(p.getUpdateScore(), 0);
             EXPECT_EQ(p.getUpdateSpeedRotation(), 0.0);
             // Appending needs the whole fixed part. On 10 bytes an entry would land where the
             // header fields belong, so the packet refuses it.
             NetworkPacket grown = p;
             EXPECT_FALSE(addBullet(grown, 1));
         }},
        {"a dump of 4 to 7 bytes holds no entry; of 8 + 32 x 3 + 5 bytes three",
         [] {
             // These lengths are below the 8 bytes in front of the first entry. The count must
             // come out as 0 and not from dividing a negative or wrapped remainder by 32.
             for (size_t length = 4; length <= 7; ++length) {
                 std::vector<uint8_t> b = hex("0000000E 00000000");
                 b.resize(length);
                 EXPECT_EQ(wrap(b).countSpritesInDump(), 0) << length;
                 EXPECT_EQ(wrap(b).getSpriteDumpTimestamp(), 0u) << length;
             }
             std::vector<uint8_t> b = hex("0000000F 00000001");
             // 109 bytes in all: (109 - 8) / 32 is 3, and 5 bytes remain. The filler 0x11 makes a
             // field that was really read differ from the 0 of a missing one.
             b.resize(8 + 32 * 3 + 5, 0x11);
             EXPECT_EQ(wrap(b).countSpritesInDump(), 3);
             EXPECT_EQ(wrap(b).getSpriteDumpIDByIndex(2), 0x11111111u);
             // Of the fourth entry 5 bytes arrived: its id, and no more.
             EXPECT_EQ(wrap(b).getSpriteDumpIDByIndex(3), 0x11111111u);
             // This seed would occupy bytes 108 to 111, and the packet ends after byte 108. The
             // count covers whole entries, but each getter checks just its own field.
             EXPECT_EQ(wrap(b).getSpriteDumpRandSeedByIndex(3), 0u);
         }},
        {"a dump takes 45 entries (1448 bytes) and refuses the 46th",
         [] {
             NetworkPacket p = *NetworkPacket::initSpriteDumpRequest(77, false);
             // Each entry adds 32 bytes, so 45 of them give 8 + 45 x 32 = 1448.
             for (int32_t i = 0; i < NetworkPacket::getSpriteDumpMax(); ++i) ASSERT_TRUE(addDumpEntry(p, i)) << i;
             EXPECT_EQ(p.getRawPacket()->size(), 1448u);
             // Holding the shared bytes allows a comparison of pointers below: a refused append
             // must leave the very same buffer in place, not an equal copy.
             const PacketBytes before = p.getRawPacket();
             EXPECT_FALSE(addDumpEntry(p, 45));
             EXPECT_EQ(p.getRawPacket(), before);
             EXPECT_EQ(p.countSpritesInDump(), 45);
             EXPECT_EQ(p.getSpriteDumpIDByIndex(44), 9044u);
             EXPECT_EQ(p.getSpriteDumpRandSeedByIndex(44), 7u * 44);
             EXPECT_EQ(p.getSpriteDumpPositionXByIndex(44), 44.0);
             EXPECT_EQ(p.getSpriteDumpIDByIndex(45), 0u);
         }},
        {"44 bullets (1464 bytes) refuse a further bullet (1496) and any sprite (1488)",
         [] {
             // 56 + 44 x 32 = 1464 bytes. The smaller sprite entry is tried as well as the bullet,
             // because room is a matter of total bytes and not of the bullet count.
             NetworkPacket p = emptyUpdate();
             for (int32_t i = 0; i < 44; ++i) ASSERT_TRUE(addBullet(p, i)) << i;
             EXPECT_EQ(p.getRawPacket()->size(), 1464u);
             const PacketBytes before = p.getRawPacket();
             EXPECT_FALSE(addBullet(p, 44));
             EXPECT_FALSE(addSprite(p, 0));
             EXPECT_EQ(p.getRawPacket(), before);
             EXPECT_EQ(p.countBulletSprites(), 44);
             EXPECT_EQ(p.countUpdatedSprites(), 0);
             EXPECT_EQ(p.getBulletKindByIndex(43), 43);
             EXPECT_EQ(p.getBulletTimestampByIndex(43), 1043u);
             EXPECT_EQ(p.getBulletPositionYByIndex(43), -43.0);
             EXPECT_EQ(p.getBulletSpeedXByIndex(43), 21.5);
             // Bullet ids are not stored per entry; the id is the packet's first bullet id plus
             // the index, here 1 + 43 = 44.
             EXPECT_EQ(p.getBulletIDByIndex(43), 1u + 43);
         }},
        {"an Update without bullets takes 59 sprites (1472 bytes) and refuses the 60th",
         [] {
             // 56 + 59 x 24 = 1472 bytes fit, and a 60th entry would make 1496. With the 1488
             // refused in the row above, the limit for an Update lies from 1472 up to 1487 bytes.
             NetworkPacket p = emptyUpdate();
             for (int32_t i = 0; i < 59; ++i) ASSERT_TRUE(addSprite(p, i)) << i;
             EXPECT_EQ(p.getRawPacket()->size(), 1472u);
             EXPECT_FALSE(addSprite(p, 59));
             EXPECT_EQ(p.countUpdatedSprites(), 59);
             EXPECT_EQ(p.getUpdatedSpriteByIndex(58), 558u);
             EXPECT_EQ(p.getSpritePositionYByIndex(58), 116.0);
             EXPECT_EQ(p.getSpriteRotationByIndex(58), -58.0);
             EXPECT_EQ(p.getUpdatedSpriteByIndex(59), 0u);
         }},
        {"sprite entries are found after however many bullets came first",
         [] {
             // Bullets go first, as they are refused once a sprite is in. The sprite entries then
             // begin at 56 + 3 x 32 = 152, and the second one, id 502, at 176.
             NetworkPacket p = emptyUpdate();
             for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(addBullet(p, i));
             for (int32_t i = 0; i < 2; ++i) ASSERT_TRUE(addSprite(p, i + 1));
             // Rebuilt from plain bytes, so the counts and positions have to come from bytes 16
             // and 17 and not from anything the writing object might remember.
             const NetworkPacket r = wrap(bytesOf(p));  // as the receiver sees it
             EXPECT_EQ(r.countBulletSprites(), 3);
             EXPECT_EQ(r.countUpdatedSprites(), 2);
             EXPECT_EQ(slice(r, 16, 2), hex("03 02"));
             EXPECT_EQ(r.getUpdatedSpriteByIndex(1), 502u);
             EXPECT_EQ(r.getSpritePositionYByIndex(1), 4.0);
             EXPECT_EQ(r.getBulletKindByIndex(2), 2);
             EXPECT_EQ(r.getUpdatedSpriteByIndex(2), 0u);
         }},
        {"weapon 3 upgraded travels as 0xFD and reads back as 3, upgraded",
         [] {
             const NetworkPacket p = *NetworkPacket::initUpdateWithScore(0, 0, 0, 3, 0, true, 0, 0, 0, 0, 0, 0,
                                                                         0, 0, false, false, 0);
             // The type and the upgrade share one signed byte: upgraded is sent as a negative
             // number, and -3 is 0xFD. The reader splits it into the magnitude and the sign.
             EXPECT_EQ(slice(p, 18, 1), hex("FD"));
             EXPECT_EQ(p.getUpdateWeaponType(), 3);
             EXPECT_TRUE(p.getUpdateWeaponUpgraded());
         }},
        {"missiles 70000 travel as their low 16 bits, 4464",
         [] {
             const NetworkPacket p = *NetworkPacket::initUpdateWithScore(0, 70000, 0, 0, 0, false, 0, 0, 0, 0, 0,
                                                                         0, 0, 0, false, false, 0);
             // 70000 is 65536 + 4464, and 4464 is 0x1170. The count is cut to its low 16 bits, not
             // capped at the largest value that fits.
             EXPECT_EQ(slice(p, 20, 2), hex("1170"));
             EXPECT_EQ(p.getUpdateMissiles(), 4464);
         }},
        {"a position of -12.75 travels as FF F3 40 00 and reads back exactly",
         [] {
             // -12.75 x 65536 is -835584, or 0xFFF34000 in 32-bit two's complement. The fraction
             // is a multiple of 1/65536, so nothing is lost.
             const NetworkPacket p = *NetworkPacket::initCreatedSprite(1, -12.75, 0, 0, 0, 0, 0, 0);
             EXPECT_EQ(slice(p, 8, 4), hex("FFF34000"));
             EXPECT_EQ(p.getCreatedPositionX(), -12.75);
         }},
        {"colour 1.0 travels as 255 and 0.5 as 127",
         [] {
             NetworkPacket p = *NetworkPacket::initCreatedSprite(1, 0, 0, 0, 0, 0, 0, 0);
             EXPECT_EQ(slice(p, 28, 4), hex("00000000"));  // no colour until one is set
             p.setCreatedColorR(1.0, 0.5, 0.0, 0.5);
             EXPECT_EQ(slice(p, 28, 4), hex("FF 7F 00 7F"));
             EXPECT_EQ(p.getCreatedColorR(), 1.0);
             EXPECT_EQ(p.getCreatedColorG(), 127 / 255.0);
             EXPECT_EQ(p.getCreatedColorA(), 127 / 255.0);
         }},
        {"an unknown kind 99 wraps and every getter answers as for another kind",
         [] {
             std::vector<uint8_t> b = hex("00000063");
             // The filler is not zero, so a getter that skipped the check of the kind would answer
             // something other than nothing.
             b.resize(1476, 0xA5);
             const NetworkPacket p = wrap(b);
             EXPECT_EQ(p.getPacketKind(), 99);
             expectForeignGettersAnswerNothing(p);
             NetworkPacket q = p;
             EXPECT_FALSE(addBullet(q, 1));
             EXPECT_FALSE(addDumpEntry(q, 1));
         }},
        {"getBulletIDByIndex 5 of another kind is 5; foreign getters answer nothing",
         [] {
             const NetworkPacket setup = *NetworkPacket::initSetupWithLevel(3, 4, true);
             const NetworkPacket hello = *NetworkPacket::initHelloWithName("A", "B", 9);
             // The id is first bullet plus index, and in a packet of another kind the first bullet
             // counts as 0, so index 5 gives 0 + 5. This getter alone therefore cannot tell
             // whether the packet is an Update.
             EXPECT_EQ(setup.getBulletIDByIndex(5), 5u);
             EXPECT_EQ(setup.getHelloName(), std::nullopt);
             EXPECT_EQ(hello.getSetupLevel(), 0);
         }},
        {"an empty packet has kind 0, no bytes and answers nothing",
         [] {
             // A default-made packet holds a null pointer instead of bytes. Getters, appends and
             // the colour setter must all cope with that, and none of them may create bytes.
             NetworkPacket p;
             EXPECT_EQ(p.getPacketKind(), 0);
             EXPECT_EQ(p.getRawPacket(), nullptr);
             expectForeignGettersAnswerNothing(p);
             EXPECT_FALSE(addBullet(p, 0));
             p.setCreatedColorR(1, 1, 1, 1);
             EXPECT_EQ(p.getRawPacket(), nullptr);
         }},
    };
    for (const auto& [what, check] : cases) {
        SCOPED_TRACE(what);
        check();
    }
}

// An Update whose count bytes claim 255 and 255 but whose data stops at 60 bytes: the counts
// are believed, the entries are not, and nothing is read past the end.
TEST(NetworkPacket, CountsBeyondTheDataReadAsNothing) {
    // The 56 bytes of the fixed part are followed by 4 more, which are the timestamp of bullet 0.
    // By its own counts the packet should have 56 + 255 x 32 + 255 x 24 = 14336 bytes.
    const NetworkPacket p = wrap(hex("00000005 00000001 00000002 00000003 FF FF 00 00 0000 00 00 00*32 ABCDEF01"));
    ASSERT_EQ(p.getRawPacket()->size(), 60u);
    EXPECT_EQ(p.countBulletSprites(), 255);
    EXPECT_EQ(p.countUpdatedSprites(), 255);
    EXPECT_EQ(p.getBulletTimestampByIndex(0), 0xABCDEF01u);  // the one field that arrived
    // Runs past 255 so that indices above the claimed counts are covered too. The first sprite
    // entry would start at 56 + 255 x 32 = 8216, far behind the last byte.
    for (int32_t i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(p.getBulletTimestampByIndex(i), 0u);
        }
        EXPECT_EQ(p.getBulletPositionXByIndex(i), 0.0);
        EXPECT_EQ(p.getBulletKindByIndex(i), 0);
        EXPECT_EQ(p.getBulletTargetIDByIndex(i), 0u);
        EXPECT_EQ(p.getUpdatedSpriteByIndex(i), 0u);
        EXPECT_EQ(p.getSpriteSpeedYByIndex(i), 0.0);
    }
    EXPECT_EQ(p.getBulletTimestampByIndex(-1), 0u);
    // This index times the 24 bytes of a sprite entry does not fit in 32 bits, so the position
    // must be worked out without wrapping back into the packet.
    EXPECT_EQ(p.getUpdatedSpriteByIndex(std::numeric_limits<int32_t>::max()), 0u);
    NetworkPacket q = p;
    // Both appends fail because the length does not match what the counts claim; a new entry would
    // lie at a place where no reader looks for it.
    EXPECT_FALSE(addBullet(q, 1));
    EXPECT_FALSE(addSprite(q, 1));
}

// Reals travel as 16.16, truncated toward zero; what does not fit saturates and NaN is 0.
TEST(NetworkPacket, RealsTravelAsFixedPoint) {
    struct Case { double in; const char* wire; double out; };
    // The largest 16.16 value, 0x7FFFFFFF, just below 32768. A double holds it exactly, so the
    // results can be compared with plain equality.
    const double maxFixed = 2147483647 / 65536.0;
    // The rows near 1 separate truncation from rounding: 0.9999999 x 65536 is about 65535.99 and
    // becomes 65535, FFFF. Its negative becomes -65535, FFFF0001, where rounding down would give
    // FFFF0000. 32768.0 is one step too large and saturates, while -32768.0 still fits exactly.
    const Case cases[] = {
        {1.5, "00018000", 1.5},
        {-0.00001, "00000000", 0.0},
        {-12.75, "FFF34000", -12.75},
        {0.9999999, "0000FFFF", 65535 / 65536.0},
        {-0.9999999, "FFFF0001", -65535 / 65536.0},
        {maxFixed, "7FFFFFFF", maxFixed},
        {32768.0, "7FFFFFFF", maxFixed},
        {-32768.0, "80000000", -32768.0},
        {-40000.0, "80000000", -32768.0},
        {INFINITY, "7FFFFFFF", maxFixed},
        {-INFINITY, "80000000", -32768.0},
        {NAN, "00000000", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        NetworkPacket u = emptyUpdate();
        ASSERT_TRUE(u.addBulletSpriteToUpdate(1, 0, c.in, 0, 0, 0, 0, 0));
        // The x position follows the 4-byte timestamp of the first bullet entry: 56 + 4 = 60.
        EXPECT_EQ(slice(u, 60, 4), hex(c.wire));
        EXPECT_EQ(u.getBulletPositionXByIndex(0), c.out);
        NetworkPacket d = *NetworkPacket::initSpriteDumpRequest(0, true);
        ASSERT_TRUE(d.appendSpriteDumpID(0, 0, 0, 0, 0, 0, 0, c.in));
        // The rotation is the last field of a dump entry, at 8 + 28 = 36. Checking a second writer
        // shows that both convert reals in the same way.
        EXPECT_EQ(slice(d, 36, 4), hex(c.wire));
        EXPECT_EQ(d.getSpriteDumpRotationByIndex(0), c.out);
    }
}

// Unlike positions, colours do not saturate, so values outside 0 to 1 wrap: 2.0 gives 510, 0x1FE,
// and keeps FE or 254; -0.5 gives -127.5, truncated to -127, and keeps 0x81. NaN becomes 0.
TEST(NetworkPacket, ColourComponentsKeepTheLowByteOfTheirTruncatedValue) {
    struct Case { double in; uint8_t wire; };
    for (const auto& c : {Case{0.0, 0}, Case{0.999, 254}, Case{1.0, 255}, Case{0.5, 127}, Case{2.0, 254},
                          Case{-0.5, 0x81}, Case{NAN, 0}}) {
        SCOPED_TRACE(c.in);
        NetworkPacket p = *NetworkPacket::initCreatedSprite(1, 0, 0, 0, 0, 0, 0, 0);
        // The value goes into red and alpha, the first and last of the four bytes, with zeros
        // between them, so anything spilling over into a neighbour would be seen.
        p.setCreatedColorR(c.in, 0, 0, c.in);
        EXPECT_EQ(slice(p, 28, 4), (std::vector<uint8_t>{c.wire, 0, 0, c.wire}));
        EXPECT_EQ(p.getCreatedColorB(), 0.0);
        EXPECT_EQ(p.getCreatedColorA(), c.wire / 255.0);
    }
}

TEST(NetworkPacket, ColourIsSetOnlyOnAFullCreatedSprite) {
    // A complete CreatedSprite: 4 + 4 + 32 = 40 bytes.
    const std::vector<uint8_t> created = hex("00000006 00000001 00*32");
    // Each of the two breaks one condition: the first has the right kind but 39 bytes, the second
    // 40 bytes but kind 7.
    for (const auto& bytes : {std::vector<uint8_t>(created.begin(), created.end() - 1), hex("00000007 00*36")}) {
        NetworkPacket p = wrap(bytes);
        const PacketBytes before = p.getRawPacket();
        p.setCreatedColorR(1, 1, 1, 1);
        EXPECT_EQ(p.getRawPacket(), before);
        // The same pointer does not prove that the bytes were left alone, as they could have been
        // changed in place, so the contents are compared too.
        EXPECT_EQ(*p.getRawPacket(), bytes);
    }
    NetworkPacket p = wrap(created);
    p.setCreatedColorR(1, 1, 1, 1);
    EXPECT_EQ(slice(p, 28, 4), hex("FFFFFFFF"));
}

TEST(NetworkPacket, DestroyKindPredicates) {
    struct Case { const char* kindByte; int32_t kind; bool pickup, sw, door; };
    // The kind byte is read as signed, so FF is -1 and not 255. Kind 4 is a valid merge, yet none
    // of the three predicates holds for it.
    for (const auto& c : {Case{"00", 0, false, false, false}, Case{"01", 1, true, false, false},
                          Case{"02", 2, false, true, false}, Case{"03", 3, false, false, true},
                          Case{"04", 4, false, false, false}, Case{"FF", -1, false, false, false}}) {
        SCOPED_TRACE(c.kind);
        // Kinds 8 and 9 have the same layout and share their getters. The kind byte stands at 4 +
        // 16 = 20 in both.
        for (const char* kind : {"00000008", "00000009"}) {
            const NetworkPacket p = wrap(hex(std::string(kind) + " 00*16 " + c.kindByte + " 00 00 00"));
            EXPECT_EQ(p.getDestroyedSpriteKind(), c.kind);
            EXPECT_EQ(p.getDestroyedSpriteIsPickup(), c.pickup);
            EXPECT_EQ(p.getDestroyedSpriteIsSwitch(), c.sw);
            EXPECT_EQ(p.getDestroyedSpriteIsDoor(), c.door);
        }
    }
}

TEST(NetworkPacket, WritersRefuseWhatTheyCannotCarry) {
    // A Match must name a level, so nil and the empty text are both refused. Hello and UserEvent
    // accept a missing text and send an empty field.
    EXPECT_FALSE(NetworkPacket::initMatchWithSeed(1, false, 5, std::nullopt));
    EXPECT_FALSE(NetworkPacket::initMatchWithSeed(1, false, 5, ""));
    // The values probe the edges: 1 and 11 are accepted, while 0 and 12 just outside them are
    // refused.
    for (int32_t kind : {-1, 0, 12, 99}) EXPECT_FALSE(NetworkPacket::initUserEventWithKind(kind, "x", 0)) << kind;
    for (int32_t kind : {1, 10, 11}) EXPECT_TRUE(NetworkPacket::initUserEventWithKind(kind, "x", 0)) << kind;
    for (int32_t kind : {0, 4, -3}) EXPECT_FALSE(NetworkPacket::initGameEventWithKind(kind, 0)) << kind;
    // The parameter is left out and travels as 0, in the last 4 bytes; the time 55 is 0x37.
    const auto beam = NetworkPacket::initGameEventWithKind(kGameEventBeam, 55);
    ASSERT_TRUE(beam);
    EXPECT_EQ(bytesOf(*beam), hex("0000000A 00000002 00000037 00000000"));
}

// Entries are appended only to an intact packet of their kind, so that every entry stays where
// the counts say it is.
TEST(NetworkPacket, AppendsKeepThePacketWellFormed) {
    // Bullets lie in front of sprites and sprites are found by the bullet count. Once a sprite is
    // in, adding a bullet would shift where the reader looks for the sprites.
    NetworkPacket update = emptyUpdate();
    ASSERT_TRUE(addSprite(update, 1));
    const PacketBytes before = update.getRawPacket();
    EXPECT_FALSE(addBullet(update, 1));  // would land behind the sprite entry
    EXPECT_EQ(update.getRawPacket(), before);
    EXPECT_EQ(update.countBulletSprites(), 0);

    // 8 bytes and 5 stray ones. Entries are looked for at 8, 40, 72 and so on, so one appended at
    // byte 13 would be read back scrambled.
    NetworkPacket shortDump = wrap(hex("0000000E 00000000 0102030405"));
    EXPECT_FALSE(addDumpEntry(shortDump, 1));
    NetworkPacket hello = *NetworkPacket::initHelloWithName("a", "b", 1);
    EXPECT_FALSE(addBullet(hello, 1));
    EXPECT_FALSE(addSprite(hello, 1));
    EXPECT_FALSE(addDumpEntry(update, 1));

    // A received, intact Update can still grow.
    NetworkPacket received = wrap(bytesOf(update));
    // The refused calls above left the update with its one sprite, 501, so the new one, 502,
    // becomes entry 1.
    EXPECT_TRUE(addSprite(received, 2));
    EXPECT_EQ(received.countUpdatedSprites(), 2);
    EXPECT_EQ(received.getUpdatedSpriteByIndex(1), 502u);
}

// Bytes are shared, never copied on wrapping, and never changed once made.
TEST(NetworkPacket, BytesAreSharedAndNeverChangeInPlace) {
    const PacketBytes received = makePacketBytes(hex("0000000C 00000009"));
    const auto p = NetworkPacket::initWithPacket(received);
    ASSERT_TRUE(p);
    // Compares addresses, not contents: wrapping must take over the caller's buffer itself.
    EXPECT_EQ(p->getRawPacket().get(), received.get());

    NetworkPacket update = emptyUpdate();
    const PacketBytes sent = update.getRawPacket();
    // A real copy is needed here. Had the append changed the shared bytes in place, sent would
    // have changed along with them and could not show it.
    const std::vector<uint8_t> sentCopy = *sent;
    // Copying a packet shares its bytes. An append gives the packet a new buffer and leaves the
    // old one alone, so this copy keeps 56 bytes and no bullets.
    const NetworkPacket earlier = update;
    ASSERT_TRUE(addBullet(update, 4));
    EXPECT_NE(update.getRawPacket(), sent);
    EXPECT_EQ(*sent, sentCopy);  // whoever holds the old bytes still sees them as they were
    EXPECT_EQ(earlier.countBulletSprites(), 0);
    EXPECT_EQ(earlier.getRawPacket()->size(), 56u);
    EXPECT_EQ(update.countBulletSprites(), 1);

    NetworkPacket created = *NetworkPacket::initCreatedSprite(1, 0, 0, 0, 0, 0, 0, 0);
    const PacketBytes uncoloured = created.getRawPacket();
    created.setCreatedColorR(1, 1, 1, 1);
    // The colour setter follows the same rule as the appends: it swaps in a new buffer, and the
    // old bytes still hold a colour of 0.
    EXPECT_NE(created.getRawPacket(), uncoloured);
    EXPECT_EQ(slice(NetworkPacket(*NetworkPacket::initWithPacket(uncoloured)), 28, 4), hex("00000000"));
}

// ---------------------------------------------------------------------------------------------
// Texts

struct TextWriter {
    const char* name;
    // Where the 256-byte text field starts in the packet.
    size_t offset;
    // Puts the text into one field and fixed valid values into the others. The text must not be
    // empty, because the Match writer would refuse it.
    std::function<std::optional<NetworkPacket>(const std::string&)> write;
    std::function<std::optional<std::string>(const NetworkPacket&)> read;
};

// One row for each text field found in the golden packets, so the same shortening cases run
// through all of them.
const std::vector<TextWriter>& textWriters() {
    static const std::vector<TextWriter> all = {
        {"Hello name", 4, [](const std::string& t) { return NetworkPacket::initHelloWithName(t, "x", 1); },
         [](const NetworkPacket& p) { return p.getHelloName(); }},
        {"Hello location", 260, [](const std::string& t) { return NetworkPacket::initHelloWithName("x", t, 1); },
         [](const NetworkPacket& p) { return p.getHelloLocation(); }},
        {"Match level", 16, [](const std::string& t) { return NetworkPacket::initMatchWithSeed(1, true, 2, t); },
         [](const NetworkPacket& p) { return p.getMatchLevel(); }},
        {"chat line", 12,
         [](const std::string& t) { return NetworkPacket::initUserEventWithKind(kUserEventChat, t, 3); },
         [](const NetworkPacket& p) { return p.getUserEventName(); }},
    };
    return all;
}

// A text longer than its field arrives shortened at a character boundary, never split into
// bytes that the other side would have to drop as invalid.
TEST(NetworkPacketText, LongTextsArriveShortenedAndValid) {
    // kept is the number of leading bytes of in that must arrive.
    struct Case { std::string in; size_t kept; };
    const std::string a254(254, 'a'), a253(253, 'a'), a252(252, 'a');
    // A field has 256 bytes and the last is kept for the NUL, so at most 255 travel. After 254
    // letters a two-byte é would need 256 bytes and is dropped whole; the z behind it does not
    // move up into the gap, since the result is always a prefix. After 253 letters one é fits
    // exactly and the second is dropped.
    const Case cases[] = {
        {std::string(300, 'q'), 255},
        {std::string(255, 'q'), 255},
        {a254 + "\xC3\xA9" + "zz", 254},              // é across byte 255
        {a253 + "\xE2\x82\xAC", 253},                 // € across byte 255
        {a252 + "\xF0\x9F\x98\x80" + "z", 252},      // an emoji across byte 255
        {a253 + "\xC3\xA9" + "\xC3\xA9", 255},        // é ending exactly at byte 255
    };
    for (const auto& w : textWriters()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " of " + std::to_string(c.in.size()) + " bytes");
            const auto p = w.write(c.in);
            ASSERT_TRUE(p);
            EXPECT_EQ(w.read(wrap(bytesOf(*p))), c.in.substr(0, c.kept));
            // Everything after the kept text is zero, and even at 255 kept bytes one zero is left
            // to end it.
            EXPECT_EQ(slice(*p, w.offset + c.kept, 256 - c.kept), std::vector<uint8_t>(256 - c.kept, 0));
        }
    }
}

TEST(NetworkPacketText, NilAndEmptyTravelAsAnEmptyField) {
    const NetworkPacket hello = *NetworkPacket::initHelloWithName(std::nullopt, std::nullopt, 2);
    // The 780 zeros are the name, the location and the reserved bytes: 256 + 256 + 268.
    EXPECT_EQ(bytesOf(hello), hex("00000001 00*780 00000002"));
    EXPECT_EQ(hello.getHelloName(), std::nullopt);
    EXPECT_EQ(hello.getHelloLocation(), std::nullopt);
    const NetworkPacket event = *NetworkPacket::initUserEventWithKind(kUserEventReady, "", 1);
    // Nil and empty look the same on the wire, so an empty text comes back as nil and a receiver
    // cannot tell which was sent.
    EXPECT_EQ(event.getUserEventName(), std::nullopt);
    const NetworkPacket leaving = *NetworkPacket::initUserEventWithKind(kUserEventLeaving, std::nullopt, 1);
    EXPECT_EQ(bytesOf(leaving), hex("00000004 00000008 00000001 00*256"));
}

// What the reader makes of received text fields: bytes up to the first NUL, byte 255 counting
// as one, and nil for anything that is not valid UTF-8.
TEST(NetworkPacketText, ReceivedTextFields) {
    // field is written in the hex notation and must come to 256 bytes; read is the answer, where
    // nullopt means nil.
    struct Case { const char* what; std::string field; std::optional<std::string> read; };
    // Invalid text is dropped as a whole, not trimmed to its valid part: 61 E2 82 gives nil and
    // not "a". The reader uses bytes 0 to 254, so a character that needs byte 255 for its last
    // part is incomplete, and the 253 letters before it are lost as well.
    const Case cases[] = {
        {"plain", "48 69 00*254", "Hi"},
        {"two-byte character", "C3 A9 00*254", "\xC3\xA9"},
        {"stops at the first NUL", "41 00 42 00*253", "A"},
        {"byte 255 ends the text whatever it holds", "61*255 62", std::string(255, 'a')},
        {"empty", "00*256", std::nullopt},
        {"empty with bytes after the NUL", "00 41 42 00*253", std::nullopt},
        {"bad continuation", "C3 28 00*254", std::nullopt},
        {"lone continuation byte", "80 00*255", std::nullopt},
        {"overlong slash", "C0 AF 00*254", std::nullopt},
        {"surrogate", "ED A0 80 00*253", std::nullopt},
        {"above U+10FFFF", "F4 90 80 80 00*252", std::nullopt},
        {"character cut by the NUL", "61 E2 82 00*253", std::nullopt},
        {"character cut by byte 255", "61*253 E2 82 AC", std::nullopt},
        {"Latin-1 rather than UTF-8", "E9 74 E9 00*253", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table itself. A wrong repeat count would give a field that is too short,
        // which reads as nil and would let the nil rows pass for the wrong reason.
        ASSERT_EQ(hex(c.field).size(), 256u);
        // The same field is read at byte 12 of a UserEvent and at byte 16 of a Match, so both
        // getters must decode by the same rules.
        EXPECT_EQ(wrap(hex("00000004 00000006 00000000 " + c.field)).getUserEventName(), c.read);
        EXPECT_EQ(wrap(hex("00000003 00000000 00000000 00000000 " + c.field)).getMatchLevel(), c.read);
    }
}

}  // namespace
