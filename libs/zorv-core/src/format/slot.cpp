#include "zorv/core/format/slot.hpp"

#include <algorithm>

#include "zorv/core/fatal.hpp"
#include "zorv/crypto/aead.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_core::format {

namespace ct = zorv_crypto::ct;
namespace aead = zorv_crypto::aead;

namespace {
using SlotAd = std::array<std::uint8_t, HEADER_BYTES + 1>;

SlotAd slot_ad(HeaderView header, std::uint8_t slot_index) noexcept {
    SlotAd ad{};
    std::copy(header.begin(), header.end(), ad.begin());
    ad[HEADER_BYTES] = slot_index;
    return ad;
}
} // namespace

SlotBytes seal_slot(const zorv_crypto::keys::Kek& kek, HeaderView header, std::uint8_t slot_index,
                    const SlotPlaintext& plaintext) noexcept {
    SlotBytes slot{};
    const std::span<std::uint8_t> out(slot);
    zorv_crypto::rng::fill(out.first(SLOT_NONCE_BYTES));
    const SlotAd ad = slot_ad(header, slot_index);
    if (aead::seal(kek.bytes(),
                   std::span<const std::uint8_t, aead::NONCE_BYTES>(slot.data(), aead::NONCE_BYTES), ad,
                   plaintext.bytes(), out.subspan(SLOT_NONCE_BYTES))) {
        zorv_core::fatal("88 = 72 + 16");
    }
    return slot;
}

ct::Choice open_slot(const zorv_crypto::keys::Kek& kek, HeaderView header, std::uint8_t slot_index,
                     std::span<const std::uint8_t, SLOT_BYTES> slot, SlotPlaintext& out) noexcept {
    const SlotAd ad = slot_ad(header, slot_index);
    return aead::open_into(kek.bytes(), slot.first<aead::NONCE_BYTES>(), ad, slot.subspan<SLOT_NONCE_BYTES>(),
                           out.mutable_bytes());
}

SlotBytes filler_slot() noexcept {
    SlotBytes slot{};
    zorv_crypto::rng::fill(slot);
    return slot;
}

SlotScan scan_slots(const zorv_crypto::keys::Kek& kek, HeaderView header,
                    std::span<const std::uint8_t, SLOT_AREA_BYTES> slots) noexcept {
    SlotScan result;
    SlotPlaintext scratch;
    ct::Choice any = ct::make(0);
    std::uint8_t index = 0;
    for (std::uint8_t i = 0; i < SLOT_COUNT; ++i) {
        const auto slot = std::span<const std::uint8_t, SLOT_BYTES>(
            slots.data() + slot_offset(i) - SLOTS_OFFSET, SLOT_BYTES);
        const ct::Choice opened = open_slot(kek, header, i, slot, scratch);
        const ct::Choice match = ct::ct_and(opened, slot_plaintext_check(scratch));
        ct::conditional_assign(result.plaintext.mutable_bytes(), scratch.bytes(), match);
        const auto mask = static_cast<std::uint8_t>(0u - ct::barrier(match.value));
        index = static_cast<std::uint8_t>((i & mask) | (index & static_cast<std::uint8_t>(~mask)));
        any = ct::ct_or(any, match);
    }
    result.matched = any;
    result.index = ct::barrier(index);
    return result;
}

} // namespace zorv_core::format
