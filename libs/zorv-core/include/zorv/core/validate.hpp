#pragma once
// The core's last check of an item before it is stored, and the text functions for card numbers.
// Only credit cards, databases and Wi-Fi networks are checked; every other kind passes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::validate {

// Success, or `KindMismatch` with no detail about which check failed. `current_year` is the UTC
// Gregorian year of the current time (`calendar_year`). Reads the item only.
[[nodiscard]] std::expected<void, ResolveError> validate_item(const payload::ItemWire& item,
                                                              std::uint16_t current_year);

// The UTC Gregorian calendar year of a Unix time in seconds; a negative time counts as 0, and the
// count stops at 9999.
[[nodiscard]] std::uint16_t calendar_year(std::int64_t unix_secs) noexcept;

// The ASCII digits 0-9 of the text, in order. Card numbers are secret, so the copy is wiped.
[[nodiscard]] zorv_crypto::SecretString digits_only(std::string_view s);

// True when the text has digits and they pass the Luhn check.
[[nodiscard]] bool luhn_ok(std::string_view s);

// The last four digits of the text, or none when it has fewer than four.
[[nodiscard]] std::optional<std::string> card_last4(std::string_view s);

// An optional single leading "+" and one or more ASCII digits, nothing else, whose value fits the
// given number of bits (8 for a month, 16 for a port or a year).
[[nodiscard]] std::optional<std::uint32_t> parse_decimal(std::string_view s, unsigned bits) noexcept;

} // namespace zorv_core::validate
