// Stream endpoints over non-blocking TCP sockets, and sending a memory block through any endpoint.
#include "net/net_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/net_datagram.h"
#include "net/net_endpoint_private.h"
#include "net/net_stream_private.h"
#include "platform/net_stream_socket.h"

namespace sock = platform::stream_socket;
using platform::StreamStatus;

namespace {

constexpr uint32_t kFlagDestroying = kNetFlagFirstTypeBit;  // no waiting on the owner in the last unbind

constexpr int kListenBacklog = 8;
constexpr int kLetOutPollMs = 1;
constexpr int kReleasePasses = 3;     // turns given to the peer's release after ours
constexpr uint32_t kConnectStepMs = 10;
// Chunks taken per pass: a steady stream must not keep the exclusion from everyone else.
constexpr int kReceivesPerPass = 64;

// PeerReleased is left out because the read side has already ended there. Closing is in, so the
// last pass of unbind can still deliver bytes that have arrived.
bool mayReceive(uint16_t st) {
    return st == kNetStateBound || st == kNetStateReleasing || st == kNetStateClosing;
}

// PeerReleased is in because a TCP peer that has finished sending can still receive. Connecting is
// out: buffers queued then wait for connectDone.
bool maySend(uint16_t st) {
    return st == kNetStateBound || st == kNetStateReleasing || st == kNetStatePeerReleased || st == kNetStateClosing;
}

}  // namespace

// ---- The endpoint

LibStatus StreamEndpoint::connect(NetworkAddress* local, const NetworkAddress* remote) {
    const NetExclusionScope inside(exclusion);
    // Idle alone does not prove the endpoint free: peerReleased can set Idle while unbind still
    // owns the socket and lets others run, so the descriptor is tested too.
    if (state.load() != kNetStateIdle || fd_ >= 0) return kNetErrState;
    if (!remote || NetAddr_GetFamily(remote) != kNetFamilyIP) return kNetErrConnect;
    clearFlag(kNetFlagDataWaiting);
    clearFlag(kNetFlagWaitingForBuffers);
    if (const LibStatus err = openAndBind(local); err != kLibErrNone) return fail(err);
    if (!startWatching(fd_, true)) return fail(kNetErrPlatform);
    state.store(kNetStateConnecting);
    NetAddr_Copy(&remote_, remote);
    platform::Ipv4Address to;
    NetAddr_GetIP(remote, &to.port, &to.host);
    switch (sock::connect(fd_, to)) {
        case StreamStatus::Ok:
        case StreamStatus::InProgress: break;  // writability tells the outcome
        case StreamStatus::Refused: return fail(kNetErrRefused);
        default: return fail(kNetErrConnect);
    }
    // The caller's address is written on success only; a failed connect leaves it as it was.
    if (local) NetAddr_Copy(local, &local_);
    return kLibErrNone;
}

LibStatus StreamEndpoint::listen(NetworkAddress* local) {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateIdle || fd_ >= 0) return kNetErrState;
    if (const LibStatus err = openAndBind(local); err != kLibErrNone) return fail(err);
    if (!sock::listen(fd_, kListenBacklog) || !startWatching(fd_, false)) return fail(kNetErrPlatform);
    state.store(kNetStateListening);
    if (local) NetAddr_Copy(local, &local_);
    return kLibErrNone;
}

// Leaves clean-up to the caller: an error after the socket is opened keeps fd_ set, so connect and
// listen must go through fail to close it.
LibStatus StreamEndpoint::openAndBind(const NetworkAddress* asked) {
    if (kind != kNetworkTcpIp) return kNetErrOpen;
    fd_ = sock::open();
    if (fd_ < 0) return kNetErrPlatform;
    platform::Ipv4Address want;  // any host, a free port
    if (asked && !NetAddr_IsEmpty(asked)) {
        if (NetAddr_GetFamily(asked) != kNetFamilyIP) return kNetErrBind;
        NetAddr_GetIP(asked, &want.port, &want.host);
    }
    platform::Ipv4Address bound;
    if (sock::bind(fd_, want, &bound) != 0) return kNetErrBind;
    NetAddr_MakeIP(&local_, bound.port, bound.host);
    setFlag(kNetFlagBound);
    return kLibErrNone;
}

// Undoes a half-made connect or listen. Going through unbind closes the socket and clears flags
// and addresses, and it also means the owner gets kNetEventReset besides the error code.
LibStatus StreamEndpoint::fail(LibStatus err) {
    unbind(false);
    return err;
}

// Settles the waiting offer in one of three ways: a null accepting refuses the caller, the
// listener itself gives up listening and becomes the connection, and another idle endpoint takes
// it while this one listens on. The listener's exclusion is left before the other's is entered, so
// this method does not nest the two.
LibStatus StreamEndpoint::accept(StreamEndpoint* accepting) {
    int conn;
    NetworkAddress caller;
    {
        const NetExclusionScope inside(exclusion);
        if (state.load() != kNetStateOffered || offerFd_ < 0) return kNetErrState;
        if (accepting && accepting != this &&
            (accepting->state.load() != kNetStateIdle || accepting->kind != kNetworkTcpIp))
            return kNetErrState;
        // Ownership of the connection moves into conn here. From now on each path must hand it to
        // adopt or abort it, since unbind no longer sees it.
        conn = std::exchange(offerFd_, -1);
        NetAddr_Copy(&caller, &remote_);
        NetAddr_Clear(&remote_);
        if (accepting == this) {
            // The listening socket goes first, because adopt overwrites fd_; callers still in its
            // backlog are lost with it.
            stopWatching();
            sock::close(fd_);
            fd_ = -1;
            state.store(kNetStateIdle);
            return adopt(conn, caller) ? LibStatus(kLibErrNone) : LibStatus(kNetErrConnect);
        }
        state.store(kNetStateListening);
        reportAgain();  // the next caller may already wait in the backlog
    }
    if (!accepting) {
        sock::abort(conn);
        return kLibErrNone;
    }
    const NetExclusionScope inside(accepting->exclusion);
    // The earlier look at this state was made outside the accepting endpoint's exclusion, so it is
    // tested again. The offer is already used up by now, hence the abort.
    if (accepting->state.load() != kNetStateIdle || accepting->fd_ >= 0) {
        sock::abort(conn);
        return kNetErrConnect;
    }
    return accepting->adopt(conn, caller) ? LibStatus(kLibErrNone) : LibStatus(kNetErrConnect);
}

// Takes ownership of conn in every case and expects the caller to be inside the exclusion. On
// failure the socket stays in fd_ with the state Disconnected, and unbind closes it later.
bool StreamEndpoint::adopt(int conn, const NetworkAddress& caller) {
    fd_ = conn;
    NetAddr_Copy(&remote_, &caller);
    state.store(kNetStateConnecting);
    for (const uint32_t bit : {kNetFlagDataWaiting, kNetFlagWaitingForBuffers, kNetFlagFlowHeld, kNetFlagMemoryHeld})
        clearFlag(bit);
    platform::Ipv4Address here;
    if (!sock::localAddress(fd_, &here) || !startWatching(fd_, false)) {
        state.store(kNetStateDisconnected);
        report(kNetEventDisconnected);
        return false;
    }
    NetAddr_MakeIP(&local_, here.port, here.host);
    setFlag(kNetFlagBound);
    state.store(kNetStateBound);
    report(kNetEventConnected);
    // The peer may have sent data before the connection was accepted, so the socket is asked at
    // once instead of waiting for a readiness report.
    if (const uint32_t ready = pollReady()) handleReady(ready);
    return true;
}

// The buffer changes hands only when 0 is returned; on an error it is still the caller's. It later
// comes back through sendReturn with kNetEventSent, or through freeReceive when the stream is
// unbound or broken off first. Sending while connecting is allowed and just queues.
LibStatus StreamEndpoint::send(NetStreamBuffer* buffer) {
    const NetExclusionScope inside(exclusion);
    const uint16_t st = state.load();
    if (fd_ < 0 || st == kNetStateIdle || st == kNetStateDisconnected || st == kNetStateListening ||
        st == kNetStateOffered)
        return kNetErrState;
    Queue_Enqueue(&sendQueue_, &buffer->header.link);
    sendLoop();
    return kLibErrNone;
}

// A buffer held back after a partial or blocked send has already left the queue, so an empty queue
// alone does not mean that everything went out.
bool StreamEndpoint::sendsPending() const { return heldBack_ || !Queue_IsEmpty(&sendQueue_); }

// Lets the queued sends go out, then closes only the sending half, so the peer's data can still
// arrive. The peer's own release later moves the state from Releasing to Disconnected.
LibStatus StreamEndpoint::disconnect() {
    {
        const NetExclusionScope inside(exclusion);
        const uint16_t st = state.load();
        if (st == kNetStateIdle || st == kNetStatePeerReleased || st == kNetStateDisconnected || fd_ < 0)
            return kNetErrState;
        Lib_LockGlobal();
        state.store(kNetStateReleasing);
        Lib_UnlockGlobal();
        while (sendsPending() && state.load() == kNetStateReleasing && fd_ >= 0 && !closed.load()) letOutTurn();
        // letOutTurn leaves the exclusion, so the owner may have closed the endpoint or the peer
        // may have ended the connection; both are looked at again before the socket is used.
        if (closed.load()) return kNetErrState;
        if (state.load() == kNetStateReleasing && fd_ >= 0)
            return sock::shutdownSending(fd_) ? LibStatus(kLibErrNone) : LibStatus(kNetErrPlatform);
    }
    const uint16_t st = state.load();
    return st == kNetStateIdle || st == kNetStatePeerReleased || st == kNetStateDisconnected
               ? LibStatus(kNetErrState)
               : LibStatus(kLibErrNone);
}

// Brings the endpoint back to Idle from any state. With orderly set, a bound or peer-released
// stream first drains its sends and shuts down its sending half; otherwise the connection is reset
// and unsent data is dropped.
LibStatus StreamEndpoint::unbind(bool orderly) {
    stopWatching();
    const NetExclusionScope inside(exclusion);
    if (offerFd_ >= 0) sock::abort(std::exchange(offerFd_, -1));
    if (fd_ >= 0) {
        // The state from before Closing decides below whether an orderly release makes sense; a
        // stream still connecting, for one, is just aborted.
        const uint16_t remembered = state.load();
        state.store(kNetStateClosing);
        // Last look at the socket: data that has already arrived still reaches the received queue.
        // A peer release or reset seen from here on sets Idle without an event of its own.
        if (const uint32_t ready = pollReady()) handleReady(ready);
        bool released = false;
        if (orderly && (remembered == kNetStateBound || remembered == kNetStatePeerReleased) && fd_ >= 0) {
            while (sendsPending() && fd_ >= 0 && !closed.load() && !flag(kFlagDestroying)) letOutTurn();
            if (closed.load()) return kLibErrNone;  // closed from an idle procedure while it waited
            released = fd_ >= 0 && sock::shutdownSending(fd_);
            // The wait for the peer's release is bounded. When it comes, peerReleased turns
            // Closing into Idle and the loop ends early; a silent peer costs at most
            // kReleasePasses turns.
            for (int pass = 0; released && pass < kReleasePasses && state.load() != kNetStateIdle && fd_ >= 0; ++pass)
                letOutTurn();
        }
        // Once our release is out the kernel finishes it; a reset could cost the peer data in flight.
        if (fd_ >= 0) released ? sock::close(fd_) : sock::abort(fd_);
        fd_ = -1;
    }
    state.store(kNetStateIdle);
    for (const uint32_t bit : {kNetFlagBound, kNetFlagDataWaiting, kNetFlagWaitingForBuffers, kNetFlagSending,
                               kNetFlagFlowHeld, kNetFlagMemoryHeld})
        clearFlag(bit);
    readClosed_ = false;
    // Unsent buffers go to the free queue, not to sendReturn, and without kNetEventSent, so an
    // owner that counts its sends must expect them there.
    Queue_MoveAll(freeReceive, &sendQueue_);
    if (heldBack_) putFree(std::exchange(heldBack_, nullptr));
    NetAddr_Clear(&local_);
    NetAddr_Clear(&remote_);
    report(kNetEventReset);
    return kLibErrNone;
}

// One wait for the socket: the idle pump, then whatever the socket has, then a send.
void StreamEndpoint::letOutTurn() {
    // Other threads and the owner can act on the endpoint while the exclusion is open, so fd_ is
    // tested after re-entry and the calling loops repeat their own conditions each turn.
    exclusion.leave();
    if (!Lib_IsDeferred()) Lib_Idle();
    exclusion.enter();
    if (fd_ < 0) return;
    // A socket whose read side has ended polls as readable all the time, so reading is no longer
    // asked for. The direct poll also serves unbind, which has already stopped watching.
    const uint32_t interest = (readClosed_ ? 0u : platform::kReadyRead) | platform::kReadyWrite;
    if (const uint32_t ready = sock::poll(fd_, interest, kLetOutPollMs)) handleReady(ready);
    // No readiness report says when the system has memory again, so a send held for that reason is
    // simply tried anew each turn.
    clearFlag(kNetFlagMemoryHeld);
    sendLoop();
}

LibStatus StreamEndpoint::addresses(NetworkAddress* local, NetworkAddress* remote) {
    const NetExclusionScope inside(exclusion);
    const uint16_t st = state.load();
    // A connecting stream counts as having addresses: connect has filled in both by then. In Idle
    // and Disconnected the outputs are cleared, so no stale address is left in them.
    const bool none = st == kNetStateIdle || st == kNetStateDisconnected;
    if (local) none ? NetAddr_Clear(local) : NetAddr_Copy(local, &local_);
    if (remote) none ? NetAddr_Clear(remote) : NetAddr_Copy(remote, &remote_);
    return none ? LibStatus(kNetErrState) : LibStatus(kLibErrNone);
}

// Cuts the connection at once, without letting sends finish. The buffers go back before
// disconnected reports, so the owner finds them in the free queue when the event arrives. Flags
// and addresses stay until unbind.
void StreamEndpoint::breakOff() {
    const NetExclusionScope inside(exclusion);
    if (fd_ < 0) return;
    stopWatching();
    sock::abort(std::exchange(fd_, -1));
    Queue_MoveAll(freeReceive, &sendQueue_);  // nothing more can go out
    if (heldBack_) putFree(std::exchange(heldBack_, nullptr));
    disconnected();
}

// While the framer is waiting, callers are told Bound whatever the stored state is. Code inside
// the endpoint must therefore test state itself, not this value.
uint16_t StreamEndpoint::reportedState() const {
    if (framer_ && NetFramer_IsWaiting(framer_)) return kNetStateBound;
    return state.load();
}

// Turns socket readiness into the step the current state calls for: an offer, the outcome of a
// connect, or receiving and sending. It expects the exclusion to be held, and the owner's event
// procedure may run inside it.
void StreamEndpoint::handleReady(uint32_t ready) {
    if (fd_ < 0) return;
    // An error counts as readable because the read that follows is what brings out its cause.
    const bool readable = (ready & (platform::kReadyRead | platform::kReadyError)) != 0;
    switch (state.load()) {
        case kNetStateListening:
            if (readable) takeOffer();
            return;
        case kNetStateConnecting:
            if (ready & (platform::kReadyWrite | platform::kReadyError)) connectDone();
            return;
        case kNetStateIdle:
        case kNetStateOffered:
        case kNetStateDisconnected: return;
        default: break;
    }
    if (readable && readClosed_) {
        // Only a reset can follow the end of the stream.
        uint8_t probe;
        if (sock::receive(fd_, &probe, 1).status == StreamStatus::Reset) disconnected();
    } else if (readable) {
        setFlag(kNetFlagDataWaiting);
        if (mayReceive(state.load())) receiveLoop();
    }
    // Receiving may have reported events or lost the provider, and either can leave the stream
    // without a socket, so fd_ is tested again.
    if ((ready & platform::kReadyWrite) && fd_ >= 0) {
        // Write interest is dropped as soon as the hold ends: a socket with room is writable
        // nearly always and would keep reporting. sendLoop turns it on again if the socket fills
        // up.
        if (clearFlag(kNetFlagFlowHeld)) setWantWrite(false);
        sendLoop();
    }
}

// Asks the socket without waiting, and only for what handleReady can use in this state.
// Writability matters while connecting or when a send is held back.
uint32_t StreamEndpoint::pollReady() {
    if (fd_ < 0) return 0;
    uint32_t interest = 0;
    switch (state.load()) {
        case kNetStateListening: interest = platform::kReadyRead; break;
        case kNetStateConnecting: interest = platform::kReadyWrite; break;
        case kNetStateIdle:
        case kNetStateOffered:
        case kNetStateDisconnected: return 0;
        default:
            interest = (readClosed_ ? 0u : platform::kReadyRead) | (flag(kNetFlagFlowHeld) ? platform::kReadyWrite : 0u);
    }
    return sock::poll(fd_, interest, 0);
}

void StreamEndpoint::takeOffer() {
    // Only one offer is kept at a time, as offerFd_ and remote_ describe a single caller. Later
    // ones stay in the backlog until accept or unbind settles this one.
    if (offerFd_ >= 0) return;
    platform::Ipv4Address from;
    const int conn = sock::accept(fd_, &from);
    // The caller may have given up before this point; the state then stays Listening and nothing
    // is reported.
    if (conn < 0) return;
    offerFd_ = conn;
    NetAddr_MakeIP(&remote_, from.port, from.host);
    state.store(kNetStateOffered);
    report(kNetEventOffered);
}

void StreamEndpoint::connectDone() {
    switch (sock::connectResult(fd_)) {
        case StreamStatus::Ok: {
            platform::Ipv4Address here;
            // Before the connect the socket may have been bound to any host; only now is the local
            // address the one the system chose for this route.
            if (sock::localAddress(fd_, &here)) NetAddr_MakeIP(&local_, here.port, here.host);
            setWantWrite(flag(kNetFlagFlowHeld));
            state.store(kNetStateBound);
            report(kNetEventConnected);
            // The owner may unbind from within the connected event, which leaves no socket to send
            // on.
            if (fd_ < 0) return;
            sendLoop();  // what was queued while connecting
            if (const uint32_t ready = pollReady()) handleReady(ready);
            return;
        }
        case StreamStatus::InProgress: return;
        default:
            // The failed socket stays open in fd_ until unbind; dropping write interest keeps it
            // from reporting its error as writability over and over.
            setWantWrite(false);
            state.store(kNetStateDisconnected);
            report(kNetEventDisconnected);
    }
}

// Moves bytes from the socket into free buffers until the socket is empty, the buffers run out,
// the state forbids it or the pass is used up. State and descriptor are tested on each turn
// because every report may run owner code that changes them.
void StreamEndpoint::receiveLoop() {
    for (int taken = 0; fd_ >= 0 && flag(kNetFlagDataWaiting) && !flag(kNetFlagWaitingForBuffers); ++taken) {
        if (!mayReceive(state.load())) return;
        // After 64 turns the rest is left to a new readiness report. kNetFlagDataWaiting stays
        // set, since the socket has not been seen empty.
        if (taken == kReceivesPerPass) {
            reportAgain();
            return;
        }
        NetStreamBuffer* buffer = takeFree();
        if (!buffer) {
            // A readiness report can arrive after an idle pass has already taken the bytes it was
            // about: ask for buffers only for data that is really waiting.
            if (!(sock::poll(fd_, platform::kReadyRead, 0) & platform::kReadyRead)) {
                clearFlag(kNetFlagDataWaiting);
                return;
            }
            // setFlag gives the flag's former value, so the owner is asked once per shortage and
            // not on each report. Buffers supplied during the event are used right away.
            if (setFlag(kNetFlagWaitingForBuffers)) return;
            report(kNetEventNeedBuffers);
            if (fd_ < 0 || !(buffer = takeFree())) return;
        }
        const platform::StreamTransfer t = sock::receive(fd_, NetBuffer_Data(buffer), buffer->capacity);
        if (t.status == StreamStatus::Ok && t.count > 0) {
            buffer->length = uint32_t(t.count);
            Queue_Enqueue(received, &buffer->header.link);
            report(kNetEventData);
            continue;
        }
        putFree(buffer);
        // Such a buffer still counts as a turn, so a free queue full of them cannot keep this loop
        // running for ever.
        if (t.status == StreamStatus::Ok) continue;  // a buffer without room
        // Any other outcome means there is nothing more to read for now; the next readable report
        // sets the flag again.
        clearFlag(kNetFlagDataWaiting);
        switch (t.status) {
            case StreamStatus::Closed: peerReleased(); return;
            case StreamStatus::Reset: disconnected(); return;
            case StreamStatus::Gone: providerGone(); return;
            default: return;
        }
    }
}

// Sends held and queued buffers in order until the socket or the system's memory is full. An owner
// answering kNetEventSent with another send gets back here while the flag is set; that call only
// leaves its buffer in the queue, and the outer loop picks it up.
void StreamEndpoint::sendLoop() {
    if (setFlag(kNetFlagSending)) return;  // running further up this thread
    for (;;) {
        while (fd_ >= 0 && maySend(state.load()) && !flag(kNetFlagFlowHeld)) {
            NetStreamBuffer* const buffer =
                heldBack_ ? std::exchange(heldBack_, nullptr)
                          : NetBuffer_AsStream(reinterpret_cast<NetBuffer*>(Queue_Dequeue(&sendQueue_)));
            if (!buffer) break;
            const size_t length = std::min(buffer->length, buffer->capacity);
            // An empty buffer never reaches the socket; it counts as sent and returns to the owner
            // like the others.
            const platform::StreamTransfer t =
                length ? sock::send(fd_, NetBuffer_Data(buffer), length) : platform::StreamTransfer{StreamStatus::Ok, 0};
            if (t.status == StreamStatus::Ok && t.count < length) {
                uint8_t* const data = NetBuffer_Data(buffer);
                // The unsent rest moves to the front so that the next try starts at the beginning.
                // With a length of 1000 and 600 taken, the last 400 bytes move down and the length
                // becomes 400. The regions may overlap, hence memmove.
                std::memmove(data, data + t.count, length - t.count);
                buffer->length = uint32_t(length - t.count);
            }
            if ((t.status == StreamStatus::Ok && t.count < length) || t.status == StreamStatus::WouldBlock) {
                heldBack_ = buffer;
                setFlag(kNetFlagFlowHeld);
                setWantWrite(true);
                break;
            }
            if (t.status == StreamStatus::NoBuffers) {
                heldBack_ = buffer;
                // Write interest is not turned on here: the socket may well be writable while
                // memory is short, and the reports would then never stop.
                setFlag(kNetFlagMemoryHeld);
                break;
            }
            if (t.status == StreamStatus::Gone) providerGone();
            // Sent, or failed for good: either way the owner gets the buffer back.
            Queue_Enqueue(sendReturn, &buffer->header.link);
            report(kNetEventSent);
            if (t.status == StreamStatus::Gone) break;
        }
        clearFlag(kNetFlagSending);
        // With the flag cleared the queue is looked at once more, so a buffer added while the flag
        // turned its sender away is not left lying.
        if (fd_ < 0 || !maySend(state.load()) || Queue_IsEmpty(&sendQueue_) || flag(kNetFlagFlowHeld) ||
            flag(kNetFlagMemoryHeld))
            return;
        if (setFlag(kNetFlagSending)) return;
    }
}

// Handles the end of the peer's data, once per connection. A bound stream may go on sending, a
// stream that has released its own side is now finished, and one being unbound becomes Idle
// silently, which ends the wait in unbind.
void StreamEndpoint::peerReleased() {
    if (readClosed_) return;
    readClosed_ = true;
    switch (state.load()) {
        case kNetStateBound:
            state.store(kNetStatePeerReleased);
            report(kNetEventPeerReleased);
            break;
        case kNetStateReleasing:
            state.store(kNetStateDisconnected);
            report(kNetEventDisconnected);
            break;
        case kNetStateClosing: state.store(kNetStateIdle); break;
        default: break;
    }
}

void StreamEndpoint::disconnected() {
    const uint16_t st = state.load();
    // The range relies on the numeric order of the state constants: all states from Connecting to
    // PeerReleased report the loss. Renumbering them or adding one in between changes who gets the
    // event.
    if (st >= kNetStateConnecting && st <= kNetStatePeerReleased) {
        state.store(kNetStateDisconnected);
        report(kNetEventDisconnected);
    } else if (st == kNetStateClosing) {
        state.store(kNetStateIdle);
    }
}

// The socket itself has become unusable, so it is closed here and not left to unbind. Buffers
// still queued stay where they are until unbind returns them.
void StreamEndpoint::providerGone() {
    stopWatching();
    if (fd_ >= 0) sock::close(std::exchange(fd_, -1));
    // The exchange makes the event come only on the step into Idle, so a repeated loss is not
    // reported twice.
    if (state.exchange(kNetStateIdle) != kNetStateIdle) report(kNetEventProviderClosed);
}

// Ends the drain loop of an orderly unbind that is still waiting further up; it must therefore be
// set before the closing unbind starts.
void StreamEndpoint::markDestroying() { setFlag(kFlagDestroying); }

// The type is tested before the cast, so null and endpoints of other types both give null, which
// the entry points turn into an error.
StreamEndpoint* asStream(NetEndpoint* ep) {
    return ep && ep->type == kNetEndpointStream ? static_cast<StreamEndpoint*>(ep) : nullptr;
}

// ---- Entry points

NetEndpoint* NetEndpoint_OpenStream(uint16_t kind, void* ownerData, NetEndpointEventProc proc, LibQueue* sendReturn,
                                    LibQueue* freeReceive, LibQueue* received, LibQueue* expedited) {
    if (kind != kNetworkTcpIp) return nullptr;  // no ADSP here
    StreamEndpoint* const ep = new (std::nothrow)
        StreamEndpoint(kNetEndpointStream, kind, ownerData, proc, sendReturn, freeReceive, received, expedited);
    if (ep) ep->open();
    return ep;
}

LibStatus NetEndpoint_Connect(NetEndpoint* endpoint, NetworkAddress* local, const NetworkAddress* remote,
                              uint32_t timeoutMs) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep) return kLibErrParam;
    ep->hold();  // an idle procedure pumped while waiting may close it
    LibStatus result = ep->connect(local, remote);
    // A timeout of 0 returns while the stream is still connecting, and the outcome then comes as
    // an event.
    if (result == kLibErrNone && timeoutMs > 0) {
        const uint64_t deadline = Lib_GetMilliseconds() + timeoutMs;
        while (ep->state.load() == kNetStateConnecting && !ep->closed.load() && Lib_GetMilliseconds() < deadline)
            Lib_Delay(kConnectStepMs);
        if (!ep->closed.load()) {
            const NetExclusionScope inside(ep->exclusion);
            // The connection may complete between the last look in the loop and this point.
            // Testing again inside the exclusion keeps a finished connection from being torn down
            // as timed out.
            if (ep->state.load() == kNetStateConnecting) {
                ep->unbind(false);
                result = kLibErrTimeout;
            }
        }
    }
    ep->release();
    return result;
}

LibStatus NetEndpoint_Listen(NetEndpoint* endpoint, NetworkAddress* local) {
    StreamEndpoint* const ep = asStream(endpoint);
    return ep ? ep->listen(local) : kLibErrParam;
}

LibStatus NetEndpoint_Accept(NetEndpoint* listener, NetEndpoint* accepting) {
    StreamEndpoint* const ep = asStream(listener);
    // A null accepting endpoint is valid and refuses the caller, so only a non-null one of the
    // wrong type is an error.
    if (!ep || (accepting && !asStream(accepting))) return kLibErrParam;
    return ep->accept(asStream(accepting));
}

LibStatus NetEndpoint_SendStream(NetEndpoint* endpoint, NetStreamBuffer* buffer) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep || !buffer) return kLibErrParam;
    return ep->send(buffer);
}

LibStatus NetEndpoint_Disconnect(NetEndpoint* endpoint) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep) return kLibErrParam;
    // disconnect runs the idle pump while it waits, and the owner may close the endpoint there;
    // the hold keeps the object alive until the result is out.
    ep->hold();
    const LibStatus result = ep->disconnect();
    ep->release();
    return result;
}

LibStatus NetEndpoint_UnbindStream(NetEndpoint* endpoint, bool orderly) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep) return kLibErrParam;
    ep->hold();
    const LibStatus result = ep->unbind(orderly);
    ep->release();
    return result;
}

void NetEndpoint_CloseStream(NetEndpoint* endpoint) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep) return;
    // The order matters: waiting loops are told to stop, then the socket and the buffers are given
    // up, and only then is the endpoint closed.
    ep->markDestroying();
    ep->unbind(false);
    ep->close();
}

LibStatus NetEndpoint_GetStreamAddresses(NetEndpoint* endpoint, NetworkAddress* local, NetworkAddress* remote) {
    StreamEndpoint* const ep = asStream(endpoint);
    if (!ep) {
        if (local) NetAddr_Clear(local);
        if (remote) NetAddr_Clear(remote);
        return kLibErrParam;
    }
    return ep->addresses(local, remote);
}

// ---- Sending a memory block

namespace {

// Takes one free buffer, asking the owner once for more when there is none.
NetBuffer* takeFreeOrAsk(NetEndpoint* ep, bool* asked) {
    if (NetBuffer* b = NetBuffer_Take(ep->freeReceive)) return b;
    // The caller keeps this flag across calls, so one send asks the owner once, however many
    // buffers it needs.
    if (*asked) return nullptr;
    *asked = true;
    // Helps only if the owner refills the free queue during the event; otherwise the second take
    // finds nothing and the send fails.
    ep->report(kNetEventNeedBuffers);
    return NetBuffer_Take(ep->freeReceive);
}

LibStatus sendHandleAsDatagram(NetEndpoint* ep, const NetworkAddress* remote, const uint8_t* data, size_t size) {
    bool asked = false;
    NetDatagramBuffer* const b = NetBuffer_AsDatagram(takeFreeOrAsk(ep, &asked));
    if (!b) return kLibErrNoMemory;
    if (size > b->capacity) {
        // A datagram cut short would arrive as a broken message: refused whole.
        Queue_Enqueue(ep->freeReceive, &b->header.link);
        return kLibErrNoMemory;
    }
    // With no data the pointer is null, which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(NetBuffer_Data(b), data, size);
    b->length = uint32_t(size);
    if (remote) NetAddr_Copy(&b->address, remote);
    else NetAddr_Clear(&b->address);
    const LibStatus err = NetEndpoint_SendDatagram(ep, b);
    if (err != kLibErrNone) Queue_Enqueue(ep->freeReceive, &b->header.link);  // it stayed ours
    return err;
}

// Gathers room for the whole block before the first byte is sent, so a shortage of buffers sends
// nothing and returns them all. A block of 2500 bytes with buffers of 1000 takes three and fills
// them with 1000, 1000 and 500.
LibStatus sendHandleOnStream(NetEndpoint* ep, const uint8_t* data, size_t size) {
    LibQueue taken{};
    size_t room = 0;
    bool asked = false;
    while (room < size) {
        NetBuffer* const b = takeFreeOrAsk(ep, &asked);
        if (!b) {
            Queue_MoveAll(ep->freeReceive, &taken);
            return kLibErrNoMemory;
        }
        room += NetBuffer_AsStream(b)->capacity;
        Queue_Enqueue(&taken, &b->link);
    }
    size_t at = 0;
    while (NetStreamBuffer* const b = NetBuffer_AsStream(NetBuffer_Take(&taken))) {
        const size_t length = std::min<size_t>(size - at, b->capacity);
        if (length) std::memcpy(NetBuffer_Data(b), data + at, length);
        b->length = uint32_t(length);
        at += length;
        // Buffers sent earlier in this loop now belong to the stream, so part of the block may
        // already be on its way; only the refused one and those not yet filled go back.
        if (const LibStatus err = NetEndpoint_SendStream(ep, b); err != kLibErrNone) {
            Queue_Enqueue(ep->freeReceive, &b->header.link);
            Queue_MoveAll(ep->freeReceive, &taken);
            return err;
        }
    }
    return kLibErrNone;
}

}  // namespace

// The bytes are copied into endpoint buffers, so the handle stays the caller's and can be released
// after the call. remote matters for datagrams only.
LibStatus NetEndpoint_SendHandle(NetEndpoint* endpoint, const NetworkAddress* remote, MemHandle handle) {
    if (!endpoint) return kLibErrParam;
    const size_t size = Mem_GetHandleSize(handle);
    const uint8_t* const data = size ? reinterpret_cast<const uint8_t*>(*handle) : nullptr;
    switch (endpoint->type) {
        case kNetEndpointDatagram: return sendHandleAsDatagram(endpoint, remote, data, size);
        // A stream has no message boundaries, so an empty block is nothing to send; as a datagram
        // it still goes out, with length 0.
        case kNetEndpointStream: return size ? sendHandleOnStream(endpoint, data, size) : kLibErrNone;
        default: return kLibErrParam;
    }
}
