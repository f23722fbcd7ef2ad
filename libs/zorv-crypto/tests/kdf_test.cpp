#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vectors.hpp"
#include "zorv/crypto/kdf.hpp"

using namespace zorv_crypto;
using zorv_test::unhex;

namespace {
constexpr std::array<std::uint8_t, 16> SALT = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<std::uint8_t> PASSWORD = {'p', 'a', 's', 's'};
} // namespace

// Outputs of python3-argon2 (Argon2id, version 19) for 1, 4 and 8 lanes at small costs.
TEST(DeriveKek, MatchesIndependentArgon2id) {
    const auto rows = zorv_test::read_fixture("kdf_vectors.txt");
    ASSERT_GE(rows.size(), 5u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 6u);
        const auto secret = unhex(row[0]);
        const auto salt = unhex(row[1]);
        ASSERT_EQ(salt.size(), kdf::SALT_BYTES);
        const kdf::KdfParams p{static_cast<std::uint32_t>(std::stoul(row[2])),
                               static_cast<std::uint32_t>(std::stoul(row[3])),
                               static_cast<std::uint32_t>(std::stoul(row[4]))};
        auto kek = kdf::derive_kek(secret, std::span<const std::uint8_t, 16>(salt.data(), 16), p);
        ASSERT_TRUE(kek.has_value()) << row[2] << "/" << row[3] << "/" << row[4];
        EXPECT_EQ(std::vector<std::uint8_t>(kek->bytes().begin(), kek->bytes().end()), unhex(row[5]));
    }
}

TEST(DeriveKek, ParameterBounds) {
    struct Case {
        kdf::KdfParams params;
        bool ok;
    };
    // The refused rows are refused before Argon2id allocates anything, so large values are cheap.
    const Case cases[] = {
        {{64, 1, 0}, false},                      // no lane
        {{64, 0, 1}, false},                      // no pass
        {{7, 1, 1}, false},                       // below 8 KiB
        {{8, 1, 1}, true},                        // the smallest accepted cost
        {{31, 1, 4}, false},                      // 8 x lanes - 1
        {{32, 1, 4}, true},                       // 8 x lanes
        {{63, 1, 8}, false},                      // 8 x lanes - 1
        {{64, 1, 8}, true},                       // 8 x lanes
        {{0xFFFFFFFF, 1, 0x1000000}, false},      // lanes above 0xFFFFFF
        {{8 * 0xFFFFFF - 1, 1, 0xFFFFFF}, false}, // the lane maximum, one KiB short of 8 per lane
    };
    for (const auto& c : cases) {
        auto r = kdf::derive_kek(PASSWORD, SALT, c.params);
        EXPECT_EQ(r.has_value(), c.ok)
            << c.params.memory_kib << "/" << c.params.passes << "/" << c.params.lanes;
        if (!c.ok && !r.has_value()) {
            EXPECT_EQ(r.error(), kdf::KdfError::Derivation);
        }
    }
}

TEST(DeriveKek, LanesPassesSaltAndSecretAllChangeTheKey) {
    auto base = kdf::derive_kek(PASSWORD, SALT, {64, 1, 4});
    ASSERT_TRUE(base.has_value());
    auto same = kdf::derive_kek(PASSWORD, SALT, {64, 1, 4});
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(std::equal(base->bytes().begin(), base->bytes().end(), same->bytes().begin()));

    auto salt2 = SALT;
    salt2[15] ^= 1;
    const std::vector<std::uint8_t> other_password = {'p', 'a', 's', 't'};
    const std::vector<std::expected<keys::Kek, kdf::KdfError>> variants = [&] {
        std::vector<std::expected<keys::Kek, kdf::KdfError>> v;
        v.push_back(kdf::derive_kek(PASSWORD, SALT, {64, 1, 8}));
        v.push_back(kdf::derive_kek(PASSWORD, SALT, {64, 2, 4}));
        v.push_back(kdf::derive_kek(PASSWORD, SALT, {72, 1, 4}));
        v.push_back(kdf::derive_kek(PASSWORD, salt2, {64, 1, 4}));
        v.push_back(kdf::derive_kek(other_password, SALT, {64, 1, 4}));
        return v;
    }();
    for (const auto& k : variants) {
        ASSERT_TRUE(k.has_value());
        EXPECT_FALSE(std::equal(base->bytes().begin(), base->bytes().end(), k->bytes().begin()));
    }
}
