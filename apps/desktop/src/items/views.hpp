#pragma once
// What clients see of stored items: a summary per list row, a detail view, and the backup-code cells.
// These projections keep secrets inside the core: a summary has no fields, a detail carries the
// values of text fields only, and the cells are field names. Secret and byte values cannot be held
// by these records at all.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"

namespace zorv_app::items {

struct ItemSummaryDto {
    std::string id; // 32 lower-case hexadecimal digits
    zorv_core::payload::ItemKind kind = zorv_core::payload::ItemKind::Login;
    std::string title;
    std::vector<std::string> tags;
    std::int64_t created_at = 0;
    std::int64_t modified_at = 0;
    std::int64_t expires_at = 0; // 0: no expiry
    std::uint32_t version = 1;   // a stored 0 shows as 1

    friend bool operator==(const ItemSummaryDto&, const ItemSummaryDto&) = default;
};

struct TextFieldDetail {
    std::string name;
    std::string value;
    std::string branch; // empty: on no branch
    friend bool operator==(const TextFieldDetail&, const TextFieldDetail&) = default;
};

// A secret field: its name and branch, never its value.
struct SecretFieldDetail {
    std::string name;
    std::string branch;
    friend bool operator==(const SecretFieldDetail&, const SecretFieldDetail&) = default;
};

// A byte field: its name and branch, neither the bytes nor their length.
struct BlobFieldDetail {
    std::string name;
    std::string branch;
    friend bool operator==(const BlobFieldDetail&, const BlobFieldDetail&) = default;
};

using FieldDetailDto = std::variant<TextFieldDetail, SecretFieldDetail, BlobFieldDetail>;
// The name the command records give a field of a detail.
using FieldViewDto = FieldDetailDto;

struct ItemDetailDto {
    ItemSummaryDto meta;
    std::vector<FieldDetailDto> fields; // every stored field, in stored order
    friend bool operator==(const ItemDetailDto&, const ItemDetailDto&) = default;
};

// The summary of an item of one of the fourteen kinds. An item of unknown kind has no summary; its
// callers refuse it before (for safety it is summarised with the default kind, never crashing).
[[nodiscard]] ItemSummaryDto meta_of(const zorv_core::payload::ItemWire& item);

// The version a summary shows: a stored 0 shows as 1.
[[nodiscard]] inline std::uint32_t shown_version(const zorv_core::payload::ItemWire& item) noexcept {
    return item.version == 0 ? 1 : item.version;
}

// Each known-kind item, in stored order; items of unknown kind are left out.
void for_each_listed(std::span<const zorv_core::payload::ItemWire> items,
                     const std::function<void(const zorv_core::payload::ItemWire&)>& each);

// The summaries of the known-kind items, in stored order; items of unknown kind are left out.
[[nodiscard]] std::vector<ItemSummaryDto> metas_of(std::span<const zorv_core::payload::ItemWire> items);

[[nodiscard]] ItemDetailDto detail_of(const zorv_core::payload::ItemWire& item);

// The names of the secret fields of a backup-code item, in stored order, borrowed from the item; a
// cell's position is its index here. `KindMismatch` for an item of any other kind.
[[nodiscard]] std::expected<std::vector<std::string_view>, zorv_core::ResolveError>
code_cells(const zorv_core::payload::ItemWire& item);

// The members of each view, in the order every writer puts them (record.hpp): the summary's "id",
// "kind" (the snake_case key), "title", "tags", "created_at", "modified_at", "expires_at", "version";
// a field's "kind" ("text", "secret", "blob"), "name", then "value" for text fields only, then
// "branch" only when not empty; the detail's "meta" and "fields".

// The id and kind of a summary as written, from the summary or straight from the stored item.
[[nodiscard]] inline const std::string& written_id(const ItemSummaryDto& s) noexcept { return s.id; }
[[nodiscard]] inline record::Hex written_id(const zorv_core::payload::ItemWire& item) noexcept {
    return {item.id};
}
[[nodiscard]] inline zorv_core::payload::ItemKind written_kind(const ItemSummaryDto& s) noexcept { return s.kind; }
[[nodiscard]] inline zorv_core::payload::ItemKind written_kind(const zorv_core::payload::ItemWire& item) noexcept {
    return item.kind.known().value_or(zorv_core::payload::ItemKind::Login);
}
[[nodiscard]] inline std::uint32_t written_version(const ItemSummaryDto& s) noexcept { return s.version; }
[[nodiscard]] inline std::uint32_t written_version(const zorv_core::payload::ItemWire& item) noexcept {
    return shown_version(item);
}

// A summary's members from an `ItemSummaryDto` or from the stored item itself, which `meta_of` turns
// into the same values: long lists are written from the stored items without a summary between.
template <class Source, class W> void summary_fields(const Source& s, W& w) {
    w.field("id", written_id(s));
    w.field("kind", zorv_core::payload::item_kind_key(written_kind(s)));
    w.field("title", s.title);
    w.field("tags", s.tags);
    w.field("created_at", s.created_at);
    w.field("modified_at", s.modified_at);
    w.field("expires_at", s.expires_at);
    w.field("version", written_version(s));
}

template <class W> void fields(const ItemSummaryDto& s, W& w) {
    summary_fields(s, w);
}

template <class W> void fields(const FieldDetailDto& f, W& w) {
    std::visit(
        [&w](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, TextFieldDetail>) {
                w.field("kind", "text");
                w.field("name", v.name);
                w.field("value", v.value);
            } else {
                w.field("kind", std::is_same_v<V, SecretFieldDetail> ? "secret" : "blob");
                w.field("name", v.name);
            }
            if (!v.branch.empty()) w.field("branch", v.branch);
        },
        f);
}

template <class W> void fields(const ItemDetailDto& d, W& w) {
    w.field("meta", d.meta);
    w.field("fields", d.fields);
}

// JSON as the page receives it, as the JSON library converts these views.
void to_json(nlohmann::ordered_json& j, const ItemSummaryDto& s);
void to_json(nlohmann::ordered_json& j, const FieldDetailDto& f);
void to_json(nlohmann::ordered_json& j, const ItemDetailDto& d);

} // namespace zorv_app::items
