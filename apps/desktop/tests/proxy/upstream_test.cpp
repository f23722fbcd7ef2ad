// Opening an upstream connection in two steps: the TLS hello goes out without waiting for the server,
// and nothing of the request is sent before the caller finishes the handshake. The server is the
// local CA's TLS server, which reads the client's hello off the socket only when the test lets it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "proxy/mitm_ca.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"
#include "test_process.hpp"

namespace {

namespace proxy = zorv_app::proxy;
namespace ca = zorv_app::mitm_ca;
using namespace std::chrono_literals;
using zorv_core::test::ScratchDir;

constexpr std::string_view HOST = "api.github.com";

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

// What the server saw of the client before it answered anything.
struct FirstBytes {
    std::string bytes;
};

class UpstreamStart : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZORV_MITM_CA_DIR", (scratch.path() / "ca").c_str(), 1);
        ::setenv("ZORV_SKIP_MITM_TRUST", "1", 1);
        ca::reset_for_tests();
        const auto anchor = ca::ensure_ca();
        ASSERT_TRUE(anchor.has_value());
        listener = listen_loopback(port);
        ASSERT_GE(listener, 0);
        auto made = proxy::tls_config(*anchor, {{std::string(HOST), "127.0.0.1:" + std::to_string(port)}});
        ASSERT_TRUE(made.has_value()) << made.error();
        config = *made;
    }
    void TearDown() override {
        if (listener >= 0) ::close(listener);
        ca::reset_for_tests();
        ::unsetenv("ZORV_MITM_CA_DIR");
        ::unsetenv("ZORV_SKIP_MITM_TRUST");
    }

    // Accepts one connection and returns what arrived on it within a moment, left unread on the
    // socket (peeked), with the accepted descriptor.
    std::pair<int, FirstBytes> accept_and_peek() {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        FirstBytes seen;
        if (fd < 0) return {fd, seen};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) == 1) {
            std::array<char, 4096> buf{};
            const auto got = ::recv(fd, buf.data(), buf.size(), MSG_PEEK);
            if (got > 0) seen.bytes.assign(buf.data(), static_cast<std::size_t>(got));
        }
        return {fd, seen};
    }

    ScratchDir scratch;
    int listener = -1;
    std::uint16_t port = 0;
    std::shared_ptr<const proxy::UpstreamConfig> config;
};

TEST_F(UpstreamStart, TheHelloGoesOutAtOnceAndTheRequestOnlyWhenTheCallerFinishes) {
    // The server answers nothing until the test has looked: a start that waited for it would not return.
    auto starting = std::async(std::launch::async, [&] { return proxy::start_upstream(*config, HOST); });
    auto [fd, first] = accept_and_peek();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(starting.wait_for(10s), std::future_status::ready) << "the start waited for the server";
    auto started = starting.get();
    ASSERT_TRUE(started.has_value());

    // A TLS handshake record carrying the host's name, and nothing else yet.
    ASSERT_GE(first.bytes.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(first.bytes[0]), 0x16);
    EXPECT_NE(first.bytes.find(HOST), std::string::npos);

    // Now the server runs its side of the handshake and reads one request.
    auto serving = std::async(std::launch::async, [fd] {
        proxy::Conn conn(fd);
        const auto server = ca::server_config_for(HOST);
        std::optional<std::string> head;
        if (!server || !conn.accept_tls(server->get(), 30s)) return head;
        std::string text;
        if (conn.read_head(text, 30s) != proxy::ReadStatus::Ok) return head;
        head = text;
        [[maybe_unused]] const bool sent = conn.write_all(proxy::serialise(proxy::plain(200, "fine"), true));
        return head;
    });
    proxy::HeaderMap headers;
    headers.set("host", std::string(HOST));
    auto answer = proxy::finish_upstream(**started, headers, HOST, "GET", "/user", "", std::string_view("a=1"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "fine");
    const auto head = serving.get();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->substr(0, head->find("\r\n")), "GET https://api.github.com/user?a=1 HTTP/1.1");
}

TEST_F(UpstreamStart, FinishingStillChecksTheServersCertificate) {
    // A leaf for another host: the hello goes out, the handshake fails when it is finished.
    auto starting = std::async(std::launch::async, [&] { return proxy::start_upstream(*config, HOST); });
    auto [fd, first] = accept_and_peek();
    ASSERT_GE(fd, 0);
    auto started = starting.get();
    ASSERT_TRUE(started.has_value());
    auto serving = std::async(std::launch::async, [fd] {
        proxy::Conn conn(fd);
        const auto other = ca::server_config_for("api.openai.com");
        return other && conn.accept_tls(other->get(), 30s);
    });
    const auto answer = proxy::finish_upstream(**started, {}, HOST, "GET", "/", "", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), proxy::UpstreamError::Handshake);
    EXPECT_FALSE(serving.get());
}

} // namespace
