#pragma once
// The unencrypted JSON export of the Bitwarden password manager: logins, secure notes and cards, each
// tagged with its folder's name and the names of its organisation collections; a login's
// one-time-password secret becomes an authenticator record beside it.

#include <expected>
#include <string_view>

#include "import/import_error.hpp"
#include "import/parse.hpp"
#include "import/record.hpp"

namespace zorv_app::import::bitwarden {

// The records and item problems of the export; refused as not this format when it is not valid
// UTF-8, not valid JSON (or holds a number longer than `json_stream::MAX_JSON_NUMBER_CHARS`), or not
// an object with an "items" array, and as an encrypted export when it says "encrypted": true. The
// text is read as a stream of events, twice: once for what any item may refer to (folders,
// collections) and whether it is an export at all, then item by item, each mapped as it ends; no
// document is built, and members the mapping never reads cost nothing. Custom fields, further URIs
// and a one-time-password value that makes no authenticator become fields of the item; identities,
// SSH keys, passkeys, earlier passwords and collections the export does not name are counted as left
// out. `control` is asked by units of the parse (bytes of text, values, fields, collection ids) and
// ends it as cancelled; past the budget the read ends with the outcome over it.
[[nodiscard]] std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control = nullptr);

} // namespace zorv_app::import::bitwarden
