#pragma once
// MessagePack encoding and decoding of a whole vault payload.

#include <cstdint>
#include <expected>
#include <span>

#include "zorv/core/payload/codec_error.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::payload {

// Canonical encoding: shortest forms, fixed key order and omissions. The bytes are secret; the
// caller wipes them by dropping the buffer. On failure nothing written is left behind.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError> encode(const VaultPayload& p);

// Reads a payload; accepts every form the reading rules allow and ignores bytes after the top-level
// map. Every failure is PayloadDecode and nothing partly decoded escapes.
[[nodiscard]] std::expected<VaultPayload, PayloadError> decode(std::span<const std::uint8_t> bytes);

// Encodes `empty_payload(now)`.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError> try_encode_empty(std::int64_t now);

} // namespace zorv_core::payload
