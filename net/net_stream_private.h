#pragma once
// The stream endpoint record and what the framer needs of it, for the stream files only.
#include <cstdint>

#include "net/net_endpoint_private.h"
#include "net/net_stream.h"

struct NetFramer;
bool NetFramer_IsWaiting(const NetFramer* framer);  // holding messages back for lack of buffers

class StreamEndpoint final : public NetEndpoint {
public:
    using NetEndpoint::NetEndpoint;

    LibStatus connect(NetworkAddress* local, const NetworkAddress* remote);  // up to state 3
    LibStatus listen(NetworkAddress* local);
    LibStatus accept(StreamEndpoint* accepting);
    LibStatus send(NetStreamBuffer* buffer);
    LibStatus disconnect();
    LibStatus unbind(bool orderly);
    LibStatus addresses(NetworkAddress* local, NetworkAddress* remote);
    void breakOff();  // abortive, for a stream that cannot be followed any further; event 18
    void markDestroying();

    void handleReady(uint32_t ready) override;
    uint32_t pollReady() override;
    uint16_t reportedState() const override;

    NetFramer* framer_ = nullptr;  // set before open, cleared when the framer is freed

private:
    LibStatus openAndBind(const NetworkAddress* asked);
    LibStatus fail(LibStatus err);  // unbinds abortively and answers err
    bool adopt(int conn, const NetworkAddress& caller);  // in the exclusion, unbound
    void takeOffer();
    void connectDone();
    bool hasSocket() const override { return fd_ >= 0; }
    void receiveLoop() override;
    void sendLoop() override;
    void letOutTurn();
    bool sendsPending() const;
    void peerReleased();
    void disconnected();
    void providerGone();
    NetStreamBuffer* takeFree() { return NetBuffer_AsStream(NetBuffer_Take(freeReceive)); }
    void putFree(NetStreamBuffer* b) { Queue_Enqueue(freeReceive, &b->header.link); }

    // All below in the exclusion.
    int fd_ = -1;       // the connection, or the listening socket
    int offerFd_ = -1;  // a connection offered to a listener, not yet accepted
    bool readClosed_ = false;  // the peer's end of stream has been read
    NetworkAddress local_{};
    NetworkAddress remote_{};
    LibQueue sendQueue_{};
    NetStreamBuffer* heldBack_ = nullptr;
};

StreamEndpoint* asStream(NetEndpoint* ep);  // null unless a stream endpoint
