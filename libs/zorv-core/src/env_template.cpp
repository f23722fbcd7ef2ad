#include "zorv/core/env_template.hpp"

#include "zorv/core/item_id.hpp"
#include "zorv/core/text.hpp"

#include <optional>

namespace zorv_core::env_template {

namespace {

constexpr std::string_view kScheme = "zorv://";

bool is_name_start(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) noexcept {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_valid_name(std::string_view name) noexcept {
    if (name.empty() || !is_name_start(name.front())) return false;
    for (char c : name)
        if (!is_name_char(c)) return false;
    return true;
}

// A reference needs a "/" after the scheme that is neither the first nor the last character of the
// rest, judged at the last "/".
TemplateValue classify(std::string_view value) {
    if (value.starts_with(kScheme)) {
        const std::string_view rest = value.substr(kScheme.size());
        const std::size_t slash = rest.rfind('/');
        if (slash != std::string_view::npos && slash != 0 && slash + 1 != rest.size())
            return Reference{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
    }
    return Literal{std::string(value)};
}

} // namespace

std::expected<Template, ParseError> Template::parse(std::string_view text) {
    Template out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text::trim_ascii(text.substr(pos, end - pos));
        pos = end + 1;

        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::unexpected(ParseError::Malformed);
        const std::string_view name = line.substr(0, eq);
        if (!is_valid_name(name)) return std::unexpected(ParseError::Malformed);
        out.lines.push_back(TemplateLine{std::string(name), classify(line.substr(eq + 1))});
    }
    return out;
}

} // namespace zorv_core::env_template

namespace zorv_core::env_template {

namespace {

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && text::equals_ascii_ci(s.substr(0, prefix.size()), prefix);
}

// The id of the single item that satisfies `match`, or none.
template <class Match>
std::optional<payload::ItemId> single(std::span<const payload::ItemWire> items, Match match) {
    const payload::ItemWire* hit = nullptr;
    for (const payload::ItemWire& item : items) {
        if (!match(item)) continue;
        if (hit) return std::nullopt;
        hit = &item;
    }
    if (!hit) return std::nullopt;
    return hit->id;
}

} // namespace

std::expected<payload::ItemId, ResolveError> resolve_item(std::span<const payload::ItemWire> items,
                                                          std::string_view reference) {
    if (const auto id = item_id::parse_lower_hex(reference)) {
        for (const payload::ItemWire& item : items)
            if (item.id == *id) return item.id;
        return std::unexpected(ResolveError::NotFound);
    }
    if (auto exact = single(
            items, [&](const payload::ItemWire& i) { return text::equals_ascii_ci(i.title, reference); }))
        return *exact;
    if (!reference.empty()) {
        if (auto prefix = single(
                items, [&](const payload::ItemWire& i) { return starts_with_ascii_ci(i.title, reference); }))
            return *prefix;
    }
    return std::unexpected(ResolveError::NotFound);
}

std::expected<zorv_crypto::SecretString, ResolveError> resolve_field_value(const payload::ItemWire& item,
                                                                           std::string_view field) {
    const payload::Field* hit = nullptr;
    for (const payload::Field& f : item.fields) {
        if (f.name != field) continue;
        if (hit) return std::unexpected(ResolveError::NoSuchField);
        hit = &f;
    }
    if (!hit || !hit->branch.empty()) return std::unexpected(ResolveError::NoSuchField);
    if (const auto* t = hit->value.as_text()) return zorv_crypto::SecretString(std::string_view(*t));
    if (const auto* s = hit->value.as_secret()) return zorv_crypto::SecretString(s->view());
    return std::unexpected(ResolveError::KindMismatch);
}

} // namespace zorv_core::env_template
