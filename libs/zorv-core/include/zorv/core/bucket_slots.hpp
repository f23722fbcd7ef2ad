#pragma once
// The key slots a vault keeps for the buckets it may grow into (payload::BucketSlots). A save that
// moves a vault into a larger bucket changes the header, which every slot binds, and no session
// holds the key any credential derives: so the slots for every larger bucket are sealed while the
// keys are in hand, at creation and at every credential change, and the growing save writes the set
// for its new bucket. The set for the file's own bucket is kept as well: it must equal the file's
// slots byte for byte, which proves that no slot changed since the sets were sealed.
//
// Sets that are gone (a vault made before they were kept, sets another writer left unreadable) are
// never made again. A credential change holds the key of its own slot alone, and a set needs all four
// sealed for its bucket: the duress slot is sealed under a key that only the duress password derives,
// which no session that may grow holds, and no session can tell that slot from the filler one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorv/core/format/header.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/format/slot.hpp"
#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/core/payload/bucket_slots.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::bucket_slots {

using SlotArea = std::span<const std::uint8_t, format::SLOT_AREA_BYTES>;

// What one slot seals: the key its credential derives and its plaintext. A slot without one (the
// filler slot, the duress slot of a vault without a duress password) is random bytes in every set.
struct SlotSeal {
    const zorv_crypto::keys::Kek* kek = nullptr;
    const format::SlotPlaintext* plaintext = nullptr;
};

// One set per bucket from `header`'s own upwards, smallest first, each slot sealed under the header of
// its set's bucket. The first set is what a new file of `header` holds.
[[nodiscard]] std::vector<payload::BucketSlots> seal_all(format::HeaderView header,
                                                         const std::array<SlotSeal, format::SLOT_COUNT>& slots);

// Seals slot `index` again under `kek` in every set of `sets`, each under its own bucket's header
// (`header` with that bucket), and returns the slot for `header`'s own bucket: the slot the file gets.
// Nothing, and `sets` unchanged, when `sets` has no well-formed set for that bucket.
[[nodiscard]] std::optional<format::SlotBytes> reseal(std::vector<payload::BucketSlots>& sets,
                                                      format::HeaderView header, std::uint8_t index,
                                                      const zorv_crypto::keys::Kek& kek,
                                                      const format::SlotPlaintext& plaintext);

// The slots a file moved from bucket `from` to bucket `to` gets: the set for `to`, provided the set
// for `from` equals `current` (the slots of the file on disk). Nothing otherwise: a vault made before
// the sets were kept, or one whose slots changed without them, cannot move without losing a credential.
[[nodiscard]] std::optional<SlotArea> slots_for_move(const std::vector<payload::BucketSlots>& sets,
                                                     std::uint64_t from, SlotArea current, std::uint64_t to);

} // namespace zorv_core::bucket_slots
