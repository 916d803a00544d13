#pragma once
// IPv4 stream (TCP) sockets for the transport's stream endpoints: non-blocking connect, listen and
// accept, send and receive, half-close, and the abortive close that resets the connection.
// Hosts and ports are stored as in a sockaddr_in (network byte order), as in net_socket.h, whose
// readiness bits poll() answers with. Every socket is non-blocking and closed on exec.
#include <cstddef>
#include <cstdint>

#include "platform/net_socket.h"

namespace platform {

enum class StreamStatus {
    Ok,          // connected, or the bytes counted went through
    InProgress,  // the connect is under way; writability tells when it ends
    WouldBlock,  // nothing to receive, or no room to send now
    NoBuffers,   // the kernel is short of memory
    Closed,      // the peer finished sending (end of stream)
    Refused,     // the peer refused the connection
    Reset,       // the connection was broken off
    Gone,        // the socket no longer exists
    Failed,      // any other failure
};

struct StreamTransfer {
    StreamStatus status = StreamStatus::Failed;
    size_t count = 0;  // bytes sent or received
};

namespace stream_socket {
int open();                                                     // descriptor, or -1
int bind(int fd, const Ipv4Address& local, Ipv4Address* bound);  // 0, or the errno
StreamStatus connect(int fd, const Ipv4Address& to);              // Ok, InProgress, Refused, Failed
StreamStatus connectResult(int fd);  // after writability: Ok, InProgress, Refused, Reset or Failed
bool listen(int fd, int backlog);
int accept(int fd, Ipv4Address* from);  // the new connection's descriptor, or -1 (none waiting)
StreamTransfer send(int fd, const void* data, size_t length);
StreamTransfer receive(int fd, void* data, size_t capacity);
bool shutdownSending(int fd);  // the orderly release: the peer reads the end of the stream
bool localAddress(int fd, Ipv4Address* out);
bool remoteAddress(int fd, Ipv4Address* out);
uint32_t poll(int fd, uint32_t interest, int timeoutMs);  // readiness bits; errors always
void abort(int fd);  // drops what is queued, resets the connection and closes the descriptor
void close(int fd);  // closes the descriptor; a connection still open ends in order
}  // namespace stream_socket

}  // namespace platform
