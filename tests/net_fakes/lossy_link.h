#pragma once
// A lossy path between two endpoints: a UDP relay on 127.0.0.1 and the same rules in memory for
// two peer sessions in one process. One seed decides everything, so a run repeats exactly.
#include <cstdint>
#include <string>
#include <vector>

#include "fake_socket.h"

namespace netfake {

struct LinkRules {
    double drop = 0;        // share of datagrams dropped
    double duplicate = 0;   // share sent twice
    double delayMs = 0;     // held this long
    size_t reorder = 0;     // up to this many held datagrams are released in a shuffled order
};

// One direction: decides the fate of each datagram and holds it until it is due.
class LossyPipe {
public:
    LossyPipe(uint64_t seed, LinkRules rules) : state_(seed ? seed : 0x9E3779B97F4A7C15ull), rules_(rules) {}
    void Push(const std::string& bytes, double nowMs);
    std::vector<std::string> Pop(double nowMs);   // due datagrams, in release order
    const std::vector<bool>& dropped() const { return dropped_; }  // per datagram pushed
    LinkRules& rules() { return rules_; }

private:
    double Next();  // [0, 1)
    uint64_t state_;
    LinkRules rules_;
    struct Held {
        double due;
        std::string bytes;
    };
    std::vector<Held> held_;
    std::vector<bool> dropped_;
};

// The UDP relay: `a` sends to portForA() and it reaches `b` from portForB(), and back.
class LossyLink {
public:
    LossyLink(Peer a, Peer b, uint64_t seed, LinkRules aToB, LinkRules bToA);
    bool ok() const { return sideA_ && sideB_; }
    Peer portForA() const { return LocalPeer(sideA_.get()); }
    Peer portForB() const { return LocalPeer(sideB_.get()); }
    void Poll(double nowMs, int waitMs = 0);
    LossyPipe& aToB() { return aToB_; }
    LossyPipe& bToA() { return bToA_; }

private:
    Peer a_, b_;
    Fd sideA_, sideB_;
    LossyPipe aToB_, bToA_;
};

}  // namespace netfake
