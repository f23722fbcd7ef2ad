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
// UTF-8, not valid JSON, or not an object with an "items" array, and as an encrypted export when it
// says "encrypted": true. Members the mapping never reads are dropped while the document is parsed,
// so that they cost no memory. Custom fields, further URIs and a one-time-password value that makes
// no authenticator become fields of the item; identities, SSH keys, passkeys, earlier passwords and
// collections the export does not name are counted as left out.
[[nodiscard]] std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control = nullptr);

} // namespace zorv_app::import::bitwarden
