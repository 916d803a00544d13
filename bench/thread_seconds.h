#pragma once
// Processor seconds so far of the process's threads: the main thread, the software rasteriser's
// workers (threads named llvmpipe-N) and the others, from each thread's scheduler statistics.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// Processor seconds so far of one thread (a /proc/PID/task/TID folder); none when it cannot be read.
inline std::optional<double> threadProcessorSeconds(const std::filesystem::path& task) {
    std::ifstream stat(task / "schedstat");
    double nanos = 0;
    if (!(stat >> nanos)) return std::nullopt;
    return nanos / 1e9;
}

struct ThreadSeconds {
    double main = 0, rasteriser = 0, other = 0;
};

inline ThreadSeconds threadSeconds() {
    ThreadSeconds t;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::optional<double> seconds = threadProcessorSeconds(task.path());
        if (!seconds) continue;
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        double& slot = task.path().filename() == self ? t.main
                       : comm.rfind("llvmpipe-", 0) == 0 ? t.rasteriser
                                                         : t.other;
        slot += *seconds;
    }
    return t;
}
