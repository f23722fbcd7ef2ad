#pragma once
// Key slots: a 24-byte nonce followed by the 72-byte slot plaintext sealed under a key-encryption key.
// The associated data is the 96 header bytes and the slot's own index, so a slot opens only at its own
// position and only under the header it was sealed with.

#include <array>
#include <cstdint>
#include <span>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::format {

using SlotBytes = std::array<std::uint8_t, SLOT_BYTES>;

// Seals with a fresh random nonce. Cannot fail with these sizes; if sealing ever did, the process stops.
[[nodiscard]] SlotBytes seal_slot(const zorv_crypto::keys::Kek& kek, HeaderView header,
                                  std::uint8_t slot_index, const SlotPlaintext& plaintext) noexcept;

// Opens one slot into `out`: 1 when the seal opened. Does not apply the plaintext check; on 0 `out` is
// all zeros.
[[nodiscard]] zorv_crypto::ct::Choice open_slot(const zorv_crypto::keys::Kek& kek, HeaderView header,
                                                std::uint8_t slot_index,
                                                std::span<const std::uint8_t, SLOT_BYTES> slot,
                                                SlotPlaintext& out) noexcept;

// An unused slot: random bytes, indistinguishable from a sealed one.
[[nodiscard]] SlotBytes filler_slot() noexcept;

struct SlotScan {
    SlotPlaintext plaintext; // the winning plaintext; all zeros when nothing matched
    zorv_crypto::ct::Choice matched{0};
    std::uint8_t index = 0; // the winning position; 0 when nothing matched
};

// Tries all four slots, always all four, in order, each through `open(index, slot, out)`, which opens
// one slot as `open_slot` does (unlock passes its counting seam here). A slot matches when it opens
// and its plaintext passes the check; the highest matching position wins. Neither the work nor the
// memory accesses depend on which slot matched, or whether one did: the caller learns that only from
// `matched`.
template <typename OpenSlot>
[[nodiscard]] SlotScan scan_slots(std::span<const std::uint8_t, SLOT_AREA_BYTES> slots, OpenSlot&& open) {
    namespace ct = zorv_crypto::ct;
    SlotScan result;
    SlotPlaintext scratch;
    ct::Choice any = ct::make(0);
    std::uint8_t index = 0;
    for (std::uint8_t i = 0; i < SLOT_COUNT; ++i) {
        const auto slot = slots.subspan(std::size_t{SLOT_BYTES} * i).first<SLOT_BYTES>();
        const ct::Choice opened = open(i, slot, scratch);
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

// The same scan with `open_slot` under one key-encryption key.
[[nodiscard]] SlotScan scan_slots(const zorv_crypto::keys::Kek& kek, HeaderView header,
                                  std::span<const std::uint8_t, SLOT_AREA_BYTES> slots) noexcept;

} // namespace zorv_core::format
