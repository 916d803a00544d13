/*
 * Wraps IPv4 datagram sockets and a few host and routing queries around Linux calls, with send and
 * receive errors sorted into SocketStatus values. The base class handles one datagram per call and
 * builds its batches by looping over receiveFrom and sendTo; the system subclass replaces those
 * loops with recvmmsg and sendmmsg. A batch returns how many entries it got through, and when the
 * socket stops it early the next entry's status holds the reason. Socket descriptors passed in
 * belong to the caller, while the query functions at the end open and close their own.
 */
#include "platform/net_socket.h"

#include "platform/sockaddr_ipv4.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Errors that an ICMP report left on the socket: the next call hands them over once and clears
// them, whatever that call was about.
bool isPendingReport(int err) {
    // EINTR is no ICMP report, but it shares the answer: the batch senders try the same datagram
    // once more.
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN ||
           err == EPROTO || err == EINTR;
}

// Sorts an errno by what the batch senders do next: WouldBlock, NoBuffers and Gone end the batch,
// PendingError earns one retry, and Failed gives up on that datagram alone.
SocketStatus statusOf(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK) return SocketStatus::WouldBlock;
    if (err == ENOBUFS || err == ENOMEM) return SocketStatus::NoBuffers;
    if (err == EBADF || err == ENOTSOCK) return SocketStatus::Gone;
    if (isPendingReport(err)) return SocketStatus::PendingError;
    return SocketStatus::Failed;
}

bool setIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

// Both flags are set as the socket is made, leaving no moment in which a child process could
// inherit it. Failure gives -1, which close ignores.
int DatagramSockets::open() { return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Answers 0 or the errno of the step that failed; bound is written only on success.
int DatagramSockets::bind(int fd, const Ipv4Address& local, Ipv4Address* bound) {
    // No SO_REUSEADDR: a port in use must refuse the bind, so that callers step to the next one.
    const sockaddr_in sa = toSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return errno;
    sockaddr_in got{};
    socklen_t len = sizeof got;
    // Binding to port 0 lets the kernel pick one, so the address is read back instead of copied
    // from local.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) != 0) return errno;
    if (bound) *bound = fromSockaddr(got);
    return 0;
}

SocketStatus DatagramSockets::sendTo(int fd, const Ipv4Address& to, const void* data, size_t length) {
    const sockaddr_in sa = toSockaddr(to);
    const ssize_t n = ::sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                               sizeof sa);
    // A UDP datagram is taken whole or not at all, and 0 is success for an empty one.
    return n >= 0 ? SocketStatus::Ok : statusOf(errno);
}

DatagramReceipt DatagramSockets::receiveFrom(int fd, void* data, size_t capacity) {
    DatagramReceipt r;
    sockaddr_in from{};
    iovec iov{data, capacity};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        r.status = statusOf(errno);
        return r;
    }
    // A length of 0 is an empty datagram, not the end of a stream.
    r.status = SocketStatus::Ok;
    r.length = size_t(n);
    // Bytes beyond the capacity are lost: 1500 bytes received into 512 give length 512 with
    // truncated set.
    r.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    r.from = fromSockaddr(from);
    // A poll with no timeout looks at the queue without taking anything, which lets receiveBatch
    // stop without a further receive that would only fail.
    pollfd p{fd, POLLIN, 0};
    r.moreWaiting = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    return r;
}

size_t DatagramSockets::receiveBatch(int fd, DatagramSlot* slots, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        slots[i].receipt = receiveFrom(fd, slots[i].data, slots[i].capacity);
        // Slot i keeps the failing status, and the i slots before it hold datagrams.
        if (slots[i].receipt.status != SocketStatus::Ok) return i;
        if (!slots[i].receipt.moreWaiting) {
            // With 3 datagrams waiting and 8 slots, slots 0 to 2 are filled, slot 3 reads
            // WouldBlock and 3 is returned.
            if (i + 1 < count) slots[i + 1].receipt = DatagramReceipt{SocketStatus::WouldBlock};
            return i + 1;
        }
    }
    return count;
}

namespace {

// These describe the socket or the system rather than one datagram, so the next send would most
// likely meet them too.
bool stopsBatch(SocketStatus s) {
    return s == SocketStatus::WouldBlock || s == SocketStatus::NoBuffers || s == SocketStatus::Gone;
}

}  // namespace

size_t DatagramSockets::sendBatch(int fd, OutgoingDatagram* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        SocketStatus status = sendTo(fd, out[i].to, out[i].data, out[i].length);
        // The report stems from earlier traffic and this datagram was not sent. Handing the error
        // over cleared it, so a second try can succeed; if that one fails too, its status stands.
        if (status == SocketStatus::PendingError) status = sendTo(fd, out[i].to, out[i].data, out[i].length);
        out[i].status = status;
        // Entry i was not sent, so a caller can resume from it. The statuses after it are not
        // written.
        if (stopsBatch(status)) return i;
    }
    return count;
}

namespace {

// The system's sockets: a batch is one recvmmsg, and a batch that came short tells that the
// socket is drained without asking again.
class SystemDatagramSockets final : public DatagramSockets {
public:
    size_t receiveBatch(int fd, DatagramSlot* slots, size_t count) override {
        constexpr size_t kMost = 64;
        // Larger requests are cut to the size of the stack arrays; the caller gets the rest by
        // calling again.
        count = std::min(count, kMost);
        // The error path below writes slots[0], which needs at least one slot.
        if (count == 0) return 0;
        sockaddr_in from[kMost];
        iovec iov[kMost];
        mmsghdr msgs[kMost];
        for (size_t i = 0; i < count; ++i) {
            from[i] = sockaddr_in{};
            iov[i] = iovec{slots[i].data, slots[i].capacity};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(fd, msgs, unsigned(count), MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            slots[0].receipt = DatagramReceipt{n < 0 ? statusOf(errno) : SocketStatus::WouldBlock};
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            DatagramReceipt& r = slots[i].receipt;
            r = DatagramReceipt{SocketStatus::Ok};
            r.length = msgs[i].msg_len;
            r.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
            r.from = fromSockaddr(from[i]);
            // A full batch cannot tell whether the queue is empty, so its last datagram also says
            // more may wait. With 8 slots, 8 received marks all of them, while 3 received marks
            // only the first two.
            r.moreWaiting = i + 1 < n || size_t(n) == count;
        }
        if (size_t(n) < count) slots[n].receipt = DatagramReceipt{SocketStatus::WouldBlock};
        return size_t(n);
    }

    // One sendmmsg for as many as it takes; a refusal names the first datagram it did not send.
    size_t sendBatch(int fd, OutgoingDatagram* out, size_t count) override {
        constexpr size_t kMost = 64;
        sockaddr_in to[kMost];
        iovec iov[kMost];
        mmsghdr msgs[kMost];
        size_t done = 0;
        bool retried = false;
        while (done < count) {
            // A list of 100 goes out as 64 and then 36, provided each call takes all it is
            // offered.
            const size_t k = std::min(count - done, kMost);
            for (size_t i = 0; i < k; ++i) {
                to[i] = toSockaddr(out[done + i].to);
                // iovec has no const form; sending only reads the bytes.
                iov[i] = iovec{const_cast<void*>(out[done + i].data), out[done + i].length};
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_name = &to[i];
                msgs[i].msg_hdr.msg_namelen = sizeof to[i];
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            const int m = sendmmsg(fd, msgs, unsigned(k), MSG_DONTWAIT | MSG_NOSIGNAL);
            // A failure after the first datagram is hidden behind the count sent. If entry 10 is
            // refused, the call returns 10, and the next round starts with entry 10 so that its
            // error shows.
            if (m > 0) {
                for (int i = 0; i < m; ++i) out[done + size_t(i)].status = SocketStatus::Ok;
                done += size_t(m);
                retried = false;
                continue;
            }
            // A count of 0 is taken as WouldBlock, since treating it as progress would loop
            // without end.
            const SocketStatus status = m < 0 ? statusOf(errno) : SocketStatus::WouldBlock;
            // One retry for each datagram: the flag is cleared whenever done advances, and a
            // socket that keeps reporting errors cannot hold the loop.
            if (status == SocketStatus::PendingError && !retried) {
                retried = true;
                continue;
            }
            out[done].status = status;
            if (stopsBatch(status)) return done;
            ++done;  // failed for good: this one only
            retried = false;
        }
        return count;
    }
};

}  // namespace

// Takes one entry off the socket's error queue, where ICMP errors are kept once setReportErrors
// has turned them on. WouldBlock means the queue is empty. Failed can also mean that the entry was
// no ICMP report; that entry is consumed all the same.
SocketStatus DatagramSockets::takeError(int fd, Ipv4Address* destination) {
    sockaddr_in dest{};
    // Receives the start of the datagram that caused the error. It is not used, so cutting it
    // short does no harm.
    char payload[64];
    alignas(cmsghdr) char control[512];
    iovec iov{payload, sizeof payload};
    msghdr msg{};
    // On the error queue this name is the address the failed datagram was sent to, not a sender.
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        const int err = errno;
        return err == EAGAIN || err == EWOULDBLOCK ? SocketStatus::WouldBlock : statusOf(err);
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee;
        // Copied out rather than read in place, so the control data's alignment does not matter.
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        // Errors raised by this host itself, such as a datagram too large to send, have another
        // origin and are passed over.
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        if (destination) *destination = fromSockaddr(dest);
        return SocketStatus::Ok;
    }
    return SocketStatus::Failed;
}

bool DatagramSockets::setReportErrors(int fd, bool on) { return setIntOption(fd, IPPROTO_IP, IP_RECVERR, on ? 1 : 0); }

bool DatagramSockets::getTimeToLive(int fd, uint32_t* ttl) {
    // The option is an int for the kernel, so it is read into one first; ttl is untouched on
    // failure.
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, IPPROTO_IP, IP_TTL, &value, &len) != 0) return false;
    *ttl = uint32_t(value);
    return true;
}

bool DatagramSockets::setTimeToLive(int fd, uint32_t ttl) { return setIntOption(fd, IPPROTO_IP, IP_TTL, int(ttl)); }

uint32_t pollSocket(int fd, uint32_t interest, int timeoutMs) {
    pollfd p{fd, 0, 0};
    if (interest & kReadyRead) p.events |= POLLIN;
    if (interest & kReadyWrite) p.events |= POLLOUT;
    // A timeout and a failed poll, including one interrupted by a signal, both read as nothing
    // ready.
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    uint32_t ready = 0;
    if (p.revents & POLLIN) ready |= kReadyRead;
    if (p.revents & POLLOUT) ready |= kReadyWrite;
    // poll reports these conditions unasked, so kReadyError can come back even with an interest of
    // 0.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= kReadyError;
    return ready;
}

uint32_t DatagramSockets::poll(int fd, uint32_t interest, int timeoutMs) { return pollSocket(fd, interest, timeoutMs); }

void DatagramSockets::close(int fd) {
    if (fd >= 0) ::close(fd);
}

DatagramSockets& systemDatagramSockets() {
    // Made on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static DatagramSockets* const sockets = new SystemDatagramSockets;
    return *sockets;
}

// Shows only that the system can make IPv4 sockets, not that an address or a route exists.
bool ipv4Available() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool listInterfaceAddresses(std::vector<InterfaceAddress>* out) {
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Interfaces can be listed without an address. One with several IPv4 addresses gives an
        // entry for each.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress a;
        a.interface = i->ifa_name ? i->ifa_name : "";
        // Kept in network byte order, as the system stores it.
        a.host = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.up = (i->ifa_flags & IFF_UP) != 0;
        out->push_back(a);
    }
    freeifaddrs(list);
    return true;
}

// Answers false when the system has no route to the target; host is then left alone, and otherwise
// gets the address in network byte order.
bool localAddressToward(const Ipv4Address& target, uint32_t* host) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting a UDP socket only picks the route and the source address.
    const sockaddr_in to = toSockaddr(target);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0;
    ::close(fd);
    if (ok) *host = self.sin_addr.s_addr;
    return ok;
}

// Asks the kernel over netlink for its route to one address and copies out the gateway, both in
// network byte order. A destination on a directly attached network has a route without a gateway,
// so the answer is false and gateway is not written.
bool routeGatewayToward(uint32_t destination, uint32_t* gateway) {
    static std::atomic<uint32_t> sequence{0};
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    const timeval wait{1, 0};  // the kernel answers at once; this only guards against a lost reply
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The port id is left 0 so that the kernel assigns one at bind; getsockname reads it back for
    // matching replies.
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    socklen_t selfLen = sizeof self;
    bool found = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) == 0) {
        struct {
            nlmsghdr header;
            rtmsg route;
            char attributes[64];
        } request{};
        const uint32_t seq = ++sequence;
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_seq = seq;
        request.header.nlmsg_pid = self.nl_pid;
        request.route.rtm_family = AF_INET;
        // All 32 bits count: the query is for this one host, not a network.
        request.route.rtm_dst_len = 32;
        // The attribute must start at the aligned end of the route message. The header's 16 bytes
        // and the route's 12 put it at offset 28; its own 8 bytes bring the total to 36.
        rtattr* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
        dst->rta_type = RTA_DST;
        dst->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(dst), &destination, 4);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
            alignas(nlmsghdr) char reply[8192];
            // Replies to other queries of this socket cannot come; the loop still matches ours.
            for (int reads = 0; reads < 8 && !found; ++reads) {
                const ssize_t n = recv(fd, reply, sizeof reply, 0);
                if (n <= 0) break;
                int left = int(n);
                bool ours = false;
                for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                    if (h->nlmsg_seq != seq || h->nlmsg_pid != self.nl_pid) continue;
                    // Set before the type check, so an error reply to this query also ends the
                    // waiting.
                    ours = true;
                    if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
                    const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
                    int attrLeft = int(RTM_PAYLOAD(h));
                    for (const rtattr* a = RTM_RTA(route); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
                        if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) == 4) {
                            std::memcpy(gateway, RTA_DATA(a), 4);
                            found = true;
                        }
                    }
                }
                // Our reply without a gateway is a final answer; reading on would only wait out
                // the one-second timeout.
                if (ours) break;
            }
        }
    }
    ::close(fd);
    return found;
}

bool hostName(std::string* out) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return false;
    // A name cut to fit the buffer may come without its terminator.
    name[sizeof name - 1] = 0;
    *out = name;
    return true;
}

}  // namespace platform
