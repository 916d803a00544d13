// Datagram endpoints over non-blocking UDP sockets.
#include "net/net_datagram.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/net_endpoint_private.h"
#include "platform/net_socket.h"

namespace {

using platform::SocketStatus;

constexpr uint32_t kFlagNameRegistered = kNetFlagFirstTypeBit;
constexpr uint32_t kFlagReportsWanted = kNetFlagFirstTypeBit + 1;
constexpr uint32_t kFlagReportWaiting = kNetFlagFirstTypeBit + 2;
constexpr uint32_t kFlagReportBusy = kNetFlagFirstTypeBit + 3;  // a report is being written or read
constexpr uint32_t kFlagNameFromHost = kNetFlagFirstTypeBit + 4;
constexpr uint32_t kFlagSendsHeld = kNetFlagFirstTypeBit + 5;  // the owner handles a batch received

constexpr int kMaxPendingErrorRetries = 4;  // an ICMP report handed over in place of a datagram
constexpr int kMaxReportsPerPass = 64;
constexpr uint32_t kMaxTimeToLive = 255;
constexpr int kLetOutPollMs = 1;
// Datagrams taken per pass: a steady stream must not keep the exclusion from everyone else.
constexpr int kReceivesPerPass = 64;
constexpr size_t kReceiveBatch = 16;  // datagrams taken in one receive call, at most
constexpr size_t kSendBatch = 16;     // datagrams handed to one send call, at most

// A datagram buffer starts with its queue link, so an array of buffers is an array of links.
static_assert(offsetof(NetDatagramBuffer, header) == 0 && offsetof(NetBuffer, link) == 0);
LibQueueElement** links(NetDatagramBuffer** buffers) { return reinterpret_cast<LibQueueElement**>(buffers); }
LibQueueElement* const* links(NetDatagramBuffer* const* buffers) {
    return reinterpret_cast<LibQueueElement* const*>(buffers);
}

class DatagramEndpoint final : public NetEndpoint {
public:
    using NetEndpoint::NetEndpoint;

    LibStatus bind(NetworkAddress* local);
    LibStatus send(NetDatagramBuffer* buffer);
    void unbind(bool letOut);
    void forgetSendQueue() { Queue_Init(&sendQueue_); }
    LibStatus setOption(void* value, uint32_t selector, uint32_t number);
    LibStatus boundAddress(NetworkAddress* local);
    bool takeUnreachable(NetworkAddress* destination);
    uint32_t oversizeDrops() const { return oversizeDrops_.load(); }

    void idleStep() override;
    void handleReady(uint32_t ready) override;
    uint32_t pollReady() override;

private:
    LibStatus openSocket(const NetworkAddress* asked);
    bool hasSocket() const override { return fd_ >= 0; }
    void receiveLoop() override;
    void sendLoop() override { sendLoop(false); }
    // With `mayLeave`, the send calls run outside the exclusion (the caller holds it only for this).
    void sendLoop(bool mayLeave);
    size_t sendOutside(platform::OutgoingDatagram* out, size_t count);
    void closeSocket();
    void putBackInFront(NetDatagramBuffer** buffers, size_t count);
    void readReports();
    void providerGone();
    void letOutTurn();
    size_t takeFree(NetDatagramBuffer** out, size_t count) {
        return Queue_DequeueMany(freeReceive, links(out), uint32_t(count));
    }
    void putFree(NetDatagramBuffer* b) { Queue_Enqueue(freeReceive, &b->header.link); }
    void putFree(NetDatagramBuffer* const* buffers, size_t count) {
        Queue_EnqueueMany(freeReceive, links(buffers), uint32_t(count));
    }

    // All below in the exclusion, except what the report bits guard.
    int fd_ = -1;
    platform::DatagramSockets* sockets_ = &platform::systemDatagramSockets();
    NetworkAddress local_{};
    LibQueue sendQueue_{};
    NetDatagramBuffer* heldBack_ = nullptr;
    bool sendingOutside_ = false;  // a send call runs outside the exclusion
    int sendingOn_ = -1;           // the socket it runs on
    int closeAfterSend_ = -1;      // that socket, unbound meanwhile: closed when the call is back
    size_t batchHint_ = 2;  // buffers to take for the next receive call
    NetworkAddress unreachable_{};  // under kFlagReportBusy
    char registeredName_[256] = {};
    std::atomic<uint32_t> oversizeDrops_{0};
};

DatagramEndpoint* asDatagram(NetEndpoint* ep) {
    return ep && ep->type == kNetEndpointDatagram ? static_cast<DatagramEndpoint*>(ep) : nullptr;
}

const DatagramEndpoint* asDatagram(const NetEndpoint* ep) {
    return ep && ep->type == kNetEndpointDatagram ? static_cast<const DatagramEndpoint*>(ep) : nullptr;
}

LibStatus DatagramEndpoint::bind(NetworkAddress* local) {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateIdle || fd_ >= 0) return kNetErrState;
    state.store(kNetStateBound);
    for (const uint32_t bit : {kNetFlagDataWaiting, kNetFlagWaitingForBuffers, kNetFlagFlowHeld, kNetFlagMemoryHeld,
                               kFlagReportWaiting})
        clearFlag(bit);
    if (const LibStatus err = openSocket(local); err != kLibErrNone) {
        unbind(false);
        return err;
    }
    if (local) NetAddr_Copy(local, &local_);
    return kLibErrNone;
}

LibStatus DatagramEndpoint::openSocket(const NetworkAddress* asked) {
    if (kind != kNetworkTcpIp) return kNetErrOpen;
    sockets_ = &net_internal::datagramSockets();
    fd_ = sockets_->open();
    if (fd_ < 0) return kNetErrOpen;
    platform::Ipv4Address want;  // any host, a free port
    if (asked && !NetAddr_IsEmpty(asked)) {
        if (NetAddr_GetFamily(asked) != kNetFamilyIP) return kNetErrBind;
        NetAddr_GetIP(asked, &want.port, &want.host);
    }
    platform::Ipv4Address bound;
    if (sockets_->bind(fd_, want, &bound) != 0) return kNetErrBind;
    NetAddr_MakeIP(&local_, bound.port, bound.host);
    setFlag(kNetFlagBound);
    if (flag(kFlagReportsWanted) && !sockets_->setReportErrors(fd_, true)) return kNetErrPlatform;
    if (!startWatching(fd_, false)) return kNetErrPlatform;
    return kLibErrNone;
}

LibStatus DatagramEndpoint::send(NetDatagramBuffer* buffer) {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateBound || fd_ < 0) return kNetErrState;
    Queue_Enqueue(&sendQueue_, &buffer->header.link);
    sendLoop(exclusion.heldOnceByMe());
    return kLibErrNone;
}

// The send call with the exclusion left, so that the notifier can take what arrives meanwhile;
// the sending flag keeps every other send loop out. A socket unbound meanwhile stays open until
// the call is back, so that its number cannot name another socket during the call.
size_t DatagramEndpoint::sendOutside(platform::OutgoingDatagram* out, size_t count) {
    // A bind meanwhile changes both fields; the call keeps the socket it started with.
    const int fd = fd_;
    platform::DatagramSockets* const sockets = sockets_;
    sendingOutside_ = true;
    sendingOn_ = fd;
    exclusion.leave();
    size_t n;
    {
        const NetGlobalLockRelease released;
        n = sockets->sendBatch(fd, out, count);
    }
    exclusion.enter();
    sendingOutside_ = false;
    sendingOn_ = -1;
    if (closeAfterSend_ >= 0) {
        sockets->close(closeAfterSend_);
        closeAfterSend_ = -1;
    }
    return n;
}

void DatagramEndpoint::closeSocket() {
    if (fd_ < 0) return;
    // Only the socket the call runs on waits for it; one bound since is closed at once.
    if (sendingOutside_ && fd_ == sendingOn_) closeAfterSend_ = fd_;
    else sockets_->close(fd_);
    fd_ = -1;
}

void DatagramEndpoint::unbind(bool letOut) {
    stopWatching();
    const NetExclusionScope inside(exclusion);
    if (fd_ >= 0) {
        // Unbound by the owner while it handles a batch received: what it sent goes first, as
        // it would have gone had nothing been held.
        if (clearFlag(kFlagSendsHeld)) sendLoop();
        if (state.load() != kNetStateIdle) state.store(kNetStateClosing);
        if (const uint32_t ready = pollReady()) handleReady(ready);
        while (letOut && heldBack_ && fd_ >= 0 && !closed.load()) letOutTurn();
        if (closed.load()) return;  // closed from an idle procedure while it waited
        closeSocket();
    }
    state.store(kNetStateIdle);
    for (const uint32_t bit : {kNetFlagBound, kNetFlagDataWaiting, kNetFlagWaitingForBuffers, kNetFlagFlowHeld,
                               kNetFlagMemoryHeld, kFlagNameRegistered, kFlagReportWaiting})
        clearFlag(bit);
    // A send call outside the exclusion still runs its loop; it clears the mark when it ends.
    if (!sendingOutside_) clearFlag(kNetFlagSending);
    Queue_MoveAll(freeReceive, &sendQueue_);
    // The buffer held back is the owner's too; dropping it here would lose it for good.
    if (heldBack_) putFree(heldBack_);
    heldBack_ = nullptr;
    NetAddr_Clear(&local_);
    if (!setFlag(kFlagReportBusy)) {
        NetAddr_Clear(&unreachable_);
        clearFlag(kFlagReportBusy);
    }
    report(kNetEventReset);
}

// One wait for the held-back datagram: the idle pump, then whatever the socket has, then a send.
void DatagramEndpoint::letOutTurn() {
    exclusion.leave();
    if (!Lib_IsDeferred()) Lib_Idle();
    exclusion.enter();
    if (fd_ < 0) return;
    if (const uint32_t ready = sockets_->poll(fd_, platform::kReadyRead | platform::kReadyWrite, kLetOutPollMs))
        handleReady(ready);
    clearFlag(kNetFlagMemoryHeld);
    sendLoop();
}

void DatagramEndpoint::handleReady(uint32_t ready) {
    if (fd_ < 0) return;
    if (ready & platform::kReadyError) readReports();
    if ((ready & platform::kReadyRead) && fd_ >= 0) {
        setFlag(kNetFlagDataWaiting);
        receiveLoop();
    }
    if ((ready & platform::kReadyWrite) && fd_ >= 0) {
        if (clearFlag(kNetFlagFlowHeld)) setWantWrite(false);
        sendLoop();
    }
}

void DatagramEndpoint::idleStep() {
    // The idle report needs no exclusion, and only a loop held back needs the idle step to run
    // it: every other pass leaves the exclusion to the notifier, which takes it for each batch.
    if (state.load() != kNetStateIdle) report(kNetEventIdle);
    if (closed.load() || (!flag(kNetFlagWaitingForBuffers) && !flag(kNetFlagMemoryHeld))) return;
    const NetExclusionScope inside(exclusion);
    if (fd_ < 0 || closed.load()) return;
    if (flag(kNetFlagWaitingForBuffers) && !Queue_IsEmpty(freeReceive)) {
        clearFlag(kNetFlagWaitingForBuffers);
        receiveLoop();
    }
    if (fd_ >= 0 && flag(kNetFlagMemoryHeld)) {
        clearFlag(kNetFlagMemoryHeld);
        sendLoop();
    }
}

uint32_t DatagramEndpoint::pollReady() {
    if (fd_ < 0) return 0;
    const uint32_t interest = platform::kReadyRead | (flag(kNetFlagFlowHeld) ? platform::kReadyWrite : 0u);
    return sockets_->poll(fd_, interest, 0);
}

void DatagramEndpoint::receiveLoop() {
    int retries = 0;
    for (int taken = 0; fd_ >= 0 && flag(kNetFlagDataWaiting) && !flag(kNetFlagWaitingForBuffers);) {
        if (taken >= kReceivesPerPass) {
            reportAgain();
            return;
        }
        // Buffers for a batch: about twice what the last one brought, so that a steady stream is
        // taken many at a time while a lone datagram costs few buffers taken and put back.
        NetDatagramBuffer* buffers[kReceiveBatch];
        const size_t want = std::min<size_t>(batchHint_, size_t(kReceivesPerPass - taken));
        size_t have = takeFree(buffers, want);
        if (have == 0) {
            // A readiness report can arrive after an idle pass has already taken the datagram it
            // was about: ask for buffers only for a datagram that is really waiting.
            if (!(sockets_->poll(fd_, platform::kReadyRead, 0) & platform::kReadyRead)) {
                clearFlag(kNetFlagDataWaiting);
                return;
            }
            if (setFlag(kNetFlagWaitingForBuffers)) return;
            report(kNetEventNeedBuffers);
            if (fd_ < 0 || takeFree(buffers, 1) == 0) return;
            have = 1;
        }
        platform::DatagramSlot slots[kReceiveBatch];
        for (size_t i = 0; i < have; ++i) slots[i] = platform::DatagramSlot{NetBuffer_Data(buffers[i]), buffers[i]->capacity, {}};
        const size_t n = sockets_->receiveBatch(fd_, slots, have);
        // The batch goes to the owner in one move and one report, in the order it came; the
        // buffers it did not fill go back in one move too.
        NetDatagramBuffer* batch[kReceiveBatch];
        NetDatagramBuffer* unused[kReceiveBatch];
        size_t filled = 0, spare = 0;
        for (size_t i = 0; i < n; ++i) {
            const platform::DatagramReceipt& r = slots[i].receipt;
            if (r.truncated) {
                // A UDP datagram cannot be handed over in pieces: its rest is already gone.
                oversizeDrops_.fetch_add(1);
                unused[spare++] = buffers[i];
                continue;
            }
            buffers[i]->length = uint32_t(r.length);
            NetAddr_MakeIP(&buffers[i]->address, r.from.port, r.from.host);
            batch[filled++] = buffers[i];
        }
        for (size_t i = n; i < have; ++i) unused[spare++] = buffers[i];
        putFree(unused, spare);
        taken += int(n);
        batchHint_ = std::clamp<size_t>(2 * n, 2, kReceiveBatch);
        if (n > 0 && !slots[n - 1].receipt.moreWaiting) clearFlag(kNetFlagDataWaiting);
        if (filled > 0) {
            Queue_EnqueueMany(received, links(batch), uint32_t(filled));
            // What the owner sends while it handles the batch (answers, acknowledgements) goes
            // out together, in its order, as soon as it is done.
            const bool holding = !setFlag(kFlagSendsHeld);
            report(kNetEventData);
            if (holding) {
                clearFlag(kFlagSendsHeld);
                sendLoop();
            }
        }
        if (n == have) continue;
        switch (slots[n].receipt.status) {
            case SocketStatus::WouldBlock: clearFlag(kNetFlagDataWaiting); return;
            case SocketStatus::PendingError:
                if (++retries <= kMaxPendingErrorRetries) continue;
                return;
            case SocketStatus::Gone: providerGone(); return;
            default: return;
        }
    }
}

void DatagramEndpoint::sendLoop(bool mayLeave) {
    if (flag(kFlagSendsHeld)) return;  // they go out together once the batch received is handled
    if (setFlag(kNetFlagSending)) return;  // running further up this thread
    for (;;) {
        bool returned = false;  // the buffers sent go back with one report for the run
        while (fd_ >= 0 && !flag(kNetFlagFlowHeld)) {
            NetDatagramBuffer* batch[kSendBatch];
            size_t k = 0;
            if (heldBack_) batch[k++] = std::exchange(heldBack_, nullptr);
            k += Queue_DequeueMany(&sendQueue_, links(batch + k), uint32_t(kSendBatch - k));
            if (k == 0) break;
            platform::OutgoingDatagram out[kSendBatch];
            for (size_t i = 0; i < k; ++i) {
                NetAddr_GetIP(&batch[i]->address, &out[i].to.port, &out[i].to.host);
                out[i].data = NetBuffer_Data(batch[i]);
                out[i].length = std::min(batch[i]->length, batch[i]->capacity);
            }
            const int fd = fd_;
            const size_t n = mayLeave ? sendOutside(out, k) : sockets_->sendBatch(fd, out, k);
            // Sent, or failed for good: either way the owner gets the buffer back.
            Queue_EnqueueMany(sendReturn, links(batch), uint32_t(n));
            returned = returned || n > 0;
            if (n == k) continue;
            if (fd_ != fd || closed.load()) {
                // Unbound during the call: what it did not send waits no more, like the queue.
                putFree(batch + n, k - n);
                break;
            }
            putBackInFront(batch + n + 1, k - n - 1);
            if (out[n].status == SocketStatus::WouldBlock) {
                heldBack_ = batch[n];
                setFlag(kNetFlagFlowHeld);
                setWantWrite(true);
                break;
            }
            if (out[n].status == SocketStatus::NoBuffers) {
                heldBack_ = batch[n];
                setFlag(kNetFlagMemoryHeld);
                break;
            }
            providerGone();
            Queue_Enqueue(sendReturn, &batch[n]->header.link);
            returned = true;
            break;
        }
        if (returned && !closed.load()) report(kNetEventSent);  // closed during a call outside: no owner
        clearFlag(kNetFlagSending);
        if (fd_ < 0 || Queue_IsEmpty(&sendQueue_) || flag(kNetFlagFlowHeld) || flag(kNetFlagMemoryHeld)) return;
        if (setFlag(kNetFlagSending)) return;
    }
}

// Buffers taken for a batch that stopped before them go back ahead of the queue, in order.
void DatagramEndpoint::putBackInFront(NetDatagramBuffer** buffers, size_t count) {
    if (count == 0) return;
    LibQueue front{};
    Queue_EnqueueMany(&front, links(buffers), uint32_t(count));
    Queue_MoveAll(&front, &sendQueue_);
    Queue_MoveAll(&sendQueue_, &front);
}

void DatagramEndpoint::readReports() {
    for (int i = 0; i < kMaxReportsPerPass && fd_ >= 0; ++i) {
        platform::Ipv4Address destination;
        const SocketStatus status = sockets_->takeError(fd_, &destination);
        if (status == SocketStatus::WouldBlock || status == SocketStatus::Gone) return;
        if (status != SocketStatus::Ok) continue;
        // One report waits at a time; later ones are dropped until the owner takes it.
        if (!flag(kFlagReportsWanted) || flag(kFlagReportWaiting) || setFlag(kFlagReportBusy))
            continue;
        NetAddr_MakeIP(&unreachable_, destination.port, destination.host);
        setFlag(kFlagReportWaiting);
        clearFlag(kFlagReportBusy);
        report(kNetEventUnreachable);
    }
}

void DatagramEndpoint::providerGone() {
    stopWatching();
    closeSocket();
    if (state.exchange(kNetStateIdle) != kNetStateIdle) report(kNetEventProviderClosed);
}

LibStatus DatagramEndpoint::setOption(void* value, uint32_t selector, uint32_t number) {
    const NetExclusionScope inside(exclusion);
    switch (selector) {
        case kNetOptionReportUnreachable: {
            const bool on = (number & 1) != 0;
            if (on) {
                setFlag(kFlagReportsWanted);
            } else {
                clearFlag(kFlagReportsWanted);
                clearFlag(kFlagReportWaiting);
            }
            if (fd_ >= 0 && !sockets_->setReportErrors(fd_, on)) return kNetErrPlatform;
            return kLibErrNone;
        }
        case kNetOptionTimeToLive: {
            if (kind != kNetworkTcpIp) return kLibErrUnsupported;
            if (fd_ < 0) return kNetErrState;
            if (value) {
                uint32_t ttl = 0;
                if (!sockets_->getTimeToLive(fd_, &ttl)) return kNetErrPlatform;
                *static_cast<uint32_t*>(value) = ttl;
            }
            if (number != 0 && !sockets_->setTimeToLive(fd_, std::min(number, kMaxTimeToLive))) return kNetErrPlatform;
            return kLibErrNone;
        }
        case kNetOptionRegisteredName: {
            if (kind != kNetworkAppleTalk) return kLibErrUnsupported;
            const char* const name = static_cast<const char*>(value);
            if (!name || !*name) {
                registeredName_[0] = 0;
                clearFlag(kFlagNameFromHost);
                return kLibErrNone;
            }
            if (name[0] == '=' && name[1] == ':') {
                char host[256];
                if (const LibStatus err = NetEndpoint_GetHostName(host); err != kLibErrNone) return err;
                std::snprintf(registeredName_, sizeof registeredName_, "%s%s", host, name + 1);
                setFlag(kFlagNameFromHost);
            } else {
                Str_CopyN(registeredName_, name, sizeof registeredName_);
                clearFlag(kFlagNameFromHost);
            }
            return kLibErrNone;
        }
        default: return kLibErrUnsupported;
    }
}

LibStatus DatagramEndpoint::boundAddress(NetworkAddress* local) {
    const NetExclusionScope inside(exclusion);
    if (state.load() == kNetStateIdle) {
        NetAddr_Clear(local);
        return kNetErrState;
    }
    NetAddr_Copy(local, &local_);
    return kLibErrNone;
}

bool DatagramEndpoint::takeUnreachable(NetworkAddress* destination) {
    NetAddr_Clear(destination);
    if (!flag(kFlagReportWaiting) || setFlag(kFlagReportBusy)) return false;
    const bool waiting = flag(kFlagReportWaiting);
    if (waiting) {
        NetAddr_Copy(destination, &unreachable_);
        clearFlag(kFlagReportWaiting);
    }
    clearFlag(kFlagReportBusy);
    return waiting;
}

}  // namespace

NetEndpoint* NetEndpoint_OpenDatagram(uint16_t kind, void* ownerData, NetEndpointEventProc proc,
                                      LibQueue* sendReturn, LibQueue* freeReceive, LibQueue* received,
                                      LibQueue* expedited) {
    DatagramEndpoint* const ep = new (std::nothrow)
        DatagramEndpoint(kNetEndpointDatagram, kind, ownerData, proc, sendReturn, freeReceive, received, expedited);
    if (ep) ep->open();
    return ep;
}

LibStatus NetEndpoint_BindDatagram(NetEndpoint* endpoint, NetworkAddress* local) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    return ep ? ep->bind(local) : kLibErrParam;
}

LibStatus NetEndpoint_SendDatagram(NetEndpoint* endpoint, NetDatagramBuffer* buffer) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    if (!ep) return kLibErrParam;
    if (!buffer) return kLibErrParam;
    ep->hold();  // the send call may run outside the exclusion while another thread closes it
    const LibStatus r = ep->send(buffer);
    ep->release();
    return r;
}

void NetEndpoint_UnbindDatagram(NetEndpoint* endpoint, bool letQueuedOut) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    if (!ep) return;
    ep->hold();  // an idle procedure pumped while waiting may close it
    ep->unbind(letQueuedOut);
    ep->release();
}

void NetEndpoint_CloseDatagram(NetEndpoint* endpoint) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    if (!ep) return;
    ep->unbind(false);
    ep->forgetSendQueue();
    ep->close();
}

LibStatus NetEndpoint_SetOption(NetEndpoint* endpoint, void* value, uint32_t selector, uint32_t number) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    return ep ? ep->setOption(value, selector, number) : kLibErrUnsupported;
}

LibStatus NetEndpoint_GetBoundAddress(NetEndpoint* endpoint, NetworkAddress* local) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    if (!ep) {
        NetAddr_Clear(local);
        return kLibErrParam;
    }
    return ep->boundAddress(local);
}

bool NetEndpoint_TakeUnreachable(NetEndpoint* endpoint, NetworkAddress* destination) {
    DatagramEndpoint* const ep = asDatagram(endpoint);
    if (!ep) {
        NetAddr_Clear(destination);
        return false;
    }
    return ep->takeUnreachable(destination);
}

uint32_t NetEndpoint_GetOversizeDrops(const NetEndpoint* endpoint) {
    const DatagramEndpoint* const ep = asDatagram(endpoint);
    return ep ? ep->oversizeDrops() : 0;
}
