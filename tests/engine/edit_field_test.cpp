// Edit fields: clicks, drags, keys, copy, cut and paste. Headless, with fonts where every
// glyph is half as wide as high: at the field's measuring height of 0.7 x 20 every character
// is 7 wide, so a field 70 wide takes nine typed characters (a tenth would reach its edge).
#include <gtest/gtest.h>

#include "engine_fakes.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace {

using namespace engine_test;
namespace vk = platform::vk;
namespace mod = platform::modifier;

// A clipboard of the test's own: the desktop's is never touched.
struct HeldClipboard final : EngineClipboard {
    // Without a value until something is copied, which differs from holding an empty text.
    std::optional<std::string> held;
    std::optional<std::string> text() const override { return held; }
    void setText(const std::string& text) override { held = text; }
};

// Gives every test a fresh engine with one edit field at (100, 50), 70 wide and 20 high, along
// with fonts and a clipboard that the test controls.
struct EditFieldTest : EngineFixture, testing::Test {
    std::shared_ptr<FixedFonts> fonts = std::make_shared<FixedFonts>();
    std::shared_ptr<HeldClipboard> clipboardService = std::make_shared<HeldClipboard>();
    // Bound to the object behind clipboardService, so it must be declared after it. That pointer
    // also keeps the object alive when a test takes the clipboard away from the engine.
    HeldClipboard& clipboard = *clipboardService;
    ZTEngineSprite* field = nullptr;
    EditFieldTest() {
        engine.setFonts(fonts);
        engine.setClipboard(clipboardService);
        field = spawn(addType(10, 10, 0, 0), 100, 50, "");
        field->setSizeX(1, 20);
        field->setSolidState(99);
        field->makeEditField();
        field->setSizeX(70, 20);
    }
    // Extra2 and extra3 are the start and end of the selection, counted in characters and not in
    // bytes; when they are equal they mark the caret. The values go in unchecked, so a test can
    // also place them beyond the text.
    void set(const std::string& text, int32_t from, int32_t to) {
        field->setName(text);
        field->setExtra2(from);
        field->setExtra3(to);
    }
};

TEST_F(EditFieldTest, MakingAFieldKeepsTheTextSpritesTypeAndSize) {
    auto other = engine.newSprite(addType(10, 10, 0, 0), 0, 0);
    other->setName("name");
    other->setSizeX(1, 10);
    other->setSolidState(99);
    // A start other than 0 and a set focus flag, so that the checks below can tell a reset from
    // values that were never touched.
    other->setExtra2(5);
    other->setIsTargetedFlag(true);
    // Read back just before the call, so the check compares the width with what the sprite really
    // had and not with the 1 passed above.
    const double width = other->getSizeX();
    other->makeEditField();
    EXPECT_TRUE(other->getIsEditFieldFlag());
    EXPECT_EQ(other->getExtra2(), 0);
    EXPECT_FALSE(other->getIsTargetedFlag());
    EXPECT_EQ(other->getSolidState(), 99);
    EXPECT_EQ(other->getSizeX(), width);
    EXPECT_EQ(other->getMasterSprite(), engine.getTextMasterSprite().get());
}

struct KeyCase {
    // Printed with a failure, as the rows share one test and could not be told apart otherwise.
    const char* what;
    std::string text;
    // Selection before the key, in characters: 1 and 3 in "abcd" select "bc", and typing x there
    // gives "axd" with the caret at 2.
    int32_t from, to;
    int key;
    uint32_t modifiers;
    // The text the key press delivers, separate from the key code. Delete and Return bring control
    // characters along, and these must not end up in the field.
    std::string characters;
    std::string textAfter;
    int32_t fromAfter, toAfter;
};

TEST_F(EditFieldTest, KeyTable) {
    // Typed text is taken or refused by its total width: eight characters are 56 wide, and "xy"
    // would bring them to 70, so neither letter gets in. Characters that may not enter are
    // filtered out one by one instead, so a mix keeps its x and y. A caret at 9 in "abcd" is first
    // brought back to 4, and Left then moves it to 3.
    const KeyCase cases[] = {
        {"typing at the caret", "abcd", 2, 2, vk::X, 0, "x", "abxcd", 3, 3},
        {"typing replaces the selection", "abcd", 1, 3, vk::X, 0, "x", "axd", 2, 2},
        {"typed text of several characters", "ab", 1, 1, vk::None, 0, "xyz", "axyzb", 4, 4},
        {"a character Mac OS Roman holds", "ab", 2, 2, vk::E, mod::Option, "\xC3\xA9", "ab\xC3\xA9", 3, 3},
        {"a full field refuses typing", "abcdefghi", 9, 9, vk::X, 0, "x", "abcdefghi", 9, 9},
        {"typing up to the edge is refused", "abcdefgh", 8, 8, vk::None, 0, "xy", "abcdefgh", 8, 8},
        {"control characters do not get in", "ab", 1, 1, vk::A, 0, "\x01", "ab", 1, 1},
        {"characters outside Mac OS Roman do not get in", "ab", 1, 1, vk::None, 0, "\xE6\x97\xA5", "ab", 1, 1},
        {"only the allowed characters of a mix", "ab", 1, 1, vk::None, 0, "x\xE6\x97\xA5y", "axyb", 3, 3},
        {"Return does nothing", "ab", 1, 1, vk::Return, 0, "\r", "ab", 1, 1},
        {"Tab does nothing", "ab", 1, 1, vk::Tab, 0, "\t", "ab", 1, 1},
        {"Escape does nothing", "ab", 1, 1, vk::Escape, 0, "\x1B", "ab", 1, 1},
        {"keypad Enter does nothing", "ab", 1, 1, vk::KeypadEnter, 0, "\x03", "ab", 1, 1},
        {"Page Up does nothing", "ab", 1, 1, vk::PageUp, 0, "", "ab", 1, 1},
        {"Page Down does nothing", "ab", 1, 1, vk::PageDown, 0, "", "ab", 1, 1},
        {"a key that types nothing", "ab", 1, 1, vk::F5, 0, "", "ab", 1, 1},
        {"Delete before the caret", "abcd", 2, 2, vk::Delete, 0, "\x7F", "acd", 1, 1},
        {"Delete at the start", "abcd", 0, 0, vk::Delete, 0, "\x7F", "abcd", 0, 0},
        {"Delete removes the selection", "abcd", 1, 3, vk::Delete, 0, "\x7F", "ad", 1, 1},
        {"Delete of a character beyond ASCII", "\xC3\xA4" "b", 1, 1, vk::Delete, 0, "", "b", 0, 0},
        {"Forward Delete after the caret", "abcd", 1, 1, vk::ForwardDelete, 0, "", "acd", 1, 1},
        {"Forward Delete at the end", "abcd", 4, 4, vk::ForwardDelete, 0, "", "abcd", 4, 4},
        {"Forward Delete removes the selection", "abcd", 0, 2, vk::ForwardDelete, 0, "", "cd", 0, 0},
        {"Left moves the caret", "abcd", 2, 2, vk::LeftArrow, 0, "", "abcd", 1, 1},
        {"Left at the start stays", "abcd", 0, 0, vk::LeftArrow, 0, "", "abcd", 0, 0},
        {"Left collapses a selection to its start", "abcd", 1, 3, vk::LeftArrow, 0, "", "abcd", 1, 1},
        {"Shift Left widens to the left", "abcd", 2, 2, vk::LeftArrow, mod::Shift, "", "abcd", 1, 2},
        {"Shift Left at the start stays", "abcd", 0, 2, vk::LeftArrow, mod::Shift, "", "abcd", 0, 2},
        {"Right moves the caret", "abcd", 1, 1, vk::RightArrow, 0, "", "abcd", 2, 2},
        {"Right at the end stays", "abcd", 4, 4, vk::RightArrow, 0, "", "abcd", 4, 4},
        {"Right collapses a selection to its end", "abcd", 1, 3, vk::RightArrow, 0, "", "abcd", 3, 3},
        {"Shift Right widens to the right", "abcd", 1, 2, vk::RightArrow, mod::Shift, "", "abcd", 1, 3},
        {"Shift Right at the end stays", "abcd", 1, 4, vk::RightArrow, mod::Shift, "", "abcd", 1, 4},
        {"Down goes to the end", "abcd", 1, 1, vk::DownArrow, 0, "", "abcd", 4, 4},
        {"Shift Down selects to the end", "abcd", 1, 1, vk::DownArrow, mod::Shift, "", "abcd", 1, 4},
        {"Up goes to the start", "abcd", 3, 3, vk::UpArrow, 0, "", "abcd", 0, 0},
        {"Shift Up selects from the start", "abcdef", 5, 5, vk::UpArrow, mod::Shift, "", "abcdef", 0, 5},
        {"a caret beyond the text comes back", "abcd", 9, 9, vk::LeftArrow, 0, "", "abcd", 3, 3},
        {"Command keys type nothing", "ab", 1, 1, vk::A, mod::Command, "a", "ab", 1, 1},
    };
    for (const KeyCase& c : cases) {
        set(c.text, c.from, c.to);
        // The field was never clicked and does not have the focus flag. The key is handed to it
        // directly, and the method acts on it all the same.
        field->editFieldKey(c.key, c.modifiers, c.characters);
        EXPECT_EQ(field->getName(), c.textAfter) << c.what;
        EXPECT_EQ(field->getExtra2(), c.fromAfter) << c.what;
        EXPECT_EQ(field->getExtra3(), c.toAfter) << c.what;
    }
}

TEST_F(EditFieldTest, KeysReachOnlyEditFields) {
    ZTEngineSprite* plain = spawn(addType(10, 10, 0, 0), 0, 0, "ab");
    plain->editFieldKey(vk::X, 0, "x");
    // The point is just inside the corner where the sprite stands, so it is the missing edit field
    // flag and not a miss that leaves the sprite without focus.
    plain->editFieldMouseDown(1, 1);
    EXPECT_EQ(plain->getName(), "ab");
    EXPECT_FALSE(plain->getIsTargetedFlag());
}

TEST_F(EditFieldTest, CopyCutAndPasteGoThroughTheClipboard) {
    // A known text to start from: if copying without a selection wrote even an empty string, the
    // check would notice.
    clipboard.setText("before");

    set("abcd", 1, 1);
    field->editFieldKey(vk::C, mod::Command, "c");
    EXPECT_EQ(clipboard.text(), "before") << "nothing selected, nothing copied";

    set("abcd", 1, 3);
    // Control works as the shortcut key just as Command does; the steps of this test use both.
    field->editFieldKey(vk::C, mod::Control, "c");
    EXPECT_EQ(clipboard.text(), "bc");
    EXPECT_EQ(field->getName(), "abcd");

    set("abcd", 0, 2);
    // Cut fills the clipboard with "ab" and leaves the caret where the selection began. The paste
    // below depends on that content.
    field->editFieldKey(vk::X, mod::Command, "x");
    EXPECT_EQ(clipboard.text(), "ab");
    EXPECT_EQ(field->getName(), "cd");
    EXPECT_EQ(field->getExtra2(), 0);
    EXPECT_EQ(field->getExtra3(), 0);

    set("cd", 1, 2);
    // The selected "d" is replaced by the "ab" from the cut, and the caret lands behind the pasted
    // text, at 1 + 2 = 3.
    field->editFieldKey(vk::V, mod::Command, "v");
    EXPECT_EQ(field->getName(), "cab");
    EXPECT_EQ(field->getExtra2(), 3);
    EXPECT_EQ(field->getExtra3(), 3);
}

TEST_F(EditFieldTest, WithoutAClipboardCopyAndPasteDoNothing) {
    engine.setClipboard(nullptr);
    set("abcd", 1, 3);
    field->editFieldKey(vk::C, mod::Control, "c");
    field->editFieldKey(vk::V, mod::Control, "v");
    EXPECT_EQ(field->getName(), "abcd");
    // The selection is still 1 to 3, since the two keys before changed nothing. Cut removes it
    // even though there is no clipboard to receive it.
    field->editFieldKey(vk::X, mod::Control, "x");
    EXPECT_EQ(field->getName(), "ad");
}

TEST_F(EditFieldTest, PasteKeepsWhatFitsAndWhatMayEnter) {
    clipboard.setText("0123456789ABCDEF");
    set("ab", 1, 1);
    field->editFieldKey(vk::V, mod::Command, "v");
    // The result is the front of "a", the pasted text and "b" joined together: the "b" behind the
    // caret is pushed out along with the rest. Unlike typing, a paste may fill the field right up
    // to its edge, and the caret stops at 10 instead of 1 + 16 = 17.
    EXPECT_EQ(field->getName(), "a012345678");  // ten characters reach the edge exactly
    EXPECT_EQ(field->getExtra2(), 10);
    EXPECT_EQ(field->getExtra3(), 10);

    // The line break, the tab and the Japanese character are left out, and the letters around them
    // close up.
    clipboard.setText("x\ny\t\xE6\x97\xA5z");
    set("ab", 2, 2);
    field->editFieldKey(vk::V, mod::Command, "v");
    EXPECT_EQ(field->getName(), "abxyz");
}

TEST_F(EditFieldTest, AClickTakesTheFocusAndPlacesTheCaret) {
    // A pointer position and the caret it should give. The field begins at x = 100, so 106.9 is
    // still within the first character, 107 is exactly its end and gives 1, and 168 lies behind
    // the text but inside the field and gives 4.
    struct Case { float x; int32_t caret; };
    // Characters end at 7, 14, 21, 28: the caret goes before the one that would pass the point.
    for (const Case c : {Case{100.5f, 0}, Case{106.9f, 0}, Case{107, 1}, Case{113.9f, 1}, Case{115, 2},
                         Case{129, 4}, Case{168, 4}}) {
        set("abcd", 0, 0);
        // Cleared before every click, because the flag set by the previous one would hide a click
        // that fails to take the focus.
        field->setIsTargetedFlag(false);
        field->editFieldMouseDown(c.x, 60);
        EXPECT_TRUE(field->getIsTargetedFlag()) << c.x;
        EXPECT_EQ(field->getExtra2(), c.caret) << c.x;
        EXPECT_EQ(field->getExtra3(), c.caret) << c.x;
    }
    set("abcd", 2, 2);
    field->setIsTargetedFlag(false);
    field->editFieldMouseDown(90, 60);  // outside the field
    EXPECT_FALSE(field->getIsTargetedFlag());
    EXPECT_EQ(field->getExtra2(), 2);
}

TEST_F(EditFieldTest, DraggingOnlyWidensTheSelection) {
    set("abcd", 0, 0);
    // The click at 115 is 15 into the field, past the second character, and puts both ends of the
    // selection at 2.
    field->editFieldMouseDown(115, 60);
    field->editFieldMouseDragged(129, 60);
    EXPECT_EQ(field->getExtra2(), 2);
    EXPECT_EQ(field->getExtra3(), 4);
    // At 108 the pointer is at character 1, before the start, so the start moves there. The end
    // stays at 4 and does not return to the place of the click.
    field->editFieldMouseDragged(108, 60);
    EXPECT_EQ(field->getExtra2(), 1);
    EXPECT_EQ(field->getExtra3(), 4);
    // At 122 the pointer is at character 3, between 1 and 4.
    field->editFieldMouseDragged(122, 60);  // inside the selection: nothing shrinks
    EXPECT_EQ(field->getExtra2(), 1);
    EXPECT_EQ(field->getExtra3(), 4);
    // The x alone would give character 0 and widen the selection; the y of 10 is above the field,
    // which begins at 50, so the drag is ignored.
    field->editFieldMouseDragged(100, 10);  // outside the field
    EXPECT_EQ(field->getExtra2(), 1);
}

}  // namespace
