// The state's side of the SSH agent: serving keys of SSH-key items, with or without a grant, listing
// them, and storing an imported seed as a new item before serving it.
#include <algorithm>
#include <utility>

#include "items/id.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"
#include "zorv/agent/fingerprint.hpp"
#include "zorv/agent/handle.hpp"
#include "zorv/agent/sign.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::state {

using error::IpcError;
using zorv_core::agent_boundary::Lifetime;
using zorv_core::agent_boundary::ServedKey;
namespace payload = zorv_core::payload;

Answer<ServedKey> ZorvApp::serve_key(std::string_view id, std::string_view field, Lifetime ttl,
                                     bool under_grant) const {
    // The registry and the tags change under the session lock, so that a lock or a new session, which
    // drop the session before they revoke, cannot be overtaken by a key of the session they ended.
    return detail::read_session(*session_, [&](const Session& s) -> Answer<ServedKey> {
        const auto parsed = items::parse_id(id);
        if (!parsed) return std::unexpected(IpcError::NotFound);
        auto key = steps::agent_key(s, *parsed, field, ttl, ports_->wall_clock->now());
        if (!key) return std::unexpected(key.error());
        ServedKey served = ServedKey::from(*key);
        grant_keys_->serve(std::move(*key), under_grant ? std::optional<std::string>(std::string(id)) : std::nullopt);
        return served;
    });
}

Answer<ServedKey> ZorvApp::serve_agent_key(std::string_view id, std::string_view field, Lifetime ttl) const {
    return serve_key(id, field, ttl, false);
}

Answer<ServedKey> ZorvApp::serve_grant_key(std::string_view id, std::string_view field, Lifetime ttl) const {
    return serve_key(id, field, ttl, true);
}

dto::ServedKeyDto served_dto(const ServedKey& key) {
    return dto::ServedKeyDto{zorv_agent::fingerprint::of(key.blob), key.comment,
                             std::max<std::int64_t>(0, key.expires_at.secs)};
}

std::vector<dto::ServedKeyDto> ZorvApp::list_served_keys() const {
    const std::vector<ServedKey> keys = agent_keys_->served_keys();
    const auto now = ports_->wall_clock->now();
    std::vector<dto::ServedKeyDto> out;
    for (const ServedKey& k : keys) {
        if (zorv_agent::handle::is_live(k.expires_at, now)) out.push_back(served_dto(k));
    }
    return out;
}

Answer<dto::ServedKeyDto> ZorvApp::import_agent_key(std::string title, zorv_crypto::SecretBytes key,
                                                    Lifetime ttl) const {
    auto line = zorv_agent::sign::public_line(key, title);
    if (!line) return std::unexpected(IpcError(IpcError::KindMismatch, "key bytes are not a 32-byte Ed25519 seed"));
    payload::ItemId id{};
    zorv_crypto::rng::fill(id);
    const std::int64_t now = std::max<std::int64_t>(0, ports_->wall_clock->unix_seconds());
    auto stored = detail::run_change(
        *this,
        [&, path = vault_path()] { return serve_item_key_blocking(path, id, title, key, std::move(*line), now); },
        detail::Announce::Nothing);
    if (!stored) return std::unexpected(stored.error());
    auto served = serve_agent_key(items::render_id(id), "private_key", ttl);
    if (!served) return std::unexpected(served.error());
    return served_dto(*served);
}

Answer<void> ZorvApp::serve_item_key_blocking(const std::optional<std::filesystem::path>& path,
                                              const payload::ItemId& id, std::string_view title,
                                              const zorv_crypto::SecretBytes& seed, std::string public_line,
                                              std::int64_t now) const {
    return detail::change_and_save(*session_, path, *ports_->storage, [&](Session& s) -> Answer<void> {
        payload::ItemWire item;
        item.id = id;
        item.kind = payload::StoredKind(payload::ItemKind::SshKey);
        item.title = std::string(title);
        item.created_at = now;
        item.modified_at = now;
        item.fields.push_back(payload::Field{"private_key", payload::FieldValue::blob(seed), false, std::nullopt, {}});
        item.fields.push_back(
            payload::Field{"public_key", payload::FieldValue::text(std::move(public_line)), false, std::nullopt, {}});
        return steps::upsert_item(s, std::move(item));
    });
}

void ZorvApp::revoke_served_keys() const {
    grant_keys_->revoke_all();
}

} // namespace zorv_app::state
