#pragma once
// What a peer session measures of its links: round-trip sample windows, per-second traffic
// counters with a 60-second history, the tolerance block, and the public statistics record that
// summarises them. Changed only under the session lock.
#include <cstdint>

// ---- Tolerance block: ten u32 values, exchanged big-endian in the join reply.
enum NT_ToleranceIndex : uint32_t {
    kNT_TolPkt = 0,       // buffers per member for packets
    kNT_TolPktExtra = 1,  // extra buffers
    kNT_TolBlg = 2,       // backlog limit per member
    kNT_TolLcy = 3,       // lowest heartbeat interval and resend timeout, ms
    kNT_TolReserved = 4,  // never stored; 0
    kNT_TolLcyMax = 5,    // highest heartbeat interval, the latency limit, ms
    kNT_TolTmt = 6,       // time-out of an unanswered request, ms
    kNT_TolFlr = 7,       // consecutive send failures
    kNT_TolErr = 8,       // errors plus losses within 10 s
    kNT_TolStl = 9,       // kept and exchanged only
    kNT_TolCount = 10,
};
struct NT_Tolerance {
    uint32_t value[kNT_TolCount];
};
uint32_t NT_DefaultTolerance(uint32_t index);  // 0 for the reserved value

// Tolerance reasons; each member keeps one percentage per reason.
enum NT_ToleranceReason : uint16_t {
    kNT_ReasonTmt = 0,
    kNT_ReasonLcy = 1,
    kNT_ReasonStl = 2,
    kNT_ReasonBlg = 3,
    kNT_ReasonFlr = 4,
    kNT_ReasonErr = 5,
    kNT_ReasonCount = 6,
};

// ---- Traffic counter: a total and one count per second for the last minute.
struct NT_Counter {
    uint32_t total;          // saturates at 0xFFFFFFFF
    uint32_t currentSecond;  // session time rounded down to a multiple of 1000
    uint32_t currentCount;
    uint32_t lastUpdate;     // session time; 0 = never counted
    uint32_t history[60];    // entry 0: the second before the current one
};
static_assert(sizeof(NT_Counter) == 64 * 4);

void NT_CounterAdd(NT_Counter* counter, uint32_t now, uint32_t amount);
uint32_t NT_CounterSum(NT_Counter* counter, uint32_t now, uint32_t seconds);  // 10 or 60 s before now

enum NT_CounterIndex : uint32_t {
    kNT_CountRecv = 0,
    kNT_CountRecvBytes = 1,
    kNT_CountSent = 2,
    kNT_CountSentBytes = 3,
    kNT_CountResends = 4,
    kNT_CountDuplicates = 5,
    kNT_CountLost = 6,
    kNT_CountErrors = 7,
    kNT_CounterCount = 8,
};

enum : uint32_t { kNT_WindowLink = 0, kNT_WindowTransaction = 1, kNT_WindowSize = 32 };

struct NT_Stats {
    uint32_t rtt[2][kNT_WindowSize];  // newest first; a window whose first sample is 0 is empty
    NT_Counter counter[kNT_CounterCount];
    uint32_t firstActivity;
};

// min, mean ((sum + 16) / 32), the 28th-smallest sample and max of a window; all 0 when empty.
void NT_WindowSummary(const uint32_t window[kNT_WindowSize], uint32_t out[4]);

// ---- The public statistics record (160 bytes).
struct NT_TrafficSums {
    uint32_t last10s, last60s, total;
};
struct NT_LinkStats {
    uint16_t zero;
    uint8_t one;
    uint8_t zero2;
    uint32_t link[4];  // min, mean, 28th-smallest, max
    uint32_t linkSpare[3];
    uint32_t transaction[4];
    uint32_t transactionSpare[3];
    NT_TrafficSums sentBytes, sentDatagrams, recvBytes, recvDatagrams, resends, duplicates, lost, errors;
    uint32_t seconds;  // seconds the statistics cover, 1 to 60
};
static_assert(sizeof(NT_LinkStats) == 160);

void NT_StatsToLinkStats(NT_Stats* stats, uint32_t now, NT_LinkStats* out);
