#include "zorv/core/format/slot_plaintext.hpp"

#include <algorithm>

#include "zorv/crypto/rng.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::format {

namespace ct = zorv_crypto::ct;
using zorv_crypto::keys::Dek;

void SlotPlaintext::set_maintainer_slots(std::uint8_t a, std::uint8_t b) noexcept {
    bytes_[SLOT_LO_OFFSET] = std::min(a, b);
    bytes_[SLOT_HI_OFFSET] = std::max(a, b);
}

namespace {
void put_key(SlotPlaintext& p, std::size_t offset, const Dek& key) noexcept {
    std::copy(key.bytes().begin(), key.bytes().end(),
              p.mutable_bytes().begin() + static_cast<std::ptrdiff_t>(offset));
}
} // namespace

std::expected<SlotPlaintext, FormatError> maintainer_plaintext(const Dek& main, std::uint8_t main_index,
                                                               const Dek& decoy, std::uint8_t decoy_index,
                                                               std::uint8_t slot_a, std::uint8_t slot_b) {
    if (main_index >= REGION_COUNT || decoy_index >= REGION_COUNT || slot_a >= SLOT_COUNT ||
        slot_b >= SLOT_COUNT) {
        return std::unexpected(FormatError::BadRegionIndex);
    }
    SlotPlaintext p;
    auto b = p.mutable_bytes();
    put_key(p, 0, main);
    b[SlotPlaintext::REGION_INDEX_OFFSET] = main_index;
    put_key(p, SlotPlaintext::SECOND_KEY_OFFSET, decoy);
    b[SlotPlaintext::SECOND_INDEX_OFFSET] = decoy_index;
    b[SlotPlaintext::KIND_OFFSET] = static_cast<std::uint8_t>(SlotKind::Maintainer);
    p.set_maintainer_slots(slot_a, slot_b);
    return p;
}

std::expected<SlotPlaintext, FormatError> single_region_plaintext(const Dek& key, std::uint8_t index) {
    if (index >= REGION_COUNT) {
        return std::unexpected(FormatError::BadRegionIndex);
    }
    SlotPlaintext p;
    auto b = p.mutable_bytes();
    put_key(p, 0, key);
    b[SlotPlaintext::REGION_INDEX_OFFSET] = index;
    // The unused half is random so that a duress slot cannot be told from a maintainer slot by
    // anyone who learns one of its keys.
    zorv_crypto::rng::fill(b.subspan(SlotPlaintext::SECOND_KEY_OFFSET, zorv_crypto::keys::KEY_BYTES + 1));
    b[SlotPlaintext::SECOND_INDEX_OFFSET] &= 3;
    b[SlotPlaintext::KIND_OFFSET] = static_cast<std::uint8_t>(SlotKind::SingleRegion);
    return p;
}

ct::Choice slot_plaintext_check(std::uint8_t index_byte, std::uint8_t kind_byte) noexcept {
    // index < 4  <=>  no bit above the low two;  kind <= 1  <=>  no bit above the lowest.
    const ct::Choice index_ok = ct::byte_eq(static_cast<std::uint8_t>(index_byte & 0xFCu), 0);
    const ct::Choice kind_ok = ct::byte_eq(static_cast<std::uint8_t>(kind_byte & 0xFEu), 0);
    return ct::ct_and(index_ok, kind_ok);
}

std::expected<SlotGrant, FormatError> decode_slot_plaintext(const SlotPlaintext& p) {
    if (!ct::declassify(slot_plaintext_check(p))) {
        return std::unexpected(FormatError::BadRegionIndex);
    }
    const auto b = p.bytes();
    const auto key_at = [&](std::size_t off) {
        return Dek(std::span<const std::uint8_t, zorv_crypto::keys::KEY_BYTES>(b.data() + off,
                                                                               zorv_crypto::keys::KEY_BYTES));
    };
    if (p.kind_byte() == static_cast<std::uint8_t>(SlotKind::SingleRegion)) {
        return SingleRegionGrant{key_at(0), p.region_index_byte()};
    }
    return MaintainerGrant{key_at(0), p.region_index_byte(), key_at(SlotPlaintext::SECOND_KEY_OFFSET),
                           static_cast<std::uint8_t>(b[SlotPlaintext::SECOND_INDEX_OFFSET] & 3u)};
}

} // namespace zorv_core::format
