#pragma once
// Holds SDL's video subsystem open while it lives. SDL counts the holders, so every platform
// object that needs video keeps one and the subsystem closes with the last of them.
#include <string>

namespace platform {

class VideoSession {
public:
    VideoSession();
    ~VideoSession();
    VideoSession(const VideoSession&) = delete;
    VideoSession& operator=(const VideoSession&) = delete;

    bool ok() const { return ok_; }                     // the subsystem came up
    const std::string& error() const { return error_; }  // why it did not

private:
    bool ok_ = false;
    std::string error_;
};

}  // namespace platform
