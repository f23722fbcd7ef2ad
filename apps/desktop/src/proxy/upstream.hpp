#pragma once
// Upstream forwarding: one checked and rewritten request sent to port 443 of a preset host over a
// fresh TLS connection (nothing pooled), its complete answer read and returned without hop-by-hop
// headers. Trust comes from the root authorities embedded at build time, never the system store.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/http_head.hpp"
#include "proxy/rewrite.hpp"
#include "proxy/upstream_error.hpp"
#include "proxy/wire.hpp"

using SSL_CTX = struct ssl_ctx_st;
using OSSL_LIB_CTX = struct ossl_lib_ctx_st;

namespace zorv_app::proxy {

// Client contexts alike in every setting and trust anchor, each but the first in an OpenSSL library
// context of its own, taken in turn by the connections. OpenSSL 3.0 finds the decoder of a peer
// certificate's key under locks of the library context, so handshakes that share one context queue
// on those locks when dozens run at once. The first is built with the configuration (its errors are
// the configuration's); the others, about 20 ms each, on a thread of their own, so that no request
// waits for one: until a context is ready, and for good if it cannot be built, its turns go to the first.
class ClientContexts {
public:
    using Build = std::function<std::shared_ptr<SSL_CTX>(OSSL_LIB_CTX*)>;
    // `count` contexts in all (at least the first); `build` makes one in the library context given.
    ClientContexts(std::shared_ptr<SSL_CTX> first, Build build, std::size_t count);
    // Stops the building after the context being built.
    ~ClientContexts();
    ClientContexts(const ClientContexts&) = delete;
    ClientContexts& operator=(const ClientContexts&) = delete;

    [[nodiscard]] SSL_CTX* first() const noexcept { return first_.get(); }
    // The context of the next turn.
    [[nodiscard]] SSL_CTX* next() const;
    [[nodiscard]] std::size_t size() const noexcept { return others_.size() + 1; }
    // How many are ready, the first among them.
    [[nodiscard]] std::size_t ready() const noexcept;

private:
    struct Other {
        // Declared before the context that lives in it, so that it is freed after.
        std::shared_ptr<OSSL_LIB_CTX> library;
        std::shared_ptr<SSL_CTX> ctx;
        std::atomic<bool> ready{false};
    };
    std::shared_ptr<SSL_CTX> first_;
    std::vector<std::unique_ptr<Other>> others_;
    mutable std::atomic<std::size_t> turn_{0};
    // Last, so that it is stopped and joined before the contexts it builds are freed.
    std::jthread builder_;
};

// The TLS client configuration of one proxy run.
struct UpstreamConfig {
    UpstreamConfig(std::shared_ptr<SSL_CTX> first, ClientContexts::Build build, std::size_t count,
                   std::map<std::string, std::string, std::less<>> addresses_)
        : contexts(std::move(first), std::move(build), count), addresses(std::move(addresses_)) {}

    ClientContexts contexts;
    // Where to connect for a host instead of resolving it ("127.0.0.1:PORT"); empty in the program,
    // set by the headless shell so tests can stand a local server in for a preset host. The TLS name
    // check still uses the host.
    std::map<std::string, std::string, std::less<>> addresses;
};

// TLS 1.2 and 1.3, peer verification against the embedded roots (plus `extra_anchor`, a PEM file,
// read once, when given) and the host name; no client certificate, no ALPN. One context per processor
// (at most eight). An error text when it cannot be built.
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
