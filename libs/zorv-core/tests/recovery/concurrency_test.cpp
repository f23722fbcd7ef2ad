// The word lists are built on first use; concurrent first uses must all see the same lists.
// Each ctest case runs in its own process, so the lists are not built before this test starts.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zorv/core/recovery/share_codec.hpp"

using zorv_core::recovery::decode;

namespace {

// Share 1 of a 3-of-5 split with vault hint 0x12345678, in both typed forms; the record was checked
// by the Python oracle's own word lists and CRCs.
constexpr const char* CARD =
    "absurd adviser acme almighty aardvark indigo egghead confidence atlas adroitness drumbeat pocketful "
    "drainage alkali eightball camelot orca indigo tapeworm antenna tissue corrosion erase detergent chisel "
    "resistor orca recipe ribcage direction ancient armistice trojan intention crowfoot scavenger preclude "
    "mosquito spigot aftermath peachy specialist kiwi asteroid gazelle corrosion";
constexpr const char* SYMBOLS =
    "040G-6180-F1B3-84G0-A2SM-R12Q-4677-HR08-WCX5-PHHK-RP7C-1B2A-1M5Y-N022-T6AS-FK02-J3AQ-R3B9";
constexpr const char* RECORD =
    "0101030500785634120050b34c0457218e78e008e33a5b4633c58ec0ac4a0d0bea8042d19597cc0290d57c0d69";

std::string hex_of(const char* text) {
    const auto r = decode(text);
    if (!r) return std::string(to_string(r.error()));
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (const auto v : r->bytes()) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

} // namespace

TEST(RecoveryConcurrency, FirstUsesFromManyThreadsDecodeAKnownCard) {
    constexpr std::size_t threads = 8;
    std::vector<std::string> results(threads);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&results, t] { results[t] = hex_of(t % 2 == 0 ? CARD : SYMBOLS); });
    }
    for (auto& th : pool)
        th.join();
    for (std::size_t t = 0; t < threads; ++t)
        EXPECT_EQ(results[t], RECORD) << "thread " << t;
}
