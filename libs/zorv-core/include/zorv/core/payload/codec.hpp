#pragma once
// MessagePack encoding and decoding of a whole vault payload.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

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

// What `encode` writes for one field as imports and new items make it (not used, never used, no
// branch), and for one item around its fields: for callers that must know whether items they have
// not built yet will fit (an import's preview) without building them.
[[nodiscard]] std::size_t encoded_field_size(std::string_view name, FieldValueKind kind,
                                             std::size_t value_size) noexcept;
struct ItemShape {
    ItemKind kind = ItemKind::Login;
    std::size_t title_size = 0;
    std::span<const std::string> tags;
    std::int64_t created_at = 0;
    std::int64_t modified_at = 0;
    std::int64_t expires_at = 0;
    std::uint32_t version = 1;
    std::size_t field_count = 0;
    std::size_t fields_size = 0; // the fields' bytes together, each as `encoded_field_size` gives it
};
[[nodiscard]] std::size_t encoded_item_size(const ItemShape& item) noexcept;

// Encodes `empty_payload(now)`.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError> try_encode_empty(std::int64_t now);

} // namespace zorv_core::payload
