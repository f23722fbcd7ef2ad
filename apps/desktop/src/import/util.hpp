#pragma once
// Text helpers shared by the import readers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::util {

// Splits at every ',' and ';', trims each piece (Unicode white space) and keeps the non-empty ones in
// order, repeats included.
[[nodiscard]] std::vector<std::string> split_tags(std::string_view text);

// Replaces the five predefined XML entities in one pass; any other "&...;" (numeric references
// included) and an '&' with no later ';' are copied unchanged.
[[nodiscard]] std::string xml_unescape(std::string_view text);

// Standard-alphabet base64 with tab, line feed, carriage return and space skipped anywhere (a form
// feed is invalid); none for a text without a data character or with a bad one.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> base64_decode(std::string_view text);

} // namespace zorv_app::import::util
