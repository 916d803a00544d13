#pragma once
// One thread that watches sockets (epoll, edge-triggered) and tells each socket's client when it
// became readable, writable or got an error report; an eventfd wakes the thread to stop. Calls
// run one at a time on that thread. A client learns of an edge once: it must drain what it can
// and remember what it could not (the readiness bits are in platform/net_socket.h). After a pass
// that called a client the thread looks again without sleeping for a few tens of microseconds
// before it sleeps, so that steady traffic does not wake it for every datagram.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

struct epoll_event;

namespace platform {

class NotifierClient {
public:
    // On the notifier thread; `watch` is the id the socket was registered under.
    virtual void onReady(uint64_t watch, uint32_t ready) = 0;

protected:
    ~NotifierClient() = default;
};

class SocketNotifier {
public:
    SocketNotifier() = default;
    SocketNotifier(const SocketNotifier&) = delete;
    SocketNotifier& operator=(const SocketNotifier&) = delete;
    ~SocketNotifier();

    bool start();          // epoll set, eventfd and thread; false when one cannot be had
    void stop();           // joins the thread and forgets every socket; not from the thread itself
    bool running() const;  // between start and stop

    uint64_t watch(int fd, NotifierClient* client, bool wantWrite);  // id, or 0 on failure
    bool setWantWrite(uint64_t watch, bool on);                      // writability reports on or off
    bool reportAgain(uint64_t watch);  // delivers the socket's present readiness once more
    void unwatch(uint64_t watch);  // no call for it starts after this returns; one may still run
    // Waits until no call for this watch runs. At once on the notifier thread (the running call is
    // the caller's own). Never hold a lock there that the client takes.
    void waitUntilNotRunning(uint64_t watch);
    bool onNotifierThread() const;

private:
    struct Watched {
        int fd;
        NotifierClient* client;
        bool wantWrite;
    };
    bool modify(uint64_t watch, const Watched& w);  // under guard_
    void run();
    // Looks for readiness without sleeping for a few tens of microseconds; what epoll_wait returns.
    int watchBriefly(epoll_event* events, int capacity);

    mutable std::mutex guard_;  // everything below except the thread's own descriptors
    std::condition_variable callEnded_;
    std::unordered_map<uint64_t, Watched> watched_;
    uint64_t nextId_ = 1;
    uint64_t runningId_ = 0;  // the watch whose call is under way, 0 for none
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::thread::id> threadId_{};
};

}  // namespace platform
