// Text boxes laid out, typed into and clicked in a real window under SDL's offscreen driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_runtime.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/window.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"
#include "lib/markup/iml_services.h"
#include "platform/soft_window.h"
#include "support/temp_dir.h"
#include "tests/markup/window_events.h"
#include "tests/support/keep_libraries.h"

namespace {

using Lines = std::vector<std::pair<uint32_t, uint32_t>>;

// Correct for ASCII only, as each byte becomes one UTF-16 unit.
std::u16string wideOf(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::array<int32_t, 4> edges(const IntRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Most tests call show() to write, open and draw a page, act on it through type(), click() or
// Iml_SetFocus, then compare the layout from view() with widths measured by width(), or look at
// the window's pixels. Measuring in place of fixed numbers keeps the tests independent of the
// font's real letter widths.
class TextBoxes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Lib_Init(), kLibErrNone);
        ASSERT_EQ(File_Init(), kLibErrNone);
    }
    void SetUp() override {
        Iml_Shutdown();
        const IntRect frame{0, 0, 200, 120};
        window = Window_New("text boxes", &frame, 8, false);
        // Ends the test as skipped on a machine without video. TearDown still runs after that,
        // which is why it checks the window.
        if (!window) GTEST_SKIP() << "no SDL video here";
        ASSERT_EQ(Iml_Init(), kLibErrNone);
        // Takes the current host and replaces the beep alone, so the rest keeps working as usual.
        ImlHost host = imlGlobals().host;
        host.beep = [] {};
        Iml_SetHost(host);
        // The fixture itself is the reference value that client() gets back with each event.
        ASSERT_EQ(Iml_AttachWindow(window, &frame, client, this, &shown), kLibErrNone);
    }
    void TearDown() override {
        // The context draws in the window, so the library shuts down while the window still
        // exists.
        Iml_Shutdown();
        Iml_SetHost(Iml_DefaultHost());
        // The blink test's clock is a local variable that is gone by now, so the library must stop
        // using it.
        Lib_SetClockSource(nullptr);
        // Mouse events that a test queued but nobody took would otherwise reach the next one.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        testing_support::keepLoadedLibrariesMapped();
        if (window) Window_Dispose(window);
    }
    static LibStatus client(ImlContextPrivate*, void* refcon, int32_t event, const char* page, int32_t, const char*) {
        auto* self = static_cast<TextBoxes*>(refcon);
        // The page name is stored before onEvent runs, so a test's hook already sees the new page.
        if (event == kImlEventPageOpened && page) self->page = page;
        if (self->onEvent) self->onEvent(event);
        return kLibErrNone;
    }
    LibStatus show(const std::string& content) {
        // The white background matters: inkIn() counts any other colour as ink. Page two is there
        // as a target for links.
        testing_support::writeFileBytes(dir.file("index.iml"), "<INTERFACE BGCOLOR=#FFF><PAGE NAME=one>" + content +
                                                                   "</PAGE><PAGE NAME=two></PAGE></INTERFACE>");
        const LibStatus err = Iml_OpenInterface(shown, dir.path().c_str(), nullptr, nullptr, nullptr);
        if (err == kLibErrNone) Iml_DrawContext(shown, nullptr);
        return err;
    }
    // Returns the element's own data handle, not a copy. An unknown name fails the test and gives
    // null.
    MemHandle box(const char* name) {
        for (ImlElement* e = shown->elements; e; e = e->next)
            if (Iml_NodeAttribute(e->node, "NAME") == name) return e->data;
        ADD_FAILURE() << "no element " << name;
        return nullptr;
    }
    ImlElement* element(const char* name) {
        for (ImlElement* e = shown->elements; e; e = e->next)
            if (Iml_NodeAttribute(e->node, "NAME") == name) return e;
        return nullptr;
    }
    ImlTextBoxView view(const char* name) {
        ImlTextBoxView v;
        EXPECT_TRUE(Iml_TextBoxLayout(box(name), &v));
        return v;
    }
    // The width of text in the application font, as the boxes measure it.
    int32_t width(const std::u16string& text, int16_t face = 0) {
        // Has to set the same font as the boxes use, or the expected positions below would all be
        // off. It leaves that font set on the shared canvas.
        Canvas_SetFont(shown->canvas, nullptr, nullptr, 1, 12, face, kAlignLeft);
        return Canvas_UnicodeTextWidth(shown->canvas, reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()));
    }
    void type(const std::string& text) {
        ImlEventResult result;
        for (const char c : text) Iml_KeyEvent(shown, ImlKeyEvent{uint8_t(c), 1, 0}, result);
    }
    void push(uint32_t type, int x, int y) { ASSERT_TRUE(markup_test::pushMouse(window, type, x, y)); }
    // A press released at once (or after moving to `dragTo`).
    void click(IntPoint at, uint32_t modifiers = 0, const IntPoint* dragTo = nullptr) {
        // The motion and the release are queued before the press is handed over, so the tracking
        // inside Iml_MouseDownEvent finds them waiting and can finish.
        if (dragTo) push(SDL_MOUSEMOTION, dragTo->h, dragTo->v);
        const IntPoint up = dragTo ? *dragTo : at;
        push(SDL_MOUSEBUTTONUP, up.h, up.v);
        ImlMouseEvent event;
        event.local = at;
        event.window = window;
        event.modifiers = modifiers;
        ImlEventResult result;
        Iml_MouseDownEvent(shown, event, result);
    }
    uint32_t pixel(int x, int y) const { return markup_test::windowPixel(window, x, y); }
    // The right and bottom limits are not included, so 0, 100 covers the columns of a box 100
    // wide.
    bool inkIn(int x0, int x1, int y0, int y1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (pixel(x, y) != 0xFFFFFF) return true;
        return false;
    }

    testing_support::TempDir dir;
    WindowRef window = nullptr;
    ImlContextPrivate* shown = nullptr;
    std::string page;
    std::function<void(int32_t)> onEvent;
};

TEST_F(TextBoxes, DisplayTextWrapsAtWordsAndInsideAWordLongerThanTheLine) {
    const std::u16string word = u"mmmmmm", longWord(20, u'm');
    // These two checks guard the test itself: with a font where a word didn't fit, or where two
    // did, the line numbers below would mean nothing.
    ASSERT_LT(width(word), 100);
    ASSERT_GT(width(word + u" " + word), 100);  // one word a line
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,100,120'>mmmmmm  mmmmmm\n" + std::string(20, 'm') + "</TEXTBOX>"),
              kLibErrNone);
    const Lines lines = view("t").lines;
    ASSERT_GE(lines.size(), 4u);
    // The two blanks in the source count as one: six letters and a space make 7 characters, and
    // the second word with its line feed ends at 14.
    EXPECT_EQ(lines[0], std::make_pair(0u, 7u));  // the space stays at the end of its line
    EXPECT_EQ(lines[1], std::make_pair(7u, 14u));
    uint32_t at = 14;
    for (size_t i = 2; i < lines.size(); ++i) {  // the long word: as much as fits on each line
        ASSERT_EQ(lines[i].first, at);
        const uint32_t n = lines[i].second - at;
        EXPECT_LE(width(std::u16string(n, u'm')), 100) << i;
        if (i + 1 < lines.size()) {
            // One more letter would not have fitted, so the line was filled. The last line is left
            // out, as it simply holds what remains.
            EXPECT_GT(width(std::u16string(n + 1, u'm')), 100) << i;
        }
        at = lines[i].second;
    }
    // 14 characters before the long word and its 20 letters: none is lost or repeated at the
    // breaks.
    EXPECT_EQ(at, 34u);
    EXPECT_TRUE(inkIn(0, 100, 0, 120));
    EXPECT_FALSE(inkIn(100, 200, 0, 120));  // nothing runs past the box
}

TEST_F(TextBoxes, OneStylePerGroupAndTheAlignment) {
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,200,40'><B>one</B> two <B>three</B> four <I>x</I></TEXTBOX>"
                   "<TEXTBOX NAME=c ALIGN=CENTER RECT='0,60,200,100'>mid</TEXTBOX>"
                   "<TEXTBOX NAME=s EDITABLE SINGLE ALIGN=RIGHT RECT='0,104,198,117'>mid</TEXTBOX>"),
              kLibErrNone);
    std::vector<uint32_t> bits;
    ASSERT_TRUE(Iml_TextBoxText(box("t"), nullptr, nullptr, nullptr, &bits));
    // Five runs but four styles: the two plain runs belong to the box and share one, while each B
    // keeps its own although their bits are equal.
    EXPECT_EQ(bits.size(), 5u);
    EXPECT_EQ(view("t").styleCount, 4u);  // each B, the box's own text, the I
    const int32_t w = width(u"mid");
    // Half of the spare width goes to each side; text 30 wide would start at 85. The few pixels of
    // margin below leave room for the edges of the letters.
    const int32_t left = (200 - w) / 2;
    EXPECT_FALSE(inkIn(0, left - 2, 60, 100));
    EXPECT_TRUE(inkIn(left, left + w, 60, 100));
    EXPECT_FALSE(inkIn(left + w + 3, 200, 60, 100));
    // A single editable line keeps to its alignment while it fits.
    EXPECT_FALSE(inkIn(1, 198 - w - 3, 105, 116));
    EXPECT_TRUE(inkIn(198 - w, 198, 105, 116));
}

TEST_F(TextBoxes, LinkAcrossAWrapIsOneLinkWithThreeRectangles) {
    ASSERT_LE(width(u"mm mmmm"), 100);
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,100,120'>mm <A HREF='#two'>mmmm <B>mmmmmm</B></A> end</TEXTBOX>"),
              kLibErrNone);
    const Lines lines = view("t").lines;
    ASSERT_GE(lines.size(), 2u);
    // "mm mmmm " is 8 characters, so the break falls inside the link, just before its bold word.
    ASSERT_EQ(lines[0], std::make_pair(0u, 8u));
    std::string target;
    std::array<IntRect, 3> onFirst{}, onSecond{};
    // The point lies one letter into the link on the first line.
    ASSERT_TRUE(Iml_TextBoxLinkAt(box("t"), IntPoint{width(u"mm m"), 8}, &target, &onFirst));
    EXPECT_EQ(target, "#two");
    const int32_t secondLine = onFirst[0].bottom + 6;
    ASSERT_TRUE(Iml_TextBoxLinkAt(box("t"), IntPoint{10, secondLine}, &target, &onSecond));  // the bold part
    EXPECT_EQ(target, "#two");
    // Whichever part is hit, the call reports the whole link, so the rectangles must be the same.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(edges(onFirst[i]), edges(onSecond[i])) << i;
    EXPECT_FALSE(Iml_TextBoxLinkAt(box("t"), IntPoint{2, 8}, nullptr, nullptr));  // "mm" is plain text
    // The first rectangle is the part on the link's first line, the second the full lines in
    // between and the third the part on its last line. Each part starts two pixels left of its
    // text, which puts the last one at -2 in a box that starts at 0.
    EXPECT_NEAR(onFirst[0].left, width(u"mm ") - 2, 1);
    EXPECT_NEAR(onFirst[0].right, width(u"mm mmmm"), 1);
    EXPECT_EQ(onFirst[0].top, 0);
    EXPECT_TRUE(onFirst[1].right <= onFirst[1].left);  // no lines between
    EXPECT_EQ(onFirst[2].left, -2);
    EXPECT_EQ(onFirst[2].top, onFirst[0].bottom);
    // The second part is bold, so it is measured in that face; the plain width would not match.
    EXPECT_NEAR(onFirst[2].right, width(u"mmmmmm", kFaceBold), 1);

    // Pressing on its second line lights both parts until the release follows it.
    const int32_t top = onFirst[0].top, firstPartX = onFirst[0].left + 4;
    std::vector<uint32_t> seen;
    onEvent = [&](int32_t event) {
        // The pixels have to be read inside the click, because by the time it returns the page has
        // changed. The three points are in the link's first part, on the plain "mm" before it and
        // in the second part.
        if (event == 15) seen = {pixel(firstPartX, top), pixel(2, top), pixel(5, onFirst[2].top)};
    };
    click(IntPoint{10, secondLine});
    // Both parts of the link are inverted to black, while the plain text beside them keeps its
    // white background.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x000000, 0xFFFFFF, 0x000000}));
    EXPECT_EQ(page, "two");
}

TEST_F(TextBoxes, EditableTextWrapsWhileTypingWithTheCaretOnItsLine) {
    const std::string word = "mmmmmm";
    ASSERT_GT(width(u"mmmmmm mmmmmm"), 100);
    ASSERT_EQ(show("<TEXTBOX NAME=e EDITABLE RECT='10,10,110,100'></TEXTBOX>"
                   "<TEXTBOX NAME=s EDITABLE SINGLE RECT='10,104,110,118'></TEXTBOX>"),
              kLibErrNone);
    ASSERT_EQ(Iml_SetFocus(shown, element("e"), 0, false), kLibErrNone);
    type(word + " m");
    ImlTextBoxView v = view("e");
    EXPECT_EQ(v.lines, (Lines{{0, 8}}));
    EXPECT_EQ(v.caretLine, 0);
    const IntRect firstCaret = v.caret;
    // Typing on until the second word no longer fits moves it whole to the next line.
    std::string typed = word + " m";
    while (typed.size() < 2 * word.size() + 1 && view("e").lines.size() == 1) type("m"), typed += "m";
    v = view("e");
    ASSERT_EQ(v.lines.size(), 2u);
    // The blank stays with the first line, so the second starts at index 7 with the whole word.
    EXPECT_EQ(v.lines[0], std::make_pair(0u, 7u));
    EXPECT_EQ(v.lines[1], std::make_pair(7u, uint32_t(typed.size())));
    EXPECT_GT(width(wideOf(typed)), 100);
    EXPECT_EQ(v.caretLine, 1);
    EXPECT_GE(v.caret.top, firstCaret.bottom);
    // The box starts at 10, and just the text after the break counts towards the caret's place.
    EXPECT_NEAR(v.caret.right, 10 + width(wideOf(typed.substr(7))), 1);
    ASSERT_TRUE(v.caretShown);
    EXPECT_EQ(pixel(v.caret.left, (v.caret.top + v.caret.bottom) / 2), 0x000000u);  // the caret is drawn there
    type("mmmmm\r");
    v = view("e");
    // Lines count from 0, so this is the third.
    EXPECT_EQ(v.caretLine, 2);  // after a return: the empty line below
    EXPECT_NEAR(v.caret.right, 10, 1);

    // A single-line box never wraps; it scrolls to keep the caret in view.
    ASSERT_EQ(Iml_SetFocus(shown, element("s"), 0, false), kLibErrNone);
    type(word + " " + word + " " + word);
    v = view("s");
    // Three words of six letters and two blanks make 20 characters, all on one line.
    EXPECT_EQ(v.lines, (Lines{{0, 20}}));
    EXPECT_GT(v.caret.left, 10);
    // The text is wider than the box, so the caret can only be inside its edges if the text has
    // scrolled.
    EXPECT_LE(v.caret.right, 110);
}

TEST_F(TextBoxes, ShiftClickExtendsTheSelectionAndDraggingSelects) {
    ASSERT_EQ(show("<TEXTBOX NAME=e EDITABLE RECT='10,10,190,100'>mmmm nnnn oooo</TEXTBOX>"), kLibErrNone);
    // Gives the window position just after a prefix, so a click there lands between two known
    // characters.
    const auto x = [&](const char16_t* prefix) { return 10 + width(prefix); };
    const int32_t v = 16;
    click(IntPoint{x(u"mm"), v});
    // A plain click leaves an empty selection, both ends at 2, which is the anchor for the next
    // step.
    EXPECT_EQ(view("e").selStart, 2u);
    EXPECT_EQ(view("e").selEnd, 2u);
    click(IntPoint{x(u"mmmm nnnn"), v}, kImlModShift);
    ImlTextBoxView s = view("e");
    EXPECT_EQ(s.selStart, 2u);
    // "mmmm nnnn" is 9 characters. The start stays at the anchor and, with a range selected, no
    // caret is shown.
    EXPECT_EQ(s.selEnd, 9u);
    EXPECT_FALSE(s.caretShown);
    // The selection is drawn inverted: above the letters inside it, white outside.
    const int32_t top = s.caret.top;
    EXPECT_EQ(pixel(x(u"mmmm n"), top), 0x000000u);
    EXPECT_EQ(pixel(x(u"m"), top), 0xFFFFFFu);
    EXPECT_EQ(pixel(x(u"mmmm nnnn oo"), top), 0xFFFFFFu);

    click(IntPoint{x(u"m"), v}, kImlModShift);  // back past the anchor
    s = view("e");
    // The anchor stays at 2 when the selection turns round to reach back to 1. The ends are
    // compared as smallest and largest, so their order doesn't matter.
    EXPECT_EQ(std::min(s.selStart, s.selEnd), 1u);
    EXPECT_EQ(std::max(s.selStart, s.selEnd), 2u);

    const IntPoint to{x(u"mmmm nnnn oo"), v};
    // Pressed after 6 characters and released after 12.
    click(IntPoint{x(u"mmmm n"), v}, 0, &to);
    s = view("e");
    EXPECT_EQ(std::min(s.selStart, s.selEnd), 6u);
    EXPECT_EQ(std::max(s.selStart, s.selEnd), 12u);
}

TEST_F(TextBoxes, CaretBlinksOnItsIntervalOfTheLibraryClock) {
    // With a clock moved by hand, the caret's state depends on the steps below and not on how fast
    // the test runs.
    LibManualClock clock;
    Lib_SetClockSource(&clock);
    ASSERT_EQ(show("<TEXTBOX NAME=e EDITABLE RECT='10,10,110,100'></TEXTBOX>"), kLibErrNone);
    ASSERT_EQ(Iml_SetFocus(shown, element("e"), 0, false), kLibErrNone);
    const auto caretInk = [&] {
        const IntRect c = view("e").caret;
        return pixel(c.left, (c.top + c.bottom) / 2) == 0x000000u;
    };
    // A tick is a sixtieth of a second, about 16.7 milliseconds, so 20 is enough to pass one even
    // after the division has rounded down.
    const uint64_t tick = 20;  // milliseconds past the next tick
    Iml_ContextIdle(shown);
    EXPECT_TRUE(view("e").caretShown);
    // One tick short of the interval: idling now must leave the caret as it is.
    clock.advanceMilliseconds((kImlCaretBlinkTicks - 1) * 1000 / 60);
    Iml_ContextIdle(shown);
    EXPECT_TRUE(view("e").caretShown);
    EXPECT_TRUE(caretInk());
    clock.advanceMilliseconds(tick);
    // The blink happens in the idle call; moving the clock alone changes nothing on the screen.
    Iml_ContextIdle(shown);
    EXPECT_FALSE(view("e").caretShown);
    EXPECT_FALSE(caretInk());
    clock.advanceMilliseconds(kImlCaretBlinkTicks * 1000 / 60 + tick);
    Iml_ContextIdle(shown);
    EXPECT_TRUE(view("e").caretShown);
    EXPECT_TRUE(caretInk());
    clock.advanceMilliseconds(kImlCaretBlinkTicks * 1000 / 60 + tick);
    Iml_ContextIdle(shown);
    ASSERT_FALSE(view("e").caretShown);
    // The caret is in its hidden phase and the clock stands still, so only the key can have
    // brought it back.
    type("x");  // typing shows it at once
    EXPECT_TRUE(view("e").caretShown);

    // Without the focus the caret neither shows nor blinks.
    ASSERT_EQ(Iml_SetFocus(shown, nullptr, 0, false), kLibErrNone);
    EXPECT_FALSE(view("e").active);
    EXPECT_FALSE(caretInk());  // redrawn without it at once
    // A full interval passes, long enough to bring the caret back if an unfocused box still
    // blinked.
    clock.advanceMilliseconds(kImlCaretBlinkTicks * 1000 / 60 + tick);
    Iml_ContextIdle(shown);
    EXPECT_FALSE(view("e").caretShown);
}

}  // namespace
