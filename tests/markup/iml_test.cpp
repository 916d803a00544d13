#include "lib/markup/iml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "platform/url_opener.h"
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
        Iml_Shutdown();
        ImlHost host;
        host.startProgram = [this](const Argv& argv) {
            started.push_back(argv);
            cursorAtLaunch.push_back(Iml_CurrentCursor());
            return launcherWorks;
        };
        host.showCursor = [this](int16_t id) {
            cursors.push_back(id);
            return id == kImlCursorArrow || id == kImlCursorWatch || id == kImlCursorHand;
        };
        host.beep = [this] { ++beeps; };
        host.preferredLanguages = [this] {
            ++languageReads;
            return languages;
        };
        Iml_SetHost(host);
        cursors.clear();
    }
    void TearDown() override {
        Iml_Shutdown();
        Iml_SetHost(Iml_DefaultHost());
    }

    std::vector<Argv> started;
    std::vector<int16_t> cursorAtLaunch;
    std::vector<int16_t> cursors;
    bool launcherWorks = true;
    int beeps = 0;
    int languageReads = 0;
    std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en_GB"};
};

struct UrlCase {
    const char* name;
    std::string text;
    std::string opened;  // the one argument the opener gets
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class OpensWebAddress : public MarkupLibrary, public testing::WithParamInterface<UrlCase> {};

TEST_P(OpensWebAddress, AsTheOpenersOneArgument) {
    EXPECT_EQ(Iml_OpenUrl(GetParam().text.c_str()), kLibErrNone);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (Argv{"xdg-open", GetParam().opened}));
    EXPECT_EQ(beeps, 0);
}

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
    EXPECT_EQ(cursors, (std::vector<int16_t>{kImlCursorWatch, kImlCursorArrow, kImlCursorWatch, kImlCursorArrow}));
}

TEST_F(MarkupLibrary, SecondInitChangesNothing) {
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_TRUE(Iml_IsInitialised());
    languages = std::vector<std::string>{"fr"};
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_EQ(languageReads, 1);
    EXPECT_EQ(Iml_PreferredLanguages(), "en");
    Iml_Shutdown();
    EXPECT_FALSE(Iml_IsInitialised());
    EXPECT_EQ(Iml_Init(), kLibErrNone);  // starts again after a shutdown
    EXPECT_EQ(Iml_PreferredLanguages(), "fr");
}

TEST_F(MarkupLibrary, InitWithoutLanguagesStillStarts) {
    languages.reset();
    EXPECT_EQ(Iml_Init(), kLibErrNone);
    EXPECT_EQ(Iml_PreferredLanguages(), "");
}

struct LanguageCase {
    const char* name;
    std::optional<std::vector<std::string>> entries;
    LibStatus status;
    std::string list;
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PreferredLanguages : public MarkupLibrary, public testing::WithParamInterface<LanguageCase> {};

TEST_P(PreferredLanguages, FormTheList) {
    languages = GetParam().entries;
    std::string out = "stale";
    EXPECT_EQ(Iml_ReadPreferredLanguages(out), GetParam().status);
    EXPECT_EQ(out, GetParam().list);
}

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
    EXPECT_EQ(cursors, (std::vector<int16_t>{kImlCursorHand}));
    EXPECT_EQ(Iml_SetCursor(128), kLibErrNotFound);  // no such cursor: the hand stays
    EXPECT_EQ(Iml_CurrentCursor(), kImlCursorHand);
}

TEST(MarkupText, EscapesForMarkup) {
    std::string text = "a<b>&c \"q\" \xCA\xA9\xA8\x01\x7F";
    ASSERT_EQ(Iml_EscapeText(text, false, false, false), kLibErrNone);
    EXPECT_EQ(text, "a&lt;b&gt;&amp;c \"q\" &nbsp;&copy;&reg;&#1;&#127;");
    text = "a b\"c'";
    Iml_EscapeText(text, false, true, true);
    EXPECT_EQ(text, "a&#32;b&#34;c&#39;");
}

TEST(MarkupText, CharacterClasses) {
    EXPECT_EQ(ImlCharClass['a'], kImlClassName);
    EXPECT_EQ(ImlCharClass['_'], kImlClassName);
    EXPECT_EQ(ImlCharClass['\t'], kImlClassWhiteSpace | kImlClassSeparator | kImlClassUrlUnsafe);
    EXPECT_EQ(ImlCharClass[' '], kImlClassWhiteSpace | kImlClassPunctuation);
    EXPECT_EQ(ImlCharClass['='], kImlClassSeparator | kImlClassSpecialTag | kImlClassPunctuation);
    EXPECT_EQ(ImlCharClass['\''], kImlClassPunctuation | kImlClassQuote | kImlClassUrlUnsafe);
    EXPECT_EQ(ImlCharClass['&'], kImlClassPunctuation | kImlClassTextUnsafe);
    EXPECT_EQ(ImlCharClass['%'], kImlClassPunctuation | kImlClassUrlUnsafe);
    EXPECT_EQ(ImlCharClass[0xE9], kImlClassPunctuation | kImlClassUrlUnsafe | kImlClassTextUnsafe);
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
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    if (GetParam().language) setenv("LANGUAGE", GetParam().language, 1);
    if (GetParam().lang) setenv("LANG", GetParam().lang, 1);
    EXPECT_EQ(Iml_DefaultHost().preferredLanguages(), GetParam().expected);
}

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
    writeFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$ZARNOK_ARGS_OUT\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string out = dir.file("args");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
    setenv("ZARNOK_ARGS_OUT", out.c_str(), 1);

    const std::string url = "https://example.com/?a=$(touch " + dir.file("pwned") + ");b=`touch " +
                            dir.file("pwned") + "`|c>" + dir.file("pwned");
    const auto pid = platform::startProcess(platform::desktopOpenCommand(url));
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(pid.has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFileBytes(out), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(ProgramStarter, MissingProgramIsReported) {
    EXPECT_FALSE(platform::startProcess({"zarnok-no-such-program-anywhere"}).has_value());
    EXPECT_FALSE(platform::startDetachedProcess({"zarnok-no-such-program-anywhere"}));
    EXPECT_FALSE(platform::startProcess({}).has_value());
}

}  // namespace
