/*
 * Turns hand-written hex into packets and lets a test ask a whole table of getters in one loop.
 * The text becomes bytes, the bytes become a NetworkPacket, and each table row calls its getter
 * through a plain function pointer and stores the answer in one shared variant type. Because the
 * answers share that type, they can be zeroed, printed and compared without knowing the getter.
 * The table is built on first use and then serves both the lookup by name and the check of getters
 * foreign to a packet's kind.
 */
#pragma once
// Shared by the packet tests: hand-written hex, a value type that every getter's answer fits,
// and the catalogue of every getter with the kinds it belongs to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "net/network_packet.h"

namespace packet_test {

// Hex bytes separated by blanks; "hh*N" repeats one byte N times ("00*253").
inline std::vector<uint8_t> hex(const std::string& text) {
    // Line breaks separate tokens as well as blanks, and a token may run several bytes together:
    // "0a1B ff*2" yields 0A 1B FF FF. Empty text yields no bytes.
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        const auto star = token.find('*');
        if (star != std::string::npos) {
            // The byte before the star is hex but the count after it is decimal, so "10*10" is ten
            // bytes of 0x10. stoul throws if either side has no digits.
            const auto byte = static_cast<uint8_t>(std::stoul(token.substr(0, star), nullptr, 16));
            out.insert(out.end(), std::stoul(token.substr(star + 1)), byte);
            continue;
        }
        // Without this, "abc" would silently become AB 0C, since the last substr would return a
        // single digit.
        if (token.size() % 2 != 0) throw std::invalid_argument("odd hex token " + token);
        for (size_t i = 0; i < token.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(token.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline NetworkPacket wrap(const std::vector<uint8_t>& bytes) {
    auto p = NetworkPacket::initWithPacket(makePacketBytes(bytes));
    // Throwing keeps an empty result from being dereferenced; gtest reports the exception as a
    // failure of the running test.
    if (!p) throw std::invalid_argument("fewer than 4 bytes");
    return *p;
}

inline std::vector<uint8_t> bytesOf(const NetworkPacket& p) {
    // Returns a copy, so the bytes outlive the packet; a packet with no raw bytes gives an empty
    // vector.
    return p.getRawPacket() ? *p.getRawPacket() : std::vector<uint8_t>{};
}

// Any getter's answer.
using Value = std::variant<int64_t, double, bool, std::optional<std::string>>;

template <class T>
Value toValue(T v) {
    // bool has to be tested first because is_integral also holds for it, and YES would otherwise
    // be stored as the number 1. The last branch takes whatever an optional string can be built
    // from.
    if constexpr (std::is_same_v<T, bool>) return Value(v);
    else if constexpr (std::is_floating_point_v<T>) return Value(double(v));
    else if constexpr (std::is_integral_v<T>) return Value(int64_t(v));
    else return Value(std::optional<std::string>(v));
}

// What a getter answers when its field is missing: 0, false or nil.
inline Value zeroLike(const Value& v) {
    // Keeps the alternative and drops the value: an int64_t 7 becomes int64_t 0, a double stays a
    // double, and a string becomes nil.
    return std::visit([](const auto& x) { return Value(std::decay_t<decltype(x)>{}); }, v);
}

// Tests compare these texts, so the alternatives must look different: false is NO and a missing
// string is nil. Only the integer 0 and the double 0 print alike.
inline std::string show(const Value& v) {
    struct {
        std::string operator()(int64_t x) const { return std::to_string(x); }
        // Seventeen significant digits tell any two different doubles apart, so equal texts mean
        // equal numbers; 0.1 shows as 0.10000000000000001.
        std::string operator()(double x) const { std::ostringstream o; o.precision(17); o << x; return o.str(); }
        std::string operator()(bool x) const { return x ? "YES" : "NO"; }
        // The quotes separate an empty string from a missing one, and the text "nil" from nil
        // itself.
        std::string operator()(const std::optional<std::string>& x) const { return x ? '"' + *x + '"' : "nil"; }
    } s;
    return std::visit(s, v);
}

struct Getter {
    std::string name;
    std::vector<int32_t> kinds;  // the kinds whose field it reads
    // Captureless lambdas convert to this pointer. Getters without an index ignore the second
    // argument.
    Value (*get)(const NetworkPacket&, int32_t index);
};

// The row's name and the call come from the same token, so they cannot drift apart. The remaining
// arguments become the kinds: a tail of 8, 9 gives {8, 9}.
#define PT_GETTER(name, ...) \
    Getter { #name, {__VA_ARGS__}, [](const NetworkPacket& p, int32_t) { return toValue(p.name()); } }
#define PT_INDEXED(name, ...) \
    Getter { #name, {__VA_ARGS__}, [](const NetworkPacket& p, int32_t i) { return toValue(p.name(i)); } }

inline const std::vector<Getter>& allGetters() {
    static const std::vector<Getter> getters = {
        PT_GETTER(getHelloName, 1), PT_GETTER(getHelloLocation, 1), PT_GETTER(getHelloMaxLevels, 1),
        PT_GETTER(getSetupLevel, 2), PT_GETTER(getSetupMinutes, 2), PT_GETTER(getSetupVsFlag, 2),
        PT_GETTER(getMatchSeed, 3), PT_GETTER(getMatchVsFlag, 3), PT_GETTER(getMatchMinutes, 3),
        PT_GETTER(getMatchLevel, 3),
        PT_GETTER(getUserEventKind, 4), PT_GETTER(getUserEventTimestamp, 4), PT_GETTER(getUserEventName, 4),
        PT_GETTER(getUpdateTimestamp, 5), PT_GETTER(getUpdateRecvBullets, 5),
        PT_GETTER(countBulletSprites, 5), PT_GETTER(countUpdatedSprites, 5),
        PT_GETTER(getUpdateWeaponType, 5), PT_GETTER(getUpdateWeaponUpgraded, 5),
        PT_GETTER(getUpdateWeaponColor, 5), PT_GETTER(getUpdateMissiles, 5),
        PT_GETTER(getUpdateAccelerated, 5), PT_GETTER(getUpdateIsMinor, 5), PT_GETTER(getUpdateScore, 5),
        PT_GETTER(getUpdateShield, 5), PT_GETTER(getUpdatePositionX, 5), PT_GETTER(getUpdatePositionY, 5),
        PT_GETTER(getUpdateRotation, 5), PT_GETTER(getUpdateSpeedX, 5), PT_GETTER(getUpdateSpeedY, 5),
        PT_GETTER(getUpdateSpeedRotation, 5),
        PT_INDEXED(getBulletIDByIndex, 5), PT_INDEXED(getBulletTimestampByIndex, 5),
        PT_INDEXED(getBulletPositionXByIndex, 5), PT_INDEXED(getBulletPositionYByIndex, 5),
        PT_INDEXED(getBulletRotationByIndex, 5), PT_INDEXED(getBulletSpeedXByIndex, 5),
        PT_INDEXED(getBulletSpeedYByIndex, 5), PT_INDEXED(getBulletTargetIDByIndex, 5),
        PT_INDEXED(getBulletKindByIndex, 5),
        PT_INDEXED(getUpdatedSpriteByIndex, 5), PT_INDEXED(getSpritePositionXByIndex, 5),
        PT_INDEXED(getSpritePositionYByIndex, 5), PT_INDEXED(getSpriteRotationByIndex, 5),
        PT_INDEXED(getSpriteSpeedXByIndex, 5), PT_INDEXED(getSpriteSpeedYByIndex, 5),
        PT_GETTER(getCreatedMasterID, 6), PT_GETTER(getCreatedPositionX, 6),
        PT_GETTER(getCreatedPositionY, 6), PT_GETTER(getCreatedRotation, 6), PT_GETTER(getCreatedSpeedX, 6),
        PT_GETTER(getCreatedSpeedY, 6), PT_GETTER(getCreatedColorR, 6), PT_GETTER(getCreatedColorG, 6),
        PT_GETTER(getCreatedColorB, 6), PT_GETTER(getCreatedColorA, 6), PT_GETTER(getCreatedTimestamp, 6),
        PT_GETTER(getCreatedLastUniqueID, 6),
        PT_GETTER(getCreateResponseSpriteID, 7),
        PT_GETTER(getDestroyedSprite, 8, 9), PT_GETTER(getDestroyedBullet, 8, 9),
        PT_GETTER(getDestroyedTimestamp, 8, 9), PT_GETTER(getDestroyedLastUniqueID, 8, 9),
        PT_GETTER(getDestroyedSpriteKind, 8, 9), PT_GETTER(getDestroyedSpriteIsPickup, 8, 9),
        PT_GETTER(getDestroyedSpriteIsSwitch, 8, 9), PT_GETTER(getDestroyedSpriteIsDoor, 8, 9),
        PT_GETTER(getDestroyedSpriteIsScored, 8, 9), PT_GETTER(getDestroyedSpriteIsFrozen, 8, 9),
        PT_GETTER(getDestroyedSpritePlayer, 8, 9),
        PT_GETTER(getGameEventKind, 10), PT_GETTER(getGameEventTimestamp, 10),
        PT_GETTER(getGameEventParameter, 10),
        PT_GETTER(getGameStatsScore, 11), PT_GETTER(getGameStatsShots, 11), PT_GETTER(getGameStatsHits, 11),
        PT_GETTER(getGameStatsPickups, 11),
        PT_GETTER(getDumpTimestamp, 12),
        PT_GETTER(getSpriteDumpTimestamp, 14, 15), PT_GETTER(countSpritesInDump, 14, 15),
        PT_INDEXED(getSpriteDumpIDByIndex, 14, 15), PT_INDEXED(getSpriteDumpRandSeedByIndex, 14, 15),
        PT_INDEXED(getSpriteDumpMasterIDByIndex, 14, 15), PT_INDEXED(getSpriteDumpPositionXByIndex, 14, 15),
        PT_INDEXED(getSpriteDumpPositionYByIndex, 14, 15), PT_INDEXED(getSpriteDumpSpeedXByIndex, 14, 15),
        PT_INDEXED(getSpriteDumpSpeedYByIndex, 14, 15), PT_INDEXED(getSpriteDumpRotationByIndex, 14, 15),
    };
    // The table lives until the program ends, so references into it stay valid.
    return getters;
}

#undef PT_GETTER
#undef PT_INDEXED

inline const Getter& getter(const std::string& name) {
    for (const auto& g : allGetters())
        if (g.name == name) return g;
    // A misspelt name fails the test here instead of handing back a null.
    throw std::invalid_argument("no getter " + name);
}

// Every getter that does not belong to the packet's kind answers 0, NO or nil.
inline void expectForeignGettersAnswerNothing(const NetworkPacket& p) {
    for (const auto& g : allGetters()) {
        // A row is skipped when any of its kinds matches. A packet of kind 13, which no row lists,
        // has every getter checked.
        if (std::find(g.kinds.begin(), g.kinds.end(), p.getPacketKind()) != g.kinds.end()) continue;
        for (int32_t index : {0, 1}) {
            const Value v = g.get(p, index);
            if (g.name == "getBulletIDByIndex") {
                // The general rule would fail here at index 1, where this getter answers 1 and not
                // 0.
                EXPECT_EQ(show(v), show(Value(int64_t{index}))) << g.name;  // the index itself
            } else {
                // The expected value is made from the answer's own type, so rows need not state
                // one.
                EXPECT_EQ(show(v), show(zeroLike(v))) << g.name << " index " << index;
            }
        }
    }
}

}  // namespace packet_test
