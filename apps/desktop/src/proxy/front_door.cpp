#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "proxy/mitm_ca.hpp"
#include "proxy/peer.hpp"
#include "proxy/server.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::proxy {

namespace {

struct Target {
    std::string path;
    std::optional<std::string> query;
};

// An origin-form target split at its first "?"; none for absolute form, authority form or "*".
std::optional<Target> origin_form(std::string_view target) {
    if (!target.starts_with('/')) return std::nullopt;
    Target t;
    const auto q = target.find('?');
    t.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) t.query = std::string(target.substr(q + 1));
    return t;
}

// A grant request for a scope: approved at once under a live always-approve rule when the scope
// resolves to an item (using a live grant for it if there is one), else queued for the user.
grants::GrantRequestAnswer file_request(const state::ProxyOps& app, std::string_view text) {
    using Answer = grants::GrantRequestAnswer;
    auto scope = request_queue::ScopeKey::parse(text);
    if (!scope || lookup_service(scope->service) == nullptr) return Answer::Refused;
    if (!app.is_unlocked()) return Answer::Locked;
    const auto now = app.wall_now();
    const auto resolved = app.resolve_scope(scope->service, scope->alias, now);
    const auto rule = app.live_rule(scope->service, scope->alias);
    if (rule && resolved) {
        const auto log_auto_use = [&] {
            if (const auto g = app.grants()->lookup_proxy(scope->service, scope->alias, now))
                [[maybe_unused]] const auto logged = app.log_grant_activity(*g, "auto", zorv_core::payload::GrantLogOp::Use);
        };
        if (!app.grants()->lookup_proxy(scope->service, scope->alias, now)) {
            grants::MintRequest mint;
            mint.item_id = resolved->item_id;
            mint.field = resolved->field;
            mint.service = scope->service;
            mint.alias = scope->alias;
            mint.reason = "auto";
            mint.ttl_secs = rule->ttl_cap;
            if (const auto minted = app.mint_grant(std::move(mint)); !minted)
                return minted.error() == error::IpcError::Locked ? Answer::Locked : Answer::Refused;
        }
        log_auto_use();
        [[maybe_unused]] const auto noted = app.note_rule_use(scope->service, scope->alias);
        return Answer::ApprovedByRule;
    }
    const auto filed = app.file_grant_request(std::move(*scope));
    return filed.outcome.kind == request_queue::EnqueueOutcome::Kind::TooMany ? Answer::TooMany : Answer::Queued;
}

Outcome grant_request(const ProxyContext& ctx, Conn& conn, const Framing& framing) {
    const Outcome refused{plain(400, "refused\n"), true};
    std::string body;
    if (conn.read_body(framing, GRANT_REQUEST_BODY_MAX, body, BODY_STALL) != ReadStatus::Ok) return refused;
    if (!zorv_core::utf8::is_valid(body)) return Outcome{plain(400, "refused\n"), false};
    std::string_view scope = trim(body);
    if (scope.size() >= 2 && scope.front() == '"' && scope.back() == '"') scope = scope.substr(1, scope.size() - 2);
    switch (ctx.requests ? ctx.requests(scope) : file_request(*ctx.app, scope)) {
    case grants::GrantRequestAnswer::Queued: return Outcome{plain(200, "queued\n"), false};
    case grants::GrantRequestAnswer::ApprovedByRule: return Outcome{plain(200, "ok\n"), false};
    case grants::GrantRequestAnswer::TooMany: return Outcome{plain(429, "too many\n"), false};
    case grants::GrantRequestAnswer::Locked: return Outcome{plain(401, UNAUTHORIZED_TEXT), false};
    case grants::GrantRequestAnswer::Refused: break;
    }
    return Outcome{plain(400, "refused\n"), false};
}

Outcome path_routed(const ProxyContext& ctx, Conn& conn, const RequestHead& head, const Framing& framing,
                    const Target& target) {
    const Outcome unauthorised{plain(401, UNAUTHORIZED_TEXT), framing.kind != Framing::Kind::None};
    const auto route = route_path(target.path);
    if (!route) return unauthorised;
    const RegistryService* preset = lookup_service(route->service);
    if (preset == nullptr) return unauthorised;
    const auto& grants = *ctx.app->grants();
    const auto grant = grants.lookup_proxy(route->service, route->alias, ctx.app->wall_now());
    if (!grant) return unauthorised;
    std::optional<std::string_view> query;
    if (target.query) query = *target.query;
    return forward_granted(ctx, conn, head, framing, *grant, *preset, preset->primary_host(), route->rest, query,
                           false, [&] {
                               return grants.lookup_proxy(route->service, route->alias, ctx.app->wall_now())
                                   .has_value();
                           });
}

// Said once per process: the first connection whose owner could not be checked.
void report_owner_unchecked(const state::ProxyOps& app) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fputs("Zorv: the token proxy cannot tell which user a connection comes from: the kernel's socket "
               "diagnostics (NETLINK_SOCK_DIAG) are missing or blocked here, so every proxy client is refused.\n",
               stderr);
    app.proxy_owner_unchecked();
}

// A CONNECT the front door accepts: the host it names, with a live grant for the host's service.
std::optional<std::string> accepted_connect(const ProxyContext& ctx, const RequestHead& head) {
    auto host = connect_host(head.target);
    if (!host || lookup_service_by_host(*host) == nullptr) return std::nullopt;
    if (!ctx.app->grants()->lookup_proxy_host(*host, ctx.app->wall_now())) return std::nullopt;
    return host;
}

} // namespace

void serve_client(int fd, const std::shared_ptr<const ProxyContext>& ctx_ptr) {
    Conn conn(fd);
    const ProxyContext& ctx = *ctx_ptr;
    // Nothing is read, queued or logged for another user's process, nor for one whose user cannot be
    // told; the latter is said once, so that a proxy refusing everyone does not leave its user guessing.
    const auto uid = loopback_peer_uid(fd);
    if (!uid || *uid != ::geteuid()) {
        const bool unchecked = !uid && uid.error() == PeerLookupError::Unavailable;
        if (unchecked) report_owner_unchecked(*ctx.app);
        [[maybe_unused]] const bool sent =
            conn.write_all(serialise(plain(403, unchecked ? OWNER_UNCHECKED_TEXT : "refused\n"), true));
        conn.finish();
        return;
    }
    serve_requests(conn, [&](const RequestHead& head, const Framing& framing) -> std::optional<Outcome> {
        const bool unread_body = framing.kind != Framing::Kind::None;
        if (head.method == "CONNECT") {
            const auto host = accepted_connect(ctx, head);
            if (!host) return Outcome{plain(403, "refused\n"), unread_body};
            [[maybe_unused]] const auto ca = mitm_ca::ensure_ca();
            if (unread_body) return std::nullopt;
            // Bytes that came with the CONNECT, before our answer, are the start of the tunnel (a
            // client that sends its TLS hello at once): the handshake reads them first.
            if (conn.write_all("HTTP/1.1 200 OK\r\n\r\n")) serve_tunnel(conn, ctx, *host);
            return std::nullopt;
        }
        const auto target = origin_form(head.target);
        // Absolute form (a forward-proxy request), or an authority.
        if (!target) return Outcome{plain(400, "refused"), unread_body};
        if (head.method == "POST" && target->path == "/v1/request") return grant_request(ctx, conn, framing);
        return path_routed(ctx, conn, head, framing, *target);
    });
}

} // namespace zorv_app::proxy
