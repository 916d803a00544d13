// The console address prompt, fed through a pipe as a user at a terminal would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/net_console.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;

struct PromptRun {
    LibStatus status;
    std::string printed;
    std::string address;
    std::string typed;
};

PromptRun prompt(uint32_t allowed, const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(fds[1]);  // the input ends after what was typed
    std::FILE* in = ::fdopen(fds[0], "r");
    char* printed = nullptr;
    size_t printedSize = 0;
    std::FILE* out = ::open_memstream(&printed, &printedSize);
    NetworkAddress address = loopback(1);
    char typed[kNetPromptTextSize] = "stale";
    PromptRun run;
    run.status = NetEndpoint_PromptForAddress(nullptr, nullptr, allowed, &address, typed, in, out);
    std::fclose(out);
    std::fclose(in);
    run.printed.assign(printed, printedSize);
    std::free(printed);
    run.address = NetAddr_IsEmpty(&address) ? "" : text(address);
    run.typed = typed;
    return run;
}

const std::string kMenu = "Select the desired network interface:\n    (I)nternet\n    (A)ppleTalk\n    e(X)it\n";
const std::string kAsk = "Enter a TCP/IP address (tracker.example or 192.0.2.10).\n: ";

class PromptTest : public TransportTest {};

TEST_F(PromptTest, OneAllowedKindIsChosenWithoutTheMenu) {
    const PromptRun r = prompt(1, "127.0.0.1:13698\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed, kAsk);
    EXPECT_EQ(r.address, "127.0.0.1:13698");
    EXPECT_EQ(r.typed, "127.0.0.1:13698");

    const PromptRun appleTalk = prompt(2, "\x1b");
    EXPECT_EQ(appleTalk.printed, "Enter an AppleTalk name and zone (name@zone).\n: ");
    EXPECT_EQ(appleTalk.status, kLibErrCancelled);
}

TEST_F(PromptTest, MenuAsksAgainForOtherKeysAndReturnChoosesInternet) {
    const PromptRun r = prompt(3, "q\n  \t\n127.0.0.1\r\n");
    EXPECT_EQ(r.status, 0);
    // "q" asks again, Return chooses the default; a line of blanks asks for the address again.
    EXPECT_EQ(r.printed, kMenu + "[I]: [I]: " + kAsk + kAsk);
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.typed, "127.0.0.1");

    const PromptRun a = prompt(3, "a\x1b");
    EXPECT_EQ(a.printed, kMenu + "[I]: Enter an AppleTalk name and zone (name@zone).\n: ");
}

TEST_F(PromptTest, EscapeExitAndTheEndOfInputCancel) {
    struct Case {
        uint32_t allowed;
        const char* input;
        LibStatus status;
    } cases[] = {
        {1, "\x1b" "127.0.0.1\n", kLibErrCancelled},  // Escape at the line start
        {3, "x", kLibErrCancelled},
        {3, "\x1b", kLibErrCancelled},
        {3, "", kLibErrCancelled},                  // input ends at the menu
        {1, "", kLibErrCancelled},                  // input ends at the address line
        {1, "   \n", kLibErrCancelled},             // a blank line, then the end
        {0, "127.0.0.1\n", kNetErrNotLoaded},
        {1, "tracker.invalid:42024\n", kNetErrNoAddress},
    };
    for (const Case& c : cases) {
        const PromptRun r = prompt(c.allowed, c.input);
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.address, "") << c.input;
        EXPECT_EQ(r.typed, "") << c.input;
    }
}

}  // namespace
