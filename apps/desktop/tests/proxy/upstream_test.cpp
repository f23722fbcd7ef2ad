// Opening an upstream connection apart from sending the request on it: the proxy opens it while a
// request's use event is being saved, and the request may go out only once the save has returned.
// The server presents a leaf of the local CA and gives session tickets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy/mitm_ca.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"
#include "test_process.hpp"
#include "support/upstream_server.hpp"

namespace {

namespace proxy = zorv_app::proxy;
namespace ca = zorv_app::mitm_ca;
using namespace std::chrono_literals;
using zorv_core::test::ScratchDir;

constexpr std::string_view HOST = "api.github.com";
constexpr std::string_view OTHER_HOST = "api.openai.com";

int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return -1;
    port = ntohs(sa.sin_port);
    return fd;
}

// Makes the server `to` take and give tickets under the keys of `from`.
bool share_ticket_keys(SSL_CTX* from, SSL_CTX* to) {
    std::array<unsigned char, 80> keys{};
    return SSL_CTX_get_tlsext_ticket_keys(from, keys.data(), keys.size()) == 1 &&
           SSL_CTX_set_tlsext_ticket_keys(to, keys.data(), keys.size()) == 1;
}

class UpstreamOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZORV_MITM_CA_DIR", (scratch.path() / "ca").c_str(), 1);
        ::setenv("ZORV_SKIP_MITM_TRUST", "1", 1);
        ca::reset_for_tests();
        const auto anchor = ca::ensure_ca();
        ASSERT_TRUE(anchor.has_value());
        listener = listen_loopback(port);
        ASSERT_GE(listener, 0);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        auto made = proxy::tls_config(*anchor, {{std::string(HOST), address}, {std::string(OTHER_HOST), address}});
        ASSERT_TRUE(made.has_value()) << made.error();
        config = *made;
    }
    void TearDown() override {
        if (listener >= 0) ::close(listener);
        ca::reset_for_tests();
        ::unsetenv("ZORV_MITM_CA_DIR");
        ::unsetenv("ZORV_SKIP_MITM_TRUST");
    }

    // Accepts one connection and runs the server's side of the handshake with a leaf for `leaf_host`;
    // the server of each leaf takes back the sessions it gave.
    std::future<std::unique_ptr<proxy::Conn>> serve_handshake(const std::string& leaf_host) {
        auto& server = servers[leaf_host];
        if (!server) server = zorv_app::test::upstream_server_config(leaf_host);
        return serve_handshake(server);
    }
    // The same with the server context given.
    std::future<std::unique_ptr<proxy::Conn>> serve_handshake(std::shared_ptr<SSL_CTX> server) {
        return std::async(std::launch::async, [this, server] {
            std::unique_ptr<proxy::Conn> conn;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return conn;
            conn = std::make_unique<proxy::Conn>(fd);
            if (!server || !conn->accept_tls(server.get(), 30s)) conn.reset();
            return conn;
        });
    }

    // Accepts one connection with a leaf for `leaf_host`, answers one request on it and tells whether
    // the handshake resumed a session; none when the handshake failed.
    template <class Server> std::future<std::optional<bool>> serve_request(const Server& server) {
        return std::async(std::launch::async, [handshake = serve_handshake(server)]() mutable -> std::optional<bool> {
            auto conn = handshake.get();
            if (!conn) return std::nullopt;
            std::string head;
            if (conn->read_head(head, 30s) != proxy::ReadStatus::Ok ||
                !conn->write_all(proxy::serialise(proxy::plain(200, "fine"), true)))
                return std::nullopt;
            return conn->resumed();
        });
    }

    // Opens a connection to `host` and, when `exchange`, sends one request on it and reads the answer
    // (a TLS 1.3 server's sessions arrive with it). Whether the client resumed, or none when it failed.
    std::optional<bool> request(std::string_view host, bool exchange) {
        auto opened = proxy::open_upstream(*config, host);
        if (!opened) return std::nullopt;
        if (exchange) {
            proxy::HeaderMap headers;
            headers.set("host", std::string(host));
            if (!proxy::exchange_upstream(**opened, headers, host, "GET", "/", "", std::nullopt)) return std::nullopt;
        }
        return (*opened)->resumed();
    }

    // Every context's cache, in the order the connections take them, measuring with a clock `ahead`
    // seconds ahead of the system's.
    std::vector<proxy::SessionCache*> caches_running_ahead(const std::shared_ptr<std::atomic<std::time_t>>& ahead) {
        std::vector<proxy::SessionCache*> caches;
        for (std::size_t turn = 0; turn < config->contexts.size(); ++turn) {
            caches.push_back(config->contexts.next().sessions);
            caches.back()->set_clock([ahead] { return std::time(nullptr) + ahead->load(); });
        }
        return caches;
    }

    void wait_for_every_context() {
        for (int waited = 0; config->contexts.ready() < config->contexts.size() && waited < 3000; ++waited)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(config->contexts.ready(), config->contexts.size());
    }

    ScratchDir scratch;
    std::map<std::string, std::shared_ptr<SSL_CTX>> servers;
    int listener = -1;
    std::uint16_t port = 0;
    std::shared_ptr<const proxy::UpstreamConfig> config;
};

TEST_F(UpstreamOpen, OpeningSendsNothingOfTheRequestUntilItIsExchanged) {
    auto serving = serve_handshake(std::string(HOST));
    auto opened = proxy::open_upstream(*config, HOST);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(serving.wait_for(30s), std::future_status::ready);
    auto server = serving.get();
    ASSERT_NE(server, nullptr) << "the handshake failed";

    // The handshake is over on both sides and nothing more is on its way from the client.
    std::array<char, 64> probe{};
    EXPECT_EQ(::recv(server->fd(), probe.data(), probe.size(), MSG_PEEK | MSG_DONTWAIT), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    // The request goes out with the exchange, and its answer comes back.
    auto answering = std::async(std::launch::async, [&server] {
        std::string head;
        if (server->read_head(head, 30s) != proxy::ReadStatus::Ok) return std::string();
        [[maybe_unused]] const bool sent = server->write_all(proxy::serialise(proxy::plain(200, "fine"), true));
        return head;
    });
    proxy::HeaderMap headers;
    headers.set("host", std::string(HOST));
    auto answer =
        proxy::exchange_upstream(**opened, headers, HOST, "GET", "/user", "", std::string_view("a=1"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "fine");
    const std::string head = answering.get();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET https://api.github.com/user?a=1 HTTP/1.1");
}

TEST_F(UpstreamOpen, OpeningChecksTheServersCertificate) {
    // A leaf for another host: the connection is refused before any request could be sent on it.
    auto serving = serve_handshake("api.openai.com");
    const auto opened = proxy::open_upstream(*config, HOST);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), proxy::UpstreamError::Handshake);
    EXPECT_EQ(serving.get(), nullptr);
}

TEST_F(UpstreamOpen, EveryContextTakenInTurnTrustsAndChecksAlike) {
    // One context per processor, each but the first built in the background: once all are ready, twice
    // round them all, every one trusts the extra anchor and refuses a leaf for another host.
    const std::size_t contexts = config->contexts.size();
    EXPECT_EQ(contexts, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    ASSERT_NO_FATAL_FAILURE(wait_for_every_context());
    for (const auto& [leaf_host, trusted] : {std::pair{std::string(HOST), true}, {"api.openai.com", false}}) {
        for (std::size_t turn = 0; turn < 2 * contexts; ++turn) {
            SCOPED_TRACE(leaf_host + " turn " + std::to_string(turn));
            auto serving = serve_handshake(leaf_host);
            const auto opened = proxy::open_upstream(*config, HOST);
            ASSERT_EQ(opened.has_value(), trusted);
            if (!trusted) {
                EXPECT_EQ(opened.error(), proxy::UpstreamError::Handshake);
            }
            EXPECT_EQ(serving.get() != nullptr, trusted);
        }
    }
}

TEST_F(UpstreamOpen, ASessionIsResumedOnceByTheContextThatKeptItAndForItsHostAlone) {
    ASSERT_NO_FATAL_FAILURE(wait_for_every_context());
    const std::size_t contexts = config->contexts.size();
    // The caches in the order the connections take them: a whole round of turns leaves that order as it was.
    std::vector<proxy::SessionCache*> caches;
    for (std::size_t turn = 0; turn < contexts; ++turn) caches.push_back(config->contexts.next().sessions);

    // A round of requests: full handshakes, and every context keeps the sessions the server gave it.
    for (std::size_t turn = 0; turn < contexts; ++turn) {
        auto serving = serve_request(std::string(HOST));
        EXPECT_EQ(request(HOST, true), std::optional<bool>(false));
        EXPECT_EQ(serving.get(), std::optional<bool>(false));
    }
    const std::size_t kept = caches.front()->count(HOST);
    ASSERT_GE(kept, 1u);
    for (const auto* cache : caches) {
        EXPECT_EQ(cache->count(HOST), kept);
        EXPECT_EQ(cache->count(OTHER_HOST), 0u);
    }

    // Another host resumes nothing of the first's, and a server that cannot take the session (here one
    // presenting a leaf for another name) gets a full handshake, checked and refused as ever.
    {
        auto serving = serve_handshake(std::string(OTHER_HOST));
        const auto opened = proxy::open_upstream(*config, OTHER_HOST);
        ASSERT_TRUE(opened.has_value());
        EXPECT_FALSE((*opened)->resumed());
        ASSERT_NE(serving.get(), nullptr);
        auto refusing = serve_handshake(std::string(OTHER_HOST));
        const auto refused = proxy::open_upstream(*config, HOST);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), proxy::UpstreamError::Handshake);
        EXPECT_EQ(refusing.get(), nullptr);
        // Those two turns took one session of HOST; go round to the first context again.
        for (std::size_t turn = 2; turn < contexts; ++turn) (void)config->contexts.next();
    }
    std::size_t left = 0;
    for (const auto* cache : caches) left += cache->count(HOST);
    EXPECT_EQ(left, contexts * kept - 1);

    // Each session kept is resumed once, by its own context; then every turn is a full handshake again.
    std::size_t resumed = 0;
    for (std::size_t turn = 0; turn < left + contexts; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        auto serving = serve_handshake(std::string(HOST));
        const auto opened = proxy::open_upstream(*config, HOST);
        ASSERT_TRUE(opened.has_value());
        auto server = serving.get();
        ASSERT_NE(server, nullptr);
        EXPECT_EQ((*opened)->resumed(), server->resumed());
        if ((*opened)->resumed()) ++resumed;
    }
    EXPECT_EQ(resumed, left);
    for (const auto* cache : caches) EXPECT_EQ(cache->count(HOST), 0u);
}

// A server that keeps its ticket keys but swaps its certificate for one that does not verify (here a
// leaf for another name) is resumed, each resumed connection bringing new sessions, only until the
// chain's time from the full handshake that began it has passed; then the full handshake checks the
// certificate and refuses it. A full handshake begins a chain of its own.
TEST_F(UpstreamOpen, ResumedSessionsEndAFixedTimeAfterTheFullHandshakeThatBeganThem) {
    ASSERT_NO_FATAL_FAILURE(wait_for_every_context());
    const std::size_t contexts = config->contexts.size();
    const auto ahead = std::make_shared<std::atomic<std::time_t>>(0);
    const auto caches = caches_running_ahead(ahead);
    const auto good = zorv_app::test::upstream_server_config(HOST);
    const auto swapped = zorv_app::test::upstream_server_config(OTHER_HOST);
    ASSERT_TRUE(good && swapped);
    ASSERT_TRUE(share_ticket_keys(good.get(), swapped.get()));

    // One round of turns at `seconds` after the first full handshakes, every context once.
    const auto round = [&](std::time_t seconds, const std::shared_ptr<SSL_CTX>& server, std::optional<bool> client,
                           std::optional<bool> served) {
        ahead->store(seconds);
        for (std::size_t turn = 0; turn < contexts; ++turn) {
            SCOPED_TRACE("at " + std::to_string(seconds) + " s, turn " + std::to_string(turn));
            auto serving = serve_request(server);
            EXPECT_EQ(request(HOST, true), client);
            EXPECT_EQ(serving.get(), served);
        }
    };
    const std::time_t chain = proxy::SessionCache::MOST_CHAIN;
    const std::optional<bool> full(false), resumed(true), refused;
    round(0, good, full, full);
    for (const std::time_t seconds : {std::time_t{0}, chain / 2, chain - 60}) round(seconds, swapped, resumed, resumed);
    round(chain + 1, swapped, refused, refused);
    for (const auto* cache : caches) EXPECT_EQ(cache->count(HOST), 0u);

    // The certificate mended, a full handshake begins a new chain, which lasts its own time.
    round(chain + 1, good, full, full);
    round(2 * chain - 60, swapped, resumed, resumed);
    round(2 * chain + 2, swapped, refused, refused);
}

// A server that speaks TLS up to `version` and gives one ticket a connection, each, resumed
// connections' too, with the lifetime `lifetime` (OpenSSL states a session's timeout as its ticket's
// lifetime); when `keys` is given, it takes and gives tickets under that server's keys.
std::shared_ptr<SSL_CTX> ticket_server(std::string_view leaf_host, long lifetime, int version,
                                       SSL_CTX* keys = nullptr) {
    auto server = zorv_app::test::upstream_server_config(leaf_host);
    if (!server || SSL_CTX_set_max_proto_version(server.get(), version) != 1 ||
        SSL_CTX_set_num_tickets(server.get(), 1) != 1)
        return nullptr;
    SSL_CTX_set_timeout(server.get(), lifetime);
    // A resumed connection's session keeps the timeout it was first given; it is set again before
    // each ticket is made of it.
    const auto stamp = [](SSL* ssl, void* seconds) -> int {
        const auto timeout = static_cast<long>(reinterpret_cast<std::intptr_t>(seconds));
        return SSL_SESSION_set_timeout(SSL_get_session(ssl), timeout) == 1 ? 1 : 0;
    };
    if (SSL_CTX_set_session_ticket_cb(server.get(), stamp, nullptr,
                                      reinterpret_cast<void*>(static_cast<std::intptr_t>(lifetime))) != 1)
        return nullptr;
    if (keys != nullptr && !share_ticket_keys(keys, server.get())) return nullptr;
    return server;
}

// A server that states short ticket lifetimes and then swaps in a certificate that does not verify,
// under the same ticket keys: a session is offered only within its own lifetime, and a chain of resumed
// ones only within the first one's, counted from the full handshake; then the full handshake refuses
// the certificate. The cache's clock runs ahead while OpenSSL's own checks, client's and server's, see
// real time and would take every session offered. That clock is real time plus the round's offset, so
// the real seconds a slow run spends between rounds count too: a round that must still resume keeps
// half a minute or more before the lifetime's end; one past it only gets later.
TEST_F(UpstreamOpen, ATicketIsOfferedOnlyWithinItsOwnLifetimeAndItsChainsFirst) {
    ASSERT_NO_FATAL_FAILURE(wait_for_every_context());
    const std::size_t contexts = config->contexts.size();
    const auto ahead = std::make_shared<std::atomic<std::time_t>>(0);
    const auto caches = caches_running_ahead(ahead);
    const std::optional<bool> full(false), resumed(true), refused;
    constexpr std::time_t most_lifetime = 600; // the longest of the lifetimes below
    struct Case {
        const char* name;
        int version;
        long first_lifetime;   // the tickets of the full handshake
        long swapped_lifetime; // the swapped server's, whose resumed connections give tickets too
        std::vector<std::pair<std::time_t, std::optional<bool>>> rounds; // seconds after the full handshake
    };
    const std::vector<Case> cases = {
        {"TLS 1.3, resumed within the first ticket's lifetime, not after it", TLS1_3_VERSION, 120, 600,
         {{30, resumed}, {90, resumed}, {121, refused}}},
        {"TLS 1.3, a later ticket's own shorter lifetime", TLS1_3_VERSION, 600, 10, {{30, resumed}, {45, refused}}},
        {"TLS 1.2, within the ticket's lifetime", TLS1_2_VERSION, 60, 60, {{30, resumed}}},
        {"TLS 1.2, past the ticket's lifetime", TLS1_2_VERSION, 60, 60, {{61, refused}}},
    };
    std::time_t start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto good = ticket_server(HOST, c.first_lifetime, c.version);
        ASSERT_TRUE(good);
        const auto swapped = ticket_server(OTHER_HOST, c.swapped_lifetime, c.version, good.get());
        ASSERT_TRUE(swapped);
        const auto round = [&](std::time_t seconds, const std::shared_ptr<SSL_CTX>& server, std::optional<bool> want) {
            ahead->store(start + seconds);
            for (std::size_t turn = 0; turn < contexts; ++turn) {
                SCOPED_TRACE("at " + std::to_string(seconds) + " s, turn " + std::to_string(turn));
                auto serving = serve_request(server);
                EXPECT_EQ(request(HOST, true), want);
                EXPECT_EQ(serving.get(), want);
            }
        };
        for (const auto* cache : caches) ASSERT_EQ(cache->count(HOST), 0u);
        round(0, good, full);
        for (const auto* cache : caches) ASSERT_GE(cache->count(HOST), 1u);
        for (const auto& [seconds, want] : c.rounds) round(seconds, swapped, want);
        // Whatever is left is dropped, unoffered, once the longest lifetime here has passed.
        ahead->store(start + 2 * most_lifetime);
        for (auto* cache : caches) {
            SSL_SESSION* left = cache->take(HOST);
            EXPECT_EQ(left, nullptr);
            SSL_SESSION_free(left);
            EXPECT_EQ(cache->count(HOST), 0u);
        }
        start += 3 * most_lifetime;
    }
}

} // namespace
