/*
 * Keeps per-second traffic history and condenses counters and round-trip windows into the public
 * record. NT_StatsToLinkStats drives the rest: it summarises both windows, then takes each
 * counter's 10- and 60-second sums through NT_CounterSum. Reading a sum changes the counter,
 * because NT_CounterSum first adds zero to bring it up to now, so readers need the session lock as
 * much as writers do.
 */
#include "net/peer_stats.h"

#include <algorithm>
#include <cstring>

namespace {

// Entries are placed by NT_ToleranceIndex, so a reordered enum needs this list reordered too.
constexpr uint32_t kDefaults[kNT_TolCount] = {8, 4, 32, 100, 0, 1000, 5000, 3, 20, 1000};

NT_TrafficSums sums(NT_Counter* c, uint32_t now) {
    return {NT_CounterSum(c, now, 10), NT_CounterSum(c, now, 60), c->total};
}

}  // namespace

uint32_t NT_DefaultTolerance(uint32_t index) { return index < kNT_TolCount ? kDefaults[index] : 0; }

void NT_CounterAdd(NT_Counter* c, uint32_t now, uint32_t amount) {
    const uint32_t second = now - now % 1000;
    if (c->lastUpdate != 0 && second == c->currentSecond) {
        c->currentCount += amount;
    } else {
        const uint32_t k = (second - c->currentSecond) / 1000;
        if (k <= 59) {
            std::memmove(&c->history[k], &c->history[0], sizeof(uint32_t) * (60 - k));
            for (uint32_t i = 1; i < k; ++i) c->history[i] = 0;
        } else {
            for (uint32_t i = 1; i < 60; ++i) c->history[i] = 0;
        }
        c->history[0] = c->currentCount;
        c->currentSecond = second;
        c->currentCount = amount;
        c->lastUpdate = now;
    }
    // The test compares with the room left, since the sum itself could wrap.
    c->total = c->total > 0xFFFFFFFFu - amount ? 0xFFFFFFFFu : c->total + amount;
}

uint32_t NT_CounterSum(NT_Counter* c, uint32_t now, uint32_t seconds) {
    NT_CounterAdd(c, now, 0);
    uint32_t sum = 0;
    // currentCount is left out, so the second still running does not count.
    for (uint32_t i = 0; i < std::min<uint32_t>(seconds, 60); ++i) sum += c->history[i];
    return sum;
}

void NT_WindowSummary(const uint32_t window[kNT_WindowSize], uint32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (window[0] == 0) return;
    uint32_t sorted[kNT_WindowSize];
    std::copy(window, window + kNT_WindowSize, sorted);
    std::sort(sorted, sorted + kNT_WindowSize);
    // 32 full-range samples can overflow 32 bits. Adding 16 rounds to nearest: a sum of 47 gives
    // 1, 48 gives 2.
    uint64_t sum = 0;
    for (uint32_t s : sorted) sum += s;
    out[0] = sorted[0];
    out[1] = uint32_t((sum + 16) / 32);
    out[2] = sorted[27];
    out[3] = sorted[31];
}

void NT_StatsToLinkStats(NT_Stats* stats, uint32_t now, NT_LinkStats* out) {
    std::memset(out, 0, sizeof(*out));
    out->one = 1;
    NT_WindowSummary(stats->rtt[kNT_WindowLink], out->link);
    NT_WindowSummary(stats->rtt[kNT_WindowTransaction], out->transaction);
    NT_Counter* c = stats->counter;
    out->sentBytes = sums(&c[kNT_CountSentBytes], now);
    out->sentDatagrams = sums(&c[kNT_CountSent], now);
    out->recvBytes = sums(&c[kNT_CountRecvBytes], now);
    out->recvDatagrams = sums(&c[kNT_CountRecv], now);
    out->resends = sums(&c[kNT_CountResends], now);
    out->duplicates = sums(&c[kNT_CountDuplicates], now);
    out->lost = sums(&c[kNT_CountLost], now);
    out->errors = sums(&c[kNT_CountErrors], now);
    const uint32_t covered = stats->firstActivity == 0 ? 0 : (now - stats->firstActivity) / 1000;
    // No activity, or only 400 ms of it, gives 1; 75 s gives 60.
    out->seconds = std::clamp<uint32_t>(covered, 1, 60);
}
