#pragma once
// Upstream forwarding: one checked and rewritten request sent to port 443 of a preset host over a
// fresh TLS connection (nothing pooled), its complete answer read and returned without hop-by-hop
// headers. Trust comes from the root authorities embedded at build time, never the system store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/http_head.hpp"
#include "proxy/rewrite.hpp"
#include "proxy/upstream_error.hpp"
#include "proxy/wire.hpp"

using SSL_CTX = struct ssl_ctx_st;

namespace zorv_app::proxy {

// The TLS client configuration of one proxy run.
struct UpstreamConfig {
    std::shared_ptr<SSL_CTX> ctx;
    // Where to connect for a host instead of resolving it ("127.0.0.1:PORT"); empty in the program,
    // set by the headless shell so tests can stand a local server in for a preset host. The TLS name
    // check still uses the host.
    std::map<std::string, std::string, std::less<>> addresses;
};

// TLS 1.2 and 1.3, peer verification against the embedded roots (plus `extra_anchor`, a PEM file,
// when given) and the host name; no client certificate, no ALPN. An error text when it cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<const UpstreamConfig>, std::string>
tls_config(const std::optional<std::filesystem::path>& extra_anchor = std::nullopt,
           std::map<std::string, std::string, std::less<>> addresses = {});

// The number of root authorities embedded.
[[nodiscard]] std::size_t embedded_root_count();

// A fresh TLS connection to port 443 of `host` (or its stand-in address), its handshake done and the
// host's certificate checked; nothing of a request sent yet. Connecting and the handshake have 30 s
// each.
[[nodiscard]] std::expected<std::unique_ptr<Conn>, UpstreamError> open_upstream(const UpstreamConfig& config,
                                                                                std::string_view host);

// Sends "METHOD https://host/path[?query] HTTP/1.1" with the headers in map order and the body
// (framed by its length) on a connection `open_upstream` made for `host`, and reads the answer,
// interim 1xx answers skipped. The answer is awaited without limit; its body may hold 256 MiB.
[[nodiscard]] std::expected<Response, UpstreamError>
exchange_upstream(Conn& conn, const HeaderMap& headers, std::string_view host, std::string_view method,
                  std::string_view path, std::string_view body, std::optional<std::string_view> query);

// `open_upstream`, then `exchange_upstream` on that connection.
[[nodiscard]] std::expected<Response, UpstreamError>
forward_upstream(const HeaderMap& headers, const UpstreamConfig& config, std::string_view host,
                 std::string_view method, std::string_view path, std::string_view body,
                 std::optional<std::string_view> query);

} // namespace zorv_app::proxy
