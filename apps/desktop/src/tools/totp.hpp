#pragma once
// One-time codes: time-based one-time passwords (HMAC over a time counter, dynamically truncated to
// 6 or 8 decimal digits) for authenticator items; the reading of their parameters out of an item;
// and the parsing of "otpauth://totp/" URIs into the fields of a new authenticator item.
//
// Everything here is a pure function of its arguments; keys, codes and secret texts live in memory
// that is wiped when dropped. Callers at a command boundary turn every `TotpError` into
// "kind_mismatch": the page is not told why a code cannot be made.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "items/tool_ports.hpp"
#include "tools/totp_error.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::totp {

// The HMAC hash of a code.
enum class Algorithm : std::uint8_t { Sha1, Sha256, Sha512 };

inline constexpr std::uint8_t DEFAULT_DIGITS = 6;
inline constexpr std::uint8_t DEFAULT_PERIOD = 30;

// The parameters of one authenticator item.
struct TotpParams {
    zorv_crypto::SecretBytes secret; // the decoded key
    Algorithm algorithm = Algorithm::Sha1;
    std::uint8_t digits = DEFAULT_DIGITS; // 6 or 8
    std::uint8_t period = DEFAULT_PERIOD; // 30 or 60 seconds
};

// One generated code.
struct TotpCode {
    zorv_crypto::SecretString code; // exactly `digits` decimal characters
    std::uint8_t expires_in = 0;    // seconds left in the current period: 1 to `period`
    std::uint8_t period = DEFAULT_PERIOD;
};

// What an otpauth URI says about a new authenticator item.
struct OtpauthUri {
    std::string issuer;              // may be empty
    std::string account_name;        // never empty
    zorv_crypto::SecretString secret; // normalised base32: only A-Z and 2-7
    Algorithm algorithm = Algorithm::Sha1;
    std::uint8_t digits = DEFAULT_DIGITS;
    std::uint8_t period = DEFAULT_PERIOD;
};

// "SHA1", "SHA-1", "SHA256", "SHA-256", "SHA512" or "SHA-512" in any ASCII case, with Unicode white
// space around it; anything else (the empty text included) is `Unsupported`.
[[nodiscard]] std::expected<Algorithm, TotpError> parse_algorithm(std::string_view text);

// The name of an algorithm in command results: "SHA1", "SHA256" or "SHA512".
[[nodiscard]] std::string_view algorithm_name(Algorithm a) noexcept;

// Exactly "6" or "8" after trimming Unicode white space ("06", "+6" and "" are `Unsupported`).
[[nodiscard]] std::expected<std::uint8_t, TotpError> parse_digits(std::string_view text);
// Exactly "30" or "60" after trimming Unicode white space.
[[nodiscard]] std::expected<std::uint8_t, TotpError> parse_period(std::string_view text);

// Base32 (RFC 4648 alphabet, letters in either case). ASCII white space (tab, line feed, form feed,
// carriage return, space) is skipped; "=" is skipped and starts the padding, after which only white
// space and "=" may follow. Leftover bits (fewer than 8) are dropped unchecked and the amount of
// padding is not checked. None for an empty text, a text without any symbol, or a bad byte. A single
// symbol gives an empty key, which `generate` refuses.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> decode_secret(std::string_view text);

// The code at Unix time `unix_seconds` (a negative time counts as 0). `Unsupported` for digits other
// than 6 or 8 or a period other than 30 or 60 (checked first), `InvalidSecret` for an empty key.
[[nodiscard]] std::expected<TotpCode, TotpError> generate(std::span<const std::uint8_t> key,
                                                          std::int64_t unix_seconds, Algorithm algorithm,
                                                          std::uint8_t digits, std::uint8_t period);

// Seconds left in the period at Unix time `unix_seconds` (negative counts as 0): 1 to `period`, the
// whole period at an exact multiple. `period` must not be 0.
[[nodiscard]] std::uint8_t seconds_left(std::int64_t unix_seconds, std::uint8_t period) noexcept;

// The current time in whole Unix seconds: 0 when the clock reads before 1970, the largest signed
// 64-bit value when it reads beyond it.
[[nodiscard]] std::int64_t now_unix_seconds() noexcept;

// The parameters of an authenticator item: the first secret field "secret" (base32); the first text
// fields "algorithm", "digits" and "period" when present (absent: SHA-1, 6, 30). A field of one of
// these names with another value kind is passed over. The key is wiped on every failure.
[[nodiscard]] std::expected<TotpParams, TotpError> from_item(const zorv_core::payload::ItemWire& item);

// The period of an authenticator item (its first text field "period", 30 without one), without
// looking at the secret.
[[nodiscard]] std::expected<std::uint8_t, TotpError> period_of(const zorv_core::payload::ItemWire& item);

// Parses "otpauth://totp/{label}?{query}" (scheme case-sensitive, type in any ASCII case). The label is
// "{issuer}:{account}" or "{account}"; query keys match in any ASCII case and the first of each counts;
// "+" reads as a space in query values only. The secret is checked to decode and kept as normalised
// base32 text. Stores nothing.
[[nodiscard]] std::expected<OtpauthUri, TotpError> parse_otpauth(std::string_view uri);

// The reader item building asks whether an authenticator item yields parameters.
class ParamsReader final : public items::OtpParamsReader {
public:
    [[nodiscard]] bool readable(const zorv_core::payload::ItemWire& item) const override;
};

} // namespace zorv_app::totp
