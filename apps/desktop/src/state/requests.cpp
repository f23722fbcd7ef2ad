// The state's side of grant requests: which item a requested scope means, the always-approve rules as
// the page lists them, the pending requests, the hook that tells the window, and the field a proxy
// grant hands to the proxy.

#include <algorithm>
#include <limits>
#include <utility>

#include "base/error_map.hpp"
#include "items/id.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;
using zorv_core::payload::AlwaysApproveRule;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;

namespace {

bool live_for(const AlwaysApproveRule& r, std::string_view service, std::string_view alias, std::int64_t now) {
    return r.service == service && r.alias == alias && now < r.expires;
}

// The title of the item a rule names in the current payload; none for a malformed id, a missing item
// or an item of an unknown kind.
std::optional<std::string> rule_item_title(const Session& s, std::string_view item_id) {
    const auto id = items::parse_id(item_id);
    if (!id) return std::nullopt;
    const auto item = steps::find_item(s, *id);
    if (!item) return std::nullopt;
    return (*item)->title;
}

// The one field of an item that a scope scan may offer: for an SSH key its "private_key" (a Blob or
// a Secret), the key an approval is about, never another secret such as a passphrase stored before
// it; for any other item the first Secret field.
const zorv_core::payload::Field* candidate_field(const ItemWire& item) {
    const bool ssh = item.kind == ItemKind::SshKey;
    const auto found = std::ranges::find_if(item.fields, [ssh](const zorv_core::payload::Field& f) {
        if (ssh) return f.name == "private_key" && (f.value.as_blob() != nullptr || f.value.as_secret() != nullptr);
        return f.value.as_secret() != nullptr;
    });
    return found == item.fields.end() ? nullptr : &*found;
}

std::optional<ResolvedScope> from_log(const Session& s, std::string_view alias) {
    const auto log = steps::grant_log(s);
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
        if (e->alias == alias && !e->item_id.empty()) return ResolvedScope{e->item_id, e->title, e->field};
    }
    return std::nullopt;
}

std::optional<ResolvedScope> from_items(const Session& s, std::string_view alias) {
    std::optional<ResolvedScope> only_candidate;
    std::optional<ResolvedScope> only_title_match;
    std::size_t candidates = 0;
    std::size_t title_matches = 0;
    for (const ItemWire& item : steps::items(s)) {
        if (!item.kind.is_known() || item.fields.empty()) continue;
        const auto* field = candidate_field(item);
        if (field == nullptr) continue;
        ResolvedScope found{items::render_id(item.id), item.title, field->name};
        if (item.title == alias) {
            ++title_matches;
            only_title_match = found;
        }
        ++candidates;
        only_candidate = std::move(found);
    }
    if (title_matches == 1) return only_title_match;
    if (candidates == 1) return only_candidate;
    return std::nullopt;
}

} // namespace

// ---- rules and resolution ----

std::optional<AlwaysApproveRule> ZorvApp::live_rule(std::string_view service, std::string_view alias) const {
    std::lock_guard held(session_->mutex);
    if (!session_->session) return std::nullopt;
    const std::int64_t now = ports_->wall_clock->unix_seconds();
    for (AlwaysApproveRule& r : steps::rules(*session_->session)) {
        if (live_for(r, service, alias, now)) return std::move(r);
    }
    return std::nullopt;
}

std::optional<ResolvedScope> ZorvApp::resolve_scope(std::string_view service, std::string_view alias,
                                                    grants::WallTime now) const {
    if (auto rule = live_rule(service, alias)) {
        std::string title;
        {
            std::lock_guard held(session_->mutex);
            if (session_->session) title = rule_item_title(*session_->session, rule->item_id).value_or("");
        }
        return ResolvedScope{std::move(rule->item_id), std::move(title), std::move(rule->field)};
    }
    if (auto grant = grants_->lookup_proxy(service, alias, now))
        return ResolvedScope{std::move(grant->item_id), std::move(grant->title), std::move(grant->field)};

    std::lock_guard held(session_->mutex);
    if (!session_->session) return std::nullopt;
    if (auto logged = from_log(*session_->session, alias)) return logged;
    return from_items(*session_->session, alias);
}

std::expected<std::vector<dto::AlwaysApproveDto>, IpcError> ZorvApp::list_always_approve() const {
    const std::int64_t now = ports_->wall_clock->unix_seconds();
    return detail::read_session(*session_, [&](const Session& s) -> std::expected<std::vector<dto::AlwaysApproveDto>, IpcError> {
        std::vector<dto::AlwaysApproveDto> rows;
        for (AlwaysApproveRule& r : steps::rules(s)) {
            // Only live rules are shown; an expired one waits in the vault until replaced or revoked.
            if (!(now < r.expires)) continue;
            dto::AlwaysApproveDto row;
            row.title = rule_item_title(s, r.item_id).value_or(r.alias);
            row.service = std::move(r.service);
            row.alias = std::move(r.alias);
            row.item_id = std::move(r.item_id);
            row.field = std::move(r.field);
            // now >= 0 and expires > now, so the difference neither overflows nor goes negative.
            row.remaining_secs = r.expires - now;
            row.use_count = r.use_count;
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// ---- pending requests ----

std::expected<std::vector<dto::GrantRequestDto>, IpcError> ZorvApp::list_grant_requests() const {
    if (!is_unlocked()) return std::unexpected(IpcError::Locked);
    const auto mono = ports_->clock->now();
    const grants::WallTime wall = wall_now();
    std::vector<dto::GrantRequestDto> rows;
    for (request_queue::PendingRequest& p : requests_->list(mono)) {
        dto::GrantRequestDto row;
        if (auto resolved = resolve_scope(p.scope.service, p.scope.alias, wall)) {
            row.title = std::move(resolved->title);
            row.field = std::move(resolved->field);
            row.item_id = std::move(resolved->item_id);
            row.unmatched = false;
        }
        row.request_id = std::move(p.id);
        row.service = std::move(p.scope.service);
        row.alias = std::move(p.scope.alias);
        rows.push_back(std::move(row));
    }
    return rows;
}

void ZorvApp::set_request_hook(std::shared_ptr<const std::function<void()>> hook) const {
    std::shared_ptr<const std::function<void()>> previous;
    std::lock_guard held(request_hook_->mutex);
    previous = std::exchange(request_hook_->hook, std::move(hook));
}

void ZorvApp::signal_requests() const {
    std::lock_guard held(request_hook_->mutex);
    if (request_hook_->hook && *request_hook_->hook) (*request_hook_->hook)();
}

FiledRequest ZorvApp::file_grant_request(request_queue::ScopeKey scope) const {
    FiledRequest filed{grants::fresh_handle(), {}};
    filed.outcome = requests_->enqueue(filed.request_id, scope, ports_->clock->now());
    if (!filed.outcome.stored()) return filed;

    const auto resolved = resolve_scope(scope.service, scope.alias, wall_now());
    grants::Decision event{.op = zorv_core::payload::GrantLogOp::Request, .alias = scope.alias};
    if (resolved) {
        event.item_id = resolved->item_id;
        event.title = resolved->title;
        event.field = resolved->field;
    }
    [[maybe_unused]] const auto logged = log_grant_decision(std::move(event));
    if (filed.outcome.notify) {
        std::string body = request_queue::banner_body(resolved.has_value(), resolved ? resolved->title : "",
                                                      scope.service, scope.alias);
        requests_->post_notify(scope.service, std::move(body), ports_->clock->now());
    }
    signal_requests();
    return filed;
}

// ---- the proxy's view of a granted field ----

std::expected<zorv_crypto::SecretBytes, IpcError> ZorvApp::expose_field_for_proxy(const grants::LiveGrant& grant) const {
    return detail::read_session(*session_, [&](const Session& s) -> std::expected<zorv_crypto::SecretBytes, IpcError> {
        const auto id = items::parse_id(grant.item_id);
        if (!id) return std::unexpected(IpcError::NotFound);
        auto value = s.secret_field_value(grant.vault_id, *id, grant.field);
        if (!value) return std::unexpected(error::from(value.error()));
        return std::move(*value);
    });
}

} // namespace zorv_app::state
