#pragma once
// Item search: a prepared query (`Needle`) tested against the words of each item. A query over 1024
// bytes matches nothing; otherwise it is trimmed of Unicode white space and lower-cased with full
// Unicode case mapping, and an empty remainder matches every item. A text needle matches an item
// when it occurs in the lower-cased title, a tag, the kind key, or the value of a text field, tested in
// that order. Secret and byte values and field names are never searched; items of a kind this version
// does not know never match.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "items/views.hpp"
#include "zorv/core/payload/item.hpp"

namespace zorv_app::search {

inline constexpr std::size_t MAX_QUERY_BYTES = 1024;

// Full Unicode lower-casing, independent of the process locale. Bytes that are not well-formed
// UTF-8 are kept as they are.
[[nodiscard]] std::string to_lower(std::string_view text);

// Whether the lower-cased `haystack` contains `lowered_needle` (already lower-cased).
[[nodiscard]] bool lower_contains(std::string_view haystack, std::string_view lowered_needle);

class Needle {
public:
    enum class Form { Empty, Text, TooLong };

    [[nodiscard]] static Needle prepare(std::string_view query);

    [[nodiscard]] Form form() const noexcept { return form_; }
    // The lower-cased text of a `Text` needle; empty otherwise.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }

    [[nodiscard]] bool matches(const zorv_core::payload::ItemWire& item) const;

private:
    Needle(Form form, std::string text) : form_(form), text_(std::move(text)) {}
    Form form_;
    std::string text_;
};

// Each matching item, in stored order.
void for_each_match(std::span<const zorv_core::payload::ItemWire> items, std::string_view query,
                    const std::function<void(const zorv_core::payload::ItemWire&)>& each);

// The summaries of the matching items, in stored order.
[[nodiscard]] std::vector<items::ItemSummaryDto>
matching_metas(std::span<const zorv_core::payload::ItemWire> items, std::string_view query);

} // namespace zorv_app::search
