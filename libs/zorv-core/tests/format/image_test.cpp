#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "format_fixture.hpp"
#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/image.hpp"
#include "zorv/core/format/region.hpp"
#include "zorv/core/format/region_plaintext.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/le.hpp"

namespace fmt = zorv_core::format;
namespace keys = zorv_crypto::keys;

namespace {
using format_test::copy_of;
using format_test::R;

// A full save of the fixture vault: every region under a new generation, the slots kept.
std::vector<std::uint8_t> full_save(const format_test::Vault& vault, const fmt::Generation& gen) {
    const auto view = fmt::split_image(vault.image).value();
    auto w = fmt::ImageWriter::create(view.header_bytes()).value();
    std::copy(view.slot_area().begin(), view.slot_area().end(), w.slot_area().begin());
    const auto main_pt = fmt::build_region_plaintext(R, vault.main_payload).value();
    const auto decoy_pt = fmt::build_region_plaintext(R, vault.decoy_payload).value();
    fmt::seal_region(w.region(vault.main_region), w.header(), vault.main_key, vault.main_region, gen,
                     main_pt);
    fmt::seal_region(w.region(vault.decoy_region), w.header(), vault.decoy_key, vault.decoy_region, gen,
                     decoy_pt);
    for (const auto f : vault.filler_regions)
        fmt::fill_filler_region(w.region(f), gen);
    return std::move(w).finish();
}
} // namespace

TEST(FormatImage, RoundTripsByteForByteThroughSplitAndAssembly) {
    const format_test::Vault vault;
    ASSERT_EQ(vault.image.size(), 1'049'120u);
    const auto view = fmt::split_image(vault.image);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->header().bucket, R);
    EXPECT_EQ(copy_of(view->header_bytes()), copy_of(vault.header));
    EXPECT_EQ(view->generation(), vault.generation);
    // Each part sits at the offset the layout gives it.
    const std::uint8_t* base = vault.image.data();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view->slot(i).data(), base + 96 + 112 * i);
        EXPECT_EQ(view->region(i).data(), base + 544 + R * i);
        EXPECT_EQ(view->region(i).size(), R);
    }
    EXPECT_EQ(view->slot_area().data(), base + 96);

    // Assemble a second image from the parts, slot by slot and region by region.
    auto w = fmt::ImageWriter::create(view->header_bytes()).value();
    for (std::size_t i = 0; i < 4; ++i) {
        std::copy(view->slot(i).begin(), view->slot(i).end(), w.slot(i).begin());
        std::copy(view->region(i).begin(), view->region(i).end(), w.region(i).begin());
    }
    EXPECT_EQ(std::move(w).finish(), vault.image);
}

TEST(FormatImage, SplitRejectsEveryOtherLength) {
    const format_test::Vault vault;
    const std::size_t good = vault.image.size();
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{95}, std::size_t{96}, std::size_t{543}, std::size_t{544}, good - 1}) {
        const auto got = fmt::split_image(std::span(vault.image).first(n));
        ASSERT_FALSE(got.has_value()) << n;
        EXPECT_EQ(got.error(), fmt::FormatError::BadLength) << n;
    }
    auto longer = vault.image;
    longer.push_back(0);
    EXPECT_EQ(fmt::split_image(longer).error(), fmt::FormatError::BadLength);
    // A good header for a larger bucket on a file sized for the smallest one.
    auto other = vault.image;
    zorv_core::le::write_u64(other, 40, fmt::BUCKET_1_MIB);
    EXPECT_EQ(fmt::split_image(other).error(), fmt::FormatError::BadLength);
    EXPECT_TRUE(fmt::split_image(vault.image).has_value());
}

TEST(FormatImage, GenerationCheck) {
    const format_test::Vault vault;
    EXPECT_EQ(fmt::generation_check(vault.image, R).value, 1);
    for (std::size_t region = 0; region < 4; ++region) {
        auto changed = vault.image;
        changed[544 + R * region + 15] ^= 1;
        EXPECT_EQ(fmt::generation_check(changed, R).value, 0) << region;
    }
    // The last generation cut off, or a bucket that puts regions past the end of the file.
    EXPECT_EQ(fmt::generation_check(std::span(vault.image).first(544 + 3 * R + 15), R).value, 0);
    EXPECT_EQ(fmt::generation_check(std::span(vault.image).first(544 + 3 * R + 16), R).value, 1);
    EXPECT_EQ(fmt::generation_check(vault.image, fmt::BUCKET_1_MIB).value, 0);
    EXPECT_EQ(fmt::generation_check(vault.image, ~std::uint64_t{0}).value, 0);
    EXPECT_EQ(fmt::region_generation(vault.image, ~std::uint64_t{0}, 1), fmt::Generation{});
}

TEST(FormatImage, RegionFromAnEarlierSaveDoesNotOpen) {
    const format_test::Vault vault;
    const fmt::Generation next = fmt::random_generation();
    const auto saved = full_save(vault, next);
    ASSERT_EQ(fmt::generation_check(saved, R).value, 1);
    EXPECT_EQ(copy_of(std::span(saved).first(544)),
              copy_of(std::span(vault.image).first(544))); // header and slots kept
    zorv_crypto::SecretBytes pt(R - 56);
    ASSERT_EQ(fmt::open_region(saved, R, vault.file_header(), vault.main_key, vault.main_region,
                               fmt::region_generation(saved, R, 0), pt)
                  .value,
              1);

    // Put the main region of the earlier file back into the new one.
    auto mixed = saved;
    const auto at = static_cast<std::ptrdiff_t>(544 + R * vault.main_region);
    std::copy_n(vault.image.begin() + at, R, mixed.begin() + at);
    EXPECT_EQ(fmt::generation_check(mixed, R).value, 0);
    EXPECT_EQ(fmt::open_region(mixed, R, vault.file_header(), vault.main_key, vault.main_region,
                               fmt::region_generation(mixed, R, 0), pt)
                  .value,
              0);
}

TEST(FormatImage, EveryFormatErrorHasACause) {
    using E = fmt::FormatError;
    const format_test::Vault vault;
    const auto header_with = [&](std::size_t at, std::uint8_t value) {
        auto image = vault.image;
        image[at] = value;
        return fmt::split_image(image).error();
    };
    const auto read_with = [](std::uint32_t prefix, std::size_t size, std::size_t set_at) {
        std::vector<std::uint8_t> pt(size, 0);
        zorv_core::le::write_u32(pt, 0, prefix);
        pt[set_at] = 1;
        return fmt::read_region_plaintext(pt, R).error();
    };
    struct Case {
        E want;
        const char* name;
        std::function<E()> cause;
    };
    const Case cases[] = {
        {E::BadMagic, "BadMagic", [&] { return header_with(6, 'X'); }},
        {E::BadVersion, "BadVersion", [&] { return header_with(9, 1); }},
        {E::NonZeroFlags, "NonZeroFlags", [&] { return header_with(11, 1); }},
        {E::ParamsBelowFloor, "ParamsBelowFloor", [&] { return header_with(20, 3); }},
        {E::BadBucket, "BadBucket", [&] { return header_with(47, 1); }},
        {E::BadLength, "BadLength",
         [&] { return fmt::split_image(std::span(vault.image).first(543)).error(); }},
        {E::BadRegionIndex, "BadRegionIndex",
         [&] { return fmt::single_region_plaintext(vault.main_key, 4).error(); }},
        {E::LenPrefixOutOfBounds, "LenPrefixOutOfBounds", [&] { return read_with(R - 59, R - 56, R - 57); }},
        {E::PayloadDecode, "PayloadDecode", [&] { return read_with(7, R - 56, R - 57); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cause(), c.want) << c.name;
        EXPECT_EQ(fmt::to_string(c.want), c.name);
    }
}

TEST(FormatImage, WriterRefusesABadHeader) {
    auto header = format_test::make_header();
    header[16] = 2; // two passes
    EXPECT_EQ(fmt::ImageWriter::create(header).error(), fmt::FormatError::ParamsBelowFloor);
    const auto w = fmt::ImageWriter::create(format_test::make_header(fmt::BUCKET_4_MIB)).value();
    EXPECT_EQ(w.bucket(), fmt::BUCKET_4_MIB);
}
