// The token proxy's cost per request. N requests on one keep-alive connection, straight to a local
// HTTPS upstream and through the intercepted tunnel to it, side by side (p50 and p99). Each proxied
// request pays two costs on purpose: the awaited save of its use event (the secret never leaves
// before its use is on disk) and a fresh upstream connection (nothing pooled); both are measured on
// their own here. ProxyAddedWork reports the proxy's own work: tunnel p50 minus direct p50, minus the
// save's p50, minus the fresh connection's cost (one forward on a new connection minus direct p50).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "open_state.hpp"
#include "proxy/lifecycle.hpp"
#include "proxy/mitm_ca.hpp"
#include "proxy/server.hpp"
#include "proxy/upstream.hpp"
#include "proxy/wire.hpp"

namespace {

namespace proxy = zorv_app::proxy;
using Clock = std::chrono::steady_clock;
constexpr std::string_view HOST = "api.github.com";
constexpr int REQUESTS = 400;

int listen_any(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        std::abort();
    port = ntohs(sa.sin_port);
    return fd;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    return fd;
}

// Everything the benchmarks share: a vault, the local CA, an upstream that presents a leaf of that CA
// for the preset host, and a running proxy whose upstream trusts it.
struct World {
    zorv_bench::OpenState state{50, zorv_core::format::BUCKET_1_MIB};
    std::filesystem::path ca_dir = state.dir.path() / "ca";
    std::uint16_t upstream_port = 0;
    std::uint16_t proxy_port = 0;
    std::shared_ptr<const proxy::UpstreamConfig> upstream;
    std::unique_ptr<proxy::ProxyService> service;
    zorv_app::grants::LiveGrant grant;
    std::map<std::string, double> p50_us;

    World() {
        ::setenv("ZORV_MITM_CA_DIR", ca_dir.c_str(), 1);
        ::setenv("ZORV_SKIP_MITM_TRUST", "1", 1);
        const auto ca = zorv_app::mitm_ca::ensure_ca();
        if (!ca) std::abort();
        const int listener = listen_any(upstream_port);
        std::thread([listener] {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::thread([fd] {
                    proxy::Conn conn(fd);
                    const auto config = zorv_app::mitm_ca::server_config_for(HOST);
                    if (!config || !conn.accept_tls(config->get(), std::chrono::seconds(30))) return;
                    proxy::serve_requests(conn, [](const proxy::RequestHead&, const proxy::Framing&) {
                        return std::optional<proxy::Outcome>(proxy::Outcome{proxy::plain(200, "{\"ok\":true}"), false});
                    });
                }).detach();
            }
        }).detach();
        std::map<std::string, std::string, std::less<>> addresses{
            {std::string(HOST), "127.0.0.1:" + std::to_string(upstream_port)}};
        auto cfg = proxy::tls_config(*ca, addresses);
        if (!cfg) std::abort();
        upstream = *cfg;
        const int probe = listen_any(proxy_port);
        ::close(probe);
        proxy::ProxyOptions options;
        options.port = proxy_port;
        options.extra_anchor = *ca;
        options.addresses = addresses;
        auto app = state.app;
        service = std::make_unique<proxy::ProxyService>([app] { return app; }, std::move(options));
        if (!service->ensure_proxy()) std::abort();
        zorv_app::grants::MintRequest mint;
        mint.item_id = "000000000000000000000000000000ee";
        mint.field = "password";
        mint.service = "github";
        mint.alias = "bench";
        mint.ttl_secs = 3600;
        if (!state.app->mint_grant(std::move(mint))) std::abort();
        grant = *state.app->grants()->lookup_proxy("github", "bench", state.app->wall_now());
    }
};

World& world() {
    static World w;
    return w;
}

const std::string request_text = "GET /bench HTTP/1.1\r\nHost: api.github.com\r\nAuthorization: Bearer "
                                 "ghp_ZORV_PLACEHOLDER_NOT_A_SECRET\r\n\r\n";

void exchange(proxy::Conn& conn) {
    if (!conn.write_all(request_text)) std::abort();
    std::string head;
    if (conn.read_head(head, std::nullopt) != proxy::ReadStatus::Ok) std::abort();
    const auto parsed = proxy::parse_response_head(head);
    if (!parsed || parsed->status != 200) std::abort();
    std::string body;
    if (conn.read_body(*proxy::response_framing(*parsed, "GET"), 1 << 20, body, std::nullopt) != proxy::ReadStatus::Ok)
        std::abort();
}

// Runs `one` REQUESTS times per benchmark iteration and reports p50 and p99 in microseconds.
template <class F> void measure(benchmark::State& st, const std::string& name, F one) {
    std::vector<double> us;
    for (auto _ : st) {
        for (int i = 0; i < REQUESTS; ++i) {
            const auto t0 = Clock::now();
            one();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    std::ranges::sort(us);
    const double p50 = us[us.size() / 2];
    st.counters["p50_us"] = p50;
    st.counters["p99_us"] = us[us.size() * 99 / 100];
    world().p50_us[name] = p50;
}

void Direct(benchmark::State& st) {
    auto& w = world();
    proxy::Conn conn(connect_to(w.upstream_port));
    if (!conn.connect_tls(w.upstream->ctx.get(), HOST, std::chrono::seconds(30))) std::abort();
    measure(st, "direct", [&] { exchange(conn); });
}

void ThroughTunnel(benchmark::State& st) {
    auto& w = world();
    proxy::Conn conn(connect_to(w.proxy_port));
    if (!conn.write_all("CONNECT api.github.com:443 HTTP/1.1\r\nHost: api.github.com:443\r\n\r\n")) std::abort();
    std::string head;
    if (conn.read_head(head, std::nullopt) != proxy::ReadStatus::Ok || !head.starts_with("HTTP/1.1 200")) std::abort();
    // The tunnel's leaf chains to the same local CA the upstream's does.
    if (!conn.connect_tls(w.upstream->ctx.get(), HOST, std::chrono::seconds(30))) std::abort();
    measure(st, "tunnel", [&] { exchange(conn); });
}

void UseEventSave(benchmark::State& st) {
    auto& w = world();
    measure(st, "save", [&] {
        if (const auto r = w.state.app->log_proxy_request(w.grant, std::string(HOST), "attached"); !r) {
            std::fprintf(stderr, "use event not saved: %s\n", std::string(zorv_app::error::code(r.error())).c_str());
            std::abort();
        }
    });
}

void FreshUpstreamForward(benchmark::State& st) {
    auto& w = world();
    proxy::HeaderMap headers;
    headers.set("host", std::string(HOST));
    measure(st, "forward", [&] {
        const auto r = proxy::forward_upstream(headers, *w.upstream, HOST, "GET", "/bench", "", std::nullopt);
        if (!r || r->status != 200) std::abort();
    });
}

void ProxyAddedWork(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(st.iterations());
    auto& p = world().p50_us;
    const double added = p["tunnel"] - p["direct"];
    const double fresh_connection = p["forward"] - p["direct"];
    st.counters["added_p50_us"] = added;
    st.counters["save_p50_us"] = p["save"];
    st.counters["fresh_connection_us"] = fresh_connection;
    st.counters["own_work_us"] = added - p["save"] - fresh_connection;
}

BENCHMARK(Direct)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughTunnel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UseEventSave)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FreshUpstreamForward)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProxyAddedWork)->Iterations(1);

} // namespace
