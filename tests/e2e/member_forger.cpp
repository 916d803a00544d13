/*
 * Listens on loopback with one raw socket and writes forged UDP packets with another. capture()
 * drains the waiting packets, keeps those that open as session datagrams in seen_, and settles on
 * a pair of ports that have sent to each other. send() returns 0 until that pair is known, so
 * capture() has to see traffic in both directions first. After that next_ steps through the
 * forgery modes: forge() builds a payload from seen_ or rng_, and sendFrom() puts the IP and UDP
 * headers in front of it.
 */
#include "member_forger.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "net/peer_datagram.h"

namespace {

constexpr uint16_t kForgedIpId = 0xF0F0;  // marks what this side sent, so its capture skips it
constexpr size_t kKeep = 512;

// A session datagram, opened in a scratch buffer: length, checksum and scrambling agree.
bool opensAsSession(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* plain) {
    // The size is checked before the copy because the scratch block is sized for at most
    // kNT_DatagramLimit bytes of data.
    if (bytes.size() > kNT_DatagramLimit) return false;
    std::vector<uint8_t> block(sizeof(NetDatagramBuffer) + kNT_DatagramLimit);
    auto* b = reinterpret_cast<NetDatagramBuffer*>(block.data());
    b->capacity = kNT_DatagramLimit;
    std::memcpy(NetBuffer_Data(b), bytes.data(), bytes.size());
    b->length = uint32_t(bytes.size());
    if (!NT_OpenReceived(b)) return false;
    if (plain) plain->assign(NetBuffer_Data(b), NetBuffer_Data(b) + b->length);
    return true;
}

// Stores the CRC of a plain datagram and scrambles it, as a sender without the key would.
std::vector<uint8_t> wellFormed(std::vector<uint8_t> plain) {
    // The CRC covers the datagram with its own field at zero and is taken before scrambling, so
    // these steps must keep their order. A result of 0 is stored as 0xFFFF.
    NT_Put16(plain.data() + kNT_OffsetCrc, 0);
    const uint16_t crc = NT_Crc16(plain.data(), uint32_t(plain.size()));
    NT_Put16(plain.data() + kNT_OffsetCrc, crc == 0 ? 0xFFFF : crc);
    NT_Scramble(plain.data(), uint16_t(plain.size()), true);
    return plain;
}

}  // namespace

MemberForger::MemberForger() {
    capture_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_UDP);
    send_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (capture_ < 0 || send_ < 0) {
        problem_ = std::string("no raw sockets here: ") + std::strerror(errno);
        return;
    }
    const int on = 1;
    ::setsockopt(send_, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
}

MemberForger::~MemberForger() {
    // Each socket is tested by itself, since the constructor can end with just one of them open.
    if (capture_ >= 0) ::close(capture_);
    if (send_ >= 0) ::close(send_);
}

void MemberForger::capture() {
    if (capture_ < 0) return;
    uint8_t packet[65536];
    for (;;) {
        const ssize_t n = ::recv(capture_, packet, sizeof packet, 0);
        // The socket is non-blocking: once nothing is waiting, recv returns -1 and the loop ends.
        if (n <= 0) break;
        if (size_t(n) < sizeof(iphdr) + sizeof(udphdr)) continue;
        const auto* ip = reinterpret_cast<const iphdr*>(packet);
        const size_t ipLength = size_t(ip->ihl) * 4;
        // The raw socket also receives what sendFrom() put on loopback; without the id test,
        // forgeries would enter seen_ and pass for members' traffic. The ihl field counts 4-byte
        // words, so 5 means a 20-byte header and a packet of at least 28 bytes.
        if (ntohs(ip->id) == kForgedIpId || size_t(n) < ipLength + sizeof(udphdr)) continue;
        if (ip->saddr != htonl(INADDR_LOOPBACK) || ip->daddr != htonl(INADDR_LOOPBACK)) continue;
        const auto* udp = reinterpret_cast<const udphdr*>(packet + ipLength);
        const std::vector<uint8_t> bytes(packet + ipLength + sizeof(udphdr), packet + n);
        if (!opensAsSession(bytes, nullptr)) continue;
        ++capturedCount_;
        seen_.push_back({ntohs(udp->source), ntohs(udp->dest), bytes});
        if (seen_.size() > kKeep) seen_.erase(seen_.begin());
    }
    if (membersKnown()) return;
    std::set<std::pair<uint16_t, uint16_t>> pairs;
    for (const Seen& s : seen_) pairs.insert({s.from, s.to});
    // The set is sorted, so portA_ gets the lower port: after 5001 to 5000 and 5000 to 5001,
    // portA_ is 5000 and portB_ is 5001. Once found, the pair is not looked for again.
    for (const auto& [from, to] : pairs)
        if (from != to && pairs.count({to, from})) {
            portA_ = from;
            portB_ = to;
            return;
        }
}

bool MemberForger::sendFrom(uint16_t from, uint16_t to, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + bytes.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    // With IP_HDRINCL the kernel fills in an id only when it is zero, so this mark survives for
    // capture() to recognise.
    ip->id = htons(kForgedIpId);
    ip->saddr = htonl(INADDR_LOOPBACK);
    ip->daddr = htonl(INADDR_LOOPBACK);
    ip->tot_len = htons(uint16_t(packet.size()));  // the length and the header checksum are the kernel's
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(from);
    udp->dest = htons(to);
    udp->len = htons(uint16_t(sizeof(udphdr) + bytes.size()));
    udp->check = 0;  // none, as IPv4 allows
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), bytes.data(), bytes.size());
    // This address only routes the packet; the receiving port is the one in the UDP header.
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(send_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) ==
           ssize_t(packet.size());
}

std::vector<uint8_t> MemberForger::forge(uint16_t from, uint16_t to, uint32_t mode) {
    // When nothing was captured in this direction, modes 0 and 1 fall through to the random bytes
    // at the end and are counted in random.
    std::vector<const Seen*> between;
    for (const Seen& s : seen_)
        if (s.from == from && s.to == to) between.push_back(&s);
    std::uniform_int_distribution<uint32_t> any(0, 0xFFFFFFFFu);
    if (mode == 0 && !between.empty()) {  // an exact copy
        ++copies;
        return between[any(rng_) % between.size()]->bytes;
    }
    if (mode == 1 && !between.empty()) {  // a copy with its contents changed
        std::vector<uint8_t> plain;
        opensAsSession(between[any(rng_) % between.size()]->bytes, &plain);
        // Moves the id 1 to 40 ahead, wrapping at 16 bits: 65530 plus 10 becomes 4.
        NT_Put16(plain.data() + kNT_OffsetId, uint16_t(NT_Get16(plain.data() + kNT_OffsetId) + 1 + any(rng_) % 40));
        for (size_t i = kNT_HeaderSize; i < plain.size(); i += 1 + any(rng_) % 8) plain[i] = uint8_t(any(rng_));
        ++changed;
        return wellFormed(plain);
    }
    if (mode == 2) {  // made up: a sequenced kind from either member's index, an empty or random seal
        const uint16_t kinds[] = {kNT_Pkt, kNT_Req, kNT_Resp};
        std::vector<uint8_t> plain(kNT_HeaderSize + 4 + kNT_SealSize, 0);
        // send() passes mode 2 when next_ is 2, 6, 10 and so on, which picks kNT_Resp, kNT_Pkt and
        // kNT_Req in turn.
        const uint16_t kind = kinds[next_ % 3];
        NT_Put16(plain.data() + kNT_OffsetLength, uint16_t(plain.size()));
        NT_Put32(plain.data() + kNT_OffsetWord, kind == kNT_Pkt ? 0x3u : any(rng_));
        NT_Put16(plain.data() + kNT_OffsetFlags,
                 NT_MakeFlags(kind, next_ % 2 ? kNT_ClassUser : kNT_ClassAdmin, uint16_t(next_ / 2 % 2), true));
        NT_Put16(plain.data() + kNT_OffsetId, uint16_t(2 + any(rng_) % 40));
        NT_Put32(plain.data() + kNT_HeaderSize, any(rng_));
        if (next_ % 4 == 0)
            for (uint32_t i = 0; i < kNT_SealSize; ++i) plain[kNT_HeaderSize + 4 + i] = uint8_t(any(rng_));
        ++madeUp;
        return wellFormed(plain);
    }
    std::vector<uint8_t> noise(1 + any(rng_) % 300);  // random bytes
    for (uint8_t& b : noise) b = uint8_t(any(rng_));
    ++random;
    return noise;
}

uint32_t MemberForger::send(uint32_t count) {
    if (!ok() || !membersKnown()) return 0;
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i, ++next_) {
        // Both directions share one mode per round, and next_ carries on across calls. Each
        // success adds 1, so send(3) returns at most 6.
        const uint32_t mode = next_ % 4;
        sent += sendFrom(portB_, portA_, forge(portB_, portA_, mode));
        sent += sendFrom(portA_, portB_, forge(portA_, portB_, mode));
    }
    return sent;
}
