#include "items/search.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include "zorv/core/text.hpp"

namespace zorv_app::search {

namespace payload = zorv_core::payload;

namespace {

bool is_ascii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// Case-insensitive search of an ASCII needle that is already lower case in an ASCII haystack. Full
// case mapping of ASCII text is plain ASCII lower-casing, so no copy is needed.
bool ascii_contains(std::string_view haystack, std::string_view needle) noexcept {
    if (needle.size() > haystack.size()) return false;
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t k = 0;
        while (k < needle.size() && zorv_core::text::ascii_lower(haystack[i + k]) == needle[k])
            ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

} // namespace

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            c = zorv_core::text::ascii_lower(c);
        return out;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root locale: the same mapping whatever the process locale is.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool lower_contains(std::string_view haystack, std::string_view lowered_needle) {
    if (is_ascii(haystack)) {
        // An ASCII text lower-cases to ASCII, so a needle with other characters cannot occur in it.
        return is_ascii(lowered_needle) && ascii_contains(haystack, lowered_needle);
    }
    thread_local std::string lowered;
    lowered = to_lower(haystack);
    return lowered.find(lowered_needle) != std::string::npos;
}

Needle Needle::prepare(std::string_view query) {
    if (query.size() > MAX_QUERY_BYTES) return Needle(Form::TooLong, {});
    const std::string_view trimmed = zorv_core::text::trim_unicode(query);
    if (trimmed.empty()) return Needle(Form::Empty, {});
    return Needle(Form::Text, to_lower(trimmed));
}

bool Needle::matches(const payload::ItemWire& item) const {
    const auto kind = item.kind.known();
    if (!kind) return false;
    switch (form_) {
    case Form::Empty:
        return true;
    case Form::TooLong:
        return false;
    case Form::Text:
        break;
    }
    if (lower_contains(item.title, text_)) return true;
    for (const auto& tag : item.tags) {
        if (lower_contains(tag, text_)) return true;
    }
    if (payload::item_kind_key(*kind).find(text_) != std::string_view::npos) return true;
    for (const auto& field : item.fields) {
        if (const auto* value = field.value.as_text(); value != nullptr && lower_contains(*value, text_))
            return true;
    }
    return false;
}

void for_each_match(std::span<const payload::ItemWire> items, std::string_view query,
                    const std::function<void(const payload::ItemWire&)>& each) {
    const Needle needle = Needle::prepare(query);
    if (needle.form() == Needle::Form::TooLong) return;
    for (const auto& item : items) {
        if (needle.matches(item)) each(item);
    }
}

std::vector<items::ItemSummaryDto> matching_metas(std::span<const payload::ItemWire> items,
                                                  std::string_view query) {
    std::vector<items::ItemSummaryDto> out;
    for_each_match(items, query, [&out](const payload::ItemWire& item) { out.push_back(items::meta_of(item)); });
    return out;
}

} // namespace zorv_app::search
