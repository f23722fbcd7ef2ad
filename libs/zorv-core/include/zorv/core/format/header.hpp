#pragma once
// The 96-byte vault header: magic, version, flags, key-derivation costs, salt, bucket and 48 reserved
// bytes. The header is public but authenticated: every slot and region binds the exact 96 bytes into
// its associated data, so the reserved bytes, never checked here, cannot be changed either.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "zorv/core/format/format_error.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/crypto/kdf.hpp"

namespace zorv_core::format {

using HeaderBytes = std::array<std::uint8_t, HEADER_BYTES>;
using HeaderView = std::span<const std::uint8_t, HEADER_BYTES>;
using Salt = std::array<std::uint8_t, zorv_crypto::kdf::SALT_BYTES>;

inline constexpr std::array<std::uint8_t, 8> MAGIC = {'Z', 'O', 'R', 'V', 'V', 'L', 'T', 0};
inline constexpr std::uint16_t VERSION = 1;

// The cheapest costs a header may carry: the key derivation's own floor. Unlock also derives at exactly
// these costs (with a zero salt) when the header is bad, so that a bad file costs the same work as a
// wrong password.
inline constexpr const zorv_crypto::kdf::KdfParams& KDF_FLOOR = zorv_crypto::kdf::FLOOR_PARAMS;
// The dearest costs creation can ever choose. A header asking for more was not made by us, and
// honouring it would let a crafted file demand any amount of memory or time from the unlock.
inline constexpr std::uint32_t KDF_MAX_MEMORY_KIB = zorv_crypto::kdf::MAX_MEMORY_KIB;
inline constexpr std::uint32_t KDF_MAX_PASSES = zorv_crypto::kdf::MAX_PASSES;

struct Header {
    zorv_crypto::kdf::KdfParams kdf;
    Salt salt{};
    std::uint64_t bucket = 0;
};

// Checks, in this order: magic (BadMagic), version (BadVersion), flags (NonZeroFlags), costs within
// floor and ceiling (ParamsBelowFloor), bucket (BadBucket). The reserved bytes are not looked at.
[[nodiscard]] std::expected<Header, FormatError> parse_header(HeaderView bytes) noexcept;

// A new header with zero reserved bytes. Refuses, with parse_header's errors, what parse_header would
// refuse, so that no writer can produce a file its own reader rejects.
[[nodiscard]] std::expected<HeaderBytes, FormatError>
build_header(const zorv_crypto::kdf::KdfParams& kdf,
             std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt, std::uint64_t bucket) noexcept;

// The same header, reserved bytes included, with bucket R replaced: the header of the vault once a save
// has moved it into that bucket. `bucket` must be a bucket.
[[nodiscard]] HeaderBytes with_bucket(HeaderView header, std::uint64_t bucket) noexcept;

// The first four salt bytes as a little-endian number: the hint printed on recovery share cards that
// tells which vault they belong to.
[[nodiscard]] std::uint32_t
vault_hint(std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt) noexcept;

} // namespace zorv_core::format
