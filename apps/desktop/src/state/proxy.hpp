#pragma once
// What the token-substituting proxy asks of the state: the live grants it checks every request
// against, the grant requests its front door files (approved at once under a live always-approve
// rule), the secret it substitutes and the use it logs, and the session services it installs itself
// as. `ZorvApp` implements it. Where a member is also one of another concern's interface
// (`GrantOps`, `RequestOps`, `SessionOps`), the state implements it once for both.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/dto.hpp"
#include "base/error.hpp"
#include "grants/grants.hpp"
#include "grants/request_queue.hpp"
#include "state/ports.hpp"
#include "state/requests.hpp"
#include "zorv/core/payload/grants.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

class ProxyOps {
public:
    virtual ~ProxyOps() = default;

    // ---- as in `SessionOps` and `GrantOps` ----

    [[nodiscard]] virtual bool is_unlocked() const = 0;
    [[nodiscard]] virtual grants::WallTime wall_now() const noexcept = 0;
    [[nodiscard]] virtual const std::shared_ptr<grants::Grants>& grants() const noexcept = 0;
    [[nodiscard]] virtual std::expected<dto::GrantDto, error::IpcError> mint_grant(grants::MintRequest request) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    log_grant_activity(const grants::LiveGrant& grant, std::string reason, zorv_core::payload::GrantLogOp op) const = 0;

    // ---- as in `RequestOps` ----

    [[nodiscard]] virtual std::optional<zorv_core::payload::AlwaysApproveRule>
    live_rule(std::string_view service, std::string_view alias) const = 0;
    [[nodiscard]] virtual std::optional<ResolvedScope> resolve_scope(std::string_view service, std::string_view alias,
                                                                     grants::WallTime now) const = 0;
    [[nodiscard]] virtual FiledRequest file_grant_request(request_queue::ScopeKey scope) const = 0;
    [[nodiscard]] virtual std::expected<void, error::IpcError> note_rule_use(std::string service,
                                                                             std::string alias) const = 0;

    // ---- the proxy's own ----

    // A copy of the granted Secret field, read from the grant's own vault: "locked", "not_found" (bad
    // id, vault or item missing), "no_such_field", "kind_mismatch" (not a Secret, unknown kind).
    [[nodiscard]] virtual std::expected<zorv_crypto::SecretBytes, error::IpcError>
    expose_field_for_proxy(const grants::LiveGrant& grant) const = 0;
    // A use event for one request the proxy forwarded under the grant, with the host and status given;
    // returns once it is saved. `meanwhile`, when given, runs on the caller's thread while the event
    // waits for its save (see `AppendQueue::submit`).
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    log_proxy_request(const grants::LiveGrant& grant, std::string dest_host, std::string status,
                      const std::function<void()>& meanwhile = {}) const = 0;
    // Emits "zorv://proxy-owner-unchecked" through the state's event sink, if it has one: the proxy
    // cannot tell its clients' user.
    virtual void proxy_owner_unchecked() const = 0;
    // The implementation of the per-session services; until one is set, only the grants end.
    virtual void set_session_services(std::shared_ptr<SessionServices> services) const = 0;

protected:
    ProxyOps() = default;
    ProxyOps(const ProxyOps&) = default;
    ProxyOps& operator=(const ProxyOps&) = default;
};

} // namespace zorv_app::state
