#include "proxy/mitm_ca.hpp"
#include "proxy/server.hpp"

namespace zorv_app::proxy {

namespace {

// The path and query of an inner request target. Origin form as sent; an absolute target gives only
// its path and query (the destination stays the tunnel's host); anything else none.
std::optional<std::pair<std::string, std::optional<std::string>>> inner_target(std::string_view target) {
    if (!target.starts_with('/')) {
        const auto scheme = target.find("://");
        if (scheme == std::string_view::npos) return std::nullopt;
        const auto slash = target.find_first_of("/?", scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    const auto q = target.find('?');
    const std::string_view before_query = target.substr(0, q);
    std::string path(before_query.empty() ? std::string_view("/") : before_query);
    std::optional<std::string> query;
    if (q != std::string_view::npos) query = std::string(target.substr(q + 1));
    return std::pair{std::move(path), std::move(query)};
}

Outcome handle_inner(const ProxyContext& ctx, Conn& conn, const RequestHead& head, const Framing& framing,
                     const std::string& host) {
    const bool unread_body = framing.kind != Framing::Kind::None;
    const RegistryService* preset = lookup_service_by_host(host);
    if (preset == nullptr) return Outcome{plain(403, "refused\n"), unread_body};
    const auto& grants = *ctx.app->grants();
    const auto grant = grants.lookup_proxy_host(host, ctx.app->wall_now());
    if (!grant) return Outcome{plain(401, UNAUTHORIZED_TEXT), unread_body};
    const auto target = inner_target(head.target);
    if (!target) return Outcome{plain(400, "refused"), true};
    std::optional<std::string_view> query;
    if (target->second) query = *target->second;
    return forward_granted(ctx, conn, head, framing, *grant, *preset, host, target->first, query, true,
                           [&] { return grants.lookup_proxy_host(host, ctx.app->wall_now()).has_value(); });
}

} // namespace

void serve_tunnel(Conn& conn, const ProxyContext& ctx, const std::string& host) {
    // The front door checked the grant before its 200; a grant gone since gets no handshake at all.
    if (!ctx.app->grants()->lookup_proxy_host(host, ctx.app->wall_now())) return;
    // The leaf is chosen by the CONNECT host alone; the client's server name is never consulted.
    const auto config = mitm_ca::server_config_for(host);
    if (!config) return;
    if (!conn.accept_tls(config->get(), HEAD_TIME)) return;
    serve_requests(conn, [&](const RequestHead& head, const Framing& framing) -> std::optional<Outcome> {
        return handle_inner(ctx, conn, head, framing, host);
    });
}

} // namespace zorv_app::proxy
