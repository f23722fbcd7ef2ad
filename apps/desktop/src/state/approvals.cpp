// The user's decisions on grant requests: approve for a time, deny, approve with an always-approve
// rule, and revoke such a rule. A request leaves the queue before anything else happens, so of two
// decisions on one id exactly one proceeds; decision events are written best effort.

#include <limits>
#include <unistd.h>
#include <utility>

#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;
using zorv_core::payload::AlwaysApproveRule;
using zorv_core::payload::GrantLogOp;

namespace {

constexpr std::int64_t RULE_LIFETIME_SECS = 86'400;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

grants::MintRequest mint_for(const request_queue::PendingRequest& request, const ResolvedScope& scope,
                             std::optional<std::uint32_t> ttl_secs) {
    return grants::MintRequest{.item_id = scope.item_id,
                               .field = scope.field,
                               .service = request.scope.service,
                               .alias = request.scope.alias,
                               .reason = "manual",
                               .ttl_secs = ttl_secs,
                               .pid = static_cast<std::uint32_t>(::getpid())};
}

grants::Decision decision(GrantLogOp op, const request_queue::PendingRequest& request,
                          const std::optional<ResolvedScope>& scope, std::string reason) {
    grants::Decision d{.op = op, .alias = request.scope.alias, .reason = std::move(reason)};
    if (scope) {
        d.item_id = scope->item_id;
        d.title = scope->title;
        d.field = scope->field;
    }
    return d;
}

// A request to grant from, and the item and field its scope names now.
struct Granting {
    request_queue::PendingRequest request;
    ResolvedScope scope;
};

// Takes the request off the queue first, so of two decisions on one id exactly one proceeds; a request
// gone is "not_found"; one whose scope names no item any more is taken off all the same and refused.
std::expected<Granting, IpcError> take_to_grant(const ZorvApp& app, std::string_view request_id,
                                                request_queue::Instant now) {
    auto request = app.requests()->take(request_id, now);
    if (!request) return std::unexpected(IpcError::NotFound);
    auto scope = app.resolve_scope(request->scope.service, request->scope.alias, app.wall_now());
    if (!scope) return std::unexpected(IpcError(IpcError::KindMismatch, "the request's scope resolves to no item"));
    return Granting{std::move(*request), std::move(*scope)};
}

} // namespace

std::expected<dto::GrantDto, IpcError> ZorvApp::approve_grant_request(std::string_view request_id,
                                                                      std::optional<std::uint32_t> ttl_secs) const {
    const auto taken = take_to_grant(*this, request_id, ports_->clock->now());
    if (!taken) return std::unexpected(taken.error());
    [[maybe_unused]] const auto logged =
        log_grant_decision(decision(GrantLogOp::Approve, taken->request, taken->scope, "manual"));
    auto minted = mint_grant(mint_for(taken->request, taken->scope, ttl_secs));
    if (minted) items_changed();
    return minted;
}

std::expected<void, IpcError> ZorvApp::deny_grant_request(std::string_view request_id) const {
    const auto now = ports_->clock->now();
    const auto request = requests_->take(request_id, now);
    if (!request) return std::unexpected(IpcError::NotFound);
    const auto scope = resolve_scope(request->scope.service, request->scope.alias, wall_now());
    [[maybe_unused]] const auto logged = log_grant_decision(decision(GrantLogOp::Deny, *request, scope, {}));
    requests_->start_deny_cooldown(request->scope, now);
    return {};
}

std::expected<dto::GrantDto, IpcError> ZorvApp::confirm_always_approve(std::string_view request_id,
                                                                       std::optional<std::uint32_t> ttl_secs) const {
    const auto taken = take_to_grant(*this, request_id, ports_->clock->now());
    if (!taken) return std::unexpected(taken.error());
    const auto& [request, scope] = *taken;
    const std::uint32_t ttl = grants::time_to_live(ttl_secs);
    const std::int64_t created = ports_->wall_clock->unix_seconds();
    AlwaysApproveRule rule{.service = request.scope.service,
                           .alias = request.scope.alias,
                           .item_id = scope.item_id,
                           .field = scope.field,
                           .ttl_cap = ttl,
                           .created = created,
                           .expires = saturating_add(created, RULE_LIFETIME_SECS),
                           .use_count = 0};
    const std::int64_t expires = rule.expires;
    const auto path = vault_path();
    if (auto stored = detail::run_change(*this, [&] { return store_rule_blocking(path, std::move(rule)); },
                                         detail::Announce::Nothing);
        !stored)
        return std::unexpected(stored.error());
    grants::Decision event = decision(GrantLogOp::RuleCreate, request, scope, "manual");
    event.expires_at = expires;
    [[maybe_unused]] const auto logged = log_grant_decision(std::move(event));
    auto minted = mint_grant(mint_for(request, scope, ttl));
    if (minted) items_changed();
    return minted;
}

std::expected<void, IpcError> ZorvApp::revoke_always_approve(std::string service, std::string alias) const {
    const auto path = vault_path();
    if (auto dropped = detail::run_change(*this, [&] { return drop_rules_blocking(path, service, alias); },
                                          detail::Announce::Nothing);
        !dropped)
        return dropped;
    [[maybe_unused]] const auto logged =
        log_grant_decision(grants::Decision{.op = GrantLogOp::RuleRevoke, .alias = std::move(alias)});
    items_changed();
    return {};
}

std::expected<void, IpcError> ZorvApp::store_rule_blocking(const std::optional<std::filesystem::path>& path,
                                                           AlwaysApproveRule rule) const {
    return detail::change_and_save(*session_, path, *ports_->storage, [&](Session& s) {
        auto list = steps::rules(s);
        // One rule per scope: a new rule replaces every earlier one, live or expired.
        std::erase_if(list, [&](const AlwaysApproveRule& r) { return r.service == rule.service && r.alias == rule.alias; });
        list.push_back(std::move(rule));
        return steps::replace_rules(s, std::move(list));
    });
}

std::expected<void, IpcError> ZorvApp::drop_rules_blocking(const std::optional<std::filesystem::path>& path,
                                                           std::string_view service, std::string_view alias) const {
    return detail::change_and_save(*session_, path, *ports_->storage, [&](Session& s) -> steps::Step<void> {
        auto list = steps::rules(s);
        const auto dropped =
            std::erase_if(list, [&](const AlwaysApproveRule& r) { return r.service == service && r.alias == alias; });
        if (dropped == 0) return std::unexpected(IpcError::NotFound);
        return steps::replace_rules(s, std::move(list));
    });
}

} // namespace zorv_app::state
