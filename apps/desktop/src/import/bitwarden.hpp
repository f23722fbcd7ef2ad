#pragma once
// The unencrypted JSON export of the Bitwarden password manager: logins, secure notes and cards, each
// tagged with its folder's name; a login's one-time-password secret becomes an authenticator record
// beside it.

#include <optional>
#include <string_view>

#include "import/record.hpp"

namespace zorv_app::import::bitwarden {

// The records and item problems of the export, or none when it is not valid UTF-8, not valid JSON, or
// not an object with an "items" array. Members the mapping never reads are dropped while the document
// is parsed, so that they cost no memory.
[[nodiscard]] std::optional<ParseOutcome> read(std::string_view text);

} // namespace zorv_app::import::bitwarden
