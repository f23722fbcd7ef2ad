#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "format_fixture.hpp"
#include "zorv/core/format/header.hpp"

namespace fmt = zorv_core::format;
using format_test::make_header;

TEST(FormatHeader, BuildsTheExactBytesAndParsesThemBack) {
    // Written out by hand from the layout table, so that build and parse cannot agree on a wrong layout.
    const std::vector<std::uint8_t> want = {
        'Z',  'O',  'R',  'V',  'V',  'L',  'T',  0,    // magic
        1,    0,    0,    0,                            // version 1, flags 0
        0,    0,    2,    0,    4,    0,    0,    0,    // 131072 KiB, 4 passes
        8,    0,    0,    0,                            // 8 lanes
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, // salt
        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, //
        0,    0,    0x10, 0,    0,    0,    0,    0,    // bucket 1 MiB
    };
    const auto header = make_header(fmt::BUCKET_1_MIB);
    ASSERT_EQ(std::vector<std::uint8_t>(header.begin(), header.begin() + 48), want);
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin() + 48, header.end()), std::vector<std::uint8_t>(48, 0));

    const auto parsed = fmt::parse_header(header);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->kdf, (zorv_crypto::kdf::KdfParams{131'072, 4, 8}));
    EXPECT_EQ(parsed->bucket, fmt::BUCKET_1_MIB);
    EXPECT_TRUE(std::equal(parsed->salt.begin(), parsed->salt.end(), want.begin() + 24));
    EXPECT_EQ(fmt::vault_hint(parsed->salt), 0xA3A2A1A0u);
}

TEST(FormatHeader, RulesTable) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        std::optional<fmt::FormatError> want;
    };
    using E = fmt::FormatError;
    const Case cases[] = {
        {"magic first byte", 0, {'z'}, E::BadMagic},
        {"magic terminator", 7, {'!'}, E::BadMagic},
        {"bad magic wins over bad version", 0, {'X', 'O', 'R', 'V', 'V', 'L', 'T', 0, 2}, E::BadMagic},
        {"version 0", 8, {0, 0}, E::BadVersion},
        {"version 2", 8, {2, 0}, E::BadVersion},
        {"version 257", 8, {1, 1}, E::BadVersion},
        {"flags low", 10, {1, 0}, E::NonZeroFlags},
        {"flags high", 10, {0, 0x80}, E::NonZeroFlags},
        {"memory 65535", 12, {0xFF, 0xFF, 0, 0}, E::ParamsBelowFloor},
        {"memory 65536", 12, {0, 0, 1, 0}, std::nullopt},
        {"memory 1048576", 12, {0, 0, 0x10, 0}, std::nullopt},
        {"memory 1048577", 12, {1, 0, 0x10, 0}, E::ParamsBelowFloor},
        {"memory 4 GiB - 1", 12, {0xFF, 0xFF, 0xFF, 0xFF}, E::ParamsBelowFloor},
        {"passes 2", 16, {2, 0, 0, 0}, E::ParamsBelowFloor},
        {"passes 3", 16, {3, 0, 0, 0}, std::nullopt},
        {"passes 10", 16, {10, 0, 0, 0}, std::nullopt},
        {"passes 11", 16, {11, 0, 0, 0}, E::ParamsBelowFloor},
        {"passes 2^32 - 1", 16, {0xFF, 0xFF, 0xFF, 0xFF}, E::ParamsBelowFloor},
        {"lanes 3", 20, {3, 0, 0, 0}, E::ParamsBelowFloor},
        {"lanes 4", 20, {4, 0, 0, 0}, std::nullopt},
        {"lanes 64 (no ceiling)", 20, {64, 0, 0, 0}, std::nullopt},
        {"bad params win over bad bucket",
         16,
         {0,    0,    0,    0,    8,    0,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0,    0,    0,    0,    0,    0,    0,    0},
         E::ParamsBelowFloor},
        {"bucket 0", 40, {0, 0, 0, 0, 0, 0, 0, 0}, E::BadBucket},
        {"bucket 256 KiB - 1", 40, {0xFF, 0xFF, 0x03, 0, 0, 0, 0, 0}, E::BadBucket},
        {"bucket 512 KiB", 40, {0, 0, 0x08, 0, 0, 0, 0, 0}, E::BadBucket},
        {"bucket 256 KiB + 2^32", 40, {0, 0, 0x04, 0, 1, 0, 0, 0}, E::BadBucket},
        {"bucket 16 MiB", 40, {0, 0, 0, 1, 0, 0, 0, 0}, std::nullopt},
        {"salt", 24, {0, 0, 0, 0}, std::nullopt},
        {"reserved bytes are not checked", 48, std::vector<std::uint8_t>(48, 0xEE), std::nullopt},
    };
    for (const auto& c : cases) {
        auto header = make_header();
        std::copy(c.bytes.begin(), c.bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(c.offset));
        const auto parsed = fmt::parse_header(header);
        if (c.want) {
            ASSERT_FALSE(parsed.has_value()) << c.what;
            EXPECT_EQ(parsed.error(), *c.want) << c.what;
        } else {
            EXPECT_TRUE(parsed.has_value()) << c.what;
        }
    }
}

TEST(FormatHeader, BuildRefusesWhatParseWouldRefuse) {
    const fmt::Salt salt{};
    using E = fmt::FormatError;
    EXPECT_EQ(fmt::build_header({65'536, 2, 4}, salt, fmt::SMALLEST_BUCKET).error(), E::ParamsBelowFloor);
    EXPECT_EQ(fmt::build_header({1'048'577, 3, 4}, salt, fmt::SMALLEST_BUCKET).error(), E::ParamsBelowFloor);
    EXPECT_EQ(fmt::build_header({65'536, 3, 4}, salt, 1'000'000).error(), E::BadBucket);
    const auto floor = fmt::build_header(fmt::KDF_FLOOR, salt, fmt::SMALLEST_BUCKET);
    ASSERT_TRUE(floor.has_value());
    EXPECT_EQ(fmt::parse_header(*floor)->kdf, fmt::KDF_FLOOR);
    EXPECT_EQ(fmt::KDF_FLOOR, (zorv_crypto::kdf::KdfParams{65'536, 3, 4}));
}
