/*
 * Checks that settings saved by one Preferences object come back through another, and what happens
 * when the file is absent, damaged, unreadable or a symbolic link. Small builders turn an XML body
 * or a list of encoded objects into the bytes of a property list; a test puts these at a path,
 * constructs Preferences on it and reads loadState() to learn how the path was taken. The saving
 * tests call synchronize() and then open a second object on the same path, so they judge the file
 * and not the values in memory. Two parameterized suites run a table of damaged files and a table
 * of stored values through one body each.
 */
#include "platform/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using platform::PrefValue;
using platform::Preferences;
using testing_support::readFileBytes;
using testing_support::TempDir;
using testing_support::writeFileBytes;
namespace fs = std::filesystem;

// The text put before the body is 61 bytes long. The TruncatedXml case cuts at byte 80 and so
// depends on that length: a change to this header moves the cut.
std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A binary property list from its objects' encoded bytes, with one-byte references, two-byte
// offsets and object 0 at the top.
std::string binaryPlist(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& o : objects) {
        // Taken before the append, so it is where the object begins: the first one lies at 8,
        // straight after the header.
        offsets.push_back(out.size());
        out += o;
    }
    const size_t table = out.size();
    for (const size_t off : offsets) {
        // High byte first, so offset 258 is written as 1, 2. Two bytes limit the offsets to 65535.
        out += static_cast<char>(off >> 8);
        out += static_cast<char>(off & 0xFF);
    }
    // Appends eight bytes, highest first, whatever the byte order of the machine.
    auto be64 = [&](uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
    };
    // The trailer a reader finds from the end of the file: 6 filler bytes, two sizes and three
    // 64-bit numbers, 32 bytes in all. Nothing may be appended after it.
    out += std::string(6, '\0');
    out += '\x02';  // offset size
    out += '\x01';  // reference size
    be64(objects.size());
    // Index of the top object, which is why callers list their dictionary first.
    be64(0);
    be64(table);
    return out;
}

// One byte for each index, so an index must lie between 0 and 255 to arrive unchanged.
std::string refs(std::initializer_list<int> r) {
    std::string s;
    for (int v : r) s += static_cast<char>(v);
    return s;
}

TEST(PreferencesStore, EveryKindSurvivesTheFile) {
    TempDir dir;
    const std::string path = dir.file("domain/preferences.plist");
    const PrefValue::Dictionary nested = {{"inner", PrefValue::integer(-7)}, {"flag", PrefValue::boolean(false)}};
    // Values that a careless writer would lose: an integer wider than 32 bits, a fraction that
    // needs all its digits, a very small real, text with UTF-8 and characters XML must escape, an
    // empty text, and data with zero bytes inside.
    const std::map<std::string, PrefValue> expected = {
        {"Bestiary", PrefValue::integer(4)},
        {"Negative", PrefValue::integer(-123456789012)},
        {"Turn Sensitivity", PrefValue::real(1.0 / 3.0)},
        {"Tiny", PrefValue::real(1e-300)},
        {"Flag", PrefValue::boolean(true)},
        {"High #1 Name", PrefValue::string("Zo\xC3\xAB <&> \"quoted\" 'it'")},
        {"Empty", PrefValue::string("")},
        {"Blob", PrefValue::data({0, 1, 0xFF, 0, 0x7F})},
        {"AppleLanguages", PrefValue::array({PrefValue::string("en"), PrefValue::string("fr")})},
        {"Nested", PrefValue::dictionary(nested)},
    };
    {
        // The domain folder does not exist yet, so the save has to create it. The block ends this
        // object before the file is opened again.
        Preferences p(path);
        EXPECT_EQ(p.loadState(), Preferences::LoadState::Fresh);
        for (const auto& [k, v] : expected) p.set(k, v);
        ASSERT_TRUE(p.synchronize());
    }
    EXPECT_EQ(readFileBytes(path).rfind("<?xml", 0), 0u);  // written as XML

    Preferences back(path);
    EXPECT_EQ(back.loadState(), Preferences::LoadState::Loaded);
    // Compares the whole map, so a key lost or added on the way fails too.
    EXPECT_EQ(back.values(), expected);
    EXPECT_EQ(back.getStringArray("AppleLanguages"), (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(back.getData("Blob"), (PrefValue::Data{0, 1, 0xFF, 0, 0x7F}));
}

TEST(PreferencesStore, RemovedKeyIsGoneFromTheFile) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    {
        Preferences p(path);
        p.setString("Network Name", "pilot");
        p.setInt("Bestiary", 3);
        ASSERT_TRUE(p.synchronize());
    }
    {
        // A fresh object that has loaded both keys: the removal alone must count as a change to
        // save, and the key left untouched must survive it.
        Preferences p(path);
        p.remove("Network Name");
        ASSERT_TRUE(p.synchronize());
    }
    Preferences back(path);
    EXPECT_FALSE(back.has("Network Name"));
    EXPECT_EQ(back.getInt("Bestiary"), 3);
}

TEST(PreferencesStore, NothingChangedWritesNothing) {
    TempDir dir;
    const std::string path = dir.file("sub/preferences.plist");
    Preferences p(path);
    // Having nothing to save counts as success, and not even the missing folder is created.
    EXPECT_TRUE(p.synchronize());
    EXPECT_FALSE(fs::exists(dir.path() / "sub"));
}

TEST(PreferencesStore, ReadsTheBinaryForm) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    // The marker of an eight-byte real; the loop below adds its bits highest byte first, so 0.5
    // becomes 3F E0 and six zero bytes.
    std::string real = "\x23";
    const double half = 0.5;
    uint64_t bits;
    std::memcpy(&bits, &half, 8);
    for (int s = 56; s >= 0; s -= 8) real += static_cast<char>((bits >> s) & 0xFF);
    // References to the keys come first, then those to the values: 1, 3, 5 are Score, Name and r,
    // and 2, 4, 6 are 254, Zed and 0.5. The byte FE must be read as unsigned, giving 254 and not
    // -2. A hex escape takes in every hex digit that follows, so a key written this way cannot
    // begin with a letter from a to f.
    writeFileBytes(path, binaryPlist({
                             "\xD3" + refs({1, 3, 5, 2, 4, 6}),  // dictionary of three
                             "\x55Score", std::string("\x10\xFE", 2),
                             "\x54Name", "\x53Zed",
                             "\x51r", real,
                         }));
    Preferences p(path);
    ASSERT_EQ(p.loadState(), Preferences::LoadState::Loaded);
    EXPECT_EQ(p.getInt("Score"), 254);
    EXPECT_EQ(p.getString("Name"), "Zed");
    EXPECT_EQ(p.getDouble("r"), 0.5);
}

struct DamagedCase {
    const char* name;
    std::string bytes;
};
// GoogleTest finds this by the argument's namespace and prints the case name in place of the
// object's raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// Well-formed at every depth, so the same builder serves as damage at 150000 levels and as a good
// file at 20.
std::string deepXml(int levels) {
    std::string body = "<dict><key>k</key>";
    for (int i = 0; i < levels; ++i) body += "<array>";
    for (int i = 0; i < levels; ++i) body += "</array>";
    return xmlPlist(body + "</dict>");
}

// Each array holds 15 references to the next: a few hundred bytes that would expand to
// hundreds of millions of values if shared objects were copied out.
std::string expandingBinary() {
    std::vector<std::string> objects = {"\xD1" + refs({1, 2}), "\x51k"};
    for (int level = 0; level < 8; ++level) {
        // An array whose count does not fit in the marker's low four bits: F says that an integer
        // follows, here 15.
        std::string a = "\xAF\x10\x0F";
        // The array about to be added gets index size(), so the one after it is size() + 1. The
        // arrays take indexes 2 to 9 and the last refers to 10, the boolean added after the loop,
        // which is thus reached along 15 to the 8th power paths.
        const int next = static_cast<int>(objects.size()) + 1;
        for (int i = 0; i < 15; ++i) a += static_cast<char>(next);
        objects.push_back(a);
    }
    objects.push_back("\x09");
    return binaryPlist(objects);
}

std::string nestedBinary(int levels) {
    std::vector<std::string> objects = {"\xD1" + refs({1, 2}), "\x51k"};
    // size() is read before the push, so each array refers to the object added next. With 20
    // levels the arrays are objects 2 to 21 and the last one holds object 22, the boolean.
    for (int i = 0; i < levels; ++i) objects.push_back("\xA1" + refs({static_cast<int>(objects.size()) + 1}));
    objects.push_back("\x09");
    return binaryPlist(objects);
}

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, GivesDefaultsAndIsKeptAsideUntilAGoodSave) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    writeFileBytes(path, GetParam().bytes);

    Preferences p(path);
    // Set aside during construction: the original path is already free before anything is saved.
    EXPECT_EQ(p.loadState(), Preferences::LoadState::SetAside);
    EXPECT_TRUE(p.values().empty());
    EXPECT_FALSE(p.getInt("Bestiary").has_value());
    // An assertion, since the reads below use this path.
    ASSERT_EQ(p.setAsidePath(), path + ".damaged");
    EXPECT_EQ(readFileBytes(p.setAsidePath()), GetParam().bytes);
    EXPECT_FALSE(fs::exists(path));

    p.setInt("Bestiary", 5);
    ASSERT_TRUE(p.synchronize());
    // A good save writes a new file at the path and leaves the damaged copy byte for byte as it
    // was.
    EXPECT_EQ(readFileBytes(p.setAsidePath()), GetParam().bytes);
    Preferences back(path);
    EXPECT_EQ(back.loadState(), Preferences::LoadState::Loaded);
    EXPECT_EQ(back.getInt("Bestiary"), 5);
}

// An existing empty file counts as damaged, unlike an absent one, which is Fresh. TruncatedXml
// stops inside the key element, right after Bestiary. The two Top cases are well-formed but do not
// have a dictionary at the top. In BinaryCycle, object 2 is an array holding itself; in the next
// case reference 9 points past two objects. BinaryTruncated keeps 30 of 52 bytes and so loses most
// of the trailer. In the last case the text alone fills the limit and the markup goes over it.
// Case names become test names, so they must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFile,
    testing::Values(
        DamagedCase{"Garbage", "not a property list at all \x01\x02"},
        DamagedCase{"Empty", ""},
        DamagedCase{"TruncatedXml", xmlPlist("<dict><key>Bestiary</key><integer>4</integer>").substr(0, 80)},
        DamagedCase{"TopIsAnArray", xmlPlist("<array><integer>1</integer></array>")},
        DamagedCase{"TopIsAText", xmlPlist("<string>hello</string>")},
        DamagedCase{"XmlNestedDeeperThanTheStack", deepXml(150000)},
        DamagedCase{"BinaryCycle", binaryPlist({"\xD1" + refs({1, 2}), "\x51k", "\xA1" + refs({2})})},
        DamagedCase{"BinaryReferenceOutOfRange", binaryPlist({"\xD1" + refs({1, 9}), "\x51k"})},
        DamagedCase{"BinaryTruncated", binaryPlist({"\xD1" + refs({1, 2}), "\x51k", "\x09"}).substr(0, 30)},
        DamagedCase{"BinaryExpandsBeyondBounds", expandingBinary()},
        DamagedCase{"BinaryNestedTooDeep", nestedBinary(2000)},
        DamagedCase{"LargerThanTheLimit",
                    xmlPlist("<dict><key>k</key><string>" + std::string(Preferences::kMaxFileBytes, 'a') +
                             "</string></dict>")}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The counterpart to the depth cases above: a depth limit must still let 20 levels through in both
// forms.
TEST(PreferencesStore, ModestNestingIsRead) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    writeFileBytes(path, deepXml(20));
    EXPECT_EQ(Preferences(path).loadState(), Preferences::LoadState::Loaded);
    writeFileBytes(path, nestedBinary(20));
    EXPECT_EQ(Preferences(path).loadState(), Preferences::LoadState::Loaded);
}

TEST(PreferencesStore, EarlierDamagedCopyIsNotReplaced) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    writeFileBytes(path, "first damage");
    // Constructing the object is what moves the first file aside and frees the path for the
    // second.
    Preferences(path).synchronize();
    writeFileBytes(path, "second damage");
    Preferences p(path);
    EXPECT_EQ(p.setAsidePath(), path + ".damaged-2");
    EXPECT_EQ(readFileBytes(path + ".damaged"), "first damage");
    EXPECT_EQ(readFileBytes(path + ".damaged-2"), "second damage");
}

TEST(PreferencesStore, WhatCannotBeReadIsNeverWrittenOver) {
    TempDir dir;
    const std::string path = dir.file("preferences.plist");
    // A directory at the path cannot be read as a file. This is reported apart from damage, and
    // nothing is moved.
    fs::create_directories(fs::path(path) / "inside");
    Preferences p(path);
    EXPECT_EQ(p.loadState(), Preferences::LoadState::Unreadable);
    // Gives synchronize() a change to save, so that it has to refuse instead of having nothing to
    // do.
    p.setInt("Bestiary", 3);
    EXPECT_FALSE(p.synchronize());
    EXPECT_TRUE(fs::is_directory(fs::path(path) / "inside"));
}

TEST(PreferencesStore, AFileThatIsALinkStaysALink) {
    TempDir dir;
    fs::create_directories(dir.file("dotfiles"));
    const std::string real = dir.file("dotfiles/zarnok.plist");
    const std::string link = dir.file("preferences.plist");
    // The target is relative to the link's own folder and does not exist yet. Saving must follow
    // the link and create the target; renaming a new file over the path would replace the link
    // itself.
    fs::create_symlink("dotfiles/zarnok.plist", link);
    Preferences p(link);
    p.setInt("Fire key", 12);
    ASSERT_TRUE(p.synchronize());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Preferences(real).getInt("Fire key"), 12);
    EXPECT_EQ(Preferences(link).getInt("Fire key"), 12);
}

TEST(PreferencesStore, DomainLivesInTheConfigFolder) {
    TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. After this, saved only tells
    // whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    // HOME must be set when this test runs, as a string is built from it below.
    const char* home = std::getenv("HOME");

    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(Preferences::pathForDomain("zarnok-prime"), dir.file("zarnok-prime/preferences.plist"));
    Preferences p = Preferences::forDomain("zarnok-prime");
    p.setInt("Bestiary", 2);
    ASSERT_TRUE(p.synchronize());
    struct stat st;
    ASSERT_EQ(::stat(dir.file("zarnok-prime").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // a new settings folder is the user's alone

    setenv("XDG_CONFIG_HOME", "relative/path", 1);  // ignored, as the convention says
    EXPECT_EQ(Preferences::pathForDomain("zarnok-editor"), std::string(home) + "/.config/zarnok-editor/preferences.plist");
    // Names that are empty or could lead out of the config folder give an empty path.
    for (const char* bad : {"", ".", "..", "../elsewhere", "a/b"}) EXPECT_EQ(Preferences::pathForDomain(bad), "") << bad;

    // The environment belongs to the whole process, so later tests need it back, including the
    // difference between unset and empty.
    if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

// The number conversion: what each typed read makes of a stored value.
struct ConversionCase {
    const char* name;
    PrefValue value;
    int32_t asInt;
    double asDouble;
    bool asBool;
    // Empty for data and arrays, which have no text form. Their number and boolean reads still
    // give 0 and false, not nothing.
    std::optional<std::string> asString;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class NumberConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(NumberConversion, TypedReadsConvert) {
    TempDir dir;
    Preferences p(dir.file("preferences.plist"));
    // Never saved, so the conversion is tested on the value in memory, apart from the file
    // formats.
    p.set("k", GetParam().value);
    EXPECT_EQ(p.getInt("k"), GetParam().asInt);
    const double d = *p.getDouble("k");
    // NaN is not equal to itself, so EXPECT_EQ could not match it.
    if (std::isnan(GetParam().asDouble)) EXPECT_TRUE(std::isnan(d));
    else EXPECT_EQ(d, GetParam().asDouble);
    EXPECT_EQ(p.getBool("k"), GetParam().asBool);
    EXPECT_EQ(p.getString("k"), GetParam().asString);
}

// Integer reads stop at these bounds and do not wrap: 5000000000 reads as 2147483647, and
// -5000000000 as -2147483648.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each typed read of a text follows its own rule. The integer read takes the leading whole digits,
// so 1.5e2 gives 1 while the double read gives 150. The boolean read is not derived from the
// double: 1e-999 is true although its double is 0, and .5 is false although its double is 0.5. A
// stored real is true when it is not zero, so 0.4 is true though its integer is 0, and NaN is true
// as well. Text comes back unchanged, as -0007 shows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberConversion,
    testing::Values(
        ConversionCase{"Integer", PrefValue::integer(42), 42, 42.0, true, "42"},
        ConversionCase{"IntegerZero", PrefValue::integer(0), 0, 0.0, false, "0"},
        ConversionCase{"IntegerBeyond32Bits", PrefValue::integer(5000000000), kIntMax, 5e9, true, "5000000000"},
        ConversionCase{"IntegerBelow32Bits", PrefValue::integer(-5000000000), kIntMin, -5e9, true, "-5000000000"},
        ConversionCase{"RealTruncates", PrefValue::real(2.7), 2, 2.7, true, "2.7"},
        ConversionCase{"NegativeRealTruncatesTowardZero", PrefValue::real(-2.7), -2, -2.7, true, "-2.7"},
        ConversionCase{"RealBelowOne", PrefValue::real(0.4), 0, 0.4, true, "0.4"},
        ConversionCase{"RealBeyondRange", PrefValue::real(1e12), kIntMax, 1e12, true, "1e+12"},
        ConversionCase{"RealNaN", PrefValue::real(kNaN), 0, kNaN, true, "nan"},
        ConversionCase{"BooleanYes", PrefValue::boolean(true), 1, 1.0, true, "1"},
        ConversionCase{"BooleanNo", PrefValue::boolean(false), 0, 0.0, false, "0"},
        ConversionCase{"TextNumber", PrefValue::string("150"), 150, 150.0, true, "150"},
        ConversionCase{"TextLeadingNumber", PrefValue::string("  -12abc"), -12, -12.0, true, "  -12abc"},
        ConversionCase{"TextReal", PrefValue::string("2.5x"), 2, 2.5, true, "2.5x"},
        ConversionCase{"TextFraction", PrefValue::string(".5"), 0, 0.5, false, ".5"},
        ConversionCase{"TextExponent", PrefValue::string("1.5e2"), 1, 150.0, true, "1.5e2"},
        ConversionCase{"TextHugeInteger", PrefValue::string("99999999999999999999"), kIntMax, 1e20, true,
                       "99999999999999999999"},
        ConversionCase{"TextOverflowingReal", PrefValue::string("1e999"), 1, kInf, true, "1e999"},
        ConversionCase{"TextUnderflowingReal", PrefValue::string("1e-999"), 1, 0.0, true, "1e-999"},
        ConversionCase{"TextWord", PrefValue::string("abc"), 0, 0.0, false, "abc"},
        ConversionCase{"TextYes", PrefValue::string("YES"), 0, 0.0, true, "YES"},
        ConversionCase{"TextTrue", PrefValue::string("true"), 0, 0.0, true, "true"},
        ConversionCase{"TextNo", PrefValue::string("no"), 0, 0.0, false, "no"},
        ConversionCase{"TextZeros", PrefValue::string("-0007"), -7, -7.0, true, "-0007"},
        ConversionCase{"TextNotANumberWord", PrefValue::string("nan"), 0, 0.0, false, "nan"},
        ConversionCase{"Data", PrefValue::data({1, 2}), 0, 0.0, false, std::nullopt},
        ConversionCase{"Array", PrefValue::array({PrefValue::integer(3)}), 0, 0.0, false, std::nullopt}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(PreferencesStore, MissingKeyReadsAsNothing) {
    TempDir dir;
    Preferences p(dir.file("preferences.plist"));
    // An absent key gives no value, so a caller can tell it from a stored 0, false or empty text.
    EXPECT_FALSE(p.getInt("Bestiary").has_value());
    EXPECT_FALSE(p.getDouble("Bestiary").has_value());
    EXPECT_FALSE(p.getBool("Bestiary").has_value());
    EXPECT_FALSE(p.getString("Bestiary").has_value());
    // One element that is not a text makes the whole list read as nothing; the text beside it is
    // not returned alone.
    p.set("Mixed", PrefValue::array({PrefValue::string("en"), PrefValue::integer(1)}));
    EXPECT_FALSE(p.getStringArray("Mixed").has_value());
}

}  // namespace
