/*
 * Runs the value parsers against tables of text and expected result, then checks the tree searches
 * and the text-run walk on small parsed documents. The parser tests need no set-up. The document
 * tests share a fixture that starts the library once per suite, has parse() turn text into a tree,
 * and disposes of that tree after the test. A test that parses twice disposes of its first tree
 * itself, because the fixture holds a single pointer.
 */
#include "lib/markup/iml_services.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/core/lib_runtime.h"

namespace {

struct ColourCase {
    const char* text;
    bool utf16;
    ArgbColor colour;
};

TEST(MarkupValues, Colours) {
    const ArgbColor green{255, 0, 255, 0}, white{255, 255, 255, 255};
    // Three digits are doubled, so #0F0 is 00 FF 00. Text in front of a hash is passed over, a
    // digit outside the hexadecimal range counts as 0, and a wrong digit count gives white.
    // Without a hash, 00FF00 is green in 8-bit text but white in UTF-16.
    const ColourCase cases[] = {
        {"#0F0", false, green},      {"#00FF00", false, green},   {"00FF00", false, green},
        {"00FF00", true, white},     {"#00ff00", true, green},    {"x#0f0", true, green},
        {"#12345", false, white},    {"##abc", false, {255, 0xAA, 0xBB, 0xCC}},
        {"#GG0000", false, {255, 0, 0, 0}}, {"", false, white},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.utf16 ? " UTF-16" : " 8-bit"));
        const ArgbColor got = Iml_ParseColour(c.utf16, c.text);
        EXPECT_EQ(Iml_ColourValue(got), Iml_ColourValue(c.colour));
    }
    // Pins the packed order: alpha in the top byte, then red, green and blue.
    EXPECT_EQ(Iml_ColourValue(Iml_ParseColour(false, "#0F0")), 0xFF00FF00u);
}

TEST(MarkupValues, IntegersAndRectangles) {
    // Parsing ends at the first character that doesn't fit, so 12px gives 12 and a leading blank
    // gives 0. A minus sign still counts after a zero, hence 0-5 is -5. Values beyond 32 bits stop
    // at the nearest limit instead of wrapping.
    const std::pair<const char*, int32_t> integers[] = {
        {"12px", 12}, {" 12", 0}, {"-7", -7}, {"12,5", 12}, {"", 0}, {"0-5", -5},
        {"999999999999999999999999999999", 2147483647}, {"-999999999999999999999999999999", -2147483647 - 1},
        {"2147483647", 2147483647}, {"2147483648", 2147483647},
    };
    for (const auto& [text, value] : integers) EXPECT_EQ(Iml_ParseInteger(text), value) << text;

    struct RectCase {
        const char* text;
        IntRect rect;
    };
    // Only commas separate the edges. Other characters inside an edge are dropped, so "1 2" reads
    // as 12 and x4 as 4. Absent edges are 0, a fifth number is ignored, and each edge is limited
    // to 32 bits by itself.
    const RectCase rects[] = {
        {"10, 20, 110, 120", {10, 20, 110, 120}},
        {"5,5", {5, 5, 0, 0}},
        {"-3 px,x4,1 2,-0", {-3, 4, 12, 0}},
        {"1,2,3,4,5", {1, 2, 3, 4}},
        {"99999999999999999999,-99999999999999999999", {2147483647, -2147483647 - 1, 0, 0}},
    };
    for (const RectCase& c : rects) {
        const IntRect r = Iml_ParseRect(c.text);
        EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<int32_t>{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}))
            << c.text;
    }
}

TEST(MarkupValues, BooleansAndAlignment) {
    EXPECT_FALSE(Iml_ParseBoolean("false"));
    EXPECT_FALSE(Iml_ParseBoolean("None"));
    EXPECT_TRUE(Iml_ParseBoolean(""));
    // The word is not read for its meaning: "no" counts as true, unlike "false" and "None".
    EXPECT_TRUE(Iml_ParseBoolean("no"));
    EXPECT_EQ(Iml_ParseAlignment("right"), 1);
    EXPECT_EQ(Iml_ParseAlignment("LEFT"), -1);
    EXPECT_EQ(Iml_ParseAlignment("center"), 0);
}

class MarkupDocument : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Lib_Init(), kLibErrNone); }
    // The UTF-16 form is a byte order mark plus one unit per input byte, in the machine's own byte
    // order. Three ASCII letters become four units, eight bytes.
    void parse(const std::string& text, bool utf16 = false) {
        std::string bytes = text;
        if (utf16) {
            std::u16string units(1, u'\xFEFF');
            // Going through uint8_t keeps a byte above 0x7F from being sign-extended, which would
            // turn 0xE9 into 0xFFE9.
            for (const char c : text) units += static_cast<char16_t>(static_cast<uint8_t>(c));
            bytes.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
        }
        MemHandle h = Mem_NewHandleFromBytes(bytes.data(), bytes.size());
        ASSERT_EQ(Iml_Parse(h, kImlRawTags, kImlEmptyTags, nullptr, &tree), kLibErrNone);
        // The source bytes go away here, so what the tests read later from the tree can't depend
        // on them.
        Mem_DisposeHandle(h);
    }
    void TearDown() override { Iml_DisposeTree(tree); }
    ImlNode* tree = nullptr;
};

TEST_F(MarkupDocument, RunsCarryTheirStyle) {
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
        // The second pass would otherwise lose the first tree when parse() stores the new one.
        Iml_DisposeTree(tree);
        tree = nullptr;
        parse("<INTERFACE FACE=Outer><PAGE><BUTTON FACE=Sans SIZE=14px FGCOLOR=#F00>plain "
              "<A HREF='x.iml'><B>bold link</B></A><I><TT>code</TT></I></BUTTON></PAGE></INTERFACE>",
              utf16);
        ImlNode* button = Iml_FindElement(tree, nullptr, "button", false);
        ASSERT_NE(button, nullptr);
        std::vector<std::pair<uint32_t, std::string>> runs;
        ImlTextStyle style;
        uint32_t group = 0;
        // A null run starts the walk at the button and the previous run continues it. The style
        // and group are filled in afresh for each run returned.
        for (ImlNode* run = Iml_NextTextRun(tree, button, nullptr, &style, &group); run;
             run = Iml_NextTextRun(tree, button, run, &style, &group)) {
            runs.emplace_back(style.bits, style.link);
            EXPECT_EQ(style.face, "Sans");
            EXPECT_EQ(style.size, 14);
            EXPECT_EQ(Iml_ColourValue(style.colour), 0xFFFF0000u);
            // The group is the order number of the run's direct parent, so runs under the same
            // element share it.
            EXPECT_EQ(group, Iml_ParentNode(tree, run)->order);
        }
        const uint32_t coloured = kImlStyleColoured;
        // The button's face replaces the outer one, while bold, italic and link bits add up from
        // the elements around each run. The link address is gone again once the walk leaves the A
        // element.
        EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, std::string>>{
                            {coloured, ""},
                            {coloured | kImlStyleBold | kImlStyleLink, "x.iml"},
                            {coloured | kImlStyleItalic | kImlStyleMonospaced, ""}}));
    }
}

TEST_F(MarkupDocument, LinkBitsAlone) {
    parse("<A HREF='x.iml'><B>b</B></A>");
    ImlTextStyle style;
    ASSERT_NE(Iml_NextTextRun(tree, tree, nullptr, &style, nullptr), nullptr);
    // With no colour set around the run, just the bold and link bits remain, here pinned as a
    // number.
    EXPECT_EQ(style.bits, 0x21u);
    EXPECT_EQ(style.link, "x.iml");
}

TEST_F(MarkupDocument, Searches) {
    parse("<INTERFACE SIZE=9><PAGE NAME=one><P><X SIZE=2><Y>t</Y></X></PAGE><PAGE NAME=two><X/></PAGE></INTERFACE>");
    ImlNode* first = Iml_FindElement(tree, nullptr, "PAGE", false);
    // With the last argument true the search passes over the start node's own descendants; with
    // false it enters them.
    ImlNode* second = Iml_FindElement(tree, first, "page", true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Iml_NodeAttribute(second, "name"), "two");
    EXPECT_EQ(Iml_FindElement(tree, first, "X", false)->kind, kImlNodeElement);
    EXPECT_EQ(Iml_FindElement(tree, first, "X", true)->kind, kImlNodeEmpty);  // past page one's own
    ImlNode* y = Iml_FindElement(tree, nullptr, "Y", false);
    EXPECT_EQ(Iml_FindEnclosing(tree, y, "page"), first);
    EXPECT_EQ(Iml_FindEnclosing(tree, y, "Y"), y);
    EXPECT_EQ(Iml_FindEnclosing(tree, y, "BUTTON"), nullptr);
    // Y has no SIZE, so the nearest ancestor that has one supplies it. With false the ancestors
    // are not asked.
    EXPECT_EQ(Iml_InheritedAttribute(tree, y, nullptr, "SIZE", true), "2");
    EXPECT_EQ(Iml_InheritedAttribute(tree, y, nullptr, "SIZE", false), std::nullopt);
    // Naming elements narrows the climb: X's 2 is not taken, nor is the 9 on INTERFACE.
    EXPECT_EQ(Iml_InheritedAttribute(tree, y, "PAGE INTERFACE", "SIZE", true), std::nullopt);  // not above INTERFACE
    EXPECT_EQ(Iml_NextTextNode(tree, first)->text, "t");
    EXPECT_EQ(Iml_LastDescendant(first)->text, "t");
    EXPECT_EQ(Iml_FindNodeByContent(tree, second->attributes), second);
}

}  // namespace
