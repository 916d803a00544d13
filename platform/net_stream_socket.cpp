/*
 * Thin wrappers over the kernel's IPv4 stream calls that turn errno into a StreamStatus where a
 * connection is made or data moves. A client calls open and connect and, on InProgress, polls for
 * writability before connectResult; a server calls open, bind, listen and accept. Both then use
 * send and receive, and finish with close or abort. Nothing is kept between calls: the descriptor
 * is the only state, and the caller owns it.
 */
#include "platform/net_stream_socket.h"

#include "platform/sockaddr_ipv4.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::stream_socket {

namespace {

StreamStatus statusOf(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since a repeated case label is an error.
        case EWOULDBLOCK:
#endif
            return StreamStatus::WouldBlock;
        case EINPROGRESS:
        case EALREADY: return StreamStatus::InProgress;
        case ENOBUFS:
        case ENOMEM: return StreamStatus::NoBuffers;
        case ECONNREFUSED: return StreamStatus::Refused;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH: return StreamStatus::Reset;
        case EBADF:
        case ENOTSOCK: return StreamStatus::Gone;
        default: return StreamStatus::Failed;
    }
}

}  // namespace

int open() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int bind(int fd, const Ipv4Address& local, Ipv4Address* bound) {
    const sockaddr_in sa = toSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return errno;
    // Reading the address back tells a caller that bound port 0 which port the kernel picked.
    if (bound && !localAddress(fd, bound)) return errno;
    return 0;
}

StreamStatus connect(int fd, const Ipv4Address& to) {
    const sockaddr_in sa = toSockaddr(to);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return StreamStatus::Ok;
    const StreamStatus s = statusOf(errno);
    // Other outcomes are folded into Failed: ENETUNREACH, which statusOf maps to Reset, comes out
    // as Failed here.
    return s == StreamStatus::InProgress || s == StreamStatus::Refused ? s : StreamStatus::Failed;
}

StreamStatus connectResult(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the caller must keep a failure it gets here.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return statusOf(errno);
    if (err != 0) return statusOf(err);
    Ipv4Address peer;
    // No error does not yet mean connected: without a peer (ENOTCONN) the attempt is still under
    // way.
    if (remoteAddress(fd, &peer)) return StreamStatus::Ok;
    return errno == ENOTCONN ? StreamStatus::InProgress : statusOf(errno);
}

bool listen(int fd, int backlog) { return ::listen(fd, backlog) == 0; }

int accept(int fd, Ipv4Address* from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The flags are given again because on Linux an accepted socket does not inherit non-blocking
    // mode from its listener.
    const int conn = accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn >= 0 && from) *from = fromSockaddr(sa);
    return conn;
}

StreamTransfer send(int fd, const void* data, size_t length) {
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE, hence Reset, instead of a
    // SIGPIPE. The count may be less than length.
    const ssize_t n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return StreamTransfer{StreamStatus::Ok, size_t(n)};
    return StreamTransfer{statusOf(errno), 0};
}

StreamTransfer receive(int fd, void* data, size_t capacity) {
    const ssize_t n = ::recv(fd, data, capacity, MSG_DONTWAIT);
    if (n > 0) return StreamTransfer{StreamStatus::Ok, size_t(n)};
    // Zero bytes mean end of stream only if there was room to store some.
    if (n == 0) return StreamTransfer{capacity == 0 ? StreamStatus::Ok : StreamStatus::Closed, 0};
    return StreamTransfer{statusOf(errno), 0};
}

bool shutdownSending(int fd) { return ::shutdown(fd, SHUT_WR) == 0; }

bool localAddress(int fd, Ipv4Address* out) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    *out = fromSockaddr(sa);
    return true;
}

bool remoteAddress(int fd, Ipv4Address* out) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    *out = fromSockaddr(sa);
    return true;
}

uint32_t poll(int fd, uint32_t interest, int timeoutMs) { return pollSocket(fd, interest, timeoutMs); }

void abort(int fd) {
    const linger hard{1, 0};  // a zero linger time makes close send a reset
    // Must come before the close, which acts on the linger setting.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// Without the leading :: this would call itself.
void close(int fd) { ::close(fd); }

}  // namespace platform::stream_socket
