#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "format_fixture.hpp"
#include "zorv/core/format/slot.hpp"

namespace fmt = zorv_core::format;
namespace keys = zorv_crypto::keys;
namespace ct = zorv_crypto::ct;

namespace {
using format_test::copy_of;
std::vector<std::uint8_t> key_bytes(const keys::Dek& k) {
    return copy_of(k.bytes());
}
} // namespace

TEST(FormatSlotPlaintext, MaintainerLayout) {
    const auto main = keys::random_key<keys::Dek>();
    const auto decoy = keys::random_key<keys::Dek>();
    const auto p = fmt::maintainer_plaintext(main, 2, decoy, 0, /*slot_a=*/3, /*slot_b=*/1).value();
    const auto b = p.bytes();
    EXPECT_EQ(copy_of(b.subspan(0, 32)), key_bytes(main));
    EXPECT_EQ(b[32], 2);
    EXPECT_EQ(copy_of(b.subspan(33, 3)), std::vector<std::uint8_t>(3, 0));
    EXPECT_EQ(copy_of(b.subspan(36, 32)), key_bytes(decoy));
    EXPECT_EQ(b[68], 0);
    EXPECT_EQ(b[69], 1);
    EXPECT_EQ(b[70], 1); // smaller slot first
    EXPECT_EQ(b[71], 3);

    EXPECT_EQ(fmt::maintainer_plaintext(main, 4, decoy, 0, 0, 1).error(), fmt::FormatError::BadRegionIndex);
    EXPECT_EQ(fmt::maintainer_plaintext(main, 0, decoy, 4, 0, 1).error(), fmt::FormatError::BadRegionIndex);
    EXPECT_EQ(fmt::maintainer_plaintext(main, 0, decoy, 1, 0, 4).error(), fmt::FormatError::BadRegionIndex);
}

TEST(FormatSlotPlaintext, SingleRegionLayoutHasRandomSecondHalf) {
    const auto key = keys::random_key<keys::Dek>();
    const auto p = fmt::single_region_plaintext(key, 3).value();
    const auto q = fmt::single_region_plaintext(key, 3).value();
    for (const auto* x : {&p, &q}) {
        const auto b = x->bytes();
        EXPECT_EQ(copy_of(b.subspan(0, 32)), key_bytes(key));
        EXPECT_EQ(b[32], 3);
        EXPECT_EQ(copy_of(b.subspan(33, 3)), std::vector<std::uint8_t>(3, 0));
        EXPECT_LT(b[68], 4);
        EXPECT_EQ(b[69], 0);
        EXPECT_EQ(b[70], 0);
        EXPECT_EQ(b[71], 0);
    }
    EXPECT_NE(copy_of(p.bytes().subspan(36, 32)), copy_of(q.bytes().subspan(36, 32)));
    EXPECT_EQ(fmt::single_region_plaintext(key, 4).error(), fmt::FormatError::BadRegionIndex);
}

TEST(FormatSlotPlaintext, CheckAndDecodeTable) {
    struct Case {
        std::uint8_t index, kind;
        bool accepted;
    };
    const Case cases[] = {{0, 0, true},  {3, 1, true},     {4, 1, false},    {0x83, 0, false},
                          {0, 2, false}, {1, 0x81, false}, {255, 255, false}};
    for (const auto& c : cases) {
        fmt::SlotPlaintext p;
        p.mutable_bytes()[32] = c.index;
        p.mutable_bytes()[69] = c.kind;
        EXPECT_EQ(fmt::slot_plaintext_check(p).value, c.accepted ? 1 : 0)
            << int(c.index) << "/" << int(c.kind);
        const auto decoded = fmt::decode_slot_plaintext(p);
        EXPECT_EQ(decoded.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(decoded.error(), fmt::FormatError::BadRegionIndex);
        }
    }
}

TEST(FormatSlotPlaintext, DecodeGivesTheKeysOfEachKind) {
    const auto main = keys::random_key<keys::Dek>();
    const auto decoy = keys::random_key<keys::Dek>();
    auto p = fmt::maintainer_plaintext(main, 1, decoy, 2, 0, 3).value();
    p.mutable_bytes()[68] = 0xFE; // only the low two bits name the decoy region
    const auto m = std::get<fmt::MaintainerGrant>(fmt::decode_slot_plaintext(p).value());
    EXPECT_EQ(key_bytes(m.main_key), key_bytes(main));
    EXPECT_EQ(m.main_index, 1);
    EXPECT_EQ(key_bytes(m.decoy_key), key_bytes(decoy));
    EXPECT_EQ(m.decoy_index, 2);

    const auto s = std::get<fmt::SingleRegionGrant>(
        fmt::decode_slot_plaintext(fmt::single_region_plaintext(decoy, 2).value()).value());
    EXPECT_EQ(key_bytes(s.key), key_bytes(decoy));
    EXPECT_EQ(s.index, 2);
}

TEST(FormatSlot, SealedSlotOpensOnlyAtItsPositionUnderItsHeader) {
    const format_test::Vault vault;
    const fmt::ImageView img = fmt::split_image(vault.image).value();
    fmt::SlotPlaintext out;
    ASSERT_EQ(fmt::open_slot(vault.password_kek, img.header_bytes(), vault.password_slot,
                             img.slot(vault.password_slot), out)
                  .value,
              1);
    const auto want = fmt::maintainer_plaintext(vault.main_key, vault.main_region, vault.decoy_key,
                                                vault.decoy_region, vault.password_slot, vault.recovery_slot)
                          .value();
    EXPECT_EQ(copy_of(out.bytes()), copy_of(want.bytes()));

    // The same 112 bytes read as if they stood at any other position.
    for (std::uint8_t other = 0; other < 4; ++other) {
        if (other == vault.password_slot) continue;
        EXPECT_EQ(
            fmt::open_slot(vault.password_kek, img.header_bytes(), other, img.slot(vault.password_slot), out)
                .value,
            0);
        EXPECT_EQ(copy_of(out.bytes()), std::vector<std::uint8_t>(72, 0));
    }
    // Any changed header byte, the reserved ones included.
    for (const std::size_t at : {0u, 12u, 24u, 40u, 48u, 95u}) {
        auto header = vault.header;
        header[at] ^= 1;
        EXPECT_EQ(fmt::open_slot(vault.password_kek, header, vault.password_slot,
                                 img.slot(vault.password_slot), out)
                      .value,
                  0)
            << at;
    }
    EXPECT_EQ(fmt::open_slot(vault.duress_kek, img.header_bytes(), vault.password_slot,
                             img.slot(vault.password_slot), out)
                  .value,
              0);
}

TEST(FormatSlot, ScanFindsTheHighestMatchingSlot) {
    const format_test::Vault vault;
    const fmt::ImageView img = fmt::split_image(vault.image).value();
    const auto header = img.header_bytes();

    const auto password = fmt::scan_slots(vault.password_kek, header, img.slot_area());
    ASSERT_EQ(password.matched.value, 1);
    EXPECT_EQ(password.index, vault.password_slot);
    const auto recovery = fmt::scan_slots(vault.recovery_kek, header, img.slot_area());
    ASSERT_EQ(recovery.matched.value, 1);
    EXPECT_EQ(recovery.index, vault.recovery_slot);
    EXPECT_EQ(copy_of(password.plaintext.bytes()),
              copy_of(recovery.plaintext.bytes())); // interchangeable maintainer slots
    const auto duress = fmt::scan_slots(vault.duress_kek, header, img.slot_area());
    ASSERT_EQ(duress.matched.value, 1);
    EXPECT_EQ(duress.index, vault.duress_slot);
    EXPECT_EQ(duress.plaintext.kind_byte(), 0);

    const auto stranger = fmt::scan_slots(keys::random_key<keys::Kek>(), header, img.slot_area());
    EXPECT_EQ(stranger.matched.value, 0);
    EXPECT_EQ(stranger.index, 0);
    EXPECT_EQ(copy_of(stranger.plaintext.bytes()), std::vector<std::uint8_t>(72, 0));

    // Slots 1 and 2 both open under one key. Slot 2 first holds a kind the reader refuses, so slot 1 is
    // the only match; once slot 2 is valid, the higher position wins.
    std::array<std::uint8_t, fmt::SLOT_AREA_BYTES> area{};
    const auto kek = keys::random_key<keys::Kek>();
    auto first = fmt::single_region_plaintext(vault.decoy_key, 2).value();
    auto second = fmt::maintainer_plaintext(vault.main_key, 0, vault.decoy_key, 1, 1, 2).value();
    second.mutable_bytes()[69] = 2;
    const auto put = [&](std::size_t at, const fmt::SlotBytes& s) {
        std::copy(s.begin(), s.end(), area.begin() + static_cast<std::ptrdiff_t>(112 * at));
    };
    put(0, fmt::filler_slot());
    put(1, fmt::seal_slot(kek, header, 1, first));
    put(2, fmt::seal_slot(kek, header, 2, second));
    put(3, fmt::filler_slot());
    auto scan = fmt::scan_slots(kek, header, area);
    ASSERT_EQ(scan.matched.value, 1);
    EXPECT_EQ(scan.index, 1);
    EXPECT_EQ(copy_of(scan.plaintext.bytes()), copy_of(first.bytes()));

    second.mutable_bytes()[69] = 1;
    put(2, fmt::seal_slot(kek, header, 2, second));
    scan = fmt::scan_slots(kek, header, area);
    ASSERT_EQ(scan.matched.value, 1);
    EXPECT_EQ(scan.index, 2);
    EXPECT_EQ(copy_of(scan.plaintext.bytes()), copy_of(second.bytes()));

    // A valid slot moved from position 1 to position 2 matches nowhere.
    std::copy(area.begin() + 112, area.begin() + 224, area.begin() + 224);
    put(1, fmt::filler_slot());
    EXPECT_EQ(fmt::scan_slots(kek, header, area).matched.value, 0);
}
