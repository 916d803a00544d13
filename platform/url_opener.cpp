/*
 * Starts helper programs without a shell and checks web addresses. The detached start builds on
 * the plain one and adds a thread that waits for the child. The address check and the opener's
 * argument vector are independent: building the command does not test the address, so a caller
 * that wants only web addresses must check first.
 */
#include "platform/url_opener.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Only `s` is folded to lower case, so `prefix` must already be lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<pid_t> startProcess(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // These pointers borrow from `argv`, which outlives the spawn call; the null entry ends the
    // list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child starts with the default signal handling and no blocked signals, whatever the
    // game set up for itself (an ignored SIGPIPE would otherwise be inherited).
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and default set stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return pid;
}

bool startDetachedProcess(const std::vector<std::string>& argv) {
    const auto pid = startProcess(argv);
    if (!pid) return false;
    // Waiting collects the child so it does not stay a zombie; its exit status is dropped, and an
    // interrupted wait is repeated.
    std::thread([p = *pid] {
        int status = 0;
        while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool isWebUrl(std::string_view url) {
    size_t rest;
    if (startsWithNoCase(url, "http://")) rest = 7;
    else if (startsWithNoCase(url, "https://")) rest = 8;
    else return false;
    // The authority runs to the first "/", "?" or "#"; without user and port it names the host.
    std::string_view authority = url.substr(rest, url.find_first_of("/?#", rest) - rest);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos)
        authority = authority.substr(0, colon);
    if (authority.empty() || authority == "[]") return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8, from counting as negative and being refused.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<std::string> desktopOpenCommand(const std::string& url) { return {"xdg-open", url}; }

}  // namespace platform
