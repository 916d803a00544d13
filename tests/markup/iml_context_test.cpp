#include "lib/markup/iml_context.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/core/lib_file.h"
#include "lib/core/lib_filestream.h"
#include "lib/core/lib_runtime.h"
#include "lib/markup/iml_catalogue.h"
#include "lib/markup/iml_private.h"
#include "lib/markup/iml_services.h"
#include "support/temp_dir.h"
#include "tests/markup/window_events.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFileBytes;

// What the recording handler saw: element NAME and message, in order.
std::vector<std::pair<std::string, int32_t>> gMessages;
std::map<std::string, bool> gHidden;  // NAMEs of elements that answer invisible

// An element without a NAME is logged as "?", so it cannot be mistaken for a named one in the
// expected lists.
std::string nameOf(ImlNode* node) { return Iml_NodeAttribute(node, "NAME").value_or("?"); }

// A tag handler that writes down every message; FOCUS elements take one focus id (their order
// number), CLICK elements take clicks.
LibStatus recording(WindowRef, CGrafPtr, ImlNode* node, MemHandle, int32_t message, void*, void* p2) {
    const std::string name = nameOf(node);
    // These three queries stay out of the log, so the expected sequences do not depend on how
    // often the library asks them.
    if (message != kImlMsgGetVisible && message != kImlMsgOwnsId && message != kImlMsgHit) gMessages.emplace_back(name, message);
    switch (message) {
    // The lookup inserts false for a name not yet in the map, which answers visible. A test
    // therefore lists just the elements it wants hidden.
    case kImlMsgGetVisible: *static_cast<uint8_t*>(p2) = gHidden[name] ? 0 : 1; break;
    case kImlMsgFocusIds:
        if (Iml_NodeHasAttribute(node, "FOCUS")) static_cast<std::vector<uint32_t>*>(p2)->push_back(node->order);
        break;
    // Says yes without looking at the point, so the test against RECT has to come from the
    // library: in LaterElementsTakeClicksAndDrawOnTop a click at 10,10 goes to the element whose
    // rectangle holds it, not to the later one.
    case kImlMsgHit: *static_cast<uint8_t*>(p2) = 1; break;
    // An element without TAKES gets the message but leaves the event unhandled. The elements whose
    // SCRIPT or HREF is meant to be followed after a click carry TAKES for this reason.
    case kImlMsgClick:
    case kImlMsgKey:
        if (Iml_NodeHasAttribute(node, "TAKES")) static_cast<ImlEventResult*>(p2)->handled = true;
        break;
    default: break;
    }
    return kLibErrNone;
}

// Filters the log by NAME and keeps the order in which the messages came. How messages to
// different elements interleave is lost here; a test that cares about that compares gMessages
// itself.
std::vector<int32_t> messagesOf(const std::string& name) {
    std::vector<int32_t> out;
    for (const auto& [n, m] : gMessages)
        if (n == name) out.push_back(m);
    return out;
}

class MarkupContext : public testing::Test {
protected:
    // GoogleTest calls this once for each fixture class, and the derived fixtures inherit it, so
    // in one run both init calls are made several times in the same process and must answer
    // kLibErrNone each time.
    static void SetUpTestSuite() {
        ASSERT_EQ(Lib_Init(), kLibErrNone);
        ASSERT_EQ(File_Init(), kLibErrNone);
    }
    void SetUp() override {
        // Drops what an earlier test left in the global state. It has to come before the host and
        // the tag are set, and attaching has to come last, since the attach itself already calls
        // the client.
        Iml_Shutdown();
        ImlHost host = Iml_DefaultHost();
        host.beep = [this] { ++beeps; };
        // Takes the place of launching a program: the last argument, which holds the address, is
        // written down and the start is reported as successful. An empty argv would break back().
        host.startProgram = [this](const std::vector<std::string>& argv) {
            opened.push_back(argv.back());
            return true;
        };
        Iml_SetHost(host);
        ASSERT_EQ(Iml_RegisterTag(nullptr, "TEST", recording), kLibErrNone);
        gMessages.clear();
        gHidden.clear();
        // The null window makes a context that handles documents, focus and events without
        // drawing. The client is called during this call, so events is not empty when a test body
        // starts; a test that counts events clears it or filters it.
        ASSERT_EQ(Iml_AttachWindow(nullptr, nullptr, client, this, &context), kLibErrNone);
    }
    // The shutdown comes first because contexts still hold this fixture as their refcon. The
    // default host then replaces the one whose lambdas captured this, which must not outlive the
    // fixture.
    void TearDown() override {
        Iml_Shutdown();
        Iml_SetHost(Iml_DefaultHost());
    }

    // Static because the library takes a plain function, so the fixture travels in refcon. Every
    // event is recorded, but the answer can be changed for kImlEventFocusLeaving alone; the others
    // get kLibErrNone. A page opened without a name is left out of pagesShown.
    static LibStatus client(ImlContextPrivate*, void* refcon, int32_t event, const char* page, int32_t, const char*) {
        auto* self = static_cast<MarkupContext*>(refcon);
        self->events.push_back(event);
        if (event == kImlEventPageOpened && page) self->pagesShown.emplace_back(page);
        if (event == kImlEventFocusLeaving) return self->focusLeavingAnswer;
        return kLibErrNone;
    }

    void write(const std::string& name, const std::string& text) { writeFileBytes(dir.file(name), text); }
    // Names are relative to the temporary folder. A null name opens the folder's index.iml, and a
    // null page the first page.
    LibStatus open(const char* name, const char* page = nullptr) {
        return Iml_OpenInterface(context, dir.path().c_str(), name, nullptr, page);
    }
    std::string focusedName() {
        ImlElement* e = Iml_GetFocus(context, nullptr, nullptr);
        return e ? nameOf(e->node) : "";
    }
    // The event result is thrown away; tests using this look at the messages, the focus or the
    // beeps instead.
    LibStatus key(uint8_t character, uint8_t code, uint32_t modifiers = 0) {
        ImlEventResult result;
        return Iml_KeyEvent(context, ImlKeyEvent{character, code, modifiers}, result);
    }
    LibStatus click(int32_t h, int32_t v) {
        ImlEventResult result;
        ImlMouseEvent event;
        event.local = IntPoint{h, v};
        return Iml_MouseDownEvent(context, event, result);
    }
    // The second half matters after a quit: the list is then empty and context is null, and the
    // two nulls would otherwise compare equal and count as attached.
    bool attached() const { return imlGlobals().contexts == context && context; }

    TempDir dir;
    ImlContextPrivate* context = nullptr;
    std::vector<int32_t> events;
    std::vector<std::string> pagesShown;
    std::vector<std::string> opened;
    // What client answers when the focus is about to move. Setting it to kImlErrVetoed makes the
    // focus stay where it is.
    LibStatus focusLeavingAnswer = kLibErrNone;
    int beeps = 0;
};

// Both links lie in the same rectangle, so a click at 5,5 follows whichever belongs to the page on
// show: from page one to page two of the same document, and from page two to next.iml.
const std::string kTwoPages =
    "<INTERFACE><PAGE NAME=one><TEST NAME=a HREF='#two' TAKES RECT='0,0,10,10'></TEST></PAGE>"
    "<PAGE NAME=two><TEST NAME=b HREF='next.iml' TAKES RECT='0,0,10,10'></TEST></PAGE></INTERFACE>";

TEST_F(MarkupContext, ElementsAreCreatedAndRemovedInOrder) {
    write("index.iml", "<INTERFACE><PAGE><TEST NAME=a RECT='1,2,3,4'></TEST><P>text</P></PAGE></INTERFACE>");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    // The numbers are written out rather than named, so this pins the values and the order a tag
    // handler sees while its element is set up, from first message to last.
    EXPECT_EQ(messagesOf("a"), (std::vector<int32_t>{0, 65, 67, 48, 1, 50, 50}));  // 50 again for the ring
    gMessages.clear();
    // With no folder and no name the call closes the open document. The element gets its two
    // parting messages in this order and the context's element list ends up empty.
    ASSERT_EQ(Iml_OpenInterface(context, 0, nullptr, nullptr, nullptr), kLibErrNone);
    EXPECT_EQ(messagesOf("a"), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(context->elements, nullptr);
}

TEST_F(MarkupContext, FocusRing) {
    write("one.iml", "<INTERFACE><PAGE><TEST NAME=solo FOCUS></TEST></PAGE></INTERFACE>");
    ASSERT_EQ(open("one.iml"), kLibErrNone);
    EXPECT_EQ(focusedName(), "solo");  // a lone focusable element takes the focus

    write("three.iml",
          "<INTERFACE><PAGE><TEST NAME=a FOCUS></TEST><TEST NAME=plain></TEST><TEST NAME=b FOCUS></TEST>"
          "<TEST NAME=c FOCUS></TEST></PAGE></INTERFACE>");
    ASSERT_EQ(open("three.iml"), kLibErrNone);
    EXPECT_EQ(focusedName(), "a");
    // Starts from a, which got the focus on opening. Forward goes a, b, c and wraps to a; with
    // Shift it wraps back from a to c and then goes to b. The element plain hands out no focus id,
    // so the ring passes over it.
    const struct {
        uint32_t modifiers;
        const char* then;
    } steps[] = {{0, "b"}, {0, "c"}, {0, "a"}, {kImlModShift, "c"}, {kImlModShift, "b"}};
    for (const auto& step : steps) {
        key('\t', kImlKeyFocus, step.modifiers);
        EXPECT_EQ(focusedName(), step.then);
    }
    EXPECT_EQ(beeps, 0);

    // The focus is on b here. The key would move it to c, but the client's refusal of the leaving
    // event stops the move.
    focusLeavingAnswer = kImlErrVetoed;
    key('\t', kImlKeyFocus);
    EXPECT_EQ(focusedName(), "b");  // the client kept it
}

TEST_F(MarkupContext, Shortcuts) {
    write("index.iml",
          "<INTERFACE><PAGE><TEST NAME=ok KEYS='+'></TEST><TEST NAME=save KEYS=s></TEST></PAGE></INTERFACE>");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    // KEYS='+' stands for both confirming keys, Return and Enter. A letter needs the Command
    // modifier and matches in either case, so a bare s finds no taker. kImlModNoShortcuts switches
    // the matching off even for Return.
    const struct {
        uint8_t character, code;
        uint32_t modifiers;
        const char* target;  // "" when nothing takes it (a beep)
    } cases[] = {
        {'\r', kImlKeyConfirm, 0, "ok"},      {3, kImlKeyEnter, 0, "ok"},
        {'s', 1, kImlModCommand, "save"},     {'S', 1, kImlModCommand, "save"},
        {'s', 1, 0, ""},                       {'\r', kImlKeyConfirm, kImlModNoShortcuts, ""},
    };
    // beeps runs on through the whole table, so the expectation is a running total: it stays 0 for
    // the first four cases and ends at 2.
    int expectedBeeps = 0;
    for (const auto& c : cases) {
        gMessages.clear();
        key(c.character, c.code, c.modifiers);
        if (*c.target) {
            // Compares the whole list, so the target must get the shortcut message exactly once
            // and nothing besides.
            EXPECT_EQ(messagesOf(c.target), (std::vector<int32_t>{kImlMsgShortcut})) << int(c.character);
        } else {
            ++expectedBeeps;
        }
        EXPECT_EQ(beeps, expectedBeeps) << int(c.character);
    }
    click(500, 500);  // nothing there: no beep
    EXPECT_EQ(beeps, expectedBeeps);
}

TEST_F(MarkupContext, LaterElementsTakeClicksAndDrawOnTop) {
    write("index.iml",
          "<INTERFACE><PAGE><TEST NAME=under RECT='0,0,50,50'></TEST><TEST NAME=over RECT='20,20,80,80'></TEST>"
          "<TEST NAME=hidden RECT='0,0,100,100'></TEST></PAGE></INTERFACE>");
    // This element comes last and covers everything, so it would head the clicks and end the
    // drawing if its invisibility were ignored. The answer is set before the document opens.
    gHidden["hidden"] = true;
    ASSERT_EQ(open(nullptr), kLibErrNone);
    gMessages.clear();
    // The point 30,30 lies in both 0..50 and 20..80, and the later element gets it; 10,10 lies in
    // under alone. Neither element has TAKES, yet the first click is not passed down to under, so
    // the topmost hit ends the search.
    click(30, 30);
    click(10, 10);
    const IntRect area{0, 0, 100, 100};
    Iml_DrawContext(context, &area);
    Iml_ContextIdle(context);
    // No element takes focus ids on this page, so the key adds nothing to the log compared below.
    key('x', 1);
    EXPECT_EQ(gMessages, (std::vector<std::pair<std::string, int32_t>>{
                             {"over", kImlMsgClick}, {"under", kImlMsgClick},
                             {"under", kImlMsgDraw}, {"over", kImlMsgDraw},
                             {"under", kImlMsgIdle}, {"over", kImlMsgIdle}}));
}

TEST_F(MarkupContext, LinksBetweenPagesAndDocuments) {
    write("index.iml", kTwoPages);
    write("next.iml", "<INTERFACE><PAGE NAME=first></PAGE><PAGE NAME=second></PAGE></INTERFACE>");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "one");
    click(5, 5);  // #two: the same document again, at page two
    EXPECT_STREQ(Iml_CurrentPageName(context), "two");
    EXPECT_EQ(context->fileName, "index.iml");
    click(5, 5);  // next.iml: its first page
    EXPECT_STREQ(Iml_CurrentPageName(context), "first");
    EXPECT_EQ(context->fileName, "next.iml");
    // Collected by client from the page-opened events: one name for the opening and one for each
    // followed link.
    EXPECT_EQ(pagesShown, (std::vector<std::string>{"one", "two", "first"}));

    ASSERT_EQ(open("index.iml", "nowhere"), kLibErrNone);  // an unknown page opens the first
    EXPECT_STREQ(Iml_CurrentPageName(context), "one");
    ASSERT_EQ(Iml_GoToPage(context, "nowhere"), kLibErrNone);  // but going there shows none
    EXPECT_EQ(Iml_CurrentPageName(context), nullptr);
    ASSERT_EQ(Iml_GoToPage(context, "two"), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "two");
}

TEST_F(MarkupContext, Scripts) {
    write("index.iml",
          "<INTERFACE><PAGE><TEST NAME=beep SCRIPT=BEEP HREF='#x' TAKES RECT='0,0,10,10'></TEST>"
          "<TEST NAME=web HREF='https://example.com/a b' TAKES RECT='20,0,30,10'></TEST>"
          "<TEST NAME=mail HREF='mailto:someone@example.com' TAKES RECT='40,0,50,10'></TEST></PAGE></INTERFACE>");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    // This element has both a SCRIPT and an HREF to a page that does not exist. Following the link
    // would leave no current page, so a page name that is still there proves that the script took
    // its place.
    click(5, 5);
    EXPECT_EQ(beeps, 1);
    EXPECT_NE(Iml_CurrentPageName(context), nullptr);  // the HREF was not followed
    // The space in the address is escaped as %20 before the host gets it.
    click(25, 5);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a%20b"}));
    click(45, 5);  // handed on, and refused as no web address
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(beeps, 2);

    // The script name is matched whatever its case, and with or without the brackets after it.
    for (const char* quit : {"QUIT ()", "quit"}) {
        write("quit.iml", std::string("<INTERFACE><PAGE><TEST NAME=q SCRIPT='") + quit +
                              "' TAKES RECT='0,0,10,10'></TEST></PAGE></INTERFACE>");
        // The first round still has the context from SetUp. The second has to attach anew, because
        // the quit of the first round emptied the context list.
        if (!attached()) {
            ASSERT_EQ(Iml_AttachWindow(nullptr, nullptr, client, this, &context), kLibErrNone);
        }
        ASSERT_EQ(open("quit.iml"), kLibErrNone);
        click(5, 5);
        EXPECT_EQ(imlGlobals().contexts, nullptr) << quit;
        // The quit detached the context, so the pointer is dropped before attached() or another
        // attach uses it.
        context = nullptr;
    }
}

TEST_F(MarkupContext, DocumentProblems) {
    std::filesystem::create_directories(dir.file("empty"));
    std::filesystem::create_directories(dir.file("sub"));
    write("sub/index.iml", "<INTERFACE><PAGE NAME=inner></PAGE></INTERFACE>");
    write("noface.iml", "<PAGE></PAGE>");
    write("nopage.iml", "<INTERFACE></INTERFACE>");
    // The markup itself is 36 characters long, 11 + 6 + 7 + 12, so the padding makes this file
    // 204801 bytes, one past the limit. The next file is exactly 204800 bytes, which still opens.
    write("big.iml", "<INTERFACE><PAGE></PAGE></INTERFACE>" + std::string(204801 - 36, ' '));
    write("fits.iml", "<INTERFACE><PAGE></PAGE></INTERFACE>" + std::string(204800 - 36, ' '));
    EXPECT_EQ(open("empty"), kImlErrNoIndex);
    EXPECT_EQ(open("noface.iml"), kImlErrNoInterface);
    EXPECT_EQ(open("nopage.iml"), kImlErrNoInterface);
    EXPECT_EQ(open("big.iml"), kLibErrNoMemory);
    EXPECT_EQ(open("missing.iml"), kLibErrFileNotFound);
    // A name that climbs out of the folder must fail; which error it gives is left open.
    EXPECT_NE(open("../x.iml"), kLibErrNone);
    EXPECT_EQ(context->tree, nullptr);  // a failed open leaves the context empty
    EXPECT_EQ(open("fits.iml"), kLibErrNone);
    // A name that is a folder opens the index.iml inside it, which the empty folder above could
    // not offer.
    EXPECT_EQ(open("sub"), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "inner");
}

TEST_F(MarkupContext, DocumentInAContainer) {
    FileInfo box{};
    std::strcpy(box.name, "pages.chnk");
    // The box is one file on disk that also counts as a directory. That is why the document can be
    // written into it under the name index.iml and later found by opening pages.chnk as if it were
    // a folder.
    box.exists = box.writable = box.isDirectory = box.isContainer = 1;
    box.size = 4;
    ASSERT_EQ(File_Create(dir.path().c_str(), box), kLibErrNone);
    const std::string text = kTwoPages;
    MemHandle h = Mem_NewHandleFromBytes(text.data(), text.size());
    const std::string path = dir.file("pages.chnk");
    ASSERT_EQ(File_WriteHandle(path.c_str(), "index.iml", false, 0, 0, h), kLibErrNone);
    // The write does not take over the handle, so the test disposes it once the text is stored.
    Mem_DisposeHandle(h);
    ASSERT_EQ(open("pages.chnk", "two"), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "two");
    ASSERT_EQ(Iml_GoToPage(context, "one"), kLibErrNone);
    click(5, 5);  // #two, read from the container again
    EXPECT_STREQ(Iml_CurrentPageName(context), "two");
}

TEST_F(MarkupContext, InterfaceSettings) {
    write("index.iml",
          "<INTERFACE NAME=other><PAGE NAME=x></PAGE></INTERFACE>"
          "<INTERFACE NAME=main WIDTH=640 HEIGHT=480 TITLE='Main' FGCOLOR=#F00 BGCOLOR=#00F><PAGE NAME=m></PAGE>"
          "</INTERFACE>");
    // Asks for an interface by name instead of a page. The first interface in the file is passed
    // over, which page m, found in the second one alone, shows.
    ASSERT_EQ(Iml_OpenInterface(context, dir.path().c_str(), nullptr, "Main", nullptr), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "m");
    EXPECT_EQ(context->interfaceRect.right, 640);
    EXPECT_EQ(context->interfaceRect.bottom, 480);
    EXPECT_EQ(context->title, u"Main");
    // Each digit of a three-digit colour is doubled and the alpha is full: #F00 becomes FF, 00, 00
    // and gives 0xFFFF0000.
    EXPECT_EQ(Iml_ColourValue(context->foreground), 0xFFFF0000u);
    EXPECT_EQ(Iml_ColourValue(context->background), 0xFF0000FFu);
    // Unlike an unknown page, which falls back to the first one, an unknown interface is an error.
    EXPECT_EQ(Iml_OpenInterface(context, dir.path().c_str(), nullptr, "absent", nullptr), kLibErrNotFound);
}

}  // namespace

namespace {

// A document in one language whose link names its own page. Since the page names differ between
// the variants, a click that landed in the wrong variant would show.
std::string variant(const char* iso, const char* page) {
    return std::string("<INTERFACE LANGUAGE=") + iso + " ISO_639_1=" + iso + "><PAGE NAME=" + page +
           "><TEST NAME=x HREF='#" + page + "' TAKES RECT='0,0,10,10'></TEST></PAGE></INTERFACE>";
}

TEST_F(MarkupContext, LanguageVariants) {
    std::filesystem::create_directories(dir.file("cat/en"));
    std::filesystem::create_directories(dir.file("cat/de"));
    write("cat/en/index.iml", variant("en", "english"));
    write("cat/de/index.iml", variant("de", "deutsch"));
    // The languages stand in order of preference. No variant is French, so the search goes on to
    // en.
    ASSERT_EQ(Iml_SetLanguage(context, "fr,en"), kLibErrNone);
    ASSERT_EQ(open("cat"), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "english");
    EXPECT_EQ(Iml_CountInterfaces(context->catalogue, nullptr), 2);

    // Forgets the events of attaching and opening, so that front() below is the first event of the
    // language change itself.
    events.clear();
    // With a document open, setting the language is enough to switch to the matching variant; no
    // second open is needed.
    ASSERT_EQ(Iml_SetLanguage(context, "de"), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(context), "deutsch");
    EXPECT_EQ(events.front(), kImlEventLanguageChanging);
    EXPECT_EQ(click(5, 5), kLibErrNone);  // its own link stays in the variant's document
    EXPECT_STREQ(Iml_CurrentPageName(context), "deutsch");

    // Closes the document first, so the next language setting has nothing to switch and the
    // variant is chosen by the open that follows.
    ASSERT_EQ(Iml_OpenInterface(context, 0, nullptr, nullptr, nullptr), kLibErrNone);
    std::filesystem::remove_all(dir.file("cat/en"));
    ASSERT_EQ(Iml_SetLanguage(context, "fr,en"), kLibErrNone);
    ASSERT_EQ(open("cat"), kLibErrNone);  // nothing suits: the second search takes any
    EXPECT_STREQ(Iml_CurrentPageName(context), "deutsch");
}

TEST_F(MarkupContext, FolderLinkingToItselfEnds) {
    std::filesystem::create_directories(dir.file("loop"));
    // The link again points to the folder it lies in, so loop/again/again and so on all lead back
    // to the same place. A walk that followed it without a stop would not end.
    std::filesystem::create_directory_symlink(".", dir.file("loop/again"));
    ImlNode *catalogue = nullptr, *document = nullptr;
    // The walk ends without finding a document and says so. Opening the same folder by name
    // reports the missing index instead.
    EXPECT_EQ(Iml_BuildCatalogue(dir.path().c_str(), "loop", &catalogue, &document), kLibErrFileNotFound);
    EXPECT_EQ(open("loop"), kImlErrNoIndex);
}

}  // namespace

#include "lib/graphics/window.h"
#include "lib/graphics/pixel_buffer.h"
#include "tests/support/keep_libraries.h"

namespace {

// A window of the offscreen driver, and what its back buffer holds.
class MarkupWindow : public MarkupContext {
protected:
    void SetUp() override {
        MarkupContext::SetUp();
        const IntRect frame{0, 0, 64, 48};
        window = Window_New("markup", &frame, 8, false);
        // Leaves just this SetUp. A derived SetUp goes on after the call, which is why
        // MarkupButtons looks at window again before using it.
        if (!window) GTEST_SKIP() << "no SDL video here";
        // Starts from the host already in place, so the beep and program stubs of the base fixture
        // stay and the image decoder alone is replaced.
        ImlHost host = imlGlobals().host;
        // Every image file decodes to a 2 × 2 checker of red and blue.
        host.decodeImage = [](MemHandle, GraphicsObject** image, GraphicsObject** mask, TransparencyInfo*) {
            const IntRect r{0, 0, 2, 2};
            *image = Bitmap_Create(&r, kPixelX888, nullptr);
            *mask = nullptr;
            if (Bitmap_LockPixels(*image, nullptr, nullptr) != kLibErrNone) return LibStatus(kLibErrNoMemory);
            const Bitmap* bm = (*image)->bitmap;
            // Red where x + y is even, blue where it is odd. Each pixel is four bytes, and a row
            // is found through rowBytes, which may be more than the 8 bytes two pixels need.
            const uint32_t checker[2][2] = {{0xFF0000, 0x0000FF}, {0x0000FF, 0xFF0000}};
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) std::memcpy(bm->baseAddress + y * bm->rowBytes + x * 4, &checker[y][x], 4);
            Bitmap_UnlockPixels(*image, nullptr);
            return LibStatus(kLibErrNone);
        };
        Iml_SetHost(host);
    }
    // The base part shuts the library down first, so contexts are detached while their window
    // still exists. window is null here when SDL gave none or when the test disposed of it itself.
    void TearDown() override {
        MarkupContext::TearDown();
        testing_support::keepLoadedLibrariesMapped();
        if (window) Window_Dispose(window);
    }
    // Gives the colour as 0xRRGGBB, the form in which the expectations are written.
    uint32_t pixel(int x, int y) const { return markup_test::windowPixel(window, x, y); }
    WindowRef window = nullptr;
};

// The window starts with kind 8. The first attach puts in kImlWindowKind and the second finds it
// already set, so detaching the second changes nothing and detaching the first brings the 8 back.
TEST_F(MarkupWindow, KindStaysUntilTheContextThatSetItDetaches) {
    ImlContextPrivate *first = nullptr, *second = nullptr;
    ASSERT_EQ(Iml_AttachWindow(window, nullptr, nullptr, nullptr, &first), kLibErrNone);
    EXPECT_EQ(window->kind, kImlWindowKind);
    ASSERT_EQ(Iml_AttachWindow(window, nullptr, nullptr, nullptr, &second), kLibErrNone);
    Iml_DetachContext(second);
    EXPECT_EQ(window->kind, kImlWindowKind);
    Iml_DetachContext(first);
    EXPECT_EQ(window->kind, 8);
}

TEST_F(MarkupWindow, ContextsOfAClosedWindowArePurged) {
    ImlContextPrivate* attachedHere = nullptr;
    ASSERT_EQ(Iml_AttachWindow(window, nullptr, nullptr, nullptr, &attachedHere), kLibErrNone);
    Window_Dispose(window);
    // Keeps TearDown from disposing the window a second time.
    window = nullptr;
    Iml_PurgeClosedWindows();
    // attachedHere is compared as an address and not followed, since the purge has removed the
    // context it pointed to.
    for (ImlContextPrivate* c = imlGlobals().contexts; c; c = c->next) EXPECT_NE(c, attachedHere);
}

TEST_F(MarkupWindow, PageDrawnWithItsColourOrTiledBackground) {
    const IntRect bounds{0, 0, 64, 48};
    ImlContextPrivate* shown = nullptr;
    ASSERT_EQ(Iml_AttachWindow(window, &bounds, nullptr, nullptr, &shown), kLibErrNone);
    write("plain.iml", "<INTERFACE BGCOLOR=#0F0 BACKGROUND=missing.png><PAGE></PAGE></INTERFACE>");
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), "plain.iml", nullptr, nullptr), kLibErrNone);
    EXPECT_EQ(shown->backgroundImage, nullptr);  // a missing background opens without one
    ASSERT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone);
    EXPECT_EQ(pixel(0, 0), 0x00FF00u);
    EXPECT_EQ(pixel(63, 47), 0x00FF00u);

    write("paper.png", "any bytes");
    write("tiled.iml", "<INTERFACE BGCOLOR=#0F0 BACKGROUND=paper.png><PAGE></PAGE></INTERFACE>");
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), "tiled.iml", nullptr, nullptr), kLibErrNone);
    ASSERT_NE(shown->backgroundImage, nullptr);
    // The tile repeats every two pixels, red where x + y is even: 10 + 10 gives red, 11 + 10 blue
    // and 19 + 19 red. Right and bottom are exclusive, so 19 is the last column and row redrawn.
    const IntRect part{10, 10, 20, 20};
    ASSERT_EQ(Iml_DrawContext(shown, &part), kLibErrNone);
    EXPECT_EQ(pixel(10, 10), 0xFF0000u);
    EXPECT_EQ(pixel(11, 10), 0x0000FFu);
    EXPECT_EQ(pixel(19, 19), 0xFF0000u);
    EXPECT_EQ(pixel(9, 9), 0x00FF00u);  // outside the area: as drawn before
}

TEST_F(MarkupWindow, MissingImageIsRemembered) {
    write("index.iml", "<INTERFACE><PAGE></PAGE></INTERFACE>");
    write("here.png", "bytes");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    GraphicsObject *image = nullptr, *mask = nullptr;
    TransparencyInfo transparency{};
    EXPECT_EQ(Iml_LoadImage(context, "gone.png", &image, &mask, &transparency), kLibErrFileNotFound);
    // The failed first load was noted in the cache, so the second answers without an error but
    // with no image. A caller has to check the image as well as the status.
    EXPECT_EQ(Iml_LoadImage(context, "gone.png", &image, &mask, &transparency), kLibErrNone);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(Iml_LoadImage(context, "here.png", &image, &mask, &transparency), kLibErrNone);
    ASSERT_NE(image, nullptr);
    GraphicsObject* again = nullptr;
    EXPECT_EQ(Iml_LoadImage(context, "here.png", &again, &mask, &transparency), kLibErrNone);
    EXPECT_EQ(again, image);  // from the cache
    // The failed name takes an entry of its own beside the loaded one, and asking again adds none.
    EXPECT_EQ(context->images.size(), 2u);
}

}  // namespace

namespace {

class MarkupFrame : public MarkupContext {
protected:
    void SetUp() override {
        MarkupContext::SetUp();
        // Has to follow the base SetUp, which begins with a shutdown. It brings in the tags the
        // library supplies, such as FRAME.
        ASSERT_EQ(Iml_Init(), kLibErrNone);
    }
    // The innermost context that shows a page.
    ImlContextPrivate* innermost() {
        // Starts at the fixture's context and steps to a context whose parent is the deepest one
        // found so far. On a page without frames no context has such a parent, so the fixture's
        // own context comes back.
        ImlContextPrivate* deepest = context;
        for (ImlContextPrivate* c = imlGlobals().contexts; c; c = c->next)
            if (c->parent == deepest) deepest = c, c = imlGlobals().contexts;
        return deepest;
    }
};

TEST_F(MarkupFrame, ShowsAPageOfTheNamedDocument) {
    // Both documents have a page called two, so the page name alone does not tell which one the
    // frame opened. The tests below also look at fileName and at the element inside.
    write("other.iml", "<INTERFACE><PAGE NAME=one></PAGE><PAGE NAME=two><TEST NAME=inner FOCUS></TEST></PAGE></INTERFACE>");
    write("index.iml",
          "<INTERFACE><PAGE NAME=top><FRAME SOURCE='other.iml#two' RECT='10,10,110,60'></FRAME></PAGE>"
          "<PAGE NAME=two><TEST NAME=own></TEST></PAGE>"
          "<PAGE NAME=self><FRAME SOURCE='#two' RECT='0,0,50,50'></FRAME></PAGE></INTERFACE>");
    ASSERT_EQ(open(nullptr), kLibErrNone);
    ImlContextPrivate* child = innermost();
    ASSERT_NE(child, context);
    EXPECT_STREQ(Iml_CurrentPageName(child), "two");
    EXPECT_EQ(child->fileName, "other.iml");
    EXPECT_EQ(child->bounds.left, 10);
    EXPECT_EQ(focusedName(), "");  // the focus is held inside the frame
    ImlElement* focused = Iml_GetFocus(child, nullptr, nullptr);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(nameOf(focused->node), "inner");

    // A SOURCE that is just a page name refers to the document the frame stands in, so the child
    // shows page two of index.iml this time.
    ASSERT_EQ(Iml_GoToPage(context, "self"), kLibErrNone);
    child = innermost();
    ASSERT_NE(child, context);
    EXPECT_STREQ(Iml_CurrentPageName(child), "two");
    EXPECT_EQ(child->fileName, "index.iml");
    ASSERT_EQ(Iml_GoToPage(context, "two"), kLibErrNone);
    EXPECT_EQ(innermost(), context);  // the frame's context went with its page
}

TEST_F(MarkupFrame, RefusesWebAddressesAndEndlessNesting) {
    write("web.iml", "<INTERFACE><PAGE><FRAME SOURCE='http://example.com/x.iml'></FRAME></PAGE></INTERFACE>");
    EXPECT_EQ(open("web.iml"), -8400);
    // The document frames itself, so each nested context would open another. The library gives up
    // with kLibErrState, and the outermost open fails with it.
    write("index.iml", "<INTERFACE><PAGE><FRAME SOURCE='index.iml' RECT='0,0,10,10'></FRAME></PAGE></INTERFACE>");
    EXPECT_EQ(open(nullptr), kLibErrState);
    EXPECT_EQ(imlGlobals().contexts, context);  // every nested context is gone again
    // The fixture's context heads the list and has no successor, so it is the one context left.
    EXPECT_EQ(context->next, nullptr);
}

}  // namespace

#include <SDL.h>

#include "lib/graphics/canvas.h"
#include "lib/markup/iml_elements.h"

namespace {

// Buttons on a window; an image file holding six hex digits decodes to a 2 × 2 image of that colour.
class MarkupButtons : public MarkupWindow {
protected:
    void SetUp() override {
        MarkupWindow::SetUp();
        // The base SetUp may have skipped for want of a window, and its return does not end this
        // function.
        if (!window) return;
        ASSERT_EQ(Iml_Init(), kLibErrNone);
        ImlHost host = imlGlobals().host;
        host.decodeImage = [](MemHandle bytes, GraphicsObject** image, GraphicsObject** mask, TransparencyInfo*) {
            // The digits read as one number are the pixel itself: "0000FF" gives 0x0000FF, blue.
            // std::stoul throws when it finds no hex digit, so image files in this fixture must
            // hold real ones.
            const uint32_t colour = std::stoul(std::string(*bytes, Mem_GetHandleSize(bytes)), nullptr, 16);
            const IntRect r{0, 0, 2, 2};
            *image = Bitmap_Create(&r, kPixelX888, nullptr);
            *mask = nullptr;
            if (!*image || Bitmap_LockPixels(*image, nullptr, nullptr) != kLibErrNone) return LibStatus(kLibErrNoMemory);
            const Bitmap* bm = (*image)->bitmap;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) std::memcpy(bm->baseAddress + y * bm->rowBytes + x * 4, &colour, 4);
            Bitmap_UnlockPixels(*image, nullptr);
            return LibStatus(kLibErrNone);
        };
        Iml_SetHost(host);
        write("red.img", "FF0000");
        write("blue.img", "0000FF");
        write("green.img", "00FF00");
        const IntRect bounds{0, 0, 64, 48};
        // The fixture's windowless context stays attached beside this one, and both report to the
        // same client. Tests on buttons go through shown and press(), not through key() and
        // click(), which talk to the other context.
        ASSERT_EQ(Iml_AttachWindow(window, &bounds, client, this, &shown), kLibErrNone);
    }
    // Wraps the markup in page one of a white document with an empty page two as a target for
    // links, then opens and draws it. The result is that of the opening; the status of the drawing
    // is not passed on.
    LibStatus show(const std::string& page) {
        write("index.iml", "<INTERFACE BGCOLOR=#FFF><PAGE NAME=one>" + page + "</PAGE><PAGE NAME=two></PAGE></INTERFACE>");
        const LibStatus err = Iml_OpenInterface(shown, dir.path().c_str(), nullptr, nullptr, nullptr);
        if (err == kLibErrNone) Iml_DrawContext(shown, nullptr);
        return err;
    }
    // Gives the first element with this NAME, or null. Most callers follow the result at once, so
    // a misspelt name crashes rather than fails.
    ImlElement* element(const char* name) {
        for (ImlElement* e = shown->elements; e; e = e->next)
            if (nameOf(e->node) == name) return e;
        return nullptr;
    }
    // Goes before press(), because the tracking inside the press reads its motion and release from
    // the SDL queue. The points are in the window's coordinates.
    void push(uint32_t type, int x, int y) { ASSERT_TRUE(markup_test::pushMouse(window, type, x, y)); }
    LibStatus press(int x, int y) {
        ImlEventResult result;
        ImlMouseEvent event;
        event.local = IntPoint{x, y};
        event.window = window;
        return Iml_MouseDownEvent(shown, event, result);
    }
    // Picks out the four events of a tracked press. PressTracking shows their meaning: 12 starts
    // it, 13 comes when the pointer leaves, 14 when it returns, and 15 ends it.
    std::vector<int32_t> buttonEvents() const {
        std::vector<int32_t> out;
        for (const int32_t e : events)
            if (e >= 12 && e <= 15) out.push_back(e);
        return out;
    }
    ImlContextPrivate* shown = nullptr;
};

TEST_F(MarkupButtons, WithoutALinkTheDimStateAndNoReaction) {
    ASSERT_EQ(show("<BUTTON NAME=off RECT='0,0,20,20' KEYS=+><IMAGE SRC=red.img DIM=blue.img></IMAGE></BUTTON>"
                   "<IMG NAME=img SRC=green.img RECT='30,0,40,10'></IMG>"),
              kLibErrNone);
    EXPECT_EQ(pixel(5, 5), 0x0000FFu);   // dim
    EXPECT_EQ(pixel(35, 5), 0x00FF00u);  // SRC, its dim falling back to it
    // Neither element has an HREF, so no press should be tracked. The queued release is there in
    // case one is, since tracking would look for it.
    push(SDL_MOUSEBUTTONUP, 5, 5);
    press(5, 5);
    ImlEventResult result;
    // KEYS=+ would claim Return if the button could react; the empty event list shows that it does
    // not.
    Iml_KeyEvent(shown, ImlKeyEvent{'\r', kImlKeyConfirm, 0}, result);
    EXPECT_EQ(buttonEvents(), std::vector<int32_t>{});
    int16_t cursor = -1;
    Iml_SendElementMessage(shown, element("off"), kImlMsgCursor, nullptr, &cursor);
    EXPECT_EQ(cursor, kImlCursorArrow);
    // Nobody read the queued release, and left in the queue it would end the press of a later
    // test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(MarkupButtons, WithoutImagesAPushButton) {
    ASSERT_EQ(show("<IMG NAME=push TITLE='Press me' RECT='0,0,60,20' HREF='#two'></IMG>"), kLibErrNone);
    // Preset to a value the call must replace, so the 0 below is known to have been written.
    int highlight = -1;
    std::string title;
    ASSERT_TRUE(Iml_ButtonIsControl(element("push")->data, &highlight, &title));
    EXPECT_EQ(title, "Press me");
    EXPECT_EQ(highlight, 0);
    EXPECT_EQ(pixel(0, 0), 0x000000u);  // its frame
}

TEST_F(MarkupButtons, ValueChoosesTheImage) {
    const std::string images = "<IMAGE SRC=red.img></IMAGE><IMAGE SRC=blue.img></IMAGE><IMAGE SRC=green.img></IMAGE>";
    // VALUE counts from 0, so 2 picks the third image, green. With three images 3 is past the end,
    // and the button draws a placeholder instead of failing.
    ASSERT_EQ(show("<BUTTON NAME=b RECT='0,0,20,20' HREF=x VALUE=2>" + images +
                   "</BUTTON><BUTTON NAME=c RECT='40,0,60,20' HREF=x VALUE=3>" + images + "</BUTTON>"),
              kLibErrNone);
    EXPECT_EQ(pixel(10, 10), 0x00FF00u);
    EXPECT_EQ(pixel(40, 0), 0x000000u);  // the placeholder's frame
    EXPECT_EQ(pixel(42, 1), 0xC00000u);  // its pattern
    EXPECT_EQ(pixel(41, 1), 0xFFFFFFu);
}

TEST_F(MarkupButtons, PressTracking) {
    ASSERT_EQ(show("<BUTTON NAME=go RECT='0,0,20,20' HREF='#two'><IMAGE SRC=red.img LIT=blue.img></IMAGE></BUTTON>"),
              kLibErrNone);
    int16_t cursor = -1;
    Iml_SendElementMessage(shown, element("go"), kImlMsgCursor, nullptr, &cursor);
    EXPECT_EQ(cursor, kImlCursorHand);
    // The rectangle ends at 20, so 30,30 is outside: the press starts, leaves and ends there, and
    // the link is not followed.
    push(SDL_MOUSEMOTION, 30, 30);
    push(SDL_MOUSEBUTTONUP, 30, 30);
    press(5, 5);
    EXPECT_EQ(buttonEvents(), (std::vector<int32_t>{12, 13, 15}));
    EXPECT_STREQ(Iml_CurrentPageName(shown), "one");  // released outside: nothing followed

    // Now the pointer leaves and comes back before the release at 10,10, which gives the event 14
    // and follows the link to page two.
    events.clear();
    push(SDL_MOUSEMOTION, 30, 30);
    push(SDL_MOUSEMOTION, 10, 10);
    push(SDL_MOUSEBUTTONUP, 10, 10);
    press(5, 5);
    EXPECT_EQ(buttonEvents(), (std::vector<int32_t>{12, 13, 14, 15}));
    EXPECT_STREQ(Iml_CurrentPageName(shown), "two");
}

}  // namespace

namespace {

// Drops the alpha, so the result can be compared with what pixel() returns.
uint32_t rgb(ArgbColor c) { return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue; }

TEST_F(MarkupButtons, BorderFillLeavesTheChippedCorner) {
    ASSERT_EQ(show("<BORDER NAME=b RECT='4,4,44,40' BGCOLOR=#00F LINE=NONE CHIPPED></BORDER>"), kLibErrNone);
    EXPECT_EQ(pixel(10, 30), 0x0000FFu);
    EXPECT_EQ(pixel(40, 20), 0x0000FFu);
    EXPECT_EQ(pixel(40, 36), 0xFFFFFFu);  // the 16 × 16 corner
    // The corner starts at 44 - 16 = 28 across and 40 - 16 = 24 down. So 29,25 is inside it, while
    // 27,25 just beside it is filled.
    EXPECT_EQ(pixel(29, 25), 0xFFFFFFu);
    EXPECT_EQ(pixel(27, 25), 0x0000FFu);
}

TEST_F(MarkupButtons, BorderBevelRings) {
    ASSERT_EQ(show("<BORDER NAME=b RECT='10,10,50,40' BGCOLOR=#808080 INDENT=2 LINE=NONE></BORDER>"), kLibErrNone);
    const ArgbColor white{255, 255, 255, 255}, grey{255, 0x80, 0x80, 0x80};
    // The outer rings are shaded from the white page around the border, the inner ones from its
    // own grey fill. Along the top the outer rings are dark and the inner light; along the bottom
    // it is the other way round.
    ArgbColor outerDark = white, outerLight = white, innerDark = grey, innerLight = grey;
    Geom_DarkenColor(&outerDark), Geom_LightenColor(&outerLight);
    Geom_DarkenColor(&innerDark), Geom_LightenColor(&innerLight);
    // Two outer rings on and outside the rectangle, two inner ones from one pixel inside.
    EXPECT_EQ(pixel(30, 9), rgb(outerDark));
    EXPECT_EQ(pixel(30, 10), rgb(outerDark));
    EXPECT_EQ(pixel(30, 11), rgb(innerLight));
    EXPECT_EQ(pixel(30, 12), rgb(innerLight));
    EXPECT_EQ(pixel(30, 13), rgb(grey));
    EXPECT_EQ(pixel(30, 38), rgb(innerDark));
    EXPECT_EQ(pixel(30, 39), rgb(innerDark));
    EXPECT_EQ(pixel(30, 40), rgb(outerLight));
    EXPECT_EQ(pixel(30, 41), rgb(outerLight));
}

TEST_F(MarkupButtons, BorderRuleOpensAroundItsTitle) {
    // Top and bottom are both 20, so the border has no height and is drawn as a single line across
    // row 20.
    ASSERT_EQ(show("<BORDER NAME=rule RECT='0,20,64,20' TITLE='Hi'></BORDER>"), kLibErrNone);
    EXPECT_EQ(pixel(1, 20), 0x000000u);
    EXPECT_EQ(pixel(62, 20), 0x000000u);
    int firstOpen = -1, lastOpen = -1;
    for (int x = 0; x < 64; ++x) {
        // The letters of the title may put black pixels into the gap, so just its first and last
        // open pixel are kept. Their midpoint is compared with 32, half of the 64 pixels.
        if (pixel(x, 20) == 0x000000u) continue;
        if (firstOpen < 0) firstOpen = x;
        lastOpen = x;
    }
    ASSERT_GT(firstOpen, 5);
    EXPECT_LT(lastOpen, 58);
    EXPECT_NEAR((firstOpen + lastOpen) / 2.0, 32, 2.0);  // centred
}

TEST_F(MarkupButtons, LongBorderTitlesAreShortenedWithDots) {
    GraphicsObject* canvas = shown->canvas;
    // Set before any measuring, because the fitting and the checks below measure with the same
    // canvas and must see the same size.
    Canvas_SetTextSize(canvas, 9);
    const std::string title = "A border title far too long to fit two hundred pixels of a three hundred pixel border";
    bool shortened = false;
    // The title may take two thirds of the border, here 200 of 300 pixels. The kept part comes
    // back without the dots; shortened tells the caller to add them.
    const std::string kept = Iml_FitBorderTitle(canvas, title, 300 * 2 / 3, &shortened);
    ASSERT_TRUE(shortened);
    const auto width = [&](const std::string& t) { return Canvas_TextWidth(canvas, t.data(), int32_t(t.size())); };
    EXPECT_GT(width(title), 200);
    EXPECT_LE(width(kept + "..."), 200);
    // One character more would no longer fit, so the kept part is the longest possible and not
    // merely short enough.
    EXPECT_GT(width(title.substr(0, kept.size() + 1) + "..."), 200);
    // A title that fits comes back whole, and the flag left true by the call above is set back to
    // false.
    EXPECT_EQ(Iml_FitBorderTitle(canvas, "Short", 200, &shortened), "Short");
    EXPECT_FALSE(shortened);
}

}  // namespace

namespace {

TEST_F(MarkupButtons, PopupItems) {
    // ITEMs follow their POPUP as siblings, not as children, and a later POPUP does not end the
    // list. So p also gets the two items written after q, q gets just those two, and the last
    // popup, with no ITEM behind it, shows "none".
    ASSERT_EQ(show("<POPUP NAME=p RECT='0,0,60,16'></POPUP><ITEM TITLE=One/><ITEM TITLE='-'/><ITEM TITLE=Two DEFAULT/>"
                   "<POPUP NAME=q RECT='0,20,60,36'></POPUP><ITEM TITLE='(x'/><ITEM TITLE='a;b'/>"
                   "<POPUP NAME=empty RECT='0,40,60,56'></POPUP>"),
              kLibErrNone);
    std::vector<std::string> items;
    int32_t chosen = -1;
    ASSERT_TRUE(Iml_PopupItems(element("p")->data, &items, &chosen));
    EXPECT_EQ(items, (std::vector<std::string>{"One", "-", "Two", "(x", "a;b"}));  // every ITEM after it
    // The index counts from 0 and includes the "-" line, so the DEFAULT item Two is number 2.
    EXPECT_EQ(chosen, 2);
    MemHandle text = nullptr;
    ASSERT_EQ(Iml_SendElementMessage(shown, element("p"), kImlMsgGetValueText, nullptr, &text), kLibErrNone);
    EXPECT_EQ(std::string(*text, Mem_GetHandleSize(text)), "Two");
    // The value text is handed over in a new handle, which the caller disposes.
    Mem_DisposeHandle(text);
    ASSERT_TRUE(Iml_PopupItems(element("q")->data, &items, &chosen));
    EXPECT_EQ(items, (std::vector<std::string>{"(x", "a;b"}));  // shown as written
    ASSERT_TRUE(Iml_PopupItems(element("empty")->data, &items, &chosen));
    EXPECT_EQ(items, (std::vector<std::string>{"none"}));
}

// A page in one language with a popup whose LANGUAGE attribute makes it list the variants of the
// document instead of ITEMs.
std::string languagePage(const char* iso, const char* page) {
    return std::string("<INTERFACE LANGUAGE=") + iso + " ISO_639_1=" + iso + " TITLE=" + iso + "><PAGE NAME=" + page +
           "><POPUP NAME=lang LANGUAGE RECT='0,0,60,16'></POPUP></PAGE></INTERFACE>";
}

TEST_F(MarkupButtons, LanguagePopup) {
    std::filesystem::create_directories(dir.file("one/en"));
    write("one/en/index.iml", languagePage("en", "english"));
    ASSERT_EQ(Iml_SetLanguage(shown, "en"), kLibErrNone);
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), "one", nullptr, nullptr), kLibErrNone);
    EXPECT_FALSE(element("lang")->visible);  // a single variant: nothing to choose

    std::filesystem::create_directories(dir.file("two/en"));
    std::filesystem::create_directories(dir.file("two/fr"));
    write("two/en/index.iml", languagePage("en", "english"));
    write("two/fr/index.iml", languagePage("fr", "francais"));
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), "two", nullptr, nullptr), kLibErrNone);
    EXPECT_STREQ(Iml_CurrentPageName(shown), "english");
    ASSERT_TRUE(element("lang")->visible);
    std::vector<std::string> items;
    int32_t chosen = -1;
    ASSERT_TRUE(Iml_PopupItems(element("lang")->data, &items, &chosen));
    ASSERT_EQ(items.size(), 2u);
    // The order of the two variants is not assumed. The chosen one is the language on show,
    // English, so the other index is 1 minus that.
    const int32_t english = chosen;
    const int32_t french = 1 - english;
    // The list opens below the box, which ends at 16, in rows of 16, and the extra 8 aims at the
    // middle of a row: y is 24 if French is the first item and 40 if it is the second.
    push(SDL_MOUSEMOTION, 10, 16 + 16 * french + 8);
    push(SDL_MOUSEBUTTONUP, 10, 16 + 16 * french + 8);
    press(5, 5);
    EXPECT_STREQ(Iml_CurrentPageName(shown), "francais");
}

}  // namespace

#include "lib/core/lib_unicode.h"
#include "platform/clipboard.h"

namespace {

// Turns the library's UTF-16 text into UTF-8, so that it can be compared with ordinary string
// literals.
std::string utf8(const std::u16string& s) { return Text_CreateCFStringFromUtf16(s.c_str(), s.size()); }

TEST_F(MarkupButtons, DisplayTextCollapsesWhiteSpace) {
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,64,48'><P>Hello   <B>big</B>  world</TEXTBOX>"
                   "<TEXTBOX NAME=pre RECT='0,0,1,1'><PRE>a\tb\nc  d</PRE></TEXTBOX>"),
              kLibErrNone);
    std::u16string text;
    std::vector<uint32_t> styles;
    ASSERT_TRUE(Iml_TextBoxText(element("t")->data, &text, nullptr, nullptr, &styles));
    // The P opens with two line breaks, and each run of spaces shrinks to one, also across the
    // change of style.
    EXPECT_EQ(utf8(text), "\r\rHello big world");
    EXPECT_EQ(styles, (std::vector<uint32_t>{0, 0, kImlStyleBold, 0}));  // the breaks, Hello, big, world
    ASSERT_TRUE(Iml_TextBoxText(element("pre")->data, &text, nullptr, nullptr, nullptr));
    // Inside PRE the spaces stay as written, a tab becomes four of them and a line feed becomes a
    // carriage return.
    EXPECT_EQ(utf8(text), "a    b\rc  d");
}

TEST_F(MarkupButtons, DisplayLinks) {
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,64,48'><A HREF='#two'>next</A></TEXTBOX>"), kLibErrNone);
    ImlMouseEvent over;
    // The text begins at the top left of the box, so this point lies on the linked word. The
    // second point, 60,40, is still inside the box but off the text, so the hand belongs to the
    // link and not to the whole element.
    over.local = IntPoint{4, 8};
    int16_t cursor = -1;
    Iml_SendElementMessage(shown, element("t"), kImlMsgCursor, &over, &cursor);
    EXPECT_EQ(cursor, kImlCursorHand);
    over.local = IntPoint{60, 40};
    Iml_SendElementMessage(shown, element("t"), kImlMsgCursor, &over, &cursor);
    EXPECT_EQ(cursor, kImlCursorArrow);
    push(SDL_MOUSEBUTTONUP, 4, 8);
    press(4, 8);
    EXPECT_EQ(buttonEvents(), (std::vector<int32_t>{12, 15}));
    EXPECT_STREQ(Iml_CurrentPageName(shown), "two");
}

TEST_F(MarkupButtons, EditableBoxes) {
    ASSERT_EQ(show("<TEXTBOX NAME=digits EDITABLE SINGLE ALLOW=0123456789 RECT='0,0,60,20'></TEXTBOX>"
                   "<TEST NAME=ok KEYS=+></TEST>"
                   "<TEXTBOX NAME=small EDITABLE SIZE=12 RECT='0,20,60,40'>x</TEXTBOX>"
                   "<TEXTBOX NAME=large EDITABLE SIZE=9 RECT='0,20,60,40'>x</TEXTBOX>"),
              kLibErrNone);
    bool single = false;
    ASSERT_TRUE(Iml_TextBoxText(element("small")->data, nullptr, nullptr, &single, nullptr));
    EXPECT_TRUE(single);  // twice 12 reaches 20
    // Twice 9 is 18, which leaves room in the height of 20, so this box takes several lines.
    ASSERT_TRUE(Iml_TextBoxText(element("large")->data, nullptr, nullptr, &single, nullptr));
    EXPECT_FALSE(single);

    ASSERT_EQ(Iml_SetFocus(shown, element("digits"), 0, false), kLibErrNone);
    ImlEventResult result;
    // ALLOW lets the digits in. The "a" is not inserted and counts as a key nobody took, hence the
    // one beep.
    for (const char c : std::string("4a2"))
        Iml_KeyEvent(shown, ImlKeyEvent{uint8_t(c), 1, 0}, result);
    std::string edit;
    Iml_TextBoxText(element("digits")->data, nullptr, &edit, nullptr, nullptr);
    EXPECT_EQ(edit, "42");
    EXPECT_EQ(beeps, 1);  // the refused "a" found no taker

    gMessages.clear();
    Iml_KeyEvent(shown, ImlKeyEvent{'\r', kImlKeyConfirm, 0}, result);  // passes on to KEYS
    EXPECT_EQ(messagesOf("ok"), (std::vector<int32_t>{kImlMsgShortcut}));

    platform::Clipboard clipboard;
    ASSERT_TRUE(clipboard.setText("12a"));
    // Command 5 pastes. One character that is not allowed refuses the whole paste: the text stays
    // 42 and is not filtered to 12.
    Iml_CommandEvent(shown, 5, result);
    Iml_TextBoxText(element("digits")->data, nullptr, &edit, nullptr, nullptr);
    EXPECT_EQ(edit, "42");
    EXPECT_EQ(beeps, 2);
}

TEST_F(MarkupButtons, ClipboardRoundTripAndTheLengthLimit) {
    ASSERT_EQ(show("<TEXTBOX NAME=e EDITABLE RECT='0,0,60,40'>caf&eacute;</TEXTBOX>"), kLibErrNone);
    ASSERT_EQ(Iml_SetFocus(shown, element("e"), 0, false), kLibErrNone);  // selects everything
    ImlEventResult result;
    Iml_CommandEvent(shown, 3, result);  // cut
    platform::Clipboard clipboard;
    EXPECT_EQ(clipboard.text(), "caf\xC3\xA9");
    // Preset so that the empty text below is known to come from the call.
    std::string edit = "?";
    Iml_TextBoxText(element("e")->data, nullptr, &edit, nullptr, nullptr);
    EXPECT_EQ(edit, "");
    Iml_CommandEvent(shown, 5, result);  // paste
    Iml_TextBoxText(element("e")->data, nullptr, &edit, nullptr, nullptr);
    // The box keeps its text in Mac OS Roman, where é is the single byte 8E, while the clipboard
    // holds UTF-8, where it is C3 A9. Cut and paste convert in both directions.
    EXPECT_EQ(edit, "caf\x8E");

    // With everything selected the paste would replace the old text, so the 32768 characters break
    // the limit by themselves. The old text must survive the refusal.
    Iml_CommandEvent(shown, 8, result);  // select all
    ASSERT_TRUE(clipboard.setText(std::string(32768, '7')));
    Iml_CommandEvent(shown, 5, result);
    Iml_TextBoxText(element("e")->data, nullptr, &edit, nullptr, nullptr);
    EXPECT_EQ(edit, "caf\x8E");  // refused whole
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(clipboard.setText("\xE2\x82\xAC\xE2\x80\x8B"));  // a character Mac OS Roman lacks
    Iml_CommandEvent(shown, 5, result);
    EXPECT_EQ(beeps, 2);
}

}  // namespace

namespace {

TEST_F(MarkupButtons, CursorsOverElements) {
    ASSERT_EQ(show("<BUTTON NAME=go RECT='0,0,20,20' HREF=x><IMAGE SRC=red.img></IMAGE></BUTTON>"
                   "<TEXTBOX NAME=e EDITABLE RECT='30,0,60,20'></TEXTBOX>"),
              kLibErrNone);
    // The three points lie over the button with a link, over the editable box and over the bare
    // page, which falls back to the arrow.
    const struct {
        IntPoint at;
        int16_t cursor;
    } cases[] = {{{5, 5}, kImlCursorHand}, {{40, 5}, 1}, {{5, 40}, kImlCursorArrow}};
    for (const auto& c : cases) {
        ImlMouseEvent event;
        event.local = c.at;
        int16_t cursor = -1;
        ASSERT_EQ(Iml_AdjustCursor(shown, event, &cursor), kLibErrNone);
        EXPECT_EQ(cursor, c.cursor) << c.at.h << "," << c.at.v;
    }
}

TEST_F(MarkupButtons, ElementsByIndexAndPreloads) {
    ASSERT_EQ(show("<BUTTON NAME=a RECT='0,0,10,10' HREF=x></BUTTON><BUTTON NAME=b RECT='20,0,30,10'></BUTTON>"
                   "<PRELOAD SRC=blue.img IMG/><PRELOAD SRC=gone.img IMAGE/><PRELOAD SRC=red.img/>"),
              kLibErrNone);
    // The three PRELOADs are not elements, so the valid indexes are 0 and 1. A negative index is a
    // bad parameter, and one past the end is simply not found.
    EXPECT_EQ(Iml_CountElements(shown), 2);
    IntRect r{};
    EXPECT_EQ(Iml_GetElementRect(shown, -1, &r), kLibErrParam);
    EXPECT_EQ(Iml_GetElementRect(shown, 2, &r), kLibErrNotFound);
    ASSERT_EQ(Iml_SetElementRect(shown, 1, IntRect{1, 2, 3, 4}), kLibErrNone);
    ASSERT_EQ(Iml_GetElementRect(shown, 1, &r), kLibErrNone);
    EXPECT_EQ(r.right, 3);
    bool enabled = false;
    ASSERT_EQ(Iml_GetElementEnabled(shown, 0, &enabled), kLibErrNone);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(Iml_SetElementEnabled(shown, 0, false), kLibErrNone);
    ASSERT_EQ(Iml_GetElementEnabled(shown, 0, &enabled), kLibErrNone);
    EXPECT_FALSE(enabled);

    // Two PRELOADs name an image; the idle step loads the first pending one.
    ASSERT_EQ(shown->images.size(), 2u);
    EXPECT_TRUE(shown->images[0].pending && shown->images[1].pending);
    // Drawing the page did not load the preloads. One idle call deals with one of them, so a
    // single pending entry is left.
    Iml_ContextIdle(shown);
    const auto& entries = shown->images;
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const ImlImageEntry& e) { return e.pending; }), 1);
}

}  // namespace

namespace {

TEST_F(MarkupButtons, ControlsLeaveThePageBehindThem) {
    // The title is a single space, so a push button is drawn with nothing visible inside its
    // frame, and the page's green can be seen there.
    write("index.iml", "<INTERFACE BGCOLOR=#0F0><PAGE><IMG NAME=push TITLE=' ' RECT='0,0,40,20' HREF=x></IMG></PAGE></INTERFACE>");
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), nullptr, nullptr, nullptr), kLibErrNone);
    ASSERT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone);
    EXPECT_EQ(pixel(0, 0), 0x000000u);   // the button's frame
    EXPECT_EQ(pixel(30, 10), 0x00FF00u);  // the page shows through
}

}  // namespace

namespace {

TEST_F(MarkupButtons, ParametersFromTheContextsTable) {
    // Filled before the document opens, because the parameters are looked up while the text is
    // built.
    shown->parameterTable = Hash_New(kHashCaseInsensitive);
    ASSERT_EQ(Hash_AppendString(shown->parameterTable, "greeting", "<B>Hi</B> <PARAM NAME=inner>"), kLibErrNone);
    ASSERT_EQ(Hash_AppendString(shown->parameterTable, "inner", "there"), kLibErrNone);
    ASSERT_EQ(show("<TEXTBOX NAME=t RECT='0,0,64,48'><PARAMETER NAME=greeting>default</PARAMETER></TEXTBOX>"),
              kLibErrNone);
    std::u16string text;
    std::vector<uint32_t> styles;
    ASSERT_TRUE(Iml_TextBoxText(element("t")->data, &text, nullptr, nullptr, &styles));
    // The value replaces the default text and is itself read as markup: the B makes Hi bold, and
    // the PARAM inside it is looked up in turn, giving "there".
    EXPECT_EQ(utf8(text), "Hi there");
    EXPECT_EQ(styles.front(), kImlStyleBold);
    // The nested parameter is listed beside the outer one. With two entries, index 5 is not found.
    EXPECT_EQ(shown->parameters.size(), 2u);
    EXPECT_EQ(Iml_SetParameter(shown, 5, "x"), kLibErrNotFound);
}

}  // namespace

namespace {

TEST_F(MarkupButtons, FrameDrawsItsPageInsideItsRectangle) {
    write("inner.iml", "<INTERFACE BGCOLOR=#F00><PAGE></PAGE></INTERFACE>");
    ASSERT_EQ(show("<FRAME NAME=f SOURCE=inner.iml RECT='10,10,30,30'></FRAME>"), kLibErrNone);
    EXPECT_EQ(pixel(20, 20), 0xFF0000u);
    EXPECT_EQ(pixel(29, 29), 0xFF0000u);
    EXPECT_EQ(pixel(10, 10), 0xFFFFFFu);  // the frame's own edge is left to the page
    EXPECT_EQ(pixel(35, 20), 0xFFFFFFu);
}

}  // namespace

#include "tests/support/image_files.h"

namespace {

TEST_F(MarkupWindow, BackgroundFromARealImageFile) {
    ImlHost host = imlGlobals().host;
    // The base fixture put in a decoder that ignores the file, so the default one is put back to
    // read a real PNG.
    host.decodeImage = Iml_DefaultHost().decodeImage;  // the library's own readers
    Iml_SetHost(host);
    // Three bytes to a pixel, in the order red, green, blue; each line is one row of the picture.
    const std::vector<uint8_t> rows = {255, 0, 0, 0, 0, 255,   // red, blue
                                       0, 0, 255, 255, 0, 0};  // blue, red
    const std::vector<uint8_t> png = testing_support::pngBytes(2, 2, 2, 8, rows);
    write("paper.png", std::string(png.begin(), png.end()));
    write("index.iml", "<INTERFACE BACKGROUND=paper.png><PAGE></PAGE></INTERFACE>");
    const IntRect bounds{0, 0, 64, 48};
    ImlContextPrivate* shown = nullptr;
    ASSERT_EQ(Iml_AttachWindow(window, &bounds, nullptr, nullptr, &shown), kLibErrNone);
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), nullptr, nullptr, nullptr), kLibErrNone);
    ASSERT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone);
    EXPECT_EQ(pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(pixel(1, 0), 0x0000FFu);
    EXPECT_EQ(pixel(62, 46), 0xFF0000u);  // tiled all over
    EXPECT_EQ(pixel(63, 46), 0x0000FFu);
}

}  // namespace

namespace {

TEST_F(MarkupContext, AttachingSendsTheLanguageChange) {
    // The body calls nothing: both events come from the attach in SetUp, the language change
    // directly after the attaching.
    EXPECT_EQ(events, (std::vector<int32_t>{kImlEventAttached, kImlEventLanguageChanging}));
}

// What a request leaves in the window's update region, which starts empty.
TEST_F(MarkupWindow, RedrawRequestsInvalidateWhatTheyName) {
    const IntRect bounds{10, 10, 30, 20}, whole{0, 0, 64, 48};
    ImlContextPrivate* part = nullptr;
    ASSERT_EQ(Iml_AttachWindow(window, &bounds, nullptr, nullptr, &part), kLibErrNone);
    write("index.iml", "<INTERFACE><PAGE NAME=one></PAGE><PAGE NAME=two></PAGE></INTERFACE>");
    ASSERT_EQ(Iml_OpenInterface(part, dir.path().c_str(), nullptr, nullptr, nullptr), kLibErrNone);
    struct Case {
        const char* name;
        std::function<void()> request;
        bool wholeWindow;
        bool needsRefreshAfter;
    };
    // Just the invalidation claims the whole window and leaves needsRefresh set. The others claim
    // the context's own bounds and clear the flag, even when the page asked for does not exist.
    const Case cases[] = {
        {"refresh", [&] { Iml_RefreshContext(part); }, false, false},
        {"invalidate", [&] { Iml_InvalidateContext(part); }, true, true},
        {"another page", [&] { ASSERT_EQ(Iml_GoToPage(part, "two"), kLibErrNone); }, false, false},
        {"a page that does not exist", [&] { ASSERT_EQ(Iml_GoToPage(part, "none"), kLibErrNone); }, false, false},
        {"the document again", [&] {
             ASSERT_EQ(Iml_OpenInterface(part, dir.path().c_str(), nullptr, nullptr, "two"), kLibErrNone);
         }, false, false},
    };
    for (const Case& c : cases) {
        const IntRect empty{0, 0, 0, 0};
        // Each case starts from an empty region and a set flag, so what is found afterwards comes
        // from this request alone.
        Geom_SetRectRegion(window->updateRgn, &empty);
        part->needsRefresh = true;
        c.request();
        IntRect update{};
        Geom_GetRegionBounds(&update, window->updateRgn);
        if (c.wholeWindow) {
            // The region may be larger than the window, so it is only required to cover it. The
            // other cases must match the bounds exactly.
            EXPECT_TRUE(update.left <= whole.left && update.top <= whole.top && update.right >= whole.right &&
                        update.bottom >= whole.bottom) << c.name;
        } else {
            EXPECT_EQ((std::array{update.left, update.top, update.right, update.bottom}),
                      (std::array{bounds.left, bounds.top, bounds.right, bounds.bottom})) << c.name;
        }
        EXPECT_EQ(part->needsRefresh, c.needsRefreshAfter) << c.name;
    }
    // A context without a window asks nothing of anyone.
    Iml_InvalidateContext(context);
    Iml_RefreshContext(context);
    EXPECT_FALSE(context->needsRefresh);
}

TEST_F(MarkupButtons, ABorderKeepsItsDefaultColourAfterAColouredPage) {
    // The first page is drawn blue before the change of page. If the border took over the colours
    // left on the canvas, its fill would come out blue instead of white.
    write("index.iml", "<INTERFACE BGCOLOR=#00F><PAGE NAME=one></PAGE>"
                       "<PAGE NAME=two><BORDER NAME=b RECT='4,4,44,40'></BORDER></PAGE></INTERFACE>");
    ASSERT_EQ(Iml_OpenInterface(shown, dir.path().c_str(), nullptr, nullptr, nullptr), kLibErrNone);
    ASSERT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone);
    ASSERT_EQ(Iml_GoToPage(shown, "two"), kLibErrNone);
    ASSERT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone);
    EXPECT_EQ(pixel(2, 2), 0x0000FFu);
    EXPECT_EQ(pixel(24, 4), 0x000000u);   // the outline in the drawing's own black
    EXPECT_EQ(pixel(24, 20), 0xFFFFFFu);  // the fill in its own white
}

TEST_F(MarkupButtons, ElementsDrawOnlyInsideTheArea) {
    ASSERT_EQ(show("<BORDER NAME=b RECT='4,4,44,40' BGCOLOR=#F00 LINE=NONE></BORDER>"), kLibErrNone);
    ASSERT_EQ(pixel(24, 20), 0xFF0000u);
    // The window's pixels painted over, then only a corner drawn again.
    for (int y = 0; y < 48; ++y)
        std::memset(window->system->buffer() + y * window->system->rowBytes(), 0x80, 64 * 4);
    // The buffer now holds 80 in every byte, so an untouched pixel reads 0x808080. The point 12,6
    // lies in the border but past the area's edge at 10, so it has to stay grey.
    const IntRect corner{0, 0, 10, 10};
    ASSERT_EQ(Iml_DrawContext(shown, &corner), kLibErrNone);
    EXPECT_EQ(pixel(2, 2), 0xFFFFFFu);    // the page
    EXPECT_EQ(pixel(6, 6), 0xFF0000u);    // the border inside the area
    EXPECT_EQ(pixel(24, 20), 0x808080u);  // and not outside it
    EXPECT_EQ(pixel(12, 6), 0x808080u);
}

}  // namespace

namespace {

// Rectangles at the ends of the 32-bit range, for every element kind: drawn, clicked, typed at
// and moved without any arithmetic on them leaving the range.
TEST_F(MarkupButtons, ElementsAtTheEndsOfTheRangeStayInIt) {
    // One rectangle at each far end, one spanning the whole range and one with its left and right
    // swapped. The spanning one is 2147483647 + 2147483648 = 4294967295 wide, which a 32-bit
    // integer cannot hold.
    const char* rects[] = {"2147483600,2147483600,2147483647,2147483647", "-2147483648,-2147483648,2147483647,2147483647",
                           "2147483647,-2147483648,-2147483648,2147483647", "-2147483648,-2147483648,-2147483600,-2147483600"};
    write("inner.iml", "<INTERFACE BGCOLOR=#F00><PAGE><BUTTON NAME=in RECT='0,0,5,5' TITLE=x></BUTTON></PAGE></INTERFACE>");
    for (const char* rect : rects) {
        const std::string r = std::string("RECT='") + rect + "'";
        ASSERT_EQ(show("<BUTTON NAME=a " + r + " HREF=x TITLE=go></BUTTON><IMG NAME=b CHECKBOX " + r +
                       " HREF=x TITLE=c VALUE=1></IMG><BORDER NAME=c " + r +
                       " TITLE=t INDENT=2 CHIPPED></BORDER><POPUP NAME=d " + r + "><LI>one</LI><LI>two</LI></POPUP>"
                       "<TEXTBOX NAME=e EDITABLE " + r + ">some text</TEXTBOX><FRAME NAME=f SOURCE=inner.iml " + r +
                       "></FRAME>"),
                  kLibErrNone)
            << rect;
        // From here each rectangle goes through drawing, a press, a plain key and Return. The
        // results of the events are not looked at; the two drawings must succeed.
        const IntRect corner{0, 0, 10, 10};
        EXPECT_EQ(Iml_DrawContext(shown, &corner), kLibErrNone) << rect;
        press(5, 5);
        ImlEventResult result;
        Iml_KeyEvent(shown, ImlKeyEvent{'a', 0, 0}, result);
        Iml_KeyEvent(shown, ImlKeyEvent{'\r', kImlKeyConfirm, 0}, result);
        // The context itself moves too, so its offset is added to rectangles already at the edge.
        // The window's real bounds are put back before the next round.
        Iml_SetContextBounds(shown, IntRect{INT32_MAX - 5, INT32_MIN + 5, INT32_MAX, INT32_MAX});
        Iml_SetContextBounds(shown, IntRect{INT32_MIN, INT32_MIN, 0, 0});
        EXPECT_EQ(Iml_DrawContext(shown, nullptr), kLibErrNone) << rect;
        Iml_SetContextBounds(shown, IntRect{0, 0, 64, 48});
        // Events a round left behind would be read by the tracking of the next one.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

// The library's exit procedure runs after the program's statics are gone; the window registry it
// looks contexts up in must still be there.
TEST_F(MarkupButtons, TheExitProcedureFindsTheWindowsStillListed) {
    // In this style the child process starts the test program again and runs SetUp anew, instead
    // of going on from a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through std::exit without running TearDown, so the window and its context
    // are still open when the exit procedures start. A crash in them would end the child without
    // the expected code 0.
    EXPECT_EXIT(
        {
            ASSERT_EQ(show("<BUTTON NAME=a RECT='0,0,20,20' HREF=x TITLE=go></BUTTON>"), kLibErrNone);
            std::exit(0);  // the exit procedures purge and detach the context of the open window
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
