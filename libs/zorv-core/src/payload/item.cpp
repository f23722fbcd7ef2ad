#include "zorv/core/payload/item.hpp"

#include "names.hpp"

namespace zorv_core::payload {

namespace {
constexpr std::array<std::string_view, ITEM_KIND_COUNT> WIRE_NAMES = {
    "Login",     "ApiKey",    "SshKey", "GpgKey",   "Note", "TwoFactorCodes", "Env",
    "CreditCard", "Database", "EmailSmtp", "Vpn", "Registry", "Wifi", "Authenticator",
};
constexpr std::array<std::string_view, ITEM_KIND_COUNT> KEYS = {
    "login",       "api_key",  "ssh_key",    "gpg_key", "note",     "two_factor_codes", "env",
    "credit_card", "database", "email_smtp", "vpn",     "registry", "wifi",             "authenticator",
};
constexpr std::array<std::string_view, FIELD_VALUE_KIND_COUNT> TAGS = {"Text", "Secret", "Blob"};
} // namespace

std::span<const std::string_view> item_kind_wire_names() noexcept { return WIRE_NAMES; }
std::span<const std::string_view> field_value_tags() noexcept { return TAGS; }

std::string_view item_kind_wire_name(ItemKind k) noexcept { return WIRE_NAMES[static_cast<std::size_t>(k)]; }
std::optional<ItemKind> item_kind_from_wire_name(std::string_view s) noexcept {
    return detail::lookup<ItemKind>(WIRE_NAMES, s);
}
std::string_view item_kind_key(ItemKind k) noexcept { return KEYS[static_cast<std::size_t>(k)]; }
std::optional<ItemKind> item_kind_from_key(std::string_view s) noexcept { return detail::lookup<ItemKind>(KEYS, s); }

StoredKind StoredKind::from_wire_name(std::string_view name) {
    StoredKind k;
    if (auto known = item_kind_from_wire_name(name)) {
        k.v_ = *known;
    } else {
        k.v_.emplace<std::string>(name);
    }
    return k;
}

std::string_view StoredKind::wire_name() const noexcept {
    if (const auto* k = std::get_if<ItemKind>(&v_)) return item_kind_wire_name(*k);
    return std::get<std::string>(v_);
}

std::string_view field_value_tag(FieldValueKind k) noexcept { return TAGS[static_cast<std::size_t>(k)]; }
std::optional<FieldValueKind> field_value_kind_from_tag(std::string_view s) noexcept {
    return detail::lookup<FieldValueKind>(TAGS, s);
}

void FieldValue::wipe() noexcept {
    if (auto* s = std::get_if<1>(&v_)) {
        zorv_crypto::secure_wipe(s->data(), s->capacity());
    } else if (auto* b = std::get_if<2>(&v_)) {
        zorv_crypto::secure_wipe(b->data(), b->capacity());
    }
}

FieldValue& FieldValue::operator=(const FieldValue& o) {
    if (this != &o) {
        Storage copy = o.v_; // may throw; leaves *this untouched
        wipe();
        v_ = std::move(copy);
    }
    return *this;
}

FieldValue& FieldValue::operator=(FieldValue&& o) noexcept {
    if (this != &o) {
        wipe();
        v_ = std::move(o.v_);
    }
    return *this;
}

} // namespace zorv_core::payload
