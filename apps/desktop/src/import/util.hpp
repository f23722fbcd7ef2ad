#pragma once
// Text helpers shared by the import readers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::util {

// Splits at every ',' and ';', trims each piece (Unicode white space) and keeps the non-empty ones in
// order, repeats included.
[[nodiscard]] std::vector<std::string> split_tags(std::string_view text);
// The same pieces handed one at a time to `each`, a view into `text`, without holding them all: a
// tag list may hold millions. `each` answers false to end the walk there.
void for_each_tag(std::string_view text, const std::function<bool(std::string_view)>& each);

// Whether `xml_unescape` decodes numeric character references ("&#233;", "&#xE9;").
enum class NumericReferences : std::uint8_t { Keep, Decode };

// Replaces the five predefined XML entities in one pass; any other "&...;" (numeric references too,
// unless asked to decode them) and an '&' with no later ';' are copied unchanged. A decoded reference
// must name a Unicode scalar value other than U+0000; any other stays as it is.
[[nodiscard]] std::string xml_unescape(std::string_view text, NumericReferences numeric = NumericReferences::Keep);

// Standard-alphabet base64 with tab, line feed, carriage return and space skipped anywhere (a form
// feed is invalid); none for a text without a data character or with a bad one.
[[nodiscard]] std::optional<zorv_crypto::SecretBytes> base64_decode(std::string_view text);

// Overwrites every string of a document with zeros, without recursion (exports nest as deep as they
// like): the readers' documents carry secrets.
void wipe_json(nlohmann::json& value);

} // namespace zorv_app::import::util
