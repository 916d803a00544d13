#pragma once
// A third party on the players' machine that forges the source of UDP datagrams (raw sockets: in
// the test's own network namespace, or as root on the machine's loopback). It listens to the
// players' session traffic, learns the two members' ports from it, and sends to each member,
// with the other member's own address and port as the source: exact copies of what it captured,
// copies with their contents changed (length, checksum and scrambling right, only the seal
// wrong), made-up session datagrams of every sequenced kind claiming the other's index, and
// random bytes. Only 127.0.0.1 is ever a source or a destination.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class MemberForger {
public:
    MemberForger();
    ~MemberForger();
    MemberForger(const MemberForger&) = delete;
    MemberForger& operator=(const MemberForger&) = delete;
    bool ok() const { return capture_ >= 0 && send_ >= 0; }
    const std::string& problem() const { return problem_; }

    // Reads what arrived since the last call; the session datagrams between two ports are kept.
    void capture();
    // Two ports that sent each other session datagrams.
    bool membersKnown() const { return portA_ != 0 && portB_ != 0; }
    // `count` forged datagrams to each member; answers how many went out.
    uint32_t send(uint32_t count);

    uint32_t captured() const { return capturedCount_; }
    uint32_t copies = 0, changed = 0, madeUp = 0, random = 0;

private:
    struct Seen {
        uint16_t from, to;
        std::vector<uint8_t> bytes;  // as they travelled
    };
    bool sendFrom(uint16_t from, uint16_t to, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> forge(uint16_t from, uint16_t to, uint32_t mode);

    int capture_ = -1;
    int send_ = -1;
    std::string problem_;
    uint16_t portA_ = 0, portB_ = 0;
    std::vector<Seen> seen_;  // the latest, at most a few hundred
    uint32_t capturedCount_ = 0;
    uint32_t next_ = 0;
    std::mt19937 rng_{20260};
};
