#pragma once
// What the item logic and the vault commands use of the item tools, as narrow interfaces. The
// application passes its real implementations; tests pass fakes.

#include <cstdint>
#include <string_view>

#include "zorv/core/payload/item.hpp"

namespace zorv_app::items {

// The one-time-code reader, as item building uses it: whether an authenticator item yields valid
// code parameters (a "secret" secret field that decodes as base32; "algorithm", "digits" and "period"
// text fields, when present, that the reader accepts).
class OtpParamsReader {
public:
    virtual ~OtpParamsReader() = default;
    [[nodiscard]] virtual bool readable(const zorv_core::payload::ItemWire& item) const = 0;
};

// The password-strength estimator, as vault creation and password change use it.
class PasswordStrength {
public:
    virtual ~PasswordStrength() = default;
    // The prefix of at most 128 Unicode scalar values, never splitting a character.
    [[nodiscard]] virtual std::string_view truncate_chars(std::string_view candidate) const = 0;
    // The estimator's score from 0 (weakest) to 4, with no user-specific words.
    [[nodiscard]] virtual std::uint8_t score(std::string_view candidate) const = 0;
};

} // namespace zorv_app::items
