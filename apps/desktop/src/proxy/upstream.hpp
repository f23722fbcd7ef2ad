#pragma once
// Upstream forwarding: one checked and rewritten request sent to port 443 of a preset host over a
// fresh TLS connection (no connection pooled; a session the host gave before is resumed), its complete
// answer read and returned without hop-by-hop headers. Trust comes from the root authorities embedded
// at build time, never the system store.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy/http_head.hpp"
#include "proxy/rewrite.hpp"
#include "proxy/upstream_error.hpp"
#include "proxy/wire.hpp"

using SSL_CTX = struct ssl_ctx_st;
using OSSL_LIB_CTX = struct ossl_lib_ctx_st;

namespace zorv_app::proxy {

// The sessions upstream servers gave one client context, kept by host name so that a later connection
// to the same host can resume one instead of running a full handshake (no certificate is then sent,
// parsed or checked again: the session carries the result of the check made when it began). A session
// is offered once, as TLS 1.3 asks of its tickets; a server that declines it gets a full handshake,
// checked as ever. No session is offered past its own lifetime as the server stated it (a ticket's
// lifetime; TLS 1.3 allows no use after it). A resumed connection brings new sessions of its own,
// which would carry that one check on without end: every session of such a chain is offered only
// until the first session's lifetime, at most `MOST_CHAIN`, has passed since the full handshake that
// began it, and the next connection after that runs a full handshake with the certificate checked
// again. Sessions are kept for at most `MOST_HOSTS` hosts, `MOST_PER_HOST` each, newest first.
class SessionCache {
public:
    static constexpr std::size_t MOST_HOSTS = 32;
    static constexpr std::size_t MOST_PER_HOST = 32;
    static constexpr std::time_t MOST_CHAIN = 3600;
    // The wall-clock time in seconds that lifetimes are measured with.
    using Clock = std::function<std::time_t()>;

    // Keeps the sessions of the connections made with `ctx` (which must not outlive the cache).
    void serve(SSL_CTX* ctx);
    SessionCache() = default;
    ~SessionCache();
    SessionCache(const SessionCache&) = delete;
    SessionCache& operator=(const SessionCache&) = delete;

    // The newest session of `host` that has outlived neither its own lifetime nor its chain, nor been
    // made unresumable, taken out of the cache (the caller frees it); none when there is none.
    [[nodiscard]] SSL_SESSION* take(std::string_view host);
    // Keeps `session` (the cache takes the reference) for `host`; false when it is not kept.
    bool put(std::string_view host, SSL_SESSION* session);
    // The sessions kept for `host`.
    [[nodiscard]] std::size_t count(std::string_view host) const;
    // Measures with `clock` instead of the system's (tests that let hours pass).
    void set_clock(Clock clock);

private:
    [[nodiscard]] std::time_t now() const;

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<SSL_SESSION*>, std::less<>> by_host_;
    Clock clock_;
};

// Client contexts alike in every setting and trust anchor, each but the first in an OpenSSL library
// context of its own, taken in turn by the connections, each with its own session cache. OpenSSL 3.0
// finds the decoder of a peer certificate's key under locks of the library context, so handshakes that
// share one context queue on those locks when dozens run at once. The first is built with the
// configuration (its errors are the configuration's); the others, about 20 ms each, on a thread of
// their own, so that no request waits for one: until a context is ready, and for good if it cannot be
// built, its turns go to the first.
class ClientContexts {
public:
    using Build = std::function<std::shared_ptr<SSL_CTX>(OSSL_LIB_CTX*)>;
    // `count` contexts in all (at least the first); `build` makes one in the library context given.
    ClientContexts(std::shared_ptr<SSL_CTX> first, Build build, std::size_t count);
    // Stops the building after the context being built.
    ~ClientContexts();
    ClientContexts(const ClientContexts&) = delete;
    ClientContexts& operator=(const ClientContexts&) = delete;

    struct Turn {
        SSL_CTX* ctx;
        SessionCache* sessions;
    };

    [[nodiscard]] SSL_CTX* first() const noexcept { return first_.ctx.get(); }
    // The context of the next turn, with its session cache.
    [[nodiscard]] Turn next() const;
    [[nodiscard]] std::size_t size() const noexcept { return others_.size() + 1; }
    // How many are ready, the first among them.
    [[nodiscard]] std::size_t ready() const noexcept;

private:
    struct Slot {
        // Declared before the context that lives in it, so that it is freed after; the sessions, made
        // in that context, are freed before either.
        std::shared_ptr<OSSL_LIB_CTX> library;
        std::shared_ptr<SSL_CTX> ctx;
        mutable SessionCache sessions;
        std::atomic<bool> ready{false};
    };
    Slot first_;
    std::vector<std::unique_ptr<Slot>> others_;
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
// (at most eight), each with its session cache. An error text when it cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<const UpstreamConfig>, std::string>
tls_config(const std::optional<std::filesystem::path>& extra_anchor = std::nullopt,
           std::map<std::string, std::string, std::less<>> addresses = {});

// The number of root authorities embedded.
[[nodiscard]] std::size_t embedded_root_count();

// A fresh TLS connection to port 443 of `host` (or its stand-in address), its handshake done and the
// host's certificate checked (or a session the host gave before resumed); nothing of a request sent
// yet. Connecting and the handshake have 30 s each.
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
