#pragma once
// Plain sockets and zlib for the network fixtures: loopback only, non-blocking, no code of the
// system under test.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <zlib.h>

namespace netfake {

struct Peer {
    uint32_t host = 0;  // host order
    uint16_t port = 0;
    bool operator==(const Peer& o) const { return host == o.host && port == o.port; }
    bool operator<(const Peer& o) const { return host != o.host ? host < o.host : port < o.port; }
    std::string Text() const;  // "127.0.0.1:4000"
};

constexpr uint32_t Loopback(uint8_t last) { return (127u << 24) | last; }
sockaddr_in ToSockaddr(Peer p);
Peer FromSockaddr(const sockaddr_in& a);
bool ParsePeer(std::string_view text, Peer* out);  // dotted IPv4 ':' port only

// A socket that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset();

private:
    int fd_ = -1;
};

Fd UdpBind(uint32_t host, uint16_t port = 0);      // non-blocking; invalid on failure
Fd TcpListen(uint32_t host, uint16_t port = 0, int backlog = 8);
Fd TcpConnect(Peer to);                             // blocking connect, then non-blocking
Fd TcpAccept(int listener, Peer* from);
Peer LocalPeer(int fd);
bool SendTo(int fd, Peer to, std::string_view bytes);
bool RecvFrom(int fd, std::string* bytes, Peer* from);  // false when nothing is waiting
bool SendAll(int fd, std::string_view bytes);           // a short blocking loop for loopback
// Appends whatever is waiting; false when the peer closed or failed.
bool RecvSome(int fd, std::string* bytes);
// Waits at most `ms` until one of `fds` is readable; true when one is.
bool WaitReadable(const int* fds, size_t count, int ms);

// One zlib stream per call (the datagram form); Inflate stops at `limit` bytes (false beyond it).
std::string DeflateWhole(std::string_view text);
bool InflateWhole(std::string_view bytes, std::string* out, size_t limit = size_t(256) << 10);

// The TCP form: one long-lived stream per direction, each piece sync-flushed.
class DeflatePieces {
public:
    DeflatePieces();
    ~DeflatePieces();
    DeflatePieces(const DeflatePieces&) = delete;
    DeflatePieces& operator=(const DeflatePieces&) = delete;
    std::string Piece(std::string_view text);

private:
    z_stream z_{};
};

class InflatePieces {
public:
    InflatePieces();
    ~InflatePieces();
    InflatePieces(const InflatePieces&) = delete;
    InflatePieces& operator=(const InflatePieces&) = delete;
    bool Piece(std::string_view bytes, std::string* out, size_t limit = size_t(256) << 10);
    bool failed() const { return failed_; }

private:
    z_stream z_{};
    bool failed_ = false;
};

std::string Frame(std::string_view compressed);  // 2-byte big-endian length in front

// A zlib stream of `size` zero bytes: small on the wire, large once inflated.
std::string ZlibBomb(size_t size);

// Seconds on the test's clock.
using TestClock = double (*)(void* user);

}  // namespace netfake
