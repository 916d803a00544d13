#pragma once
// Runs a piece of work in a child process whose address space may grow by only so many bytes
// beyond what this process holds: a reader that allocated beyond its ceiling fails there. The
// sanitizers reserve address space of their own, so under them nothing is run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kLimitsAddressSpace = false;
#else
inline constexpr bool kLimitsAddressSpace = true;
#endif

// The child's exit code: what `body` returned, 98 when it threw, -1 when it died; nothing when
// the limit cannot be set here.
inline std::optional<int> exitCodeWithin(size_t extraBytes, const std::function<int()>& body) {
    if (!kLimitsAddressSpace) return std::nullopt;
    size_t heldKb = 0;
    std::ifstream self("/proc/self/status");
    for (std::string line; std::getline(self, line);)
        if (line.rfind("VmSize:", 0) == 0) heldKb = std::stoul(line.substr(7));
    if (heldKb == 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const rlimit limit{heldKb * 1024 + extraBytes, heldKb * 1024 + extraBytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(97);
        int code = 98;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
