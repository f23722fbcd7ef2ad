#include "items/views.hpp"

#include "items/id.hpp"
#include "base/json_write.hpp"

namespace zorv_app::items {

using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

ItemSummaryDto meta_of(const ItemWire& item) {
    ItemSummaryDto s;
    s.id = render_id(item.id);
    s.kind = item.kind.known().value_or(ItemKind::Login);
    s.title = item.title;
    s.tags = item.tags;
    s.created_at = item.created_at;
    s.modified_at = item.modified_at;
    s.expires_at = item.expires_at;
    s.version = shown_version(item);
    return s;
}

void for_each_listed(std::span<const ItemWire> items, const std::function<void(const ItemWire&)>& each) {
    for (const ItemWire& item : items)
        if (item.kind.is_known()) each(item);
}

std::vector<ItemSummaryDto> metas_of(std::span<const ItemWire> items) {
    std::vector<ItemSummaryDto> out;
    out.reserve(items.size());
    for_each_listed(items, [&out](const ItemWire& item) { out.push_back(meta_of(item)); });
    return out;
}

ItemDetailDto detail_of(const ItemWire& item) {
    ItemDetailDto d;
    d.meta = meta_of(item);
    d.fields.reserve(item.fields.size());
    for (const auto& f : item.fields) {
        if (const auto* text = f.value.as_text())
            d.fields.emplace_back(TextFieldDetail{f.name, *text, f.branch});
        else if (f.value.is_secret())
            d.fields.emplace_back(SecretFieldDetail{f.name, f.branch});
        else
            d.fields.emplace_back(BlobFieldDetail{f.name, f.branch});
    }
    return d;
}

std::expected<std::vector<std::string_view>, zorv_core::ResolveError> code_cells(const ItemWire& item) {
    if (item.kind.known() != ItemKind::TwoFactorCodes)
        return std::unexpected(zorv_core::ResolveError::KindMismatch);
    std::vector<std::string_view> cells;
    for (const auto& f : item.fields)
        if (f.value.is_secret()) cells.emplace_back(f.name);
    return cells;
}

void to_json(nlohmann::ordered_json& j, const ItemSummaryDto& s) {
    j = json::record_of(s);
}

void to_json(nlohmann::ordered_json& j, const FieldDetailDto& f) {
    j = json::record_of(f);
}

void to_json(nlohmann::ordered_json& j, const ItemDetailDto& d) {
    j = json::record_of(d);
}

} // namespace zorv_app::items
