#pragma once
// Texts derived from items for other programs: an environment item as an environment file, and the
// per-kind formats (connection URLs, a registry login command, Wi-Fi QR text, card and mail details).
// They carry secrets in plain, so each is wiped when dropped; nothing here is stored.
//
// Texts meant for a shell are safe to paste or source: stored values are quoted so that they can never
// change what the shell runs (see `env_value` and `shell_quote`).

#include <expected>
#include <string_view>

#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::items {

// The environment file of one branch of an environment item (the empty name or "default": the fields
// on no branch): "# " comment lines from the unbranched text field "notes" and an empty line, then a
// NAME=value line per text or secret field of the branch, in stored order, every line ended by a line
// feed; the empty text when there are no lines. Fields whose names are not shell variable names are
// left out. `KindMismatch` for another kind or a refused branch name; `NotFound` for a named branch on
// which no field lies.
[[nodiscard]] std::expected<zorv_crypto::SecretString, zorv_core::ResolveError>
format_env(const zorv_core::payload::ItemWire& item, std::string_view branch);

// The text of one named format of the item's kind: "card_name", "card_expiry" (credit card);
// "db_postgresql", "db_prisma", "db_jdbc", "db_mysql", "db_mongodb", "db_redis" (database);
// "smtp_server", "smtp_env" (e-mail); "vpn_endpoint", "vpn_config" (VPN); "registry_docker_login"
// (registry); "wifi_qr" (Wi-Fi). Missing fields read as empty texts. `KindMismatch` for a name that
// is not a format of the item's kind.
[[nodiscard]] std::expected<zorv_crypto::SecretString, zorv_core::ResolveError>
format_derived(const zorv_core::payload::ItemWire& item, std::string_view format);

} // namespace zorv_app::items
