// Game packets: the Update sent on every network tick, built full and read back field by field,
// and the zlib compression every packet goes through on its way out and in.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <vector>

#include "lib/core/lib_memory.h"
#include "net/network_packet.h"

namespace {

constexpr int32_t kFullUpdateSprites = 59;  // 56 + 59 x 24 bytes: the most one packet holds

// Gives an empty result when the head cannot be made or any one sprite is refused, so a caller
// that gets a packet knows it carries all 59 entries. `tick` goes into the first and last
// arguments of the head, which makes packets of different ticks differ in content but not in
// sprite count.
std::optional<NetworkPacket> fullUpdate(int32_t tick) {
    auto p = NetworkPacket::initUpdateWithScore(12500 + tick, 12, 80, 3, 2, true, 812.25, -140.5, 1.75,
                                                -0.5, 271.0, 2.5, 4021, 4019, true, false, 900000u + tick);
    if (!p) return p;
    // The values vary with `i` so that no two entries are alike: the last one, i = 58, gets id
    // 70058, position 2320.25, 185.0 and rotation 2146 % 360 = 346.
    for (int32_t i = 0; i < kFullUpdateSprites; ++i)
        if (!p->addUpdatedSpriteToUpdate(70000u + i, 40.0 * i + 0.25, 1200.0 - 17.5 * i, 0.125 * i, -0.75,
                                         (i * 37) % 360))
            return std::nullopt;
    return p;
}

void BM_BuildFullUpdate(benchmark::State& state) {
    int32_t tick = 0;
    for (auto _ : state) {
        auto p = fullUpdate(++tick);
        if (!p) {
            state.SkipWithError("the Update did not take 59 sprites");
            break;
        }
        // Using the finished bytes keeps the compiler from dropping the work that built them.
        benchmark::DoNotOptimize(p->getRawPacket()->data());
    }
    // Items are sprite entries, not packets: divide the rate by 59 for Updates per second.
    state.SetItemsProcessed(state.iterations() * kFullUpdateSprites);
}
BENCHMARK(BM_BuildFullUpdate);

// Every field of the head and of each sprite entry, as the receiving side reads them.
void BM_ReadFullUpdate(benchmark::State& state) {
    // Built once ahead of the loop, so that the timing holds the reads alone.
    const NetworkPacket p = *fullUpdate(1);
    for (auto _ : state) {
        // Everything read is added into one double, whose only purpose is to make each getter's
        // result count; the total itself means nothing.
        double sum = p.getUpdateTimestamp() + p.getUpdateRecvBullets() + p.getUpdateWeaponType() +
                     p.getUpdateWeaponColor() + p.getUpdateMissiles() + p.getUpdateScore() + p.getUpdateShield() +
                     p.getUpdatePositionX() + p.getUpdatePositionY() + p.getUpdateRotation() +
                     p.getUpdateSpeedX() + p.getUpdateSpeedY() + p.getUpdateSpeedRotation() +
                     p.getUpdateWeaponUpgraded() + p.getUpdateAccelerated() + p.getUpdateIsMinor();
        const int32_t bullets = p.countBulletSprites();
        const int32_t sprites = p.countUpdatedSprites();
        for (int32_t i = 0; i < bullets; ++i) sum += p.getBulletIDByIndex(i);
        for (int32_t i = 0; i < sprites; ++i)
            sum += p.getUpdatedSpriteByIndex(i) + p.getSpritePositionXByIndex(i) + p.getSpritePositionYByIndex(i) +
                   p.getSpriteRotationByIndex(i) + p.getSpriteSpeedXByIndex(i) + p.getSpriteSpeedYByIndex(i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFullUpdateSprites);
}
BENCHMARK(BM_ReadFullUpdate);

// Wrapping received bytes, as every packet that arrives is.
void BM_WrapReceivedUpdate(benchmark::State& state) {
    const PacketBytes bytes = fullUpdate(1)->getRawPacket();
    for (auto _ : state) benchmark::DoNotOptimize(NetworkPacket::initWithPacket(bytes));
}
BENCHMARK(BM_WrapReceivedUpdate);

// Compression of a packet's bytes in place: argument 0 a full Update, 1 a short UserEvent.
std::vector<uint8_t> packetBytes(int64_t which) {
    const auto p = which == 0 ? fullUpdate(1) : NetworkPacket::initUserEventWithKind(kUserEventChat, "hello there", 42);
    // Returns a copy of the bytes, which outlives the packet that ends with this function.
    return *p->getRawPacket();
}

void BM_CompressPacket(benchmark::State& state) {
    const std::vector<uint8_t> plain = packetBytes(state.range(0));
    MemHandle h = Mem_NewHandle(plain.size());
    size_t stored = 0;
    for (auto _ : state) {
        // Compression replaces the handle's contents, so each pass must put the plain bytes back
        // first; that copy is part of the measured time.
        if (Mem_SetHandleBytes(h, plain.data(), plain.size()) != kLibErrNone ||
            Mem_CompressHandle(h, kMemMethodZlib) != kLibErrNone) {
            state.SkipWithError("compression failed");
            break;
        }
        // Read before the next pass refills the handle with plain bytes.
        stored = Mem_GetHandleSize(h);
    }
    Mem_DisposeHandle(h);
    // Counted in plain bytes, as in the expansion benchmark, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
    state.counters["plain"] = static_cast<double>(plain.size());
    state.counters["stored"] = static_cast<double>(stored);
}
BENCHMARK(BM_CompressPacket)->Arg(0)->Arg(1)->ArgName("short");

void BM_ExpandPacket(benchmark::State& state) {
    const std::vector<uint8_t> plain = packetBytes(state.range(0));
    MemHandle h = Mem_NewHandleFromBytes(plain.data(), plain.size());
    Mem_CompressHandle(h, kMemMethodZlib);
    // Kept apart from the handle, because each expansion in the loop overwrites the compressed
    // bytes there.
    const std::vector<uint8_t> packed(*h, *h + Mem_GetHandleSize(h));
    for (auto _ : state) {
        // The order matters: refill, expand in place, then compare the length with the plain
        // packet's, so a wrong-sized result stops the run as a failed call does.
        if (Mem_SetHandleBytes(h, packed.data(), packed.size()) != kLibErrNone ||
            Mem_ExpandHandle(h, kMemMethodZlib, nullptr, kNetworkPacketMaxBytes) != kLibErrNone ||
            Mem_GetHandleSize(h) != plain.size()) {
            state.SkipWithError("expansion failed");
            break;
        }
    }
    Mem_DisposeHandle(h);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_ExpandPacket)->Arg(0)->Arg(1)->ArgName("short");

}  // namespace

BENCHMARK_MAIN();
