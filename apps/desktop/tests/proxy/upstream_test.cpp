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
    std::vector<proxy::SessionCache*> caches;
    for (std::size_t turn = 0; turn < contexts; ++turn) {
        caches.push_back(config->contexts.next().sessions);
        caches.back()->set_clock([ahead] { return std::time(nullptr) + ahead->load(); });
    }
    const auto good = zorv_app::test::upstream_server_config(HOST);
    const auto swapped = zorv_app::test::upstream_server_config(OTHER_HOST);
    ASSERT_TRUE(good && swapped);
    std::array<unsigned char, 80> ticket_keys{};
    ASSERT_EQ(SSL_CTX_get_tlsext_ticket_keys(good.get(), ticket_keys.data(), ticket_keys.size()), 1);
    ASSERT_EQ(SSL_CTX_set_tlsext_ticket_keys(swapped.get(), ticket_keys.data(), ticket_keys.size()), 1);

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

} // namespace
