#pragma once
// Regions: the generation, a 24-byte nonce, then the R - 56 byte region plaintext sealed under the
// region's data key. The associated data is the 96 header bytes, the region's index and the
// generation, so a region opens only at its own position, under its own header, next to the regions
// of the same save.

#include <cstdint>
#include <span>

#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/crypto/ct.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::format {

// Writes the sealed region into `out` (R bytes: generation, fresh random nonce, ciphertext, tag). `out`
// must be exactly 56 bytes longer than `plaintext`; anything else is a broken caller and stops the
// process, as would a sealing failure.
void seal_region(std::span<std::uint8_t> out, HeaderView header, const zorv_crypto::keys::Dek& key,
                 std::uint8_t index, const Generation& generation,
                 std::span<const std::uint8_t> plaintext) noexcept;

// The same, for a region whose R - 56 byte plaintext already lies where its ciphertext goes (from byte
// 40 of `region` on): sealed there, with no copy of the plaintext elsewhere. `region` is R bytes.
void seal_region_in_place(std::span<std::uint8_t> region, HeaderView header, const zorv_crypto::keys::Dek& key,
                          std::uint8_t index, const Generation& generation) noexcept;

// The R - 56 bytes of `region` where its plaintext lies before sealing in place, or after opening in place.
[[nodiscard]] std::span<std::uint8_t> region_plaintext_area(std::span<std::uint8_t> region) noexcept;

// Opens region `index` of `file` (bucket R) into `out`, which must be R - 56 bytes; 1 on success. The
// associated data uses `header` and `generation` as given, not the file's own bytes: a save checks the
// file against its session, an unlock against the file. When the region lies outside the file (or R
// is not a bucket, or `out` has the wrong size) a zero buffer of the same size is opened instead, so
// the work is the same, and 0 is returned. On 0 `out` is all zeros.
[[nodiscard]] zorv_crypto::ct::Choice open_region(std::span<const std::uint8_t> file, std::uint64_t bucket,
                                                  HeaderView header, const zorv_crypto::keys::Dek& key,
                                                  std::uint8_t index, const Generation& generation,
                                                  std::span<std::uint8_t> out);

// 1 when region `index` of `file` would open under `key` (the same associated data as `open_region`),
// found by its tag alone: a save proves the file still holds the session's region without holding a
// plaintext copy of it. 0 when the region lies outside the file or R is not a bucket.
[[nodiscard]] zorv_crypto::ct::Choice region_verifies(std::span<const std::uint8_t> file, std::uint64_t bucket,
                                                      HeaderView header, const zorv_crypto::keys::Dek& key,
                                                      std::uint8_t index, const Generation& generation);

// A filler region: the generation followed by random bytes, indistinguishable from a sealed region.
// `out` is the whole region (R bytes).
void fill_filler_region(std::span<std::uint8_t> out, const Generation& generation) noexcept;
// The first half of that: writes the generation and answers the rest of the region, which the caller
// fills from the system source (a save draws its two filler regions beside its seals).
[[nodiscard]] std::span<std::uint8_t> stamp_filler_region(std::span<std::uint8_t> out,
                                                           const Generation& generation) noexcept;

} // namespace zorv_core::format
