#include "state/steps.hpp"

#include <algorithm>
#include <utility>

#include "base/error_map.hpp"
#include "zorv/agent/sign.hpp"
#include "zorv/core/field_lookup.hpp"
#include "zorv/core/ssh_pubkey.hpp"
#include "zorv/core/vaults.hpp"

namespace zorv_app::state::steps {

namespace session = zorv_core::session;
using error::IpcError;

namespace {

Step<void> change_current(Session& s, session::PayloadChange change) {
    auto done = s.change_current(std::move(change));
    if (!done) return std::unexpected(error::from(done.error()));
    return {};
}

// The settings writers share one shape: copy the outer settings, change one field, replace them.
template <class Edit> Step<void> change_settings(Session& s, Edit edit) {
    payload::Settings next = settings(s);
    edit(next);
    auto done = s.change_outer(session::change::ReplaceSettings{next});
    if (!done) return std::unexpected(error::from(done.error()));
    return {};
}

} // namespace

// ---- reads ----

std::span<const payload::ItemWire> items(const Session& s) noexcept {
    return s.items();
}

std::span<const std::string> catalog_tags(const Session& s) noexcept {
    return s.catalog_tags();
}

std::span<const payload::GrantEvent> grant_log(const Session& s) noexcept {
    return s.grant_log();
}

std::vector<payload::AlwaysApproveRule> rules(const Session& s) {
    const auto list = s.always_approve();
    return {list.begin(), list.end()};
}

payload::Settings settings(const Session& s) {
    const auto* outer = s.vault().outer().decoded();
    return outer ? outer->settings : payload::Settings{};
}

dto::VaultInfoDto vault_info(const Session& s) {
    dto::VaultInfoDto info;
    info.item_count = s.item_count();
    if (const auto times = s.vault_times()) {
        info.created_at = times->created_at;
        info.modified_at = times->modified_at;
        info.schema_version = times->schema_version;
        info.read_only = times->schema_version > payload::SCHEMA_VERSION_MAX_WRITABLE;
    }
    info.suggest_password_save = false;
    return info;
}

Step<const payload::ItemWire*> find_item(const Session& s, const payload::ItemId& id) {
    const auto list = items(s);
    const auto it =
        std::find_if(list.begin(), list.end(), [&id](const payload::ItemWire& i) { return i.id == id; });
    if (it == list.end()) return std::unexpected(IpcError::NotFound);
    if (!it->kind.is_known()) return std::unexpected(IpcError::KindMismatch);
    return &*it;
}

Step<zorv_crypto::SecretString> secret_field(const Session& s, const payload::ItemId& id,
                                             std::string_view name) {
    const auto item = find_item(s, id);
    if (!item) return std::unexpected(item.error());
    const payload::Field* f = zorv_core::field_lookup::named((*item)->fields, name);
    if (f == nullptr) return std::unexpected(IpcError::NoSuchField);
    const auto* secret = f->value.as_secret();
    if (secret == nullptr) return std::unexpected(IpcError::KindMismatch);
    return *secret;
}

Step<zorv_core::agent_boundary::AgentKey> agent_key(const Session& s, const payload::ItemId& id,
                                                    std::string_view key_field,
                                                    zorv_core::agent_boundary::Lifetime lifetime,
                                                    zorv_core::agent_boundary::WallTime now) {
    const auto item = find_item(s, id);
    if (!item) return std::unexpected(item.error());
    const payload::ItemWire& it = **item;
    if (!(it.kind == payload::ItemKind::SshKey)) return std::unexpected(IpcError::KindMismatch);

    const payload::Field* key = zorv_core::field_lookup::named(it.fields, key_field);
    if (key == nullptr) return std::unexpected(IpcError::NoSuchField);
    const auto* bytes = key->value.as_blob();
    if (bytes == nullptr) return std::unexpected(IpcError::KindMismatch);
    zorv_crypto::SecretBytes secret = *bytes; // wiped on every path that drops it

    const payload::Field* pub = zorv_core::field_lookup::named(it.fields, "public_key");
    if (pub == nullptr || pub->value.as_text() == nullptr) return std::unexpected(IpcError::NoSuchField);
    auto blob = zorv_core::ssh_pubkey::wire_blob(*pub->value.as_text());
    if (!blob) return std::unexpected(IpcError::KindMismatch);
    // The blob clients see must be the one the seed signs for: a key offered under one public key and
    // signing with another would fail every login, and signatures under two public keys for one seed
    // give the seed away.
    const auto derived = zorv_agent::sign::public_blob_of(secret);
    if (!derived || *derived != *blob) return std::unexpected(IpcError::KindMismatch);
    return zorv_core::agent_boundary::AgentKey::make(std::move(*blob), it.title, std::move(secret), lifetime,
                                                     now);
}

std::string vault_id_text(const Session& s) {
    if (const auto& selected = s.vault().selected()) return zorv_core::vaults::vault_id_hex(*selected);
    const auto* outer = s.vault().outer().decoded();
    if (outer == nullptr) return {};
    const auto entry = std::find_if(outer->vaults.begin(), outer->vaults.end(),
                                    [](const payload::VaultEntry& e) { return e.wrapped_dek.empty(); });
    if (entry == outer->vaults.end()) return {};
    const auto id = zorv_core::vaults::parse_vault_id(entry->id);
    return id ? zorv_core::vaults::vault_id_hex(*id) : std::string();
}

// ---- grants ----

Step<Grantable> grantable_field(const Session& s, const payload::ItemId& id, std::string_view field) {
    const auto item = find_item(s, id);
    if (!item) return std::unexpected(item.error());
    const payload::ItemWire& it = **item;
    const auto f = std::find_if(it.fields.begin(), it.fields.end(),
                                [field](const payload::Field& x) { return x.name == field; });
    if (f == it.fields.end()) return std::unexpected(IpcError::NoSuchField);
    const bool ssh_private_key = it.kind == payload::ItemKind::SshKey && field == "private_key";
    const bool grantable = f->value.as_secret() != nullptr || (ssh_private_key && f->value.as_blob() != nullptr);
    if (!grantable) return std::unexpected(IpcError::KindMismatch);
    return Grantable{it.title, ssh_private_key};
}

Step<void> grant_field_usable(const Session& s, std::string_view vault_id, const payload::ItemId& id,
                              std::string_view field) {
    auto secret = s.secret_field_value(vault_id, id, field); // wiped as it goes out of scope
    if (secret) return {};
    if (secret.error() != zorv_core::ResolveError::KindMismatch) return std::unexpected(error::from(secret.error()));
    // Not a secret: only an SSH-key item's private key is usable without one.
    const auto item = s.item_title_for_grant(vault_id, id, field);
    if (item && item->kind == payload::ItemKind::SshKey && field == "private_key") return {};
    return std::unexpected(IpcError::KindMismatch);
}

// ---- writes of the current payload ----

Step<void> upsert_item(Session& s, payload::ItemWire item) {
    return change_current(s, session::change::UpsertItem{std::move(item)});
}

Step<void> edit_items(Session& s, const session::PayloadEdit& edit) {
    auto done = s.edit_current(edit);
    if (!done) return std::unexpected(error::from(done.error()));
    return {};
}

Step<void> delete_item(Session& s, const payload::ItemId& id) {
    return change_current(s, session::change::DeleteItem{id});
}

Step<void> replace_catalog_tags(Session& s, std::vector<std::string> tags) {
    return change_current(s, session::change::ReplaceCatalogTags{std::move(tags)});
}

Step<void> append_grant_event(Session& s, payload::GrantEvent event) {
    return change_current(s, session::change::AppendGrantEvent{std::move(event)});
}

Step<void> replace_rules(Session& s, std::vector<payload::AlwaysApproveRule> list) {
    return change_current(s, session::change::ReplaceAlwaysApprove{std::move(list)});
}

Step<void> append_grant_events_to(Session& s, const std::optional<std::string>& vault_id,
                                  std::vector<payload::GrantEvent> events) {
    if (!vault_id) return change_current(s, session::change::AppendGrantEvents{std::move(events)});
    auto done = s.append_grant_events_to(*vault_id, std::move(events));
    if (!done) return std::unexpected(error::from(done.error()));
    return {};
}

bool names_outer(const Session& s, const std::optional<std::string>& vault_id) {
    return vault_id ? s.names_outer(*vault_id) : !s.vault().selected();
}

Step<zorv_core::session::GrantAppend> outer_appending(const Session& s,
                                                      std::vector<payload::GrantEvent> events) {
    auto ready = s.outer_appending(std::move(events));
    if (!ready) return std::unexpected(error::from(ready.error()));
    return std::move(*ready);
}

// ---- settings writers ----

Step<void> set_auto_lock_timeout(Session& s, std::uint32_t secs) {
    return change_settings(s, [secs](payload::Settings& v) { v.auto_lock_timeout_secs = secs; });
}

Step<void> set_phosphor(Session& s, payload::Phosphor p) {
    return change_settings(s, [p](payload::Settings& v) { v.phosphor = p; });
}

Step<void> set_typeface(Session& s, payload::Typeface t) {
    return change_settings(s, [t](payload::Settings& v) { v.typeface = t; });
}

Step<void> set_text_size(Session& s, payload::TextSize t) {
    return change_settings(s, [t](payload::Settings& v) { v.text_size = t; });
}

// ---- named vaults ----

std::vector<session::VaultSummary> list_vaults(const Session& s) {
    return s.list_vaults();
}

std::vector<session::VaultSummary> find_vaults(const Session& s, std::string_view query) {
    return s.find_vaults(query);
}

Step<session::VaultSummary> select_vault(Session& s, std::string_view query) {
    auto selected = s.select_vault(query);
    if (!selected) return std::unexpected(error::from(selected.error()));
    // The core describes the vault as listing found it, before the selection; it is the active one now.
    selected->is_active = true;
    return std::move(*selected);
}

Step<session::VaultSummary> add_vault(Session& s, std::string_view name, bool listed) {
    auto added = s.add_vault(name, listed);
    if (!added) return std::unexpected(error::from(added.error()));
    return std::move(*added);
}

Step<session::VaultSummary> rename_vault(Session& s, std::string_view query, std::string_view new_name) {
    auto renamed = s.rename_vault(query, new_name);
    if (!renamed) return std::unexpected(error::from(renamed.error()));
    return std::move(*renamed);
}

} // namespace zorv_app::state::steps
