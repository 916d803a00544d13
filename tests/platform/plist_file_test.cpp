/*
 * Gives the property list reader binary and XML input, both sound and broken, and checks the
 * values or the error text that comes back. Bplist assembles binary files byte by byte, which
 * allows shapes an ordinary writer would not produce, such as an array that holds itself. Input
 * goes through parse() from memory, and the last test reads real files. Several refusals are
 * checked by a word in the message, so that a case cannot pass by failing for some other reason.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/plist_file.h"
#include "support/temp_dir.h"

namespace {

using platform::PlistValue;
using Kind = PlistValue::Kind;

// The lowest `size` bytes of v, highest first, as the binary format stores its numbers: be(258, 4)
// gives 00 00 01 02.
std::string be(uint64_t v, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A binary property list put together object by object, with 4-byte references and offsets.
struct Bplist {
    // An object's position here is its number, which references and the top object use.
    std::vector<std::string> objects;

    // Returns the new object's number, to be passed on to array, dict or build.
    uint32_t add(const std::string& bytes) {
        objects.push_back(bytes);
        return static_cast<uint32_t>(objects.size() - 1);
    }
    // The header byte holds the kind in its upper half and the count in its lower half. A lower
    // half of 15 means the count follows as an integer, here 4 bytes long (0x12). Two array
    // entries give A2; 100000 data bytes give 4F 12 00 01 86 A0.
    static std::string counted(int kind, size_t n) {
        if (n < 15) return std::string(1, static_cast<char>((kind << 4) | static_cast<int>(n)));
        return std::string(1, static_cast<char>((kind << 4) | 0xF)) + "\x12" + be(n, 4);
    }
    static std::string refs(const std::vector<uint32_t>& r) {
        std::string out;
        for (uint32_t i : r) out += be(i, 4);
        return out;
    }
    uint32_t array(const std::vector<uint32_t>& r) { return add(counted(0xA, r.size()) + refs(r)); }
    // The count is the number of pairs, with the key references all before the value references;
    // both lists must be equally long, since only the keys are counted.
    uint32_t dict(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values) {
        return add(counted(0xD, keys.size()) + refs(keys) + refs(values));
    }
    uint32_t ascii(const std::string& s) { return add(counted(0x5, s.size()) + s); }
    // 0x13 announces an integer of 2^3 = 8 bytes. Negative numbers are written in two's
    // complement.
    uint32_t integer(int64_t v) { return add("\x13" + be(static_cast<uint64_t>(v), 8)); }
    uint32_t data(size_t n) { return add(counted(0x4, n) + std::string(n, 'd')); }

    std::string build(uint32_t top) const {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const std::string& o : objects) {
            // Taken before the object is appended, so it is the place where the object starts.
            offsets.push_back(out.size());
            out += o;
        }
        const uint64_t table = out.size();
        for (uint64_t off : offsets) out += be(off, 4);
        // The trailer has 32 bytes: six zeros, the sizes of an offset and of a reference (both 4,
        // matching be(..., 4) above), then object count, top object and table position at 8 bytes
        // each.
        out += std::string(6, '\0') + "\x04\x04" + be(objects.size(), 8) + be(top, 8) + be(table, 8);
        return out;
    }
};

std::optional<platform::PlistDictionary> parse(const std::string& bytes, std::string* error = nullptr) {
    return platform::parsePlistDictionary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

TEST(PlistFile, TopLevelValuesOfEachKind) {
    Bplist b;
    // Filled through a braced list, which is evaluated from left to right, so the object numbers
    // are predictable.
    const uint32_t keys[] = {b.ascii("n"), b.ascii("list"), b.ascii("d"), b.ascii("s")};
    const uint32_t values[] = {b.integer(-5), b.array({b.integer(1)}), b.data(3), b.ascii("text")};
    const uint32_t top = b.dict({keys[0], keys[1], keys[2], keys[3]}, {values[0], values[1], values[2], values[3]});
    std::string error;
    const auto dict = parse(b.build(top), &error);
    ASSERT_TRUE(dict) << error;
    EXPECT_EQ(dict->at("n").kind, Kind::kInteger);
    EXPECT_EQ(dict->at("n").integer, -5);
    EXPECT_EQ(dict->at("list").kind, Kind::kOther);
    EXPECT_EQ(dict->at("d").data, (std::vector<uint8_t>{'d', 'd', 'd'}));
    EXPECT_EQ(dict->at("s").text, "text");

    // The same entry point takes XML. The integer does not fit in 32 bits, and a date, like an
    // array, is reported only as kOther.
    const auto xml = parse(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>r</key><real>2.5</real>"
        "<key>t</key><true/><key>big</key><integer>-9000000000</integer>"
        "<key>when</key><date>2005-01-01T00:00:00Z</date></dict></plist>",
        &error);
    ASSERT_TRUE(xml) << error;
    EXPECT_EQ(xml->at("r").real, 2.5);
    EXPECT_TRUE(xml->at("t").boolean);
    EXPECT_EQ(xml->at("big").integer, -9000000000);
    EXPECT_EQ(xml->at("when").kind, Kind::kOther);
}

TEST(PlistFile, DeepNestingIsRefusedBeforeTheParserRecurses) {
    // Depths at which libplist's parsers overflow the stack.
    constexpr int kXmlDepth = 1000000, kBinaryDepth = 200000;
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < kXmlDepth; ++i) xml += "<array>";
    for (int i = 0; i < kXmlDepth; ++i) xml += "</array>";
    xml += "</plist>";
    std::string error;
    EXPECT_FALSE(parse(xml, &error));
    // The wording shows that the limit stopped it. If the parser were reached first, the overflow
    // would end the whole test program instead of failing one check.
    EXPECT_NE(error.find("too many"), std::string::npos) << error;

    Bplist b;
    // Array i holds only array i + 1, so the chain runs from object 0 to 199998; the empty array
    // added next is 199999 and closes it.
    for (uint32_t i = 0; i + 1 < kBinaryDepth; ++i) b.add(Bplist::counted(0xA, 1) + be(i + 1, 4));
    b.array({});
    EXPECT_FALSE(parse(b.build(0), &error));
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
}

TEST(PlistFile, SharedObjectsThatWouldExpandBeyondTheLimitAreRefused) {
    // Forty arrays each holding the next one twice: 2^40 arrays once parsed.
    Bplist doubling;
    // Only 41 objects are in the file, well under a limit on their number, so the size after
    // sharing is undone has to be worked out before parsing.
    for (uint32_t i = 0; i < 40; ++i) doubling.add(Bplist::counted(0xA, 2) + be(i + 1, 4) + be(i + 1, 4));
    doubling.array({});
    // One 100 KB data object named by two thousand entries of one array: 200 MB parsed.
    Bplist fanOut;
    const uint32_t blob = fanOut.data(100000);
    const uint32_t top = fanOut.array(std::vector<uint32_t>(2000, blob));

    for (const std::string& bytes : {doubling.build(0), fanOut.build(top)}) {
        std::string error;
        EXPECT_FALSE(parse(bytes, &error));
        EXPECT_NE(error.find("expands"), std::string::npos) << error;
    }
}

TEST(PlistFile, BrokenBinaryStructureIsRefused) {
    Bplist b;
    const uint32_t key = b.ascii("k");
    const uint32_t top = b.dict({key}, {b.integer(1)});
    const std::string good = b.build(top);
    // The undamaged file must parse, otherwise the refusals below would prove nothing about the
    // single field that each one changes.
    ASSERT_TRUE(parse(good));

    Bplist loop;
    loop.add(Bplist::counted(0xA, 1) + be(0, 4));  // an array holding itself

    // Overwrites bytes counted from the start of the 32-byte trailer and keeps the file length: 6
    // is the offset size, 8 the object count, 16 the top object, 24 the table position.
    auto withTrailerField = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(s.size() - 32 + at, bytes.size(), bytes);
        return s;
    };
    const std::string cases[] = {
        loop.build(0),
        withTrailerField(6, std::string(1, '\0')),       // offset size 0
        withTrailerField(8, be(1u << 30, 8)),            // more objects than the file holds
        withTrailerField(16, be(9, 8)),                  // top object past the table
        withTrailerField(24, be(good.size() * 2, 8)),    // offset table outside the file
        good.substr(0, good.size() - 5),                 // trailer cut off
        good.substr(0, 20),
    };
    for (const std::string& bytes : cases) {
        std::string error;
        EXPECT_FALSE(parse(bytes, &error)) << testing::PrintToString(bytes);
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlistFile, TextsHoldingNulAreRefused) {
    // libplist asserts that a key or string has no NUL inside: the program would abort.
    Bplist key, value;
    // Key and integer are objects 0 and 1 in either order of evaluation, and the dictionary is 2,
    // hence build(2) below. The explicit length 3 keeps the text from ending at its NUL.
    key.dict({key.ascii(std::string("a\0b", 3))}, {key.integer(1)});
    // Kind 6 is UTF-16 text and its count is in units of two bytes: one for x and one for NUL.
    value.dict({value.ascii("a")}, {value.add(Bplist::counted(0x6, 2) + std::string("\0x\0\0", 4))});
    const auto xml = [](const std::string& text) {
        return "<plist version=\"1.0\"><dict><key>a</key><string>" + text + "</string></dict></plist>";
    };
    // NUL appears raw and as a character reference, decimal and hexadecimal. The last number is
    // 2^32, which becomes zero if it is cut to 32 bits.
    const std::string cases[] = {
        key.build(2), value.build(2), xml(std::string("x\0y", 3)), xml("&#0;"), xml("&#x000;"),
        xml("&#x100000000;"),
    };
    for (const std::string& bytes : cases) {
        std::string error;
        EXPECT_FALSE(parse(bytes, &error)) << testing::PrintToString(bytes);
        EXPECT_NE(error.find("NUL"), std::string::npos) << error;
    }
    // Ordinary references must still work, so the check may not refuse them wholesale.
    const auto fine = parse(xml("&#65;&#x42;&amp;"));
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->at("a").text, "AB&");
}

TEST(PlistFile, FilesAreReadWholeWithinTheLimit) {
    testing_support::TempDir dir;
    std::string error;
    EXPECT_FALSE(platform::readPlistDictionaryFile(dir.file("missing.plist"), &error));
    EXPECT_FALSE(error.empty());
    testing_support::writeFileBytes(dir.file("one.plist"),
                                    "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>");
    const auto dict = platform::readPlistDictionaryFile(dir.file("one.plist"), &error);
    ASSERT_TRUE(dict) << error;
    EXPECT_EQ(dict->at("a").text, "b");
}

}  // namespace
