#pragma once
// Encodings of stored values inside derived texts: URL percent-encoding, Wi-Fi QR escaping and the
// two shell quotings. The values may be secrets, so every result is wiped when dropped.

#include <string_view>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::items {

// Keeps A-Z, a-z, 0-9 and "-", ".", "_", "~"; every other byte becomes "%" and two upper-case
// hexadecimal digits (each byte of a multi-byte character on its own).
[[nodiscard]] zorv_crypto::SecretString percent_encode(std::string_view s);

// Puts a backslash before each "\", ";", "," and ":"; everything else is kept.
[[nodiscard]] zorv_crypto::SecretString qr_escape(std::string_view s);

// One shell word that stands for exactly `s`: single quotes around it, each "'" written as '\''.
[[nodiscard]] zorv_crypto::SecretString shell_quote(std::string_view s);

// The value of a NAME=value line that a POSIX shell can source without running or expanding anything.
// A value of only ASCII letters, digits and "_ . , + @ % -" stays bare; the empty value is "";
// any other value is double-quoted with "\", '"', "$" and "`" each preceded by a backslash.
[[nodiscard]] zorv_crypto::SecretString env_value(std::string_view s);

// True for a shell variable name: an ASCII letter or "_" followed by ASCII letters, digits or "_".
[[nodiscard]] bool is_env_name(std::string_view name) noexcept;

} // namespace zorv_app::items
