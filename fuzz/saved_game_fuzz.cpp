// Reads arbitrary bytes as a saved-game slot. Any read outside the bytes shows up under the
// sanitizers; the checks stop when a slot that reads holds a value play cannot make, or does not
// read back the same once written again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "app/saves/saved_game.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t end = 0;
    const auto g = saved_game::decode(data, size, nullptr, &end);
    if (!g) return 0;
    check(end <= size && end >= saved_game::kFixedBytes);
    check(g->weaponColor >= 0 && g->weaponColor <= 4 && g->weaponType >= 0 && g->weaponType <= 4);
    for (int32_t level : {g->hasPellets, g->hasBeam, g->hasWave, g->hasHoming}) check(level >= 0 && level <= 2);
    check(g->playerShield >= 0 && g->playerShield <= saved_game::kMaxShield);
    check(g->playerMissilesMax >= 0 && g->playerMissilesMax <= saved_game::kMaxMissileCapacity);
    check(g->playerMissiles >= 0 && g->playerMissiles <= g->playerMissilesMax);
    check(g->gamePercent >= 0 && g->gamePercent <= saved_game::kMaxPercent);
    check(g->gameSeconds >= 0 && g->playerStars >= 0 && g->statShots >= 0 && g->playerDeaths >= 0);
    const std::vector<uint8_t> again = saved_game::encode(*g);
    const auto back = saved_game::decode(again.data(), again.size());
    check(back && saved_game::encode(*back) == again);
    return 0;
}
