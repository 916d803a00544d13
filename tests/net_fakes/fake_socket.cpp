/*
 * Wraps non-blocking IPv4 sockets and zlib streams for the network fixtures. Addresses travel as a
 * host-order Peer and are swapped to network order only on the way into a sockaddr_in and back.
 * The opening functions hand out an Fd that owns its descriptor, while the sending and receiving
 * functions take the plain number and leave ownership alone. The whole-text zlib functions keep
 * nothing between calls; the piecewise classes keep one stream alive, so their pieces must be
 * processed in the order they were made.
 */
#include "fake_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace netfake {

std::string Peer::Text() const {
    char b[32];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u:%u", host >> 24, (host >> 16) & 255, (host >> 8) & 255, host & 255, port);
    return b;
}

sockaddr_in ToSockaddr(Peer p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(p.host);
    a.sin_port = htons(p.port);
    return a;
}

Peer FromSockaddr(const sockaddr_in& a) { return Peer{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

bool ParsePeer(std::string_view text, Peer* out) {
    unsigned a, b, c, d, port;
    char tail;
    const std::string s(text);
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail) != 5) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port > 65535) return false;
    *out = Peer{(a << 24) | (b << 16) | (c << 8) | d, uint16_t(port)};
    return true;
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        // The socket held so far is closed before the new one is taken over; the self check keeps
        // an object from closing the descriptor it is about to keep.
        Reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() { Reset(); }

void Fd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {
// Reads the current flags first so that only O_NONBLOCK is added.
void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
}  // namespace

Fd UdpBind(uint32_t host, uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!fd) return fd;
    const sockaddr_in a = ToSockaddr(Peer{host, port});
    // Returning a fresh Fd makes the local one close the socket on its way out, so a failed bind
    // leaks nothing.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
    NonBlocking(fd.get());
    return fd;
}

Fd TcpListen(uint32_t host, uint16_t port, int backlog) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) return fd;
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = ToSockaddr(Peer{host, port});
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
    if (::listen(fd.get(), backlog) != 0) return Fd();
    NonBlocking(fd.get());
    return fd;
}

Fd TcpConnect(Peer to) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) return fd;
    const sockaddr_in a = ToSockaddr(to);
    // Connecting before the switch to non-blocking means the caller gets an established connection
    // or an invalid Fd, never one in progress.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
    NonBlocking(fd.get());
    return fd;
}

Fd TcpAccept(int listener, Peer* from) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    Fd fd(::accept(listener, reinterpret_cast<sockaddr*>(&a), &len));
    if (fd) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set
        // again here.
        NonBlocking(fd.get());
        if (from) *from = FromSockaddr(a);
    }
    return fd;
}

Peer LocalPeer(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return FromSockaddr(a);
}

bool SendTo(int fd, Peer to, std::string_view bytes) {
    const sockaddr_in a = ToSockaddr(to);
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           ssize_t(bytes.size());
}

bool RecvFrom(int fd, std::string* bytes, Peer* from) {
    // Larger than any UDP payload over IPv4, so a datagram is never cut.
    char buf[65536];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    // Zero is a valid result here: an empty datagram returns true with empty `bytes`.
    if (n < 0) return false;
    bytes->assign(buf, size_t(n));
    if (from) *from = FromSockaddr(a);
    return true;
}

bool SendAll(int fd, std::string_view bytes) {
    size_t done = 0;
    // Rounds are bounded, successful sends included. With waits of up to 10 ms each, a peer that
    // never reads holds the caller for about 10 seconds before false comes back.
    for (int spins = 0; done < bytes.size() && spins < 1000; ++spins) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return done == bytes.size();
}

bool RecvSome(int fd, std::string* bytes) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            bytes->append(buf, size_t(n));
            continue;
        }
        // Bytes read before the close have already been appended, so a caller should look at
        // `bytes` even when the result is false.
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

bool WaitReadable(const int* fds, size_t count, int ms) {
    // Invalid descriptors are left out; if none remain, poll just sleeps for `ms` and the result
    // is false.
    std::vector<pollfd> p;
    for (size_t i = 0; i < count; ++i)
        if (fds[i] >= 0) p.push_back(pollfd{fds[i], POLLIN, 0});
    return ::poll(p.data(), p.size(), ms) > 0;
}

std::string DeflateWhole(std::string_view text) {
    // compressBound gives the worst case; compress2 then overwrites `size` with the real length,
    // to which the string is cut.
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

bool InflateWhole(std::string_view bytes, std::string* out, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    out->clear();
    char buf[4096];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
        // Checked after each 4096-byte chunk, so `out` can exceed the limit by at most one chunk
        // before the loop stops.
        if (out->size() > limit) r = Z_MEM_ERROR;
        // No progress is possible: the input ended before the stream did, which counts as failure
        // below.
        if (r == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

DeflatePieces::DeflatePieces() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
DeflatePieces::~DeflatePieces() { deflateEnd(&z_); }

std::string DeflatePieces::Piece(std::string_view text) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = uInt(text.size());
    char buf[4096];
    // A completely filled buffer may mean more output is pending, so deflate runs again until some
    // room is left over.
    do {
        z_.next_out = reinterpret_cast<Bytef*>(buf);
        z_.avail_out = sizeof buf;
        deflate(&z_, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
}

InflatePieces::InflatePieces() { inflateInit(&z_); }
InflatePieces::~InflatePieces() { inflateEnd(&z_); }

bool InflatePieces::Piece(std::string_view bytes, std::string* out, size_t limit) {
    // A failure is permanent, because later pieces depend on stream state that is lost.
    if (failed_) return false;
    out->clear();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = uInt(bytes.size());
    char buf[4096];
    for (;;) {
        z_.next_out = reinterpret_cast<Bytef*>(buf);
        z_.avail_out = sizeof buf;
        const int r = inflate(&z_, Z_SYNC_FLUSH);
        out->append(buf, sizeof buf - z_.avail_out);
        if ((r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) || out->size() > limit) {
            failed_ = true;
            return false;
        }
        // Input used up and room left in the buffer: everything this piece can yield is in `out`.
        if (z_.avail_in == 0 && z_.avail_out != 0) return true;
        if (r == Z_BUF_ERROR) return z_.avail_in == 0;
    }
}

std::string Frame(std::string_view compressed) {
    std::string out;
    // A length of 300 becomes the bytes 1 and 44. The length must stay below 65536 to fit.
    out.push_back(char(compressed.size() >> 8));
    out.push_back(char(compressed.size() & 255));
    out.append(compressed);
    return out;
}

std::string ZlibBomb(size_t size) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<char> zeros(65536, 0);
    std::string out;
    char buf[4096];
    size_t left = size;
    while (left > 0) {
        const size_t n = left < zeros.size() ? left : zeros.size();
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            // Z_FINISH goes only with the last block, since it closes the stream.
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace netfake
