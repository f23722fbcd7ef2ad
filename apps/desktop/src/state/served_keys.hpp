#pragma once
// What the agent commands and the control socket's agent requests ask of the state: serving the SSH
// keys of SSH-key items, importing a raw key to serve, and the served keys themselves. `ZorvApp`
// implements it. Keys come out of SSH-key items: the seed from a byte field (normally
// "private_key"), the public key from the text field "public_key", which must be the seed's own; the
// title is the comment.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/dto.hpp"
#include "base/error.hpp"
#include "grants/agent_keys.hpp"
#include "zorv/core/agent_boundary.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

// The record of a served key as the page and the control socket see it.
[[nodiscard]] dto::ServedKeyDto served_dto(const zorv_core::agent_boundary::ServedKey& key);

class AgentKeyOps {
public:
    virtual ~AgentKeyOps() = default;

    // Serves the item's key for `ttl` (0 s counts as 1 s, more than 8 hours as 8 hours), replacing a
    // key with the same public key and lifting any grant tag of it, so every agent client is offered
    // it. "locked"; "not_found" (id not 32 lower-case hexadecimal digits, or no such item);
    // "kind_mismatch" (not an SSH key, a field that is not bytes, no 32-byte seed, a public key that
    // does not read or is not the seed's); "no_such_field" (the field or a text "public_key" missing).
    [[nodiscard]] virtual std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_agent_key(std::string_view id, std::string_view field, zorv_core::agent_boundary::Lifetime ttl) const = 0;
    // Every served key that has not expired by now, in serving order. Never fails.
    [[nodiscard]] virtual std::vector<dto::ServedKeyDto> list_served_keys() const = 0;
    // Stores a raw 32-byte seed as a new SSH-key item titled `title` and serves it for `ttl`. Bytes of
    // another length: "kind_mismatch" before anything else; then the codes of
    // `serve_item_key_blocking`, or of serving (the stored item stays). The seed is wiped on every
    // path. Emits nothing: its caller announces the changed items.
    [[nodiscard]] virtual std::expected<dto::ServedKeyDto, error::IpcError>
    import_agent_key(std::string title, zorv_crypto::SecretBytes key, zorv_core::agent_boundary::Lifetime ttl) const = 0;
    // The registry of served keys.
    [[nodiscard]] virtual const std::shared_ptr<agent_keys::AgentKeys>& agent_keys() const noexcept = 0;

protected:
    AgentKeyOps() = default;
    AgentKeyOps(const AgentKeyOps&) = default;
    AgentKeyOps& operator=(const AgentKeyOps&) = default;
};

} // namespace zorv_app::state
