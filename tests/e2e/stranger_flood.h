#pragma once
// A host that is no member of a match but can reach the players' ports: it sends well-formed
// session datagrams (length, checksum and scrambling right) of every sequenced kind, claiming each
// member's index in turn, from a loopback port of its own.
#include <cstdint>
#include <vector>

class StrangerFlood {
public:
    StrangerFlood();   // a socket on 127.0.0.1, at a port the system chooses
    ~StrangerFlood();
    StrangerFlood(const StrangerFlood&) = delete;
    StrangerFlood& operator=(const StrangerFlood&) = delete;
    bool ok() const { return socket_ >= 0; }

    // `count` datagrams to each port of 127.0.0.1; answers how many went out.
    uint32_t send(const std::vector<uint16_t>& ports, uint32_t count);

private:
    int socket_ = -1;
    uint32_t next_ = 0;  // varies kind, claimed sender and sequence number from one to the next
};
