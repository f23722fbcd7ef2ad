#pragma once
// What a region seals: a 4-byte little-endian payload length L, the L payload bytes, then zeros up to
// R - 56 bytes. Every region of a bucket has the same size whatever its payload, so the file does not
// tell how much it holds.

#include <cstdint>
#include <expected>
#include <span>

#include "zorv/core/format/format_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::format {

// The R - 56 byte plaintext for `payload`. BadBucket for an R that is not a bucket;
// LenPrefixOutOfBounds when the payload is longer than R - 60 bytes.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, FormatError>
build_region_plaintext(std::uint64_t bucket, std::span<const std::uint8_t> payload);

// The same plaintext laid out in `out` (R - 56 bytes, typically where the region is then sealed in
// place), every byte written. Errors as above, and BadLength for an `out` of another size; `out` is
// then left as it was.
[[nodiscard]] std::expected<void, FormatError> lay_region_plaintext(std::uint64_t bucket,
                                                                   std::span<const std::uint8_t> payload,
                                                                   std::span<std::uint8_t> out) noexcept;

// The payload inside `plaintext` (a view into it). BadBucket for an R that is not a bucket; BadLength
// when the plaintext is not R - 56 bytes; LenPrefixOutOfBounds when L is above R - 60; PayloadDecode
// when any byte after the payload is not zero. The padding scan reads every byte whatever L is, so its
// time does not give the payload length away.
[[nodiscard]] std::expected<std::span<const std::uint8_t>, FormatError>
read_region_plaintext(std::span<const std::uint8_t> plaintext, std::uint64_t bucket) noexcept;

} // namespace zorv_core::format
