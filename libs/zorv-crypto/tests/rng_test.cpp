#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "zorv/crypto/rng.hpp"

using namespace zorv_crypto;

TEST(RngDeathTest, BadBoundsStopTheProcess) {
    EXPECT_DEATH({ [[maybe_unused]] auto i = rng::uniform_index_usize(0); },
                 "uniform_index_usize: bound must be non-zero");
    if constexpr (sizeof(std::size_t) > 4) {
        EXPECT_DEATH({ [[maybe_unused]] auto i = rng::uniform_index_usize(std::size_t{1} << 32); },
                     "generator bounds fit in u32");
    }
}

TEST(Rng, FillReachesPastTheFirstPiece) {
    // The source is called in pieces of at most 256 bytes; every piece must be filled.
    std::vector<std::uint8_t> buf(256 * 5 + 17, 0);
    rng::fill(buf);
    for (std::size_t off = 0; off < buf.size(); off += 256) {
        const auto end = std::min(buf.size(), off + 256);
        EXPECT_TRUE(std::any_of(buf.begin() + static_cast<std::ptrdiff_t>(off),
                                buf.begin() + static_cast<std::ptrdiff_t>(end),
                                [](std::uint8_t b) { return b != 0; }))
            << "piece at " << off;
    }
}

TEST(Rng, UniformIndexStaysInBounds) {
    for (const std::size_t bound : {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{256},
                                    std::size_t{257}, std::size_t{0xFFFFFFFF}}) {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_LT(rng::uniform_index_usize(bound), bound);
        }
    }
}

// Without the rejection step, reducing a byte modulo 200 gives 0..55 twice the weight of the rest,
// and modulo 255 gives 0 twice the weight; 1000 expected draws per value make either visible
// (a fair count stays within 9 standard deviations, about 285, of 1000).
TEST(Rng, SmallBoundsAreUnbiased) {
    for (const std::size_t bound : {std::size_t{200}, std::size_t{255}}) {
        std::vector<int> counts(bound, 0);
        for (std::size_t i = 0; i < bound * 1000; ++i)
            ++counts[rng::uniform_index_usize(bound)];
        const auto [lo, hi] = std::minmax_element(counts.begin(), counts.end());
        EXPECT_GT(*lo, 700) << bound;
        EXPECT_LT(*hi, 1300) << bound;
    }
}

// With bound 3 x 2^30, a plain 32-bit modulo would put half of the draws below 2^30 (those values
// are reached from two words); the unbiased draw puts a third there.
TEST(Rng, WordBoundsAreUnbiased) {
    const std::size_t bound = std::size_t{3} << 30;
    int low = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        low += rng::uniform_index_usize(bound) < (std::size_t{1} << 30) ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(low) / n, 1.0 / 3.0, 0.03);
}
