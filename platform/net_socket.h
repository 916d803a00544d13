#pragma once
// IPv4 datagram sockets for the transport, and what the machine knows of its own network: its
// interface addresses, the way the kernel would route toward a host, and its name. Hosts and
// ports travel exactly as they sit in a sockaddr_in (network byte order), so callers never
// convert. Every socket is non-blocking and closed on exec.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Ipv4Address {
    uint32_t host = 0;  // network byte order
    uint16_t port = 0;  // network byte order
};

// Readiness of a socket, as the notifier and poll report it.
enum : uint32_t {
    kReadyRead = 1,   // a datagram is waiting
    kReadyWrite = 2,  // there is room to send
    kReadyError = 4,  // an error report is waiting in the socket's error queue
};

enum class SocketStatus {
    Ok,
    WouldBlock,    // nothing to receive, or no room to send now
    NoBuffers,     // the kernel is short of memory for the datagram
    PendingError,  // the call handed over an earlier datagram's error instead: try again
    Gone,          // the socket no longer exists
    Failed,        // any other failure (this datagram only)
};

struct DatagramReceipt {
    SocketStatus status = SocketStatus::Failed;
    size_t length = 0;       // bytes stored
    bool truncated = false;  // the datagram was longer than the buffer; its rest is lost
    bool moreWaiting = false;  // another datagram was waiting after this one
    Ipv4Address from{};
};

// One place of a batch receive: where its datagram goes, and what came.
struct DatagramSlot {
    void* data = nullptr;
    size_t capacity = 0;
    DatagramReceipt receipt;
};

// One datagram of a batch send, and what became of it.
struct OutgoingDatagram {
    Ipv4Address to;
    const void* data = nullptr;
    size_t length = 0;
    SocketStatus status = SocketStatus::Failed;
};

// The socket calls of a datagram endpoint. Tests wrap the system's to provoke what loopback
// never does (a full send buffer).
class DatagramSockets {
public:
    virtual ~DatagramSockets() = default;
    virtual int open();                                                 // descriptor, or -1
    virtual int bind(int fd, const Ipv4Address& local, Ipv4Address* bound);  // 0, or the errno
    virtual SocketStatus sendTo(int fd, const Ipv4Address& to, const void* data, size_t length);
    virtual DatagramReceipt receiveFrom(int fd, void* data, size_t capacity);
    // Receives up to `count` waiting datagrams into `slots`, in the order they came; returns how
    // many. Those slots' receipts are Ok, the last one's `moreWaiting` telling whether the socket
    // may hold more; when fewer than `count` came, the next slot's status says why (WouldBlock:
    // nothing more was waiting). This one takes them one at a time with receiveFrom (what a
    // wrapper of that call sees); the system's takes the whole batch in one call.
    virtual size_t receiveBatch(int fd, DatagramSlot* slots, size_t count);
    // Sends `count` datagrams in order; returns how many are done with (sent, or failed for a
    // reason that trying again would not mend; a datagram refused for an earlier one's error is
    // tried once more). When fewer than `count`, the next one's status says what stopped the
    // batch: WouldBlock, NoBuffers or Gone. This one sends them one at a time with sendTo; the
    // system's hands the batch over in one call.
    virtual size_t sendBatch(int fd, OutgoingDatagram* out, size_t count);
    // Takes one report off the error queue: Ok with the failed datagram's destination for an
    // ICMP report, Failed for a report of another origin, WouldBlock when none is left.
    virtual SocketStatus takeError(int fd, Ipv4Address* destination);
    virtual bool setReportErrors(int fd, bool on);  // ICMP errors into the error queue
    virtual bool getTimeToLive(int fd, uint32_t* ttl);
    virtual bool setTimeToLive(int fd, uint32_t ttl);
    virtual uint32_t poll(int fd, uint32_t interest, int timeoutMs);  // readiness bits; errors always
    virtual void close(int fd);
};

DatagramSockets& systemDatagramSockets();

// --- The machine
bool ipv4Available();  // an IPv4 datagram socket can be made

struct InterfaceAddress {
    std::string interface;
    uint32_t host = 0;  // network byte order
    bool loopback = false;
    bool up = false;
};
bool listInterfaceAddresses(std::vector<InterfaceAddress>* out);  // false when the system cannot tell

// The source address the kernel would use toward `target` (a UDP socket is connected, nothing is
// sent). False when there is no route.
// The readiness bits of one socket within a time-out in milliseconds (0: now); errors always.
uint32_t pollSocket(int fd, uint32_t interest, int timeoutMs);

bool localAddressToward(const Ipv4Address& target, uint32_t* host);

// The gateway of the kernel's route toward `destination`, asked over a netlink socket (nothing is
// sent on any network). False when the route has no gateway or the kernel cannot be asked.
bool routeGatewayToward(uint32_t destination, uint32_t* gateway);

bool hostName(std::string* out);  // false when it cannot be read

}  // namespace platform
