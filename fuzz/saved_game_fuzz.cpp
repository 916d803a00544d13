// Reads arbitrary bytes as a saved-game slot. Any read outside the bytes shows up under the
// sanitizers; the checks stop when a slot that reads ends outside the bytes, or does not give
// its fields back once written again.
#include <algorithm>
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
    const std::vector<uint8_t> again = saved_game::encode(*g);
    const auto back = saved_game::decode(again.data(), again.size());
    check(back && saved_game::encode(*back) == again);
    // The numbers are kept as stored: the progress table and the fields from the missiles to the
    // play time come back byte for byte, the percent from its second copy.
    const uint8_t* out = again.data();
    check(std::equal(data, data + saved_game::kPercentOffset, out));
    check(std::equal(data + saved_game::kPercentOffset + 4, data + saved_game::kLevelTextOffset - 4, out + saved_game::kPercentOffset + 4));
    check(std::equal(data + saved_game::kPercentOffset + 24, data + saved_game::kPercentOffset + 28, out + saved_game::kPercentOffset));
    return 0;
}
