#pragma once
// The session steps: the only code of the state that reads or changes the decoded payload of the open
// session. Each takes the session while the caller holds the session lock, and takes no lock itself.
//
// Items, the catalog tags, the grant log and the always-approve rules live in the current payload: the
// selected named vault's when one is selected, else the outer (default) vault's. Settings always live
// in the outer payload. A write is refused when the payload it would change is not decoded
// ("kind_mismatch") or was written by a newer schema ("read_only"); a refused write changes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/vault_dto.hpp"
#include "zorv/core/agent_boundary.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/core/session.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state::steps {

using zorv_core::session::Session;
namespace payload = zorv_core::payload;

template <class T> using Step = std::expected<T, error::IpcError>;

// ---- reads ----

// The current payload's items / catalog tags / grant log, in stored order; empty without a payload.
[[nodiscard]] std::span<const payload::ItemWire> items(const Session& s) noexcept;
[[nodiscard]] std::span<const std::string> catalog_tags(const Session& s) noexcept;
[[nodiscard]] std::span<const payload::GrantEvent> grant_log(const Session& s) noexcept;
// A copy of the current payload's always-approve rules; empty without a payload.
[[nodiscard]] std::vector<payload::AlwaysApproveRule> rules(const Session& s);
// A copy of the outer payload's settings; the defaults when it is not decoded.
[[nodiscard]] payload::Settings settings(const Session& s);
// The summary of a freshly opened session: item count of the current vault, the outer payload's
// times and schema version (0 without a decoded payload), read-only from schema 3 on.
[[nodiscard]] dto::VaultInfoDto vault_info(const Session& s);

// The first item of the current payload with this id: "not_found" when there is none (or no current
// payload), "kind_mismatch" when it is of a kind this version does not know.
[[nodiscard]] Step<const payload::ItemWire*> find_item(const Session& s, const payload::ItemId& id);

// The text of the first field named `name` of that item: "no_such_field" when there is none,
// "kind_mismatch" when it is not a secret.
[[nodiscard]] Step<zorv_crypto::SecretString> secret_field(const Session& s, const payload::ItemId& id,
                                                           std::string_view name);

// An agent key from an SSH-key item: the private key bytes from its first field named `key_field`
// (a byte value), the public key from its first field "public_key" (a text in OpenSSH form), its
// title as the comment; lifetime and now go to `AgentKey::make`. "kind_mismatch" also when the bytes
// are not a 32-byte Ed25519 seed or the public key is not the seed's own.
[[nodiscard]] Step<zorv_core::agent_boundary::AgentKey>
agent_key(const Session& s, const payload::ItemId& id, std::string_view key_field,
          zorv_core::agent_boundary::Lifetime lifetime, zorv_core::agent_boundary::WallTime now);

// The id text of the current vault: the selected named vault's id; else the id of the outer payload's
// default entry, lower-cased, when it is 32 hexadecimal digits; else the empty text.
[[nodiscard]] std::string vault_id_text(const Session& s);

// ---- grants ----

// What a grant on an item field records of the item: its title, and whether the field is the
// "private_key" of an SSH-key item (whose key is then served under the grant).
struct Grantable {
    std::string title;
    bool ssh_private_key = false;
};

// The first field named `field` of that item of the current payload, when a grant may open it: a
// secret field of any item, or the "private_key" byte field of an SSH-key item. The item's refusals
// as `find_item`; "no_such_field" without such a field; "kind_mismatch" for a text field or another
// byte field.
[[nodiscard]] Step<Grantable> grantable_field(const Session& s, const payload::ItemId& id,
                                              std::string_view field);

// Whether the field a grant opens is still usable in the vault the grant was minted in (`vault_id`:
// empty or the default entry's id for the outer payload, else a named vault's id): the item must
// exist with that field ("not_found", "no_such_field"), and the field must hold a secret, which is
// read and wiped at once, or be the "private_key" of an SSH-key item ("kind_mismatch" otherwise).
[[nodiscard]] Step<void> grant_field_usable(const Session& s, std::string_view vault_id,
                                            const payload::ItemId& id, std::string_view field);

// ---- writes of the current payload ----

[[nodiscard]] Step<void> upsert_item(Session& s, payload::ItemWire item);
// Many item changes as one write: `edit` works on the current payload's decoded contents, and the
// payload is encoded once afterwards. A payload that may not be written is refused before `edit` runs.
[[nodiscard]] Step<void> edit_items(Session& s, const zorv_core::session::PayloadEdit& edit);
[[nodiscard]] Step<void> delete_item(Session& s, const payload::ItemId& id);
[[nodiscard]] Step<void> replace_catalog_tags(Session& s, std::vector<std::string> tags);
[[nodiscard]] Step<void> append_grant_event(Session& s, payload::GrantEvent event);
[[nodiscard]] Step<void> replace_rules(Session& s, std::vector<payload::AlwaysApproveRule> rules);

// Appends events, in order and as one change, to the grant log of the vault with this id (empty or the
// default entry's id: the outer payload; the selected named vault directly; another named vault is
// opened, appended to and sealed back), or of the current payload for none. "not_found" for an id
// that names no vault.
[[nodiscard]] Step<void> append_grant_events_to(Session& s, const std::optional<std::string>& vault_id,
                                                std::vector<payload::GrantEvent> events);
// Whether `append_grant_events_to` with this id appends to the outer payload.
[[nodiscard]] bool names_outer(const Session& s, const std::optional<std::string>& vault_id);
// Events for the outer payload's log made ready to be saved before the session shows them
// (`Session::outer_appending`), refused as `append_grant_events_to` refuses them.
[[nodiscard]] Step<zorv_core::session::GrantAppend> outer_appending(const Session& s,
                                                                    std::vector<payload::GrantEvent> events);

// ---- settings writers (outer payload, never resealing a named vault) ----

[[nodiscard]] Step<void> set_auto_lock_timeout(Session& s, std::uint32_t secs);
[[nodiscard]] Step<void> set_phosphor(Session& s, payload::Phosphor v);
[[nodiscard]] Step<void> set_typeface(Session& s, payload::Typeface v);
[[nodiscard]] Step<void> set_text_size(Session& s, payload::TextSize v);

// ---- named vaults ----

[[nodiscard]] std::vector<zorv_core::session::VaultSummary> list_vaults(const Session& s);
[[nodiscard]] std::vector<zorv_core::session::VaultSummary> find_vaults(const Session& s,
                                                                        std::string_view query);
// Makes the vault named (or identified) by `query` the active one; nothing is written.
[[nodiscard]] Step<zorv_core::session::VaultSummary> select_vault(Session& s, std::string_view query);
[[nodiscard]] Step<zorv_core::session::VaultSummary> add_vault(Session& s, std::string_view name,
                                                               bool listed);
[[nodiscard]] Step<zorv_core::session::VaultSummary> rename_vault(Session& s, std::string_view query,
                                                                  std::string_view new_name);

} // namespace zorv_app::state::steps
