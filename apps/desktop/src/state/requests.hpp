#pragma once
// What the approval commands and the proxy's front door ask of the state about grant requests: the
// pending requests and their decisions, and the always-approve rules. `ZorvApp` implements it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dto.hpp"
#include "base/error.hpp"
#include "grants/grants.hpp"
#include "grants/request_queue.hpp"
#include "zorv/core/payload/grants.hpp"

namespace zorv_app::state {

// What a grant-request scope resolved to.
struct ResolvedScope {
    std::string item_id; // 32 lower-case hex digits when well formed
    std::string title;
    std::string field;
};

// A request handed to the queue: its id and what the queue answered.
struct FiledRequest {
    std::string request_id;
    request_queue::EnqueueOutcome outcome;
};

class RequestOps {
public:
    virtual ~RequestOps() = default;

    // A copy of the first always-approve rule of the current payload for exactly this service and
    // alias that is live now (the current Unix second before its expiry); none when locked.
    [[nodiscard]] virtual std::optional<zorv_core::payload::AlwaysApproveRule>
    live_rule(std::string_view service, std::string_view alias) const = 0;
    // Which item and field a scope means, trying in order: a live rule, the newest live proxy grant,
    // the newest logged event with this alias and an item, and a scan of the items (the only
    // candidate titled exactly like the alias, else the only candidate at all). Never fails.
    [[nodiscard]] virtual std::optional<ResolvedScope> resolve_scope(std::string_view service, std::string_view alias,
                                                                     grants::WallTime now) const = 0;
    // The live rules of the current payload, in stored order: "locked" without a session.
    [[nodiscard]] virtual std::expected<std::vector<dto::AlwaysApproveDto>, error::IpcError>
    list_always_approve() const = 0;
    // The pending requests in queue order, each resolved for display: "locked" without a session.
    [[nodiscard]] virtual std::expected<std::vector<dto::GrantRequestDto>, error::IpcError>
    list_grant_requests() const = 0;
    // Queues a grant request for a scope whose checks passed (a known preset, a session open): a fresh
    // request id, the enqueue at the monotonic now; when stored, the request event in the grant log
    // (its failure ignored), the notification when one is due, and the request hook.
    [[nodiscard]] virtual FiledRequest file_grant_request(request_queue::ScopeKey scope) const = 0;
    // Counts one use of the first always-approve rule of the selected vault with exactly this service
    // and alias (the rule's expiry is not looked at) and saves the vault. No such rule: "not_found"; a
    // count already at its limit stays there. Either way nothing is written or saved.
    [[nodiscard]] virtual std::expected<void, error::IpcError> note_rule_use(std::string service,
                                                                             std::string alias) const = 0;

    // ---- decisions ----
    // The request leaves the queue first: a second decision on an id is "not_found". Decision events
    // are best effort. Approve and confirm answer "kind_mismatch" for a scope that resolves to nothing
    // and end with the minted grant and "zorv://items-changed".

    [[nodiscard]] virtual std::expected<dto::GrantDto, error::IpcError>
    approve_grant_request(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const = 0;
    // Logs the denial and starts the scope's deny cool-down; no event.
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    deny_grant_request(std::string_view request_id) const = 0;
    // Stores a rule for the scope (replacing any for the same service and alias) with a clamped grant
    // time to live and an expiry a day after its creation, saves, logs, then mints.
    [[nodiscard]] virtual std::expected<dto::GrantDto, error::IpcError>
    confirm_always_approve(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const = 0;
    // Removes every rule for exactly this service and alias ("not_found" when none), saves, logs and
    // emits "zorv://items-changed".
    [[nodiscard]] virtual std::expected<void, error::IpcError> revoke_always_approve(std::string service,
                                                                                     std::string alias) const = 0;

protected:
    RequestOps() = default;
    RequestOps(const RequestOps&) = default;
    RequestOps& operator=(const RequestOps&) = default;
};

} // namespace zorv_app::state
