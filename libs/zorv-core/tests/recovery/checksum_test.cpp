// GF(2^8) arithmetic and the two checksums of the share record, against published values.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "zorv/core/recovery/gf256.hpp"
#include "zorv/core/recovery/share_record.hpp"

namespace gf = zorv_core::recovery::gf256;
using zorv_core::recovery::crc32;
using zorv_core::recovery::crc8;

TEST(RecoveryGf256, MatchesTheWorkedProductsOfTheAesField) {
    // The AES field uses the same reduction polynomial 0x11B; these products are its textbook examples.
    EXPECT_EQ(gf::mul(0x57, 0x83), 0xC1);
    EXPECT_EQ(gf::mul(0x57, 0x13), 0xFE);
    EXPECT_EQ(gf::mul(0x53, 0xCA), 0x01);
    EXPECT_EQ(gf::inv(0x53), 0xCA);
    EXPECT_EQ(gf::inv(0x00), 0x00);
}

TEST(RecoveryGf256, IsAFieldOverAllBytes) {
    for (unsigned a = 0; a < 256; ++a) {
        const auto x = static_cast<std::uint8_t>(a);
        if (a != 0) {
            ASSERT_EQ(gf::mul(x, gf::inv(x)), 1) << a;
        }
        for (unsigned b = 0; b < 256; ++b) {
            const auto y = static_cast<std::uint8_t>(b);
            ASSERT_EQ(gf::mul(x, y), gf::mul(y, x));
            // Distributive over XOR with a fixed third element.
            ASSERT_EQ(gf::mul(x, static_cast<std::uint8_t>(y ^ 0xA7)), gf::mul(x, y) ^ gf::mul(x, 0xA7));
        }
    }
}

TEST(RecoveryChecksums, MatchTheCatalogueCheckValues) {
    constexpr std::string_view check = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(check.data()),
                                              check.size());
    EXPECT_EQ(crc32(bytes), 0xCBF43926u); // CRC-32/ISO-HDLC
    EXPECT_EQ(crc8(bytes), 0xF4);         // CRC-8/SMBUS
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(crc8({}), 0);
}
