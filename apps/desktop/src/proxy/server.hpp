#pragma once
// The proxy's HTTP serving: the loopback front door (CONNECT, grant requests, path-routed requests)
// and the intercepted tunnel behind an accepted CONNECT. Each connection is served on its own thread
// with blocking, deadline-bounded I/O; requests on a connection are answered strictly in order.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grants/grant_requests.hpp"
#include "grants/grants.hpp"
#include "grants/presets.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"
#include "state/proxy.hpp"

namespace zorv_app::proxy {

// What every connection of one proxy run shares.
struct ProxyContext {
    std::shared_ptr<const state::ProxyOps> app;
    std::shared_ptr<const UpstreamConfig> upstream;
    // Files grant requests; empty: the state's request queue and always-approve rules decide.
    grants::GrantRequestPort requests;
};

// Serves one accepted loopback connection until it closes; owns the descriptor. A peer socket owned
// by another user gets 403 "refused\n" and the connection closes before anything is read.
void serve_client(int fd, const std::shared_ptr<const ProxyContext>& ctx);

// The tunnel after a CONNECT was answered 200: TLS with the host's leaf, then HTTP/1.1 requests,
// each checked against the live grants on its own.
void serve_tunnel(Conn& conn, const ProxyContext& ctx, const std::string& host);

// What one handled request leads to.
struct Outcome {
    Response response;
    bool close = false; // the connection ends after the answer
};

// Reads requests one after another on the connection and writes what `handle` answers, until the
// client closes, a limit of time or size runs out, a head is malformed or ambiguous (400 "refused"
// and close), an outcome asks to close, or `handle` answers none (it took the connection over).
void serve_requests(Conn& conn,
                    const std::function<std::optional<Outcome>(const RequestHead&, const Framing&)>& handle);

// Steps shared by path-routed and tunnelled requests once a live grant was found: expose the field,
// confirm the grant with `still_live`, rewrite the headers, read the body, log the use, forward to
// `host` (its connection opened while the log's save runs, the request sent only after it). `path`
// and `query` must pass the upstream character checks or the answer is 502 after the use was logged.
// The secret is wiped on every path.
[[nodiscard]] Outcome forward_granted(const ProxyContext& ctx, Conn& conn, const RequestHead& head,
                                      const Framing& framing, const grants::LiveGrant& grant,
                                      const RegistryService& preset, std::string_view host,
                                      std::string_view path, std::optional<std::string_view> query,
                                      bool path_escapes_allowed, const std::function<bool()>& still_live);

} // namespace zorv_app::proxy
