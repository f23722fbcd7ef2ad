#include <gtest/gtest.h>

#include "zorv/core/agent_boundary.hpp"

namespace {

using namespace zorv_core::agent_boundary;

TEST(AgentKey, LifetimeIsClampedToOneSecondAndEightHours) {
    const WallTime now{1000, 250'000'000};
    struct Case {
        Lifetime lifetime;
        WallTime expires;
    };
    for (const Case c :
         {Case{{0, 0}, {1001, 250'000'000}}, Case{{0, 500'000'000}, {1001, 250'000'000}},
          Case{{3600, 0}, {4600, 250'000'000}}, Case{{1, 900'000'000}, {1002, 150'000'000}},
          Case{{28800, 0}, {29800, 250'000'000}}, Case{{28800, 500'000'000}, {29800, 250'000'000}},
          Case{{86400, 0}, {29800, 250'000'000}}, Case{{28799, 999'999'999}, {29800, 249'999'999}}}) {
        const auto key = AgentKey::make({1, 2}, "c", zorv_crypto::SecretBytes{7}, c.lifetime, now);
        EXPECT_EQ(key.expires_at, c.expires) << c.lifetime.secs << "s " << c.lifetime.nanos << "ns";
    }
}

TEST(AgentKey, NanosecondsCarryIntoSeconds) {
    const auto key = AgentKey::make({}, "", {}, Lifetime{1, 1}, WallTime{100, 999'999'999});
    EXPECT_EQ(key.expires_at, (WallTime{102, 0}));
}

TEST(AgentKey, BuffersMoveInUnchangedAndServedKeyCopiesThePublicPart) {
    const std::vector<std::uint8_t> blob{0, 0, 0, 11, 's'};
    zorv_crypto::SecretBytes seed(32, 0x5a);
    const auto key = AgentKey::make(blob, "laptop", seed, Lifetime{60, 0}, WallTime{5, 0});
    EXPECT_EQ(key.blob, blob);
    EXPECT_EQ(key.comment, "laptop");
    EXPECT_EQ(key.secret, seed);

    const ServedKey served = ServedKey::from(key);
    EXPECT_EQ(served.blob, key.blob);
    EXPECT_EQ(served.comment, key.comment);
    EXPECT_EQ(served.expires_at, key.expires_at);
}

} // namespace
