#include "proxy/upstream.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "proxy/upstream_roots.hpp"
#include "proxy/wire.hpp"

namespace zorv_app::proxy {

namespace {

constexpr std::array<std::string_view, 8> hop_by_hop = {"te",         "upgrade",    "trailers",
                                                        "connection", "keep-alive", "transfer-encoding",
                                                        "proxy-authenticate", "proxy-authorization"};

struct X509ListFree {
    void operator()(STACK_OF(X509_INFO) * s) const noexcept { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};

// Adds every certificate of a PEM text to the store; the number added.
std::size_t add_pem(X509_STORE* store, std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return 0;
    std::unique_ptr<STACK_OF(X509_INFO), X509ListFree> infos(PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ERR_clear_error();
    if (!infos) return 0;
    std::size_t added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (info->x509 != nullptr && store != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
        if (info->x509 != nullptr && store == nullptr) ++added;
    }
    ERR_clear_error();
    return added;
}

// A TCP connection to the first address that accepts within the set-up limit, or -1.
int connect_to(const std::string& node, const std::string& service) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo(node.c_str(), service.c_str(), &hints, &found) != 0) return -2;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(UPSTREAM_SETUP).count();
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::poll(&p, 1, static_cast<int>(ms)) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
                 err == 0;
        }
        if (!ok) {
            ::close(fd);
            fd = -1;
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

std::size_t embedded_root_count() { return add_pem(nullptr, UPSTREAM_ROOTS_PEM); }

namespace {

// A client context in `library` (none: OpenSSL's default one) with the proxy's settings, trusting the
// embedded roots and the certificates of `anchor_pem`.
std::expected<std::shared_ptr<SSL_CTX>, std::string> client_context(OSSL_LIB_CTX* library,
                                                                    const std::optional<std::string>& anchor_pem,
                                                                    const std::string& anchor_name) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new_ex(library, nullptr, TLS_client_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
        return std::unexpected(std::string("upstream TLS configuration failed"));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    if (add_pem(store, UPSTREAM_ROOTS_PEM) == 0) return std::unexpected(std::string("no embedded root authority"));
    if (anchor_pem && add_pem(store, *anchor_pem) == 0) return std::unexpected("no certificate in " + anchor_name);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // An upstream that ends a close-delimited body without close_notify still ended it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    return ctx;
}

// The text of a PEM file of at most 1 MiB; empty when it cannot be read.
std::string read_anchor(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::string pem;
    if (!ec && size < (1u << 20)) {
        pem.resize(static_cast<std::size_t>(size));
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            pem.resize(std::fread(pem.data(), 1, pem.size(), f));
            std::fclose(f);
        }
    }
    return pem;
}

// OpenSSL hands a client its new sessions through this callback: with TLS 1.3 as tickets read after
// the handshake, with TLS 1.2 at its end. The host is the one the connection's certificate was checked
// against; a connection without one (none of the proxy's) keeps nothing.
int keep_session(SSL* ssl, SSL_SESSION* session) {
    auto* cache = static_cast<SessionCache*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl), 0);
    return cache != nullptr && host != nullptr && cache->put(host, session) ? 1 : 0;
}

// How long a session may be offered, in seconds from when it came, as the server stated it: a ticket's
// lifetime (in TLS 1.3 the most it may be used for, 0 meaning not at all; in TLS 1.2 advice, where 0
// says nothing), within the session's own timeout; a session without a ticket (TLS 1.2 session ids)
// has the timeout alone.
std::time_t own_lifetime(const SSL_SESSION* session) {
    const std::time_t timeout = std::max<long>(SSL_SESSION_get_timeout(session), 0);
    if (SSL_SESSION_has_ticket(session) != 1) return timeout;
    const auto hint = static_cast<std::time_t>(SSL_SESSION_get_ticket_lifetime_hint(session));
    if (hint == 0 && SSL_SESSION_get_protocol_version(session) != TLS1_3_VERSION) return timeout;
    return std::min(hint, timeout);
}

// When a session stops being offered is kept on the session itself, in its extra data, measured with
// the cache's clock: its own end, set when it comes, and its chain's. OpenSSL copies that data into the
// session a new ticket makes of the connection's current one, so every session that a chain of resumed
// connections brings carries the chain's end set after the full handshake that began it (its own end
// is set anew). A session that a full handshake made has no chain's end yet.
enum class End : std::uint8_t { Own, Chain };

int end_index(End which) {
    static const std::array<int, 2> index = {SSL_SESSION_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr),
                                             SSL_SESSION_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr)};
    return index[static_cast<std::size_t>(which)];
}

std::optional<std::time_t> end_of(const SSL_SESSION* session, End which) {
    const void* end = SSL_SESSION_get_ex_data(session, end_index(which));
    if (end == nullptr) return std::nullopt;
    return static_cast<std::time_t>(reinterpret_cast<std::uintptr_t>(end));
}

bool set_end(SSL_SESSION* session, End which, std::time_t end) {
    return end_index(which) >= 0 &&
           SSL_SESSION_set_ex_data(session, end_index(which),
                                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(end))) == 1;
}

// Whether `session` may still be offered at `at`: before its own end and its chain's.
bool offerable(const SSL_SESSION* session, std::time_t at) {
    const auto own = end_of(session, End::Own);
    const auto chain = end_of(session, End::Chain);
    return own && chain && at < *own && at < *chain;
}

} // namespace

void SessionCache::serve(SSL_CTX* ctx) {
    SSL_CTX_set_app_data(ctx, this);
    // OpenSSL's own cache is a server's: a client looks its sessions up itself.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keep_session);
}

SessionCache::~SessionCache() {
    for (auto& [host, sessions] : by_host_)
        for (SSL_SESSION* session : sessions) SSL_SESSION_free(session);
}

void SessionCache::set_clock(Clock clock) {
    std::lock_guard held(mutex_);
    clock_ = std::move(clock);
}

std::time_t SessionCache::now() const { return clock_ ? clock_() : std::time(nullptr); }

SSL_SESSION* SessionCache::take(std::string_view host) {
    std::lock_guard held(mutex_);
    const auto it = by_host_.find(host);
    if (it == by_host_.end()) return nullptr;
    const std::time_t at = now();
    auto& sessions = it->second;
    while (!sessions.empty()) {
        SSL_SESSION* newest = sessions.back();
        sessions.pop_back();
        if (offerable(newest, at) && SSL_SESSION_is_resumable(newest) == 1) return newest;
        SSL_SESSION_free(newest);
    }
    return nullptr;
}

bool SessionCache::put(std::string_view host, SSL_SESSION* session) {
    if (SSL_SESSION_is_resumable(session) != 1) return false;
    std::lock_guard held(mutex_);
    const std::time_t at = now();
    const std::time_t lifetime = own_lifetime(session);
    if (lifetime == 0 || !set_end(session, End::Own, at + lifetime)) return false;
    // The first session after a full handshake: its chain lasts as long as that session may be offered,
    // at most MOST_CHAIN.
    if (!end_of(session, End::Chain) && !set_end(session, End::Chain, at + std::min(lifetime, MOST_CHAIN)))
        return false;
    if (!offerable(session, at)) return false;
    auto it = by_host_.find(host);
    if (it == by_host_.end()) {
        if (by_host_.size() >= MOST_HOSTS) return false;
        it = by_host_.emplace(std::string(host), std::deque<SSL_SESSION*>{}).first;
    }
    auto& sessions = it->second;
    sessions.push_back(session);
    if (sessions.size() > MOST_PER_HOST) {
        SSL_SESSION_free(sessions.front());
        sessions.pop_front();
    }
    return true;
}

std::size_t SessionCache::count(std::string_view host) const {
    std::lock_guard held(mutex_);
    const auto it = by_host_.find(host);
    return it == by_host_.end() ? 0 : it->second.size();
}

ClientContexts::ClientContexts(std::shared_ptr<SSL_CTX> first, Build build, std::size_t count) {
    first_.ctx = std::move(first);
    first_.sessions.serve(first_.ctx.get());
    first_.ready = true;
    for (std::size_t i = 1; i < count; ++i) others_.push_back(std::make_unique<Slot>());
    if (others_.empty()) return;
    try {
        builder_ = std::jthread([this, build = std::move(build)](const std::stop_token& stop) {
            for (auto& other : others_) {
                if (stop.stop_requested()) return;
                std::shared_ptr<OSSL_LIB_CTX> library(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
                if (!library || OSSL_PROVIDER_load(library.get(), "default") == nullptr) continue;
                auto ctx = build(library.get());
                if (!ctx) continue;
                // The system's TLS settings reach every context alike; the security level is made sure of.
                SSL_CTX_set_security_level(ctx.get(), SSL_CTX_get_security_level(first_.ctx.get()));
                other->sessions.serve(ctx.get());
                other->library = std::move(library);
                other->ctx = std::move(ctx);
                other->ready.store(true, std::memory_order_release);
            }
        });
    } catch (const std::system_error&) {
        // No thread: every turn goes to the first.
    }
}

ClientContexts::~ClientContexts() = default;

ClientContexts::Turn ClientContexts::next() const {
    const std::size_t turn = turn_.fetch_add(1, std::memory_order_relaxed) % size();
    const Slot& slot = turn == 0 ? first_ : *others_[turn - 1];
    const Slot& ready = slot.ready.load(std::memory_order_acquire) ? slot : first_;
    return {ready.ctx.get(), &ready.sessions};
}

std::size_t ClientContexts::ready() const noexcept {
    return 1 + static_cast<std::size_t>(std::count_if(others_.begin(), others_.end(), [](const auto& other) {
               return other->ready.load(std::memory_order_acquire);
           }));
}

std::expected<std::shared_ptr<const UpstreamConfig>, std::string>
tls_config(const std::optional<std::filesystem::path>& extra_anchor,
           std::map<std::string, std::string, std::less<>> addresses) {
    std::optional<std::string> anchor_pem;
    std::string anchor_name;
    if (extra_anchor) {
        anchor_pem = read_anchor(*extra_anchor);
        anchor_name = extra_anchor->string();
    }
    auto first = client_context(nullptr, anchor_pem, anchor_name);
    if (!first) return std::unexpected(std::move(first.error()));
    const std::size_t count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    auto build = [anchor_pem, anchor_name](OSSL_LIB_CTX* library) -> std::shared_ptr<SSL_CTX> {
        auto made = client_context(library, anchor_pem, anchor_name);
        return made ? std::move(*made) : nullptr;
    };
    return std::make_shared<const UpstreamConfig>(std::move(*first), std::move(build), count, std::move(addresses));
}

std::expected<std::unique_ptr<Conn>, UpstreamError> open_upstream(const UpstreamConfig& config,
                                                                   std::string_view host) {
    std::string node(host);
    std::string service = "443";
    if (const auto it = config.addresses.find(host); it != config.addresses.end()) {
        const auto colon = it->second.rfind(':');
        node = it->second.substr(0, colon);
        service = it->second.substr(colon + 1);
    }
    const int fd = connect_to(node, service);
    if (fd == -2) return std::unexpected(UpstreamError::Resolve);
    if (fd < 0) return std::unexpected(UpstreamError::Connect);
    auto conn = std::make_unique<Conn>(fd);
    const auto turn = config.contexts.next();
    const std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> resume(turn.sessions->take(host), SSL_SESSION_free);
    if (!conn->connect_tls(turn.ctx, host, UPSTREAM_SETUP, resume.get()))
        return std::unexpected(UpstreamError::Handshake);
    return conn;
}

std::expected<Response, UpstreamError>
exchange_upstream(Conn& conn, const HeaderMap& headers, std::string_view host, std::string_view method,
                  std::string_view path, std::string_view body, std::optional<std::string_view> query) {
    std::string request(method);
    request += " https://";
    request += host;
    request += path;
    if (query) {
        request += '?';
        request += *query;
    }
    request += " HTTP/1.1\r\n";
    for (const auto& e : headers.entries()) {
        if (e.name == "content-length") continue;
        for (const auto& v : e.values) {
            request += e.name;
            request += ": ";
            request += v;
            request += "\r\n";
        }
    }
    // Framed by the buffered body alone, whatever the client's own headers said.
    if (!body.empty() || (method != "GET" && method != "HEAD"))
        request += "content-length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    const bool sent = conn.write_all(request) && conn.write_all(body);
    OPENSSL_cleanse(request.data(), request.size());
    if (!sent) return std::unexpected(UpstreamError::Request);

    for (;;) {
        std::string head_text;
        if (conn.read_head(head_text, std::nullopt) != ReadStatus::Ok) return std::unexpected(UpstreamError::Response);
        auto head = parse_response_head(head_text);
        if (!head) return std::unexpected(UpstreamError::Response);
        if (head->status >= 100 && head->status < 200 && head->status != 101) continue;
        const auto framing = response_framing(*head, method);
        if (!framing) return std::unexpected(UpstreamError::Response);
        Response response;
        response.status = head->status;
        response.reason = head->reason;
        for (const auto& e : head->headers.entries()) {
            if (std::ranges::find(hop_by_hop, e.name) != hop_by_hop.end()) continue;
            for (const auto& v : e.values) response.headers.append(e.name, v);
        }
        response.no_body = framing->kind == Framing::Kind::None;
        const ReadStatus got = conn.read_body(*framing, UPSTREAM_BODY_MAX, response.body, std::nullopt);
        if (got == ReadStatus::TooLarge) return std::unexpected(UpstreamError::TooLarge);
        if (got != ReadStatus::Ok) return std::unexpected(UpstreamError::Response);
        if (!response.no_body) response.headers.erase("content-length");
        conn.ended();
        return response;
    }
}

std::expected<Response, UpstreamError>
forward_upstream(const HeaderMap& headers, const UpstreamConfig& config, std::string_view host,
                 std::string_view method, std::string_view path, std::string_view body,
                 std::optional<std::string_view> query) {
    auto conn = open_upstream(config, host);
    if (!conn) return std::unexpected(conn.error());
    return exchange_upstream(**conn, headers, host, method, path, body, query);
}

} // namespace zorv_app::proxy
