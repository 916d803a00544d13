/*
 * Decides by seeded random numbers which datagrams are lost, doubled, delayed or shuffled. Each
 * pipe handles one direction with its own generator; LossyLink feeds two of them from real
 * sockets. Time comes from the caller as milliseconds, so the pipes never read a clock.
 */
#include "lossy_link.h"

#include <algorithm>

namespace netfake {

double LossyPipe::Next() {
    // splitmix64: the same numbers on every machine and library
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fill a double exactly, so the result stays below 1.
    return double(z >> 11) / double(1ull << 53);
}

void LossyPipe::Push(const std::string& bytes, double nowMs) {
    // Both numbers are drawn even for a dropped datagram, which keeps the sequence in step
    // whatever the rates are.
    const bool drop = Next() < rules_.drop;
    const bool twice = Next() < rules_.duplicate;
    dropped_.push_back(drop);
    if (drop) return;
    held_.push_back(Held{nowMs + rules_.delayMs, bytes});
    if (twice) held_.push_back(Held{nowMs + rules_.delayMs, bytes});
}

std::vector<std::string> LossyPipe::Pop(double nowMs) {
    std::vector<std::string> out;
    size_t due = 0;
    while (due < held_.size() && held_[due].due <= nowMs) ++due;
    if (due == 0) return out;
    // With a window, wait until it is full (or the oldest is a window's delay late) and shuffle it.
    if (rules_.reorder > 1) {
        // With no delay and a window of 8, three datagrams due at 0 wait until 50.
        if (due < rules_.reorder && held_[0].due + rules_.delayMs + 50 > nowMs) return out;
        for (size_t i = due; i > 1; --i) std::swap(held_[i - 1], held_[size_t(Next() * double(i))]);
    }
    for (size_t i = 0; i < due; ++i) out.push_back(std::move(held_[i].bytes));
    held_.erase(held_.begin(), held_.begin() + long(due));
    return out;
}

LossyLink::LossyLink(Peer a, Peer b, uint64_t seed, LinkRules aToB, LinkRules bToA)
    : a_(a), b_(b), sideA_(UdpBind(Loopback(1))), sideB_(UdpBind(Loopback(1))), aToB_(seed, aToB),
      bToA_(seed ^ 0xA5A5A5A5ull, bToA) {}

void LossyLink::Poll(double nowMs, int waitMs) {
    const int fds[2] = {sideA_.get(), sideB_.get()};
    if (waitMs > 0) WaitReadable(fds, 2, waitMs);
    std::string bytes;
    Peer from;
    while (RecvFrom(sideA_.get(), &bytes, &from))
        if (from == a_) aToB_.Push(bytes, nowMs);
    while (RecvFrom(sideB_.get(), &bytes, &from))
        if (from == b_) bToA_.Push(bytes, nowMs);
    // Sent from the far side's socket, so `b` sees portForB as the sender and can answer there.
    for (const std::string& d : aToB_.Pop(nowMs)) SendTo(sideB_.get(), b_, d);
    for (const std::string& d : bToA_.Pop(nowMs)) SendTo(sideA_.get(), a_, d);
}

}  // namespace netfake
