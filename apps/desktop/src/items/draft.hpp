#pragma once
// Item drafts: what a client sends to create or update an item. A draft never carries the stored
// item's secrets back; it may ask to keep them instead (`SecretFieldDraft::keep`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorv/core/payload/item.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::items {

struct TextFieldDraft {
    std::string name;
    std::string value;
    std::string branch; // empty when not given
};

// Either `value` is given, or `keep` asks for the value of the stored field named `keep_from`
// (default: this name) on the branch `keep_from_branch` (default: this field's branch).
struct SecretFieldDraft {
    std::string name;
    std::optional<zorv_crypto::SecretString> value;
    bool keep = false;
    std::string branch;
    std::string keep_from;
    std::string keep_from_branch;
};

// Byte values cannot be set through drafts; building refuses this variant.
struct BlobFieldDraft {
    std::string name;
    zorv_crypto::SecretBytes value;
};

using FieldDraftDto = std::variant<TextFieldDraft, SecretFieldDraft, BlobFieldDraft>;

struct ItemDraftDto {
    zorv_core::payload::ItemKind kind = zorv_core::payload::ItemKind::Login;
    std::string title;
    std::vector<std::string> tags;
    std::vector<FieldDraftDto> fields;
    std::int64_t expires_at = 0; // Unix seconds; 0 or less means none
};

} // namespace zorv_app::items
