// Splitting and combining the recovery secret.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "recovery_test_support.hpp"
#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/core/recovery/words.hpp"
#include "zorv/crypto/keys.hpp"

using namespace zorv_core::recovery;
using recovery_test::copy_share;
using zorv_crypto::keys::random_key;
using zorv_crypto::keys::RecoverySecret;

namespace {

bool same(const RecoverySecret& a, const RecoverySecret& b) {
    return std::ranges::equal(a.bytes(), b.bytes());
}

std::vector<Share> pick(const std::vector<Share>& all, unsigned mask) {
    std::vector<Share> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (mask & (1u << i)) out.push_back(copy_share(all[i]));
    }
    return out;
}

} // namespace

TEST(RecoveryShamir, EverySubsetOfAtLeastKSharesGivesTheSecretBack) {
    struct Case {
        std::uint8_t k, n;
    };
    for (const Case c : {Case{2, 2}, Case{2, 3}, Case{3, 5}, Case{4, 7}, Case{2, 10}, Case{10, 10}}) {
        SCOPED_TRACE(testing::Message() << int(c.k) << " of " << int(c.n));
        const auto secret = random_key<RecoverySecret>();
        const auto shares = split_points(secret, c.k, c.n);
        ASSERT_EQ(shares.size(), c.n);
        for (std::uint8_t i = 0; i < c.n; ++i) {
            EXPECT_EQ(shares[i].index, i + 1);
            EXPECT_EQ(shares[i].threshold, c.k);
            EXPECT_EQ(shares[i].total, c.n);
        }
        for (unsigned mask = 1; mask < (1u << c.n); ++mask) {
            if (std::popcount(mask) < c.k) continue;
            auto subset = pick(shares, mask);
            std::ranges::reverse(subset); // the order of the shares plays no part
            const auto got = combine(subset);
            ASSERT_TRUE(got.has_value()) << mask;
            ASSERT_TRUE(same(*got, secret)) << "subset " << mask;
        }
    }
}

TEST(RecoveryShamir, FewerThanKSharesAreRefusedAndDoNotDetermineTheSecret) {
    for (std::uint8_t k = 3; k <= 10; ++k) {
        const auto secret = random_key<RecoverySecret>();
        const auto shares = split_points(secret, k, 10);
        auto few = pick(shares, (1u << (k - 1)) - 1u); // shares 1 .. K-1
        EXPECT_EQ(combine(few).error(), ShareCodecError::BadThreshold);
        // Claiming a threshold of K-1 makes combine interpolate the K-1 points; the result is some
        // other secret, because the polynomial has degree K-1.
        for (auto& s : few)
            s.threshold = static_cast<std::uint8_t>(k - 1);
        const auto guess = combine(few);
        ASSERT_TRUE(guess.has_value());
        EXPECT_FALSE(same(*guess, secret)) << "K = " << int(k);
    }
}

TEST(RecoveryShamir, CoefficientsAreUniformBytesIncludingZeroAndEvenValues) {
    // With K = 2 the one coefficient is share1 XOR secret, byte by byte. If coefficients were
    // restricted (say to odd values) a single share would reveal bits of the secret; here every
    // value is possible, and the low bit is a fair coin.
    const auto secret = random_key<RecoverySecret>();
    int zero = 0, even = 0, samples = 0;
    for (int round = 0; round < 200; ++round) {
        const auto shares = split_points(secret, 2, 2);
        for (std::size_t j = 0; j < 32; ++j) {
            const std::uint8_t a1 = shares[0].value.bytes()[j] ^ secret.bytes()[j];
            zero += a1 == 0;
            even += (a1 & 1u) == 0;
            ++samples;
        }
    }
    EXPECT_GT(zero, 0) << "a zero coefficient never came up in " << samples << " draws";
    EXPECT_GT(even, samples * 2 / 5);
    EXPECT_LT(even, samples * 3 / 5);
}

TEST(RecoveryShamir, CombineChecksTheWholeSetThenEachIndexInListOrder) {
    const auto secret = random_key<RecoverySecret>();
    const auto s35 = split_points(secret, 3, 5);
    const auto s23 = split_points(secret, 2, 3);
    const auto s33 = split_points(secret, 3, 3);
    auto with = [](std::uint8_t index, std::uint8_t k, std::uint8_t n) {
        return Share{index, k, n, random_key<zorv_crypto::keys::ShamirShare>()};
    };
    struct Case {
        const char* name;
        std::vector<Share> shares;
        ShareCodecError want;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, ShareCodecError::BadThreshold});
    {
        std::vector<Share> v;
        for (std::uint8_t i = 1; i <= 11; ++i)
            v.push_back(with(i, 2, 11));
        cases.push_back({"N above 10", std::move(v), ShareCodecError::BadThreshold});
    }
    {
        std::vector<Share> v;
        v.push_back(with(1, 1, 3));
        v.push_back(with(2, 1, 3));
        cases.push_back({"K below 2", std::move(v), ShareCodecError::BadThreshold});
    }
    {
        std::vector<Share> v;
        for (std::uint8_t i = 1; i <= 4; ++i)
            v.push_back(with(i, 4, 3));
        cases.push_back({"K above N", std::move(v), ShareCodecError::BadThreshold});
    }
    {
        std::vector<Share> v;
        v.push_back(copy_share(s23[0]));
        v.push_back(copy_share(s23[1]));
        v.push_back(copy_share(s33[2]));
        cases.push_back({"2-of-3 mixed with 3-of-3", std::move(v), ShareCodecError::BadThreshold});
    }
    cases.push_back({"two shares of a 3-of-5 split", pick(s35, 0b00011), ShareCodecError::BadThreshold});
    {
        std::vector<Share> v = pick(s35, 0b00111);
        v[1].index = 0;
        cases.push_back({"index 0", std::move(v), ShareCodecError::BadThreshold});
    }
    {
        std::vector<Share> v = pick(s35, 0b00111);
        v[2].index = 6;
        cases.push_back({"index above N", std::move(v), ShareCodecError::BadThreshold});
    }
    {
        std::vector<Share> v;
        v.push_back(copy_share(s35[0]));
        v.push_back(copy_share(s35[0]));
        v.push_back(copy_share(s35[1]));
        cases.push_back({"shares 1, 1 and 2", std::move(v), ShareCodecError::DuplicateIndex});
    }
    {
        // The index check runs share by share: an out-of-range index before the repeat wins.
        std::vector<Share> v;
        v.push_back(copy_share(s35[0]));
        v.push_back(with(0, 3, 5));
        v.push_back(copy_share(s35[0]));
        cases.push_back({"shares 1, 0 and 1", std::move(v), ShareCodecError::BadThreshold});
    }
    for (const Case& c : cases) {
        const auto got = combine(c.shares);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name << ": " << to_string(got.error());
    }
}

TEST(RecoveryShamir, SharesOfDifferentSplitsCombineToAWrongSecretWithoutError) {
    const auto secret = random_key<RecoverySecret>();
    const auto first = split_points(secret, 2, 3);
    const auto second = split_points(secret, 2, 3);
    std::vector<Share> mixed;
    mixed.push_back(copy_share(first[0]));
    mixed.push_back(copy_share(second[1]));
    const auto got = combine(mixed);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(same(*got, secret));
    // One foreign share among more than K also spoils the result.
    std::vector<Share> extra = pick(first, 0b011);
    extra.push_back(copy_share(second[2]));
    EXPECT_FALSE(same(*combine(extra), secret));
}

TEST(RecoveryShamir, SplitRendersCardsThatDecodeBackToTheSecret) {
    struct Case {
        std::uint8_t k, n;
        std::uint32_t hint;
    };
    for (const Case c : {Case{2, 2, 0x04030201u}, Case{10, 10, 0}, Case{3, 5, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(testing::Message() << int(c.k) << " of " << int(c.n));
        const auto secret = random_key<RecoverySecret>();
        const RenderedShares rendered = split(secret, c.hint, c.k, c.n);
        ASSERT_EQ(rendered.size(), c.n);
        std::vector<ShareRecord> records;
        for (std::size_t i = 0; i < rendered.size(); ++i) {
            const std::string_view text = rendered.texts()[i];
            EXPECT_EQ(std::ranges::count(text, ' '), 45);
            EXPECT_EQ(text.find("  "), std::string_view::npos);
            EXPECT_NE(text.front(), ' ');
            EXPECT_NE(text.back(), ' ');
            EXPECT_TRUE(std::ranges::none_of(text, [](char ch) { return ch >= 'A' && ch <= 'Z'; }));
            auto record = decode(text);
            ASSERT_TRUE(record.has_value()) << to_string(record.error());
            EXPECT_EQ(record->version(), 1);
            EXPECT_EQ(record->index(), i + 1);
            EXPECT_EQ(record->threshold(), c.k);
            EXPECT_EQ(record->total(), c.n);
            EXPECT_EQ(record->bytes()[4], 0);
            EXPECT_EQ(record->vault_hint(), c.hint);
            // The hint is stored little-endian: salt bytes 0..3 in order.
            for (std::size_t b = 0; b < 4; ++b)
                EXPECT_EQ(record->hint_bytes()[b], (c.hint >> (8 * b)) & 0xFFu);
            // The last word is the odd-list word at crc8 of the record, in lower case.
            std::string want(odd_words()[crc8(record->bytes())]);
            std::ranges::transform(want, want.begin(), [](char ch) { return char(ch | 0x20); });
            EXPECT_EQ(text.substr(text.rfind(' ') + 1), want);
            records.push_back(std::move(*record));
        }
        auto shares = to_shares(records);
        ASSERT_TRUE(shares.has_value());
        const auto back = combine(*shares);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(same(*back, secret));
    }
}

TEST(RecoveryShamirDeathTest, SplitStopsOnBoundsTheCallerShouldHaveRefused) {
    const auto secret = random_key<RecoverySecret>();
    EXPECT_DEATH({ [[maybe_unused]] auto s = split_points(secret, 1, 3); }, "K/N already validated");
    EXPECT_DEATH({ [[maybe_unused]] auto s = split_points(secret, 4, 3); }, "K/N already validated");
    EXPECT_DEATH({ [[maybe_unused]] auto s = split(secret, 0, 2, 11); }, "K/N already validated");
}
