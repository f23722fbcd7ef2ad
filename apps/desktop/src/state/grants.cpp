// The state's grant operations: mint, use and revoke over the grants store, and the grant-log writers
// behind them, each vault step one blocking-pool job through the session steps.

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "items/id.hpp"
#include "grants/presets.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;
using grants::LiveGrant;
using grants::WallTime;
using zorv_core::payload::GrantEvent;
using zorv_core::payload::GrantLogOp;

namespace {

// The caller's reason; else none for a grant tied to a run; else "standalone" for a proxy grant.
std::string mint_reason(const grants::MintRequest& r) {
    if (!r.reason.empty()) return r.reason;
    if (!r.run_id.empty()) return {};
    if (!r.service.empty()) return "standalone";
    return {};
}

// An event about a grant: its item, field, handle, expiry, run id, alias and destination host; the
// reason and status empty.
GrantEvent event_of(const LiveGrant& g, GrantLogOp op, std::int64_t ts) {
    GrantEvent e;
    e.ts = ts;
    e.op = op;
    e.item_id = g.item_id;
    e.title = g.title;
    e.field = g.field;
    e.handle = g.handle;
    e.expires_at = static_cast<std::int64_t>(grants::unix_seconds(g.expires));
    e.run_id = g.run_id;
    e.alias = g.alias;
    e.dest_host = g.dest_host;
    return e;
}

// Answers every append in `appends` with `result`.
void answer_appends(std::span<QueuedAppend* const> appends, const std::expected<void, IpcError>& result) {
    for (QueuedAppend* a : appends)
        a->result = result;
}

} // namespace

WallTime ZorvApp::wall_now() const noexcept {
    return ports_->wall_clock->now();
}

// ---- mint, use, revoke ----

std::expected<dto::GrantDto, IpcError> ZorvApp::mint_grant(grants::MintRequest request) const {
    std::string dest_host;
    if (!request.service.empty()) {
        const proxy::RegistryService* preset = proxy::lookup_service(request.service);
        if (preset == nullptr) return std::unexpected(IpcError(IpcError::KindMismatch, "no proxy preset for the service"));
        dest_host = preset->primary_host();
        // A mint that must fail for want of a session does not leave the proxy listening behind it,
        // nor does one that a lock overtakes.
        if (auto port = ensure_proxy(); !port) return std::unexpected(port.error());
    }
    const std::uint64_t epoch = lock_epoch();
    const WallTime expires = grants::plus_seconds(wall_now(), grants::time_to_live(request.ttl_secs));
    const std::string handle = grants::fresh_handle();
    const auto path = vault_path();
    const std::int64_t now_secs = ports_->wall_clock->unix_seconds();
    auto minted = detail::run_change(
        *this, [&] { return mint_grant_blocking(path, request, dest_host, handle, expires, now_secs); },
        detail::Announce::Nothing);
    if (!minted) return std::unexpected(minted.error());

    dto::GrantDto result = minted->grant.dto();
    const std::string item_id = minted->grant.item_id;
    std::vector<LiveGrant> displaced;
    {
        // The grant enters the store only while the session it was minted in is open: a lock since
        // has revoked every grant already and would leave this one live behind it.
        std::lock_guard held(session_->mutex);
        if (!session_->session || session_->lock_epoch != epoch) return std::unexpected(IpcError::Locked);
        displaced = grants_->mint(std::move(minted->grant));
    }
    // The displaced grants are logged one after another, after the new grant's mint event.
    for (const LiveGrant& old : displaced) {
        [[maybe_unused]] const auto logged = log_grant_activity(old, "superseded", GrantLogOp::Revoke);
    }
    // A grant on an SSH key's private key also hands the key to the agent for as long, offered only
    // while a grant covers the item. The grant is live before the key is served, so the key is never
    // withheld for want of it; a key that cannot be served takes the grant back with it.
    if (minted->ssh_private_key) {
        const auto served = serve_grant_key(item_id, request.field, {grants::time_to_live(request.ttl_secs), 0});
        if (!served) {
            [[maybe_unused]] const auto removed = grants_->revoke(handle);
            return std::unexpected(served.error());
        }
    }
    // Clients of the proxy fail their TLS handshake until its CA is trusted: the page shows how, at the
    // first proxy grant and again at each one until it has.
    if (!request.service.empty() && ports_->events) {
        if (const auto s = services(); s && s->proxy_trust_instructions_due()) events::proxy_ca_trust(*ports_->events);
    }
    return result;
}

std::expected<ZorvApp::MintedGrant, IpcError>
ZorvApp::mint_grant_blocking(const std::optional<std::filesystem::path>& path, const grants::MintRequest& request,
                             std::string_view dest_host, std::string_view handle, WallTime expires,
                             std::int64_t now_secs) const {
    return detail::change_and_save(
        *session_, path, *ports_->storage, [&](Session& s) -> std::expected<MintedGrant, IpcError> {
            const auto id = items::parse_id(request.item_id);
            if (!id) return std::unexpected(IpcError::NotFound);
            auto target = steps::grantable_field(s, *id, request.field);
            if (!target) return std::unexpected(target.error());
            LiveGrant grant{.handle = std::string(handle),
                            .item_id = items::render_id(*id),
                            .title = std::move(target->title),
                            .field = request.field,
                            .run_id = request.run_id,
                            .service = request.service,
                            .alias = request.alias,
                            .dest_host = std::string(dest_host),
                            .vault_id = steps::vault_id_text(s),
                            .expires = expires,
                            .pid = request.pid};
            GrantEvent event = event_of(grant, GrantLogOp::Mint, now_secs);
            event.reason = mint_reason(request);
            if (auto appended = steps::append_grant_event(s, std::move(event)); !appended)
                return std::unexpected(appended.error());
            return MintedGrant{std::move(grant), target->ssh_private_key};
        });
}

std::expected<void, IpcError> ZorvApp::use_grant(std::string_view handle, WallTime now) const {
    if (auto expired = grants_->take_expired(handle, now)) {
        [[maybe_unused]] const auto logged = log_grant_activity(*expired, {}, GrantLogOp::Expiry);
        return std::unexpected(IpcError::NotFound);
    }
    auto grant = grants_->lookup(handle, now);
    if (!grant) return std::unexpected(IpcError::NotFound);
    if (const auto gap = grants_->take_use_gap()) {
        std::this_thread::sleep_for(*gap);
        grant = grants_->lookup(handle, now);
        if (!grant) return std::unexpected(IpcError::NotFound);
    }
    GrantEvent event = event_of(*grant, GrantLogOp::Use, ports_->wall_clock->unix_seconds());
    event.dest_host.clear();
    QueuedAppend append{.vault_id = grant->vault_id, .event = std::move(event)};
    append.check = [&g = *grant](const Session& s) -> steps::Step<void> {
        const auto id = items::parse_id(g.item_id);
        if (!id) return std::unexpected(IpcError::NotFound);
        return steps::grant_field_usable(s, g.vault_id, *id, g.field);
    };
    if (auto used = append_to_grant_log(std::move(append)); !used) {
        [[maybe_unused]] const auto removed = grants_->revoke(handle);
        return std::unexpected(used.error());
    }
    return {};
}

std::expected<void, IpcError> ZorvApp::revoke_grant(std::string_view handle, std::string reason) const {
    std::expected<void, IpcError> logged;
    if (auto expired = grants_->take_expired(handle, wall_now())) {
        logged = log_grant_activity(*expired, std::move(reason), GrantLogOp::Expiry);
    } else if (auto revoked = grants_->revoke(handle)) {
        logged = log_grant_activity(*revoked, std::move(reason), GrantLogOp::Revoke);
    }
    // A locked vault has no log to write; the grant is gone all the same.
    if (!logged && logged.error() == IpcError::Locked) return {};
    return logged;
}

// ---- the grant log ----

std::expected<std::vector<GrantEvent>, IpcError> ZorvApp::grant_log() const {
    return detail::read_session(*session_, [](const Session& s) -> std::expected<std::vector<GrantEvent>, IpcError> {
        const auto log = steps::grant_log(s);
        return std::vector<GrantEvent>(log.begin(), log.end());
    });
}

std::expected<void, IpcError> ZorvApp::log_grant_activity(const LiveGrant& grant, std::string reason,
                                                          GrantLogOp op) const {
    GrantEvent event = event_of(grant, op, ports_->wall_clock->unix_seconds());
    event.reason = std::move(reason);
    return append_to_grant_log(QueuedAppend{.vault_id = grant.vault_id, .event = std::move(event)});
}

std::expected<void, IpcError> ZorvApp::log_proxy_request(const LiveGrant& grant, std::string dest_host,
                                                         std::string status,
                                                         const std::function<void()>& meanwhile) const {
    GrantEvent event = event_of(grant, GrantLogOp::Use, ports_->wall_clock->unix_seconds());
    event.dest_host = std::move(dest_host);
    event.status = std::move(status);
    return append_to_grant_log(QueuedAppend{.vault_id = grant.vault_id, .event = std::move(event)}, meanwhile);
}

std::expected<void, IpcError> ZorvApp::log_grant_decision(grants::Decision decision) const {
    GrantEvent event;
    event.ts = ports_->wall_clock->unix_seconds();
    event.op = decision.op;
    event.item_id = std::move(decision.item_id);
    event.title = std::move(decision.title);
    event.field = std::move(decision.field);
    event.alias = std::move(decision.alias);
    event.reason = std::move(decision.reason);
    event.expires_at = decision.expires_at;
    return append_to_grant_log(QueuedAppend{.vault_id = std::nullopt, .event = std::move(event)});
}

std::expected<void, IpcError> ZorvApp::append_to_grant_log(QueuedAppend append,
                                                           const std::function<void()>& meanwhile) const {
    const auto path = vault_path();
    session_->appends.submit(
        append, [&](AppendQueue::Batch batch) { write_grant_appends(path, batch); }, meanwhile);
    return append.result;
}

void ZorvApp::write_grant_appends(const std::optional<std::filesystem::path>& path,
                                  AppendQueue::Batch batch) const {
    SessionSlot& slot = *session_;
    std::lock_guard writer(slot.writer);
    std::vector<QueuedAppend*> carried;
    std::optional<zorv_core::session::GrantAppend> ready;
    {
        std::lock_guard held(slot.mutex);
        if (!slot.session) return answer_appends(batch, std::unexpected(IpcError::Locked));
        if (!path) return answer_appends(batch, std::unexpected(IpcError::Storage));
        const Session& s = *slot.session;
        for (QueuedAppend* a : batch) {
            a->result = a->check ? a->check(s) : std::expected<void, IpcError>{};
            if (a->result) carried.push_back(a);
        }
        if (carried.empty()) return;
        // Events that all go to the outer payload's log (the usual case) are made ready without
        // changing the session or copying its payload, and taken on once saved; the rest, and a batch
        // that moves the vault into a larger bucket, are changed and saved as every change is.
        if (std::all_of(carried.begin(), carried.end(),
                        [&](const QueuedAppend* a) { return steps::names_outer(s, a->vault_id); })) {
            std::vector<GrantEvent> events;
            events.reserve(carried.size());
            for (const QueuedAppend* a : carried)
                events.push_back(a->event);
            auto appended = steps::outer_appending(s, std::move(events));
            if (!appended) return answer_appends(carried, std::unexpected(appended.error()));
            if (!s.grows_with(*appended)) ready = std::move(*appended);
        }
    }
    if (!ready) return write_grant_appends_changed(*path, carried);
    // Only the writer lock is held across the save: every other change waits for it, reads do not.
    if (auto stored = slot.session->save(*ports_->storage, *path, *ready); !stored)
        return answer_appends(carried, std::unexpected(error::from(stored.error())));
    std::lock_guard held(slot.mutex);
    // Nothing else changed the session meanwhile (the writer lock is held), so the append is taken on.
    if (!slot.session->take_on(std::move(*ready)))
        return answer_appends(carried, std::unexpected(IpcError::Storage));
    slot.changed();
}

void ZorvApp::write_grant_appends_changed(const std::filesystem::path& path,
                                          std::span<QueuedAppend* const> carried) const {
    SessionSlot& slot = *session_;
    std::vector<QueuedAppend*> saved;
    std::optional<zorv_core::session::SessionSnapshot> changed;
    {
        std::lock_guard held(slot.mutex);
        Session& s = *slot.session;
        auto before = s.snapshot();
        try {
            // One change per run of events for the same vault; a run that fails answers its callers and
            // leaves the session as it was before that run.
            for (auto run = carried.begin(); run != carried.end();) {
                const auto end = std::find_if(run, carried.end(), [&](const QueuedAppend* a) {
                    return a->vault_id != (*run)->vault_id;
                });
                std::vector<GrantEvent> events;
                for (auto it = run; it != end; ++it) events.push_back(std::move((*it)->event));
                const std::span<QueuedAppend* const> appends(run, end);
                if (auto appended = steps::append_grant_events_to(s, (*run)->vault_id, std::move(events)); !appended)
                    answer_appends(appends, std::unexpected(appended.error()));
                else
                    saved.insert(saved.end(), run, end);
                run = end;
            }
        } catch (...) {
            s.restore(std::move(before));
            throw;
        }
        if (saved.empty()) return;
        // A save that moves the vault into a larger bucket changes the session itself (its header and
        // bucket): that one runs under both locks, as every other change does.
        if (s.grows_on_save()) {
            try {
                if (auto stored = s.save(*ports_->storage, path); !stored) {
                    s.restore(std::move(before));
                    return answer_appends(saved, std::unexpected(error::from(stored.error())));
                }
            } catch (...) {
                s.restore(std::move(before));
                throw;
            }
            slot.changed();
            return;
        }
        // The session shows the saved state again until the new one is on disk.
        changed = s.exchange(std::move(before));
    }
    // Only the writer lock is held across the save: every other change waits for it, reads do not.
    if (auto stored = slot.session->save(*ports_->storage, path, *changed); !stored)
        return answer_appends(saved, std::unexpected(error::from(stored.error())));
    std::lock_guard held(slot.mutex);
    slot.session->restore(std::move(*changed));
    slot.changed();
}

// ---- always-approve rule use ----

std::expected<void, IpcError> ZorvApp::note_rule_use(std::string service, std::string alias) const {
    const auto path = vault_path();
    return detail::run_change(*this, [&] { return note_rule_use_blocking(path, service, alias); },
                              detail::Announce::Nothing);
}

std::expected<void, IpcError> ZorvApp::note_rule_use_blocking(const std::optional<std::filesystem::path>& path,
                                                              std::string_view service,
                                                              std::string_view alias) const {
    // Found and counted under one hold of the lock, so no rule change of another caller is lost; a
    // use that changes nothing (no such rule, or a count at its limit) saves nothing.
    WriterHold held(session_->writer, session_->mutex);
    if (!session_->session) return std::unexpected(IpcError::Locked);
    auto list = steps::rules(*session_->session);
    const auto rule = std::find_if(list.begin(), list.end(), [&](const auto& r) {
        return r.service == service && r.alias == alias;
    });
    if (rule == list.end()) return std::unexpected(IpcError::NotFound);
    if (rule->use_count == std::numeric_limits<std::uint64_t>::max()) return {};
    ++rule->use_count;
    return detail::change_and_save_held(*session_, path, *ports_->storage,
                                        [&](Session& s) { return steps::replace_rules(s, std::move(list)); });
}

} // namespace zorv_app::state
