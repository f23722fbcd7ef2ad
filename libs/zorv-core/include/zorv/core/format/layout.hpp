#pragma once
// Sizes and offsets of the vault file: a 96-byte header, four 112-byte key slots, then four regions of
// R bytes each, R being one of four buckets. Everything else in format/ is written in these terms.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zorv/crypto/aead.hpp"

namespace zorv_core::format {

inline constexpr std::size_t HEADER_BYTES = 96;

inline constexpr std::size_t SLOT_COUNT = 4;
inline constexpr std::size_t SLOT_NONCE_BYTES = zorv_crypto::aead::NONCE_BYTES;
inline constexpr std::size_t SLOT_PLAINTEXT_BYTES = 72;
// nonce || sealed plaintext || tag
inline constexpr std::size_t SLOT_BYTES =
    SLOT_NONCE_BYTES + SLOT_PLAINTEXT_BYTES + zorv_crypto::aead::TAG_BYTES;
inline constexpr std::size_t SLOTS_OFFSET = HEADER_BYTES;
inline constexpr std::size_t SLOT_AREA_BYTES = SLOT_COUNT * SLOT_BYTES;

inline constexpr std::size_t REGION_COUNT = 4;
inline constexpr std::size_t REGIONS_OFFSET = SLOTS_OFFSET + SLOT_AREA_BYTES;
inline constexpr std::size_t GENERATION_BYTES = 16;
inline constexpr std::size_t REGION_NONCE_OFFSET = GENERATION_BYTES;
inline constexpr std::size_t REGION_SEALED_OFFSET = REGION_NONCE_OFFSET + zorv_crypto::aead::NONCE_BYTES;
// generation, nonce, tag
inline constexpr std::size_t REGION_OVERHEAD = REGION_SEALED_OFFSET + zorv_crypto::aead::TAG_BYTES;
inline constexpr std::size_t LENGTH_PREFIX_BYTES = 4;

// The four region sizes. New vaults use the smallest; a full save moves a vault into a larger one when
// its payload outgrows the fill limit of its own (a vault never moves into a smaller one).
inline constexpr std::uint64_t BUCKET_256_KIB = 262'144;
inline constexpr std::uint64_t BUCKET_1_MIB = 1'048'576;
inline constexpr std::uint64_t BUCKET_4_MIB = 4'194'304;
inline constexpr std::uint64_t BUCKET_16_MIB = 16'777'216;
inline constexpr std::array<std::uint64_t, 4> BUCKETS = {BUCKET_256_KIB, BUCKET_1_MIB, BUCKET_4_MIB,
                                                         BUCKET_16_MIB};
inline constexpr std::uint64_t SMALLEST_BUCKET = BUCKET_256_KIB;
inline constexpr std::uint64_t LARGEST_BUCKET = BUCKET_16_MIB;

[[nodiscard]] constexpr bool is_bucket(std::uint64_t r) noexcept {
    return r == BUCKET_256_KIB || r == BUCKET_1_MIB || r == BUCKET_4_MIB || r == BUCKET_16_MIB;
}

// The following take a valid bucket R.
[[nodiscard]] constexpr std::uint64_t file_size(std::uint64_t r) noexcept {
    return REGIONS_OFFSET + 4 * r;
}
[[nodiscard]] constexpr std::size_t slot_offset(std::size_t i) noexcept {
    return SLOTS_OFFSET + SLOT_BYTES * i;
}
[[nodiscard]] constexpr std::uint64_t region_offset(std::uint64_t r, std::size_t i) noexcept {
    return REGIONS_OFFSET + r * i;
}
// The sealed plaintext of one region: length prefix, payload, zero padding.
[[nodiscard]] constexpr std::uint64_t region_plaintext_size(std::uint64_t r) noexcept {
    return r - REGION_OVERHEAD;
}
// The largest payload a region can hold.
[[nodiscard]] constexpr std::uint64_t max_payload(std::uint64_t r) noexcept {
    return region_plaintext_size(r) - LENGTH_PREFIX_BYTES;
}
// The largest payload a save accepts in this bucket: 60 % of max_payload, rounded down, so that a
// growing vault is told to move to a larger bucket well before it stops fitting. The largest bucket
// has nowhere to move to and takes up to max_payload.
[[nodiscard]] constexpr std::uint64_t save_fill_limit(std::uint64_t r) noexcept {
    return r == LARGEST_BUCKET ? max_payload(r) : (3 * r - 180) / 5;
}

// The smallest bucket whose fill limit takes a payload of `size` bytes; 0 when none does.
[[nodiscard]] constexpr std::uint64_t smallest_bucket_for(std::uint64_t size) noexcept {
    for (const std::uint64_t r : BUCKETS) {
        if (size <= save_fill_limit(r)) return r;
    }
    return 0;
}

static_assert(REGIONS_OFFSET == 544);
static_assert(file_size(BUCKET_256_KIB) == 1'049'120 && file_size(BUCKET_16_MIB) == 67'109'408);
static_assert(region_plaintext_size(BUCKET_256_KIB) == 262'088 && max_payload(BUCKET_256_KIB) == 262'084);
static_assert(save_fill_limit(BUCKET_256_KIB) == 157'250 && save_fill_limit(BUCKET_1_MIB) == 629'109);
static_assert(save_fill_limit(BUCKET_4_MIB) == 2'516'546 && save_fill_limit(BUCKET_16_MIB) == 16'777'156);
// The file format fixes these numbers; the sizes derived from the seal's above must keep them.
static_assert(SLOT_BYTES == 112 && SLOT_AREA_BYTES == 448);
static_assert(REGION_SEALED_OFFSET == 40 && REGION_OVERHEAD == 56);

} // namespace zorv_core::format
