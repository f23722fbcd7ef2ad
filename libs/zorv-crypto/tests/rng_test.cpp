#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "zorv/crypto/rng.hpp"

using namespace zorv_crypto;

TEST(RngDeathTest, BadBoundsStopTheProcess) {
    EXPECT_DEATH({ [[maybe_unused]] auto i = rng::uniform_index_usize(0); },
                 "uniform_index_usize: bound must be non-zero");
    if constexpr (sizeof(std::size_t) > 4) {
        EXPECT_DEATH({ [[maybe_unused]] auto i = rng::uniform_index_usize(std::size_t{1} << 32); },
                     "uniform_index_usize: bound above 32 bits: 4294967296");
    }
}

TEST(Rng, FillReachesPastTheFirstPiece) {
    // Every 256-byte stretch is filled, not only the start of the buffer.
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

TEST(Rng, EachBufferIsOneCallToTheSource) {
    // Sizes around the old 256-byte piece and the two bucket sizes a save draws filler for.
    for (const std::size_t size : {std::size_t{1}, std::size_t{256}, std::size_t{257}, std::size_t{1} << 20,
                                   (std::size_t{16} << 20) - 16}) {
        std::vector<std::uint8_t> buf(size, 0);
        const auto before = rng::source_calls();
        rng::fill(buf);
        EXPECT_EQ(rng::source_calls() - before, 1u) << size;
        if (size >= 256) {
            EXPECT_TRUE(std::any_of(buf.end() - 64, buf.end(), [](std::uint8_t b) { return b != 0; })) << size;
        }
    }
    std::vector<std::uint8_t> none;
    const auto before = rng::source_calls();
    rng::fill(none);
    EXPECT_EQ(rng::source_calls(), before);
}

namespace {
// Hands out at most 1000 bytes of 0xab per call and is interrupted every other call.
long short_and_interrupted(void* buf, std::size_t len, unsigned) noexcept {
    static thread_local unsigned turn = 0;
    if (turn++ % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    const std::size_t n = len < 1000 ? len : 1000;
    std::memset(buf, 0xab, n);
    return static_cast<long>(n);
}

long failing(void*, std::size_t, unsigned) noexcept {
    errno = EIO;
    return -1;
}
} // namespace

TEST(Rng, ShortReadsAndInterruptionsContinueWhereTheyStopped) {
    std::vector<std::uint8_t> buf(2500, 0);
    {
        const rng::ScopedSource fake(&short_and_interrupted);
        const auto before = rng::source_calls();
        rng::fill(buf);
        // 1000 + (EINTR) + 1000 + (EINTR) + 500.
        EXPECT_EQ(rng::source_calls() - before, 5u);
    }
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0xab; }));
    // The system source is back once the fake goes.
    std::array<std::uint8_t, 64> after{};
    rng::fill(after);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](std::uint8_t b) { return b != 0xab && b != 0; }));
}

TEST(Rng, BackgroundBuffersUseTheStartersSourceAndCountOnIt) {
    // Each buffer's own thread sees the fake in force where the draw started, with its short reads and
    // interruptions, and the calls it made show up on the starting thread once the wait is over.
    std::vector<std::uint8_t> a(2500, 0);
    std::vector<std::uint8_t> b(2500, 0);
    {
        const rng::ScopedSource fake(&short_and_interrupted);
        const auto before = rng::source_calls();
        const std::array<std::span<std::uint8_t>, 2> outs{a, b};
        rng::BackgroundFill drawn(outs);
        drawn.wait();
        EXPECT_EQ(rng::source_calls() - before, 10u);
        drawn.wait();
        EXPECT_EQ(rng::source_calls() - before, 10u);
    }
    for (const auto* buf : {&a, &b}) {
        EXPECT_TRUE(std::all_of(buf->begin(), buf->end(), [](std::uint8_t v) { return v == 0xab; }));
    }
    // Without a wait, the destructor still finishes every buffer before they go.
    std::vector<std::uint8_t> c(std::size_t{1} << 20, 0);
    const auto before = rng::source_calls();
    {
        const std::array<std::span<std::uint8_t>, 1> outs{c};
        const rng::BackgroundFill drawn(outs);
    }
    EXPECT_EQ(rng::source_calls() - before, 1u);
    EXPECT_TRUE(std::any_of(c.end() - 64, c.end(), [](std::uint8_t v) { return v != 0; }));
}

namespace {
void fill_from_failing_source() {
    const rng::ScopedSource fake(&failing);
    std::array<std::uint8_t, 32> buf{};
    rng::fill(buf);
}
} // namespace

TEST(RngDeathTest, AFailingSourceStopsTheProcess) {
    EXPECT_DEATH(fill_from_failing_source(), std::strerror(EIO));
}

namespace {
long answers_nothing(void*, std::size_t, unsigned) noexcept {
    return 0;
}
long answers_too_much(void*, std::size_t len, unsigned) noexcept {
    return static_cast<long>(len) + 5;
}

void fill_from(rng::Source source) {
    const rng::ScopedSource fake(source);
    std::array<std::uint8_t, 32> buf{};
    rng::fill(buf);
}
} // namespace

// A source that claims a length it cannot have delivered stops the process, and the message says
// which length it claimed.
TEST(RngDeathTest, ASourceClaimingAnImpossibleLengthStopsTheProcess) {
    EXPECT_DEATH(fill_from(&answers_nothing), "getrandom returned a length outside the request: 0");
    EXPECT_DEATH(fill_from(&answers_too_much), "getrandom returned a length outside the request: 37");
}
