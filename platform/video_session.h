#pragma once
// Holds SDL's video subsystem open while it lives. SDL counts the holders, so every platform
// object that needs video keeps one and the subsystem closes with the last of them.
#include <cstdint>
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

    // Returns when an event is queued or the time has passed, whichever comes first. Where the
    // driver has a window system to wait on, that is SDL's own wait; the headless drivers
    // (offscreen, dummy) have none, and SDL would look at the queue every millisecond, so there
    // the wait sleeps until an event is pushed.
    void waitForEvent(int64_t timeoutNanos) const;

private:
    bool ok_ = false;
    std::string error_;
};

}  // namespace platform
