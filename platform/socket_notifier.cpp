#include "platform/socket_notifier.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/brief_watch.h"
#include "platform/net_socket.h"

namespace platform {

namespace {

constexpr uint64_t kWakeId = 0;  // the eventfd's tag; watch ids start at 1

// After a pass that called clients, the thread keeps looking for the next readiness for this long
// before it sleeps: steady traffic then finds it awake instead of waking it for each datagram,
// while a quiet socket costs at most this much once per pass.
constexpr auto kWatchAfterPass = std::chrono::microseconds(60);
constexpr int kPausesPerLook = 16;

uint32_t epollMask(bool wantWrite) { return EPOLLIN | EPOLLET | (wantWrite ? EPOLLOUT : 0u); }

uint32_t readinessOf(uint32_t events) {
    uint32_t ready = 0;
    if (events & EPOLLIN) ready |= kReadyRead;
    if (events & EPOLLOUT) ready |= kReadyWrite;
    if (events & (EPOLLERR | EPOLLHUP)) ready |= kReadyError;
    return ready;
}

}  // namespace

SocketNotifier::~SocketNotifier() { stop(); }

bool SocketNotifier::start() {
    const std::lock_guard<std::mutex> hold(guard_);
    if (running_.load()) return true;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = kWakeId;
    bool ok = epoll_ >= 0 && wake_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wakeEvent) == 0;
    if (ok) {
        stopping_.store(false);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
        epoll_ = wake_ = -1;
        return false;
    }
    running_.store(true);
    return true;
}

void SocketNotifier::stop() {
    if (!running_.load() || onNotifierThread()) return;
    stopping_.store(true);
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // The counter cannot be full at 1; the thread also re-checks the flag on every wake.
    }
    thread_.join();
    const std::lock_guard<std::mutex> hold(guard_);
    ::close(epoll_);
    ::close(wake_);
    epoll_ = wake_ = -1;
    watched_.clear();
    running_.store(false);
    callEnded_.notify_all();
}

bool SocketNotifier::running() const { return running_.load(); }

uint64_t SocketNotifier::watch(int fd, NotifierClient* client, bool wantWrite) {
    const std::lock_guard<std::mutex> hold(guard_);
    if (!running_.load() || fd < 0 || !client) return 0;
    const uint64_t id = nextId_++;
    epoll_event event{};
    event.events = epollMask(wantWrite);
    event.data.u64 = id;
    try {
        watched_.emplace(id, Watched{fd, client, wantWrite});
    } catch (...) {
        return 0;
    }
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        watched_.erase(id);
        return 0;
    }
    return id;
}

bool SocketNotifier::modify(uint64_t watch, const Watched& w) {
    // A modified registration reports the present state at once, so an edge that came before is
    // not lost.
    epoll_event event{};
    event.events = epollMask(w.wantWrite);
    event.data.u64 = watch;
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, w.fd, &event) == 0;
}

bool SocketNotifier::setWantWrite(uint64_t watch, bool on) {
    const std::lock_guard<std::mutex> hold(guard_);
    const auto it = watched_.find(watch);
    if (it == watched_.end()) return false;
    it->second.wantWrite = on;
    return modify(watch, it->second);
}

bool SocketNotifier::reportAgain(uint64_t watch) {
    const std::lock_guard<std::mutex> hold(guard_);
    const auto it = watched_.find(watch);
    return it != watched_.end() && modify(watch, it->second);
}

void SocketNotifier::unwatch(uint64_t watch) {
    const std::lock_guard<std::mutex> hold(guard_);
    const auto it = watched_.find(watch);
    if (it == watched_.end()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watched_.erase(it);
}

void SocketNotifier::waitUntilNotRunning(uint64_t watch) {
    if (watch == 0 || onNotifierThread()) return;
    std::unique_lock<std::mutex> hold(guard_);
    callEnded_.wait(hold, [&] { return runningId_ != watch; });
}

bool SocketNotifier::onNotifierThread() const { return threadId_.load() == std::this_thread::get_id(); }

int SocketNotifier::watchBriefly(epoll_event* events, int capacity) {
    int n = 0;
    platform::watchFor(kWatchAfterPass, kPausesPerLook, [&] {
        n = epoll_wait(epoll_, events, capacity, 0);
        return n != 0 || stopping_.load();
    });
    return n;
}

void SocketNotifier::run() {
    threadId_.store(std::this_thread::get_id());
    // Signals belong to the main thread; here they would only interrupt the wait.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    epoll_event events[64];
    bool called = false;  // the last pass called a client
    while (!stopping_.load()) {
        int n = called ? watchBriefly(events, 64) : 0;
        if (n == 0) n = epoll_wait(epoll_, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        called = false;
        for (int i = 0; i < n && !stopping_.load(); ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                uint64_t count;
                while (read(wake_, &count, sizeof count) > 0) {
                }
                continue;
            }
            NotifierClient* client = nullptr;
            {
                const std::lock_guard<std::mutex> hold(guard_);
                const auto it = watched_.find(id);
                if (it == watched_.end()) continue;  // unwatched after the wait returned
                client = it->second.client;
                runningId_ = id;
            }
            client->onReady(id, readinessOf(events[i].events));
            called = true;
            {
                const std::lock_guard<std::mutex> hold(guard_);
                runningId_ = 0;
            }
            callEnded_.notify_all();
        }
    }
    threadId_.store(std::thread::id());
}

}  // namespace platform
