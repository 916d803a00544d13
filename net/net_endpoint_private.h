#pragma once
// What every endpoint type shares, for the files that implement the types. Not for owners.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "lib/core/lib_locks.h"
#include "net/net_transport.h"
#include "platform/socket_notifier.h"

// Bits of NetEndpoint::flags, each changed by one atomic step (setFlag, clearFlag). They are the
// endpoint's own: no other state is kept consistent with them under a lock, so the steps need
// none (the notifier changes some for every datagram).
constexpr uint32_t kNetFlagBound = 0;
constexpr uint32_t kNetFlagDataWaiting = 1;
constexpr uint32_t kNetFlagWaitingForBuffers = 2;
constexpr uint32_t kNetFlagSending = 3;
constexpr uint32_t kNetFlagFlowHeld = 4;    // a send is held back until the socket has room
constexpr uint32_t kNetFlagMemoryHeld = 5;  // a send is held back until the kernel has memory
constexpr uint32_t kNetFlagFirstTypeBit = 8;

// The endpoint's exclusion: a recursive lock, handed over in the order it was asked for, so that
// a busy notifier thread cannot keep the main thread out. Whoever must wait for it while holding
// the library's global lock gives the global lock up for the wait and takes it back afterwards:
// the exclusion always comes before the global lock, and the two can never deadlock. A waiter
// first watches for its turn for a few microseconds, the length of a typical hold, before it
// sleeps: a thread woken by the holder's event would otherwise sleep again at once and be woken
// a second time when the holder leaves.
class NetExclusion {
public:
    void enter();
    void leave();  // undoes one enter of the calling thread
    bool heldByMe() const { return owner_.load() == std::this_thread::get_id(); }
    bool heldOnceByMe() const { return heldByMe() && depth_ == 1; }

private:
    bool watchForTurn(uint64_t ticket) const;  // true once it is this ticket's turn, false after a while

    std::mutex guard_;  // the tickets
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;
    std::atomic<uint64_t> serving_{0};  // changed under guard_; read without it while watching
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // changed by the owner only
};

// Holds an endpoint's exclusion for a scope.
class NetExclusionScope {
public:
    explicit NetExclusionScope(NetExclusion& exclusion) : exclusion_(exclusion) { exclusion_.enter(); }
    ~NetExclusionScope() { exclusion_.leave(); }
    NetExclusionScope(const NetExclusionScope&) = delete;
    NetExclusionScope& operator=(const NetExclusionScope&) = delete;

private:
    NetExclusion& exclusion_;
};

// Gives up every acquire of the global lock the calling thread holds, and takes them back at the
// end of the scope.
class NetGlobalLockRelease {
public:
    NetGlobalLockRelease();
    ~NetGlobalLockRelease();
    NetGlobalLockRelease(const NetGlobalLockRelease&) = delete;
    NetGlobalLockRelease& operator=(const NetGlobalLockRelease&) = delete;

private:
    int depth_ = 0;
};

struct NetEndpoint : public LibNotifierProvider, public platform::NotifierClient {
    NetEndpoint(uint16_t type, uint16_t kind, void* ownerData, NetEndpointEventProc ownerProc, LibQueue* sendReturn,
                LibQueue* freeReceive, LibQueue* received, LibQueue* expedited);
    virtual ~NetEndpoint();

    // --- Per type
    // From the idle walk, on the main thread. For a socket endpoint: the idle report, then the
    // receiving held back for want of buffers and the sending held back for want of memory.
    virtual void idleStep();
    virtual void handleReady(uint32_t ready) = 0;  // inside the exclusion, in deferred context
    virtual uint32_t pollReady() = 0;              // inside the exclusion: what the socket has now
    virtual uint16_t reportedState() const { return state.load(); }

    // --- Shared work
    void report(uint32_t event);  // to the owner, as NetEndpoint_Notify does
    bool flag(uint32_t bit) const { return (std::atomic_ref<const uint32_t>(flags).load() & (1u << bit)) != 0; }
    // Each answers whether the bit was set before.
    bool setFlag(uint32_t bit) { return (std::atomic_ref<uint32_t>(flags).fetch_or(1u << bit) & (1u << bit)) != 0; }
    bool clearFlag(uint32_t bit) { return (std::atomic_ref<uint32_t>(flags).fetch_and(~(1u << bit)) & (1u << bit)) != 0; }
    // Registers the socket with the notifier thread when one runs; false when that fails.
    bool startWatching(int fd, bool wantWrite);
    void setWantWrite(bool on);
    // Asks for another notifier call for what the socket still has; the idle pass polls anyway.
    void reportAgain();
    // Stops notifier calls for the socket. Unless the caller holds the exclusion, also waits,
    // holding neither the exclusion nor the global lock, for a call that is under way.
    void stopWatching();
    void pump();  // without a notifier thread: polls the socket and handles what is ready
    void hold() { lifetime.fetch_add(kLifetimeHold); }
    void release();  // the last release of a closed endpoint frees it

    // Links a new endpoint into its type's list and reports events 0 and 1.
    void open();
    // Reports event 3, unlinks the endpoint and frees it once nobody is using it. The caller has
    // unbound it and holds neither its exclusion nor its section.
    void close();

    // LibNotifierProvider: the endpoint's critical section enters the exclusion.
    bool enterNotifier() override;
    void leaveNotifier() override;
    // platform::NotifierClient
    void onReady(uint64_t watch, uint32_t ready) override;

    NetEndpoint* next = nullptr;  // in the type's list; under the global lock
    const uint16_t type;
    const uint16_t kind;
    std::atomic<uint16_t> state{kNetStateIdle};
    CriticalSection section{};
    NetEndpointEventProc ownerProc;  // owner fields under the global lock
    void* ownerData;
    uint32_t flags = 0;
    LibQueue* const sendReturn;
    LibQueue* const freeReceive;
    LibQueue* const received;
    LibQueue* const expedited;

    // What the default idle step works on; endpoints without a socket override idleStep.
    virtual bool hasSocket() const { return false; }
    virtual void receiveLoop() {}
    virtual void sendLoop() {}

    NetExclusion exclusion;
    uint64_t watchId = 0;      // the notifier's registration, 0 when none; in the exclusion
    uint64_t lastWatchId = 0;  // the most recent registration, for the wait before freeing
    // Holds (in units of kLifetimeHold) and the closed mark in one word, so that whoever takes
    // it to "closed, no holds" in one step is the one who frees the endpoint.
    static constexpr uint32_t kLifetimeClosed = 1;
    static constexpr uint32_t kLifetimeHold = 2;
    std::atomic<uint32_t> lifetime{0};
    std::atomic<bool> closed{false};  // for readers; freeing is decided by `lifetime` alone
};

namespace net_internal {
platform::DatagramSockets& datagramSockets();  // the settings' sockets, else the system's
platform::SocketNotifier* notifierIfRunning();  // null in pump mode or before start-up
}  // namespace net_internal
