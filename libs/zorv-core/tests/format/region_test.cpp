#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "format_fixture.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/le.hpp"

namespace fmt = zorv_core::format;
namespace keys = zorv_crypto::keys;

namespace {
using format_test::copy_of;
using format_test::R;
} // namespace

TEST(FormatRegionPlaintext, BuildsPrefixPayloadAndZeroPadding) {
    const auto payload = format_test::bytes_of("hello");
    const auto pt = fmt::build_region_plaintext(R, payload).value();
    ASSERT_EQ(pt.size(), R - 56);
    EXPECT_EQ(copy_of(std::span(pt).first(9)),
              (std::vector<std::uint8_t>{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(std::all_of(pt.begin() + 9, pt.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(copy_of(fmt::read_region_plaintext(pt, R).value()), payload);

    const auto empty = fmt::build_region_plaintext(R, {}).value();
    EXPECT_TRUE(fmt::read_region_plaintext(empty, R).value().empty());
}

TEST(FormatRegionPlaintext, LengthLimitsInEveryBucket) {
    for (const std::uint64_t r : fmt::BUCKETS) {
        // A payload of R - 60 bytes fills the plaintext exactly, leaving no padding.
        std::vector<std::uint8_t> full(r - 60, 0x5A);
        full.back() = 1;
        const auto pt = fmt::build_region_plaintext(r, full);
        ASSERT_TRUE(pt.has_value()) << r;
        EXPECT_EQ(fmt::read_region_plaintext(*pt, r)->size(), r - 60);
        full.push_back(0);
        EXPECT_EQ(fmt::build_region_plaintext(r, full).error(), fmt::FormatError::LenPrefixOutOfBounds) << r;
    }
    EXPECT_EQ(fmt::build_region_plaintext(R + 1, {}).error(), fmt::FormatError::BadBucket);
}

TEST(FormatRegionPlaintext, PaddingIsCheckedFromTheExactEndAtEveryAlignment) {
    // The padding scan works in chunks of sixteen bytes, then byte by byte: for payload ends at every
    // offset within a chunk, near the start and the end of the plaintext, a 1 in the last payload
    // byte is accepted and a 1 in the first padding byte (or the last byte) is refused.
    const std::size_t size = R - 56;
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t len = 0; len < 40; ++len) lengths.push_back(len);
    for (std::uint32_t back = 0; back < 40; ++back) lengths.push_back(static_cast<std::uint32_t>(R - 60 - back));
    std::vector<std::uint8_t> pt(size, 0);
    for (const std::uint32_t len : lengths) {
        std::fill(pt.begin(), pt.end(), std::uint8_t{0});
        zorv_core::le::write_u32(pt, 0, len);
        const std::size_t end = 4 + std::size_t{len};
        if (len > 0) pt[end - 1] = 0xFF;
        EXPECT_TRUE(fmt::read_region_plaintext(pt, R).has_value()) << len;
        for (const std::size_t at : {end, end + 1, end + 7, end + 8, end + 15, end + 16, size - 1}) {
            if (at >= size || at < end) continue;
            pt[at] = 0x80;
            const auto got = fmt::read_region_plaintext(pt, R);
            ASSERT_FALSE(got.has_value()) << len << " at " << at;
            EXPECT_EQ(got.error(), fmt::FormatError::PayloadDecode) << len << " at " << at;
            pt[at] = 0;
        }
    }
}

TEST(FormatRegionPlaintext, ReadRulesTable) {
    struct Case {
        const char* what;
        std::int64_t size_change;
        std::optional<std::uint32_t> prefix;
        std::optional<std::size_t> set_one_at; // a byte set to 1
        std::optional<fmt::FormatError> want;
    };
    using E = fmt::FormatError;
    const std::uint32_t max = static_cast<std::uint32_t>(R - 60);
    const Case cases[] = {
        {"valid", 0, 10, std::nullopt, std::nullopt},
        {"one byte short", -1, 10, std::nullopt, E::BadLength},
        {"one byte long", 1, 10, std::nullopt, E::BadLength},
        {"L = R - 60", 0, max, std::nullopt, std::nullopt},
        {"L = R - 59", 0, max + 1, std::nullopt, E::LenPrefixOutOfBounds},
        {"L = 2^32 - 1", 0, 0xFFFFFFFFu, std::nullopt, E::LenPrefixOutOfBounds},
        {"last byte 1", 0, 10, R - 57, E::PayloadDecode},
        {"first padding byte 1", 0, 10, 14, E::PayloadDecode},
        {"last payload byte 1", 0, 10, 13, std::nullopt},
        {"L = R - 60, last byte is payload", 0, max, R - 57, std::nullopt},
        {"empty payload, byte 4 set", 0, 0, 4, E::PayloadDecode},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pt(
            static_cast<std::size_t>(static_cast<std::int64_t>(R - 56) + c.size_change), 0);
        if (c.prefix) zorv_core::le::write_u32(pt, 0, *c.prefix);
        if (c.set_one_at) pt[*c.set_one_at] = 1;
        const auto got = fmt::read_region_plaintext(pt, R);
        if (c.want) {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error(), *c.want) << c.what;
        } else {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_EQ(got->data(), pt.data() + 4) << c.what;
            EXPECT_EQ(got->size(), *c.prefix) << c.what;
        }
    }
    const std::vector<std::uint8_t> pt(R - 56, 0);
    EXPECT_EQ(fmt::read_region_plaintext(pt, 12345).error(), E::BadBucket);
}

TEST(FormatRegionPlaintext, EveryPaddingByteIsCheckedWhereverThePayloadEnds) {
    // The check reads whole words: payload ends at every position inside a word, and a stray byte at
    // every distance from that end (and in the last bytes of the region, past the last whole word),
    // must be found; a byte inside the payload must not be.
    const std::size_t size = R - 56;
    for (std::uint32_t len = 0; len < 24; ++len) {
        const std::size_t end = 4 + len;
        std::vector<std::size_t> stray;
        for (std::size_t k = 0; k < 17; ++k)
            stray.push_back(end + k);
        for (std::size_t k = 1; k <= 9; ++k)
            stray.push_back(size - k);
        std::vector<std::uint8_t> pt(size, 0);
        zorv_core::le::write_u32(pt, 0, len);
        for (const std::size_t at : stray) {
            pt[at] = 0x80;
            EXPECT_EQ(fmt::read_region_plaintext(pt, R).error(), fmt::FormatError::PayloadDecode)
                << "L = " << len << ", byte " << at;
            pt[at] = 0;
        }
        if (len > 0) {
            std::fill(pt.begin() + 4, pt.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0xff});
            EXPECT_TRUE(fmt::read_region_plaintext(pt, R).has_value()) << "L = " << len;
        }
    }
}

namespace {
// Opens region `index` of `file` and reads its payload; nullopt when either step fails.
std::optional<std::vector<std::uint8_t>> open_payload(std::span<const std::uint8_t> file,
                                                      fmt::HeaderView header, const keys::Dek& key,
                                                      std::uint8_t index, const fmt::Generation& gen) {
    zorv_crypto::SecretBytes pt(R - 56, 0xCC);
    const auto opened = fmt::open_region(file, R, header, key, index, gen, pt);
    if (opened.value != 1) {
        EXPECT_TRUE(std::all_of(pt.begin(), pt.end(), [](std::uint8_t b) { return b == 0; }));
        return std::nullopt;
    }
    const auto payload = fmt::read_region_plaintext(pt, R);
    if (!payload) return std::nullopt;
    return copy_of(*payload);
}
} // namespace

TEST(FormatRegion, SealedRegionOpensOnlyWithItsHeaderIndexAndGeneration) {
    const format_test::Vault vault;
    const auto& f = vault.image;
    const auto h = vault.file_header();
    EXPECT_EQ(open_payload(f, h, vault.main_key, vault.main_region, vault.generation), vault.main_payload);
    EXPECT_EQ(open_payload(f, h, vault.decoy_key, vault.decoy_region, vault.generation), vault.decoy_payload);
    const auto region = std::span(f).subspan(544 + R * vault.main_region, R);
    EXPECT_EQ(copy_of(region.first(16)), copy_of(vault.generation));

    EXPECT_FALSE(open_payload(f, h, vault.decoy_key, vault.main_region, vault.generation));
    EXPECT_FALSE(open_payload(f, h, vault.main_key, vault.main_region, fmt::random_generation()));
    for (const std::size_t at : {8u, 24u, 47u, 48u, 95u}) {
        auto header = vault.header;
        header[at] ^= 0x40;
        EXPECT_FALSE(open_payload(f, header, vault.main_key, vault.main_region, vault.generation)) << at;
    }

    // Swapped regions: each key finds the other region's bytes at its position.
    auto swapped = f;
    std::swap_ranges(swapped.begin() + 544 + R * vault.main_region,
                     swapped.begin() + 544 + R * (vault.main_region + 1),
                     swapped.begin() + 544 + R * vault.decoy_region);
    EXPECT_FALSE(open_payload(swapped, h, vault.main_key, vault.main_region, vault.generation));
    EXPECT_FALSE(open_payload(swapped, h, vault.main_key, vault.decoy_region, vault.generation));
    EXPECT_FALSE(open_payload(swapped, h, vault.decoy_key, vault.decoy_region, vault.generation));
}

TEST(FormatRegion, RegionOutsideTheFileOrWrongOutputNeverOpens) {
    const format_test::Vault vault;
    const auto h = vault.file_header();
    // The last region cut short by one byte, then cut off entirely.
    const auto cut = std::span(vault.image).first(vault.image.size() - 1);
    EXPECT_FALSE(open_payload(cut, h, vault.decoy_key, 3, vault.generation));
    EXPECT_FALSE(
        open_payload(std::span(vault.image).first(544 + 3 * R), h, vault.decoy_key, 3, vault.generation));
    EXPECT_FALSE(open_payload(vault.image, h, vault.main_key, 4, vault.generation));
    // The region before the cut still opens: only the missing part fails.
    EXPECT_EQ(open_payload(cut, h, vault.main_key, vault.main_region, vault.generation), vault.main_payload);

    std::vector<std::uint8_t> short_out(R - 57, 0xCC);
    EXPECT_EQ(
        fmt::open_region(vault.image, R, h, vault.main_key, vault.main_region, vault.generation, short_out)
            .value,
        0);
    EXPECT_TRUE(std::all_of(short_out.begin(), short_out.end(), [](std::uint8_t b) { return b == 0; }));
    std::vector<std::uint8_t> out(R - 56, 0xCC);
    EXPECT_EQ(
        fmt::open_region(vault.image, R + 1, h, vault.main_key, vault.main_region, vault.generation, out)
            .value,
        0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(FormatRegion, FillerAndFreshNonces) {
    const format_test::Vault vault;
    const auto pt = fmt::build_region_plaintext(R, vault.main_payload).value();
    std::vector<std::uint8_t> a(R), b(R);
    fmt::seal_region(a, vault.header, vault.main_key, 1, vault.generation, pt);
    fmt::seal_region(b, vault.header, vault.main_key, 1, vault.generation, pt);
    EXPECT_EQ(copy_of(std::span(a).first(16)), copy_of(vault.generation));
    EXPECT_NE(copy_of(std::span(a).subspan(16, 24)),
              copy_of(std::span(b).subspan(16, 24))); // a nonce is never reused
    EXPECT_NE(a, b);

    std::vector<std::uint8_t> filler(R, 0);
    fmt::fill_filler_region(filler, vault.generation);
    EXPECT_EQ(copy_of(std::span(filler).first(16)), copy_of(vault.generation));
    EXPECT_GT(std::count_if(filler.begin() + 16, filler.end(), [](std::uint8_t x) { return x != 0; }), R / 2);
}

TEST(FormatRegionDeathTest, SealingIntoAWronglySizedRegionStops) {
    const format_test::Vault vault;
    const auto pt = fmt::build_region_plaintext(R, {}).value();
    std::vector<std::uint8_t> out(R - 1);
    EXPECT_DEATH(fmt::seal_region(out, vault.header, vault.main_key, 0, vault.generation, pt),
                 "sealed region: " + std::to_string(R - 1) + " bytes, not " + std::to_string(R));
}
