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
    const auto sealed = out.subspan(SLOT_NONCE_BYTES);
    if (!aead::seal(kek.bytes(),
                    std::span<const std::uint8_t, aead::NONCE_BYTES>(slot.data(), aead::NONCE_BYTES), ad,
                    plaintext.bytes(), sealed)) {
        zorv_core::fatal_size("sealed key slot", sealed.size(), plaintext.bytes().size() + aead::TAG_BYTES);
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
    return scan_slots(slots, [&](std::uint8_t i, std::span<const std::uint8_t, SLOT_BYTES> slot,
                                 SlotPlaintext& out) { return open_slot(kek, header, i, slot, out); });
}

} // namespace zorv_core::format
