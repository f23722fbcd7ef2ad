#pragma once
// The 72 bytes a key slot seals. Kind 1 (maintainer: the password and recovery slots, byte for byte the
// same) carries the main and the decoy region keys; kind 0 (single region: the duress slot) carries
// only the decoy region key, padded with random bytes so both kinds look alike.
//
//   0..31  first region key        32  its region index       33..35  zero
//  36..67  decoy key / random      68  decoy index / random   69      kind
//  70, 71  the two maintainer slot positions, smaller first (zero in kind 0)

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "zorv/core/format/format_error.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::format {

enum class SlotKind : std::uint8_t { SingleRegion = 0, Maintainer = 1 };

// Owns the 72 bytes; move-only, wiped when dropped or moved from.
class SlotPlaintext {
public:
    static constexpr std::size_t REGION_INDEX_OFFSET = 32;
    static constexpr std::size_t SECOND_KEY_OFFSET = 36;
    static constexpr std::size_t SECOND_INDEX_OFFSET = 68;
    static constexpr std::size_t KIND_OFFSET = 69;
    static constexpr std::size_t SLOT_LO_OFFSET = 70;
    static constexpr std::size_t SLOT_HI_OFFSET = 71;

    SlotPlaintext() noexcept = default;

    [[nodiscard]] std::span<const std::uint8_t, SLOT_PLAINTEXT_BYTES> bytes() const noexcept {
        return bytes_.bytes();
    }
    [[nodiscard]] std::span<std::uint8_t, SLOT_PLAINTEXT_BYTES> mutable_bytes() noexcept {
        return bytes_.mutable_bytes();
    }

    [[nodiscard]] std::uint8_t region_index_byte() const noexcept { return bytes_[REGION_INDEX_OFFSET]; }
    [[nodiscard]] std::uint8_t kind_byte() const noexcept { return bytes_[KIND_OFFSET]; }
    // Bytes 70 and 71 as stored; older plaintexts may hold zeros there.
    [[nodiscard]] std::uint8_t slot_lo() const noexcept { return bytes_[SLOT_LO_OFFSET]; }
    [[nodiscard]] std::uint8_t slot_hi() const noexcept { return bytes_[SLOT_HI_OFFSET]; }
    // Records the two maintainer slot positions, smaller first.
    void set_maintainer_slots(std::uint8_t a, std::uint8_t b) noexcept;

private:
    zorv_crypto::SecretArray<SLOT_PLAINTEXT_BYTES> bytes_;
};

// Kind 1: what the password slot and the recovery slot both seal. `slot_a` and `slot_b` are the
// positions of those two slots, in any order. Any index above 3 is BadRegionIndex.
[[nodiscard]] std::expected<SlotPlaintext, FormatError>
maintainer_plaintext(const zorv_crypto::keys::Dek& main, std::uint8_t main_index,
                     const zorv_crypto::keys::Dek& decoy, std::uint8_t decoy_index, std::uint8_t slot_a,
                     std::uint8_t slot_b);

// Kind 0: what the duress slot seals. Bytes 36..67 are random and byte 68 a random value 0..3.
[[nodiscard]] std::expected<SlotPlaintext, FormatError>
single_region_plaintext(const zorv_crypto::keys::Dek& key, std::uint8_t index);

// The reader's acceptance rule, without a branch: index byte below 4 and kind byte 0 or 1.
[[nodiscard]] zorv_crypto::ct::Choice slot_plaintext_check(std::uint8_t index_byte,
                                                           std::uint8_t kind_byte) noexcept;
[[nodiscard]] inline zorv_crypto::ct::Choice slot_plaintext_check(const SlotPlaintext& p) noexcept {
    return slot_plaintext_check(p.region_index_byte(), p.kind_byte());
}

struct MaintainerGrant {
    zorv_crypto::keys::Dek main_key;
    std::uint8_t main_index = 0;
    zorv_crypto::keys::Dek decoy_key;
    std::uint8_t decoy_index = 0; // byte 68 masked to its low two bits
};
struct SingleRegionGrant {
    zorv_crypto::keys::Dek key;
    std::uint8_t index = 0;
};
using SlotGrant = std::variant<SingleRegionGrant, MaintainerGrant>;

// The keys a slot plaintext grants, by its kind. A plaintext the check refuses (index 4 or more, or a
// kind other than 0 and 1) is BadRegionIndex. Branches on the kind: call it only once the plaintext
// is known to be the one that opened.
[[nodiscard]] std::expected<SlotGrant, FormatError> decode_slot_plaintext(const SlotPlaintext& p);

} // namespace zorv_core::format
