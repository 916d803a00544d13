/*
 * Checks how the markup library opens web addresses, starts and stops, finds tag handlers, builds
 * its language list, tracks the cursor and escapes text. The main fixture swaps the host's
 * callbacks for lambdas that log into its fields, so a test makes a library call and then reads
 * what was asked of the system. The library's state is global, so that fixture shuts it down
 * before and after a test, and tests that need it running call Iml_Init themselves. The tests near
 * the end work without those callbacks, on the real display, the environment variables and child
 * processes.
 */
#include "lib/markup/iml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "lib/core/lib_file.h"
#include "lib/core/lib_runtime.h"
#include "lib/markup/iml_context.h"
#include "lib/markup/iml_private.h"
#include "platform/cursor.h"
#include "platform/url_opener.h"
#include "platform/video_session.h"
#include "support/temp_dir.h"

namespace {

using testing_support::readFileBytes;
using testing_support::TempDir;
using testing_support::writeFileBytes;
using Argv = std::vector<std::string>;

// Records what the library asks of the system instead of doing it.
class MarkupLibrary : public testing::Test {
protected:
    void SetUp() override {
        // An earlier test may have left the library running, and Iml_Init does nothing on a
        // running library.
        Iml_Shutdown();
        ImlHost host;
        host.startProgram = [this](const Argv& argv) {
            started.push_back(argv);
            // Read inside the callback, this is the cursor in force while the launch is still
            // under way, which can't be seen once Iml_OpenUrl has returned.
            cursorAtLaunch.push_back(Iml_CurrentCursor());
            return launcherWorks;
        };
        host.showCursor = [this](int16_t id) {
            cursors.push_back(id);
            // Any other id is reported as missing, which is how a test gets a failing cursor
            // change with 128.
            return id == kImlCursorArrow || id == kImlCursorWatch || id == kImlCursorHand;
        };
        host.beep = [this] { ++beeps; };
        host.preferredLanguages = [this] {
            ++languageReads;
            return languages;
        };
        host.installQuietErase = [this] { return quietEraseResult; };
        Iml_SetHost(host);
        // Starts the log empty, so that a test counts just the cursors it causes itself.
        cursors.clear();
    }
    // The lambdas hold a pointer to this fixture, so the default host must be back before the
    // fixture is destroyed. The shutdown comes first because it still shows the arrow through the
    // host.
    void TearDown() override {
        Iml_Shutdown();
        Iml_SetHost(Iml_DefaultHost());
    }

    std::vector<Argv> started;
    std::vector<int16_t> cursorAtLaunch;
    std::vector<int16_t> cursors;
    bool launcherWorks = true;
    // Any other status makes this step of the start-up fail.
    LibStatus quietEraseResult = kLibErrNone;
    int beeps = 0;
    int languageReads = 0;
    // An empty optional stands for a system that can't name its languages.
    std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en_GB"};
};

struct UrlCase {
    const char* name;
    std::string text;
    std::string opened;  // the one argument the opener gets
};
// GoogleTest finds this by the argument's type and prints the case's name in place of a dump of
// its bytes. It has to stay in the type's own namespace.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class OpensWebAddress : public MarkupLibrary, public testing::WithParamInterface<UrlCase> {};

TEST_P(OpensWebAddress, AsTheOpenersOneArgument) {
    EXPECT_EQ(Iml_OpenUrl(GetParam().text.c_str()), kLibErrNone);
    ASSERT_EQ(started.size(), 1u);
    // The whole argument list is compared, so an address split in two or an added option would
    // fail here.
    EXPECT_EQ(started[0], (Argv{"xdg-open", GetParam().opened}));
    EXPECT_EQ(beeps, 0);
}

// Blanks, control characters, apostrophes, percent signs and bytes above 0x7F become a percent
// sign and two upper-case hexadecimal digits. A percent sign at the very end stays as it is if
// nothing before it was replaced: 100% is kept, but "a b%" ends in %25. A percent sign further in
// is replaced even when two digits follow, so %41 becomes %2541.
INSTANTIATE_TEST_SUITE_P(
    Escaping, OpensWebAddress,
    testing::Values(
        UrlCase{"Plain", "https://www.example.com/zarnok-prime/", "https://www.example.com/zarnok-prime/"},
        UrlCase{"UpperCaseScheme", "HTTP://example.com", "HTTP://example.com"},
        UrlCase{"BlanksAndApostrophe", "http://example.com/a b'c", "http://example.com/a%20b%27c"},
        UrlCase{"TabAndLineFeed", "http://example.com/a\tb\nc", "http://example.com/a%09b%0Ac"},
        UrlCase{"Utf8ByteByByte", "http://example.com/caf\xC3\xA9", "http://example.com/caf%C3%A9"},
        UrlCase{"QueryPunctuationPasses", "http://example.com/p?a=1&b=2#top:x", "http://example.com/p?a=1&b=2#top:x"},
        UrlCase{"TrailingPercentStays", "http://example.com/100%", "http://example.com/100%"},
        UrlCase{"UserAndPort", "http://u@example.com:8080/x", "http://u@example.com:8080/x"},
        UrlCase{"BracketedHost", "http://[::1]:8080/", "http://[::1]:8080/"},
        UrlCase{"InnerPercentEscaped", "http://example.com/%41", "http://example.com/%2541"},
        UrlCase{"TrailingPercentAfterAReplacement", "http://example.com/a b%", "http://example.com/a%20b%25"},
        // Shell syntax is only text in one argument: nothing interprets it.
        UrlCase{"ShellMetacharacters", "https://example.com/?q=$(touch x);rm -rf ~|`id`&&echo >f",
                "https://example.com/?q=$(touch%20x);rm%20-rf%20~|`id`&&echo%20>f"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

class RefusesAddress : public MarkupLibrary, public testing::WithParamInterface<const char*> {};

// A refusal leaves nothing launched, sounds one beep and ends with the arrow.
TEST_P(RefusesAddress, WithoutStartingAnything) {
    EXPECT_EQ(Iml_OpenUrl(GetParam()), kImlErrUrlRefused);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(Iml_CurrentCursor(), kImlCursorArrow);
}

INSTANTIATE_TEST_SUITE_P(NotWeb, RefusesAddress,
                         testing::Values("file:///etc/passwd", "mailto:someone@example.com", "javascript:alert(1)",
                                         "ftp://example.com/", "--help", "-", "", "http://", "https:/x",
                                         "xhttp://example.com", "/usr/bin/xterm", "http:example.com",
                                         "http:///x", "https://?q=1", "http://#top", "http://user@/x",
                                         "http://:80/", "HTTP://user@:80"));

// Here the launch was tried, as the one logged entry shows, yet the caller gets the same status
// and beep as for a refused address.
TEST_F(MarkupLibrary, OpenerThatCannotStartIsRefused) {
    launcherWorks = false;
    EXPECT_EQ(Iml_OpenUrl("https://example.com/"), kImlErrUrlRefused);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(beeps, 1);
}

TEST_F(MarkupLibrary, WatchCursorWhileEachLaunchRuns) {
    Iml_OpenUrl("https://example.com/one");
    Iml_OpenUrl("https://example.com/two");
    EXPECT_EQ(cursorAtLaunch, (std::vector<int16_t>{kImlCursorWatch, kImlCursorWatch}));
    // Each launch puts the watch up and the arrow back, so the second one starts from the arrow
    // again.
    EXPECT_EQ(cursors, (std::vector<int16_t>{kImlCursorWatch, kImlCursorArrow, kImlCursorWatch, kImlCursorArrow}));
}

TEST_F(MarkupLibrary, SecondInitChangesNothing) {
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_TRUE(Iml_IsInitialised());
    // Changing the system's answer between the two calls would show up in the list if the second
    // Iml_Init read it again.
    languages = std::vector<std::string>{"fr"};
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_EQ(languageReads, 1);
    EXPECT_EQ(Iml_PreferredLanguages(), "en");
    Iml_Shutdown();
    EXPECT_FALSE(Iml_IsInitialised());
    EXPECT_EQ(Iml_Init(), kLibErrNone);  // starts again after a shutdown
    // Only the shutdown makes the library read the languages anew.
    EXPECT_EQ(Iml_PreferredLanguages(), "fr");
}

TEST_F(MarkupLibrary, InitStartsTheLibraryWhoseShutdownEndsTheMarkupToo) {
    ASSERT_EQ(Iml_Init(), kLibErrNone);
    // The test never calls Lib_Init, so Iml_Init has to see to the runtime itself.
    EXPECT_TRUE(Lib_IsInitialized());
    FileInfo info{};
    EXPECT_EQ(File_GetInfo(FileBase(kFileCurrentFolder), nullptr, &info, false), kLibErrNone)
        << "the file module is started";
    Lib_Terminate();  // as at the program's exit: the exit procedures run
    EXPECT_FALSE(Iml_IsInitialised());
    EXPECT_EQ(cursors.back(), kImlCursorArrow);
}

// Follows the links from the head, so the names come out in search order. An empty list gives an
// empty vector.
std::vector<std::string> registeredNames(const ImlTagRegistration* list) {
    std::vector<std::string> names;
    for (; list; list = list->next) names.emplace_back(list->name);
    return names;
}

// A registration goes to the head of the list, so BUTTON, last here, was registered first.
const std::vector<std::string> kBuiltInNewestFirst = {"TEXTBOX", "POPUP", "FRAME", "BORDER", "IMG", "IMAGE", "BUTTON"};

TEST_F(MarkupLibrary, StartUpRegistersTheBuiltInTagsOnce) {
    ASSERT_EQ(Iml_Init(), kLibErrNone);
    // Were the second call to register again, the list would hold each name twice.
    ASSERT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_EQ(registeredNames(imlGlobals().tagHandlers), kBuiltInNewestFirst);
    // The tag is registered in capitals; finding it as Button shows that case doesn't matter.
    const ImlTagHandler button = Iml_FindTagHandler(nullptr, "Button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Iml_FindTagHandler(nullptr, "UNKNOWN"), nullptr);
}

TEST_F(MarkupLibrary, FailingStepUndoesTheStartUp) {
    quietEraseResult = kLibErrNoMemory;
    EXPECT_EQ(Iml_Init(), kLibErrNoMemory);
    EXPECT_FALSE(Iml_IsInitialised());
    EXPECT_EQ(imlGlobals().tagHandlers, nullptr);
    // The languages are read after the quiet-erase step, so a failure there means they are not
    // asked for at all.
    EXPECT_EQ(languageReads, 0);
    quietEraseResult = kLibErrNone;
    EXPECT_EQ(Iml_Init(), kLibErrNone);  // starts again
    EXPECT_TRUE(Iml_IsInitialised());
    // Leftovers from the failed attempt would appear here as extra names.
    EXPECT_EQ(registeredNames(imlGlobals().tagHandlers), kBuiltInNewestFirst);
}

TEST_F(MarkupLibrary, RuntimeShutdownRunsTheLibrarysOnce) {
    ASSERT_EQ(Iml_Init(), kLibErrNone);
    Iml_Shutdown();
    ASSERT_EQ(Iml_Init(), kLibErrNone);  // lists its procedures again: the runtime keeps one of each
    // Drops the arrow shown by the explicit shutdown above. What is logged from here on comes from
    // Lib_Terminate, and exactly one arrow means the library's exit procedure ran once.
    cursors.clear();
    Lib_Terminate();
    EXPECT_FALSE(Iml_IsInitialised());
    EXPECT_EQ(imlGlobals().tagHandlers, nullptr);
    EXPECT_EQ(cursors, (std::vector<int16_t>{kImlCursorArrow}));
    // Brings the runtime back up, since this test has stopped it for the whole process.
    ASSERT_EQ(Lib_Init(), kLibErrNone);
}

// These tests just compare the addresses of the two handlers; neither is meant to be called.
LibStatus recordingHandler(WindowRef, CGrafPtr, ImlNode*, MemHandle, int32_t, void*, void*) { return kLibErrNone; }
LibStatus otherHandler(WindowRef, CGrafPtr, ImlNode*, MemHandle, int32_t, void*, void*) { return kLibErrNone; }

TEST_F(MarkupLibrary, LaterAndContextRegistrationsWin) {
    ASSERT_EQ(Iml_Init(), kLibErrNone);
    // Taken before the override, since afterwards a lookup of BUTTON no longer returns it.
    const ImlTagHandler builtIn = Iml_FindTagHandler(nullptr, "BUTTON");
    ASSERT_EQ(Iml_RegisterTag(nullptr, "button", recordingHandler), kLibErrNone);
    EXPECT_EQ(Iml_FindTagHandler(nullptr, "BUTTON"), recordingHandler);
    EXPECT_NE(builtIn, recordingHandler);

    // The context is made by hand and put at the head of the global list, where the Iml_Shutdown
    // below can reach it.
    auto* context = new ImlContextPrivate;
    context->next = imlGlobals().contexts;
    imlGlobals().contexts = context;
    ASSERT_EQ(Iml_RegisterTag(context, "Button", otherHandler), kLibErrNone);
    EXPECT_EQ(Iml_FindTagHandler(context, "button"), otherHandler);
    // A registration made for a context stays there: a lookup without one still gets the global
    // handler.
    EXPECT_EQ(Iml_FindTagHandler(nullptr, "button"), recordingHandler);
    // Expecting BUTTON's handler for IMG also pins that both tags share one built-in handler.
    EXPECT_EQ(Iml_FindTagHandler(context, "IMG"), builtIn);  // the global ones still serve the context
    Iml_Shutdown();  // detaches the context with its registrations
    EXPECT_EQ(imlGlobals().contexts, nullptr);
}

TEST_F(MarkupLibrary, NamesAreKeptWithin255Characters) {
    const std::string longName(300, 'x');
    ASSERT_EQ(Iml_RegisterTag(nullptr, longName.c_str(), recordingHandler), kLibErrNone);
    // The stored name is cut to 255 characters, so a lookup with exactly 255 matches, again
    // whatever the case. This also shows that tags can be registered before Iml_Init.
    EXPECT_EQ(Iml_FindTagHandler(nullptr, std::string(255, 'X').c_str()), recordingHandler);
}

// A failed language read is not a failed start-up; the library runs with an empty list.
TEST_F(MarkupLibrary, InitWithoutLanguagesStillStarts) {
    languages.reset();
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_EQ(Iml_PreferredLanguages(), "");
}

struct LanguageCase {
    const char* name;
    std::optional<std::vector<std::string>> entries;
    LibStatus status;
    // What the output must hold for either status, since a failure may leave a partial list.
    std::string list;
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PreferredLanguages : public MarkupLibrary, public testing::WithParamInterface<LanguageCase> {};

TEST_P(PreferredLanguages, FormTheList) {
    languages = GetParam().entries;
    // Old content in the output makes it visible if the call appends to it or leaves it alone on
    // failure.
    std::string out = "stale";
    EXPECT_EQ(Iml_ReadPreferredLanguages(out), GetParam().status);
    EXPECT_EQ(out, GetParam().list);
}

// At most five entries are joined with commas, each cut at its underscore, and the list stays
// within 255 characters. After 250 characters, a comma and bcdef would make 256, so the list ends
// there and even the short g is not added; bcde makes exactly 255. A non-ASCII entry ends the list
// with an error but keeps what came before. The literal is split after \xA7 because the next
// letter would be read as another hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Lists, PreferredLanguages,
    testing::Values(
        LanguageCase{"FirstFiveCutAtUnderscore", std::vector<std::string>{"en_GB", "fr", "de_DE", "ja", "it", "es"},
                     kLibErrNone, "en,fr,de,ja,it"},
        LanguageCase{"Unknown", std::nullopt, kImlErrNoLanguages, ""},
        LanguageCase{"NotAsciiKeepsWhatCameBefore", std::vector<std::string>{"en", "fran\xC3\xA7" "ais", "de"},
                     kImlErrNoLanguages, "en"},
        LanguageCase{"StopsBeforeExceeding255", std::vector<std::string>{std::string(250, 'a'), "bcdef", "g"},
                     kLibErrNone, std::string(250, 'a')},
        LanguageCase{"FillsExactly255", std::vector<std::string>{std::string(250, 'a'), "bcde", "g"}, kLibErrNone,
                     std::string(250, 'a') + ",bcde"}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(MarkupLibrary, CursorChangesOnlyWhenItDiffers) {
    EXPECT_EQ(Iml_SetCursor(kImlCursorHand), kLibErrNone);
    EXPECT_EQ(Iml_SetCursor(kImlCursorHand), kLibErrNone);
    EXPECT_EQ(Iml_SetCursor(kImlCursorUntracked), kLibErrNone);
    // One call reached the host: neither the repeated hand nor the untracked id is passed on.
    EXPECT_EQ(cursors, (std::vector<int16_t>{kImlCursorHand}));
    EXPECT_EQ(Iml_SetCursor(128), kLibErrNotFound);  // no such cursor: the hand stays
    EXPECT_EQ(Iml_CurrentCursor(), kImlCursorHand);
}

TEST(MarkupText, EscapesForMarkup) {
    std::string text = "a<b>&c \"q\" \xCA\xA9\xA8\x01\x7F";
    ASSERT_EQ(Iml_EscapeText(text, false, false, false), kLibErrNone);
    EXPECT_EQ(text, "a&lt;b&gt;&amp;c \"q\" &nbsp;&copy;&reg;&#1;&#127;");
    text = "a b\"c'";
    // The third argument adds white space and the fourth adds quotes to what is replaced; the call
    // above leaves both alone.
    Iml_EscapeText(text, false, true, true);
    EXPECT_EQ(text, "a&#32;b&#34;c&#39;");
}

// The same characters as Mac OS Roman bytes and as UTF-16.
struct EscapeCase {
    const char* name;
    std::string narrow;
    std::u16string wide;
    bool urlMode;
    bool whiteSpace;
    std::string narrowOut;
    // Escaped text is plain ASCII, so the wide result can be given here as bytes and widened for
    // the comparison.
    std::string wideOut;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapesBothWidths : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapesBothWidths, AsInTheTable) {
    // This fixture has no set-up of its own, so the runtime is started here for each case.
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    std::string narrow = GetParam().narrow;
    std::u16string wide = GetParam().wide;
    ASSERT_EQ(Iml_EscapeText(narrow, GetParam().urlMode, GetParam().whiteSpace, false), kLibErrNone);
    ASSERT_EQ(Iml_EscapeText(wide, GetParam().urlMode, GetParam().whiteSpace, false), kLibErrNone);
    EXPECT_EQ(narrow, GetParam().narrowOut);
    EXPECT_EQ(wide, std::u16string(GetParam().wideOut.begin(), GetParam().wideOut.end()));
}

// A wide character that Mac OS Roman also has may come out as its byte there: the e acute is 0x8E,
// so both widths give %8E or &#142;. The en dash doesn't: its narrow form uses byte 0xD0, or 208,
// and its wide form uses u2013. The two units of U+1F600, D83D and DE00, are joined into one
// number; the narrow text has just a question mark in that row.
INSTANTIATE_TEST_SUITE_P(
    Characters, EscapesBothWidths,
    testing::Values(
        EscapeCase{"EAcuteUrl", "caf\x8E", u"caf\u00E9", true, false, "caf%8E", "caf%8E"},
        EscapeCase{"EAcuteMarkup", "caf\x8E", u"caf\u00E9", false, false, "caf&#142;", "caf&#142;"},
        EscapeCase{"EnDashUrl", "a\xD0z", u"a\u2013z", true, false, "a%D0z", "a%u2013z"},
        EscapeCase{"EnDashMarkup", "a\xD0z", u"a\u2013z", false, false, "a&#208;z", "a&#u2013;z"},
        EscapeCase{"BeyondTheBasicPlane", "?", u"\U0001F600", false, false, "?", "&#u1F600;"},
        EscapeCase{"SpaceUrl", "a b", u"a b", true, true, "a%20b", "a%20b"},
        EscapeCase{"SpaceKeptUnlessAsked", "a b", u"a b", true, false, "a b", "a b"},
        EscapeCase{"SpaceMarkup", "a b", u"a b", false, true, "a&#32;b", "a&#32;b"},
        EscapeCase{"FinalPercentUrl", "100%", u"100%", true, false, "100%", "100%"},
        EscapeCase{"FinalPercentAfterReplacementUrl", "\x8E%", u"\u00E9%", true, false, "%8E%25", "%8E%25"},
        EscapeCase{"FinalPercentMarkup", "100%", u"100%", false, false, "100%", "100%"},
        EscapeCase{"NoBreakSpaceMarkup", "\xCA<", u"\u00A0<", false, false, "&nbsp;&lt;", "&nbsp;&lt;"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(MarkupText, CharacterClasses) {
    EXPECT_EQ(ImlCharClass['a'], kImlClassName);
    EXPECT_EQ(ImlCharClass['_'], kImlClassName);
    EXPECT_EQ(ImlCharClass['\t'], kImlClassWhiteSpace | kImlClassSeparator | kImlClassUrlUnsafe);
    // Unlike the tab, the blank is not marked unsafe for addresses, which agrees with the escaper
    // keeping it unless white space is asked for.
    EXPECT_EQ(ImlCharClass[' '], kImlClassWhiteSpace | kImlClassPunctuation);
    EXPECT_EQ(ImlCharClass['='], kImlClassSeparator | kImlClassSpecialTag | kImlClassPunctuation);
    EXPECT_EQ(ImlCharClass['\''], kImlClassPunctuation | kImlClassQuote | kImlClassUrlUnsafe);
    EXPECT_EQ(ImlCharClass['&'], kImlClassPunctuation | kImlClassTextUnsafe);
    EXPECT_EQ(ImlCharClass['%'], kImlClassPunctuation | kImlClassUrlUnsafe);
    EXPECT_EQ(ImlCharClass[0xE9], kImlClassPunctuation | kImlClassUrlUnsafe | kImlClassTextUnsafe);
}

TEST(PlatformCursors, ShownOnTheDisplay) {
    // The session has to stay alive while cursors are shown, so it lives until the test ends.
    platform::VideoSession video;
    ASSERT_TRUE(video.ok()) << video.error();
    // The hand comes first and last, so going back to a cursor shown before is covered too.
    for (const int16_t id : {platform::kCursorHand, platform::kCursorArrow, platform::kCursorText,
                             platform::kCursorWait, platform::kCursorHand})
        EXPECT_TRUE(platform::showCursor(id)) << id;
    EXPECT_FALSE(platform::showCursor(128));
    // Every ink pixel of the hand lies inside its mask, and the hot spot is on the finger tip.
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(platform::kHandCursor.image[row] & ~platform::kHandCursor.mask[row], 0) << row;
    const auto tip = platform::kHandCursor.mask[platform::kHandCursor.hotRow];
    // The leftmost column is the top bit of a row, so the shift picks the hot spot's column:
    // column 3 would test 0x1000.
    EXPECT_TRUE(tip & (0x8000 >> platform::kHandCursor.hotColumn));
}

// The system's own language list comes from the locale environment.
struct EnvironmentCase {
    const char* name;
    const char* language;
    const char* lang;
    std::optional<std::vector<std::string>> expected;
};
void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class LanguagesFromEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(LanguagesFromEnvironment, AreRead) {
    // The variables belong to the whole process, so values from the shell or from the previous
    // case would otherwise decide the result.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    if (GetParam().language) setenv("LANGUAGE", GetParam().language, 1);
    if (GetParam().lang) setenv("LANG", GetParam().lang, 1);
    EXPECT_EQ(Iml_DefaultHost().preferredLanguages(), GetParam().expected);
}

// LANGUAGE goes before LANG and is split at its colons. The encoding after the dot and the
// modifier after the at sign are dropped, but the country stays, as it is
// Iml_ReadPreferredLanguages that cuts it. The C locale names no language.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguagesFromEnvironment,
    testing::Values(EnvironmentCase{"LanguageList", "de_DE:fr", "en_US.UTF-8", std::vector<std::string>{"de_DE", "fr"}},
                    EnvironmentCase{"LangWithEncoding", nullptr, "pt_BR.UTF-8", std::vector<std::string>{"pt_BR"}},
                    EnvironmentCase{"LangWithModifier", nullptr, "de_DE@euro", std::vector<std::string>{"de_DE"}},
                    EnvironmentCase{"CLocale", nullptr, "C", std::nullopt},
                    EnvironmentCase{"NothingSet", nullptr, nullptr, std::nullopt}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

// The real starter: a stand-in opener on PATH writes down the arguments it was given.
TEST(ProgramStarter, PassesExactlyTheArgumentsWithoutAShell) {
    TempDir dir;
    const std::string script = dir.file("xdg-open");
    // The script writes the number of its arguments and then each one on its own line, so an
    // address split at a blank would change the count.
    writeFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$ZARNOK_ARGS_OUT\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string out = dir.file("args");
    // Copied before PATH is set, because changing the environment may invalidate the pointer
    // getenv returned.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The temporary folder goes first, so this xdg-open is found ahead of an installed one.
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
    setenv("ZARNOK_ARGS_OUT", out.c_str(), 1);

    // Had a shell seen this address, any of the substitution, the backquotes or the redirection
    // would create the file pwned.
    const std::string url = "https://example.com/?a=$(touch " + dir.file("pwned") + ");b=`touch " +
                            dir.file("pwned") + "`|c>" + dir.file("pwned");
    const auto pid = platform::startProcess(platform::desktopOpenCommand(url));
    // Put back before the first assertion, since a failing one leaves the test at once and later
    // tests would inherit the changed path.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(pid.has_value());
    int status = 0;
    // The output file is complete only once the child has ended.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFileBytes(out), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(ProgramStarter, MissingProgramIsReported) {
    // The parent learns that the program could not be run, rather than getting the id of a child
    // that then fails. An empty argument list is turned down as well.
    EXPECT_FALSE(platform::startProcess({"zarnok-no-such-program-anywhere"}).has_value());
    EXPECT_FALSE(platform::startDetachedProcess({"zarnok-no-such-program-anywhere"}));
    EXPECT_FALSE(platform::startProcess({}).has_value());
}

}  // namespace
