#include "zorv/core/validate.hpp"

#include "zorv/core/field_lookup.hpp"
#include "zorv/core/text.hpp"

#include <limits>

namespace zorv_core::validate {

std::uint16_t calendar_year(std::int64_t unix_secs) noexcept {
    std::uint64_t days = unix_secs < 0 ? 0 : static_cast<std::uint64_t>(unix_secs) / 86400u;
    std::uint16_t year = 1970;
    while (year < 9999) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const std::uint64_t len = leap ? 366 : 365;
        if (days < len) break;
        days -= len;
        ++year;
    }
    return year;
}

zorv_crypto::SecretString digits_only(std::string_view s) {
    zorv_crypto::SecretString out;
    out.reserve(s.size());
    for (char c : s)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

bool luhn_ok(std::string_view s) {
    const zorv_crypto::SecretString digits = digits_only(s);
    if (digits.empty()) return false;
    std::uint32_t sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        std::uint32_t d = static_cast<std::uint32_t>(*it - '0');
        if (doubled) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum = (sum > std::numeric_limits<std::uint32_t>::max() - d)
                  ? std::numeric_limits<std::uint32_t>::max()
                  : sum + d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

std::optional<std::string> card_last4(std::string_view s) {
    const zorv_crypto::SecretString digits = digits_only(s);
    if (digits.size() < 4) return std::nullopt;
    return std::string(digits.view().substr(digits.size() - 4));
}

std::optional<std::uint32_t> parse_decimal(std::string_view s, unsigned bits) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace zorv_core::validate

namespace zorv_core::validate {

namespace {

using payload::ItemKind;
using payload::ItemWire;

bool card_ok(const ItemWire& item, std::uint16_t current_year) {
    const auto* number = field_lookup::secret(item.fields, "card_number");
    if (!number) return false;
    const std::size_t n = digits_only(number->view()).size();
    if (n < 13 || n > 19 || !luhn_ok(number->view())) return false;

    const auto* cvc = field_lookup::secret(item.fields, "cvc");
    if (!cvc) return false;
    const std::size_t c = digits_only(cvc->view()).size();
    if (c < 3 || c > 4) return false;

    const auto* month_text = field_lookup::text(item.fields, "expiry_month");
    if (!month_text) return false;
    const auto month = parse_decimal(*month_text, 8);
    if (!month || *month < 1 || *month > 12) return false;

    const auto* year_text = field_lookup::text(item.fields, "expiry_year");
    if (!year_text) return false;
    const auto year = parse_decimal(*year_text, 16);
    return year && *year >= 1000 && *year <= 9999 && *year >= current_year;
}

bool database_ok(const ItemWire& item) {
    const auto* host = field_lookup::text(item.fields, "host");
    if (!host || text::trim_unicode(*host).empty()) return false;
    const auto* port_text = field_lookup::text(item.fields, "port");
    if (!port_text) return false;
    const auto port = parse_decimal(*port_text, 16);
    return port && *port != 0;
}

bool wifi_ok(const ItemWire& item) {
    const auto* security = field_lookup::text(item.fields, "security");
    const std::string_view mode = security ? std::string_view(*security) : std::string_view("wpa2");
    if (text::equals_ascii_ci(mode, "none")) return true;
    const auto* password = field_lookup::secret(item.fields, "password");
    return password && !password->empty();
}

} // namespace

std::expected<void, ResolveError> validate_item(const ItemWire& item, std::uint16_t current_year) {
    const auto kind = item.kind.known();
    bool ok = true;
    if (kind == ItemKind::CreditCard)
        ok = card_ok(item, current_year);
    else if (kind == ItemKind::Database)
        ok = database_ok(item);
    else if (kind == ItemKind::Wifi)
        ok = wifi_ok(item);
    if (!ok) return std::unexpected(ResolveError::KindMismatch);
    return {};
}

} // namespace zorv_core::validate
