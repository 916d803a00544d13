#pragma once
// Starting helper programs such as the desktop's URL opener: always with an argument vector,
// never through a shell.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts the program argv[0] (searched on PATH) with exactly the given arguments and the
// program's environment, without waiting; its process id, which the caller reaps, or nothing
// when it cannot be started.
std::optional<pid_t> startProcess(const std::vector<std::string>& argv);

// Starts it as above and reaps it in the background; false when it cannot be started.
bool startDetachedProcess(const std::vector<std::string>& argv);

// True for an address that starts with "http://" or "https://" (either case) and names a
// host after it, holding no blank or control character.
bool isWebUrl(std::string_view url);

// The argument vector that hands an address to the desktop's default handler: "xdg-open" with
// the address as its one argument.
std::vector<std::string> desktopOpenCommand(const std::string& url);

}  // namespace platform
