#pragma once
// MessagePack encoding and decoding of a whole vault payload.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/core/payload/codec_error.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::payload {

// Canonical encoding: shortest forms, fixed key order and omissions. The bytes are secret; the
// caller wipes them by dropping the buffer. On failure nothing written is left behind.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError> encode(const VaultPayload& p);

// Where `encode` put what an append to the grant log changes: enough to make the next encoding after
// such an append from these bytes (`encode_appended`) instead of encoding every item again. Offsets
// into the encoding; none of them is secret.
struct GrantLogLayout {
    std::size_t entries = 0;         // the payload map's entries
    std::size_t modified_at = 0;     // the `modified_at` value
    std::size_t after_modified = 0;  // what follows that value (the items)
    std::size_t log = 0;             // the grant log's key, or where it goes while the log is empty
    std::vector<std::size_t> events; // each event of the log, oldest first
    std::size_t after_log = 0;       // what follows the log (the end of the bytes when nothing does)
};

// `encode`, noting the layout of what it wrote in `layout`.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError> encode(const VaultPayload& p,
                                                                           GrantLogLayout& layout);

// What `encode` writes for the payload that `bytes` encodes once `events` are appended to its grant log
// (as `append_grant_event` appends them, under GRANT_LOG_CAP) and its `modified_at` is `modified_at`:
// the bytes that do not change are copied, only the new events are encoded. `bytes` must be `encode`'s
// own output, or an earlier `encode_appended`'s, and `layout` its layout; `layout` becomes the layout
// of the result, and stays as it was on failure.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, PayloadError>
encode_appended(std::span<const std::uint8_t> bytes, GrantLogLayout& layout,
                std::span<const GrantEvent> events, std::int64_t modified_at);

// Reads a payload; accepts every form the reading rules allow and ignores bytes after the top-level
// map. Every failure is PayloadDecode and nothing partly decoded escapes.
[[nodiscard]] std::expected<VaultPayload, PayloadError> decode(std::span<const std::uint8_t> bytes);

// What `encode` writes for one field as imports and new items make it (not used, never used, no
// branch), and for one item around its fields: for callers that must know whether items they have
// not built yet will fit (an import's preview) without building them.
[[nodiscard]] std::size_t encoded_field_size(std::string_view name, FieldValueKind kind,
                                             std::size_t value_size) noexcept;
// What `encode` writes for one tag of `size` bytes.
[[nodiscard]] std::size_t encoded_tag_size(std::size_t size) noexcept;
struct ItemShape {
    ItemKind kind = ItemKind::Login;
    std::size_t title_size = 0;
    std::span<const std::string> tags;
    // Tags given by their count and encoded bytes (each as `encoded_tag_size` gives it), beside `tags`.
    std::size_t tag_count = 0;
    std::size_t tags_size = 0;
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
